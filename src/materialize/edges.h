// Edges applied to a workspace: a block hole receives the statements of a
// source template, an expression hole its expression production, and a
// marker statement can be replaced by `pass`. Each operation resolves and
// checks everything before it writes: a failure leaves the workspace as it
// was. The multi-edge forms serve whole materialization.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assembly/assembly_state.h"
#include "materialize/workspace.h"
#include "store/catalog.h"
#include "ir/ir.h"
#include "materialize/splices.h"
#include "surfaces/vocabulary.h"

namespace qv::materialize {

enum class EdgeKind : std::uint8_t { Block, Expression, Parameter, CallArgument };


// Applies one edge of an assembly state to a workspace, after the handle,
// operation and template checks in their order.
void apply_edge(const store::Catalog& catalog, WorkspaceEntry& workspace, const assembly::AssemblyState& state,
                const assembly::Edge& edge, EdgeKind kind);

// Writes `pass` over the statement a locator of the workspace's template
// marks.
void replace_statement_with_pass(const store::Catalog& catalog, WorkspaceEntry& workspace, std::uint64_t locator_id);

// A `pass` statement in `arena`, parsed from "pass" as any template would be
// ("failed to construct pass statement" should that ever yield nothing).
ir::Stmt pass_statement(ir::Arena& arena);

// The AST path of a record's locator ("unknown native template record
// handle", "unknown native locator").
const std::string& record_path(const store::TemplateEntry& entry, std::uint64_t record);

// The path of the one record of `entry` with surface key `surface`.
const std::string& production_path(const store::TemplateEntry& entry, std::string_view surface);

// The statement an elif hole's path stands in: the path of its `if` test
// without the last "/test" ("elif locator does not include a statement
// path", "elif locator must point at an if-test expression").
std::string_view elif_target_path(std::string_view path);

// Replaces the `if` placeholder whose test the elif hole at `target_path`
// marks with an if/elif chain: one branch per source, in order, each the one
// `if` of the source's `quorvel_elif` production, ending in the
// placeholder's own else part.
void append_clauses(ir::Module& target, std::string_view target_path, const std::vector<EdgeSource>& sources);

// Removes the statement the marker at `target_path` stands in and inserts
// every source body's statements there, in order; with `park_in`, they are
// parked there behind one stand-in instead.
void splice_block_sources(ir::Module& target, std::string_view target_path, const std::vector<EdgeSource>& sources,
                          PendingSplices* park_in = nullptr);

// Overwrites the expression at `target_path` with the expression production
// of `source`.
void replace_expression(ir::Module& target, std::string_view target_path, const EdgeSource& source);

}  // namespace qv::materialize
