/*
 * Keeps an assembly state's occurrences and its six record indexes in step. push_occurrence
 * appends an occurrence and files each record of its template under build path, surface and owner,
 * and under resource name, inventory kind and their pair only when those are non-empty.
 * occurrence_at and validate_record_id turn out-of-range indexes into StaleHandle errors,
 * resolving templates through the catalog.
 */
#include "assembly/assembly.h"

#include "support/errors.h"

namespace qv::assembly {
namespace {

template <class Map, class Key>
void file(Map& index, Key&& key, const RecordId& id) {
    // operator[] creates an empty list for a new key. Because occurrence indexes only grow and
    // records are filed in record order, each list stays sorted by (occurrence, record).
    index[std::forward<Key>(key)].push_back(id);
}

}  // namespace

const Occurrence& occurrence_at(const AssemblyState& state, std::uint64_t index) {
    if (index >= state.occurrences.size()) throw StaleHandle("unknown native occurrence handle");
    return state.occurrences[static_cast<std::size_t>(index)];
}

std::uint64_t push_occurrence(const store::Catalog& catalog, AssemblyState& state, std::uint64_t template_id,
                              std::vector<std::string> build_path, std::optional<std::uint64_t> parent) {
    const store::TemplateEntry& entry = store::template_at(catalog, template_id);
    // The index is the current size, taken before the push below, so every RecordId filed in the
    // loop names the occurrence about to be appended.
    const std::uint64_t index = state.occurrences.size();
    RecordIndexes& ix = state.indexes;
    for (std::uint64_t r = 0; r < entry.records.size(); ++r) {
        const store::RecordEntry& record = entry.records[static_cast<std::size_t>(r)];
        const RecordId id{index, r};
        file(ix.by_build_path, build_path, id);
        file(ix.by_surface, record.surface_key, id);
        if (!record.resource_name.empty()) file(ix.by_resource_name, record.resource_name, id);
        if (!record.inventory_kind.empty()) file(ix.by_inventory_kind, record.inventory_kind, id);
        file(ix.by_owner, record.code_owner, id);
        if (!record.resource_name.empty() && !record.inventory_kind.empty())
            file(ix.by_name_and_kind, std::pair{record.resource_name, record.inventory_kind}, id);
    }
    // Pushed only after filing: build_path is moved here, after the loop has copied it into
    // by_build_path keys.
    state.occurrences.push_back({template_id, std::move(build_path), parent});
    return index;
}

void validate_record_id(const store::Catalog& catalog, const AssemblyState& state, const RecordId& id) {
    const Occurrence& occurrence = occurrence_at(state, id.occurrence);
    const store::TemplateEntry& entry = store::template_at(catalog, occurrence.template_id);
    if (id.record >= entry.records.size()) throw StaleHandle("unknown native template record");
}

}  // namespace qv::assembly
