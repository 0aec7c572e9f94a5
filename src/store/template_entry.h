// Registered templates: their locators (named places in the template's tree)
// and records (holes, demands, productions and the like).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
};

// The locator base for the next template appended to `templates`.
std::uint64_t next_locator_base(const std::vector<TemplateEntry>& templates);

}  // namespace qv::store
