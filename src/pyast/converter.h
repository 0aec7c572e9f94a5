// Copies native IR into the host's `ast` objects.
//
// Every node is built children first. Its class is looked up on the `ast`
// module by name once per conversion; the module's own classes are then
// allocated and given their instance dict directly (fields in `_fields`
// order, then the positions with policy "native"), which is what calling the
// class and assigning the positions would store, without the per-node cost
// of the call and of attribute assignment. Any other class (a replacement
// put on the `ast` module) is called with the fields positionally and
// receives its positions by attribute assignment. With policy "fix_missing"
// ast.fix_missing_locations fills in the positions afterwards. The phases
// are timed on a sample of the nodes.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ir/ir.h"
#include "ir/line_index.h"
#include "py/pyref.h"
#include "support/interrupt.h"
#include "support/stack_limit.h"

namespace qv::pyast {

using py::Ref;

template <class T>
inline constexpr bool kIsBox = false;
template <class T>
inline constexpr bool kIsBox<ir::Box<T>> = true;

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

// A module's `ast` copy, and that copy rendered with `ast.unparse`, for a
// policy given as text (the policy error first). Positions under "native"
// come from the module's own text: nodes spliced in from other modules get
// positions that mean nothing there.
Ref module_ast(const ir::Module& module, std::string_view policy);
Ref module_source(const ir::Module& module, std::string_view policy);

// One str object per distinct text within a conversion: identifiers repeat
// across a module, and the host's own parser shares them too. Keys view text
// the IR owns, so a cache lives no longer than the conversion.
class IdentifierCache {
public:
    Ref get(std::string_view text);

private:
    struct Slot {
        std::string_view text;
        std::size_t hash = 0;
        Ref str;
    };
    void grow();

    std::vector<Slot> slots_ = std::vector<Slot>(256);
    std::size_t used_ = 0;
};

class Converter {
public:
    Converter(std::string_view source, LocationPolicy policy);

    Ref convert(const ir::Module& module);
    // Turns the sampled phase timings into nanoseconds; call once, after
    // convert().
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
    // Field conversions used by the generated code. They rely only on what
    // every IR list offers (size(), operator[]), on text being viewable as
    // std::string_view and on boxes being pointer-like.
    Ref conv_ident(std::string_view s);
    Ref conv_int(std::int64_t v);
    Ref conv_constant(const ir::ConstantValue& v);
    Ref conv_u_kind(bool u_prefix);
    Ref conv(const ir::OptText& t) {
        if (!t) return Ref::borrow(Py_None);
        return conv_ident(std::string_view(*t));
    }
    Ref conv(const ir::Box<ir::Arguments>& a) { return conv_node(*a); }
    // Contexts and operators: a new instance of their class per occurrence.
    Ref conv(ir::ExprContext v) { return construct_leaf(kContextSlots + static_cast<std::size_t>(v)); }
    Ref conv(ir::BoolOperator v) { return construct_leaf(kBoolOpSlots + static_cast<std::size_t>(v)); }
    Ref conv(ir::BinOperator v) { return construct_leaf(kBinOpSlots + static_cast<std::size_t>(v)); }
    Ref conv(ir::UnaryOperator v) { return construct_leaf(kUnaryOpSlots + static_cast<std::size_t>(v)); }
    Ref conv(ir::CmpOperator v) { return construct_leaf(kCmpOpSlots + static_cast<std::size_t>(v)); }
    template <class T>
    Ref conv(const ir::Box<T>& child) {
        if (!child) return py::Ref::borrow(Py_None);
        return conv_node(*child);
    }
    // Any list field: nodes, optional expressions (Dict.keys), identifiers
    // (Global.names, MatchClass.kwd_attrs) or comparison operators.
    template <class List>
        requires requires(const List& l) {
            l.size();
            l[0];
        } && (!std::is_convertible_v<const List&, std::string_view>)
    Ref conv(const List& items) {
        Ref list = new_list(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) set_list_item(list, i, conv_item(items[i]));
        return list;
    }
    template <class T>
    Ref conv_item(const T& item) {
        if constexpr (std::is_convertible_v<const T&, std::string_view>) return conv_ident(item);
        else if constexpr (std::is_enum_v<T>) return conv(item);
        else if constexpr (kIsBox<T>) return conv(item);
        else return conv_node(item);
    }

    // The stack check every recursive conversion makes before descending.
    void check_stack() const {
        if (reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stack_floor_)
            throw stack::Exhausted{"ast construction"};
    }

    // A node from its fields in `_fields` order; `make_located` also gives
    // it the positions of `range` when the policy asks for them.
    Ref make(ir::NodeKind kind, Ref* fields, std::size_t n) {
        return build_node(static_cast<std::size_t>(kind), fields, n, nullptr);
    }
    Ref make_located(ir::NodeKind kind, Ref* fields, std::size_t n, const ir::Range& range) {
        return build_node(static_cast<std::size_t>(kind), fields, n, native_locations_ ? &range : nullptr);
    }
    Ref build_node(std::size_t slot, Ref* fields, std::size_t n, const ir::Range* range);
    Ref construct_leaf(std::size_t slot) { return build_node(slot, nullptr, 0, nullptr); }
    Ref new_list(std::size_t n);
    static void set_list_item(const Ref& list, std::size_t i, Ref item);
    [[noreturn]] static void throw_internal(const char* what);
    Ref build(const ir::Module& module);

    // How one node class is built, looked up once per conversion.
    struct NodeClass {
        Ref cls;
        // Set when `cls` is the ast module's own class with the plain
        // allocation, initialisation and attribute assignment of ast.AST and
        // with as many `_fields` as the converter passes: such a node is
        // allocated and given its instance dict directly, which stores the
        // same keys and values in the same order as calling the class and
        // assigning the positions would. Any other class is called.
        bool direct = false;
        // The instance dict's keys: every name of `_fields` in order, then
        // the positions. Copied for every node, then the passed fields and
        // the positions replaced: the fields the converter passes come first
        // in `_fields`, and any a later Python added after them (3.13's
        // TypeVar.default_value) keep the default the class's constructor
        // gives them.
        Ref dict_template;
        Ref field_names;  // the class's `_fields`, which owns the field keys
        // The keys of the passed fields, then of the positions.
        std::array<PyObject*, 11> keys{};
        // Added fields whose default is an empty list: a new one per node.
        std::vector<PyObject*> fresh_lists;
    };
    // Class slots: the node kinds, then contexts and operators.
    static constexpr std::size_t kContextSlots = ir::kNodeKindCount;
    static constexpr std::size_t kBoolOpSlots = kContextSlots + 3;
    static constexpr std::size_t kBinOpSlots = kBoolOpSlots + 2;
    static constexpr std::size_t kUnaryOpSlots = kBinOpSlots + 13;
    static constexpr std::size_t kCmpOpSlots = kUnaryOpSlots + 4;
    static constexpr std::size_t kClassSlots = kCmpOpSlots + 10;
    static std::string class_name(std::size_t slot);
    NodeClass& node_class(std::size_t slot, std::size_t nfields, bool located);
    bool is_ast_class(PyObject* cls) const;
    void prepare_direct(NodeClass& c, PyObject* cls, std::size_t nfields, bool located);
    bool added_field_defaults(PyObject* cls, PyObject* names, std::size_t passed, std::vector<Ref>& defaults);
    void position_objects(const ir::Range& range, PyObject* (&values)[4]);

    // Positions: one int object per value (borrowed by the callers), and the
    // line of the last offset looked up (nodes arrive mostly in source order).
    PyObject* int_object(std::uint32_t value);
    ir::LinePosition position(std::uint32_t offset);

    // Phase timing reads the clock around one node (or list) in every
    // kSampleEvery and scales the sampled time up to all of them.
    static constexpr std::uint64_t kSampleEvery = 16;
    struct PhaseSample {
        std::uint64_t ticks = 0;
        std::uint64_t count = 0;
    };

    ir::LineIndex lines_;
    std::uint32_t cached_line_ = 0;  // 0: nothing cached
    std::uint32_t cached_line_start_ = 0, cached_line_end_ = 0;
    bool native_locations_;
    std::uintptr_t stack_floor_;
    EmitStats stats_;
    std::uint64_t start_ns_ = 0, start_ticks_ = 0;
    PhaseSample constructor_sample_, list_sample_, location_sample_;
    std::uint64_t located_nodes_ = 0;
    std::vector<Ref> int_objects_, overflow_ints_;
    Ref ast_;
    void* ast_init_ = nullptr;  // ast.AST's initialisation slot
    std::array<NodeClass, kClassSlots> classes_;
    std::array<Ref, 4> position_names_;
    Ref module_name_attr_, fields_attr_, ast_module_name_;
    IdentifierCache identifiers_;
    interrupt::Cadence cadence_;
};

}  // namespace qv::pyast
