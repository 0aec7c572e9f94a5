// Copies native IR into the host's `ast` objects.
//
// Every node is built children first, then its class is looked up on the
// `ast` module by name and called with all fields positionally; positions are
// then set by attribute assignment (policy "native") or filled in afterwards
// by ast.fix_missing_locations (policy "fix_missing"). Each phase is timed.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ir/ir.h"
#include "ir/line_index.h"
#include "module/pyref.h"

namespace qv::pyast {

using py::Ref;

enum class LocationPolicy { Native, FixMissing };

// "native" or "fix_missing"; anything else raises the location policy
// ValueError.
LocationPolicy parse_location_policy(std::string_view policy);

struct EmitStats {
    std::uint64_t nodes_constructed = 0;
    std::uint64_t required_default_fields = 0;
    std::uint64_t location_fields = 0;
    std::uint64_t constructor_ns = 0;
    std::uint64_t required_default_field_population_ns = 0;
    std::uint64_t location_population_ns = 0;
};

// The emit statistics as a dict, keys in their documented order.
Ref emit_stats_dict(const EmitStats& stats);

struct Conversion {
    Ref module;
    EmitStats stats;
};

// `source` must be the exact text `module` was parsed from.
Conversion convert_module(std::string_view source, const ir::Module& module, LocationPolicy policy);

class Converter {
public:
    Converter(std::string_view source, LocationPolicy policy);

    Ref convert(const ir::Module& module);
    // Turns the phase counters into nanoseconds; call once, after convert().
    void finish_timing();
    const EmitStats& stats() const { return stats_; }

    Ref conv_node(const ir::Stmt& s);
    Ref conv_node(const ir::Expr& e);
    Ref conv_node(const ir::Pattern& p);
    Ref conv_node(const ir::TypeParam& t);
    Ref conv_node(const ir::Comprehension& n);
    Ref conv_node(const ir::ExceptHandler& n);
    Ref conv_node(const ir::Keyword& n);
    Ref conv_node(const ir::Alias& n);
    Ref conv_node(const ir::WithItem& n);
    Ref conv_node(const ir::MatchCase& n);
    Ref conv_node(const ir::Arguments& n);
    Ref conv_node(const ir::Arg& n);

private:
    // field conversions used by the generated code
    Ref conv_ident(std::string_view s);
    Ref conv_int(std::int64_t v);
    Ref conv_constant(const ir::ConstantValue& v);
    Ref conv_u_kind(bool u_prefix);
    Ref conv(const ir::OptText& t);
    Ref conv(const ir::Seq<ir::Text>& names);
    Ref conv(const ir::Seq<ir::CmpOperator>& ops);
    Ref conv(const ir::Seq<ir::Box<ir::Expr>>& optional_exprs);
    Ref conv(const ir::Box<ir::Arguments>& a) { return conv_node(*a); }
    Ref conv(ir::ExprContext v);
    Ref conv(ir::BoolOperator v);
    Ref conv(ir::BinOperator v);
    Ref conv(ir::UnaryOperator v);
    Ref conv(ir::CmpOperator v);
    template <class T>
    Ref conv(const ir::Box<T>& child) {
        if (!child) return py::Ref::borrow(Py_None);
        return conv_node(*child);
    }
    template <class T>
    Ref conv(const ir::Seq<T>& items) {
        Ref list = new_list(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) set_list_item(list, i, conv_node(items[i]));
        return list;
    }

    Ref new_list(std::size_t n);
    static void set_list_item(const Ref& list, std::size_t i, Ref item);
    Ref construct(ir::NodeKind kind, Ref* fields, std::size_t n);
    Ref construct_leaf(PyObject* name);
    void locate(const Ref& node, ir::Range range);
    [[noreturn]] static void throw_internal(const char* what);
    PyObject* line_object(std::uint32_t line);
    Ref build(const ir::Module& module);

    ir::LineIndex lines_;
    bool native_locations_;
    EmitStats stats_;
    std::uint64_t start_ns_ = 0, start_ticks_ = 0;
    std::uint64_t constructor_ticks_ = 0, list_ticks_ = 0, location_ticks_ = 0;
    std::vector<Ref> line_objects_;
    Ref ast_;
    std::array<Ref, ir::kNodeKindCount> class_names_;
    std::array<Ref, 3> context_names_;
    std::array<Ref, 2> boolop_names_;
    std::array<Ref, 13> binop_names_;
    std::array<Ref, 4> unaryop_names_;
    std::array<Ref, 10> cmpop_names_;
    Ref attr_lineno_, attr_col_offset_, attr_end_lineno_, attr_end_col_offset_;
};

}  // namespace qv::pyast
