/*
 * Converts a caller's surface-bundle dict into a SurfaceBundle, turns a SurfaceBundle back into a
 * snapshot dict, and exposes both to Python as engine functions. Reading goes through DictReader
 * calls in a fixed order, and that order decides which check fails first. Writing goes through the
 * row_kind tables, whose keys and nesting match what the reader takes in. register_surface_bundle
 * reads, validates and snapshots a bundle before storing it on an exclusively borrowed engine.
 * surface_bundle_snapshot rebuilds the snapshot from the stored bundle under a shared borrow.
 */
#include "boundary/surfaces_py.h"

#include "boundary/engine_py.h"
#include "py/dict_reader.h"
#include "py/exceptions.h"
#include "py/function.h"
#include "py/pyvalue.h"
#include "py/rows.h"

namespace qv::surfaces {
namespace {

using py::DictReader;

// Walks the list of dicts under `name` in list order, taking field_name before expected_value from
// each entry; it is used for both sides of a rule's predicate.
std::vector<FieldExpectation> read_expectations(const DictReader& predicate, const char* name) {
    std::vector<FieldExpectation> out;
    predicate.dicts(name, [&](const DictReader& e) {
        FieldExpectation expectation;
        expectation.field_name = e.str("field_name");
        expectation.expected_value = e.str("expected_value");
        out.push_back(std::move(expectation));
    });
    return out;
}

using enum py::ValueKind;

// The bundle's snapshot, keys in sorted order at every level.
constexpr auto kExpectations = py::row_kind(
    py::field<Text, &FieldExpectation::expected_value>("expected_value"),
    py::field<Text, &FieldExpectation::field_name>("field_name"));

// A rule's two expectation lists sit in a nested "predicate" dict, as the reader takes them;
// py::part writes that sub-dict from fields of the same CompatibilityRule.
constexpr auto kRulePredicates = py::row_kind(
    py::rows<&CompatibilityRule::production_expectations, kExpectations>("production_expectations"),
    py::rows<&CompatibilityRule::target_expectations, kExpectations>("target_expectations"));

constexpr auto kRulePolicies = py::row_kind(
    py::field<Text, &CompatibilityRule::policy_key>("policy_key"),
    py::field<Text, &CompatibilityRule::summary>("summary"));

// Rule rows hold both nested parts and the two surface keys, in sorted order: predicate,
// production_surface_key, result_policy, target_surface_key.
constexpr auto kRules = py::row_kind(
    py::part<kRulePredicates>("predicate"),
    py::field<Text, &CompatibilityRule::production_surface_key>("production_surface_key"),
    py::part<kRulePolicies>("result_policy"),
    py::field<Text, &CompatibilityRule::target_surface_key>("target_surface_key"));

constexpr auto kOperations = py::row_kind(
    py::field<Text, &OperationEntry::operation_key>("operation_key"),
    py::field<Text, &OperationEntry::summary>("summary"),
    py::field<Int, &OperationEntry::version>("version"));

constexpr auto kPatterns = py::row_kind(
    py::field<Bool, &PatternEntry::diagnostic_only>("diagnostic_only"),
    py::field<Bool, &PatternEntry::enabled>("enabled"),
    py::field<Text, &PatternEntry::operation_key>("operation_key"),
    py::field<Text, &PatternEntry::pattern_key>("pattern_key"),
    py::field<Text, &PatternEntry::summary>("summary"),
    py::field<Text, &PatternEntry::surface_key>("surface_key"),
    py::field<Text, &PatternEntry::template_key>("template_key"),
    py::field<Int, &PatternEntry::version>("version"));

constexpr auto kSurfaces = py::row_kind(
    py::field<Text, &SurfaceEntry::summary>("summary"),
    py::field<Text, &SurfaceEntry::surface_key>("surface_key"),
    py::field<Int, &SurfaceEntry::version>("version"));

// The top level has the same seven keys that read_surface_bundle reads, so a snapshot has the
// input's shape.
constexpr auto kBundle = py::row_kind(
    py::field<Text, &SurfaceBundle::bundle_key>("bundle_key"),
    py::field<Text, &SurfaceBundle::bundle_signature>("bundle_signature"),
    py::rows<&SurfaceBundle::compatibility_rules, kRules>("compatibility_rules"),
    py::rows<&SurfaceBundle::operations, kOperations>("operations"),
    py::rows<&SurfaceBundle::patterns, kPatterns>("patterns"),
    py::field<Int, &SurfaceBundle::schema_version>("schema_version"),
    py::rows<&SurfaceBundle::surfaces, kSurfaces>("surfaces"));

// The build fails if any table lists its keys out of order, so every written dict follows sorted
// key order.
static_assert(kExpectations.keys_sorted() && kRulePredicates.keys_sorted() && kRulePolicies.keys_sorted() &&
              kRules.keys_sorted() && kOperations.keys_sorted() && kPatterns.keys_sorted() &&
              kSurfaces.keys_sorted() && kBundle.keys_sorted());

}  // namespace

SurfaceBundle read_surface_bundle(PyObject* bundle_dict) {
    DictReader bundle(bundle_dict);
    SurfaceBundle out;
    // The version is checked before any list is read, so a bundle with schema_version 2 fails here
    // whatever else is wrong with it.
    if (bundle.u32("schema_version") != 1) throw SchemaError("unsupported surface bundle schema");

    bundle.dicts("surfaces", [&](const DictReader& e) {
        SurfaceEntry s;
        s.surface_key = e.str("surface_key");
        s.version = e.u32("version");
        s.summary = e.str("summary");
        out.surfaces.push_back(std::move(s));
    });
    bundle.dicts("operations", [&](const DictReader& e) {
        OperationEntry o;
        o.operation_key = e.str("operation_key");
        o.version = e.u32("version");
        o.summary = e.str("summary");
        out.operations.push_back(std::move(o));
    });
    bundle.dicts("patterns", [&](const DictReader& e) {
        PatternEntry p;
        p.template_key = e.str("template_key");
        p.pattern_key = e.str("pattern_key");
        p.version = e.u32("version");
        p.surface_key = e.str("surface_key");
        p.operation_key = e.str("operation_key");
        p.summary = e.str("summary");
        p.enabled = e.boolean("enabled");
        p.diagnostic_only = e.boolean("diagnostic_only");
        // This check runs only after all eight fields are read, so a missing field in the same
        // entry is reported before an empty template_key.
        if (p.template_key.empty()) throw SchemaError("pattern template_key must not be empty");
        out.patterns.push_back(std::move(p));
    });
    bundle.dicts("compatibility_rules", [&](const DictReader& e) {
        CompatibilityRule r;
        // Both nested dicts are fetched before the surface keys, so a missing predicate or
        // result_policy is reported ahead of them. Inside the predicate, target expectations are
        // read before production ones.
        py::Ref predicate = e.dict("predicate");
        py::Ref policy = e.dict("result_policy");
        r.target_surface_key = e.str("target_surface_key");
        r.production_surface_key = e.str("production_surface_key");
        DictReader predicate_reader(predicate.get());
        r.target_expectations = read_expectations(predicate_reader, "target_expectations");
        r.production_expectations = read_expectations(predicate_reader, "production_expectations");
        DictReader policy_reader(policy.get());
        r.policy_key = policy_reader.str("policy_key");
        r.summary = policy_reader.str("summary");
        out.compatibility_rules.push_back(std::move(r));
    });

    // Key and reference checks run over the four finished lists before bundle_key and
    // bundle_signature are read, so a bad reference is reported even when those keys are missing.
    check_keys_and_references(out);

    out.bundle_key = bundle.str("bundle_key");
    out.bundle_signature = bundle.str("bundle_signature");
    return out;
}

// Builds a new dict on every call; nothing is cached on the bundle.
py::Ref surface_bundle_snapshot_dict(const SurfaceBundle& bundle) { return py::row_dict(kBundle, bundle); }

namespace {

QV_FUNCTION(register_surface_bundle, (engine::ExclusiveEngineParam{"engine"}, frame::DictParam{"bundle"}),
            [](engine::Engine& engine, PyObject* bundle_dict) {
                engine::ensure_open(engine);
                SurfaceBundle bundle = read_surface_bundle(bundle_dict);
                py::Ref snapshot = surface_bundle_snapshot_dict(bundle);
                // The duplicate check comes after reading and snapshotting, so a malformed bundle
                // reports its own schema error even when a bundle is already registered. The
                // snapshot must be built before the move into register_bundle, because bundle is
                // not usable after it.
                if (engine.surface_bundle) throw SchemaError("surface bundle is already registered");
                engine::register_bundle(engine, std::move(bundle));
                return snapshot;
            });

QV_FUNCTION(surface_bundle_snapshot, (engine::SharedEngineParam{"engine"}), [](const engine::Engine& engine) {
    engine::ensure_open(engine);
    // Each call builds a fresh dict from the stored bundle.
    if (!engine.surface_bundle) throw SchemaError("surface bundle has not been registered");
    return surface_bundle_snapshot_dict(*engine.surface_bundle);
});

}  // namespace
}  // namespace qv::surfaces
