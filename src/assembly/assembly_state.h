// Assembly states: the record of one composition in progress. Everything is
// append-only; records can only move from live to satisfied.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "surfaces/vocabulary.h"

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
    std::string operation_key;  // as the caller gave it
    RecordId target;
    std::uint64_t source = 0;  // occurrence index
    std::int64_t order = 0;
    surfaces::Operation operation = surfaces::operation_named(operation_key);
};

// The overlay kinds materialization applies; any other text is recorded as
// `Other` and refused where an overlay is applied, by its text.
enum class OverlayKind : std::uint8_t { Identifier, IdentifierSuffix, External, Other };

constexpr OverlayKind overlay_kind_named(std::string_view kind) {
    if (kind == "identifier") return OverlayKind::Identifier;
    if (kind == "identifier_suffix") return OverlayKind::IdentifierSuffix;
    if (kind == "external") return OverlayKind::External;
    return OverlayKind::Other;
}

struct Overlay {
    std::string kind;  // as the caller gave it
    std::string source_label;
    RecordId target;
    OverlayKind resolved_kind = overlay_kind_named(kind);

    bool renames() const { return resolved_kind == OverlayKind::Identifier || resolved_kind == OverlayKind::IdentifierSuffix; }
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
