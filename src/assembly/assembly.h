// The core operations on an assembly state, over resolved items: the
// handle-level operations (engine/state_ops.h) run their checks and then
// come here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assembly/assembly_state.h"
#include "store/catalog.h"

namespace qv::assembly {

// Occurrence `index` of `state` ("unknown native occurrence handle").
const Occurrence& occurrence_at(const AssemblyState& state, std::uint64_t index);

// The same routine every path uses to add an occurrence once checks passed:
// appends it and files its records into the indexes.
std::uint64_t push_occurrence(const store::Catalog& catalog, AssemblyState& state, std::uint64_t template_id,
                              std::vector<std::string> build_path, std::optional<std::uint64_t> parent);

// Validates a record id of `state`: occurrence, its template, the record.
void validate_record_id(const store::Catalog& catalog, const AssemblyState& state, const RecordId& id);

}  // namespace qv::assembly
