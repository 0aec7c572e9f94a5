// Exported functions described once: name, parameters and body in one entry,
// from which the binding signature, the text signature, the method-table
// entry and the module registration all follow.
//
//   QV_FUNCTION(assembly_state_append_occurrence,
//               (engine::ExclusiveEngineParam{"engine"},
//                engine::HandleParam{"state", HandleKind::AssemblyState},
//                engine::HandleParam{"template", HandleKind::Template},
//                frame::DeferredParam{frame::StringsParam{"build_path"}},
//                engine::OptionalHandleParam{"parent_occurrence", HandleKind::Occurrence}),
//               [](Engine& engine, const HandleRecord& state, const HandleRecord& tmpl,
//                  frame::Deferred<std::vector<std::string>>& build_path,
//                  const std::optional<HandleRecord>& parent) -> py::Ref { ... });
//
//   QV_FUNCTION(extract_template_snapshot,
//               (engine::SharedEngineParam{"engine"}, frame::TextParam{"source"},
//                frame::OptionalTextParam{"filename"}, extract::LineNumberParam{"line_number"}),
//               [](const Engine& engine, std::string_view source,
//                  std::optional<std::string_view> filename, std::uint32_t line_number) -> py::Ref { ... });
//
// The first argument is the function's name and its slot in module::Member;
// the text signature of the second is
// "extract_template_snapshot(engine, source, filename=None, line_number=1)".
//
// A call runs in three steps under py::guarded:
//   1. frame::Args binds the arguments with CPython's wording;
//   2. every parameter is converted, in signature order (`convert`); the
//      first failure ends the call. Conversion may run Python code
//      (`__index__`, iteration) that uses the engine of the same call, so
//      nothing is borrowed yet;
//   3. parameters that borrow (`borrow`) take their guards in signature
//      order, and the body runs with them held; they are released on every
//      path out.
//   4. a body that returns `frame::Unborrowed` instead of a `py::Ref` has
//      its `finish` run after every guard is released: the step that runs
//      host Python code (an `ast` function, a caller's method), which can let
//      the interpreter lock go to other threads whose calls on the same
//      objects would otherwise be refused as "Already borrowed".
// The body receives, per parameter, `*guard` for a borrowing kind and the
// converted value otherwise.
//
// A parameter kind is a small struct with
//   const char* name;
//   T convert(const frame::Args&, std::size_t index) const;
//   std::optional<std::string> default_text() const;   // only kinds with a default
//   Guard borrow(T&) const;                             // only kinds that borrow
// Generic kinds are below; engine, handle and line-number kinds sit next to
// their subsystem (engine_py.h, handles_py.h, extract_py.h), since this layer
// includes nothing from the engine.
#pragma once

#include <Python.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "py/callframe.h"
#include "py/exceptions.h"
#include "py/pyref.h"
#include "py/registry.h"

namespace qv::frame {

// The result of a body whose last step runs host Python code: `finish` runs
// once the call's borrows are released. It must own everything it reads
// (a copy of the native result, a shared pointer to immutable data), never a
// view into a borrowed engine, state or module.
struct Unborrowed {
    std::function<py::Ref()> finish;
};

// ---- generic parameter kinds ---------------------------------------------

// A str; with a fallback, the parameter defaults to it (spelled in quotes).
struct TextParam {
    const char* name;
    const char* fallback = nullptr;

    std::string_view convert(const Args& a, std::size_t i) const { return fallback ? a.text_or(i, fallback) : a.text(i); }
    std::optional<std::string> default_text() const;
};

// A str or None (the default); None gives nullopt.
struct OptionalTextParam {
    const char* name;

    std::optional<std::string_view> convert(const Args& a, std::size_t i) const { return a.optional_text(i); }
    std::optional<std::string> default_text() const { return "None"; }
};

// A non-negative int of at most 64 bits, through __index__; with a fallback,
// the parameter defaults to it.
struct U64Param {
    const char* name;
    std::optional<std::uint64_t> fallback = std::nullopt;

    std::uint64_t convert(const Args& a, std::size_t i) const { return fallback ? a.u64_or(i, *fallback) : a.u64(i); }
    std::optional<std::string> default_text() const;
};

// The same or None (the default); None gives nullopt.
struct OptionalU64Param {
    const char* name;

    std::optional<std::uint64_t> convert(const Args& a, std::size_t i) const { return a.optional_u64(i); }
    std::optional<std::string> default_text() const { return "None"; }
};

// A signed int of at most 64 bits, through __index__.
struct I64Param {
    const char* name;

    std::int64_t convert(const Args& a, std::size_t i) const { return a.i64(i); }
};

// A dict (or subclass), passed through borrowed.
struct DictParam {
    const char* name;

    PyObject* convert(const Args& a, std::size_t i) const { return a.dict(i); }
};

// Any object, passed through borrowed.
struct ObjectParam {
    const char* name;

    PyObject* convert(const Args& a, std::size_t i) const { return a.object(i); }
};

// Any object or None (the default), passed through borrowed.
struct OptionalObjectParam {
    const char* name;

    PyObject* convert(const Args& a, std::size_t i) const { return a.object(i); }
    std::optional<std::string> default_text() const { return "None"; }
};

// Any iterable of str, read into a list of strings ("{name} entries must be
// strings" otherwise). Iterating runs Python code: usually wrapped in
// DeferredParam so that its failure is reported where the operation reads it.
struct StringsParam {
    const char* name;

    std::vector<std::string> convert(const Args& a, std::size_t i) const;
};

// Converts like `Inner`, before anything is borrowed, but keeps a failure for
// the body to meet where it calls `take()` on the Deferred it receives.
template <class Inner>
struct DeferredParam : Inner {
    explicit DeferredParam(Inner inner) : Inner(std::move(inner)) {}

    auto convert(const Args& a, std::size_t i) const {
        using Value = decltype(Inner::convert(a, i));
        return Deferred<Value>([&] { return Inner::convert(a, i); });
    }
};

// ---- entries -------------------------------------------------------------

struct ParamSpelling {
    const char* name;
    std::optional<std::string> default_text;
};

// What a parameter list spells: the binding signature and the doc string
// "{name}({params})\n--\n\n" ("$self" first for methods). `fault` names a
// parameter without default after one with a default.
struct Spelling {
    Signature signature;
    std::string doc;
    std::string fault;
};
Spelling spell(const char* name, bool method, const std::vector<ParamSpelling>& params);

template <class Param>
ParamSpelling spelling_of(const Param& param) {
    if constexpr (requires { param.default_text(); })
        return {param.name, param.default_text()};
    else
        return {param.name, std::nullopt};
}

// One exported function or method. Module functions are declared with
// QV_FUNCTION; a method of a class is declared with frame::method and placed
// in the class's method table with method_def<entry>(), its body receiving
// `self` first.
template <bool IsMethod, class Params, class Body>
class Entry {
public:
    static constexpr std::size_t kArity = std::tuple_size_v<Params>;
    static constexpr bool kMethod = IsMethod;

    Entry(const char* name, Params params, Body body)
        : params_(std::move(params)),
          body_(std::move(body)),
          spelling_(spell(name, IsMethod,
                          std::apply([](const auto&... p) { return std::vector<ParamSpelling>{spelling_of(p)...}; },
                                     params_))) {}
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    const char* name() const { return spelling_.signature.name; }
    const char* doc() const { return spelling_.doc.c_str(); }
    const std::string& fault() const { return spelling_.fault; }

    PyObject* call(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) const {
        return py::guarded([&] {
            const Args bound(spelling_.signature, args, nargs, kwnames);
            return convert_all(self, bound, std::make_index_sequence<kArity>{});
        });
    }

    PyObject* call_noargs(PyObject* self) const {
        return py::guarded([&] {
            if constexpr (IsMethod)
                return body_(self);
            else
                return body_();
        });
    }

private:
    template <std::size_t... I>
    py::Ref convert_all(PyObject* self, const Args& bound, std::index_sequence<I...>) const {
        // Braced initialisation evaluates left to right: signature order.
        std::tuple<decltype(std::get<I>(params_).convert(bound, I))...> converted{
            std::get<I>(params_).convert(bound, I)...};
        auto result = [&] {
            if constexpr (IsMethod)
                return lend<0>(converted, self);
            else
                return lend<0>(converted);
        }();
        // Every guard has been released when lend returns.
        if constexpr (std::is_same_v<decltype(result), Unborrowed>)
            return result.finish();
        else
            return result;
    }

    // Takes the guard of parameter I (if it borrows), then goes on with the
    // next one; the guards live on this chain of frames until the body returns.
    template <std::size_t I, class Converted, class... Lent>
    auto lend(Converted& converted, Lent&&... lent) const {
        if constexpr (I == kArity) {
            return body_(std::forward<Lent>(lent)...);
        } else {
            const auto& param = std::get<I>(params_);
            auto& value = std::get<I>(converted);
            if constexpr (requires { param.borrow(value); }) {
                auto guard = param.borrow(value);
                return lend<I + 1>(converted, std::forward<Lent>(lent)..., *guard);
            } else {
                return lend<I + 1>(converted, std::forward<Lent>(lent)..., value);
            }
        }
    }

    Params params_;
    Body body_;
    Spelling spelling_;
};

template <class Params, class Body>
Entry<false, Params, Body> function(const char* name, Params params, Body body) {
    return {name, std::move(params), std::move(body)};
}

template <class Params, class Body>
Entry<true, Params, Body> method(const char* name, Params params, Body body) {
    return {name, std::move(params), std::move(body)};
}

// The method-table entry of an entry with static storage: METH_NOARGS
// without parameters, METH_FASTCALL | METH_KEYWORDS otherwise.
template <const auto& E>
PyMethodDef method_def() {
    if constexpr (std::remove_cvref_t<decltype(E)>::kArity == 0)
        return noargs(E.name(), [](PyObject* self, PyObject*) { return E.call_noargs(self); }, E.doc());
    else
        return fastcall(
            E.name(),
            [](PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
                return E.call(self, args, nargs, kwnames);
            },
            E.doc());
}

// The registration step of a module function: adds it under its name.
template <const auto& E>
void add_function(module::ModuleBuilder& builder) {
    static_assert(!std::remove_cvref_t<decltype(E)>::kMethod, "methods belong in their class's method table");
    if (!E.fault().empty()) throw InternalFailure(E.fault());
    static PyMethodDef def = method_def<E>();
    builder.add_function(def);
}

}  // namespace qv::frame

// Declares and registers the module function `slot` (see the top of this file).
#define QV_FUNCTION(slot, params, ...)                                                              \
    const auto qv_function_##slot = ::qv::frame::function(#slot, ::std::tuple params, __VA_ARGS__); \
    QV_REGISTER_MEMBER(slot, ::qv::frame::add_function<qv_function_##slot>)
