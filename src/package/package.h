// A template package: one template source described as interned tables and
// rows, with everything a lowering step needs (the template's inventory as
// locator and record rows, lexical scopes, every marker with its context
// flags, managed imports, comments, literal references, unrolled loops).
// Built whole by package extraction and never changed afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "package/tables.h"

namespace qv::package {

// A row's flags: texts of the flag vocabulary (static storage), in order.
using Flags = std::vector<std::string_view>;

// Fields named `*_id` after their own row kind are the row's position;
// every other Id is a table id (string, path, AST path or binding set) or
// another row's id, as the field's description in rows.h says.

struct LocatorRow {
    Id locator_id;
    Id ast_path;
    Id role_key;
    Id authored_summary;
    Id materialization_anchor;
    std::optional<Id> parent_locator_id;
};

struct RecordRow {
    Id template_record_id;
    Id locator_id;
    Id inventory_kind;
    Id surface_key;
    Id semantic_summary;
    std::optional<Id> resource_name;
    Id owner_path;
};

struct ScopeRow {
    Id scope_id;
    std::optional<Id> parent_scope_id;
    Id scope_kind;
    Id ast_path;
    Id owner_path;
    Id local_bindings;
    Id arguments;
    std::optional<std::uint32_t> start_line;
};

struct MarkerRow {
    Id marker_id;
    std::uint64_t source_order;
    Id marker_kind;
    Id source_name;
    Id operation_key;
    Id ast_path;
    Id statement_path;
    std::optional<Id> resource_name;
    Id owner_path;
    Id scope_id;
    Flags flags;
};

struct PyimportMarkerRow {
    Id pyimport_marker_id;
    Id marker_id;
    std::optional<Id> module_path;
    std::vector<Id> names;
    std::optional<Id> as_name;
    Flags flags;
};

struct ManagedImportRow {
    Id managed_import_id;
    Id marker_id;
    std::uint64_t source_order;
    Id scope_id;
    std::optional<Id> module_path;
    std::optional<Id> original_symbol;
    Id final_local_name;
    Flags flags;
};

struct CommentMarkerRow {
    Id comment_marker_id;
    Id marker_id;
    Id payload;
    Flags flags;
};

struct RefMarkerRow {
    Id ref_marker_id;
    Id marker_id;
    Id ref_kind;
    Id context;
    std::optional<Id> sentinel_attr;
    std::optional<Id> literal_path;
    Flags flags;
};

struct UnrollMarkerRow {
    Id unroll_marker_id;
    Id marker_id;
    Id statement_path;
    Id iter_ast_path;
    Id target_ast_path;
    Id body_path;
    Id domain_ast_path;
    std::optional<Id> orelse_path;
    Id domain_shape;
    Id target_bindings;
    Flags flags;
};

struct Package {
    // Strings 0, 1 and 2 are the surface bundle's signature, the template
    // key and the source summary.
    Tables tables;
    std::vector<LocatorRow> locators;
    std::vector<RecordRow> records;
    std::vector<ScopeRow> scopes;
    std::vector<MarkerRow> markers;
    std::vector<PyimportMarkerRow> pyimport_markers;
    std::vector<ManagedImportRow> managed_imports;
    std::vector<CommentMarkerRow> comment_markers;
    std::vector<RefMarkerRow> ref_markers;
    std::vector<UnrollMarkerRow> unroll_markers;

    static constexpr Id kBundleSignature = 0;
    static constexpr Id kTemplateKey = 1;
    static constexpr Id kSourceSummary = 2;
};

// The flag vocabulary.
namespace flag {
inline constexpr std::string_view kCallContext = "call_context";
inline constexpr std::string_view kDecoratorContext = "decorator_context";
inline constexpr std::string_view kDefinitionalContext = "definitional_context";
inline constexpr std::string_view kIdentifierContext = "identifier_context";
inline constexpr std::string_view kIsStatementMarker = "is_statement_marker";
inline constexpr std::string_view kIsMetadataMarker = "is_metadata_marker";
inline constexpr std::string_view kExplicitBindEnabled = "explicit_bind_enabled";
inline constexpr std::string_view kOuterBindEnabled = "outer_bind_enabled";
inline constexpr std::string_view kPlainImport = "plain_import";
inline constexpr std::string_view kFromImport = "from_import";
inline constexpr std::string_view kDynamicModule = "dynamic_module";
inline constexpr std::string_view kStripForExecutable = "strip_for_executable";
inline constexpr std::string_view kPreserveForCommentedSource = "preserve_for_commented_source";
inline constexpr std::string_view kValueForm = "value_form";
inline constexpr std::string_view kSentinelAttribute = "sentinel_attribute";
inline constexpr std::string_view kStatementContext = "statement_context";
inline constexpr std::string_view kForStatement = "for_statement";
inline constexpr std::string_view kHasElse = "has_else";
inline constexpr std::string_view kInvalidSignature = "invalid_signature";
inline constexpr std::string_view kSimpleTarget = "simple_target";
inline constexpr std::string_view kUnsupportedTarget = "unsupported_target";
inline constexpr std::string_view kLiteralDomain = "literal_domain";
inline constexpr std::string_view kExternalDomainCandidate = "external_domain_candidate";
}  // namespace flag

}  // namespace qv::package
