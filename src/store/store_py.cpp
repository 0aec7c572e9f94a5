/*
 * Converts between structural-inventory snapshot dicts and template entries.
 * read_template_snapshot checks the schema string and that there is exactly one template. It
 * requires locator and record ids equal to their list positions and checks record_count against
 * the records read, then yields a TemplateEntry. InventoryWriter goes the other way: each add
 * overload turns one row into a dict and appends it to its own list, and finish() gathers the
 * lists, the bundle snapshot and an empty materialization section into one dict.
 * register_template_snapshot appends a read snapshot to an engine and returns a handle for it.
 */
#include "store/store_py.h"

#include "engine/engine_py.h"
#include "engine/handles_py.h"
#include "module/dict_reader.h"
#include "module/errors.h"
#include "module/function.h"
#include "module/pyvalue.h"
#include "surfaces/surfaces_py.h"

namespace qv::store {
namespace {

using py::DictReader;

// finish() writes the same schema string that read_template_snapshot requires.
constexpr const char* kSnapshotSchema = "quorvel.structural-inventory.v1";

// position is the index this locator will take, so ids must run 0, 1, 2, … in list order; the
// second locator must carry locator_id 1. The parent id is stored as given, without a range check.
LocatorEntry read_locator(const DictReader& e, std::uint64_t position) {
    if (e.u64("locator_id") != position) throw SchemaError("template locators must be ordered by local locator_id");
    LocatorEntry locator;
    locator.ast_path = e.str("ast_path");
    locator.authored_summary = e.str("authored_summary");
    locator.materialization_anchor = e.str("materialization_anchor");
    locator.parent = e.optional_u64("parent_locator_id");
    locator.role_key = e.str("role_key");
    return locator;
}

// A record at position 2 must carry record_id [0, 2] and template_record_id 2; any other length,
// first element or order raises SchemaError.
RecordEntry read_record(const DictReader& e, std::uint64_t position) {
    std::vector<std::uint64_t> record_id = e.u64s("record_id");
    if (record_id.size() != 2 || record_id[0] != 0 || record_id[1] != position)
        throw SchemaError("template records must use local record ids [0, template_record_id]");
    if (e.u64("template_record_id") != position)
        throw SchemaError("template records must be ordered by template_record_id");
    RecordEntry record;
    record.code_owner = e.strs("code_owner");
    record.inventory_kind = e.str("inventory_kind");
    record.locator_id = e.u64("locator_id");
    record.resource_name = e.str("resource_name");
    record.semantic_summary = e.str("semantic_summary");
    record.surface_key = e.str("surface_key");
    return record;
}

}  // namespace

// Locators and records come from the snapshot's top-level lists; the single template dict supplies
// only record_count, template_key and source_summary. Checks run in order: schema, template count,
// each locator, each record, then record_count.
TemplateEntry read_template_snapshot(PyObject* snapshot_dict) {
    DictReader snapshot(snapshot_dict);
    if (snapshot.str("schema") != kSnapshotSchema) throw SchemaError("unsupported template snapshot schema");

    std::vector<py::Ref> templates = snapshot.dict_entries("templates");
    if (templates.size() != 1) throw SchemaError("template snapshot must contain exactly one template");

    TemplateEntry entry;
    // entry.locators.size() is read before push_back, so it equals the position read_locator
    // checks.
    snapshot.dicts("locators", [&](const DictReader& e) {
        entry.locators.push_back(read_locator(e, entry.locators.size()));
    });
    snapshot.dicts("records", [&](const DictReader& e) {
        entry.records.push_back(read_record(e, entry.records.size()));
    });

    DictReader the_template(templates.front().get());
    if (the_template.u64("record_count") != entry.records.size())
        throw SchemaError("template record_count does not match records length");
    entry.template_key = the_template.str("template_key");
    entry.source_summary = the_template.str("source_summary");
    return entry;
}

py::Ref record_id_list(std::uint64_t occurrence_id, std::uint64_t template_record_id) {
    py::Ref list = py::new_list();
    py::append(list.get(), py::u64(occurrence_id));
    py::append(list.get(), py::u64(template_record_id));
    return list;
}

namespace {

// An absent optional is written as None rather than leaving the key out.
py::Ref optional_u64(const std::optional<std::uint64_t>& value) { return value ? py::u64(*value) : py::none(); }

}  // namespace

// bundle_ is kept by reference, so the bundle must outlive the writer up to finish().
InventoryWriter::InventoryWriter(const surfaces::SurfaceBundle& bundle) : bundle_(bundle) {}

// Each add overload sets its keys in sorted order and appends the dict to that row kind's list;
// rows appear in the order they are added.
void InventoryWriter::add(const TemplateRow& row) {
    py::Ref dict = py::new_dict();
    py::set_item(dict.get(), "record_count", py::u64(row.record_count));
    py::set_item(dict.get(), "source_summary", py::str(row.source_summary));
    py::set_item(dict.get(), "template_id", py::u64(row.template_id));
    py::set_item(dict.get(), "template_key", py::str(row.template_key));
    py::append(templates_.get(), dict);
}

void InventoryWriter::add(const LocatorRow& row) {
    py::Ref dict = py::new_dict();
    py::set_item(dict.get(), "ast_path", py::str(row.ast_path));
    py::set_item(dict.get(), "authored_summary", py::str(row.authored_summary));
    py::set_item(dict.get(), "locator_id", py::u64(row.locator_id));
    py::set_item(dict.get(), "materialization_anchor", py::str(row.materialization_anchor));
    py::set_item(dict.get(), "parent_locator_id", optional_u64(row.parent_locator_id));
    py::set_item(dict.get(), "role_key", py::str(row.role_key));
    py::set_item(dict.get(), "template_id", py::u64(row.template_id));
    py::append(locators_.get(), dict);
}

void InventoryWriter::add(const OccurrenceRow& row) {
    py::Ref dict = py::new_dict();
    py::set_item(dict.get(), "build_path", py::str_list(row.build_path));
    py::set_item(dict.get(), "occurrence_id", py::u64(row.occurrence_id));
    py::set_item(dict.get(), "parent_occurrence_id", optional_u64(row.parent_occurrence_id));
    py::set_item(dict.get(), "template_id", py::u64(row.template_id));
    py::append(occurrences_.get(), dict);
}

void InventoryWriter::add(const RecordRow& row) {
    py::Ref dict = py::new_dict();
    py::set_item(dict.get(), "code_owner", py::str_list(row.code_owner));
    py::set_item(dict.get(), "inventory_kind", py::str(row.inventory_kind));
    py::set_item(dict.get(), "locator_id", py::u64(row.locator_id));
    py::set_item(dict.get(), "occurrence_id", py::u64(row.occurrence_id));
    py::set_item(dict.get(), "record_id", record_id_list(row.occurrence_id, row.template_record_id));
    py::set_item(dict.get(), "resource_name", py::str(row.resource_name));
    py::set_item(dict.get(), "semantic_summary", py::str(row.semantic_summary));
    py::Ref state = py::new_dict();
    py::set_item(state.get(), "satisfied", py::boolean(row.satisfied));
    // visible is always the negation of satisfied; the row holds only one flag.
    py::set_item(state.get(), "visible", py::boolean(!row.satisfied));
    py::set_item(dict.get(), "state", state);
    py::set_item(dict.get(), "surface_key", py::str(row.surface_key));
    py::set_item(dict.get(), "template_record_id", py::u64(row.template_record_id));
    py::append(records_.get(), dict);
}

void InventoryWriter::add(const EdgeRow& row) {
    py::Ref dict = py::new_dict();
    py::set_item(dict.get(), "edge_id", py::u64(row.edge_id));
    py::set_item(dict.get(), "operation_key", py::str(row.operation_key));
    // order is written signed, unlike the other ids.
    py::set_item(dict.get(), "order", py::i64(row.order));
    py::set_item(dict.get(), "source_occurrence_id", py::u64(row.source_occurrence_id));
    py::set_item(dict.get(), "target_record_id",
                 record_id_list(row.target_occurrence_id, row.target_template_record_id));
    py::append(edges_.get(), dict);
}

void InventoryWriter::add(const OverlayRow& row) {
    py::Ref dict = py::new_dict();
    py::set_item(dict.get(), "kind", py::str(row.kind));
    py::set_item(dict.get(), "overlay_id", py::u64(row.overlay_id));
    py::set_item(dict.get(), "source_label", py::str(row.source_label));
    py::set_item(dict.get(), "target_record_id",
                 record_id_list(row.target_occurrence_id, row.target_template_record_id));
    py::append(overlays_.get(), dict);
}

// Template rows are added first, all of them, then the locators template by template, so both
// lists follow template id order.
void InventoryWriter::add_templates(const std::vector<TemplateEntry>& templates) {
    for (std::uint64_t id = 0; id < templates.size(); ++id) {
        const TemplateEntry& t = templates[static_cast<std::size_t>(id)];
        add(TemplateRow{.record_count = t.records.size(),
                        .source_summary = t.source_summary,
                        .template_id = id,
                        .template_key = t.template_key});
    }
    for (std::uint64_t id = 0; id < templates.size(); ++id) {
        const TemplateEntry& t = templates[static_cast<std::size_t>(id)];
        for (std::uint64_t local = 0; local < t.locators.size(); ++local) {
            const LocatorEntry& l = t.locators[static_cast<std::size_t>(local)];
            std::optional<std::uint64_t> parent;
            // Local ids are shifted by locator_base: with base 5, local locator 2 whose parent is
            // local 0 is written as locator 7 with parent 5.
            if (l.parent) parent = t.locator_base + *l.parent;
            add(LocatorRow{.ast_path = l.ast_path,
                           .authored_summary = l.authored_summary,
                           .locator_id = t.locator_base + local,
                           .materialization_anchor = l.materialization_anchor,
                           .parent_locator_id = parent,
                           .role_key = l.role_key,
                           .template_id = id});
        }
    }
}

// The materialization section holds only empty lists, an empty dict and a None root occurrence;
// diagnostics is an empty list.
py::Ref InventoryWriter::finish() {
    py::Ref dict = py::new_dict();
    py::set_item(dict.get(), "schema", py::str(kSnapshotSchema));
    py::set_item(dict.get(), "surface_bundle", surfaces::surface_bundle_snapshot_dict(bundle_));
    py::set_item(dict.get(), "templates", templates_);
    py::set_item(dict.get(), "locators", locators_);
    py::set_item(dict.get(), "occurrences", occurrences_);
    py::set_item(dict.get(), "records", records_);
    py::set_item(dict.get(), "edges", edges_);
    py::set_item(dict.get(), "overlays", overlays_);
    py::Ref materialization = py::new_dict();
    py::set_item(materialization.get(), "artifact_requests", py::new_list());
    py::set_item(materialization.get(), "debug_views", py::new_dict());
    py::set_item(materialization.get(), "hygiene_stream", py::new_list());
    py::set_item(materialization.get(), "operation_stream", py::new_list());
    py::set_item(materialization.get(), "root_occurrence_id", py::none());
    py::set_item(dict.get(), "materialization", materialization);
    py::set_item(dict.get(), "diagnostics", py::new_list());
    return dict;
}

namespace {

QV_FUNCTION(register_template_snapshot, (engine::ExclusiveEngineParam{"engine"}, frame::DictParam{"snapshot"}),
            [](engine::Engine& engine, PyObject* snapshot) {
                // The engine must be open and is checked for a bundle before the snapshot is read,
                // so those errors come before any snapshot error; the bundle call's result is
                // discarded.
                engine::ensure_open(engine);
                engine::registered_bundle(engine);
                return engine::make_handle(engine::append_template(engine, read_template_snapshot(snapshot)));
            });

}  // namespace
}  // namespace qv::store
