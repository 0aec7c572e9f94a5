// Handle records: the immutable (owner id, index...) values that name an item
// of an engine. Every field is set when the handle is issued.
#pragma once

#include <cstdint>

namespace qv::engine {

enum class HandleKind {
    Template,
    AssemblyState,
    Workspace,
    Occurrence,
    Edge,
    Overlay,
    Record,
};

struct HandleRecord {
    HandleKind kind;
    std::uint64_t owner_id = 0;
    std::uint64_t state_index = 0;           // state-scoped kinds
    std::uint64_t index = 0;                 // all kinds but Record
    std::uint64_t occurrence_index = 0;      // Record
    std::uint64_t template_record_index = 0; // Record
    std::uint64_t generation = 0;
};

// The `kind` text each handle class reports.
const char* kind_text(HandleKind kind);

}  // namespace qv::engine
