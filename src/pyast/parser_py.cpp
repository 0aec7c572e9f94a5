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
#include "module/callframe.h"
#include "module/errors.h"
#include "module/pyclass.h"
#include "module/pyref.h"
#include "module/pyvalue.h"
#include "module/registry.h"
#include "parser/backend_label.h"
#include "parser/parse.h"
#include "pyast/converter.h"
#include "pyast/parse_service.h"
#include "support/quote.h"

namespace qv::pyast {
namespace {

// Used whenever the filename argument is omitted or None.
constexpr const char* kDefaultFilename = "<quorvel-native>";
// How long the benchmark loop parses with the lock released before it takes
// the lock back to let a pending signal (Ctrl-C) interrupt it.
constexpr std::uint64_t kSignalCheckIntervalNs = 20'000'000;
constexpr const char* kClassName = "NativeModule";

// A steady clock, so the benchmark's differences are unaffected by wall-clock changes; only
// differences between two readings are meaningful.
std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// The module keeps the source text it was parsed from (its arena holds it).
struct NativeModulePayload {
    // Owned copy moved out of the ParseRequest by compile_composable.
    std::string filename;
    // Conversions read the text from module.source rather than from any caller string.
    ir::Module module;
    // Counted once when the module is compiled; node_counts and repr read these, never recounting
    // the tree.
    ir::NodeCounts counts;
};

PyTypeObject* native_module_type();

// Both accessors read the box that box_new filled; every read here first takes a SharedBorrow on
// the flag.
NativeModulePayload& payload_of(PyObject* obj) { return py::unbox<NativeModulePayload>(obj); }
frame::BorrowFlag& flag_of(PyObject* obj) { return py::borrow_flag<NativeModulePayload>(obj); }

// for_each_sorted gives a fixed key order, so the dict's insertion order is the same on each call;
// a failed SetItem raises through check_status.
Ref node_counts_dict(const ir::NodeCounts& counts) {
    Ref d = py::new_dict();
    counts.for_each_sorted([&](std::string_view name, std::uint64_t n) {
        Ref key = py::str(name);
        Ref value = py::u64(n);
        py::check_status(PyDict_SetItem(d.get(), key.get(), value.get()));
    });
    return d;
}

// Builds a fresh Python ast and hands it to ast.unparse; the ast module is imported on each call.
// A non-str result raises TypeError rather than returning the object.
Ref to_source_of(const NativeModulePayload& p, LocationPolicy policy) {
    Conversion c = convert_module(p.module.source, p.module, policy);
    Ref ast = Ref::check(PyImport_ImportModule("ast"));
    Ref unparse = Ref::check(PyObject_GetAttrString(ast.get(), "unparse"));
    PyObject* args[1] = {c.module.get()};
    Ref text = Ref::check(PyObject_Vectorcall(unparse.get(), args, 1, nullptr));
    if (!PyUnicode_Check(text.get())) py::raise_type_error("ast.unparse did not return a str");
    return text;
}

// The conversions behind both the module functions and the NativeModule
// methods; the object is borrowed shared while they run.
Ref copy_of(PyObject* obj, std::string_view policy) {
    frame::SharedBorrow borrow(flag_of(obj));
    const NativeModulePayload& p = payload_of(obj);
    // Only the converted module is returned; the emit stats of the conversion are dropped.
    return convert_module(p.module.source, p.module, parse_location_policy(policy)).module;
}
Ref source_of(PyObject* obj, std::string_view policy) {
    frame::SharedBorrow borrow(flag_of(obj));
    return to_source_of(payload_of(obj), parse_location_policy(policy));
}

// ---- NativeModule ------------------------------------------------------

template <class Read>
PyObject* read_module(PyObject* self, Read read) {
    // The borrow is released as the lambda returns, before py::guarded hands back the result.
    return py::guarded([&] {
        frame::SharedBorrow borrow(flag_of(self));
        return read(payload_of(self));
    });
}

PyObject* get_filename(PyObject* self, void*) {
    return read_module(self, [](const NativeModulePayload& p) { return py::str(p.filename); });
}
// The label does not depend on the payload, but the read still takes the shared borrow.
PyObject* get_parser_backend(PyObject* self, void*) {
    return read_module(self, [](const NativeModulePayload&) { return py::str(parser::kParserBackendLabel); });
}
PyObject* method_node_counts(PyObject* self, PyObject*) {
    return read_module(self, [](const NativeModulePayload& p) { return node_counts_dict(p.counts); });
}

// No required parameters, so location_policy falls back to "native" via text_or.
const frame::Signature kMethodCopy{"copy_to_python_ast", {"location_policy"}, 0};
PyObject* method_copy_to_python_ast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kMethodCopy, args, nargs, kwnames);
        return copy_of(self, a.text_or(0, "native"));
    });
}
const frame::Signature kMethodToSource{"to_source", {"location_policy"}, 0};
PyObject* method_to_source(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kMethodToSource, args, nargs, kwnames);
        return source_of(self, a.text_or(0, "native"));
    });
}

// Produces, for example, NativeModule(filename=…, backend=…, nodes=42), with both strings passed
// through text::quote and nodes from counts.total().
PyObject* native_module_repr(PyObject* self) {
    return read_module(self, [](const NativeModulePayload& p) {
        std::string text = "NativeModule(filename=" + text::quote(p.filename) +
                           ", backend=" + text::quote(parser::kParserBackendLabel) +
                           ", nodes=" + std::to_string(p.counts.total()) + ")";
        return py::str(text);
    });
}

// With no setter, both attributes are read-only.
PyGetSetDef module_getset[] = {
    {"filename", get_filename, nullptr, nullptr, nullptr},
    {"parser_backend", get_parser_backend, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The fastcall functions pass through a void(*)(void) cast to fit PyCFunction; the METH_FASTCALL |
// METH_KEYWORDS flags tell Python their real signature. Each docstring uses the "name($self,
// …)\n--\n\n" text-signature form.
PyMethodDef module_methods[] = {
    frame::noargs("node_counts", method_node_counts, "node_counts($self)\n--\n\n"),
    {"copy_to_python_ast",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(method_copy_to_python_ast)),
     METH_FASTCALL | METH_KEYWORDS, "copy_to_python_ast($self, location_policy=\"native\")\n--\n\n"},
    {"to_source", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(method_to_source)),
     METH_FASTCALL | METH_KEYWORDS, "to_source($self, location_policy=\"native\")\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Dealloc goes through py::box_dealloc, which is given the payload type.
PyType_Slot module_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(py::box_dealloc<NativeModulePayload>)},
    {Py_tp_getset, module_getset},
    {Py_tp_methods, module_methods},
    {Py_tp_repr, reinterpret_cast<void*>(native_module_repr)},
    {0, nullptr},
};

// Instances are sized as Box<NativeModulePayload> with no variable part.
PyType_Spec module_spec = {
    "_quorvel_native_engine.NativeModule",
    static_cast<int>(sizeof(py::Box<NativeModulePayload>)),
    0,
    py::kClassFlags,
    module_slots,
};

PyTypeObject* native_module_type() {
    static PyTypeObject* type = nullptr;
    // The same static pointer is passed on every call.
    return py::type_from_spec(module_spec, type);
}

// ---- functions ---------------------------------------------------------

// parse_module(source, filename=None, location_policy="native")
const frame::Signature kParseModule{"parse_module", {"source", "filename", "location_policy"}, 1};
// Only source is required. The IR module lives only for this call; just the converted Python ast
// is returned.
PyObject* py_parse_module(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kParseModule, args, nargs, kwnames);
        std::string_view source = a.text(0);
        std::string_view filename = a.optional_text(1).value_or(kDefaultFilename);
        std::string_view policy = a.text_or(2, "native");
        // The request owns copies of source and filename, so the unlocked parse never reads
        // Python-owned memory.
        ParseRequest request(source, filename);
        parser::ParseOutcome outcome = parse_without_lock(request);
        ir::Module module = finish_parse(request, std::move(outcome));
        // Converts from request.source, the copy the IR was parsed from.
        return convert_module(request.source, module, parse_location_policy(policy)).module;
    });
}

// compile_composable(source, filename=None)
const frame::Signature kCompile{"compile_composable", {"source", "filename"}, 1};
// Unlike parse_module, keeps the IR inside a NativeModule so later copies and unparsing need no
// reparse.
PyObject* py_compile_composable(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kCompile, args, nargs, kwnames);
        std::string_view source = a.text(0);
        std::string_view filename = a.optional_text(1).value_or(kDefaultFilename);
        ParseRequest request(source, filename);
        // Counting walks the whole tree: it runs without the lock too (the
        // NFKC form of identifiers, set later, does not change the counts).
        ir::NodeCounts counts;
        parser::ParseOutcome outcome = without_lock([&] {
            parser::ParseOutcome parsed = parser::parse_module_ir(request.source, request.options);
            // Counts are taken only from a successful parse; otherwise they stay
            // default-constructed.
            if (parsed.ok) counts = ir::count_nodes(parsed.module);
            return parsed;
        });
        auto payload = std::make_unique<NativeModulePayload>();
        payload->module = finish_parse(request, std::move(outcome));
        payload->counts = counts;
        // The filename is moved only after finish_parse has used the request; moving it earlier
        // would hand finish_parse an empty filename.
        payload->filename = std::move(request.filename);
        // box_new takes over the payload, so nothing leaks if an earlier step throws.
        return py::box_new(native_module_type(), std::move(payload));
    });
}

// Rejects any argument that is not a NativeModule, naming kClassName in the error.
PyObject* composable_argument(const frame::Args& a, std::size_t i) {
    return a.instance(i, native_module_type(), kClassName);
}

// copy_to_python_ast(composable, location_policy="native")
const frame::Signature kCopy{"copy_to_python_ast", {"composable", "location_policy"}, 1};
PyObject* py_copy_to_python_ast(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kCopy, args, nargs, kwnames);
        // Shares copy_of with the method form, so both give the same result for the same policy.
        PyObject* obj = composable_argument(a, 0);
        return copy_of(obj, a.text_or(1, "native"));
    });
}

// to_source(composable, location_policy="native")
const frame::Signature kToSource{"to_source", {"composable", "location_policy"}, 1};
PyObject* py_to_source(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kToSource, args, nargs, kwnames);
        PyObject* obj = composable_argument(a, 0);
        return source_of(obj, a.text_or(1, "native"));
    });
}

// bench_parse_convert(source, iterations, filename=None, location_policy="native")
const frame::Signature kBench{"bench_parse_convert", {"source", "iterations", "filename", "location_policy"}, 2};
PyObject* py_bench_parse_convert(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kBench, args, nargs, kwnames);
        std::string_view source = a.text(0);
        std::uint64_t iterations = a.u64(1);
        std::string_view filename = a.optional_text(2).value_or(kDefaultFilename);
        std::string_view policy_text = a.text_or(3, "native");
        // Rejected before any parse, so the loops below always run at least once and outcome and
        // stats are always filled.
        if (iterations == 0) py::raise(PyExc_ValueError, "iterations must be greater than zero");
        ParseRequest request(source, filename);

        std::uint64_t t0 = now_ns();
        parser::ParseOutcome outcome;
        // Each outer turn releases the lock for one slice of parses, then retakes it to check
        // signals. With a 3 ms parse, a slice does 7 parses: after 6 the slice is at 18 ms, under
        // the 20 ms limit; after 7 it is at 21 ms. The do-while guarantees at least one parse per
        // slice even if a single parse exceeds the limit.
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
            // A failed parse ends the loop early; finish_parse then receives that failed outcome.
            if (!outcome.ok) break;
            // Lets a pending signal handler raise, for example KeyboardInterrupt, which
            // check_status turns into an exception.
            py::check_status(PyErr_CheckSignals());
        }
        // parse_ns includes the lock releases, reacquisitions and signal checks, not only parsing.
        std::uint64_t parse_ns = now_ns() - t0;
        // Runs after the parse timer stops, so finishing the last tree is not counted as parse
        // time.
        ir::Module module = finish_parse(request, std::move(outcome));

        std::uint64_t t1 = now_ns();
        // Counting is timed once, not per iteration.
        ir::NodeCounts counts = ir::count_nodes(module);
        std::uint64_t count_ns = now_ns() - t1;

        std::uint64_t t2 = now_ns();
        LocationPolicy policy = parse_location_policy(policy_text);
        EmitStats stats;
        // Each conversion runs under the lock, and its Python tree is dropped at the end of the
        // iteration; only the last iteration's stats are kept.
        for (std::uint64_t i = 0; i < iterations; ++i) {
            Conversion c = convert_module(request.source, module, policy);
            stats = c.stats;
            py::check_status(PyErr_CheckSignals());
        }
        std::uint64_t copy_ns = now_ns() - t2;

        Ref d = py::new_dict();
        py::set_item(d.get(), "parser_backend", py::str(parser::kParserBackendLabel));
        py::set_item(d.get(), "iterations", py::u64(iterations));
        py::set_item(d.get(), "native_parse_seconds", py::seconds(parse_ns));
        py::set_item(d.get(), "native_ast_or_ir_count_seconds", py::seconds(count_ns));
        py::set_item(d.get(), "artifact_copy_seconds", py::seconds(copy_ns));
        // Reports the same copy_ns under a second key.
        py::set_item(d.get(), "cpython_ast_construction_seconds", py::seconds(copy_ns));
        py::set_item(d.get(), "emit_stats", emit_stats_dict(stats));
        py::set_item(d.get(), "node_counts", node_counts_dict(counts));
        // Counts the bytes of the owned copy in the request.
        py::set_item(d.get(), "source_bytes", py::u64(request.source.size()));
        py::set_item(d.get(), "gil_notes",
                     py::str("native parsing runs with the interpreter lock released; "
                             "CPython ast construction holds the interpreter lock"));
        return d;
    });
}

// parser_backend()
PyObject* py_parser_backend(PyObject*, PyObject*) {
    // Returns the same label as NativeModule.parser_backend.
    return py::guarded([&] { return py::str(parser::kParserBackendLabel); });
}

PyMethodDef parse_module_def = frame::fastcall(
    "parse_module", py_parse_module, "parse_module(source, filename=None, location_policy=\"native\")\n--\n\n");
PyMethodDef compile_def = frame::fastcall("compile_composable", py_compile_composable,
                                          "compile_composable(source, filename=None)\n--\n\n");
PyMethodDef copy_def = frame::fastcall("copy_to_python_ast", py_copy_to_python_ast,
                                       "copy_to_python_ast(composable, location_policy=\"native\")\n--\n\n");
PyMethodDef to_source_def =
    frame::fastcall("to_source", py_to_source, "to_source(composable, location_policy=\"native\")\n--\n\n");
PyMethodDef bench_def = frame::fastcall(
    "bench_parse_convert", py_bench_parse_convert,
    "bench_parse_convert(source, iterations, filename=None, location_policy=\"native\")\n--\n\n");
PyMethodDef backend_def = frame::noargs("parser_backend", py_parser_backend, "parser_backend()\n--\n\n");

// Each registration adds one name to the module: the NativeModule type and six functions, two of
// which share names with NativeModule methods.
QV_REGISTER_MEMBER(NativeModule, [](module::ModuleBuilder& b) { b.add_type(kClassName, native_module_type()); });
QV_REGISTER_MEMBER(parse_module, [](module::ModuleBuilder& b) { b.add_function(parse_module_def); });
QV_REGISTER_MEMBER(compile_composable, [](module::ModuleBuilder& b) { b.add_function(compile_def); });
QV_REGISTER_MEMBER(copy_to_python_ast, [](module::ModuleBuilder& b) { b.add_function(copy_def); });
QV_REGISTER_MEMBER(to_source, [](module::ModuleBuilder& b) { b.add_function(to_source_def); });
QV_REGISTER_MEMBER(bench_parse_convert, [](module::ModuleBuilder& b) { b.add_function(bench_def); });
QV_REGISTER_MEMBER(parser_backend, [](module::ModuleBuilder& b) { b.add_function(backend_def); });

}  // namespace
}  // namespace qv::pyast
