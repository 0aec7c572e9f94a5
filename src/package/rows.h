// Each row kind of a package described once: its fields in row order (the
// order its values are interned in, too), the kind of value each holds, and
// the keyword order of the host call that replays it. The dict form of a
// row takes its keys in alphabetical order, derived from the same fields.
// Both emitters (the package dict and the lowering calls) are written once
// against these descriptions.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "package/package.h"

namespace qv::package {

// Tells each emitter how to read and render a field. Several kinds share one storage type and
// differ only in which table the Id indexes or how absence is written: OptText, OptPath and
// OptAstPath render None when empty while OptTextOrEmpty renders "". NoFlags and NoText have no
// FieldStorage, so they can be declared only through constant().
enum class FieldKind : std::uint8_t {
    RowId,          // Id: a row's position (its own or another row's)
    OptRowId,       // optional<Id>: None when absent
    Count,          // uint64_t
    OptLine,        // optional<uint32_t>: None when absent
    Text,           // Id in the string table
    OptText,        // optional<Id>: None when absent
    OptTextOrEmpty, // optional<Id>: "" when absent
    Texts,          // vector<Id> in the string table
    Path,           // Id in the path table
    OptPath,        // optional<Id>: None when absent
    AstPath,        // Id in the AST path table
    OptAstPath,     // optional<Id>: None when absent
    BindingSet,     // Id in the binding sets
    Flags,          // Flags
    NoFlags,        // no storage: always the empty list
    NoText,         // no storage: always the empty string
};

// What a field of each kind is stored as.
template <FieldKind K>
struct FieldStorage;
// Text, Path, AstPath, BindingSet and RowId all map to Id, so the check in stored() cannot tell
// them apart; the kind alone decides which table a reader consults.
template <> struct FieldStorage<FieldKind::RowId> { using type = Id; };
template <> struct FieldStorage<FieldKind::OptRowId> { using type = std::optional<Id>; };
template <> struct FieldStorage<FieldKind::Count> { using type = std::uint64_t; };
template <> struct FieldStorage<FieldKind::OptLine> { using type = std::optional<std::uint32_t>; };
template <> struct FieldStorage<FieldKind::Text> { using type = Id; };
template <> struct FieldStorage<FieldKind::OptText> { using type = std::optional<Id>; };
template <> struct FieldStorage<FieldKind::OptTextOrEmpty> { using type = std::optional<Id>; };
template <> struct FieldStorage<FieldKind::Texts> { using type = std::vector<Id>; };
template <> struct FieldStorage<FieldKind::Path> { using type = Id; };
template <> struct FieldStorage<FieldKind::OptPath> { using type = std::optional<Id>; };
template <> struct FieldStorage<FieldKind::AstPath> { using type = Id; };
template <> struct FieldStorage<FieldKind::OptAstPath> { using type = std::optional<Id>; };
template <> struct FieldStorage<FieldKind::BindingSet> { using type = Id; };
template <> struct FieldStorage<FieldKind::Flags> { using type = Flags; };

// name is both the package dict key and the keyword matched by call_order. value is a captureless,
// type-erased accessor returning the member's address; a reader must cast it back to
// FieldStorage<kind>::type, so kind and pointer must agree, which stored() checks at compile time.
template <class Row>
struct Field {
    std::string_view name;
    FieldKind kind;
    // The stored value, of FieldStorage<kind>::type; nullptr for the kinds
    // without storage.
    const void* (*value)(const Row&);
};

// Member is a pointer to a data member of Row; the static_assert rejects a kind whose storage
// differs from the member's type, e.g. declaring MarkerRow::flags (a vector of string_view) as
// K::Texts fails because Texts stores a vector of Id. The lambda captures nothing, so it converts
// to the plain function pointer Field needs.
template <auto Member, FieldKind K, class Row>
constexpr Field<Row> stored(std::string_view name) {
    using Stored = std::remove_cvref_t<decltype(std::declval<const Row&>().*Member)>;
    static_assert(std::is_same_v<Stored, typename FieldStorage<K>::type>, "field kind does not match its member");
    return Field<Row>{name, K, [](const Row& row) -> const void* { return &(row.*Member); }};
}

// For fields a row's dict form carries but its struct does not store, such as the records' flags
// and operation_key; value stays nullptr.
template <class Row>
constexpr Field<Row> constant(std::string_view name, FieldKind kind) {
    return Field<Row>{name, kind, nullptr};
}

// N fields and C call keys. fields is in row order, the order values are interned in; call_keys
// may leave fields out and reorder the rest. Managed imports have an empty method and no call
// keys.
template <class Row, std::size_t N, std::size_t C>
struct RowKind {
    std::string_view list_key;  // key of the row list in the package dict
    std::string_view method;    // host method replaying one row
    std::array<Field<Row>, N> fields;
    std::array<std::string_view, C> call_keys;

    // Field positions in alphabetical order of their names.
    constexpr std::array<std::size_t, N> dict_order() const {
        // Sorts positions, not fields, so the row order stays intact; e.g. for kCommentMarkers
        // (comment_marker_id, marker_id, payload, flags) the result is {0, 3, 1, 2}. std::sort is
        // not stable, which does not matter while each kind's names are distinct, as they are
        // below.
        std::array<std::size_t, N> order{};
        for (std::size_t i = 0; i < N; ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return fields[a].name < fields[b].name; });
        return order;
    }
    // Field positions in the order of `call_keys`.
    constexpr std::array<std::size_t, C> call_order() const {
        // Each key starts at the sentinel N and becomes the position of the field with that name;
        // a key matching no field stays N. E.g. kCommentMarkers's keys marker_id, payload, flags
        // give {1, 2, 3}, so comment_marker_id is in the dict but never passed to
        // add_comment_marker.
        std::array<std::size_t, C> order{};
        for (std::size_t k = 0; k < C; ++k) {
            order[k] = N;
            for (std::size_t i = 0; i < N; ++i)
                if (fields[i].name == call_keys[k]) order[k] = i;
        }
        return order;
    }
    // Only checks that each call key names a field; fields left out of call_keys are allowed.
    constexpr bool valid() const {
        for (std::size_t k : call_order())
            if (k == N) return false;
        return true;
    }
};

// Lets `RowKind{...}` deduce Row, N and C from its arrays: std::array{stored<...>(...), ...}
// deduces Field<Row> and its length, and the call-key array gives C.
template <class Row, std::size_t N, std::size_t C>
RowKind(std::string_view, std::string_view, std::array<Field<Row>, N>, std::array<std::string_view, C>)
    -> RowKind<Row, N, C>;

namespace rows {

using K = FieldKind;

// All six fields are call keys, with locator_id passed last rather than first.
inline constexpr RowKind kLocators{
    "locators", "add_locator",
    std::array{
        stored<&LocatorRow::locator_id, K::RowId, LocatorRow>("locator_id"),
        stored<&LocatorRow::ast_path, K::AstPath, LocatorRow>("ast_path"),
        stored<&LocatorRow::role_key, K::Text, LocatorRow>("role_key"),
        stored<&LocatorRow::authored_summary, K::Text, LocatorRow>("authored_summary"),
        stored<&LocatorRow::materialization_anchor, K::Text, LocatorRow>("materialization_anchor"),
        stored<&LocatorRow::parent_locator_id, K::OptRowId, LocatorRow>("parent_locator_id"),
    },
    std::array<std::string_view, 6>{"ast_path", "role_key", "authored_summary", "materialization_anchor",
                                    "parent_locator_id", "locator_id"}};

// Nine dict fields, two of them constants: every record's dict holds an empty flags list and an
// empty operation_key, neither of which add_record receives; an absent resource_name is written as
// "".
inline constexpr RowKind kRecords{
    "records", "add_record",
    std::array{
        stored<&RecordRow::template_record_id, K::RowId, RecordRow>("template_record_id"),
        stored<&RecordRow::locator_id, K::RowId, RecordRow>("locator_id"),
        stored<&RecordRow::inventory_kind, K::Text, RecordRow>("inventory_kind"),
        stored<&RecordRow::surface_key, K::Text, RecordRow>("surface_key"),
        stored<&RecordRow::semantic_summary, K::Text, RecordRow>("semantic_summary"),
        stored<&RecordRow::resource_name, K::OptTextOrEmpty, RecordRow>("resource_name"),
        stored<&RecordRow::owner_path, K::Path, RecordRow>("owner_path"),
        constant<RecordRow>("flags", K::NoFlags),
        constant<RecordRow>("operation_key", K::NoText),
    },
    std::array<std::string_view, 7>{"surface_key", "locator_id", "inventory_kind", "owner_path", "semantic_summary",
                                    "resource_name", "template_record_id"}};

// scope_id is in the dict only; the seven other fields are call keys, and an absent start_line or
// parent_scope_id is None.
inline constexpr RowKind kScopes{
    "scopes", "add_scope",
    std::array{
        stored<&ScopeRow::scope_id, K::RowId, ScopeRow>("scope_id"),
        stored<&ScopeRow::parent_scope_id, K::OptRowId, ScopeRow>("parent_scope_id"),
        stored<&ScopeRow::scope_kind, K::Text, ScopeRow>("scope_kind"),
        stored<&ScopeRow::ast_path, K::AstPath, ScopeRow>("ast_path"),
        stored<&ScopeRow::owner_path, K::Path, ScopeRow>("owner_path"),
        stored<&ScopeRow::local_bindings, K::BindingSet, ScopeRow>("local_bindings"),
        stored<&ScopeRow::arguments, K::BindingSet, ScopeRow>("arguments"),
        stored<&ScopeRow::start_line, K::OptLine, ScopeRow>("start_line"),
    },
    std::array<std::string_view, 7>{"scope_kind", "ast_path", "owner_path", "local_bindings", "arguments",
                                    "parent_scope_id", "start_line"}};

// marker_id is dict-only; the other ten fields are passed, with source_order moved after scope_id.
inline constexpr RowKind kMarkers{
    "markers", "add_marker",
    std::array{
        stored<&MarkerRow::marker_id, K::RowId, MarkerRow>("marker_id"),
        stored<&MarkerRow::source_order, K::Count, MarkerRow>("source_order"),
        stored<&MarkerRow::marker_kind, K::Text, MarkerRow>("marker_kind"),
        stored<&MarkerRow::source_name, K::Text, MarkerRow>("source_name"),
        stored<&MarkerRow::operation_key, K::Text, MarkerRow>("operation_key"),
        stored<&MarkerRow::ast_path, K::AstPath, MarkerRow>("ast_path"),
        stored<&MarkerRow::statement_path, K::AstPath, MarkerRow>("statement_path"),
        stored<&MarkerRow::resource_name, K::OptTextOrEmpty, MarkerRow>("resource_name"),
        stored<&MarkerRow::owner_path, K::Path, MarkerRow>("owner_path"),
        stored<&MarkerRow::scope_id, K::RowId, MarkerRow>("scope_id"),
        stored<&MarkerRow::flags, K::Flags, MarkerRow>("flags"),
    },
    std::array<std::string_view, 10>{"marker_kind", "source_name", "ast_path", "statement_path", "owner_path",
                                     "scope_id", "source_order", "resource_name", "operation_key", "flags"}};

// The row's own id is dict-only; module_path is None for a dynamic module, while an absent as_name
// is written as "" by OptTextOrEmpty.
inline constexpr RowKind kPyimportMarkers{
    "pyimport_markers", "add_pyimport_marker",
    std::array{
        stored<&PyimportMarkerRow::pyimport_marker_id, K::RowId, PyimportMarkerRow>("pyimport_marker_id"),
        stored<&PyimportMarkerRow::marker_id, K::RowId, PyimportMarkerRow>("marker_id"),
        stored<&PyimportMarkerRow::module_path, K::OptPath, PyimportMarkerRow>("module_path"),
        stored<&PyimportMarkerRow::names, K::Texts, PyimportMarkerRow>("names"),
        stored<&PyimportMarkerRow::as_name, K::OptTextOrEmpty, PyimportMarkerRow>("as_name"),
        stored<&PyimportMarkerRow::flags, K::Flags, PyimportMarkerRow>("flags"),
    },
    std::array<std::string_view, 5>{"marker_id", "module_path", "names", "as_name", "flags"}};

// Managed imports are in the package dict but not replayed.
inline constexpr RowKind kManagedImports{
    "managed_imports", "",
    std::array{
        stored<&ManagedImportRow::managed_import_id, K::RowId, ManagedImportRow>("managed_import_id"),
        stored<&ManagedImportRow::marker_id, K::RowId, ManagedImportRow>("marker_id"),
        stored<&ManagedImportRow::source_order, K::Count, ManagedImportRow>("source_order"),
        stored<&ManagedImportRow::scope_id, K::RowId, ManagedImportRow>("scope_id"),
        stored<&ManagedImportRow::module_path, K::OptPath, ManagedImportRow>("module_path"),
        stored<&ManagedImportRow::original_symbol, K::OptText, ManagedImportRow>("original_symbol"),
        stored<&ManagedImportRow::final_local_name, K::Text, ManagedImportRow>("final_local_name"),
        stored<&ManagedImportRow::flags, K::Flags, ManagedImportRow>("flags"),
    },
    std::array<std::string_view, 0>{}};

// Only the comment's own id is left out of the call.
inline constexpr RowKind kCommentMarkers{
    "comment_markers", "add_comment_marker",
    std::array{
        stored<&CommentMarkerRow::comment_marker_id, K::RowId, CommentMarkerRow>("comment_marker_id"),
        stored<&CommentMarkerRow::marker_id, K::RowId, CommentMarkerRow>("marker_id"),
        stored<&CommentMarkerRow::payload, K::Text, CommentMarkerRow>("payload"),
        stored<&CommentMarkerRow::flags, K::Flags, CommentMarkerRow>("flags"),
    },
    std::array<std::string_view, 3>{"marker_id", "payload", "flags"}};

// Both optional fields render None when absent, unlike the OptTextOrEmpty fields of other kinds.
inline constexpr RowKind kRefMarkers{
    "ref_markers", "add_ref_marker",
    std::array{
        stored<&RefMarkerRow::ref_marker_id, K::RowId, RefMarkerRow>("ref_marker_id"),
        stored<&RefMarkerRow::marker_id, K::RowId, RefMarkerRow>("marker_id"),
        stored<&RefMarkerRow::ref_kind, K::Text, RefMarkerRow>("ref_kind"),
        stored<&RefMarkerRow::context, K::Text, RefMarkerRow>("context"),
        stored<&RefMarkerRow::sentinel_attr, K::OptText, RefMarkerRow>("sentinel_attr"),
        stored<&RefMarkerRow::literal_path, K::OptPath, RefMarkerRow>("literal_path"),
        stored<&RefMarkerRow::flags, K::Flags, RefMarkerRow>("flags"),
    },
    std::array<std::string_view, 6>{"marker_id", "ref_kind", "context", "sentinel_attr", "literal_path", "flags"}};

// The call order differs from the field order: target before iter, domain before body, and
// target_bindings before domain_shape; orelse_path is None for loops without else.
inline constexpr RowKind kUnrollMarkers{
    "unroll_markers", "add_unroll_marker",
    std::array{
        stored<&UnrollMarkerRow::unroll_marker_id, K::RowId, UnrollMarkerRow>("unroll_marker_id"),
        stored<&UnrollMarkerRow::marker_id, K::RowId, UnrollMarkerRow>("marker_id"),
        stored<&UnrollMarkerRow::statement_path, K::AstPath, UnrollMarkerRow>("statement_path"),
        stored<&UnrollMarkerRow::iter_ast_path, K::AstPath, UnrollMarkerRow>("iter_ast_path"),
        stored<&UnrollMarkerRow::target_ast_path, K::AstPath, UnrollMarkerRow>("target_ast_path"),
        stored<&UnrollMarkerRow::body_path, K::AstPath, UnrollMarkerRow>("body_path"),
        stored<&UnrollMarkerRow::domain_ast_path, K::AstPath, UnrollMarkerRow>("domain_ast_path"),
        stored<&UnrollMarkerRow::orelse_path, K::OptAstPath, UnrollMarkerRow>("orelse_path"),
        stored<&UnrollMarkerRow::domain_shape, K::Text, UnrollMarkerRow>("domain_shape"),
        stored<&UnrollMarkerRow::target_bindings, K::BindingSet, UnrollMarkerRow>("target_bindings"),
        stored<&UnrollMarkerRow::flags, K::Flags, UnrollMarkerRow>("flags"),
    },
    std::array<std::string_view, 10>{"marker_id", "statement_path", "target_ast_path", "iter_ast_path",
                                     "domain_ast_path", "body_path", "orelse_path", "target_bindings",
                                     "domain_shape", "flags"}};

// Fails compilation if any call key names no field; kManagedImports, with no call keys, passes
// trivially.
static_assert(kLocators.valid() && kRecords.valid() && kScopes.valid() && kMarkers.valid() &&
              kPyimportMarkers.valid() && kManagedImports.valid() && kCommentMarkers.valid() &&
              kRefMarkers.valid() && kUnrollMarkers.valid());

// Calls f(description, rows) for every row kind, in the order of the
// package dict; `Package` may be const or not.
template <class P, class F>
void for_each_row_kind(P& package, F&& f) {
    // P is deduced as const Package or Package, so f receives const or mutable row vectors; f must
    // accept every RowKind instantiation, as a generic lambda does. The order follows the Package
    // members, locators through unroll markers.
    f(kLocators, package.locators);
    f(kRecords, package.records);
    f(kScopes, package.scopes);
    f(kMarkers, package.markers);
    f(kPyimportMarkers, package.pyimport_markers);
    f(kManagedImports, package.managed_imports);
    f(kCommentMarkers, package.comment_markers);
    f(kRefMarkers, package.ref_markers);
    f(kUnrollMarkers, package.unroll_markers);
}

}  // namespace rows
}  // namespace qv::package
