// Template inventory extraction: from a parsed, placement-checked template
// module, the ordered marker records that declare what the template demands
// and supplies, each located by an AST path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extract/markers.h"
#include "ir/ir.h"

namespace qv::extract {

struct MarkerRecord {
    MarkerRow row;                       // inventory kind (= role key), surface, operation
    std::string resource_name;
    std::string ast_path;
    std::uint32_t line = 0;              // 1-based line in the source text
    std::vector<std::string> owner_path; // enclosing def/class names, outermost first
    std::string authored_summary;        // "{resource name} at line {line}"
    std::string semantic_summary;        // "{kind} name={name} owner={owner} build_path=."

    std::string_view inventory_kind() const noexcept { return row.inventory_kind; }
    std::string_view role_key() const noexcept { return row.inventory_kind; }
    std::string_view surface_key() const noexcept { return row.surface_key; }
    std::string_view operation() const noexcept { return row.operation; }
};

// A record with its summaries filled in from the other fields.
MarkerRecord make_record(const MarkerRow& row, std::string resource_name, std::string ast_path, std::uint32_t line,
                         std::vector<std::string> owner_path);

// "compile line={line_number} records={record_count}", the template's summary.
std::string source_summary(std::uint32_t line_number, std::size_t record_count);

// `module` must have passed source validation (validate.h); `source` is the
// exact text it was parsed from. `line_number` is the caller's line of the
// template, used only by the root record's line rule. Marker rule violations
// throw SchemaError; a module nested too deeply for the thread's stack throws
// stack::Exhausted.
std::vector<MarkerRecord> extract_template_inventory(const ir::Module& module, std::string_view source,
                                                     std::uint32_t line_number);

}  // namespace qv::extract
