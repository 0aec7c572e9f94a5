#include "assembly/assembly.h"

#include "support/errors.h"

namespace qv::assembly {
namespace {

using engine::ensure_open;
using engine::ensure_owner;

constexpr const char* kUnknownOccurrence = "unknown native occurrence handle";

const Occurrence& occurrence_at(const AssemblyState& state, std::uint64_t index) {
    if (index >= state.occurrences.size()) throw StaleHandle(kUnknownOccurrence);
    return state.occurrences[static_cast<std::size_t>(index)];
}

template <class Map, class Key>
void file(Map& index, Key&& key, const RecordId& id) {
    index[std::forward<Key>(key)].push_back(id);
}

}  // namespace

std::uint64_t create_state(Engine& engine) {
    ensure_open(engine);
    engine.states.emplace_back();
    return engine.states.size() - 1;
}

std::uint64_t push_occurrence(const Engine& engine, AssemblyState& state, std::uint64_t template_id,
                              std::vector<std::string> build_path, std::optional<std::uint64_t> parent) {
    const store::TemplateEntry& entry = engine::template_at(engine, template_id);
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
    state.occurrences.push_back({template_id, std::move(build_path), parent});
    return index;
}

std::uint64_t append_occurrence(Engine& engine, const HandleRecord& state, const HandleRecord& template_handle,
                                const std::function<std::vector<std::string>()>& read_build_path,
                                const std::optional<HandleRecord>& parent) {
    ensure_open(engine);
    ensure_owner(engine, state.owner_id);
    ensure_owner(engine, template_handle.owner_id);
    std::vector<std::string> build_path = read_build_path();
    engine::template_at(engine, template_handle.index);
    std::optional<std::uint64_t> parent_index;
    if (parent) {
        ensure_owner(engine, parent->owner_id);
        if (parent->state_index != state.index)
            throw StaleHandle("parent occurrence belongs to another native assembly state");
        occurrence_at(engine::state_at(engine, state.index), parent->index);
        parent_index = parent->index;
    }
    AssemblyState& target = engine::state_at(engine, state.index);
    return push_occurrence(engine, target, template_handle.index, std::move(build_path), parent_index);
}

void validate_record_id(const Engine& engine, const AssemblyState& state, const RecordId& id) {
    const Occurrence& occurrence = occurrence_at(state, id.occurrence);
    const store::TemplateEntry& entry = engine::template_at(engine, occurrence.template_id);
    if (id.record >= entry.records.size()) throw StaleHandle("unknown native template record");
}

RecordId check_record_handle(const Engine& engine, const HandleRecord& state, const HandleRecord& occurrence,
                             std::uint64_t template_record_index) {
    ensure_open(engine);
    ensure_owner(engine, state.owner_id);
    ensure_owner(engine, occurrence.owner_id);
    if (occurrence.state_index != state.index)
        throw StaleHandle("occurrence belongs to another native assembly state");
    const AssemblyState& target = engine::state_at(engine, state.index);
    const Occurrence& entry = occurrence_at(target, occurrence.index);
    const store::TemplateEntry& tmpl = engine::template_at(engine, entry.template_id);
    if (template_record_index >= tmpl.records.size()) throw StaleHandle("unknown native template record handle");
    return {occurrence.index, template_record_index};
}

std::uint64_t append_edge(Engine& engine, const HandleRecord& state, const HandleRecord& target,
                          const HandleRecord& source, std::string operation_key, std::int64_t order) {
    ensure_open(engine);
    ensure_owner(engine, state.owner_id);
    ensure_owner(engine, target.owner_id);
    ensure_owner(engine, source.owner_id);
    if (target.state_index != state.index || source.state_index != state.index)
        throw SchemaError("edge handles must belong to the target assembly state");
    AssemblyState& assembly = engine::state_at(engine, state.index);
    const RecordId target_id{target.occurrence_index, target.template_record_index};
    validate_record_id(engine, assembly, target_id);
    occurrence_at(assembly, source.index);
    assembly.edges.push_back({std::move(operation_key), target_id, source.index, order});
    return assembly.edges.size() - 1;
}

std::uint64_t append_overlay(Engine& engine, const HandleRecord& state, const HandleRecord& target,
                             std::string kind, std::string source_label) {
    ensure_open(engine);
    ensure_owner(engine, state.owner_id);
    ensure_owner(engine, target.owner_id);
    if (target.state_index != state.index)
        throw SchemaError("overlay target belongs to another native assembly state");
    AssemblyState& assembly = engine::state_at(engine, state.index);
    const RecordId target_id{target.occurrence_index, target.template_record_index};
    validate_record_id(engine, assembly, target_id);
    assembly.overlays.push_back({std::move(kind), std::move(source_label), target_id});
    return assembly.overlays.size() - 1;
}

void mark_satisfied(Engine& engine, const HandleRecord& state, const HandleRecord& record) {
    ensure_open(engine);
    ensure_owner(engine, state.owner_id);
    ensure_owner(engine, record.owner_id);
    if (record.state_index != state.index) throw SchemaError("record belongs to another native assembly state");
    AssemblyState& assembly = engine::state_at(engine, state.index);
    const RecordId id{record.occurrence_index, record.template_record_index};
    validate_record_id(engine, assembly, id);
    assembly.satisfied.insert(id);
}

}  // namespace qv::assembly
