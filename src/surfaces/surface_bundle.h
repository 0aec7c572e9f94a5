// The surface bundle: the vocabulary of surfaces, operations, patterns and
// compatibility rules that one engine carries once registered.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv::surfaces {

struct SurfaceEntry {
    std::string surface_key;
    std::uint32_t version = 0;
    std::string summary;
};

struct OperationEntry {
    std::string operation_key;
    std::uint32_t version = 0;
    std::string summary;
};

struct PatternEntry {
    std::string pattern_key;
    std::string template_key;
    std::uint32_t version = 0;
    std::string surface_key;
    std::string operation_key;
    std::string summary;
    bool enabled = false;
    bool diagnostic_only = false;
};

struct FieldExpectation {
    std::string field_name;
    std::string expected_value;
};

struct CompatibilityRule {
    std::string target_surface_key;
    std::string production_surface_key;
    std::vector<FieldExpectation> target_expectations;
    std::vector<FieldExpectation> production_expectations;
    std::string policy_key;
    std::string summary;
};

struct SurfaceBundle {
    std::string bundle_key;
    std::string bundle_signature;
    std::vector<SurfaceEntry> surfaces;
    std::vector<OperationEntry> operations;
    std::vector<PatternEntry> patterns;
    std::vector<CompatibilityRule> compatibility_rules;
    std::uint32_t schema_version = 1;

    bool has_surface(std::string_view key) const;
    bool has_operation(std::string_view key) const;
};

// Checks the key invariants of a fully read bundle: duplicate surface, then
// operation, then pattern keys; then the references of patterns and rules.
// Throws SchemaError with the first failure.
void check_keys_and_references(const SurfaceBundle& bundle);

// What the compatibility test needs to know of a demand record.
struct DemandView {
    std::string_view surface_key;
    std::string_view inventory_kind;
};

// The bundle's compatibility test, with its rules gathered into the (target
// surface, production surface) pairs they accept when the bundle is
// registered, so that a search pays nothing per rule.
class CompatibilityIndex {
public:
    explicit CompatibilityIndex(const SurfaceBundle& bundle);
    // Whether a production on `production_surface_key` may fill the demand.
    bool accepts(const DemandView& demand, std::string_view production_surface_key) const;

private:
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> accepted_;
};

}  // namespace qv::surfaces
