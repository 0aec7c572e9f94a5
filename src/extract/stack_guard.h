// The stack check of every recursive walk in extraction and source
// validation. Templates can nest thousands of levels deep (long attribute,
// call and operator chains, elif chains), so each walk calls this before it
// descends and the boundary turns the failure into RecursionError.
#pragma once

#include "support/stack_limit.h"

namespace qv::extract {

inline constexpr const char* kStackDuring = "template extraction";

inline void ensure_stack_for_descent() { stack::ensure(kStackDuring); }

// For walks that keep a guard for their whole run.
struct DescentGuard : stack::Guard {
    DescentGuard() noexcept : stack::Guard(kStackDuring) {}
};

}  // namespace qv::extract
