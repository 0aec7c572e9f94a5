/*
 * Turns an assembly state into a Plan. The plan has a hygiene stream of renames, managed imports,
 * boundary-marker entries and a final gate, then an operation stream of every edge followed by
 * every overlay. build_plan picks the root occurrence and hands it to PlanBuilder, whose build
 * checks operation keys before pushing anything and then fills the streams in a fixed order. Facts
 * about each template are gathered once, in a cache keyed by template id, and every occurrence and
 * edge that uses the template shares them. Scope name lists and target scopes are cached the same
 * way.
 */
#include "assembly/plan.h"

#include "ir/markers.h"
#include "ir/ast_path.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "package/scope_lookup.h"
#include "support/errors.h"
#include "support/quote.h"

namespace qv::assembly {
namespace {

using package::Package;
using Names = std::vector<std::string_view>;  // sorted byte-wise, no repeats

// For example "hole.block", "form.demand" and exactly "external.bind" qualify, while a kind
// holding ".demand" only in its middle does not.
bool is_unresolved_capable(std::string_view kind) {
    return kind.starts_with("hole.") || kind.ends_with(".demand") || kind == "external.bind";
}

bool is_boundary_marker(std::string_view source_name) {
    return ir::is_any_marker(source_name, {ir::Marker::Import, ir::Marker::Export, ir::Marker::Keep, ir::Marker::Pass});
}

// Names keep the binding set's stored order and are not sorted here, so intersection depends on
// that order already being the sorted Names order.
Names binding_names(const Package& package, package::Id binding_set) {
    Names names;
    for (package::Id id : package.tables.binding_set_at(binding_set)) names.push_back(package.tables.string_at(id));
    return names;
}

// The local bindings of a package's first scope row (its module scope).
Names module_bindings(const Package& package) {
    // A package with no scope rows yields an empty list, so any intersection with it is empty.
    return package.scopes.empty() ? Names{} : binding_names(package, package.scopes.front().local_bindings);
}

// The names both sorted lists hold, in order. The shorter list is walked and
// each name looked up in the longer one, so that many small sources meeting
// one scope of many names cost each source its own size (times a logarithm),
// not the scope's.
std::vector<std::string> intersection(const Names& left, const Names& right) {
    // With equal sizes the left list is walked. Example: left {"a","c"} and right
    // {"a","b","c","d"} walks left and keeps "a" and "c". The result holds owned strings because
    // the views point into package tables.
    const Names& few = left.size() <= right.size() ? left : right;
    const Names& many = left.size() <= right.size() ? right : left;
    std::vector<std::string> common;
    for (std::string_view name : few)
        if (std::binary_search(many.begin(), many.end(), name)) common.emplace_back(name);
    return common;
}

// What the plan reads of one template, gathered once however many
// occurrences and edges use it.
struct TemplateFacts {
    const Package* package = nullptr;  // null: the template contributes no rows
    std::uint64_t record_count = 0;
    std::vector<bool> unresolved_capable;  // by template record index
    std::uint64_t unresolved_capable_count = 0;
    std::vector<const package::MarkerRow*> boundary_markers;  // row order
    std::optional<package::ScopeLookup> scopes;                // built on first use
    std::optional<Names> module_names;                         // built on first use
    std::map<package::Id, Names> scope_names;                  // by scope id, filled on use
};

// The module scope's bindings of the template behind `f` (which has a package).
const Names& module_names_of(TemplateFacts& f) {
    // Computed on the first call and kept in the facts, so later splice edges from the same
    // template reuse the list.
    if (!f.module_names) f.module_names = module_bindings(*f.package);
    return *f.module_names;
}

struct TargetScope {
    const Names* names = nullptr;  // owned by the template's facts
    std::uint64_t scope_id = 0;
};

class PlanBuilder {
public:
    // The catalog and state are held by reference, so both must outlive the builder.
    PlanBuilder(const store::Catalog& catalog, const AssemblyState& state, std::optional<std::uint64_t> root)
        : catalog_(catalog), state_(state), root_(root) {}

    // Keys are checked first, so a missing registration throws before any entry is pushed. The
    // hygiene stream then receives, in order, the root's rename and managed imports, the splice
    // renames, the boundary markers and the gate.
    Plan build() {
        check_registered_operations();
        plan_.root_occurrence_id = root_;
        if (root_) add_root_entries(*root_);
        add_splice_renames();
        add_boundary_markers();
        add_gate();
        add_operations();
        DebugViews& views = plan_.debug_views;
        views.edge_count = state_.edges.size();
        views.overlay_count = state_.overlays.size();
        return std::move(plan_);
    }

private:
    TemplateFacts& facts(std::uint64_t template_id) {
        // try_emplace inserts a default facts object on first sight, and a known entry returns at
        // once. unordered_map keeps element references valid across rehashing, so callers may hold
        // several facts references while more are added.
        auto [at, fresh] = facts_.try_emplace(template_id);
        TemplateFacts& f = at->second;
        if (!fresh) return f;
        const store::TemplateEntry& entry = store::template_at(catalog_, template_id);
        f.package = entry.package.get();
        f.record_count = entry.records.size();
        // Kinds come from the package's records when the template has a package, otherwise from
        // the catalog entry's own records.
        auto kind_at = [&](std::size_t r) -> std::string_view {
            if (f.package) return f.package->tables.string_at(f.package->records[r].inventory_kind);
            return entry.records[r].inventory_kind;
        };
        const std::size_t kinds = f.package ? f.package->records.size() : entry.records.size();
        for (std::size_t r = 0; r < kinds; ++r) {
            const bool capable = is_unresolved_capable(kind_at(r));
            f.unresolved_capable.push_back(capable);
            f.unresolved_capable_count += capable;
        }
        if (f.package)
            for (const package::MarkerRow& marker : f.package->markers)
                if (is_boundary_marker(f.package->tables.string_at(marker.source_name)))
                    f.boundary_markers.push_back(&marker);
        return f;
    }

    TemplateFacts& facts_of_occurrence(std::uint64_t occurrence) {
        // The occurrence index is not range-checked here; callers pass indexes taken from the
        // state itself.
        return facts(state_.occurrences[static_cast<std::size_t>(occurrence)].template_id);
    }

    void check_registered_operations() {
        // The registered set holds views into the bundle's operation entries. missing is an
        // ordered set, so the error lists each unregistered key once, sorted.
        const surfaces::SurfaceBundle& bundle = store::registered_bundle(catalog_);
        std::unordered_set<std::string_view> registered;
        for (const surfaces::OperationEntry& op : bundle.operations) registered.insert(op.operation_key);
        std::set<std::string> missing;
        auto need = [&](std::string_view key) {
            if (!registered.count(key)) missing.emplace(key);
        };
        for (const Edge& edge : state_.edges) need(edge.operation_key);
        for (const Overlay& overlay : state_.overlays) need(overlay_operation_key(overlay));
        // These five keys are required for the hygiene and gate entries the builder may push,
        // whether or not the state's edges use them.
        for (std::string_view key : {operation::kGate, operation::kKeepName, operation::kManagedImport,
                                     operation::kRename, operation::kStripMarker})
            need(key);
        if (!missing.empty())
            throw SchemaError("unregistered materialization operation keys: " +
                              text::quoted_list(std::vector<std::string>(missing.begin(), missing.end())));
    }

    void add_root_entries(std::uint64_t root) {
        const Package* package = facts_of_occurrence(root).package;
        // A root whose template has no package gets neither renames nor managed imports.
        if (!package) return;
        const package::Tables& t = package->tables;
        std::vector<const package::ManagedImportRow*> imports;
        for (const package::ManagedImportRow& row : package->managed_imports)
            if (row.module_path) imports.push_back(&row);

        Names locals;
        for (const auto* row : imports) locals.push_back(t.string_at(row->final_local_name));
        // Sorting and deduplicating makes the local names a valid Names list for intersection; two
        // imports that bind the same local name count once.
        std::sort(locals.begin(), locals.end());
        locals.erase(std::unique(locals.begin(), locals.end()), locals.end());
        // A local import name that the module scope already binds collides, and all such names go
        // into one RootRename entry.
        std::vector<std::string> colliding = intersection(locals, module_bindings(*package));
        if (!colliding.empty())
            push(RootRename{std::move(colliding), root}, operation::kRename);

        for (const auto* row : imports) {
            // The module path's components are dotted-name parts, none
            // holding a ".", so joining them with "." and splitting the
            // result again gives the same list.
            ManagedImport entry{t.string_at(row->final_local_name), t.path_at(*row->module_path), std::nullopt, root};
            if (row->original_symbol) entry.original_symbol = t.string_at(*row->original_symbol);
            push(std::move(entry), operation::kManagedImport);
            ++plan_.debug_views.managed_import_request_count;
        }
    }

    // The names bound in the scope that holds the statement `target` sits
    // at, and that scope's id. Remembered per record: many edges may fill
    // one block hole.
    const TargetScope& target_scope(TemplateFacts& f, const RecordId& target) {
        const std::uint64_t template_id = state_.occurrences[static_cast<std::size_t>(target.occurrence)].template_id;
        // The cache key uses the template id rather than the occurrence, so occurrences of one
        // template share the result.
        const auto key = std::pair{template_id, target.record};
        if (auto known = target_scopes_.find(key); known != target_scopes_.end()) return known->second;

        const Package& package = *f.package;
        // Both range checks throw the same SchemaError.
        if (target.record >= package.records.size()) throw SchemaError("target record locator is missing");
        const package::Id locator = package.records[static_cast<std::size_t>(target.record)].locator_id;
        if (locator >= package.locators.size()) throw SchemaError("target record locator is missing");
        const package::LocatorRow& row = package.locators[static_cast<std::size_t>(locator)];
        const std::string& path = package.tables.ast_path_at(row.ast_path);
        const std::string_view statement = ir::marker_statement_path(path);

        // Many holes of one template share a scope: its names are listed once.
        static const Names kNone;
        TargetScope found{&kNone, 0};
        // The scope lookup is built on first use. If the statement path lies in no scope, the
        // target keeps the shared empty list and scope id 0.
        if (!f.scopes) f.scopes.emplace(package);
        if (std::optional<package::Id> scope = f.scopes->find(statement)) {
            // scope_names is a std::map, so the address stored in TargetScope stays valid as other
            // scopes are added.
            auto [at, fresh] = f.scope_names.try_emplace(*scope);
            if (fresh)
                at->second = binding_names(package, package.scopes[static_cast<std::size_t>(*scope)].local_bindings);
            found = TargetScope{&at->second, *scope};
        }
        return target_scopes_.emplace(key, std::move(found)).first->second;
    }

    void add_splice_renames() {
        for (const Edge& edge : state_.edges) {
            // Only splice edges can bring a source's module-scope names into a target's scope.
            if (edge.operation != surfaces::Operation::SpliceBodyAtMarker) continue;
            TemplateFacts& source = facts_of_occurrence(edge.source);
            TemplateFacts& target = facts_of_occurrence(edge.target.occurrence);
            // Without packages on both sides there are no binding rows to compare.
            if (!source.package || !target.package) continue;
            const TargetScope& scope = target_scope(target, edge.target);
            // source and target may be the same facts object when both occurrences share a
            // template. Example: the source module binds {"x","y"} and the target scope binds
            // {"y","z"}, so "y" is renamed in an entry keyed to the target record and its scope
            // id.
            std::vector<std::string> colliding = intersection(module_names_of(source), *scope.names);
            if (colliding.empty()) continue;
            push(SpliceRename{std::move(colliding), edge.source}, operation::kRename, edge.target, scope.scope_id);
            ++plan_.debug_views.boundary_marker_count;
        }
    }

    void add_boundary_markers() {
        for (std::uint64_t o = 0; o < state_.occurrences.size(); ++o) {
            const TemplateFacts& f = facts_of_occurrence(o);
            for (const package::MarkerRow* marker : f.boundary_markers) {
                const package::Tables& t = f.package->tables;
                const std::string& source_name = t.string_at(marker->source_name);
                // A marker without a resource name is recorded with an empty resource name.
                BoundaryMarker entry{source_name, marker->resource_name ? t.string_at(*marker->resource_name) : "", o};
                // Keep markers become keep-name entries; import, export and pass markers become
                // strip-marker entries.
                push(std::move(entry), ir::is_marker(source_name, ir::Marker::Keep) ? operation::kKeepName : operation::kStripMarker,
                     std::nullopt, marker->scope_id);
                ++plan_.debug_views.boundary_marker_count;
            }
        }
    }

    void add_gate() {
        Gate gate;
        gate.root_occurrence_id = root_;
        std::uint64_t records = 0;
        for (std::uint64_t o = 0; o < state_.occurrences.size(); ++o) {
            const TemplateFacts& f = facts_of_occurrence(o);
            // Counts add up per occurrence, so a template used twice contributes its records
            // twice. Example: occurrences of 4, 5 and 6 records give 15, and with 2 satisfied
            // records live_record_count is 13.
            records += f.record_count;
            gate.unresolved_capable_record_count += f.unresolved_capable_count;
        }
        // Every satisfied record was validated when it was marked, so the
        // live records are the rest.
        gate.satisfied_record_count = state_.satisfied.size();
        gate.live_record_count = records - gate.satisfied_record_count;
        std::uint64_t satisfied_capable = 0;
        for (const RecordId& id : state_.satisfied) {
            const TemplateFacts& f = facts_of_occurrence(id.occurrence);
            // A satisfied id past the template's kind list counts as not capable instead of being
            // read out of range.
            satisfied_capable += id.record < f.unresolved_capable.size() && f.unresolved_capable[id.record];
        }
        // For example, 3 capable records with 1 of them satisfied leaves 2 unresolved live
        // records.
        gate.unresolved_live_record_count = gate.unresolved_capable_record_count - satisfied_capable;
        push(gate, operation::kGate);
    }

    void add_operations() {
        // Each edge entry carries its edge index and order, and its satisfied flag reflects the
        // state when the plan is built.
        for (std::uint64_t e = 0; e < state_.edges.size(); ++e) {
            const Edge& edge = state_.edges[static_cast<std::size_t>(e)];
            plan_.operation_stream.push_back(OperationEntry{e, edge.operation_key, edge.order, std::nullopt,
                                                            edge.source, edge.target,
                                                            state_.is_satisfied(edge.target), nullptr});
        }
        for (std::uint64_t v = 0; v < state_.overlays.size(); ++v) {
            const Overlay& overlay = state_.overlays[static_cast<std::size_t>(v)];
            // Overlay entries use order 0 and no source, and they hold a pointer into
            // state_.overlays, so the plan relies on that vector staying alive and unmoved.
            plan_.operation_stream.push_back(OperationEntry{v, overlay_operation_key(overlay), 0, v, std::nullopt,
                                                            overlay.target, state_.is_satisfied(overlay.target),
                                                            &overlay});
        }
    }

    template <class Captures>
    void push(Captures captures, std::string_view key, std::optional<RecordId> record = std::nullopt,
              std::uint64_t scope = 0) {
        // Each hygiene entry stores its key as an owned string. Entries not tied to a target keep
        // the default of no record and scope 0.
        plan_.hygiene_stream.push_back(HygieneEntry{std::move(captures), std::string(key), record, scope});
    }

    const store::Catalog& catalog_;
    const AssemblyState& state_;
    const std::optional<std::uint64_t> root_;
    Plan plan_;
    std::unordered_map<std::uint64_t, TemplateFacts> facts_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, TargetScope> target_scopes_;
};

}  // namespace

std::string overlay_operation_key(const Overlay& overlay) {
    // Identifier and external overlays map to fixed operation keys. Any other kind forms a key
    // from its own kind text, which check_registered_operations then requires to be registered.
    switch (overlay.resolved_kind) {
    case OverlayKind::Identifier: return std::string(operation::kRewriteIdentifier);
    case OverlayKind::External: return std::string(operation::kLowerExternalRef);
    default: return "quorvel.operation.overlay." + overlay.kind;
    }
}

Plan build_plan(const store::Catalog& catalog, const AssemblyState& assembly,
                std::optional<std::uint64_t> root_occurrence_index) {
    // A given root index must name an existing occurrence, otherwise StaleHandle is thrown.
    // Without one, the first occurrence that has no parent becomes the root; when every occurrence
    // has a parent, the plan has no root and gets no root entries.
    std::optional<std::uint64_t> root = root_occurrence_index;
    if (root) {
        if (*root >= assembly.occurrences.size()) throw StaleHandle("unknown native occurrence handle");
    } else {
        for (std::uint64_t o = 0; o < assembly.occurrences.size() && !root; ++o)
            if (!assembly.occurrences[static_cast<std::size_t>(o)].parent) root = o;
    }
    return PlanBuilder(catalog, assembly, root).build();
}

}  // namespace qv::assembly
