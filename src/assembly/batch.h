// Request batches: a driver that runs the candidate search once per entry on
// the state as the earlier entries left it, and appends what filling the one
// chosen record takes. Entries are read and checked beforehand (the Python
// side reads them); applying is not atomic: a failure at entry i leaves
// entries 0 to i-1 applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assembly/candidates.h"
#include "store/catalog.h"

namespace qv::assembly {

enum class ResourceKind { Composable, Identifier, External };

// The inventory kinds an entry of `kind` may fill, in search order.
const std::vector<std::string>& batch_target_kinds(ResourceKind kind);

struct BatchEntry {
    ResourceKind kind = ResourceKind::External;
    std::uint64_t value_token = 0;                              // external
    std::string identifier;                                     // identifier
    std::uint64_t source_template = 0;                          // composable: a template id
    std::string source_instance_name;                           // composable
    std::int64_t operation_order = 0;                           // composable
    CandidateRequest request;  // name, build_match, owner_match and the kind's target kinds
    bool allow_equivalent_demand_sites = false;
};

struct BatchEvent {
    ResourceKind kind = ResourceKind::External;
    std::uint64_t request_index = 0;
    RecordId target;
    // composable
    std::vector<std::uint64_t> production_records;
    std::vector<std::string> source_build_path;
    std::uint64_t source_occurrence = 0;
    std::uint64_t edge_id = 0;
    std::string operation_key;
    std::int64_t order = 0;
    bool mark_satisfied = false;
    // identifier and external
    std::uint64_t overlay_id = 0;
    std::string source_label;
    std::uint64_t value_token = 0;  // external
};

struct BatchResult {
    std::vector<BatchEvent> events;
    std::uint64_t candidate_count = 0;  // over all entries, before choosing
};

// Applies the entries in order (phase 2). `work`, when given, counts the
// search work as search_candidates does.
BatchResult apply_batch(const store::Catalog& catalog, AssemblyState& state, const std::vector<BatchEntry>& entries,
                        std::uint64_t* work = nullptr);

}  // namespace qv::assembly
