// The materialization plan of an assembly state: what materializing it from
// a root occurrence involves (renames, managed imports, boundary markers, the
// gate that nothing is left unresolved, one operation per edge and overlay),
// described without changing anything. A report only: materialization works
// from the state itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assembly/assembly_state.h"
#include "store/catalog.h"
#include "surfaces/vocabulary.h"

namespace qv::assembly {

namespace operation = surfaces::operation;

// Hygiene entries, by what they capture.
struct RootRename {
    std::vector<std::string> colliding_names;
    std::uint64_t root_occurrence_id = 0;
};
struct ManagedImport {
    std::string final_local_name;
    std::vector<std::string> module_path;
    std::optional<std::string> original_symbol;
    std::uint64_t root_occurrence_id = 0;
};
struct SpliceRename {
    std::vector<std::string> colliding_names;
    std::uint64_t source_occurrence_id = 0;
};
struct BoundaryMarker {
    std::string marker;  // the marker's source name
    std::string name;    // its resource name ("" when it has none)
    std::uint64_t occurrence_id = 0;
};
struct Gate {
    std::uint64_t live_record_count = 0;
    std::optional<std::uint64_t> root_occurrence_id;
    std::uint64_t satisfied_record_count = 0;
    std::uint64_t unresolved_capable_record_count = 0;
    std::uint64_t unresolved_live_record_count = 0;
};

struct HygieneEntry {
    std::variant<RootRename, ManagedImport, SpliceRename, BoundaryMarker, Gate> captures;
    std::string operation_key;
    std::optional<RecordId> record_id;
    std::uint64_t target_scope_id = 0;  // 0 where the entry names no scope
};

// One per edge (overlay_id absent) or per overlay (source absent, order 0).
struct OperationEntry {
    std::uint64_t id = 0;  // the edge id or the overlay id
    std::string operation_key;
    std::int64_t order = 0;
    std::optional<std::uint64_t> overlay_id;
    std::optional<std::uint64_t> source_occurrence_id;
    RecordId target;
    bool target_satisfied = false;
    const Overlay* overlay = nullptr;  // the overlay entry; null for edges
};

struct DebugViews {
    std::uint64_t edge_count = 0;
    std::uint64_t overlay_count = 0;
    std::uint64_t boundary_marker_count = 0;        // reported when not zero
    std::uint64_t managed_import_request_count = 0; // reported when not zero
};

struct Plan {
    DebugViews debug_views;
    std::vector<HygieneEntry> hygiene_stream;
    std::vector<OperationEntry> operation_stream;
    std::optional<std::uint64_t> root_occurrence_id;
};

// The operation key an overlay stands for.
std::string overlay_operation_key(const Overlay& overlay);

// Runs the root check, then builds the plan. Refers into `catalog` and
// `state`: use it before either changes.
Plan build_plan(const store::Catalog& catalog, const AssemblyState& state,
                std::optional<std::uint64_t> root_occurrence_index);

}  // namespace qv::assembly
