// The operation and production-surface keys the engine itself acts on. A
// surface bundle registers operations by these keys; batches choose them,
// the plan lists them, materialization dispatches on them.
#pragma once

#include <cstdint>
#include <cstddef>
#include <iterator>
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

// The operations above as values: an edge's key is resolved to one when the
// edge is recorded, and materialization dispatches on it. A key outside the
// table is `Operation::Other`; its text stays with the edge for the messages
// that name it.
enum class Operation : std::uint8_t {
    SpliceBodyAtMarker,
    ReplaceExpression,
    SpliceParameters,
    AppendClause,
    SpliceCallArguments,
    RewriteIdentifier,
    LowerExternalRef,
    Gate,
    KeepName,
    ManagedImport,
    Rename,
    StripMarker,
    Other,
};

inline constexpr std::string_view kOperationKeys[] = {
    operation::kSpliceBodyAtMarker, operation::kReplaceExpression, operation::kSpliceParameters,
    operation::kAppendClause,       operation::kSpliceCallArguments, operation::kRewriteIdentifier,
    operation::kLowerExternalRef,   operation::kGate,              operation::kKeepName,
    operation::kManagedImport,      operation::kRename,            operation::kStripMarker,
};
static_assert(std::size(kOperationKeys) == static_cast<std::size_t>(Operation::Other));

constexpr Operation operation_named(std::string_view key) {
    for (std::size_t i = 0; i < std::size(kOperationKeys); ++i)
        if (kOperationKeys[i] == key) return static_cast<Operation>(i);
    return Operation::Other;
}

// The key of a known operation ("" for `Operation::Other`).
constexpr std::string_view operation_key(Operation op) {
    return op == Operation::Other ? std::string_view{} : kOperationKeys[static_cast<std::size_t>(op)];
}

namespace production {
inline constexpr std::string_view kExpression = "quorvel.surface.expression.production";
inline constexpr std::string_view kParameter = "quorvel.surface.parameter.production";
inline constexpr std::string_view kFuncargs = "quorvel.surface.funcargs.production";
inline constexpr std::string_view kElif = "quorvel.surface.elif.production";
}  // namespace production

}  // namespace qv::surfaces
