// Materialization workspaces: an engine-owned, editable copy of one
// registered template's parsed module. Edits change the copy only; the
// template keeps its own tree.
#pragma once

#include <cstdint>

#include "ir/ir.h"

namespace qv::materialize {

struct WorkspaceEntry {
    ir::Module module;         // a deep copy, owned
    std::uint64_t template_id; // the template it was copied from
};

}  // namespace qv::materialize
