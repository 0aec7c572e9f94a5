// What every composition reads and nothing in it changes: the registered
// templates, by id, and the surface bundle with its compatibility index.
// The engine is a catalog plus the states and workspaces built over it; the
// operations below the engine take the catalog and resolved items, never
// handles.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "store/template_entry.h"
#include "surfaces/surface_bundle.h"

namespace qv::store {

struct Catalog {
    std::vector<TemplateEntry> templates;
    std::optional<surfaces::SurfaceBundle> surface_bundle;
    // The bundle's rules as accepted surface pairs, set with it (register_bundle).
    std::optional<surfaces::CompatibilityIndex> compatibility;
};

inline constexpr const char* kUnknownTemplate = "unknown native template handle";

// The template with id `index` ("unknown native template handle").
TemplateEntry& template_at(Catalog& catalog, std::uint64_t index);
const TemplateEntry& template_at(const Catalog& catalog, std::uint64_t index);

// The registered bundle, or the schema error every consumer reports.
const surfaces::SurfaceBundle& registered_bundle(const Catalog& catalog);
// Its compatibility test, with the same error.
const surfaces::CompatibilityIndex& registered_compatibility(const Catalog& catalog);
// Keeps `bundle` as the catalog's, with its compatibility index.
void register_bundle(Catalog& catalog, surfaces::SurfaceBundle bundle);

}  // namespace qv::store
