// The engine: the container of everything one caller registers or builds, and
// the resolution of handle records back into its items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/errors.h"
#include "surfaces/surface_bundle.h"

namespace qv::engine {

// Draws the next owner id from the process-wide counter (starts at 1).
std::uint64_t draw_owner_id();

struct Engine {
    std::optional<surfaces::SurfaceBundle> surface_bundle;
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
// then the index into `items`, failing with `unknown_message`.
template <class List>
auto& resolve_item(const Engine& engine, std::uint64_t owner_id, List& items, std::uint64_t index,
                   const char* unknown_message) {
    ensure_open(engine);
    ensure_owner(engine, owner_id);
    if (index >= items.size()) throw StaleHandle(unknown_message);
    return items[static_cast<std::size_t>(index)];
}

inline constexpr const char* kClosedEngine = "engine handle is already closed";
inline constexpr const char* kForeignHandle = "handle belongs to another native engine";

}  // namespace qv::engine
