// Python side of the materialization plan: the plan as a dict.
#include <array>
#include <string_view>
#include <variant>

#include "assembly/plan.h"
#include "boundary/engine_py.h"
#include "boundary/handles_py.h"
#include "py/function.h"
#include "py/pyvalue.h"
#include "py/rows.h"
#include "boundary/store_py.h"

namespace qv::assembly {
namespace {

using engine::Engine;
using engine::HandleKind;
using engine::HandleRecord;
using engine::HandleParam;
using engine::SharedEngineParam;

// None or an unsigned 64-bit integer, required (no default).
struct RootIndexParam {
    // The keyword name the argument is reported under.
    const char* name;

    // Reads argument i through optional_u64, so a Python None becomes an empty optional; that
    // value is handed unchanged to build_plan as the root in the function below.
    std::optional<std::uint64_t> convert(const frame::Args& a, std::size_t i) const { return a.optional_u64(i); }
};

using enum py::ValueKind;

// Builds the two-integer record id the Python side sees through the store's own helper, passing
// occurrence then record, so plan rows and inventory rows give record ids one shape.
constexpr std::array<std::uint64_t, 2> record_id_pair(const RecordId& id) {
    return store::record_id_pair(id.occurrence, id.record);
}

// The captures of each kind of hygiene entry.
constexpr auto kRootRenameCaptures = py::row_kind(
    py::field<Texts, &RootRename::colliding_names>("colliding_names"),
    py::field<Int, &RootRename::root_occurrence_id>("root_occurrence_id"));

constexpr auto kManagedImportCaptures = py::row_kind(
    py::field<Text, &ManagedImport::final_local_name>("final_local_name"),
    py::field<Texts, &ManagedImport::module_path>("module_path"),
    py::field<OptText, &ManagedImport::original_symbol>("original_symbol"),
    py::field<Int, &ManagedImport::root_occurrence_id>("root_occurrence_id"));

constexpr auto kSpliceRenameCaptures = py::row_kind(
    py::field<Texts, &SpliceRename::colliding_names>("colliding_names"),
    py::field<Int, &SpliceRename::source_occurrence_id>("source_occurrence_id"));

constexpr auto kBoundaryMarkerCaptures = py::row_kind(
    py::field<Text, &BoundaryMarker::marker>("marker"),
    py::field<Text, &BoundaryMarker::name>("name"),
    py::field<Int, &BoundaryMarker::occurrence_id>("occurrence_id"));

// Only root_occurrence_id is optional here and becomes None when empty; the other four counts are
// always written.
constexpr auto kGateCaptures = py::row_kind(
    py::field<Int, &Gate::live_record_count>("live_record_count"),
    py::field<OptInt, &Gate::root_occurrence_id>("root_occurrence_id"),
    py::field<Int, &Gate::satisfied_record_count>("satisfied_record_count"),
    py::field<Int, &Gate::unresolved_capable_record_count>("unresolved_capable_record_count"),
    py::field<Int, &Gate::unresolved_live_record_count>("unresolved_live_record_count"));

// One overload per capture type; the std::visit below calls captures_kind on whichever alternative
// the variant holds, so each alternative needs an overload here for that call to compile.
constexpr const auto& captures_kind(const RootRename&) { return kRootRenameCaptures; }
constexpr const auto& captures_kind(const ManagedImport&) { return kManagedImportCaptures; }
constexpr const auto& captures_kind(const SpliceRename&) { return kSpliceRenameCaptures; }
constexpr const auto& captures_kind(const BoundaryMarker&) { return kBoundaryMarkerCaptures; }
constexpr const auto& captures_kind(const Gate&) { return kGateCaptures; }

constexpr auto kHygieneEntries = py::row_kind(
    py::field<Object,
              [](const HygieneEntry& e) {
                  // The captures dict's keys depend on which entry kind the variant holds, e.g. a
                  // Gate gives the five count and root keys of kGateCaptures.
                  return std::visit([](const auto& c) { return py::row_dict(captures_kind(c), c); }, e.captures);
              }>("captures"),
    py::field<Text, &HygieneEntry::operation_key>("operation_key"),
    py::field<Object,
              [](const HygieneEntry& e) {
                  // An entry without a record id writes None; otherwise the id becomes a
                  // two-integer list.
                  return e.record_id ? py::value_of<Ints>(record_id_pair(*e.record_id)) : py::none();
              }>("record_id"),
    py::field<Int, &HygieneEntry::target_scope_id>("target_scope_id"));

// An edge's operation captures its edge id, an overlay's its overlay.
constexpr auto kOperationCaptures = py::row_kind(
    py::field<Int, &OperationEntry::id>("edge_id").when<[](const OperationEntry& e) { return !e.overlay; }>(),
    py::field<Int, &OperationEntry::id>("overlay_id").when<[](const OperationEntry& e) { return e.overlay; }>(),
    py::field<Text, [](const OperationEntry& e) -> std::string_view { return e.overlay->kind; }>("overlay_kind")
        .when<[](const OperationEntry& e) { return e.overlay; }>(),
    py::field<Text, [](const OperationEntry& e) -> std::string_view { return e.overlay->source_label; }>(
        "source_label")
        .when<[](const OperationEntry& e) { return e.overlay; }>(),
    py::field<Text, [](const OperationEntry& e) { return e.target_satisfied ? "satisfied" : "live"; }>(
        "target_state"));

// The captures part is a nested dict from kOperationCaptures: an entry with no overlay gets
// edge_id, one with an overlay gets overlay_id, overlay_kind and source_label, and those two are
// read through e.overlay only under that same condition. target_state is "satisfied" or "live"
// from target_satisfied.
constexpr auto kOperationEntries = py::row_kind(
    py::part<kOperationCaptures>("captures"),
    py::field<Text, &OperationEntry::operation_key>("operation_key"),
    py::field<Int, &OperationEntry::order>("order"),
    py::field<OptInt, &OperationEntry::overlay_id>("overlay_id"),
    py::field<OptInt, &OperationEntry::source_occurrence_id>("source_occurrence_id"),
    py::field<Ints, [](const OperationEntry& e) { return record_id_pair(e.target); }>("target_record_id"));

// The marker and managed-import counts are reported only when not zero.
constexpr auto kDebugViews = py::row_kind(
    py::field<Int, &DebugViews::edge_count>("edge_count"),
    py::field<Int, &DebugViews::overlay_count>("overlay_count"),
    py::field<Int, &DebugViews::boundary_marker_count>("boundary_marker_count")
        .when<[](const DebugViews& v) { return v.boundary_marker_count != 0; }>(),
    py::field<Int, &DebugViews::managed_import_request_count>("managed_import_request_count")
        .when<[](const DebugViews& v) { return v.managed_import_request_count != 0; }>());

// The plan always asks for exactly this one artifact.
constexpr std::array<std::string_view, 1> kArtifactRequests{"python_ast"};

// The top-level plan dict; it has the same five keys kNoPlan in store_py.cpp writes for a snapshot
// taken before any plan.
constexpr auto kPlan = py::row_kind(
    py::field<Texts, [](const Plan&) -> const auto& { return kArtifactRequests; }>("artifact_requests"),
    py::row<&Plan::debug_views, kDebugViews>("debug_views"),
    py::rows<&Plan::hygiene_stream, kHygieneEntries>("hygiene_stream"),
    py::rows<&Plan::operation_stream, kOperationEntries>("operation_stream"),
    py::field<OptInt, &Plan::root_occurrence_id>("root_occurrence_id"));

// Each row kind named here must list its keys in ascending order, so a new field has to be
// inserted at its sorted place or the build fails.
static_assert(kRootRenameCaptures.keys_sorted() && kManagedImportCaptures.keys_sorted() &&
              kSpliceRenameCaptures.keys_sorted() && kBoundaryMarkerCaptures.keys_sorted() &&
              kGateCaptures.keys_sorted() && kHygieneEntries.keys_sorted() && kOperationCaptures.keys_sorted() &&
              kOperationEntries.keys_sorted() && kPlan.keys_sorted());

QV_FUNCTION(assembly_state_materialization_plan_snapshot,
            (SharedEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState},
             RootIndexParam{"root_occurrence_index"}),
            [](const Engine& engine, const HandleRecord& state, std::optional<std::uint64_t> root) {
                // resolve_state turns the handle into the engine's assembly state; the plan is
                // then built and written as one dict in a single call.
                return py::row_dict(kPlan, build_plan(engine, engine::resolve_state(engine, state), root));
            });

}  // namespace
}  // namespace qv::assembly
