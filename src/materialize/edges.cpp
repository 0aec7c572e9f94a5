/*
 * Resolves template records to AST paths and applies workspace edges to a module: block splices,
 * expression replacement, elif chains and `pass` over a marker statement. Each editing function
 * finds its place with walk_path and copies source nodes into the target's arena through transfer.
 * apply_edge validates handles, operation and templates, then dispatches to the same splice
 * functions that whole materialization calls with several sources per hole.
 */
#include "materialize/edges.h"

#include "extract/markers.h"
#include "ir/ast_path.h"
#include "materialize/splices.h"
#include "materialize/walks.h"
#include "parser/parse.h"
#include "support/errors.h"

namespace qv::materialize {

namespace production = surfaces::production;


namespace {

// What an edge kind accepts and how its messages name it.
struct EdgeWords {
    // The one operation an edge of this kind may carry; apply_edge rejects any other before
    // reading handles.
    surfaces::Operation operation;
    std::string_view materializer;  // "native {materializer} materializer cannot apply `{operation}`"
    std::string_view edge;          // "workspace template does not match {edge} edge target occurrence"
};

// Function-local statics keep the returned reference valid for the program's lifetime; the throw
// after the switch is reached only by a value outside the four enumerators.
const EdgeWords& words_of(EdgeKind kind) {
    static const EdgeWords kBlock{surfaces::Operation::SpliceBodyAtMarker, "block", "block"};
    static const EdgeWords kExpression{surfaces::Operation::ReplaceExpression, "expression", "expression"};
    static const EdgeWords kParameter{surfaces::Operation::SpliceParameters, "parameter", "parameter"};
    static const EdgeWords kCallArgument{surfaces::Operation::SpliceCallArguments, "call-argument", "call-argument"};
    switch (kind) {
    case EdgeKind::Block: return kBlock;
    case EdgeKind::Expression: return kExpression;
    case EdgeKind::Parameter: return kParameter;
    case EdgeKind::CallArgument: return kCallArgument;
    }
    throw InternalFailure("unknown edge kind");
}

}  // namespace

// Two bounds checks in turn, the record handle and then its locator_id, each a StaleHandle; the
// result refers into `entry` and lives as long as it does.
const std::string& record_path(const store::TemplateEntry& entry, std::uint64_t record) {
    if (record >= entry.records.size()) throw StaleHandle("unknown native template record handle");
    const std::uint64_t locator = entry.records[static_cast<std::size_t>(record)].locator_id;
    if (locator >= entry.locators.size()) throw StaleHandle("unknown native locator");
    return entry.locators[static_cast<std::size_t>(locator)].ast_path;
}

// Scans every record rather than stopping at the first match, so a second record with the same
// surface key is reported as a SchemaError.
const std::string& production_path(const store::TemplateEntry& entry, std::string_view surface) {
    std::optional<std::size_t> found;
    for (std::size_t r = 0; r < entry.records.size(); ++r) {
        if (entry.records[r].surface_key != surface) continue;
        if (found) throw SchemaError("native template has multiple `" + std::string(surface) + "` records");
        found = r;
    }
    if (!found) throw SchemaError("native template has no `" + std::string(surface) + "` record");
    return record_path(entry, *found);
}

void splice_block_sources(ir::Module& target, std::string_view target_path, const std::vector<EdgeSource>& sources,
                          PendingSplices* park_in) {
    // The marker's statement path is resolved first, and the whole payload is built before any
    // write, so a throwing transfer leaves the target list as it was.
    const WalkEnd at = walk_path(target, ir::marker_statement_path(target_path), Walk::StatementSplice);
    std::vector<ir::Stmt> payload;
    for (const EdgeSource& source : sources)
        for (const ir::Stmt& s : source.body->body) payload.push_back(transfer(s, target.arena, source));
    if (park_in != nullptr) {
        (*at.statements)[at.index] = park_in->park(std::move(payload));
        return;
    }
    // Erase then insert at the same index puts the payload where the marker was, sources in order;
    // an empty payload just removes the marker.
    at.statements->erase(at.index);
    at.statements->insert(target.arena, at.index, payload.data(), payload.size());
}

void replace_expression(ir::Module& target, std::string_view target_path, const EdgeSource& source) {
    // The source production is read before the target is walked, so a malformed source fails
    // before the target path is checked.
    const WalkEnd payload = production_at(source, production::kExpression, Walk::ExpressionRead);
    const WalkEnd at = walk_path(target, target_path, Walk::ExpressionReplacement);
    *at.expression = transfer(*payload.expression, target.arena, source);
}

// Example: "body/2/test" gives "body/2"; "test" with no slash and "body/2/body" are both rejected.
std::string_view elif_target_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) throw SchemaError("elif locator does not include a statement path");
    if (path.substr(slash + 1) != "test") throw SchemaError("elif locator must point at an if-test expression");
    return path.substr(0, slash);
}

namespace {

// Statement-level calls of the import, export, keep and pass markers; elif_branch skips them when
// looking for the branch.
bool is_boundary_statement(const ir::Stmt& s) {
    for (ir::Marker marker : {ir::Marker::Import, ir::Marker::Export, ir::Marker::Keep, ir::Marker::Pass})
        if (extract::statement_call(s, marker)) return true;
    return false;
}

// The one `if` branch of a source's elif production.
const ir::If& elif_branch(const EdgeSource& source) {
    const WalkEnd at = production_at(source, production::kElif, Walk::StatementRead);
    const auto* function = at.statement->get_if<ir::FunctionDef>();
    if (function == nullptr) throw SchemaError("native elif production expected quorvel_elif function");
    if (!ir::is_marker(function->name, ir::Marker::Elif)) throw SchemaError("native elif production function must be named quorvel_elif");
    // Counts the statements that are not boundary markers; exactly one must remain, so an import
    // marker plus one `if` passes, two `if`s fail.
    const ir::Stmt* branch = nullptr;
    std::size_t count = 0;
    for (const ir::Stmt& s : function->body) {
        if (is_boundary_statement(s)) continue;
        branch = &s;
        ++count;
    }
    if (count != 1) throw SchemaError("native elif production must contain exactly one branch");
    const auto* branch_if = branch->get_if<ir::If>();
    // The else part must be empty because append_clauses fills each clause's orelse with the rest
    // of the chain.
    if (branch_if == nullptr || !branch_if->orelse.empty())
        throw SchemaError("native elif production branch must be an if without else");
    return *branch_if;
}

}  // namespace

void append_clauses(ir::Module& target, std::string_view target_path, const std::vector<EdgeSource>& sources) {
    const std::string_view statement_path = elif_target_path(target_path);
    const WalkEnd placeholder = walk_path(target, statement_path, Walk::StatementRead);
    const auto* placeholder_if = placeholder.statement->get_if<ir::If>();
    if (placeholder_if == nullptr)
        throw SchemaError("native elif target expected If, got " + std::string(placeholder.kind_name()));
    ir::Arena& arena = target.arena;
    ir::Seq<ir::Stmt> chain;
    // The chain starts as a copy of the placeholder's else part, which ends up in the last
    // clause's orelse.
    for (const ir::Stmt& s : placeholder_if->orelse) chain.push_back(arena, ir::clone(s, arena));
    // Built from the last edge up, so that the first edge's branch comes
    // first and the placeholder's else part last.
    for (auto source = sources.rbegin(); source != sources.rend(); ++source) {
        const ir::If& branch = elif_branch(*source);
        ir::If clause;
        clause.test = arena.box(transfer(*branch.test, arena, *source));
        for (const ir::Stmt& s : branch.body) clause.body.push_back(arena, transfer(s, arena, *source));
        // Trace for sources A, B and placeholder else E: after B the chain is [if B: … else E];
        // after A it is [if A: … else [if B …]], which Python prints as if/elif/else.
        clause.orelse = std::move(chain);
        // A fresh list receives the new clause as its only statement; every clause keeps the
        // placeholder's source range.
        chain = ir::Seq<ir::Stmt>();
        chain.push_back(arena, ir::Stmt(placeholder.statement->range, std::move(clause)));
    }
    // The target is walked for writing only after every source was read, so an elif_branch failure
    // leaves it unchanged; with no sources the placeholder is replaced by its own else statements,
    // possibly none.
    const WalkEnd at = walk_path(target, statement_path, Walk::StatementSplice);
    std::vector<ir::Stmt> replacement;
    for (ir::Stmt& s : chain) replacement.push_back(std::move(s));
    at.statements->erase(at.index);
    at.statements->insert(arena, at.index, replacement.data(), replacement.size());
}

void apply_edge(const store::Catalog& catalog, WorkspaceEntry& workspace, const assembly::AssemblyState& state,
                const assembly::Edge& edge, EdgeKind kind) {
    const EdgeWords& words = words_of(kind);
    // Checks run in this order: operation, target occurrence handle, template match, record path,
    // source handle, source IR; the first failure decides the error.
    if (edge.operation != words.operation)
        throw SchemaError("native " + std::string(words.materializer) + " materializer cannot apply `" +
                          edge.operation_key + "`");
    if (edge.target.occurrence >= state.occurrences.size()) throw StaleHandle("unknown native occurrence handle");
    const std::uint64_t target_template = state.occurrences[static_cast<std::size_t>(edge.target.occurrence)].template_id;
    if (target_template != workspace.template_id)
        throw SchemaError("workspace template does not match " + std::string(words.edge) + " edge target occurrence");
    const store::TemplateEntry& target_entry = store::template_at(catalog, target_template);
    const std::string& target_path = record_path(target_entry, edge.target.record);
    if (edge.source >= state.occurrences.size()) throw StaleHandle("unknown native occurrence handle");
    const store::TemplateEntry& source =
        store::template_at(catalog, state.occurrences[static_cast<std::size_t>(edge.source)].template_id);
    if (!source.module) throw SchemaError("native source template does not carry native parser IR");

    // A workspace edge reads the registered source template: always copied.
    const EdgeSource from{source.module.get(), &source};
    switch (kind) {
    case EdgeKind::Block: return splice_block_sources(workspace.module, target_path, {from});
    case EdgeKind::Expression: return replace_expression(workspace.module, target_path, from);
    case EdgeKind::Parameter: {
        // Indexing is in range because record_path above already rejected an out-of-range record.
        const std::string& resource = target_entry.records[static_cast<std::size_t>(edge.target.record)].resource_name;
        // The payload is produced from the source before splice_parameters edits the workspace.
        ParameterPayload payload = parameter_production(from, workspace.module);
        return splice_parameters(workspace.module, target_path, resource, std::move(payload));
    }
    case EdgeKind::CallArgument: {
        ArgumentPayload payload = funcargs_production(from, workspace.module);
        return splice_arguments(workspace.module, target_path, std::move(payload));
    }
    }
}

void replace_statement_with_pass(const store::Catalog& catalog, WorkspaceEntry& workspace, std::uint64_t locator_id) {
    const store::TemplateEntry& entry = store::template_at(catalog, workspace.template_id);
    if (locator_id >= entry.locators.size()) throw StaleHandle("unknown native locator");
    // The locator's path is trimmed to its marker statement, and the `pass` is built before the
    // walk, so a parse failure writes nothing.
    const std::string_view path = ir::marker_statement_path(entry.locators[static_cast<std::size_t>(locator_id)].ast_path);
    ir::Stmt pass = pass_statement(workspace.module.arena);
    const WalkEnd at = walk_path(workspace.module, path, Walk::StatementReplacement);
    (*at.statements)[at.index] = std::move(pass);
}

ir::Stmt pass_statement(ir::Arena& arena) {
    // Parses the text on every call; the statement is cloned into `arena` because the parsed
    // module is local and is destroyed on return.
    parser::ParseOutcome parsed = parser::parse_module_ir("pass\n", {});
    if (!parsed.ok || parsed.module.body.empty()) throw SchemaError("failed to construct pass statement");
    return ir::clone(parsed.module.body[0], arena);
}

}  // namespace qv::materialize
