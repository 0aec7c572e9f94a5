#include "pyast/converter.h"

#include <chrono>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "py/exceptions.h"
#include "py/pyvalue.h"
#include "support/errors.h"
#include "support/quote.h"
#include "support/stack_limit.h"

namespace qv::pyast {
namespace {

inline std::uint64_t now_ns() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Phase timing reads a clock around the sampled nodes, so it uses the
// cheapest monotonic counter available; the counts are turned into
// nanoseconds at the end with the ratio of both clocks over the whole
// conversion.
#if defined(__x86_64__)
inline std::uint64_t ticks() { return __rdtsc(); }
#else
inline std::uint64_t ticks() { return now_ns(); }
#endif

Ref intern(const char* name) { return Ref::check(PyUnicode_InternFromString(name)); }


}  // namespace

LocationPolicy parse_location_policy(std::string_view policy) {
    if (policy == "native") return LocationPolicy::Native;
    if (policy == "fix_missing") return LocationPolicy::FixMissing;
    py::raise(PyExc_ValueError, "unknown location_policy " + text::quote(policy) +
                                    "; expected 'native' or 'fix_missing'");
}

Ref emit_stats_dict(const EmitStats& s) {
    Ref d = py::new_dict();
    py::set_item(d.get(), "nodes_constructed", py::u64(s.nodes_constructed));
    py::set_item(d.get(), "required_default_fields", py::u64(s.required_default_fields));
    py::set_item(d.get(), "location_fields", py::u64(s.location_fields));
    py::set_item(d.get(), "constructor_seconds", py::seconds(s.constructor_ns));
    py::set_item(d.get(), "required_default_field_population_seconds",
                 py::seconds(s.required_default_field_population_ns));
    py::set_item(d.get(), "location_population_seconds", py::seconds(s.location_population_ns));
    return d;
}

Ref IdentifierCache::get(std::string_view text) {
    std::size_t hash = std::hash<std::string_view>{}(text);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& slot = slots_[i];
        if (!slot.str) {
            Ref str = py::str(text);
            slot.text = text;
            slot.hash = hash;
            slot.str = Ref::borrow(str.get());
            if (++used_ * 2 > slots_.size()) grow();
            return str;
        }
        if (slot.hash == hash && slot.text == text) return Ref::borrow(slot.str.get());
    }
}

void IdentifierCache::grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.size() * 2));
    std::size_t mask = slots_.size() - 1;
    for (Slot& slot : old) {
        if (!slot.str) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].str) i = (i + 1) & mask;
        slots_[i] = std::move(slot);
    }
}

Converter::Converter(std::string_view source, LocationPolicy policy)
    : lines_(source),
      native_locations_(policy == LocationPolicy::Native),
      stack_floor_(stack::floor()) {
    start_ns_ = now_ns();
    start_ticks_ = ticks();
    // The module as imported already (sys.modules), else through the import
    // machinery; the first is the common case and far cheaper.
    Ref ast_name = intern("ast");
    ast_ = Ref::steal(PyImport_GetModule(ast_name.get()));
    if (!ast_) {
        if (PyErr_Occurred()) throw py::PyErrorSet{};
        ast_ = Ref::check(PyImport_Import(ast_name.get()));
    }
    position_names_ = {intern("lineno"), intern("col_offset"), intern("end_lineno"), intern("end_col_offset")};
    fields_attr_ = intern("_fields");
    module_name_attr_ = intern("__module__");
    ast_module_name_ = std::move(ast_name);
    // The initialisation every directly built class must share with ast.AST.
    Ref base = Ref::check(PyObject_GetAttrString(ast_.get(), "AST"));
    if (is_ast_class(base.get())) ast_init_ = PyType_GetSlot(reinterpret_cast<PyTypeObject*>(base.get()), Py_tp_init);
}

void Converter::throw_internal(const char* what) { throw InternalFailure(what); }

// A class of the ast module itself with the allocation and attribute
// assignment of ast.AST. Once per class and conversion.
bool Converter::is_ast_class(PyObject* cls) const {
    if (!PyType_Check(cls)) return false;
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    if (PyType_GetSlot(type, Py_tp_new) != reinterpret_cast<void*>(&PyType_GenericNew)) return false;
    if (PyType_GetSlot(type, Py_tp_setattro) != reinterpret_cast<void*>(&PyObject_GenericSetAttr)) return false;
    Ref module = Ref::steal(PyObject_GetAttr(cls, module_name_attr_.get()));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    if (!PyUnicode_CheckExact(module.get())) return false;
    int same = PyUnicode_Compare(module.get(), ast_module_name_.get());
    if (same == -1 && PyErr_Occurred()) throw py::PyErrorSet{};
    return same == 0;
}

std::string Converter::class_name(std::size_t slot) {
    if (slot < kContextSlots) return std::string(ir::kNodeKindNames[slot]);
    if (slot < kBoolOpSlots) return ir::name_of(static_cast<ir::ExprContext>(slot - kContextSlots));
    if (slot < kBinOpSlots) return ir::name_of(static_cast<ir::BoolOperator>(slot - kBoolOpSlots));
    if (slot < kUnaryOpSlots) return ir::name_of(static_cast<ir::BinOperator>(slot - kBinOpSlots));
    if (slot < kCmpOpSlots) return ir::name_of(static_cast<ir::UnaryOperator>(slot - kUnaryOpSlots));
    return ir::name_of(static_cast<ir::CmpOperator>(slot - kCmpOpSlots));
}

Converter::NodeClass& Converter::node_class(std::size_t slot, std::size_t nfields, bool located) {
    NodeClass& c = classes_[slot];
    if (c.cls) return c;
    // A plain module's attribute is its dict entry; the dict is read
    // directly, and only a name it lacks goes through attribute lookup
    // (module __getattr__, the AttributeError).
    Ref name = py::str(class_name(slot));
    PyObject* found = nullptr;
    if (PyModule_CheckExact(ast_.get())) {
        found = PyDict_GetItemWithError(PyModule_GetDict(ast_.get()), name.get());
        if (!found && PyErr_Occurred()) throw py::PyErrorSet{};
    }
    Ref cls = found ? Ref::borrow(found) : Ref::check(PyObject_GetAttr(ast_.get(), name.get()));
    NodeClass fresh;
    if (ast_init_ && is_ast_class(cls.get()) &&
        PyType_GetSlot(reinterpret_cast<PyTypeObject*>(cls.get()), Py_tp_init) == ast_init_)
        prepare_direct(fresh, cls.get(), nfields, located);
    fresh.cls = std::move(cls);
    c = std::move(fresh);
    return c;
}

// Direct building stores the values under the class's own `_fields` names,
// as its initialisation would. The converter passes the fields of Python
// 3.12's classes, which a later Python's `_fields` begin with (new fields
// are appended, so that positional construction keeps working); a class
// whose `_fields` are shorter, or whose added fields have no default, is
// called instead.
void Converter::prepare_direct(NodeClass& c, PyObject* cls, std::size_t nfields, bool located) {
    if (nfields + position_names_.size() > c.keys.size()) return;
    Ref names = Ref::steal(PyObject_GetAttr(cls, fields_attr_.get()));
    if (!names) {
        PyErr_Clear();
        return;
    }
    if (!PyTuple_CheckExact(names.get())) return;
    const auto nnames = static_cast<std::size_t>(PyTuple_Size(names.get()));
    if (nnames < nfields) return;
    for (std::size_t i = 0; i < nnames; ++i) {
        PyObject* name = PyTuple_GetItem(names.get(), static_cast<Py_ssize_t>(i));
        if (!name || !PyUnicode_CheckExact(name)) {
            PyErr_Clear();
            return;
        }
        if (i < nfields) c.keys[i] = name;
    }
    std::vector<Ref> defaults;
    if (nnames > nfields && !added_field_defaults(cls, names.get(), nfields, defaults)) return;
    if (located)
        for (std::size_t i = 0; i < position_names_.size(); ++i) c.keys[nfields + i] = position_names_[i].get();
    if (nnames || located) {
        c.dict_template = py::new_dict();
        for (std::size_t i = 0; i < nnames; ++i) {
            PyObject* name = PyTuple_GetItem(names.get(), static_cast<Py_ssize_t>(i));
            PyObject* value = Py_None;
            if (i >= nfields) {
                value = defaults[i - nfields].get();
                if (PyList_CheckExact(value)) {
                    c.fresh_lists.push_back(name);
                    value = Py_None;
                }
            }
            py::check_status(PyDict_SetItem(c.dict_template.get(), name, value));
        }
        if (located)
            for (const Ref& name : position_names_)
                py::check_status(PyDict_SetItem(c.dict_template.get(), name.get(), Py_None));
    }
    c.field_names = std::move(names);
    c.direct = true;
}

// What the class's own constructor gives the fields of `_fields` after the
// first `passed` when they are omitted: read from one instance made with
// only the passed fields, once per class and conversion, and only for a
// class with such fields. Each default is None (an optional field, which
// reads as the class's None) or an empty list (a list field, which every
// node gets a new one of). False when a field has another default or none:
// the class is then called for every node, which reports what it reports.
bool Converter::added_field_defaults(PyObject* cls, PyObject* names, std::size_t passed,
                                     std::vector<Ref>& defaults) {
    Ref empty = Ref::check(PyTuple_New(0));
    Ref kwargs = py::new_dict();
    for (std::size_t i = 0; i < passed; ++i)
        py::check_status(PyDict_SetItem(kwargs.get(), PyTuple_GetItem(names, static_cast<Py_ssize_t>(i)), Py_None));
    Ref probe = Ref::steal(PyObject_Call(cls, empty.get(), kwargs.get()));
    if (!probe) {
        PyErr_Clear();
        return false;
    }
    const auto nnames = static_cast<std::size_t>(PyTuple_Size(names));
    for (std::size_t i = passed; i < nnames; ++i) {
        Ref value = Ref::steal(PyObject_GetAttr(probe.get(), PyTuple_GetItem(names, static_cast<Py_ssize_t>(i))));
        if (!value) {
            PyErr_Clear();
            return false;
        }
        if (value.get() != Py_None && !(PyList_CheckExact(value.get()) && PyList_Size(value.get()) == 0)) return false;
        defaults.push_back(std::move(value));
    }
    return true;
}

Ref Converter::build_node(std::size_t slot, Ref* fields, std::size_t n, const ir::Range* range) {
    // A tree of any size converts in one call: Ctrl-C is answered as it goes.
    cadence_.step();
    // Each phase samples on its own count, so that the first node of each
    // is timed; positions are timed whenever either phase is.
    bool time_constructor = stats_.nodes_constructed++ % kSampleEvery == 0;
    bool time_location = range && located_nodes_++ % kSampleEvery == 0;
    bool sampled = time_constructor || time_location;
    std::uint64_t t0 = time_constructor ? ticks() : 0;
    std::uint64_t position_ticks = 0;
    NodeClass& c = node_class(slot, n, range != nullptr);
    Ref node;
    if (c.direct) {
        node = Ref::check(PyType_GenericNew(reinterpret_cast<PyTypeObject*>(c.cls.get()), nullptr, nullptr));
        if (c.dict_template) {
            Ref dict = Ref::check(PyDict_Copy(c.dict_template.get()));
            PyObject* d = dict.get();
            for (std::size_t i = 0; i < n; ++i) py::check_status(PyDict_SetItem(d, c.keys[i], fields[i].get()));
            for (PyObject* key : c.fresh_lists) py::check_status(PyDict_SetItem(d, key, new_list(0).get()));
            if (range) {
                std::uint64_t p0 = sampled ? ticks() : 0;
                PyObject* values[4];
                position_objects(*range, values);
                for (std::size_t i = 0; i < 4; ++i) py::check_status(PyDict_SetItem(d, c.keys[n + i], values[i]));
                if (sampled) position_ticks = ticks() - p0;
            }
            py::check_status(PyObject_GenericSetDict(node.get(), d, nullptr));
        }
    } else {
        PyObject* args[8];
        for (std::size_t i = 0; i < n; ++i) args[i] = fields[i].get();
        node = Ref::check(PyObject_Vectorcall(c.cls.get(), args, n, nullptr));
        if (range) {
            std::uint64_t p0 = sampled ? ticks() : 0;
            PyObject* values[4];
            position_objects(*range, values);
            for (std::size_t i = 0; i < 4; ++i)
                py::check_status(PyObject_SetAttr(node.get(), position_names_[i].get(), values[i]));
            if (sampled) position_ticks = ticks() - p0;
        }
    }
    if (range) stats_.location_fields += 4;
    if (time_constructor) {
        constructor_sample_.ticks += ticks() - t0 - position_ticks;
        constructor_sample_.count += 1;
    }
    if (time_location) {
        location_sample_.ticks += position_ticks;
        location_sample_.count += 1;
    }
    return node;
}

// Start line, start column, end line, end column of `range`.
void Converter::position_objects(const ir::Range& range, PyObject* (&values)[4]) {
    ir::LinePosition a = position(range.start);
    ir::LinePosition b = position(range.end);
    values[0] = int_object(a.line);
    values[1] = int_object(a.column);
    values[2] = int_object(b.line);
    values[3] = int_object(b.column);
}

// The line of the previous lookup is kept with its extent, so that offsets
// on the same line skip the binary search.
ir::LinePosition Converter::position(std::uint32_t offset) {
    if (offset >= cached_line_start_ && offset < cached_line_end_)
        return ir::LinePosition{cached_line_, offset - cached_line_start_};
    ir::LinePosition p = lines_.position(offset);
    cached_line_ = p.line;
    cached_line_start_ = offset - p.column;
    cached_line_end_ = lines_.line_end(p.line);
    return p;
}

// Positions repeat from node to node: one int object per value.
PyObject* Converter::int_object(std::uint32_t value) {
    constexpr std::uint32_t kCached = 1u << 20;
    if (value >= kCached) {
        overflow_ints_.push_back(py::u64(value));
        return overflow_ints_.back().get();
    }
    if (value >= int_objects_.size()) int_objects_.resize(std::max<std::size_t>(value + 1, int_objects_.size() * 2));
    Ref& slot = int_objects_[value];
    if (!slot) slot = py::u64(value);
    return slot.get();
}

Ref Converter::new_list(std::size_t n) {
    bool sampled = stats_.required_default_fields++ % kSampleEvery == 0;
    std::uint64_t t0 = sampled ? ticks() : 0;
    Ref list = py::new_list(static_cast<Py_ssize_t>(n));
    if (sampled) {
        list_sample_.ticks += ticks() - t0;
        list_sample_.count += 1;
    }
    return list;
}

void Converter::set_list_item(const Ref& list, std::size_t i, Ref item) {
    // PyList_SetItem steals the reference, also on failure.
    py::check_status(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release()));
}

Ref Converter::conv_ident(std::string_view s) { return identifiers_.get(s); }
Ref Converter::conv_int(std::int64_t v) { return py::i64(v); }

// ast.Constant.kind: 'u' for a str literal written with that prefix.
Ref Converter::conv_u_kind(bool u_prefix) {
    if (!u_prefix) return Ref::borrow(Py_None);
    return conv_ident("u");
}

Ref Converter::conv_constant(const ir::ConstantValue& v) {
    using K = ir::ConstantValue::Kind;
    switch (v.kind) {
    case K::None: return Ref::borrow(Py_None);
    case K::Ellipsis: return Ref::borrow(Py_Ellipsis);
    case K::Bool: return Ref::borrow(v.boolean ? Py_True : Py_False);
    case K::Str:
        // surrogatepass: a literal may hold lone surrogates ("\ud800"), which
        // the decoder keeps in their three-byte form.
        return Ref::check(
            PyUnicode_DecodeUTF8(v.text().data(), static_cast<Py_ssize_t>(v.length), "surrogatepass"));
    case K::Bytes:
        return Ref::check(PyBytes_FromStringAndSize(v.text().data(), static_cast<Py_ssize_t>(v.length)));
    case K::Float: return py::f64(v.real);
    case K::Complex: return Ref::check(PyComplex_FromDoubles(v.real, v.imag));
    case K::Int: {
        if (!v.big) {
            if (!v.negative) return py::u64(v.small);
            if (v.small <= static_cast<std::uint64_t>(INT64_MAX)) return py::i64(-static_cast<std::int64_t>(v.small));
        }
        // Built from hex digits: int(text, 16) is exempt from the host's limit
        // on decimal digits.
        std::string hex = v.int_hex_digits();
        Ref magnitude = Ref::check(PyLong_FromString(hex.c_str(), nullptr, 16));
        if (!v.negative) return magnitude;
        return Ref::check(PyNumber_Negative(magnitude.get()));
    }
    case K::Tuple: {
        const ir::Seq<ir::ConstantValue> elems = v.elements();
        Ref tuple = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(elems.size())));
        for (std::size_t i = 0; i < elems.size(); ++i) {
            Ref item = conv_constant(elems[i]);
            py::check_status(PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item.release()));
        }
        return tuple;
    }
    }
    throw_internal("unknown constant kind");
}

Ref Converter::conv_node(const ir::Arg& n) {
    Ref f[3] = {conv_ident(n.arg), conv(n.annotation), conv(n.type_comment)};
    return make_located(ir::NodeKind::arg, f, 3, n.range);
}

Ref Converter::conv_node(const ir::Arguments& n) {
    auto params = [&](const auto& ps) {
        Ref list = new_list(ps.size());
        for (std::size_t i = 0; i < ps.size(); ++i) set_list_item(list, i, conv_node(ps[i].param));
        return list;
    };
    Ref posonly = params(n.posonlyargs);
    Ref args = params(n.args);
    Ref vararg = conv(n.vararg);
    Ref kwonly = params(n.kwonlyargs);
    Ref kw_defaults = new_list(n.kwonlyargs.size());
    for (std::size_t i = 0; i < n.kwonlyargs.size(); ++i)
        set_list_item(kw_defaults, i, conv(n.kwonlyargs[i].default_value));
    Ref kwarg = conv(n.kwarg);
    std::size_t ndefaults = 0;
    for (const auto& p : n.posonlyargs) ndefaults += p.default_value ? 1 : 0;
    for (const auto& p : n.args) ndefaults += p.default_value ? 1 : 0;
    Ref defaults = new_list(ndefaults);
    std::size_t k = 0;
    for (const auto& p : n.posonlyargs)
        if (p.default_value) set_list_item(defaults, k++, conv_node(*p.default_value));
    for (const auto& p : n.args)
        if (p.default_value) set_list_item(defaults, k++, conv_node(*p.default_value));
    Ref f[7] = {std::move(posonly), std::move(args),  std::move(vararg),  std::move(kwonly),
                std::move(kw_defaults), std::move(kwarg), std::move(defaults)};
    return make(ir::NodeKind::arguments, f, 7);
}

#include "pyast_convert.gen.inc"

Ref Converter::convert(const ir::Module& module) {
    Ref mod = build(module);
    if (!native_locations_) {
        Ref fix = Ref::check(PyObject_GetAttrString(ast_.get(), "fix_missing_locations"));
        PyObject* args[1] = {mod.get()};
        return Ref::check(PyObject_Vectorcall(fix.get(), args, 1, nullptr));
    }
    return mod;
}

// The cyclic collector is left alone. Since 3.12 it runs only where the
// interpreter checks for pending work between bytecodes, which this C loop
// never reaches unless a node class runs Python code, so pausing it saved
// nothing; and the pause switched process-wide state that such code, or any
// thread running meanwhile, could see and change.
Ref Converter::build(const ir::Module& module) {
    Ref body = conv(module.body);
    Ref ignores = new_list(module.type_ignores.size());
    for (std::size_t i = 0; i < module.type_ignores.size(); ++i) {
        const auto& ti = module.type_ignores[i];
        Ref f[2] = {py::u64(ti.lineno), conv_ident(ti.tag)};
        set_list_item(ignores, i, make(ir::NodeKind::TypeIgnore, f, 2));
    }
    Ref f[2] = {std::move(body), std::move(ignores)};
    return make(ir::NodeKind::Module, f, 2);
}

void Converter::finish_timing() {
    std::uint64_t elapsed_ns = now_ns() - start_ns_;
    std::uint64_t elapsed_ticks = ticks() - start_ticks_;
    double ns_per_tick = elapsed_ticks ? static_cast<double>(elapsed_ns) / static_cast<double>(elapsed_ticks) : 1.0;
    // The sampled time per item, times the number of items.
    auto estimate = [&](const PhaseSample& sample, std::uint64_t total) -> std::uint64_t {
        if (!sample.count) return 0;
        double per_item = static_cast<double>(sample.ticks) / static_cast<double>(sample.count);
        return static_cast<std::uint64_t>(per_item * static_cast<double>(total) * ns_per_tick);
    };
    stats_.constructor_ns = estimate(constructor_sample_, stats_.nodes_constructed);
    stats_.required_default_field_population_ns = estimate(list_sample_, stats_.required_default_fields);
    stats_.location_population_ns = estimate(location_sample_, located_nodes_);
}


Conversion convert_module(std::string_view source, const ir::Module& module, LocationPolicy policy) {
    Converter c(source, policy);
    Conversion out;
    out.module = c.convert(module);
    c.finish_timing();
    out.stats = c.stats();
    return out;
}

Ref module_ast(const ir::Module& module, std::string_view policy) {
    return convert_module(module.source.view(), module, parse_location_policy(policy)).module;
}

Ref module_source(const ir::Module& module, std::string_view policy) {
    Ref tree = module_ast(module, policy);
    Ref ast = Ref::check(PyImport_ImportModule("ast"));
    Ref unparse = Ref::check(PyObject_GetAttrString(ast.get(), "unparse"));
    PyObject* args[1] = {tree.get()};
    Ref text = Ref::check(PyObject_Vectorcall(unparse.get(), args, 1, nullptr));
    if (!PyUnicode_Check(text.get())) py::raise_type_error("ast.unparse did not return a str");
    return text;
}

}  // namespace qv::pyast
