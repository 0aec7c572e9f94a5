#include "assembly/batch.h"

#include <string_view>

#include "assembly/assembly.h"
#include "support/errors.h"
#include "surfaces/vocabulary.h"
#include "support/interrupt.h"

namespace qv::assembly {
namespace {

using engine::HandleKind;

struct Fill {
    std::string_view inventory_kind;
    std::string_view operation_key;
    bool mark_satisfied;
};

// How a composable fills a hole of each kind; an expression hole takes one
// fill, the others keep accepting more.
constexpr Fill kFills[] = {
    {"hole.block", surfaces::operation::kSpliceBodyAtMarker, false},
    {"hole.expr", surfaces::operation::kReplaceExpression, true},
    {"hole.params", surfaces::operation::kSpliceParameters, false},
    {"hole.elif", surfaces::operation::kAppendClause, false},
    {"hole.positional_variadic", surfaces::operation::kSpliceCallArguments, false},
    {"hole.named_variadic", surfaces::operation::kSpliceCallArguments, false},
};

const Fill& fill_for(std::string_view inventory_kind) {
    for (const Fill& fill : kFills)
        if (fill.inventory_kind == inventory_kind) return fill;
    throw InternalFailure("composable target of an unfillable kind");
}

// Handle records for the item operations of assembly.h, which the batch
// reuses so that every append runs the one routine.
engine::HandleRecord item(const engine::Engine& engine, HandleKind kind, std::uint64_t state, std::uint64_t index) {
    engine::HandleRecord handle{kind};
    handle.owner_id = engine.owner_id;
    handle.state_index = state;
    handle.index = index;
    return handle;
}

engine::HandleRecord record_item(const engine::Engine& engine, std::uint64_t state, const RecordId& id) {
    engine::HandleRecord handle = item(engine, HandleKind::Record, state, 0);
    handle.occurrence_index = id.occurrence;
    handle.template_record_index = id.record;
    return handle;
}

// Two demand sites are equivalent when nothing a front end can name tells
// them apart: same build path, kind, effective name and effective owner path.
bool equivalent(const engine::Engine& engine, const AssemblyState& state, const EffectiveBindings& bindings,
                const RecordId& a, const RecordId& b) {
    const store::RecordEntry& ra = record_at(engine, state, a);
    const store::RecordEntry& rb = record_at(engine, state, b);
    return state.occurrences.at(a.occurrence).build_path == state.occurrences.at(b.occurrence).build_path &&
           ra.inventory_kind == rb.inventory_kind &&
           bindings.effective_name(a.occurrence, ra.resource_name) ==
               bindings.effective_name(b.occurrence, rb.resource_name) &&
           bindings.effective_path(a.occurrence, ra.code_owner) == bindings.effective_path(b.occurrence, rb.code_owner);
}

const Candidate& choose(const engine::Engine& engine, const AssemblyState& state, const EffectiveBindings& bindings,
                        const std::vector<Candidate>& found, bool allow_equivalent) {
    const std::string failure = "expected exactly one candidate, found " + std::to_string(found.size());
    if (found.size() == 1) return found.front();
    if (found.size() > 1 && allow_equivalent) {
        bool all = true;
        try {
            for (std::size_t k = 1; all && k < found.size(); ++k)
                all = equivalent(engine, state, bindings, found.front().target, found[k].target);
        } catch (const std::exception&) {
            throw SchemaError(failure);
        }
        if (all) return found.front();
    }
    throw SchemaError(failure);
}

}  // namespace

const std::vector<std::string>& batch_target_kinds(ResourceKind kind) {
    static const std::vector<std::string> external{"external.bind"};
    static const std::vector<std::string> identifier{"identifier.demand"};
    static const std::vector<std::string> composable = [] {
        std::vector<std::string> kinds;
        for (const Fill& fill : kFills) kinds.emplace_back(fill.inventory_kind);
        return kinds;
    }();
    switch (kind) {
        case ResourceKind::External: return external;
        case ResourceKind::Identifier: return identifier;
        case ResourceKind::Composable: return composable;
    }
    throw InternalFailure("unknown batch resource kind");
}

void check_source_template(const engine::Engine& engine, const engine::HandleRecord& source_template) {
    engine::ensure_owner(engine, source_template.owner_id);
    engine::ensure_open(engine);
    engine::template_at(engine, source_template.index);
}

BatchResult apply_batch(engine::Engine& engine, const engine::HandleRecord& state_handle,
                        const std::vector<BatchEntry>& entries, std::uint64_t* work) {
    BatchResult result;
    const std::uint64_t s = state_handle.index;
    // The state's identifier renamings, kept up to date as entries append
    // overlays: the same map a fresh build would give, without rescanning.
    EffectiveBindings bindings;
    std::size_t overlays_applied = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const BatchEntry& entry = entries[i];
        interrupt::poll();  // a stop here leaves entries 0 to i-1 applied, as any failure at i does
        engine::ensure_open(engine);
        const AssemblyState& state = engine::state_at(engine, s);
        std::optional<ProductionSource> productions;
        if (entry.kind == ResourceKind::Composable) {
            productions.emplace(engine::registered_compatibility(engine),
                                engine::template_at(engine, entry.source_template->index));
        }

        overlays_applied = bindings.apply_overlays(engine, state, overlays_applied);
        const std::vector<Candidate> found =
            search_candidates(engine, state, entry.request, bindings, productions ? &*productions : nullptr, work);
        result.candidate_count += found.size();
        const Candidate& chosen = choose(engine, state, bindings, found, entry.allow_equivalent_demand_sites);
        const RecordId target = chosen.target;
        const engine::HandleRecord target_item = record_item(engine, s, target);

        BatchEvent event;
        event.kind = entry.kind;
        event.request_index = i;
        event.target = target;
        switch (entry.kind) {
            case ResourceKind::Composable: {
                const Fill& fill = fill_for(record_at(engine, state, target).inventory_kind);
                event.source_build_path = state.occurrences[target.occurrence].build_path;
                event.source_build_path.push_back(entry.source_instance_name);
                event.source_occurrence = append_occurrence(
                    engine, state_handle, *entry.source_template, [&] { return event.source_build_path; },
                    item(engine, HandleKind::Occurrence, s, target.occurrence));
                event.operation_key = fill.operation_key;
                event.order = entry.operation_order;
                event.edge_id = append_edge(engine, state_handle, target_item,
                                            item(engine, HandleKind::Occurrence, s, event.source_occurrence),
                                            event.operation_key, event.order);
                event.mark_satisfied = fill.mark_satisfied;
                event.production_records = chosen.production_records;
                break;
            }
            case ResourceKind::Identifier:
                event.source_label = entry.identifier;
                event.overlay_id = append_overlay(engine, state_handle, target_item, "identifier", event.source_label);
                break;
            case ResourceKind::External:
                // The bindings already hold every identifier overlay appended so far.
                event.source_label =
                    bindings.effective_name(target.occurrence, record_at(engine, state, target).resource_name);
                event.value_token = entry.value_token;
                event.overlay_id = append_overlay(engine, state_handle, target_item, "external", event.source_label);
                break;
        }
        if (entry.kind != ResourceKind::Composable || event.mark_satisfied)
            mark_satisfied(engine, state_handle, target_item);
        result.events.push_back(std::move(event));
    }
    return result;
}

}  // namespace qv::assembly
