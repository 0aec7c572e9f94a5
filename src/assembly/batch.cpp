/*
 * Applies request batches to an assembly state, one entry at a time. Each entry first brings the
 * identifier bindings up to date with the overlays appended so far, then searches for candidates
 * and requires exactly one, or several equivalent ones when the entry allows it. A composable
 * entry then appends a child occurrence and an edge; identifier and external entries append an
 * overlay. kFills decides which operation a hole takes and whether it becomes satisfied, and it
 * also supplies the composable target kinds. A SchemaError gets notes naming the entry and
 * explaining the candidates before it propagates.
 */
#include "assembly/batch.h"

#include <string_view>

#include "assembly/assembly.h"
#include "support/errors.h"
#include "support/quote.h"
#include "surfaces/vocabulary.h"
#include "support/interrupt.h"

namespace qv::assembly {
namespace {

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

// A linear scan over kFills. batch_target_kinds builds the composable kind list from this same
// table, so a target found by such a search has a kind listed here.
const Fill& fill_for(std::string_view inventory_kind) {
    for (const Fill& fill : kFills)
        if (fill.inventory_kind == inventory_kind) return fill;
    throw InternalFailure("composable target of an unfillable kind");
}

// Two demand sites are equivalent when nothing a front end can name tells
// them apart: same build path, kind, effective name and effective owner path.
bool equivalent(const store::Catalog& catalog, const AssemblyState& state, const EffectiveBindings& bindings,
                const RecordId& a, const RecordId& b) {
    const store::RecordEntry& ra = record_at(catalog, state, a);
    const store::RecordEntry& rb = record_at(catalog, state, b);
    // Lookups use .at, so a bad occurrence throws; choose reports any such exception as the
    // ambiguity error.
    return state.occurrences.at(a.occurrence).build_path == state.occurrences.at(b.occurrence).build_path &&
           ra.inventory_kind == rb.inventory_kind &&
           bindings.effective_name(a.occurrence, ra.resource_name) ==
               bindings.effective_name(b.occurrence, rb.resource_name) &&
           bindings.effective_path(a.occurrence, ra.code_owner) == bindings.effective_path(b.occurrence, rb.code_owner);
}

const Candidate& choose(const store::Catalog& catalog, const AssemblyState& state, const EffectiveBindings& bindings,
                        const std::vector<Candidate>& found, bool allow_equivalent) {
    // The message is built first so both throw paths share it. For example, three candidates give
    // "found 3", and zero candidates always end in this error.
    const std::string failure = "expected exactly one candidate, found " + std::to_string(found.size());
    if (found.size() == 1) return found.front();
    // Several candidates pass only when every one is equivalent to the first. The first, in the
    // search's walk order, is then taken.
    if (found.size() > 1 && allow_equivalent) {
        bool all = true;
        try {
            for (std::size_t k = 1; all && k < found.size(); ++k)
                all = equivalent(catalog, state, bindings, found.front().target, found[k].target);
        } catch (const std::exception&) {
            throw SchemaError(failure);
        }
        if (all) return found.front();
    }
    throw SchemaError(failure);
}

// The note that names a failing entry: its index, kind and requested name.
std::string describe_entry(std::size_t index, const BatchEntry& entry) {
    // Indexed by the ResourceKind value, so this order must match the enum: Composable,
    // Identifier, External.
    static constexpr std::string_view kKinds[] = {"composable", "identifier", "external"};
    const CandidateRequest& request = entry.request;
    return "batch entry " + std::to_string(index) + " (" + std::string(kKinds[static_cast<int>(entry.kind)]) +
           ", name " + (request.name ? text::quote(*request.name) : std::string("any")) + ")";
}

}  // namespace

// Each list is built once. The composable list holds the kFills kinds in table order, which is the
// search order.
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

BatchResult apply_batch(const store::Catalog& catalog, AssemblyState& state, const std::vector<BatchEntry>& entries,
                        std::uint64_t* work) {
    BatchResult result;
    // The state's identifier renamings, kept up to date as entries append
    // overlays: the same map a fresh build would give, without rescanning.
    EffectiveBindings bindings;
    // The number of overlays already folded into bindings. apply_overlays starts at this count and
    // returns the new size, so each overlay is applied once across all entries.
    std::size_t overlays_applied = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const BatchEntry& entry = entries[i];
        interrupt::poll();  // a stop here leaves entries 0 to i-1 applied, as any failure at i does
        std::optional<ProductionSource> productions;
        // Only composable entries need the compatibility rules and source template, to find
        // production records able to fill the target.
        if (entry.kind == ResourceKind::Composable)
            productions.emplace(ProductionSource{store::registered_compatibility(catalog),
                                                 store::template_at(catalog, entry.source_template)});

        std::optional<std::vector<Candidate>> found;
        const Candidate* chosen = nullptr;
        try {
            overlays_applied = bindings.apply_overlays(catalog, state, overlays_applied);
            found = search_candidates(catalog, state, entry.request, bindings, productions ? &*productions : nullptr,
                                      work);
            // Counted before choosing, so an ambiguous entry adds all of its candidates to the
            // total.
            result.candidate_count += found->size();
            chosen = &choose(catalog, state, bindings, *found, entry.allow_equivalent_demand_sites);
        } catch (SchemaError& error) {
            // The entry note is added before rethrowing. If the search itself threw, found is
            // still empty and no candidate explanation follows.
            error.notes.add(describe_entry(i, entry));
            if (found)
                explain_candidates(catalog, state, entry.request, bindings, productions ? &*productions : nullptr,
                                   *found, error.notes);
            throw;
        }
        // The target was found in the state and the source template was
        // checked when the entry was read: what is appended below needs no
        // further check.
        const RecordId target = chosen->target;

        BatchEvent event;
        event.kind = entry.kind;
        event.request_index = i;
        event.target = target;
        switch (entry.kind) {
            case ResourceKind::Composable: {
                const Fill& fill = fill_for(record_at(catalog, state, target).inventory_kind);
                // The child's path is the target occurrence's path plus the instance name. For
                // example, ["app"] and "auth" give ["app", "auth"], and the target's occurrence
                // becomes its parent.
                event.source_build_path = state.occurrences[target.occurrence].build_path;
                event.source_build_path.push_back(entry.source_instance_name);
                event.source_occurrence =
                    push_occurrence(catalog, state, entry.source_template, event.source_build_path, target.occurrence);
                event.operation_key = fill.operation_key;
                event.order = entry.operation_order;
                // Edge derives its operation field from the key through its default member
                // initializer.
                state.edges.push_back(Edge{event.operation_key, target, event.source_occurrence, event.order});
                event.edge_id = state.edges.size() - 1;
                event.mark_satisfied = fill.mark_satisfied;
                event.production_records = chosen->production_records;
                break;
            }
            case ResourceKind::Identifier:
                event.source_label = entry.identifier;
                // The "identifier" kind resolves to OverlayKind::Identifier. The next entry's
                // apply_overlays picks it up and renames the target in bindings.
                state.overlays.push_back(Overlay{"identifier", event.source_label, target});
                event.overlay_id = state.overlays.size() - 1;
                break;
            case ResourceKind::External:
                // The bindings already hold every identifier overlay appended so far.
                event.source_label =
                    bindings.effective_name(target.occurrence, record_at(catalog, state, target).resource_name);
                event.value_token = entry.value_token;
                state.overlays.push_back(Overlay{"external", event.source_label, target});
                event.overlay_id = state.overlays.size() - 1;
                break;
        }
        // Identifier and external targets are always satisfied. A composable target is satisfied
        // only when its fill says so (hole.expr), so later searches skip it as Fit::Satisfied.
        if (entry.kind != ResourceKind::Composable || event.mark_satisfied) state.satisfied.insert(target);
        result.events.push_back(std::move(event));
    }
    return result;
}

}  // namespace qv::assembly
