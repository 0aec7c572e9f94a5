/*
 * Builds template entries from loaded packages and works out where each template's global locator
 * ids begin.
 */
#include "store/template_entry.h"

namespace qv::store {

// Locator ids are laid out back to back in template order. If the last template starts at 4 and
// has 3 locators, the next base is 7; with no templates it is 0.
std::uint64_t next_locator_base(const std::vector<TemplateEntry>& templates) {
    if (templates.empty()) return 0;
    const TemplateEntry& last = templates.back();
    return last.locator_base + last.locators.size();
}

// Every string is looked up in the package tables. locator_base is left unset, and the entry keeps
// shared ownership of both the package and the module.
TemplateEntry entry_from_package(std::shared_ptr<const package::Package> package,
                                 std::shared_ptr<const ir::Module> module) {
    const package::Tables& t = package->tables;
    TemplateEntry entry;
    entry.template_key = t.string_at(package::Package::kTemplateKey);
    entry.source_summary = t.string_at(package::Package::kSourceSummary);
    entry.locators.reserve(package->locators.size());
    for (const package::LocatorRow& row : package->locators) {
        LocatorEntry locator;
        locator.parent = row.parent_locator_id;
        locator.ast_path = t.ast_path_at(row.ast_path);
        locator.authored_summary = t.string_at(row.authored_summary);
        locator.materialization_anchor = t.string_at(row.materialization_anchor);
        locator.role_key = t.string_at(row.role_key);
        entry.locators.push_back(std::move(locator));
    }
    entry.records.reserve(package->records.size());
    for (const package::RecordRow& row : package->records) {
        RecordEntry record;
        record.code_owner = t.path_at(row.owner_path);
        record.inventory_kind = t.string_at(row.inventory_kind);
        // A record without a resource name gets an empty string, the same as an empty name.
        record.resource_name = row.resource_name ? t.string_at(*row.resource_name) : std::string();
        record.semantic_summary = t.string_at(row.semantic_summary);
        record.surface_key = t.string_at(row.surface_key);
        record.locator_id = row.locator_id;
        entry.records.push_back(std::move(record));
    }
    entry.module = std::move(module);
    entry.package = std::move(package);
    return entry;
}

}  // namespace qv::store
