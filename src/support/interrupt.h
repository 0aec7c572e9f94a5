// A way for the host to stop a long loop of the engine core between two of
// its steps (one occurrence materialized, one batch entry applied, one stage
// of an extraction). The core calls `poll()` there; the boundary installs,
// for the duration of a call made with the interpreter lock held, the check
// that fails when Ctrl-C was pressed. Nothing is installed while the lock is
// released, so a poll there does nothing. No Python here.
#pragma once

#include <cstdint>

namespace qv::interrupt {

// Throws to stop the loop; returns to let it go on.
using Check = void (*)();

// Runs the current thread's check, if one is installed.
void poll();

// For loops whose single step is cheap (a node visited, a rename, a
// selector position tried): polls once every `kEvery` steps, so the cost of
// the check stays a small fraction of the loop's at any length, and the wait
// for Ctrl-C stays bounded by that many steps' work.
class Cadence {
public:
    static constexpr std::uint32_t kEvery = 1024;

    void step() {
        if (--left_ == 0) {
            left_ = kEvery;
            poll();
        }
    }

private:
    std::uint32_t left_ = kEvery;
};

// Installs `check` (which may be null: none) on this thread until the scope
// ends, then restores the previous one.
class Scope {
public:
    explicit Scope(Check check) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    Check previous_;
};

}  // namespace qv::interrupt
