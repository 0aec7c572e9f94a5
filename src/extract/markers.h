// The marker vocabulary of templates: what each marker declares (inventory
// kind, surface, operation), the reserved identifier forms, and the argument
// rules of the call markers. Rule violations throw SchemaError with the
// author-facing message; nothing here knows about paths or records.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ir/ir.h"
#include "ir/markers.h"
#include "surfaces/vocabulary.h"

namespace qv::extract {

// What a marker record declares: its inventory kind (also its role key), the
// surface it belongs to and the materialization operation it asks for.
struct MarkerRow {
    std::string_view inventory_kind;
    std::string_view surface_key;
    std::string_view operation;
};

namespace rows {
inline constexpr MarkerRow kHoleBlock{"hole.block", "quorvel.surface.block.hole", "splice-body-at-marker"};
inline constexpr MarkerRow kHoleExpr{"hole.expr", "quorvel.surface.expression.hole", "replace-expression"};
inline constexpr MarkerRow kHolePositionalVariadic{"hole.positional_variadic", "quorvel.surface.funcargs.hole",
                                                   "splice-call-arguments"};
inline constexpr MarkerRow kHoleNamedVariadic{"hole.named_variadic", "quorvel.surface.funcargs.hole",
                                              "splice-call-arguments"};
inline constexpr MarkerRow kHoleParams{"hole.params", "quorvel.surface.parameter.hole", "splice-parameters"};
inline constexpr MarkerRow kHoleElif{"hole.elif", "quorvel.surface.elif.target", "append-clause"};
inline constexpr MarkerRow kParameterSupply{"production.supply", surfaces::production::kParameter,
                                            "copy-parameters"};
inline constexpr MarkerRow kExpressionSupply{"production.supply", surfaces::production::kExpression,
                                             "copy-expression"};
inline constexpr MarkerRow kElifProduction{"production.elif", surfaces::production::kElif, "copy-clause"};
inline constexpr MarkerRow kFuncargsProduction{"production.funcargs", surfaces::production::kFuncargs,
                                               "copy-call-arguments"};
inline constexpr MarkerRow kExpressionProduction{"production.expression", surfaces::production::kExpression,
                                                 "copy-expression"};
inline constexpr MarkerRow kBlockProduction{"production.block", "quorvel.surface.block.production", "copy-block"};
inline constexpr MarkerRow kIdentifierDemand{"identifier.demand", "quorvel.surface.identifier.demand",
                                             "rewrite-identifier"};
inline constexpr MarkerRow kIdentifierSupply{"identifier.supply", "quorvel.surface.identifier.supply",
                                             "rewrite-identifier"};
inline constexpr MarkerRow kExternalBind{"external.bind", "quorvel.surface.external.demand", "bind-external"};
}  // namespace rows

// The five contexts the extraction walk puts an expression in (not to be
// confused with the Load/Store/Del context of the IR); they decide a hole's
// kind.
enum class ExpressionContext : std::uint8_t { Statement, Argument, Starred, DoubleStar, Plain };

// The hole a `quorvel_hole(...)` (or an expression-form insert) declares in
// each context.
const MarkerRow& hole_row(ExpressionContext context) noexcept;

// Reserved identifier forms. Comparisons are exact and on the identifier's
// characters; every affix is ASCII, so byte comparisons are the same.
inline constexpr std::string_view kArgSuffix = "__quorvel_arg__";
inline constexpr std::string_view kParamHoleSuffix = "__quorvel_param_hole__";
inline constexpr std::string_view kKeepSuffix = "__quorvel_keep__";
inline constexpr std::string_view kAssignPrefix = "__quorvel_assign__";
inline constexpr std::string_view kRootPrefix = "__quorvel_root__";
inline constexpr std::string_view kPlaceholderPrefix = "__quorvel_ph_";
inline constexpr std::string_view kFallbackName = "quorvel_fallback";
inline constexpr std::string_view kMarkerPrefix = ir::kMarkerPrefix;
// Every marker form (calls, reserved identifiers) is spelled with it.
inline constexpr std::string_view kMarkerStem = "quorvel";

// The part before `suffix`, when `name` ends with it.
std::optional<std::string_view> before_suffix(std::string_view name, std::string_view suffix) noexcept;
// `name` with one trailing `__quorvel_arg__` removed.
std::string_view strip_arg_suffix(std::string_view name) noexcept;
// A def or class name as it enters an owner path: one trailing arg,
// parameter-hole or keep suffix removed.
std::string_view owner_name(std::string_view name) noexcept;
bool has_assign_prefix(std::string_view name) noexcept;

// Call markers, by the callee's bare name.
enum class CallMarker : std::uint8_t {
    None,          // ordinary code
    Hole,          // quorvel_hole
    Insert,        // quorvel_insert
    Ref,           // quorvel_ref
    BindExternal,  // quorvel_bind_external
    Import,        // quorvel_import
    Pass,          // quorvel_pass
    Export,        // quorvel_export
    Keep,          // quorvel_keep
    Funcargs,      // quorvel_funcargs
    Inert,         // quorvel_pyimport, quorvel_comment, quorvel_for
    Unsupported,   // any other quorvel_ name
};
CallMarker classify_call_marker(std::string_view callee) noexcept;

// Shapes of the IR that markers are written in.
const ir::Text* bare_name(const ir::Expr& expr) noexcept;
// The identifier of a call's callee when the expression is a call through a
// bare name (`name(...)`).
const ir::Text* bare_callee(const ir::Expr& expr) noexcept;
bool is_call_to(const ir::Expr& expr, ir::Marker callee) noexcept;
// The name a callee is called by: a bare Name's identifier or an
// attribute's name (`m.quorvel_ref` is called `quorvel_ref`).
const ir::Text* callee_name(const ir::Expr& func) noexcept;
// A call of the marker `callee`, by name or as an attribute.
bool calls(const ir::Expr& expr, ir::Marker callee) noexcept;
// The call of an expression statement that calls `callee` that way.
const ir::Call* statement_call(const ir::Stmt& stmt, ir::Marker callee) noexcept;
// The value of the first keyword argument named `name` (a repeated keyword
// is a compile-time error in Python; the first one is read).
const ir::Expr* keyword_value(const ir::Call& call, std::string_view name) noexcept;
// A Name, or attribute accesses on a Name: its dotted components.
std::optional<std::vector<std::string>> dotted_name(const ir::Expr& expr);
// An expression statement whose value is a call to `callee`.
bool is_call_statement(const ir::Stmt& stmt, ir::Marker callee) noexcept;

// Statements the marker walks enter: not `async for`, `async with`,
// `match`, `try*`, `type`, `global` and `nonlocal` (markers there are not
// found), nor the ones without children.
bool marker_walks_enter(ir::StmtKind kind) noexcept;

// Whether a top-level statement can hold any marker at all: every marker
// is spelled with "quorvel" somewhere in the statement's source text (its
// decorators included), unless a non-ASCII identifier normalizes to it, so
// text with neither cannot. Walks that only look for markers skip the rest:
// most of a template is plain code. Reads `module.source` at the
// statement's range; a tree whose ranges do not fit its source is always
// walked.
bool may_hold_markers(const ir::Module& module, const ir::Stmt& statement) noexcept;

// Metadata statements (`quorvel_pyimport`, `quorvel_import`, `quorvel_export`
// and `quorvel_keep` calls as expression statements) do not count as payload.
bool is_metadata_statement(const ir::Stmt& stmt) noexcept;

// The name a marker call declares: its first positional argument, which must
// be a bare name. `marker` is the marker's identifier, used in the messages.
std::string marker_name_argument(const ir::Call& call, std::string_view marker);

// The argument rules of `quorvel_insert`, then its name.
enum class InsertForm : std::uint8_t { Decorator, Expression };
std::string check_insert_call(const ir::Call& call, InsertForm form);

// The directive rules of `quorvel_funcargs(...)`.
void check_funcargs_directives(const ir::Call& call);

// `quorvel_ref(..., external=name)`: the external name, or nullopt without an
// `external` keyword.
std::optional<std::string> ref_external_name(const ir::Call& call);

// Names passed as bare identifiers to `quorvel_import(x)` / `quorvel_export(x)`
// anywhere the name scan looks; only `quorvel_keep` consults them.
struct ImportExportNames {
    std::set<std::string, std::less<>> imports;
    std::set<std::string, std::less<>> exports;
};
ImportExportNames collect_import_export_names(const ir::Module& module);

}  // namespace qv::extract
