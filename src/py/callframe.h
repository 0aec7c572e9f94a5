// The call frame shared by every exported function and method: argument
// binding with CPython's wording, conversion of each parameter kind, and the
// borrow flags of engine, handle and NativeModule objects.
//
// Exported functions and methods use it through their one entry in
// py/function.h (QV_FUNCTION, frame::method), which holds the signature
// and runs binding, conversion and borrowing in order.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "py/pyref.h"

namespace qv::frame {

// Parameters are positional-or-keyword; the first `required` have no default.
struct Signature {
    const char* name;
    std::vector<const char*> params;
    std::size_t required;
};

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);
using NoArgsFunction = PyObject* (*)(PyObject*, PyObject*);

// Method-table entries; `doc` is the text signature line followed by "\n--\n\n".
inline PyMethodDef fastcall(const char* name, FastFunction fn, const char* doc) {
    return PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn)),
                       METH_FASTCALL | METH_KEYWORDS, doc};
}
inline PyMethodDef noargs(const char* name, NoArgsFunction fn, const char* doc) {
    return PyMethodDef{name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn)),
                       METH_NOARGS, doc};
}

// Arguments bound to a signature. Every accessor converts one parameter and,
// on a type mismatch, raises TypeError "argument '{name}': {reason}".
class Args {
public:
    Args(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

    // The bound object (borrowed), or nullptr when the default applies.
    PyObject* raw(std::size_t i) const { return values_[i]; }
    // The bound object, with None standing for an absent default.
    PyObject* object(std::size_t i) const { return values_[i] ? values_[i] : Py_None; }

    // Text parameters: str only. The view stays valid while the call runs.
    std::string_view text(std::size_t i) const;
    std::string_view text_or(std::size_t i, std::string_view fallback) const;
    // Optional text: absent or None gives nullopt.
    std::optional<std::string_view> optional_text(std::size_t i) const;

    // Integer parameters through __index__; out-of-range values raise
    // OverflowError, errors of __index__ itself pass through.
    std::uint64_t u64(std::size_t i) const;
    std::uint64_t u64_or(std::size_t i, std::uint64_t fallback) const;
    std::optional<std::uint64_t> optional_u64(std::size_t i) const;
    std::int64_t i64(std::size_t i) const;

    // Instance parameters: an instance of `type` (subclasses included).
    PyObject* instance(std::size_t i, PyTypeObject* type, const char* class_name) const;
    // Dict parameters: a dict or dict subclass, passed through.
    PyObject* dict(std::size_t i) const;
    // Optional instance: absent or None gives nullptr.
    PyObject* optional_instance(std::size_t i, PyTypeObject* type, const char* class_name) const;

private:
    [[noreturn]] void conversion_error(std::size_t i, std::string_view reason) const;

    const Signature& sig_;
    PyObject* values_[8] = {};
};

// An argument converted before anything is borrowed whose failure is reported
// later, where the operation's contract reads that argument (after the
// checks of the engine state that come first). The conversion runs when the
// object is constructed; `take()` hands out the value or raises the failure
// it kept: the pending Python exception, or the engine error.
template <class T>
class Deferred {
public:
    template <class Convert>
    explicit Deferred(Convert&& convert) {
        try {
            value_.emplace(convert());
        } catch (const py::PyErrorSet&) {
            python_error_ = py::Ref::steal(PyErr_GetRaisedException());
            if (!python_error_) failure_ = std::current_exception();
        } catch (const std::exception&) {
            failure_ = std::current_exception();
        }
    }

    T take() {
        if (python_error_) {
            PyErr_SetRaisedException(python_error_.release());
            throw py::PyErrorSet{};
        }
        if (failure_) std::rethrow_exception(failure_);
        return std::move(*value_);
    }

private:
    std::optional<T> value_;
    py::Ref python_error_;
    std::exception_ptr failure_;
};

// Atomic borrow state of an object: 0 free, n > 0 shared by n, -1 exclusive.
struct BorrowFlag {
    std::atomic<std::int64_t> state{0};
};

class SharedBorrow {
public:
    explicit SharedBorrow(BorrowFlag& flag);
    ~SharedBorrow() { flag_.state.fetch_sub(1, std::memory_order_release); }
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;

private:
    BorrowFlag& flag_;
};

class ExclusiveBorrow {
public:
    explicit ExclusiveBorrow(BorrowFlag& flag);
    ~ExclusiveBorrow() { flag_.state.store(0, std::memory_order_release); }
    ExclusiveBorrow(const ExclusiveBorrow&) = delete;
    ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

private:
    BorrowFlag& flag_;
};

}  // namespace qv::frame
