// What every native unit does with its checks: count and print the failed
// ones, and end with "ok" when there were none.
#pragma once

#include <cstdio>
#include <string>

namespace check {

inline int failures = 0;

inline void expect(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        ++failures;
    }
}

// The unit's exit status.
inline int finish() {
    if (failures == 0) std::puts("ok");
    return failures == 0 ? 0 : 1;
}

}  // namespace check
