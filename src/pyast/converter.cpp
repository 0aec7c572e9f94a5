#include "pyast/converter.h"

#include <chrono>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif
#include <string>

#include "module/errors.h"
#include "module/pyvalue.h"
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

// Per-node phase timing reads a clock several times per node, so it uses the
// cheapest monotonic counter available; the counts are turned into
// nanoseconds at the end with the ratio of both clocks over the whole
// conversion.
#if defined(__x86_64__)
inline std::uint64_t ticks() { return __rdtsc(); }
#else
inline std::uint64_t ticks() { return now_ns(); }
#endif

Ref intern(std::string_view name) {
    return Ref::check(PyUnicode_InternFromString(std::string(name).c_str()));
}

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

Converter::Converter(std::string_view source, LocationPolicy policy)
    : lines_(source), native_locations_(policy == LocationPolicy::Native) {
    start_ns_ = now_ns();
    start_ticks_ = ticks();
    ast_ = Ref::check(PyImport_ImportModule("ast"));
    for (std::size_t i = 0; i < ir::kNodeKindCount; ++i) class_names_[i] = intern(ir::kNodeKindNames[i]);
    for (int i = 0; i < 3; ++i) context_names_[i] = intern(ir::name_of(static_cast<ir::ExprContext>(i)));
    for (int i = 0; i < 2; ++i) boolop_names_[i] = intern(ir::name_of(static_cast<ir::BoolOperator>(i)));
    for (int i = 0; i < 13; ++i) binop_names_[i] = intern(ir::name_of(static_cast<ir::BinOperator>(i)));
    for (int i = 0; i < 4; ++i) unaryop_names_[i] = intern(ir::name_of(static_cast<ir::UnaryOperator>(i)));
    for (int i = 0; i < 10; ++i) cmpop_names_[i] = intern(ir::name_of(static_cast<ir::CmpOperator>(i)));
    attr_lineno_ = intern("lineno");
    attr_col_offset_ = intern("col_offset");
    attr_end_lineno_ = intern("end_lineno");
    attr_end_col_offset_ = intern("end_col_offset");
}

void Converter::throw_internal(const char* what) { throw InternalFailure(what); }

Ref Converter::new_list(std::size_t n) {
    std::uint64_t t0 = ticks();
    Ref list = py::new_list(static_cast<Py_ssize_t>(n));
    stats_.required_default_fields += 1;
    list_ticks_ += ticks() - t0;
    return list;
}

void Converter::set_list_item(const Ref& list, std::size_t i, Ref item) {
    // PyList_SetItem steals the reference, also on failure.
    py::check_status(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release()));
}

Ref Converter::construct(ir::NodeKind kind, Ref* fields, std::size_t n) {
    std::uint64_t t0 = ticks();
    Ref cls = Ref::check(PyObject_GetAttr(ast_.get(), class_names_[static_cast<std::size_t>(kind)].get()));
    PyObject* args[8];
    for (std::size_t i = 0; i < n; ++i) args[i] = fields[i].get();
    Ref node = Ref::check(PyObject_Vectorcall(cls.get(), args, n, nullptr));
    stats_.nodes_constructed += 1;
    constructor_ticks_ += ticks() - t0;
    return node;
}

Ref Converter::construct_leaf(PyObject* name) {
    std::uint64_t t0 = ticks();
    Ref cls = Ref::check(PyObject_GetAttr(ast_.get(), name));
    Ref node = Ref::check(PyObject_Vectorcall(cls.get(), nullptr, 0, nullptr));
    stats_.nodes_constructed += 1;
    constructor_ticks_ += ticks() - t0;
    return node;
}

void Converter::locate(const Ref& node, ir::Range range) {
    if (!native_locations_) return;
    std::uint64_t t0 = ticks();
    ir::LinePosition a = lines_.position(range.start);
    ir::LinePosition b = lines_.position(range.end);
    py::check_status(PyObject_SetAttr(node.get(), attr_lineno_.get(), line_object(a.line)));
    Ref v2 = py::u64(a.column);
    py::check_status(PyObject_SetAttr(node.get(), attr_col_offset_.get(), v2.get()));
    py::check_status(PyObject_SetAttr(node.get(), attr_end_lineno_.get(), line_object(b.line)));
    Ref v4 = py::u64(b.column);
    py::check_status(PyObject_SetAttr(node.get(), attr_end_col_offset_.get(), v4.get()));
    stats_.location_fields += 4;
    location_ticks_ += ticks() - t0;
}

// Line numbers repeat across the nodes of a line: one int object per line.
PyObject* Converter::line_object(std::uint32_t line) {
    if (line >= line_objects_.size()) line_objects_.resize(line + 1);
    Ref& slot = line_objects_[line];
    if (!slot) slot = py::u64(line);
    return slot.get();
}

Ref Converter::conv_ident(std::string_view s) { return py::str(s); }
Ref Converter::conv_int(std::int64_t v) { return py::i64(v); }
Ref Converter::conv(const ir::OptText& t) {
    if (!t) return Ref::borrow(Py_None);
    return py::str(*t);
}
Ref Converter::conv(const ir::Seq<ir::Text>& names) {
    Ref list = new_list(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) set_list_item(list, i, py::str(names[i]));
    return list;
}
Ref Converter::conv(const ir::Seq<ir::CmpOperator>& ops) {
    Ref list = new_list(ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) set_list_item(list, i, conv(ops[i]));
    return list;
}
Ref Converter::conv(const ir::Seq<ir::Box<ir::Expr>>& items) {
    Ref list = new_list(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) set_list_item(list, i, conv(items[i]));
    return list;
}
Ref Converter::conv(ir::ExprContext v) { return construct_leaf(context_names_[static_cast<int>(v)].get()); }
Ref Converter::conv(ir::BoolOperator v) { return construct_leaf(boolop_names_[static_cast<int>(v)].get()); }
Ref Converter::conv(ir::BinOperator v) { return construct_leaf(binop_names_[static_cast<int>(v)].get()); }
Ref Converter::conv(ir::UnaryOperator v) { return construct_leaf(unaryop_names_[static_cast<int>(v)].get()); }
Ref Converter::conv(ir::CmpOperator v) { return construct_leaf(cmpop_names_[static_cast<int>(v)].get()); }

// ast.Constant.kind: 'u' for a str literal written with that prefix.
Ref Converter::conv_u_kind(bool u_prefix) {
    if (!u_prefix) return Ref::borrow(Py_None);
    return py::str("u");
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
    Ref node = construct(ir::NodeKind::arg, f, 3);
    locate(node, n.range);
    return node;
}

Ref Converter::conv_node(const ir::Arguments& n) {
    auto params = [&](const ir::Seq<ir::ParamWithDefault>& ps) {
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
    return construct(ir::NodeKind::arguments, f, 7);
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
        Ref f[2] = {py::u64(ti.lineno), py::str(ti.tag)};
        set_list_item(ignores, i, construct(ir::NodeKind::TypeIgnore, f, 2));
    }
    Ref f[2] = {std::move(body), std::move(ignores)};
    return construct(ir::NodeKind::Module, f, 2);
}

void Converter::finish_timing() {
    std::uint64_t elapsed_ns = now_ns() - start_ns_;
    std::uint64_t elapsed_ticks = ticks() - start_ticks_;
    double ns_per_tick = elapsed_ticks ? static_cast<double>(elapsed_ns) / static_cast<double>(elapsed_ticks) : 1.0;
    stats_.constructor_ns = static_cast<std::uint64_t>(static_cast<double>(constructor_ticks_) * ns_per_tick);
    stats_.required_default_field_population_ns =
        static_cast<std::uint64_t>(static_cast<double>(list_ticks_) * ns_per_tick);
    stats_.location_population_ns = static_cast<std::uint64_t>(static_cast<double>(location_ticks_) * ns_per_tick);
}


Conversion convert_module(std::string_view source, const ir::Module& module, LocationPolicy policy) {
    Converter c(source, policy);
    Conversion out;
    out.module = c.convert(module);
    c.finish_timing();
    out.stats = c.stats();
    return out;
}

}  // namespace qv::pyast
