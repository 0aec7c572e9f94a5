/*
 * Reads a single-template snapshot dict into a TemplateEntry, checking its schema tag and that
 * locators and records appear in local-id order, and writes whole inventory snapshots back as
 * dicts. InventoryWriter gathers rows of six kinds into separate lists through its add overloads
 * and add_templates, then finish assembles them with the surface bundle into one snapshot whose
 * materialization is an empty plan and whose diagnostics are empty. The exposed registration
 * function reads a snapshot, appends the template to the engine and returns a handle to it.
 */
#include "boundary/store_py.h"

#include "boundary/engine_py.h"
#include "boundary/handles_py.h"
#include "py/dict_reader.h"
#include "py/exceptions.h"
#include "py/function.h"
#include "py/pyvalue.h"
#include "py/rows.h"
#include "boundary/surfaces_py.h"

namespace qv::store {
namespace {

using py::DictReader;

// Required on reading and written back by finish, so a written snapshot carries the same tag
// read_template_snapshot accepts.
constexpr const char* kSnapshotSchema = "quorvel.structural-inventory.v1";

// position is the entry's index in the locators list, so ids must run 0, 1, 2 with no gaps; e.g.
// the second locator must have locator_id 1. parent_locator_id may be None; a number is a local id
// that add_templates later offsets by locator_base.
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

RecordEntry read_record(const DictReader& e, std::uint64_t position) {
    std::vector<std::uint64_t> record_id = e.u64s("record_id");
    // The size test comes first so the two indexes below are never read out of range; e.g. the
    // third record must carry [0, 2].
    if (record_id.size() != 2 || record_id[0] != 0 || record_id[1] != position)
        throw SchemaError("template records must use local record ids [0, template_record_id]");
    // The separate template_record_id must equal the same position, e.g. 2 for the third record.
    if (e.u64("template_record_id") != position)
        throw SchemaError("template records must be ordered by template_record_id");
    RecordEntry record;
    record.code_owner = e.strs("code_owner");
    record.inventory_kind = e.str("inventory_kind");
    // Kept as the local locator id; it is not checked against the locators read here.
    record.locator_id = e.u64("locator_id");
    record.resource_name = e.str("resource_name");
    record.semantic_summary = e.str("semantic_summary");
    record.surface_key = e.str("surface_key");
    return record;
}

}  // namespace

TemplateEntry read_template_snapshot(PyObject* snapshot_dict) {
    DictReader snapshot(snapshot_dict);
    if (snapshot.str("schema") != kSnapshotSchema) throw SchemaError("unsupported template snapshot schema");

    // The templates list must hold exactly one dict, while locators and records come from the
    // snapshot's top-level lists rather than from inside that template dict.
    std::vector<py::Ref> templates = snapshot.dict_entries("templates");
    if (templates.size() != 1) throw SchemaError("template snapshot must contain exactly one template");

    TemplateEntry entry;
    snapshot.dicts("locators", [&](const DictReader& e) {
        entry.locators.push_back(read_locator(e, entry.locators.size()));
    });
    snapshot.dicts("records", [&](const DictReader& e) {
        entry.records.push_back(read_record(e, entry.records.size()));
    });

    DictReader the_template(templates.front().get());
    // Runs after every record is read, so record_count is compared with the number actually
    // accepted; e.g. three records need record_count 3.
    if (the_template.u64("record_count") != entry.records.size())
        throw SchemaError("template record_count does not match records length");
    entry.template_key = the_template.str("template_key");
    entry.source_summary = the_template.str("source_summary");
    return entry;
}

py::Ref record_id_list(std::uint64_t occurrence_id, std::uint64_t template_record_id) {
    return py::value_of<py::ValueKind::Ints>(record_id_pair(occurrence_id, template_record_id));
}

InventoryWriter::InventoryWriter(const surfaces::SurfaceBundle& bundle) : bundle_(bundle) {}

// Each overload appends to its own list; the order of calls is the order rows have in the output.
void InventoryWriter::add(const TemplateRow& row) { templates_.add(row); }
void InventoryWriter::add(const LocatorRow& row) { locators_.add(row); }
void InventoryWriter::add(const OccurrenceRow& row) { occurrences_.add(row); }
void InventoryWriter::add(const RecordRow& row) { records_.add(row); }
void InventoryWriter::add(const EdgeRow& row) { edges_.add(row); }
void InventoryWriter::add(const OverlayRow& row) { overlays_.add(row); }

// Template ids are positions in the vector. Locator ids become global by adding each template's
// locator_base, with the parent offset the same way; e.g. base 5, local 2 with parent 0 gives
// locator_id 7 and parent_locator_id 5. A locator without a parent keeps None.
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

namespace {

// The parts of a snapshot around its row lists.
struct SnapshotParts {
    // The surface bundle plus the six row lists already turned into Python lists.
    const surfaces::SurfaceBundle& bundle;
    py::Ref templates, locators, occurrences, records, edges, overlays;
};

// The materialization of a snapshot taken before any plan.
struct NoPlan {};

using enum py::ValueKind;

// Empty lists and dict and a None root, under the same keys a built plan writes.
constexpr auto kNoPlan = py::row_kind(
    py::field<Object, [](const NoPlan&) { return py::new_list(); }>("artifact_requests"),
    py::field<Object, [](const NoPlan&) { return py::new_dict(); }>("debug_views"),
    py::field<Object, [](const NoPlan&) { return py::new_list(); }>("hygiene_stream"),
    py::field<Object, [](const NoPlan&) { return py::new_list(); }>("operation_stream"),
    py::field<OptInt, [](const NoPlan&) { return std::optional<std::uint64_t>(); }>("root_occurrence_id"));

constexpr auto kSnapshot = py::row_kind(
    py::field<Text, [](const SnapshotParts&) { return kSnapshotSchema; }>("schema"),
    py::field<Object, [](const SnapshotParts& p) { return surfaces::surface_bundle_snapshot_dict(p.bundle); }>(
        "surface_bundle"),
    py::field<Object, &SnapshotParts::templates>("templates"),
    py::field<Object, &SnapshotParts::locators>("locators"),
    py::field<Object, &SnapshotParts::occurrences>("occurrences"),
    py::field<Object, &SnapshotParts::records>("records"),
    py::field<Object, &SnapshotParts::edges>("edges"),
    py::field<Object, &SnapshotParts::overlays>("overlays"),
    py::row<[](const SnapshotParts&) { return NoPlan{}; }, kNoPlan>("materialization"),
    py::field<Object, [](const SnapshotParts&) { return py::new_list(); }>("diagnostics"));

}  // namespace

// Meant for after all rows are added; each list becomes a Python list and the surface bundle is
// written through surfaces::surface_bundle_snapshot_dict.
py::Ref InventoryWriter::finish() {
    return py::row_dict(kSnapshot, SnapshotParts{bundle_, templates_.list(), locators_.list(), occurrences_.list(),
                                                 records_.list(), edges_.list(), overlays_.list()});
}

namespace {

QV_FUNCTION(register_template_snapshot, (engine::ExclusiveEngineParam{"engine"}, frame::DictParam{"snapshot"}),
            [](engine::Engine& engine, PyObject* snapshot) {
                // Both engine calls run before the snapshot dict is read; the result of
                // registered_bundle is discarded.
                engine::ensure_open(engine);
                engine::registered_bundle(engine);
                // The template is read and validated in full before append_template, so a schema
                // failure leaves the engine without a new template.
                return engine::make_handle(engine::append_template(engine, read_template_snapshot(snapshot)));
            });

}  // namespace
}  // namespace qv::store
