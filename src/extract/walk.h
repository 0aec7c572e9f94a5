// The extraction walk: one pass over a template module that applies the
// marker rules at every node it enters and appends marker records in walk
// order. Which fields are entered, in which expression context and under
// which path segment is decided in walk.cpp alone.
#pragma once

#include <vector>

#include "extract/inventory.h"
#include "extract/markers.h"
#include "ir/ir.h"
#include "ir/line_index.h"

namespace qv::extract {

void walk_template_markers(const ir::Module& module, const ir::LineIndex& lines, const ImportExportNames& names,
                           std::vector<MarkerRecord>& records);

}  // namespace qv::extract
