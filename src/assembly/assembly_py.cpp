// Python side of assembly states: the eight functions and their snapshots.
#include "assembly/assembly.h"
#include "engine/engine_py.h"
#include "engine/handles_py.h"
#include "module/dict_reader.h"
#include "module/errors.h"
#include "module/function.h"
#include "module/pyvalue.h"
#include "store/store_py.h"
#include "surfaces/surfaces_py.h"

namespace qv::assembly {
namespace {

using engine::ExclusiveEngineParam;
using engine::HandleKind;
using engine::HandleParam;
using engine::SharedEngineParam;

// Stamps the handle with the engine's owner id. state_index names the state the object lives in
// and index its position there; a new state passes 0 and its own position.
py::Ref issue(const Engine& engine, HandleKind kind, std::uint64_t state_index, std::uint64_t index) {
    HandleRecord handle{kind};
    handle.owner_id = engine.owner_id;
    handle.state_index = state_index;
    handle.index = index;
    return engine::make_handle(handle);
}

// A record id as the two-element list [occurrence, record]. Record rows, edges, overlays and index
// rows all use this form.
py::Ref record_id_list(const RecordId& id) {
    py::Ref list = py::new_list();
    py::append(list.get(), py::u64(id.occurrence));
    py::append(list.get(), py::u64(id.record));
    return list;
}

// An occurrence without a parent shows as None.
py::Ref optional_u64(const std::optional<std::uint64_t>& value) {
    return value ? py::u64(*value) : py::none();
}

// The materialization section before any plan exists.
py::Ref empty_materialization() {
    py::Ref dict = py::new_dict();
    py::set_item(dict.get(), "artifact_requests", py::new_list());
    py::set_item(dict.get(), "debug_views", py::new_dict());
    py::set_item(dict.get(), "hygiene_stream", py::new_list());
    py::set_item(dict.get(), "operation_stream", py::new_list());
    py::set_item(dict.get(), "root_occurrence_id", py::none());
    return dict;
}

// Occurrence rows come first, with their records in occurrence-then-record order, followed by
// edges and overlays. Every id is a vector position, which matches the indexes handed out by issue
// because the state only grows.
py::Ref state_snapshot(const Engine& engine, const AssemblyState& state) {
    const surfaces::SurfaceBundle& bundle = engine::registered_bundle(engine);
    py::Ref dict = py::new_dict();
    py::set_item(dict.get(), "schema", py::str("quorvel.structural-inventory.v1"));
    py::set_item(dict.get(), "surface_bundle", surfaces::surface_bundle_snapshot_dict(bundle));
    py::set_item(dict.get(), "templates", store::template_listing(engine.templates));
    py::set_item(dict.get(), "locators", store::locator_listing(engine.templates));

    py::Ref occurrences = py::new_list();
    py::Ref records = py::new_list();
    for (std::uint64_t o = 0; o < state.occurrences.size(); ++o) {
        const Occurrence& occurrence = state.occurrences[static_cast<std::size_t>(o)];
        py::Ref entry = py::new_dict();
        py::set_item(entry.get(), "build_path", py::str_list(occurrence.build_path));
        py::set_item(entry.get(), "occurrence_id", py::u64(o));
        py::set_item(entry.get(), "parent_occurrence_id", optional_u64(occurrence.parent));
        py::set_item(entry.get(), "template_id", py::u64(occurrence.template_id));
        py::append(occurrences.get(), entry);

        // Records are read from the engine's template store through engine::template_at.
        const store::TemplateEntry& tmpl = engine::template_at(engine, occurrence.template_id);
        for (std::uint64_t r = 0; r < tmpl.records.size(); ++r) {
            const store::RecordEntry& record = tmpl.records[static_cast<std::size_t>(r)];
            const RecordId id{o, r};
            const bool satisfied = state.is_satisfied(id);
            py::Ref row = py::new_dict();
            py::set_item(row.get(), "code_owner", py::str_list(record.code_owner));
            py::set_item(row.get(), "inventory_kind", py::str(record.inventory_kind));
            // Locator ids are global: the template's locator_base plus the record's own locator
            // id. For example, base 40 and record locator 3 give 43.
            py::set_item(row.get(), "locator_id", py::u64(tmpl.locator_base + record.locator_id));
            py::set_item(row.get(), "occurrence_id", py::u64(o));
            py::set_item(row.get(), "record_id", record_id_list(id));
            py::set_item(row.get(), "resource_name", py::str(record.resource_name));
            py::set_item(row.get(), "semantic_summary", py::str(record.semantic_summary));
            py::Ref status = py::new_dict();
            py::set_item(status.get(), "satisfied", py::boolean(satisfied));
            // visible is always the negation of satisfied. A record stays visible until its id
            // enters state.satisfied.
            py::set_item(status.get(), "visible", py::boolean(!satisfied));
            py::set_item(row.get(), "state", status);
            py::set_item(row.get(), "surface_key", py::str(record.surface_key));
            py::set_item(row.get(), "template_record_id", py::u64(r));
            py::append(records.get(), row);
        }
    }
    py::set_item(dict.get(), "occurrences", occurrences);
    py::set_item(dict.get(), "records", records);

    // edge_id is the edge's position in state.edges, the same number assembly_state_append_edge
    // put in the edge handle.
    py::Ref edges = py::new_list();
    for (std::uint64_t e = 0; e < state.edges.size(); ++e) {
        const Edge& edge = state.edges[static_cast<std::size_t>(e)];
        py::Ref row = py::new_dict();
        py::set_item(row.get(), "edge_id", py::u64(e));
        py::set_item(row.get(), "operation_key", py::str(edge.operation_key));
        py::set_item(row.get(), "order", py::i64(edge.order));
        py::set_item(row.get(), "source_occurrence_id", py::u64(edge.source));
        py::set_item(row.get(), "target_record_id", record_id_list(edge.target));
        py::append(edges.get(), row);
    }
    py::set_item(dict.get(), "edges", edges);

    py::Ref overlays = py::new_list();
    for (std::uint64_t v = 0; v < state.overlays.size(); ++v) {
        const Overlay& overlay = state.overlays[static_cast<std::size_t>(v)];
        py::Ref row = py::new_dict();
        py::set_item(row.get(), "kind", py::str(overlay.kind));
        py::set_item(row.get(), "overlay_id", py::u64(v));
        py::set_item(row.get(), "source_label", py::str(overlay.source_label));
        py::set_item(row.get(), "target_record_id", record_id_list(overlay.target));
        py::append(overlays.get(), row);
    }
    py::set_item(dict.get(), "overlays", overlays);
    // No plan exists at this point, so materialization is the empty section and diagnostics an
    // empty list.
    py::set_item(dict.get(), "materialization", empty_materialization());
    py::set_item(dict.get(), "diagnostics", py::new_list());
    return dict;
}

// Overloads that turn each index key type into Python: a string, a list of strings, or a
// two-element [name, kind] list.
py::Ref index_key(const std::string& key) { return py::str(key); }
py::Ref index_key(const std::vector<std::string>& key) { return py::str_list(key); }
py::Ref index_key(const std::pair<std::string, std::string>& key) {
    py::Ref list = py::new_list();
    py::append(list.get(), py::str(key.first));
    py::append(list.get(), py::str(key.second));
    return list;
}

// One row per key in std::map order (byte-wise for strings, element-wise for vectors and pairs),
// each with its record ids in filing order.
template <class Key>
py::Ref index_rows(const RecordIndex<Key>& index) {
    py::Ref list = py::new_list();
    for (const auto& [key, ids] : index) {
        py::Ref row = py::new_dict();
        py::set_item(row.get(), "key", index_key(key));
        py::Ref records = py::new_list();
        for (const RecordId& id : ids) py::append(records.get(), record_id_list(id));
        py::set_item(row.get(), "records", records);
        py::append(list.get(), row);
    }
    return list;
}

// Each of the six indexes filled by push_occurrence appears under its field name.
py::Ref index_snapshot(const AssemblyState& state) {
    const RecordIndexes& ix = state.indexes;
    py::Ref dict = py::new_dict();
    py::set_item(dict.get(), "by_build_path", index_rows(ix.by_build_path));
    py::set_item(dict.get(), "by_surface", index_rows(ix.by_surface));
    py::set_item(dict.get(), "by_resource_name", index_rows(ix.by_resource_name));
    py::set_item(dict.get(), "by_inventory_kind", index_rows(ix.by_inventory_kind));
    py::set_item(dict.get(), "by_owner", index_rows(ix.by_owner));
    py::set_item(dict.get(), "by_name_and_kind", index_rows(ix.by_name_and_kind));
    return dict;
}

// create_state returns the new state's position, which becomes the handle's index; state_index is
// 0.
QV_FUNCTION(assembly_state_create, (ExclusiveEngineParam{"engine"}), [](Engine& engine) {
    std::uint64_t index = create_state(engine);
    return issue(engine, HandleKind::AssemblyState, 0, index);
});

// Iterating the build path runs Python code, so it happens before the engine
// is borrowed; a failure is reported where the checks of append_occurrence
// reach the build path.
QV_FUNCTION(assembly_state_append_occurrence,
            (ExclusiveEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState},
             HandleParam{"template", HandleKind::Template}, frame::DeferredParam{frame::StringsParam{"build_path"}},
             engine::OptionalHandleParam{"parent_occurrence", HandleKind::Occurrence}),
            [](Engine& engine, const HandleRecord& state, const HandleRecord& tmpl,
               frame::Deferred<std::vector<std::string>>& build_path, const std::optional<HandleRecord>& parent) {
                // The build path is handed over as a callback, so append_occurrence decides when
                // it is read relative to its other checks. The returned occurrence index is paired
                // with the state's own index in the new handle.
                std::uint64_t index =
                    append_occurrence(engine, state, tmpl, [&] { return build_path.take(); }, parent);
                return issue(engine, HandleKind::Occurrence, state.index, index);
            });

QV_FUNCTION(assembly_state_record_handle,
            (SharedEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState},
             HandleParam{"occurrence", HandleKind::Occurrence}, frame::U64Param{"template_record_index"}),
            [](const Engine& engine, const HandleRecord& state, const HandleRecord& occurrence,
               std::uint64_t template_record_index) {
                // check_record_handle validates the pair and returns the RecordId. The record
                // handle carries it in occurrence_index and template_record_index rather than in
                // index, which is why issue is not used here.
                RecordId id = check_record_handle(engine, state, occurrence, template_record_index);
                HandleRecord handle{HandleKind::Record};
                handle.owner_id = engine.owner_id;
                handle.state_index = state.index;
                handle.occurrence_index = id.occurrence;
                handle.template_record_index = id.record;
                return engine::make_handle(handle);
            });

QV_FUNCTION(assembly_state_append_edge,
            (ExclusiveEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState},
             HandleParam{"target", HandleKind::Record}, HandleParam{"source", HandleKind::Occurrence},
             frame::TextParam{"operation_key"}, frame::I64Param{"order"}),
            [](Engine& engine, const HandleRecord& state, const HandleRecord& target, const HandleRecord& source,
               std::string_view operation_key, std::int64_t order) {
                // operation_key is copied into an owned std::string because the stored Edge keeps
                // it beyond this call.
                std::uint64_t index = append_edge(engine, state, target, source, std::string(operation_key), order);
                return issue(engine, HandleKind::Edge, state.index, index);
            });

QV_FUNCTION(assembly_state_mark_satisfied,
            (ExclusiveEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState},
             HandleParam{"record", HandleKind::Record}),
            [](Engine& engine, const HandleRecord& state, const HandleRecord& record) {
                mark_satisfied(engine, state, record);
                // Marking returns None; there is no new object to hand out.
                return py::none();
            });

QV_FUNCTION(assembly_state_append_overlay,
            (ExclusiveEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState},
             HandleParam{"target", HandleKind::Record}, frame::TextParam{"kind"}, frame::TextParam{"source_label"}),
            [](Engine& engine, const HandleRecord& state, const HandleRecord& target, std::string_view kind,
               std::string_view source_label) {
                std::uint64_t index =
                    append_overlay(engine, state, target, std::string(kind), std::string(source_label));
                // The overlay handle carries the overlay's position in state.overlays.
                return issue(engine, HandleKind::Overlay, state.index, index);
            });

QV_FUNCTION(assembly_state_snapshot, (SharedEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState}),
            [](const Engine& engine, const HandleRecord& state) {
                // The engine is borrowed shared, so a snapshot only reads. resolve_state maps the
                // handle to its state before building the dict.
                return state_snapshot(engine, engine::resolve_state(engine, state));
            });

QV_FUNCTION(assembly_state_index_snapshot,
            (SharedEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState}),
            [](const Engine& engine, const HandleRecord& state) {
                // Same resolution as the full snapshot, but only the six record indexes are
                // listed.
                return index_snapshot(engine::resolve_state(engine, state));
            });

}  // namespace
}  // namespace qv::assembly
