// Registered templates: their locators (named places in the template's tree)
// and records (holes, demands, productions and the like).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ir/ir.h"
#include "package/package.h"

namespace qv::store {

struct LocatorEntry {
    std::optional<std::uint64_t> parent;  // local locator id
    std::string ast_path;
    std::string authored_summary;
    std::string materialization_anchor;
    std::string role_key;
};

struct RecordEntry {
    std::vector<std::string> code_owner;
    std::string inventory_kind;
    std::string resource_name;
    std::string semantic_summary;
    std::string surface_key;
    std::uint64_t locator_id = 0;  // local locator id, not range-checked
};

struct TemplateEntry {
    std::string template_key;
    std::string source_summary;
    std::vector<LocatorEntry> locators;  // position = local locator id
    std::vector<RecordEntry> records;    // position = template record index
    // Sum of the locator counts of the templates registered before this one:
    // local id + base = global locator id.
    std::uint64_t locator_base = 0;
    // Templates registered from source keep their parsed tree (the only copy)
    // and their package; both are absent for templates registered from a
    // snapshot dict. Shared so that later readers can hold them without
    // copying while the engine's list of entries grows.
    std::shared_ptr<const ir::Module> module;
    std::shared_ptr<const package::Package> package;
};

// An entry whose key, summary, locators and records are the package's
// (string-table entries 1 and 2, the locator and record rows with their ids
// resolved), keeping `module` and `package`. The locator base is left to
// the caller.
TemplateEntry entry_from_package(std::shared_ptr<const package::Package> package,
                                 std::shared_ptr<const ir::Module> module);

// The locator base for the next template appended to `templates`.
std::uint64_t next_locator_base(const std::vector<TemplateEntry>& templates);

}  // namespace qv::store
