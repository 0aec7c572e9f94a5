#include "engine/engine.h"

#include <atomic>

namespace qv::engine {
namespace {

std::atomic<std::uint64_t> owner_id_counter{1};

}  // namespace

std::uint64_t draw_owner_id() { return owner_id_counter.fetch_add(1, std::memory_order_relaxed); }

Engine create_engine() {
    Engine engine;
    engine.owner_id = draw_owner_id();
    return engine;
}

void close_engine(Engine& engine) {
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

}  // namespace qv::engine
