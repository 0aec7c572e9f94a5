/*
 * Checks and applies handle-based changes to an engine's assembly states: creating a state,
 * appending occurrences, edges and overlays, and marking records satisfied. Each operation first
 * checks that the engine is open and every handle's owner id, then that the handles share one
 * state. It then resolves indices through state_at, occurrence_at, template_at or
 * validate_record_id, which throw on a bad index. Only after every check does it push or insert.
 * Returned indices are positions in the engine's or the state's vectors.
 */
#include "engine/state_ops.h"

#include "support/errors.h"

namespace qv::engine {

using assembly::AssemblyState;
using assembly::occurrence_at;
using assembly::RecordId;

std::uint64_t create_state(Engine& engine) {
    ensure_open(engine);
    engine.states.emplace_back();
    // The new state is the last element, so its index is the size minus one; the first state
    // created gets 0.
    return engine.states.size() - 1;
}

std::uint64_t append_occurrence(Engine& engine, const HandleRecord& state, const HandleRecord& template_handle,
                                const std::function<std::vector<std::string>()>& read_build_path,
                                const std::optional<HandleRecord>& parent) {
    ensure_open(engine);
    ensure_owner(engine, state.owner_id);
    ensure_owner(engine, template_handle.owner_id);
    // The build path is read after the owner checks but before any index check, so an error from
    // the reader comes before a stale-index error.
    std::vector<std::string> build_path = read_build_path();
    // Called for its check alone: it throws if the template index is unknown, and the entry itself
    // is not needed here.
    template_at(engine, template_handle.index);
    std::optional<std::uint64_t> parent_index;
    if (parent) {
        ensure_owner(engine, parent->owner_id);
        if (parent->state_index != state.index)
            throw StaleHandle("parent occurrence belongs to another native assembly state");
        // Checks that the parent index exists in the target state before anything is pushed.
        occurrence_at(state_at(engine, state.index), parent->index);
        parent_index = parent->index;
    }
    AssemblyState& target = state_at(engine, state.index);
    return assembly::push_occurrence(engine, target, template_handle.index, std::move(build_path), parent_index);
}

RecordId check_record_handle(const Engine& engine, const HandleRecord& state, const HandleRecord& occurrence,
                             std::uint64_t template_record_index) {
    ensure_open(engine);
    ensure_owner(engine, state.owner_id);
    ensure_owner(engine, occurrence.owner_id);
    // A record is valid when its occurrence is in the state and the index is below the record
    // count of that occurrence's template; a template with 3 records accepts indices 0 to 2.
    if (occurrence.state_index != state.index)
        throw StaleHandle("occurrence belongs to another native assembly state");
    const AssemblyState& target = state_at(engine, state.index);
    const assembly::Occurrence& entry = occurrence_at(target, occurrence.index);
    const store::TemplateEntry& tmpl = template_at(engine, entry.template_id);
    if (template_record_index >= tmpl.records.size()) throw StaleHandle("unknown native template record handle");
    return {occurrence.index, template_record_index};
}

std::uint64_t append_edge(Engine& engine, const HandleRecord& state, const HandleRecord& target,
                          const HandleRecord& source, std::string operation_key, std::int64_t order) {
    ensure_open(engine);
    ensure_owner(engine, state.owner_id);
    ensure_owner(engine, target.owner_id);
    ensure_owner(engine, source.owner_id);
    // Both endpoints must belong to the edge's state; a mismatch is a SchemaError here, not the
    // StaleHandle used by the occurrence checks.
    if (target.state_index != state.index || source.state_index != state.index)
        throw SchemaError("edge handles must belong to the target assembly state");
    AssemblyState& into = state_at(engine, state.index);
    const RecordId target_id{target.occurrence_index, target.template_record_index};
    assembly::validate_record_id(engine, into, target_id);
    occurrence_at(into, source.index);
    into.edges.push_back({std::move(operation_key), target_id, source.index, order});
    return into.edges.size() - 1;
}

std::uint64_t append_overlay(Engine& engine, const HandleRecord& state, const HandleRecord& target,
                             std::string kind, std::string source_label) {
    ensure_open(engine);
    ensure_owner(engine, state.owner_id);
    ensure_owner(engine, target.owner_id);
    if (target.state_index != state.index)
        throw SchemaError("overlay target belongs to another native assembly state");
    AssemblyState& into = state_at(engine, state.index);
    const RecordId target_id{target.occurrence_index, target.template_record_index};
    assembly::validate_record_id(engine, into, target_id);
    into.overlays.push_back({std::move(kind), std::move(source_label), target_id});
    return into.overlays.size() - 1;
}

void mark_satisfied(Engine& engine, const HandleRecord& state, const HandleRecord& record) {
    ensure_open(engine);
    ensure_owner(engine, state.owner_id);
    ensure_owner(engine, record.owner_id);
    if (record.state_index != state.index) throw SchemaError("record belongs to another native assembly state");
    AssemblyState& into = state_at(engine, state.index);
    const RecordId id{record.occurrence_index, record.template_record_index};
    assembly::validate_record_id(engine, into, id);
    into.satisfied.insert(id);
}

}  // namespace qv::engine
