// Assembly states: the record of one composition in progress. Everything is
// append-only; records can only move from live to satisfied.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv::assembly {

// Record r of the template of occurrence o.
struct RecordId {
    std::uint64_t occurrence = 0;
    std::uint64_t record = 0;
    auto operator<=>(const RecordId&) const = default;
};

struct Occurrence {
    std::uint64_t template_id = 0;
    std::vector<std::string> build_path;
    std::optional<std::uint64_t> parent;  // always a smaller occurrence index
};

struct Edge {
    std::string operation_key;
    RecordId target;
    std::uint64_t source = 0;  // occurrence index
    std::int64_t order = 0;
};

struct Overlay {
    std::string kind;
    std::string source_label;
    RecordId target;
};

// Record ids filed by key, in filing order (occurrence order, then template
// record order); keys ordered byte-wise / element-wise.
template <class Key>
using RecordIndex = std::map<Key, std::vector<RecordId>>;

struct RecordIndexes {
    RecordIndex<std::vector<std::string>> by_build_path;
    RecordIndex<std::string> by_surface;
    RecordIndex<std::string> by_resource_name;
    RecordIndex<std::string> by_inventory_kind;
    RecordIndex<std::vector<std::string>> by_owner;
    RecordIndex<std::pair<std::string, std::string>> by_name_and_kind;
};

struct AssemblyState {
    std::vector<Occurrence> occurrences;
    std::vector<Edge> edges;
    std::vector<Overlay> overlays;
    std::set<RecordId> satisfied;
    RecordIndexes indexes;

    bool is_satisfied(const RecordId& id) const { return satisfied.count(id) != 0; }
};

}  // namespace qv::assembly
