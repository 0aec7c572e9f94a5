// Building a package: from a validated template module and its inventory,
// the template's package (tables and rows). The caller has parsed the
// source, checked marker placement and extracted the inventory.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "extract/inventory.h"
#include "ir/ir.h"
#include "package/package.h"

namespace qv::package {

struct PackageInputs {
    const ir::Module& module;                          // the parsed template
    const std::vector<extract::MarkerRecord>& records; // its inventory
    std::string_view bundle_signature;
    std::string_view template_key;
    std::string_view source_summary;
    std::uint32_t line_number;                         // the template's first line
};

// Rule violations throw SchemaError; a template nested too deeply for the
// thread's stack throws stack::Exhausted.
Package extract_package(const PackageInputs& inputs);

}  // namespace qv::package
