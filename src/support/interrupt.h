// A way for the host to stop a long loop of the engine core between two of
// its steps (one occurrence materialized, one batch entry applied, one stage
// of an extraction). The core calls `poll()` there; the boundary installs,
// for the duration of a call made with the interpreter lock held, the check
// that fails when Ctrl-C was pressed. Nothing is installed while the lock is
// released, so a poll there does nothing. No Python here.
#pragma once

namespace qv::interrupt {

// Throws to stop the loop; returns to let it go on.
using Check = void (*)();

// Runs the current thread's check, if one is installed.
void poll();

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
