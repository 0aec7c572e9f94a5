// Operations on assembly states by handle. Each runs its checks in a fixed
// order and changes nothing before every check has passed; the first
// failing check decides the error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "assembly/assembly.h"
#include "engine/engine.h"
#include "engine/handles.h"

namespace qv::engine {

// Returns the new state's index.
std::uint64_t create_state(Engine& engine);

// Appends an occurrence of `template_handle`. `read_build_path` runs after the
// owner checks and before the index checks.
std::uint64_t append_occurrence(Engine& engine, const HandleRecord& state, const HandleRecord& template_handle,
                                const std::function<std::vector<std::string>()>& read_build_path,
                                const std::optional<HandleRecord>& parent);

// Checks that the record exists; returns the record id it names.
assembly::RecordId check_record_handle(const Engine& engine, const HandleRecord& state,
                                       const HandleRecord& occurrence, std::uint64_t template_record_index);

std::uint64_t append_edge(Engine& engine, const HandleRecord& state, const HandleRecord& target,
                          const HandleRecord& source, std::string operation_key, std::int64_t order);

std::uint64_t append_overlay(Engine& engine, const HandleRecord& state, const HandleRecord& target,
                             std::string kind, std::string source_label);

void mark_satisfied(Engine& engine, const HandleRecord& state, const HandleRecord& record);

}  // namespace qv::engine
