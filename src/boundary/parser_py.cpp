// Python entry points of the parser group: NativeModule, parse_module,
// compile_composable, copy_to_python_ast, to_source, bench_parse_convert and
// parser_backend.
//
// Parsing runs with the interpreter lock released, on owned copies of the
// source and filename; everything that touches Python objects runs with it.
#include <Python.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "ir/ir.h"
#include "py/callframe.h"
#include "py/exceptions.h"
#include "py/function.h"
#include "py/pyclass.h"
#include "py/pyref.h"
#include "py/pyvalue.h"
#include "py/rows.h"
#include "parser/backend_label.h"
#include "parser/parse.h"
#include "pyast/converter.h"
#include "pyast/parse_service.h"
#include "support/quote.h"

namespace qv::pyast {
namespace {

// The filename used whenever the caller passes none, by parse_module, compile_composable and
// bench_parse_convert alike.
constexpr const char* kDefaultFilename = "<quorvel-native>";
// How long the benchmark loop parses with the lock released before it takes
// the lock back to let a pending signal (Ctrl-C) interrupt it.
constexpr std::uint64_t kSignalCheckIntervalNs = 20'000'000;
constexpr const char* kClassName = "NativeModule";

// Reads a monotonic clock; only differences between two readings are used, so the clock's epoch
// does not matter.
std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The module keeps the source text it was parsed from (its arena holds it).
struct NativeModulePayload {
    std::string filename;
    ir::Module module;
    // Computed once when the module is compiled; node_counts() and repr read it without walking
    // the tree again.
    ir::NodeCounts counts;
};

// Declared early because ComposableParam and compile_composable need the type before its spec is
// defined below.
PyTypeObject* native_module_type();

NativeModulePayload& payload_of(PyObject* obj) { return py::unbox<NativeModulePayload>(obj); }
// The payload and its borrow flag live in the same boxed object.
frame::BorrowFlag& flag_of(PyObject* obj) { return py::borrow_flag<NativeModulePayload>(obj); }

// Keys are inserted in the order for_each_sorted yields them, so the dict's order is the same on
// every call.
Ref node_counts_dict(const ir::NodeCounts& counts) {
    Ref d = py::new_dict();
    counts.for_each_sorted([&](std::string_view name, std::uint64_t n) {
        Ref key = py::str(name);
        Ref value = py::u64(n);
        py::check_status(PyDict_SetItem(d.get(), key.get(), value.get()));
    });
    return d;
}

// A NativeModule borrowed shared while the guard lives.
class SharedModule {
public:
    // borrow_ is declared before payload_, so the shared borrow is taken before the payload is
    // read, and it is released only when the guard is destroyed.
    explicit SharedModule(PyObject* obj) : borrow_(flag_of(obj)), payload_(&payload_of(obj)) {}
    const NativeModulePayload& operator*() const { return *payload_; }

private:
    frame::SharedBorrow borrow_;
    const NativeModulePayload* payload_;
};

// A NativeModule parameter (py/function.h), borrowed shared for the call.
struct ComposableParam {
    const char* name;

    // Accepts only NativeModule instances; kClassName is used in the error raised for any other
    // argument.
    PyObject* convert(const frame::Args& a, std::size_t i) const {
        return a.instance(i, native_module_type(), kClassName);
    }
    // The borrow is separate from convert, so the function body runs with the payload held under a
    // shared borrow.
    SharedModule borrow(PyObject* obj) const { return SharedModule(obj); }
};

// The conversions behind both the module functions and the NativeModule
// methods, run while the module is borrowed.
Ref copy_of(const NativeModulePayload& p, std::string_view policy) { return module_ast(p.module, policy); }
Ref source_of(const NativeModulePayload& p, std::string_view policy) { return module_source(p.module, policy); }

// ---- NativeModule ------------------------------------------------------

template <class Read>
PyObject* read_module(PyObject* self, Read read) {
    // A nullptr result from guarded reports failure to CPython, with the Python error already set.
    return py::guarded([&] {
        // The shared borrow covers the whole read, so the payload cannot be borrowed exclusively
        // while read() runs.
        frame::SharedBorrow borrow(flag_of(self));
        return read(payload_of(self));
    });
}

PyObject* get_filename(PyObject* self, void*) {
    return read_module(self, [](const NativeModulePayload& p) { return py::str(p.filename); });
}
PyObject* get_parser_backend(PyObject* self, void*) {
    return read_module(self, [](const NativeModulePayload&) { return py::str(parser::kParserBackendLabel); });
}
PyObject* method_node_counts(PyObject* self, PyObject*) {
    return read_module(self, [](const NativeModulePayload& p) { return node_counts_dict(p.counts); });
}

// Defaults to the "native" location policy, the same default as the module-level
// copy_to_python_ast.
const auto method_copy_to_python_ast =
    frame::method("copy_to_python_ast", std::tuple{frame::TextParam{"location_policy", "native"}},
                  [](PyObject* self, std::string_view policy) {
                      SharedModule module(self);
                      return copy_of(*module, policy);
                  });
const auto method_to_source = frame::method("to_source", std::tuple{frame::TextParam{"location_policy", "native"}},
                                            [](PyObject* self, std::string_view policy) {
                                                SharedModule module(self);
                                                return source_of(*module, policy);
                                            });

// Produces text such as NativeModule(filename=…, backend=…, nodes=N), where N is the total of the
// stored node counts.
PyObject* native_module_repr(PyObject* self) {
    return read_module(self, [](const NativeModulePayload& p) {
        std::string text = "NativeModule(filename=" + text::quote(p.filename) +
                           ", backend=" + text::quote(parser::kParserBackendLabel) +
                           ", nodes=" + std::to_string(p.counts.total()) + ")";
        return py::str(text);
    });
}

// Both properties have no setter, so they are read-only from Python.
PyGetSetDef module_getset[] = {
    {"filename", get_filename, nullptr, nullptr, nullptr},
    {"parser_backend", get_parser_backend, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef module_methods[] = {
    frame::noargs("node_counts", method_node_counts, "node_counts($self)\n--\n\n"),
    frame::method_def<method_copy_to_python_ast>(),
    frame::method_def<method_to_source>(),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot module_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(py::box_dealloc<NativeModulePayload>)},
    {Py_tp_getset, module_getset},
    {Py_tp_methods, module_methods},
    {Py_tp_repr, reinterpret_cast<void*>(native_module_repr)},
    {0, nullptr},
};

// The instance size is the whole Box, so the payload is stored inside the Python object itself.
PyType_Spec module_spec = {
    "_quorvel_native_engine.NativeModule",
    static_cast<int>(sizeof(py::Box<NativeModulePayload>)),
    0,
    py::kClassFlags,
    module_slots,
};

PyTypeObject* native_module_type() {
    // A single static slot per process for the created type, handed to type_from_spec together
    // with the spec.
    static PyTypeObject* type = nullptr;
    return py::type_from_spec(module_spec, type);
}

// ---- functions ---------------------------------------------------------

QV_FUNCTION(parse_module,
            (frame::TextParam{"source"}, frame::OptionalTextParam{"filename"},
             frame::TextParam{"location_policy", "native"}),
            [](std::string_view source, std::optional<std::string_view> filename, std::string_view policy) {
                ParseRequest request(source, filename.value_or(kDefaultFilename));
                // The parse runs without the lock; finish_parse then runs with it, turning the
                // outcome into a module. The module is then converted using the requested policy.
                parser::ParseOutcome outcome = parse_without_lock(request);
                ir::Module module = finish_parse(request, std::move(outcome));
                return convert_module(request.source, module, parse_location_policy(policy)).module;
            });

QV_FUNCTION(compile_composable, (frame::TextParam{"source"}, frame::OptionalTextParam{"filename"}),
            [](std::string_view source, std::optional<std::string_view> filename) {
                ParseRequest request(source, filename.value_or(kDefaultFilename));
                // Counting walks the whole tree: it runs without the lock too
                // (the NFKC form of identifiers, set later, does not change
                // the counts).
                ir::NodeCounts counts;
                // Parsing and counting share one unlocked section. Counts are only taken when the
                // parse succeeded, and a failed outcome still goes on to finish_parse.
                parser::ParseOutcome outcome = without_lock([&] {
                    parser::ParseOutcome parsed = parser::parse_module_ir(request.source, request.options);
                    if (parsed.ok) counts = ir::count_nodes(parsed.module);
                    return parsed;
                });
                auto payload = std::make_unique<NativeModulePayload>();
                payload->module = finish_parse(request, std::move(outcome));
                payload->counts = counts;
                payload->filename = std::move(request.filename);
                // box_new takes the payload, and the new object owns it from then on.
                return py::box_new(native_module_type(), std::move(payload));
            });

QV_FUNCTION(copy_to_python_ast, (ComposableParam{"composable"}, frame::TextParam{"location_policy", "native"}),
            [](const NativeModulePayload& module, std::string_view policy) { return copy_of(module, policy); });

QV_FUNCTION(to_source, (ComposableParam{"composable"}, frame::TextParam{"location_policy", "native"}),
            [](const NativeModulePayload& module, std::string_view policy) { return source_of(module, policy); });

// What bench_parse_convert reports; the conversion's time stands for both
// the artifact copy and the host's ast construction.
struct BenchReport {
    std::uint64_t iterations;
    std::uint64_t parse_ns;
    std::uint64_t count_ns;
    std::uint64_t copy_ns;
    // stats and counts are references, so a BenchReport must not outlive the locals in bench; it
    // is consumed at once by row_dict.
    const EmitStats& stats;
    const ir::NodeCounts& counts;
    std::uint64_t source_bytes;
};

using enum py::ValueKind;

// The field list fixes the report's keys and their order; copy_ns feeds two keys.
constexpr auto kBenchReport = py::row_kind(
    py::field<Text, [](const BenchReport&) { return parser::kParserBackendLabel; }>("parser_backend"),
    py::field<Int, &BenchReport::iterations>("iterations"),
    py::field<Seconds, &BenchReport::parse_ns>("native_parse_seconds"),
    py::field<Seconds, &BenchReport::count_ns>("native_ast_or_ir_count_seconds"),
    py::field<Seconds, &BenchReport::copy_ns>("artifact_copy_seconds"),
    py::field<Seconds, &BenchReport::copy_ns>("cpython_ast_construction_seconds"),
    py::field<Object, [](const BenchReport& r) { return emit_stats_dict(r.stats); }>("emit_stats"),
    py::field<Object, [](const BenchReport& r) { return node_counts_dict(r.counts); }>("node_counts"),
    py::field<Int, &BenchReport::source_bytes>("source_bytes"),
    py::field<Text,
              [](const BenchReport&) {
                  return "native parsing runs with the interpreter lock released; "
                         "CPython ast construction holds the interpreter lock";
              }>("gil_notes"));

// Parses `iterations` times with the lock released, counts the last tree's
// nodes, then converts it `iterations` times; the times of each phase.
Ref bench(std::string_view source, std::uint64_t iterations, std::optional<std::string_view> filename,
          std::string_view policy_text) {
    // Zero is rejected before any parsing, so there is always a final outcome to finish.
    if (iterations == 0) py::raise(PyExc_ValueError, "iterations must be greater than zero");
    ParseRequest request(source, filename.value_or(kDefaultFilename));

    std::uint64_t t0 = now_ns();
    parser::ParseOutcome outcome;
    // Each pass releases the lock for one slice, which always contains at least one parse. The
    // slice ends after the parse that brings it to 20 ms, when all iterations are done, or when a
    // parse fails. For example, with 5 ms parses and 10 iterations, the first slice does 4 parses.
    for (std::uint64_t i = 0; i < iterations;) {
        i = without_lock([&] {
            std::uint64_t slice_start = now_ns();
            do {
                // The previous tree goes before the next parse: one tree at a time.
                outcome = parser::ParseOutcome{};
                outcome = parser::parse_module_ir(request.source, request.options);
                ++i;
            } while (outcome.ok && i < iterations && now_ns() - slice_start < kSignalCheckIntervalNs);
            return i;
        });
        // A failed parse ends the loop, and that failed outcome is what finish_parse receives.
        if (!outcome.ok) break;
        // Checking signals with the lock held lets a pending Ctrl-C raise here, between slices.
        py::check_status(PyErr_CheckSignals());
    }
    // The parse time includes releasing and retaking the lock and the signal checks between
    // slices.
    std::uint64_t parse_ns = now_ns() - t0;
    ir::Module module = finish_parse(request, std::move(outcome));

    std::uint64_t t1 = now_ns();
    ir::NodeCounts counts = ir::count_nodes(module);
    std::uint64_t count_ns = now_ns() - t1;

    std::uint64_t t2 = now_ns();
    // The policy text is parsed inside the timed conversion region, so its cost is included in
    // copy_ns.
    LocationPolicy policy = parse_location_policy(policy_text);
    EmitStats stats;
    for (std::uint64_t i = 0; i < iterations; ++i) {
        // Each conversion's module is discarded; only the stats of the last iteration are
        // reported.
        Conversion c = convert_module(request.source, module, policy);
        stats = c.stats;
        py::check_status(PyErr_CheckSignals());
    }
    std::uint64_t copy_ns = now_ns() - t2;

    // source_bytes is the size in bytes of the request's owned copy of the source.
    return py::row_dict(kBenchReport, BenchReport{.iterations = iterations,
                                                  .parse_ns = parse_ns,
                                                  .count_ns = count_ns,
                                                  .copy_ns = copy_ns,
                                                  .stats = stats,
                                                  .counts = counts,
                                                  .source_bytes = request.source.size()});
}

QV_FUNCTION(bench_parse_convert,
            (frame::TextParam{"source"}, frame::U64Param{"iterations"}, frame::OptionalTextParam{"filename"},
             frame::TextParam{"location_policy", "native"}),
            bench);

QV_FUNCTION(parser_backend, (), [] { return py::str(parser::kParserBackendLabel); });

// The NativeModule type is added to the extension module under kClassName when the module's
// execution step adds the registered members.
QV_REGISTER_MEMBER(NativeModule, [](module::ModuleBuilder& b) { b.add_type(kClassName, native_module_type()); });

}  // namespace
}  // namespace qv::pyast
