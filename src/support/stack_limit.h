// How much C stack a recursive walk may still use on the current thread.
//
// Every recursive rule or walk over a syntax tree (parsing, conversion to
// `ast` objects, extraction, counting, copying) checks `stack_exhausted()`
// before it descends, and fails with a clean error instead of overflowing a
// small thread stack. No Python here: callers turn the failure into their
// own error.
#pragma once

#include <cstdint>

namespace qv::stack {

// Lowest stack address a recursive walk may reach on this thread: the
// thread's stack bottom plus a safety margin (a quarter of the stack, at
// most 256 KiB), computed once per thread. 0 when the platform cannot tell.
std::uintptr_t floor() noexcept;

// True when the caller's frame is already below the floor.
inline bool exhausted() noexcept {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < floor();
}

// Thrown by walks below the boundary that ran out of stack; the boundary
// raises RecursionError for it.
struct Exhausted {
    const char* during;  // "ast construction", "template extraction", ...
};

// The check a walk makes before it descends.
inline void ensure(const char* during) {
    if (exhausted()) throw Exhausted{during};
}

// The same check for a walk that descends often: the thread's floor is read
// once, when the walk starts, instead of at every node.
class Guard {
public:
    explicit Guard(const char* during) noexcept : floor_(floor()), during_(during) {}
    void check() const {
        if (reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < floor_) throw Exhausted{during_};
    }

private:
    std::uintptr_t floor_;
    const char* during_;
};

}  // namespace qv::stack
