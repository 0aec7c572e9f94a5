// The engine: the container of everything one caller registers or builds, and
// the resolution of handle records back into its items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assembly/assembly_state.h"
#include "engine/handles.h"
#include "materialize/workspace.h"
#include "store/template_entry.h"
#include "support/errors.h"
#include "surfaces/surface_bundle.h"

namespace qv::engine {

// Draws the next owner id from the process-wide counter (starts at 1).
std::uint64_t draw_owner_id();

struct Engine {
    std::vector<store::TemplateEntry> templates;
    std::vector<assembly::AssemblyState> states;
    std::vector<materialize::WorkspaceEntry> workspaces;
    std::optional<surfaces::SurfaceBundle> surface_bundle;
    // The bundle's rules as accepted surface pairs, set with it (register_bundle).
    std::optional<surfaces::CompatibilityIndex> compatibility;
    std::uint64_t engine_epoch = 1;
    std::uint64_t owner_id = 0;
    std::uint64_t index = 0;
    std::uint64_t generation = 0;
    bool closed = false;
};

// A new open engine with a fresh owner id.
Engine create_engine();

// Marks the engine closed; fails if it already is.
void close_engine(Engine& engine);

// The first two steps of every resolution.
void ensure_open(const Engine& engine);
void ensure_owner(const Engine& engine, std::uint64_t owner_id);

// The whole resolution of an engine-level handle: closed engine, then owner,
// then the index into the engine's list of that kind.
store::TemplateEntry& resolve_template(Engine& engine, const HandleRecord& handle);
const store::TemplateEntry& resolve_template(const Engine& engine, const HandleRecord& handle);
const assembly::AssemblyState& resolve_state(const Engine& engine, const HandleRecord& handle);
materialize::WorkspaceEntry& resolve_workspace(Engine& engine, const HandleRecord& handle);
const materialize::WorkspaceEntry& resolve_workspace(const Engine& engine, const HandleRecord& handle);

// Appends a template after the ones registered before it (its locator base
// follows theirs) and names it.
HandleRecord append_template(Engine& engine, store::TemplateEntry entry);

// The registered bundle, or the schema error every consumer reports.
const surfaces::SurfaceBundle& registered_bundle(const Engine& engine);
// Its compatibility test, with the same error.
const surfaces::CompatibilityIndex& registered_compatibility(const Engine& engine);
// Keeps `bundle` as the engine's, with its compatibility index.
void register_bundle(Engine& engine, surfaces::SurfaceBundle bundle);

// Index lookups without the closed and owner checks, for callers that run
// those themselves in their own order.
store::TemplateEntry& template_at(Engine& engine, std::uint64_t index);
const store::TemplateEntry& template_at(const Engine& engine, std::uint64_t index);
assembly::AssemblyState& state_at(Engine& engine, std::uint64_t index);
const assembly::AssemblyState& state_at(const Engine& engine, std::uint64_t index);

inline constexpr const char* kClosedEngine = "engine handle is already closed";
inline constexpr const char* kForeignHandle = "handle belongs to another native engine";
inline constexpr const char* kUnknownTemplate = "unknown native template handle";
inline constexpr const char* kUnknownState = "unknown native assembly state handle";
inline constexpr const char* kUnknownWorkspace = "unknown native materialization workspace handle";

}  // namespace qv::engine
