/*
 * Moves a surface bundle between Python dicts and the C++ SurfaceBundle and exposes it to Python.
 * read_surface_bundle reads the dict list by list and validates it with check_keys_and_references;
 * surface_bundle_snapshot_dict builds a fresh dict back from the struct. register_surface_bundle
 * reads, snapshots and stores a bundle on an open engine, once per engine. surface_bundle_snapshot
 * rebuilds the dict from the stored bundle on each call.
 */
#include "surfaces/surfaces_py.h"

#include "engine/engine_py.h"
#include "module/dict_reader.h"
#include "module/errors.h"
#include "module/function.h"
#include "module/pyvalue.h"

namespace qv::surfaces {
namespace {

using py::DictReader;

// Collects every dict under `name` into field and value pairs, in list order.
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

// Keys go in sorted order, as in every dict built below.
py::Ref expectations_list(const std::vector<FieldExpectation>& expectations) {
    py::Ref list = py::new_list();
    for (const auto& e : expectations) {
        py::Ref d = py::new_dict();
        py::set_item(d.get(), "expected_value", py::str(e.expected_value));
        py::set_item(d.get(), "field_name", py::str(e.field_name));
        py::append(list.get(), d);
    }
    return list;
}

}  // namespace

SurfaceBundle read_surface_bundle(PyObject* bundle_dict) {
    DictReader bundle(bundle_dict);
    SurfaceBundle out;
    // Only schema version 1 is accepted, and it is checked before any list is read.
    if (bundle.u32("schema_version") != 1) throw SchemaError("unsupported surface bundle schema");

    // The lists are read in a fixed order: surfaces, operations, patterns, then rules.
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
        // An empty template key fails here, while the patterns are read, before the bundle-wide
        // key checks run.
        if (p.template_key.empty()) throw SchemaError("pattern template_key must not be empty");
        out.patterns.push_back(std::move(p));
    });
    bundle.dicts("compatibility_rules", [&](const DictReader& e) {
        CompatibilityRule r;
        // Both nested dicts are fetched first, and their Refs stay in scope while the readers
        // below use them.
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

    // Runs only once all four lists are read, so an error from reading a later list comes before
    // any duplicate or reference error.
    check_keys_and_references(out);

    // bundle_key and bundle_signature are read last, so a bundle that fails validation never
    // reaches them.
    out.bundle_key = bundle.str("bundle_key");
    out.bundle_signature = bundle.str("bundle_signature");
    return out;
}

// Keys are inserted in sorted order at every level, which makes the dict's iteration order sorted.
py::Ref surface_bundle_snapshot_dict(const SurfaceBundle& bundle) {
    py::Ref dict = py::new_dict();
    py::set_item(dict.get(), "bundle_key", py::str(bundle.bundle_key));
    py::set_item(dict.get(), "bundle_signature", py::str(bundle.bundle_signature));

    py::Ref rules = py::new_list();
    for (const auto& r : bundle.compatibility_rules) {
        py::Ref rule = py::new_dict();
        py::Ref predicate = py::new_dict();
        py::set_item(predicate.get(), "production_expectations", expectations_list(r.production_expectations));
        py::set_item(predicate.get(), "target_expectations", expectations_list(r.target_expectations));
        py::set_item(rule.get(), "predicate", predicate);
        py::set_item(rule.get(), "production_surface_key", py::str(r.production_surface_key));
        py::Ref policy = py::new_dict();
        py::set_item(policy.get(), "policy_key", py::str(r.policy_key));
        py::set_item(policy.get(), "summary", py::str(r.summary));
        py::set_item(rule.get(), "result_policy", policy);
        py::set_item(rule.get(), "target_surface_key", py::str(r.target_surface_key));
        py::append(rules.get(), rule);
    }
    py::set_item(dict.get(), "compatibility_rules", rules);

    py::Ref operations = py::new_list();
    for (const auto& o : bundle.operations) {
        py::Ref op = py::new_dict();
        py::set_item(op.get(), "operation_key", py::str(o.operation_key));
        py::set_item(op.get(), "summary", py::str(o.summary));
        // Versions are u32 in the struct and go out through the u64 converter.
        py::set_item(op.get(), "version", py::u64(o.version));
        py::append(operations.get(), op);
    }
    py::set_item(dict.get(), "operations", operations);

    py::Ref patterns = py::new_list();
    for (const auto& p : bundle.patterns) {
        py::Ref pattern = py::new_dict();
        py::set_item(pattern.get(), "diagnostic_only", py::boolean(p.diagnostic_only));
        py::set_item(pattern.get(), "enabled", py::boolean(p.enabled));
        py::set_item(pattern.get(), "operation_key", py::str(p.operation_key));
        py::set_item(pattern.get(), "pattern_key", py::str(p.pattern_key));
        py::set_item(pattern.get(), "summary", py::str(p.summary));
        py::set_item(pattern.get(), "surface_key", py::str(p.surface_key));
        py::set_item(pattern.get(), "template_key", py::str(p.template_key));
        py::set_item(pattern.get(), "version", py::u64(p.version));
        py::append(patterns.get(), pattern);
    }
    py::set_item(dict.get(), "patterns", patterns);

    // Written from the struct's field, which reading never sets, so it is 1, the only version
    // read_surface_bundle accepts.
    py::set_item(dict.get(), "schema_version", py::u64(bundle.schema_version));

    py::Ref surfaces = py::new_list();
    for (const auto& s : bundle.surfaces) {
        py::Ref surface = py::new_dict();
        py::set_item(surface.get(), "summary", py::str(s.summary));
        py::set_item(surface.get(), "surface_key", py::str(s.surface_key));
        py::set_item(surface.get(), "version", py::u64(s.version));
        py::append(surfaces.get(), surface);
    }
    py::set_item(dict.get(), "surfaces", surfaces);
    return dict;
}

namespace {

// Reading, validation and the snapshot all happen before the already-registered check, so a
// malformed dict reports its own schema error even on an engine that already has a bundle.
QV_FUNCTION(register_surface_bundle, (engine::ExclusiveEngineParam{"engine"}, frame::DictParam{"bundle"}),
            [](engine::Engine& engine, PyObject* bundle_dict) {
                engine::ensure_open(engine);
                SurfaceBundle bundle = read_surface_bundle(bundle_dict);
                // The snapshot is taken before the bundle is moved into the engine, which leaves
                // the local one empty; the caller gets back the dict rebuilt from the fields that
                // were read.
                py::Ref snapshot = surface_bundle_snapshot_dict(bundle);
                if (engine.surface_bundle) throw SchemaError("surface bundle is already registered");
                engine::register_bundle(engine, std::move(bundle));
                return snapshot;
            });

// Fails with a SchemaError until a bundle is registered; each call builds a new dict from the
// stored bundle.
QV_FUNCTION(surface_bundle_snapshot, (engine::SharedEngineParam{"engine"}), [](const engine::Engine& engine) {
    engine::ensure_open(engine);
    if (!engine.surface_bundle) throw SchemaError("surface bundle has not been registered");
    return surface_bundle_snapshot_dict(*engine.surface_bundle);
});

}  // namespace
}  // namespace qv::surfaces
