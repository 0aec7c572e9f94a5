// Operations on workspaces by handle: each runs the handle checks in their
// order, resolves the workspace, state and edge or overlay, and applies the
// resolved items with the materializer's operations.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "engine/handles.h"
#include "materialize/edges.h"
#include "materialize/overlays.h"

namespace qv::engine {

void apply_edge(Engine& engine, const HandleRecord& workspace, const HandleRecord& state, const HandleRecord& edge,
                materialize::EdgeKind kind);

void replace_statement_with_pass(Engine& engine, const HandleRecord& workspace, std::uint64_t locator_id);

// The checks of the overlay functions, in order; the overlay.
const assembly::Overlay& resolve_overlay(Engine& engine, const HandleRecord& workspace, const HandleRecord& state,
                                         const HandleRecord& overlay);

void apply_identifier_overlay(Engine& engine, const HandleRecord& workspace, const HandleRecord& state,
                              const HandleRecord& overlay, materialize::IdentifierNormalizer normalize);

}  // namespace qv::engine
