// The extraction walk: one pass over a template module that applies the
// marker rules at every node it enters and appends marker records in walk
// order. Which fields are entered, in which expression context and under
// which path segment is decided in walk.cpp alone.
#pragma once

#include <cstdint>
#include <vector>

#include "extract/inventory.h"
#include "extract/markers.h"
#include "ir/ir.h"
#include "ir/line_index.h"

namespace qv::extract {

// Work the walk did that is not visible in its records, for tests that check
// how it grows with the input.
struct WalkCounters {
    // Names compared while looking up records emitted earlier.
    std::uint64_t record_lookup_steps = 0;
};

// Runs out of stack with stack::Exhausted on templates nested too deeply for
// the current thread.
void walk_template_markers(const ir::Module& module, const ir::LineIndex& lines, const ImportExportNames& names,
                           std::vector<MarkerRecord>& records, WalkCounters* counters = nullptr);

}  // namespace qv::extract
