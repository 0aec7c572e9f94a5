#include "store/store_py.h"

#include "engine/engine_py.h"
#include "engine/handles_py.h"
#include "module/dict_reader.h"
#include "module/errors.h"
#include "module/function.h"
#include "module/pyvalue.h"

namespace qv::store {
namespace {

using py::DictReader;

constexpr const char* kSnapshotSchema = "quorvel.structural-inventory.v1";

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

TemplateEntry read_template_snapshot(PyObject* snapshot_dict) {
    DictReader snapshot(snapshot_dict);
    if (snapshot.str("schema") != kSnapshotSchema) throw SchemaError("unsupported template snapshot schema");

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
    if (the_template.u64("record_count") != entry.records.size())
        throw SchemaError("template record_count does not match records length");
    entry.template_key = the_template.str("template_key");
    entry.source_summary = the_template.str("source_summary");
    return entry;
}

py::Ref template_listing(const std::vector<TemplateEntry>& templates) {
    py::Ref list = py::new_list();
    for (std::size_t id = 0; id < templates.size(); ++id) {
        const TemplateEntry& t = templates[id];
        py::Ref dict = py::new_dict();
        py::set_item(dict.get(), "record_count", py::u64(t.records.size()));
        py::set_item(dict.get(), "source_summary", py::str(t.source_summary));
        py::set_item(dict.get(), "template_id", py::u64(id));
        py::set_item(dict.get(), "template_key", py::str(t.template_key));
        py::append(list.get(), dict);
    }
    return list;
}

py::Ref locator_listing(const std::vector<TemplateEntry>& templates) {
    py::Ref list = py::new_list();
    for (std::size_t id = 0; id < templates.size(); ++id) {
        const TemplateEntry& t = templates[id];
        for (std::size_t local = 0; local < t.locators.size(); ++local) {
            const LocatorEntry& l = t.locators[local];
            py::Ref dict = py::new_dict();
            py::set_item(dict.get(), "ast_path", py::str(l.ast_path));
            py::set_item(dict.get(), "authored_summary", py::str(l.authored_summary));
            py::set_item(dict.get(), "locator_id", py::u64(t.locator_base + local));
            py::set_item(dict.get(), "materialization_anchor", py::str(l.materialization_anchor));
            py::set_item(dict.get(), "parent_locator_id", l.parent ? py::u64(t.locator_base + *l.parent) : py::none());
            py::set_item(dict.get(), "role_key", py::str(l.role_key));
            py::set_item(dict.get(), "template_id", py::u64(id));
            py::append(list.get(), dict);
        }
    }
    return list;
}

namespace {

QV_FUNCTION(register_template_snapshot, (engine::ExclusiveEngineParam{"engine"}, frame::DictParam{"snapshot"}),
            [](engine::Engine& engine, PyObject* snapshot) {
                engine::ensure_open(engine);
                engine::registered_bundle(engine);
                TemplateEntry entry = read_template_snapshot(snapshot);
                entry.locator_base = next_locator_base(engine.templates);
                engine.templates.push_back(std::move(entry));
                engine::HandleRecord handle{engine::HandleKind::Template};
                handle.owner_id = engine.owner_id;
                handle.index = engine.templates.size() - 1;
                return engine::make_handle(handle);
            });

}  // namespace
}  // namespace qv::store
