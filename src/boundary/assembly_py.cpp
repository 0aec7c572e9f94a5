// Python side of assembly states: the eight functions and their snapshots.
#include "engine/state_ops.h"
#include "boundary/engine_py.h"
#include "boundary/handles_py.h"
#include "py/dict_reader.h"
#include "py/exceptions.h"
#include "py/function.h"
#include "py/pyvalue.h"
#include "py/rows.h"
#include "boundary/store_py.h"

namespace qv::assembly {
namespace {

using engine::Engine;
using engine::ExclusiveEngineParam;
using engine::HandleKind;
using engine::HandleParam;
using engine::HandleRecord;
using engine::SharedEngineParam;

// Builds a handle of the given kind stamped with this engine's owner id, so the ensure_owner
// checks on later calls tie it to this engine; state_index names the state it lives in and index
// its position there.
py::Ref issue(const Engine& engine, HandleKind kind, std::uint64_t state_index, std::uint64_t index) {
    HandleRecord handle{kind};
    handle.owner_id = engine.owner_id;
    handle.state_index = state_index;
    handle.index = index;
    return engine::make_handle(handle);
}

py::Ref record_id_list(const RecordId& id) { return store::record_id_list(id.occurrence, id.record); }

// Writes the whole state as inventory rows: the engine's templates, then for each occurrence one
// occurrence row and one record row per record of its template, then every edge and every overlay.
// Ids are vector positions, so occurrence, edge and overlay ids are 0-based and dense.
py::Ref state_snapshot(const Engine& engine, const AssemblyState& state) {
    store::InventoryWriter out(engine::registered_bundle(engine));
    out.add_templates(engine.templates);
    for (std::uint64_t o = 0; o < state.occurrences.size(); ++o) {
        const Occurrence& occurrence = state.occurrences[static_cast<std::size_t>(o)];
        out.add(store::OccurrenceRow{.build_path = occurrence.build_path,
                                     .occurrence_id = o,
                                     .parent_occurrence_id = occurrence.parent,
                                     .template_id = occurrence.template_id});
        // An occurrence's records are its template's records: an occurrence of a template with
        // five records yields five rows, numbered 0 to 4 as template_record_id.
        const store::TemplateEntry& tmpl = engine::template_at(engine, occurrence.template_id);
        for (std::uint64_t r = 0; r < tmpl.records.size(); ++r) {
            const store::RecordEntry& record = tmpl.records[static_cast<std::size_t>(r)];
            // Locator ids are shifted by the template's locator_base, so base 100 and record
            // locator 3 give 103; the satisfied flag is read from the state for each occurrence
            // and record pair.
            out.add(store::RecordRow{.code_owner = record.code_owner,
                                     .inventory_kind = record.inventory_kind,
                                     .locator_id = tmpl.locator_base + record.locator_id,
                                     .occurrence_id = o,
                                     .resource_name = record.resource_name,
                                     .semantic_summary = record.semantic_summary,
                                     .satisfied = state.is_satisfied(RecordId{o, r}),
                                     .surface_key = record.surface_key,
                                     .template_record_id = r});
        }
    }
    // Each edge's target record id is split into its occurrence and template record columns, and
    // its position is its edge id.
    for (std::uint64_t e = 0; e < state.edges.size(); ++e) {
        const Edge& edge = state.edges[static_cast<std::size_t>(e)];
        out.add(store::EdgeRow{.edge_id = e,
                               .operation_key = edge.operation_key,
                               .order = edge.order,
                               .source_occurrence_id = edge.source,
                               .target_occurrence_id = edge.target.occurrence,
                               .target_template_record_id = edge.target.record});
    }
    // Overlays are written the same way, their position serving as overlay id.
    for (std::uint64_t v = 0; v < state.overlays.size(); ++v) {
        const Overlay& overlay = state.overlays[static_cast<std::size_t>(v)];
        out.add(store::OverlayRow{.kind = overlay.kind,
                                  .overlay_id = v,
                                  .source_label = overlay.source_label,
                                  .target_occurrence_id = overlay.target.occurrence,
                                  .target_template_record_id = overlay.target.record});
    }
    return out.finish();
}

// Keys are rendered by type: a string as str, a string vector as a list of str, and a pair as a
// two-item list in first, second order.
py::Ref index_key(const std::string& key) { return py::str(key); }
py::Ref index_key(const std::vector<std::string>& key) { return py::str_list(key); }
py::Ref index_key(const std::pair<std::string, std::string>& key) {
    py::Ref list = py::new_list();
    py::append(list.get(), py::str(key.first));
    py::append(list.get(), py::str(key.second));
    return list;
}

using enum py::ValueKind;

// One key of a record index and the records under it.
template <class Key>
using IndexEntry = typename RecordIndex<Key>::value_type;

// For each key type, an index entry becomes a row holding the rendered key and the list of its
// record ids, in the order the index holds them.
template <class Key>
constexpr auto kIndexEntries = py::row_kind(
    py::field<Object, [](const IndexEntry<Key>& e) { return index_key(e.first); }>("key"),
    py::field<Object,
              [](const IndexEntry<Key>& e) {
                  py::Ref records = py::new_list();
                  for (const RecordId& id : e.second) py::append(records.get(), record_id_list(id));
                  return records;
              }>("records"));

// Six RecordIndexes members, each written as a list of entry rows under its own name; each
// member's key type has to match one of the index_key overloads.
constexpr auto kIndexSnapshot = py::row_kind(
    py::rows<&RecordIndexes::by_build_path, kIndexEntries<std::vector<std::string>>>("by_build_path"),
    py::rows<&RecordIndexes::by_surface, kIndexEntries<std::string>>("by_surface"),
    py::rows<&RecordIndexes::by_resource_name, kIndexEntries<std::string>>("by_resource_name"),
    py::rows<&RecordIndexes::by_inventory_kind, kIndexEntries<std::string>>("by_inventory_kind"),
    py::rows<&RecordIndexes::by_owner, kIndexEntries<std::vector<std::string>>>("by_owner"),
    py::rows<&RecordIndexes::by_name_and_kind, kIndexEntries<std::pair<std::string, std::string>>>(
        "by_name_and_kind"));

// row_dict applies that layout to the state's indexes, giving one dict keyed by index name.
py::Ref index_snapshot(const AssemblyState& state) { return py::row_dict(kIndexSnapshot, state.indexes); }

// A state handle carries state_index 0; its index is the position create_state returns.
QV_FUNCTION(assembly_state_create, (ExclusiveEngineParam{"engine"}), [](Engine& engine) {
    std::uint64_t index = engine::create_state(engine);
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
                std::uint64_t index =
                    engine::append_occurrence(engine, state, tmpl, [&] { return build_path.take(); }, parent);
                // The occurrence handle carries the state's index, so later calls can find the
                // state it belongs to.
                return issue(engine, HandleKind::Occurrence, state.index, index);
            });

QV_FUNCTION(assembly_state_record_handle,
            (SharedEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState},
             HandleParam{"occurrence", HandleKind::Occurrence}, frame::U64Param{"template_record_index"}),
            [](const Engine& engine, const HandleRecord& state, const HandleRecord& occurrence,
               std::uint64_t template_record_index) {
                // check_record_handle yields the record's occurrence and template record pair; a
                // record handle stores that pair in its own two fields rather than in index.
                RecordId id = engine::check_record_handle(engine, state, occurrence, template_record_index);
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
                // operation_key is copied into an owned string, since the view only refers to the
                // argument during this call.
                std::uint64_t index = engine::append_edge(engine, state, target, source, std::string(operation_key), order);
                return issue(engine, HandleKind::Edge, state.index, index);
            });

QV_FUNCTION(assembly_state_mark_satisfied,
            (ExclusiveEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState},
             HandleParam{"record", HandleKind::Record}),
            [](Engine& engine, const HandleRecord& state, const HandleRecord& record) {
                engine::mark_satisfied(engine, state, record);
                // Marking changes the state only; the caller gets None back.
                return py::none();
            });

QV_FUNCTION(assembly_state_append_overlay,
            (ExclusiveEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState},
             HandleParam{"target", HandleKind::Record}, frame::TextParam{"kind"}, frame::TextParam{"source_label"}),
            [](Engine& engine, const HandleRecord& state, const HandleRecord& target, std::string_view kind,
               std::string_view source_label) {
                // kind and source_label are copied into owned strings for the same reason as the
                // operation key in append_edge.
                std::uint64_t index =
                    engine::append_overlay(engine, state, target, std::string(kind), std::string(source_label));
                return issue(engine, HandleKind::Overlay, state.index, index);
            });

QV_FUNCTION(assembly_state_snapshot, (SharedEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState}),
            [](const Engine& engine, const HandleRecord& state) {
                // resolve_state turns the handle into the state, under a shared borrow of the
                // engine, before it is written out.
                return state_snapshot(engine, engine::resolve_state(engine, state));
            });

QV_FUNCTION(assembly_state_index_snapshot,
            (SharedEngineParam{"engine"}, HandleParam{"state", HandleKind::AssemblyState}),
            [](const Engine& engine, const HandleRecord& state) {
                // Unlike the state snapshot, this one reads only the state's indexes, not the
                // engine's templates.
                return index_snapshot(engine::resolve_state(engine, state));
            });

}  // namespace
}  // namespace qv::assembly
