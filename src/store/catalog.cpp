/*
 * Looks up the catalog's templates by id and its registered bundle, raising StaleHandle for an id
 * past the end and SchemaError while no bundle is registered.
 */
#include "store/catalog.h"

#include "support/errors.h"

namespace qv::store {

TemplateEntry& template_at(Catalog& catalog, std::uint64_t index) {
    if (index >= catalog.templates.size()) throw StaleHandle(kUnknownTemplate);
    return catalog.templates[static_cast<std::size_t>(index)];
}

const TemplateEntry& template_at(const Catalog& catalog, std::uint64_t index) {
    return template_at(const_cast<Catalog&>(catalog), index);
}

const surfaces::SurfaceBundle& registered_bundle(const Catalog& catalog) {
    if (!catalog.surface_bundle) throw SchemaError("surface bundle has not been registered");
    return *catalog.surface_bundle;
}

const surfaces::CompatibilityIndex& registered_compatibility(const Catalog& catalog) {
    registered_bundle(catalog);
    return *catalog.compatibility;
}

void register_bundle(Catalog& catalog, surfaces::SurfaceBundle bundle) {
    // The index is built from the bundle before the bundle is moved into the catalog, so it never
    // sees a moved-from bundle.
    catalog.compatibility.emplace(bundle);
    catalog.surface_bundle = std::move(bundle);
}

}  // namespace qv::store
