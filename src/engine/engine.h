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
#include "store/catalog.h"
#include "support/errors.h"

namespace qv::engine {

// Draws the next owner id from the process-wide counter (starts at 1).
std::uint64_t draw_owner_id();

// The catalog (templates and surface bundle) plus what is built over it.
struct Engine : store::Catalog {
    std::vector<assembly::AssemblyState> states;
    std::vector<materialize::WorkspaceEntry> workspaces;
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

// The catalog's lookups, for the engine's callers.
using store::register_bundle;
using store::registered_bundle;
using store::registered_compatibility;
using store::template_at;

// Index lookups without the closed and owner checks, for callers that run
// those themselves in their own order.
assembly::AssemblyState& state_at(Engine& engine, std::uint64_t index);
const assembly::AssemblyState& state_at(const Engine& engine, std::uint64_t index);

inline constexpr const char* kClosedEngine = "engine handle is already closed";
inline constexpr const char* kForeignHandle = "handle belongs to another native engine";
using store::kUnknownTemplate;
inline constexpr const char* kUnknownState = "unknown native assembly state handle";
inline constexpr const char* kUnknownWorkspace = "unknown native materialization workspace handle";

}  // namespace qv::engine
