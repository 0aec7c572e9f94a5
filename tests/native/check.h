// What every native unit does with its checks: count and print the failed
// ones, and end with "ok" when there were none.
#pragma once

#include <cstdio>
#include <string>

#include "support/interrupt.h"

namespace check {

inline int failures = 0;

inline void expect(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        ++failures;
    }
}

// Whether `run` ends early under an interrupt check that stops at its first
// poll: true for a loop that polls at a bounded cadence, whatever its speed.
struct Stopped {};
template <class Run>
bool stops_when_interrupted(Run&& run) {
    const qv::interrupt::Scope scope([] { throw Stopped{}; });
    try {
        run();
    } catch (const Stopped&) {
        return true;
    }
    return false;
}

// The unit's exit status.
inline int finish() {
    if (failures == 0) std::puts("ok");
    return failures == 0 ? 0 : 1;
}

}  // namespace check
