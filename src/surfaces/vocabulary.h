// The operation and production-surface keys the engine itself acts on. A
// surface bundle registers operations by these keys; batches choose them,
// the plan lists them, materialization dispatches on them.
#pragma once

#include <string_view>

namespace qv::surfaces {

namespace operation {
inline constexpr std::string_view kSpliceBodyAtMarker = "quorvel.operation.splice_body_at_marker";
inline constexpr std::string_view kReplaceExpression = "quorvel.operation.replace_expression";
inline constexpr std::string_view kSpliceParameters = "quorvel.operation.splice_parameters";
inline constexpr std::string_view kAppendClause = "quorvel.operation.append_clause";
inline constexpr std::string_view kSpliceCallArguments = "quorvel.operation.splice_call_arguments";
inline constexpr std::string_view kRewriteIdentifier = "quorvel.operation.rewrite_identifier";
inline constexpr std::string_view kLowerExternalRef = "quorvel.operation.lower_external_ref";
inline constexpr std::string_view kGate = "quorvel.operation.gate_no_unresolved";
inline constexpr std::string_view kKeepName = "quorvel.operation.keep_name";
inline constexpr std::string_view kManagedImport = "quorvel.operation.managed_import_request";
inline constexpr std::string_view kRename = "quorvel.operation.rename_if_collides";
inline constexpr std::string_view kStripMarker = "quorvel.operation.strip_marker";
}  // namespace operation

namespace production {
inline constexpr std::string_view kExpression = "quorvel.surface.expression.production";
inline constexpr std::string_view kParameter = "quorvel.surface.parameter.production";
inline constexpr std::string_view kFuncargs = "quorvel.surface.funcargs.production";
inline constexpr std::string_view kElif = "quorvel.surface.elif.production";
}  // namespace production

}  // namespace qv::surfaces
