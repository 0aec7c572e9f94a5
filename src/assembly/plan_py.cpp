// Python side of the materialization plan: the plan as a dict.
#include <type_traits>

#include "assembly/plan.h"
#include "engine/engine_py.h"
#include "engine/handles_py.h"
#include "module/function.h"
#include "module/pyvalue.h"
#include "store/store_py.h"

namespace qv::assembly {
namespace {

using engine::Engine;
using engine::HandleKind;
using engine::HandleRecord;
using engine::HandleParam;
using engine::SharedEngineParam;

// None or an unsigned 64-bit integer, required (no default).
struct RootIndexParam {
    const char* name;

    // Delegates to Args::optional_u64 at position i; the value goes unchanged to build_plan as its
    // root occurrence index, so None reaches it as an empty optional.
    std::optional<std::uint64_t> convert(const frame::Args& a, std::size_t i) const { return a.optional_u64(i); }
};

// An empty optional becomes None rather than 0, so an absent id stays distinct from occurrence 0.
py::Ref optional_u64(const std::optional<std::uint64_t>& value) { return value ? py::u64(*value) : py::none(); }
// A record id becomes the list store::record_id_list builds from its occurrence and record
// indexes.
py::Ref record_id_list(const RecordId& id) { return store::record_id_list(id.occurrence, id.record); }
// Target states are reported as the strings "satisfied" or "live", the two states the gate counts
// by.
py::Ref status(bool satisfied) { return py::str(satisfied ? "satisfied" : "live"); }

// There is one captures_dict overload per alternative of HygieneEntry::captures, and std::visit in
// hygiene_dict picks among them, so a new alternative needs its own overload or the visit does not
// compile.
py::Ref captures_dict(const RootRename& c) {
    py::Ref d = py::new_dict();
    py::set_item(d.get(), "colliding_names", py::str_list(c.colliding_names));
    py::set_item(d.get(), "root_occurrence_id", py::u64(c.root_occurrence_id));
    return d;
}

py::Ref captures_dict(const ManagedImport& c) {
    py::Ref d = py::new_dict();
    py::set_item(d.get(), "final_local_name", py::str(c.final_local_name));
    py::set_item(d.get(), "module_path", py::str_list(c.module_path));
    // An absent original symbol is written as None, not as an empty string.
    py::set_item(d.get(), "original_symbol", c.original_symbol ? py::str(*c.original_symbol) : py::none());
    py::set_item(d.get(), "root_occurrence_id", py::u64(c.root_occurrence_id));
    return d;
}

py::Ref captures_dict(const SpliceRename& c) {
    py::Ref d = py::new_dict();
    py::set_item(d.get(), "colliding_names", py::str_list(c.colliding_names));
    py::set_item(d.get(), "source_occurrence_id", py::u64(c.source_occurrence_id));
    return d;
}

py::Ref captures_dict(const BoundaryMarker& c) {
    py::Ref d = py::new_dict();
    py::set_item(d.get(), "marker", py::str(c.marker));
    py::set_item(d.get(), "name", py::str(c.name));
    py::set_item(d.get(), "occurrence_id", py::u64(c.occurrence_id));
    return d;
}

py::Ref captures_dict(const Gate& c) {
    py::Ref d = py::new_dict();
    py::set_item(d.get(), "live_record_count", py::u64(c.live_record_count));
    // Only the gate's root id is optional; its counts are always written, zeros included.
    py::set_item(d.get(), "root_occurrence_id", optional_u64(c.root_occurrence_id));
    py::set_item(d.get(), "satisfied_record_count", py::u64(c.satisfied_record_count));
    py::set_item(d.get(), "unresolved_capable_record_count", py::u64(c.unresolved_capable_record_count));
    py::set_item(d.get(), "unresolved_live_record_count", py::u64(c.unresolved_live_record_count));
    return d;
}

// The entry's common fields sit beside its captures; record_id becomes None when the entry names
// no record, while target_scope_id is written as is, 0 included.
py::Ref hygiene_dict(const HygieneEntry& entry) {
    py::Ref d = py::new_dict();
    py::set_item(d.get(), "captures", std::visit([](const auto& c) { return captures_dict(c); }, entry.captures));
    py::set_item(d.get(), "operation_key", py::str(entry.operation_key));
    py::set_item(d.get(), "record_id", entry.record_id ? record_id_list(*entry.record_id) : py::none());
    py::set_item(d.get(), "target_scope_id", py::u64(entry.target_scope_id));
    return d;
}

// The overlay pointer, not overlay_id, decides the entry's kind: entry.id is written as overlay_id
// when the pointer is set and as edge_id otherwise. The pointer refers into the state, so convert
// the plan before that state changes.
py::Ref operation_dict(const OperationEntry& entry) {
    py::Ref captures = py::new_dict();
    if (entry.overlay) {
        py::set_item(captures.get(), "overlay_id", py::u64(entry.id));
        py::set_item(captures.get(), "overlay_kind", py::str(entry.overlay->kind));
        py::set_item(captures.get(), "source_label", py::str(entry.overlay->source_label));
    } else {
        py::set_item(captures.get(), "edge_id", py::u64(entry.id));
    }
    py::set_item(captures.get(), "target_state", status(entry.target_satisfied));
    py::Ref d = py::new_dict();
    py::set_item(d.get(), "captures", captures);
    py::set_item(d.get(), "operation_key", py::str(entry.operation_key));
    py::set_item(d.get(), "order", py::i64(entry.order));
    py::set_item(d.get(), "overlay_id", optional_u64(entry.overlay_id));
    py::set_item(d.get(), "source_occurrence_id", optional_u64(entry.source_occurrence_id));
    py::set_item(d.get(), "target_record_id", record_id_list(entry.target));
    return d;
}

// The two optional counts are left out when zero, so a reader must treat a missing key as zero;
// edge and overlay counts are always present.
py::Ref debug_views_dict(const DebugViews& views) {
    py::Ref d = py::new_dict();
    py::set_item(d.get(), "edge_count", py::u64(views.edge_count));
    py::set_item(d.get(), "overlay_count", py::u64(views.overlay_count));
    if (views.boundary_marker_count != 0)
        py::set_item(d.get(), "boundary_marker_count", py::u64(views.boundary_marker_count));
    if (views.managed_import_request_count != 0)
        py::set_item(d.get(), "managed_import_request_count", py::u64(views.managed_import_request_count));
    return d;
}

// Builds a Python list with one dict per entry, in the stream's order.
template <class Entries, class ToDict>
py::Ref list_of(const Entries& entries, ToDict to_dict) {
    py::Ref list = py::new_list();
    for (const auto& entry : entries) py::append(list.get(), to_dict(entry));
    return list;
}

py::Ref plan_dict(const Plan& plan) {
    py::Ref d = py::new_dict();
    // artifact_requests is fixed: every plan asks for the one artifact "python_ast", whatever the
    // state holds.
    py::set_item(d.get(), "artifact_requests", py::str_list(std::vector<std::string_view>{"python_ast"}));
    py::set_item(d.get(), "debug_views", debug_views_dict(plan.debug_views));
    py::set_item(d.get(), "hygiene_stream", list_of(plan.hygiene_stream, hygiene_dict));
    py::set_item(d.get(), "operation_stream", list_of(plan.operation_stream, operation_dict));
    py::set_item(d.get(), "root_occurrence_id", optional_u64(plan.root_occurrence_id));
    return d;
}

QV_FUNCTION(assembly_state_materialization_plan_snapshot,
            (SharedEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState},
             RootIndexParam{"root_occurrence_index"}),
            [](const Engine& engine, const HandleRecord& state, std::optional<std::uint64_t> root) {
                // The engine is passed as the catalog build_plan reads; the plan is built and
                // converted within this one expression while the engine is borrowed shared, so its
                // references into the engine and state stay valid throughout.
                return plan_dict(build_plan(engine, engine::resolve_state(engine, state), root));
            });

}  // namespace
}  // namespace qv::assembly
