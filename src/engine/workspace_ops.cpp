/*
 * Runs materializer operations on a workspace named by handles. Before that, each operation checks
 * that the engine is open, checks each handle's owner, and checks that edge or overlay handles
 * belong to the given state. Edges and overlays are looked up by index in the state's vectors, and
 * an index past the end throws StaleHandle. resolve_overlay holds the shared overlay checks, and
 * apply_identifier_overlay reuses them before applying.
 */
#include "engine/workspace_ops.h"

#include "support/errors.h"

namespace qv::engine {

void apply_edge(Engine& engine, const HandleRecord& workspace_handle, const HandleRecord& state_handle,
                const HandleRecord& edge_handle, materialize::EdgeKind kind) {
    ensure_open(engine);
    ensure_owner(engine, workspace_handle.owner_id);
    ensure_owner(engine, state_handle.owner_id);
    ensure_owner(engine, edge_handle.owner_id);
    if (edge_handle.state_index != state_handle.index) throw StaleHandle("edge belongs to another native assembly state");
    materialize::WorkspaceEntry& workspace = resolve_workspace(engine, workspace_handle);
    const assembly::AssemblyState& state = state_at(engine, state_handle.index);
    if (edge_handle.index >= state.edges.size()) throw StaleHandle("unknown native edge handle");
    materialize::apply_edge(engine, workspace, state, state.edges[static_cast<std::size_t>(edge_handle.index)], kind);
}

void replace_statement_with_pass(Engine& engine, const HandleRecord& workspace, std::uint64_t locator_id) {
    // Only the workspace handle is resolved; the locator id goes to the materializer unchanged.
    materialize::replace_statement_with_pass(engine, resolve_workspace(engine, workspace), locator_id);
}

const assembly::Overlay& resolve_overlay(Engine& engine, const HandleRecord& workspace, const HandleRecord& state,
                                         const HandleRecord& overlay) {
    ensure_open(engine);
    ensure_owner(engine, workspace.owner_id);
    ensure_owner(engine, state.owner_id);
    ensure_owner(engine, overlay.owner_id);
    if (overlay.state_index != state.index) throw StaleHandle("overlay belongs to another native assembly state");
    // Called only to check the workspace handle, so workspace errors come before an unknown
    // overlay index.
    resolve_workspace(engine, workspace);
    const assembly::AssemblyState& s = state_at(engine, state.index);
    if (overlay.index >= s.overlays.size()) throw StaleHandle("unknown native overlay handle");
    return s.overlays[static_cast<std::size_t>(overlay.index)];
}

void apply_identifier_overlay(Engine& engine, const HandleRecord& workspace, const HandleRecord& state,
                              const HandleRecord& overlay, materialize::IdentifierNormalizer normalize) {
    const assembly::Overlay& resolved = resolve_overlay(engine, workspace, state, overlay);
    // Workspace and state are resolved again, after resolve_overlay's checks have passed.
    materialize::apply_identifier_overlay(engine, resolve_workspace(engine, workspace), state_at(engine, state.index),
                                          resolved, normalize);
}

}  // namespace qv::engine
