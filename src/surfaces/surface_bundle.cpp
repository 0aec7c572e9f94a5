/*
 * Validates a read bundle and answers compatibility queries. check_keys_and_references rejects
 * repeated surface, operation and pattern keys, then patterns and rules that name surfaces or
 * operations absent from the bundle, and throws SchemaError at the first failure.
 * CompatibilityIndex keeps, per target surface, the production surfaces of rules whose both sides
 * expect only a live state. accepts consults that map before one built-in case.
 */
#include "surfaces/surface_bundle.h"

#include <algorithm>
#include <unordered_set>

#include "support/errors.h"
#include "support/quote.h"
#include "surfaces/vocabulary.h"

namespace qv::surfaces {
namespace {

// Keys met more than once, each listed once, in the order of their second
// appearance. Both checks are set lookups, so a bundle whose keys all repeat
// costs no more than one whose keys are distinct.
template <class Entries, class Key>
std::vector<std::string> duplicate_keys(const Entries& entries, Key key_of) {
    // The sets hold views into the entries' own strings, so the entries must outlive this call.
    // The key_of lambdas return const std::string& for this reason: a returned copy would die
    // after each iteration and leave a dangling view.
    std::unordered_set<std::string_view> seen, listed;
    std::vector<std::string> duplicates;
    for (const auto& entry : entries) {
        const std::string& key = key_of(entry);
        // A key is listed when its insert into seen fails and its insert into listed succeeds:
        // keys a, b, a, a, b give [a, b].
        if (!seen.insert(key).second && listed.insert(key).second) duplicates.push_back(key);
    }
    return duplicates;
}

void fail_on_duplicates(const std::vector<std::string>& keys, const char* what) {
    // The message names every repeated key of one kind at once, for example: duplicate surface
    // keys: ["x", "y"].
    if (!keys.empty())
        throw SchemaError(std::string("duplicate ") + what + " keys: " + text::quoted_list(keys));
}

bool only_live_state(const std::vector<FieldExpectation>& expectations) {
    // An empty list passes, so a rule with no expectations on a side counts as live-only on that
    // side.
    return std::all_of(expectations.begin(), expectations.end(), [](const FieldExpectation& e) {
        return e.field_name == "state" && e.expected_value == "live";
    });
}

}  // namespace

bool SurfaceBundle::has_surface(std::string_view key) const {
    return std::any_of(surfaces.begin(), surfaces.end(),
                       [&](const SurfaceEntry& s) { return s.surface_key == key; });
}

bool SurfaceBundle::has_operation(std::string_view key) const {
    return std::any_of(operations.begin(), operations.end(),
                       [&](const OperationEntry& o) { return o.operation_key == key; });
}

void check_keys_and_references(const SurfaceBundle& bundle) {
    fail_on_duplicates(duplicate_keys(bundle.surfaces, [](const SurfaceEntry& s) -> const std::string& {
                           return s.surface_key;
                       }),
                       "surface");
    fail_on_duplicates(duplicate_keys(bundle.operations, [](const OperationEntry& o) -> const std::string& {
                           return o.operation_key;
                       }),
                       "operation");
    fail_on_duplicates(duplicate_keys(bundle.patterns, [](const PatternEntry& p) -> const std::string& {
                           return p.pattern_key;
                       }),
                       "pattern");

    // Built only after the duplicate checks pass; the views point into bundle.
    std::unordered_set<std::string_view> surface_keys, operation_keys;
    for (const auto& s : bundle.surfaces) surface_keys.insert(s.surface_key);
    for (const auto& o : bundle.operations) operation_keys.insert(o.operation_key);

    // Each pattern's surface is checked before its operation, and rules are checked only after
    // every pattern passes.
    for (const auto& pattern : bundle.patterns) {
        if (!surface_keys.count(pattern.surface_key))
            throw SchemaError("pattern references unknown surface: " + pattern.surface_key);
        if (!operation_keys.count(pattern.operation_key))
            throw SchemaError("pattern references unknown operation: " + pattern.operation_key);
    }
    for (const auto& rule : bundle.compatibility_rules) {
        if (!surface_keys.count(rule.target_surface_key))
            throw SchemaError("rule references unknown target surface: " + rule.target_surface_key);
        if (!surface_keys.count(rule.production_surface_key))
            throw SchemaError("rule references unknown production surface: " + rule.production_surface_key);
    }
}

CompatibilityIndex::CompatibilityIndex(const SurfaceBundle& bundle) {
    // Rules with any other expectation are left out and never make accepts return true; several
    // rules for the same pair merge into one set entry.
    for (const auto& rule : bundle.compatibility_rules)
        if (only_live_state(rule.target_expectations) && only_live_state(rule.production_expectations))
            accepted_[rule.target_surface_key].insert(rule.production_surface_key);
}

bool CompatibilityIndex::accepts(const DemandView& demand, std::string_view production_surface_key) const {
    // find and count take the string_view directly through the transparent std::less<>
    // comparators, so no std::string is built for the lookup.
    if (auto target = accepted_.find(demand.surface_key); target != accepted_.end())
        if (target->second.count(production_surface_key)) return true;
    // Variadic call-argument holes accept any expression production unless a
    // rule says otherwise.
    return demand.surface_key == "quorvel.surface.funcargs.hole" &&
           (demand.inventory_kind == "hole.named_variadic" ||
            demand.inventory_kind == "hole.positional_variadic") &&
           production_surface_key == production::kExpression;
}

}  // namespace qv::surfaces
