// Python side of assembly states: the eight functions and their snapshots.
#include "assembly/assembly.h"
#include "engine/engine_py.h"
#include "engine/handles_py.h"
#include "module/dict_reader.h"
#include "module/errors.h"
#include "module/pyvalue.h"
#include "module/registry.h"
#include "store/store_py.h"
#include "surfaces/surfaces_py.h"

namespace qv::assembly {
namespace {

using engine::HandleKind;
using engine::handle_argument;

void convert_engine(const frame::Args& a) { engine::engine_argument(a, 0); }

py::Ref issue(const Engine& engine, HandleKind kind, std::uint64_t state_index, std::uint64_t index) {
    HandleRecord handle{kind};
    handle.owner_id = engine.owner_id;
    handle.state_index = state_index;
    handle.index = index;
    return engine::make_handle(handle);
}

py::Ref record_id_list(const RecordId& id) {
    py::Ref list = py::new_list();
    py::append(list.get(), py::u64(id.occurrence));
    py::append(list.get(), py::u64(id.record));
    return list;
}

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

        const store::TemplateEntry& tmpl = engine::template_at(engine, occurrence.template_id);
        for (std::uint64_t r = 0; r < tmpl.records.size(); ++r) {
            const store::RecordEntry& record = tmpl.records[static_cast<std::size_t>(r)];
            const RecordId id{o, r};
            const bool satisfied = state.is_satisfied(id);
            py::Ref row = py::new_dict();
            py::set_item(row.get(), "code_owner", py::str_list(record.code_owner));
            py::set_item(row.get(), "inventory_kind", py::str(record.inventory_kind));
            py::set_item(row.get(), "locator_id", py::u64(tmpl.locator_base + record.locator_id));
            py::set_item(row.get(), "occurrence_id", py::u64(o));
            py::set_item(row.get(), "record_id", record_id_list(id));
            py::set_item(row.get(), "resource_name", py::str(record.resource_name));
            py::set_item(row.get(), "semantic_summary", py::str(record.semantic_summary));
            py::Ref status = py::new_dict();
            py::set_item(status.get(), "satisfied", py::boolean(satisfied));
            py::set_item(status.get(), "visible", py::boolean(!satisfied));
            py::set_item(row.get(), "state", status);
            py::set_item(row.get(), "surface_key", py::str(record.surface_key));
            py::set_item(row.get(), "template_record_id", py::u64(r));
            py::append(records.get(), row);
        }
    }
    py::set_item(dict.get(), "occurrences", occurrences);
    py::set_item(dict.get(), "records", records);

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
    py::set_item(dict.get(), "materialization", empty_materialization());
    py::set_item(dict.get(), "diagnostics", py::new_list());
    return dict;
}

py::Ref index_key(const std::string& key) { return py::str(key); }
py::Ref index_key(const std::vector<std::string>& key) { return py::str_list(key); }
py::Ref index_key(const std::pair<std::string, std::string>& key) {
    py::Ref list = py::new_list();
    py::append(list.get(), py::str(key.first));
    py::append(list.get(), py::str(key.second));
    return list;
}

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

// assembly_state_create(engine)
const frame::Signature kCreate{"assembly_state_create", {"engine"}, 1};
PyObject* py_create(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kCreate, args, nargs, kwnames);
        engine::ExclusiveEngine engine(a, 0);
        std::uint64_t index = create_state(*engine);
        return issue(*engine, HandleKind::AssemblyState, 0, index);
    });
}

// assembly_state_append_occurrence(engine, state, template, build_path, parent_occurrence=None)
const frame::Signature kAppendOccurrence{
    "assembly_state_append_occurrence", {"engine", "state", "template", "build_path", "parent_occurrence"}, 4};
PyObject* py_append_occurrence(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kAppendOccurrence, args, nargs, kwnames);
        convert_engine(a);
        HandleRecord state = handle_argument(a, 1, HandleKind::AssemblyState);
        HandleRecord tmpl = handle_argument(a, 2, HandleKind::Template);
        std::optional<HandleRecord> parent = engine::optional_handle_argument(a, 4, HandleKind::Occurrence);
        // Iterating the build path runs Python code, so it happens before
        // the engine is borrowed; a failure is reported where the checks of
        // append_occurrence reach the build path.
        frame::Deferred<std::vector<std::string>> build_path(
            [&] { return py::read_strings(a.object(3), "build_path"); });
        engine::ExclusiveEngine engine(a, 0);
        std::uint64_t index = append_occurrence(*engine, state, tmpl, [&] { return build_path.take(); }, parent);
        return issue(*engine, HandleKind::Occurrence, state.index, index);
    });
}

// assembly_state_record_handle(engine, state, occurrence, template_record_index)
const frame::Signature kRecordHandle{
    "assembly_state_record_handle", {"engine", "state", "occurrence", "template_record_index"}, 4};
PyObject* py_record_handle(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kRecordHandle, args, nargs, kwnames);
        convert_engine(a);
        HandleRecord state = handle_argument(a, 1, HandleKind::AssemblyState);
        HandleRecord occurrence = handle_argument(a, 2, HandleKind::Occurrence);
        std::uint64_t template_record_index = a.u64(3);
        engine::SharedEngine engine(a, 0);
        RecordId id = check_record_handle(*engine, state, occurrence, template_record_index);
        HandleRecord handle{HandleKind::Record};
        handle.owner_id = engine->owner_id;
        handle.state_index = state.index;
        handle.occurrence_index = id.occurrence;
        handle.template_record_index = id.record;
        return engine::make_handle(handle);
    });
}

// assembly_state_append_edge(engine, state, target, source, operation_key, order)
const frame::Signature kAppendEdge{
    "assembly_state_append_edge", {"engine", "state", "target", "source", "operation_key", "order"}, 6};
PyObject* py_append_edge(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kAppendEdge, args, nargs, kwnames);
        convert_engine(a);
        HandleRecord state = handle_argument(a, 1, HandleKind::AssemblyState);
        HandleRecord target = handle_argument(a, 2, HandleKind::Record);
        HandleRecord source = handle_argument(a, 3, HandleKind::Occurrence);
        std::string operation_key(a.text(4));
        std::int64_t order = a.i64(5);
        engine::ExclusiveEngine engine(a, 0);
        std::uint64_t index = append_edge(*engine, state, target, source, std::move(operation_key), order);
        return issue(*engine, HandleKind::Edge, state.index, index);
    });
}

// assembly_state_append_overlay(engine, state, target, kind, source_label)
const frame::Signature kAppendOverlay{
    "assembly_state_append_overlay", {"engine", "state", "target", "kind", "source_label"}, 5};
PyObject* py_append_overlay(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kAppendOverlay, args, nargs, kwnames);
        convert_engine(a);
        HandleRecord state = handle_argument(a, 1, HandleKind::AssemblyState);
        HandleRecord target = handle_argument(a, 2, HandleKind::Record);
        std::string kind(a.text(3));
        std::string source_label(a.text(4));
        engine::ExclusiveEngine engine(a, 0);
        std::uint64_t index = append_overlay(*engine, state, target, std::move(kind), std::move(source_label));
        return issue(*engine, HandleKind::Overlay, state.index, index);
    });
}

// assembly_state_mark_satisfied(engine, state, record)
const frame::Signature kMarkSatisfied{"assembly_state_mark_satisfied", {"engine", "state", "record"}, 3};
PyObject* py_mark_satisfied(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kMarkSatisfied, args, nargs, kwnames);
        convert_engine(a);
        HandleRecord state = handle_argument(a, 1, HandleKind::AssemblyState);
        HandleRecord record = handle_argument(a, 2, HandleKind::Record);
        engine::ExclusiveEngine engine(a, 0);
        mark_satisfied(*engine, state, record);
        return py::none();
    });
}

// assembly_state_snapshot(engine, state)
const frame::Signature kSnapshot{"assembly_state_snapshot", {"engine", "state"}, 2};
PyObject* py_snapshot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kSnapshot, args, nargs, kwnames);
        convert_engine(a);
        HandleRecord state = handle_argument(a, 1, HandleKind::AssemblyState);
        engine::SharedEngine engine(a, 0);
        return state_snapshot(*engine, engine::resolve_state(*engine, state));
    });
}

// assembly_state_index_snapshot(engine, state)
const frame::Signature kIndexSnapshot{"assembly_state_index_snapshot", {"engine", "state"}, 2};
PyObject* py_index_snapshot(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return py::guarded([&] {
        frame::Args a(kIndexSnapshot, args, nargs, kwnames);
        convert_engine(a);
        HandleRecord state = handle_argument(a, 1, HandleKind::AssemblyState);
        engine::SharedEngine engine(a, 0);
        return index_snapshot(engine::resolve_state(*engine, state));
    });
}

PyMethodDef create_def = frame::fastcall("assembly_state_create", py_create, "assembly_state_create(engine)\n--\n\n");
PyMethodDef append_occurrence_def = frame::fastcall(
    "assembly_state_append_occurrence", py_append_occurrence,
    "assembly_state_append_occurrence(engine, state, template, build_path, parent_occurrence=None)\n--\n\n");
PyMethodDef record_handle_def =
    frame::fastcall("assembly_state_record_handle", py_record_handle,
                    "assembly_state_record_handle(engine, state, occurrence, template_record_index)\n--\n\n");
PyMethodDef append_edge_def =
    frame::fastcall("assembly_state_append_edge", py_append_edge,
                    "assembly_state_append_edge(engine, state, target, source, operation_key, order)\n--\n\n");
PyMethodDef mark_satisfied_def = frame::fastcall("assembly_state_mark_satisfied", py_mark_satisfied,
                                                 "assembly_state_mark_satisfied(engine, state, record)\n--\n\n");
PyMethodDef append_overlay_def =
    frame::fastcall("assembly_state_append_overlay", py_append_overlay,
                    "assembly_state_append_overlay(engine, state, target, kind, source_label)\n--\n\n");
PyMethodDef snapshot_def =
    frame::fastcall("assembly_state_snapshot", py_snapshot, "assembly_state_snapshot(engine, state)\n--\n\n");
PyMethodDef index_snapshot_def = frame::fastcall("assembly_state_index_snapshot", py_index_snapshot,
                                                 "assembly_state_index_snapshot(engine, state)\n--\n\n");

QV_REGISTER_FUNCTION(assembly_state_create, create_def);
QV_REGISTER_FUNCTION(assembly_state_append_occurrence, append_occurrence_def);
QV_REGISTER_FUNCTION(assembly_state_record_handle, record_handle_def);
QV_REGISTER_FUNCTION(assembly_state_append_edge, append_edge_def);
QV_REGISTER_FUNCTION(assembly_state_mark_satisfied, mark_satisfied_def);
QV_REGISTER_FUNCTION(assembly_state_append_overlay, append_overlay_def);
QV_REGISTER_FUNCTION(assembly_state_snapshot, snapshot_def);
QV_REGISTER_FUNCTION(assembly_state_index_snapshot, index_snapshot_def);

}  // namespace
}  // namespace qv::assembly
