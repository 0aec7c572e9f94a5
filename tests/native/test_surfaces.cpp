// Unit tests of the surface bundle logic, without Python.
#include <cstdio>
#include <string>

#include "support/errors.h"
#include "support/quote.h"
#include "surfaces/surface_bundle.h"

#include "check.h"

namespace {

using check::expect;
using check::failures;

using namespace qv::surfaces;

// Builds a rule with target expectations only. The production expectations keep their default
// unless set afterwards, as done for "t.mixed".
CompatibilityRule rule(std::string target, std::string production, std::vector<FieldExpectation> expectations) {
    CompatibilityRule r;
    r.target_surface_key = std::move(target);
    r.production_surface_key = std::move(production);
    r.target_expectations = std::move(expectations);
    return r;
}

void test_compatibility_rules() {
    SurfaceBundle bundle;
    bundle.compatibility_rules.push_back(rule("t.live", "p", {{"state", "live"}}));
    bundle.compatibility_rules.push_back(rule("t.dead", "p", {{"state", "dead"}}));
    bundle.compatibility_rules.push_back(rule("t.case", "p", {{"State", "live"}}));
    bundle.compatibility_rules.push_back(rule("t.empty", "p", {}));
    CompatibilityRule mixed = rule("t.mixed", "p", {{"state", "live"}});
    mixed.production_expectations = {{"state", "live"}, {"mode", "x"}};
    bundle.compatibility_rules.push_back(mixed);
    // Built once from the rules. accepts takes a target surface key with a hole kind, plus a
    // production surface key.
    const CompatibilityIndex index(bundle);

    expect(index.accepts({"t.live", "hole.block"}, "p"), "live rule matches");
    expect(!index.accepts({"t.live", "hole.block"}, "q"), "other production");
    expect(!index.accepts({"t.dead", "hole.block"}, "p"), "dead state never matches");
    expect(!index.accepts({"t.case", "hole.block"}, "p"), "field name is case-sensitive");
    expect(index.accepts({"t.empty", "hole.block"}, "p"), "empty expectations pass");
    // Its target expectation alone matches, as it does for "t.live", yet the rule is rejected once
    // production expectations are added.
    expect(!index.accepts({"t.mixed", "hole.block"}, "p"), "any other expectation blocks");
}

void test_builtin_variadic_case() {
    // No rules are given, so every acceptance here comes from the index's built-in handling of the
    // funcargs surface.
    const CompatibilityIndex none{SurfaceBundle{}};
    const char* funcargs = "quorvel.surface.funcargs.hole";
    const char* expr = "quorvel.surface.expression.production";
    expect(none.accepts({funcargs, "hole.named_variadic"}, expr), "named variadic");
    expect(none.accepts({funcargs, "hole.positional_variadic"}, expr), "positional variadic");
    expect(!none.accepts({funcargs, "hole.named_variadic"}, "quorvel.surface.block.production"),
           "only expression productions");
    expect(!none.accepts({funcargs, "hole.params"}, expr), "params kind accepts nothing");
    expect(!none.accepts({"quorvel.surface.block.hole", "hole.named_variadic"}, expr),
           "only the funcargs surface");
}

void test_quoting() {
    expect(qv::text::quote("a\"b\\c\n\r\t\x01") == "\"a\\\"b\\\\c\\n\\r\\t\\u{1}\"", "escapes");
    expect(qv::text::quote("\xc3\xa9") == "\"\xc3\xa9\"", "printable non-ASCII kept");
    // The bytes C2 85 decode to U+0085, a C1 control, so it is escaped while é is kept.
    expect(qv::text::quote("\xc2\x85") == "\"\\u{85}\"", "C1 control escaped");
    expect(qv::text::quoted_list({"a", "b"}) == "[\"a\", \"b\"]", "list");
    expect(qv::text::quoted_list({}) == "[]", "empty list");
}

void test_duplicates_before_references() {
    SurfaceBundle bundle;
    // Two surfaces share the key "a", and the pattern names keys the bundle does not hold. The
    // expected message names only the duplicate, so duplicate keys must be reported before
    // references are checked.
    bundle.surfaces = {{"a", 1, ""}, {"a", 1, ""}};
    bundle.patterns = {{"p", "t", 1, "zz", "oo", "", true, false}};
    try {
        check_keys_and_references(bundle);
        // Reached only when no error was raised, and records a failure.
        expect(false, "duplicates raise");
    } catch (const qv::SchemaError& e) {
        expect(std::string(e.what()) == "duplicate surface keys: [\"a\"]", "duplicate message");
    }
}

}  // namespace

int main() {
    test_compatibility_rules();
    test_builtin_variadic_case();
    test_quoting();
    test_duplicates_before_references();
    // "ok" is printed only when every check passed, and the exit status follows the same count.
    if (failures == 0) std::printf("ok\n");
    return failures == 0 ? 0 : 1;
}
