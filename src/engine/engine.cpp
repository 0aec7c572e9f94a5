/*
 * Draws owner ids, opens and closes engines, and resolves handle records into an engine's
 * templates, assembly states and workspaces. Each resolve_* call checks, in order, that the engine
 * is open, that the handle's owner id is this engine's, and only then looks up the index.
 */
#include "engine/engine.h"

#include <atomic>

namespace qv::engine {
namespace {

// The counter starts at 1, so 0, an Engine's default owner_id, is never drawn. Relaxed ordering is
// enough because fetch_add alone makes every drawn value distinct.
std::atomic<std::uint64_t> owner_id_counter{1};

}  // namespace

std::uint64_t draw_owner_id() { return owner_id_counter.fetch_add(1, std::memory_order_relaxed); }

Engine create_engine() {
    Engine engine;
    engine.owner_id = draw_owner_id();
    return engine;
}

void close_engine(Engine& engine) {
    // Checking open first makes a second close fail with kClosedEngine instead of bumping
    // generation again.
    ensure_open(engine);
    engine.closed = true;
    engine.generation += 1;
}

void ensure_open(const Engine& engine) {
    if (engine.closed) throw StaleHandle(kClosedEngine);
}

void ensure_owner(const Engine& engine, std::uint64_t owner_id) {
    if (engine.owner_id != owner_id) throw StaleHandle(kForeignHandle);
}

namespace {

template <class List>
auto& at_index(List& items, std::uint64_t index, const char* unknown_message) {
    // The bounds check runs on the 64-bit index before the narrowing cast, so an index of 5 with 5
    // items throws instead of reading past the end.
    if (index >= items.size()) throw StaleHandle(unknown_message);
    return items[static_cast<std::size_t>(index)];
}

}  // namespace

assembly::AssemblyState& state_at(Engine& engine, std::uint64_t index) {
    return at_index(engine.states, index, kUnknownState);
}
const assembly::AssemblyState& state_at(const Engine& engine, std::uint64_t index) {
    return at_index(engine.states, index, kUnknownState);
}

store::TemplateEntry& resolve_template(Engine& engine, const HandleRecord& handle) {
    ensure_open(engine);
    ensure_owner(engine, handle.owner_id);
    return template_at(engine, handle.index);
}

HandleRecord append_template(Engine& engine, store::TemplateEntry entry) {
    // The base comes from the templates registered before this one is pushed, so it follows only
    // those. The handle's index is then the new last slot.
    entry.locator_base = store::next_locator_base(engine.templates);
    engine.templates.push_back(std::move(entry));
    HandleRecord handle{HandleKind::Template};
    handle.owner_id = engine.owner_id;
    handle.index = engine.templates.size() - 1;
    return handle;
}

const store::TemplateEntry& resolve_template(const Engine& engine, const HandleRecord& handle) {
    ensure_open(engine);
    ensure_owner(engine, handle.owner_id);
    return template_at(engine, handle.index);
}

const assembly::AssemblyState& resolve_state(const Engine& engine, const HandleRecord& handle) {
    ensure_open(engine);
    ensure_owner(engine, handle.owner_id);
    return state_at(engine, handle.index);
}

materialize::WorkspaceEntry& resolve_workspace(Engine& engine, const HandleRecord& handle) {
    ensure_open(engine);
    ensure_owner(engine, handle.owner_id);
    return at_index(engine.workspaces, handle.index, kUnknownWorkspace);
}

const materialize::WorkspaceEntry& resolve_workspace(const Engine& engine, const HandleRecord& handle) {
    ensure_open(engine);
    ensure_owner(engine, handle.owner_id);
    return at_index(engine.workspaces, handle.index, kUnknownWorkspace);
}

}  // namespace qv::engine
