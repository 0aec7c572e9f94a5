// Unit tests of path selectors and the candidate search, without Python.
#include <cstdio>
#include <string>
#include <vector>

#include "assembly/assembly.h"
#include "assembly/batch.h"
#include "assembly/candidates.h"
#include "engine/engine.h"
#include "support/errors.h"

#include "check.h"

namespace {

using check::expect;
using check::failures;

using namespace qv::assembly;
using Strings = std::vector<std::string>;

// The message of the SchemaError `run` throws, or "" when it throws none.
template <class Run>
std::string schema_error(Run&& run) {
    // Only SchemaError is caught; any other exception still propagates out of the test.
    try {
        run();
    } catch (const qv::SchemaError& e) {
        return e.what();
    }
    return "";
}

void test_selector_table() {
    struct Case {
        Strings selector, path;
        bool matches;
    };
    // Going by these rows: `*` takes zero or more components, `+` one or more, `?` zero or one,
    // `.` exactly one, and a literal exactly itself; an empty selector matches only the empty
    // path, and a literal that is not the last component fails.
    const Case cases[] = {
        {{"*"}, {}, true},
        {{"*"}, {"a", "b", "c"}, true},
        {{"+"}, {}, false},
        {{"+"}, {"a", "b"}, true},
        {{"a", "?"}, {"a"}, true},
        {{"a", "?"}, {"a", "b"}, true},
        {{"a", "?"}, {"a", "b", "c"}, false},
        {{"a", "."}, {"a"}, false},
        {{"a", "."}, {"a", "b"}, true},
        {{"a", "."}, {"a", "b", "c"}, false},
        {{}, {}, true},
        {{}, {"a"}, false},
        {{"*", "b", "*"}, {"a", "b", "c"}, true},
        {{"*", "b"}, {"a", "b", "c"}, false},
        {{"x"}, {"x"}, true},
        {{"x"}, {"y"}, false},
        {{"?", "?", "a"}, {"a"}, true},
        {{"+", "+"}, {"a"}, false},
    };
    for (const Case& c : cases) expect(match_selector(c.selector, c.path) == c.matches, "selector table");
}

void test_selector_errors() {
    expect(schema_error([] { match_selector({"a*"}, {"a"}); }) ==
               "invalid path selector: reserved path selector character in \"a*\"",
           "reserved character");
    // `/` is rejected even as a whole part, not only inside one.
    expect(schema_error([] { match_selector({"/"}, {}); }) ==
               "invalid path selector: reserved path selector character in \"/\"",
           "slash alone is reserved");
    // `x` fails against `y`, so the empty part after it is never validated and nothing throws.
    expect(schema_error([] { expect(!match_selector({"x", ""}, {"y"}), "no match"); }).empty(),
           "a part never reached is not checked");
    // Here `x` matches, so the empty part is reached and rejected.
    expect(schema_error([] { match_selector({"x", ""}, {"x"}); }) == "invalid path selector: empty path selector part",
           "empty part reached");
    // "*" tries "skip the star" first: "b" is reached (and fine) before "*"
    // takes a component, and the bad part after a failing literal is not.
    expect(schema_error([] { match_selector({"*", "q", "a.b"}, {"x", "y"}); }).empty(), "literal guards the bad part");
    // With one component, the star's first try skips it and reaches `a.b`, which is rejected.
    expect(!schema_error([] { match_selector({"*", "a.b"}, {"x"}); }).empty(), "star reaches the bad part");
}

// Every "*" may take any number of components and the final literal never
// matches, so every position is visited: the memo keeps it to the product.
std::uint64_t star_work(std::size_t parts, std::size_t components) {
    // A selector of `parts` stars followed by `z` against `components` copies of `a`: the final
    // `z` never matches, which forces the whole search space to be tried.
    Strings selector(parts, "*");
    selector.push_back("z");
    Strings path(components, "a");
    std::uint64_t work = 0;
    expect(!match_selector(selector, path, &work), "no final z");
    return work;
}

void test_selector_work() {
    // 50 stars plus `z` give 51 parts, so 52 selector positions by 51 path positions, 2,652 at
    // most; 100 stars give 102 × 101 = 10,302.
    const std::uint64_t small = star_work(50, 50);
    const std::uint64_t large = star_work(100, 100);
    expect(small <= 52 * 51, "bounded by the product");
    expect(large <= 102 * 101, "bounded by the product (doubled)");
    // Requires large/small ≤ 4.2, i.e. about four times the work for twice both lengths, not
    // exponential growth.
    expect(large * 10 <= small * 42, "doubling both lengths about quadruples the work");
    std::uint64_t matched = 0;
    expect(match_selector(Strings(50, "*"), Strings(50, "a"), &matched), "fifty stars match fifty components");
    expect(matched <= 51 * 51, "matching run bounded too");
    // About nine million positions; the interrupt scope throws at its first poll, so this passes
    // only if the matcher polls during the search.
    expect(check::stops_when_interrupted([] { star_work(3000, 3000); }), "a long match polls the interrupt check");
    // A very long chain is walked without recursion.
    std::uint64_t chain = 0;
    // 200,000 `.` parts each consume exactly one component, so a recursive matcher would need
    // 200,000 frames; 200,001 counts one position per step plus the end position.
    expect(match_selector(Strings(200000, "."), Strings(200000, "a"), &chain), "long chain");
    expect(chain == 200001, "one position per step");
}

// A record entry with an inventory kind and resource name; the surface defaults to `s.hole` and
// the owner path defaults to empty.
qv::store::RecordEntry record(std::string kind, std::string name, std::string surface = "s.hole",
                              Strings owner = {}) {
    qv::store::RecordEntry r;
    r.inventory_kind = std::move(kind);
    r.resource_name = std::move(name);
    r.surface_key = std::move(surface);
    r.code_owner = std::move(owner);
    return r;
}

// One engine with a single assembly state; `add` returns the new occurrence's index, which is the
// first half of every RecordId, while the second half is the record's position in its template.
struct World {
    qv::engine::Engine engine;
    AssemblyState state;

    std::uint64_t add_template(std::vector<qv::store::RecordEntry> records) {
        qv::store::TemplateEntry entry;
        entry.records = std::move(records);
        return qv::engine::append_template(engine, std::move(entry)).index;
    }
    std::uint64_t add(std::uint64_t tmpl, Strings build_path) {
        return push_occurrence(engine, state, tmpl, std::move(build_path), std::nullopt);
    }
    std::vector<Candidate> search(const CandidateRequest& request, std::uint64_t* work = nullptr,
                                  const ProductionSource* productions = nullptr) {
        // Bindings are computed from the state's overlays and the request before each search, as
        // `search_candidates` needs them.
        EffectiveBindings bindings = query_bindings(engine, state, request);
        return search_candidates(engine, state, request, bindings, productions, work);
    }
};

std::vector<RecordId> targets(const std::vector<Candidate>& found) {
    std::vector<RecordId> out;
    for (const Candidate& c : found) out.push_back(c.target);
    return out;
}

// A query by name walks the ids filed under that name only, however many
// other records the state holds; with a renaming in force, those and the ids
// filed under the names bound to it in the binding occurrences.
void test_search_work_follows_candidates() {
    // The same expectations at 10 and 10,000 occurrences show the work does not grow with the
    // state.
    for (std::size_t occurrences : {10u, 10000u}) {
        World w;
        std::vector<qv::store::RecordEntry> ten;
        for (int k = 0; k < 10; ++k) ten.push_back(record("hole.expr", "n" + std::to_string(k)));
        const std::uint64_t common = w.add_template(ten);
        const std::uint64_t needle = w.add_template({record("hole.expr", "needle")});
        for (std::size_t o = 0; o < occurrences / 2; ++o) w.add(common, {"c"});
        const std::uint64_t at = w.add(needle, {"n"});
        // The needle occurrence sits in the middle, so an early stop at the first or last filing
        // would not pass.
        for (std::size_t o = occurrences / 2; o < occurrences; ++o) w.add(common, {"c"});

        CandidateRequest request;
        request.name = "needle";
        // The kind is listed twice; the result still has each id once.
        request.target_inventory_kinds = {"hole.expr", "hole.expr"};
        std::uint64_t work = 0;
        expect(targets(w.search(request, &work)) == std::vector<RecordId>{{at, 0}}, "needle found");
        expect(work == 1, "by name: one id walked");

        // Occurrence `at + 1`, the first `common` after the needle, renames its `n0` to `needle`,
        // so its record 0 joins the results, and the work rises to 2.
        request.identifier_bindings = {{at + 1, "n0", "needle"}};
        work = 0;
        expect(targets(w.search(request, &work)) == std::vector<RecordId>{{at, 0}, {at + 1, 0}}, "renamed found");
        expect(work == 2, "renamed: the name's ids and the renamed occurrence's ids only");
    }
}

void test_search_order_and_filters() {
    World w;
    // Record 0 is a block hole owned by C.x, record 1 an expression hole `x`, and record 2 an
    // identifier demand owned by C; occurrence 0 sits at `root`, occurrence 1 at `root/a`, and
    // marking {1, 1} satisfied removes occurrence 1's expression hole.
    const std::uint64_t t = w.add_template({record("hole.block", "b", "s.block", {"C", "x"}),
                                            record("hole.expr", "x", "s.expr"),
                                            record("identifier.demand", "x", "s.id", {"C"})});
    const std::uint64_t p = w.add_template({record("production.block", "", "p.block"),
                                            record("hole.expr", "", "s.expr"),
                                            record("production.expression", "", "p.expr")});
    w.add(t, {"root"});
    w.add(t, {"root", "a"});
    w.state.satisfied.insert({1, 1});

    CandidateRequest request;
    request.target_inventory_kinds = {"identifier.demand", "hole.expr", "hole.block", "hole.expr"};
    // The demand kind comes first ({0,2}, {1,2}), then `hole.expr` ({0,1} only), then `hole.block`
    // ({0,0}, {1,0}); the repeated `hole.expr` adds nothing.
    expect(targets(w.search(request)) == std::vector<RecordId>{{0, 2}, {1, 2}, {0, 1}, {0, 0}, {1, 0}},
           "by kind, then filing order; satisfied skipped; each id once");

    // `+` needs at least one more component, so only occurrence 1 at `root/a` qualifies.
    request.build_match = Strings{"root", "+"};
    expect(targets(w.search(request)) == std::vector<RecordId>{{1, 2}, {1, 0}}, "build selector");
    // A selector of plain components walks the records of that one path only,
    // still by kind, then filing order.
    request.build_match = Strings{"root", "a"};
    std::uint64_t work = 0;
    expect(targets(w.search(request, &work)) == std::vector<RecordId>{{1, 2}, {1, 0}}, "plain build selector");
    // 3 records + 2 × 3 = 9: the satisfied hole is walked but never checked against the selector.
    expect(work == 3 + 2 * 3, "the path's three records, three selector positions for each of the two that reach it");
    request.build_match = Strings{"nowhere"};
    expect(w.search(request).empty(), "a path no occurrence has");

    request.build_match.reset();
    // Occurrence 0's binding renames `x` to `y`, so its block hole's owner C.x reads as C.y and
    // matches; occurrence 1's owner stays C.x, and the demand's owner C is too short.
    request.owner_match = Strings{"C", "y"};
    request.identifier_bindings = {{0, "x", "y"}};
    expect(targets(w.search(request)) == std::vector<RecordId>{{0, 0}}, "owner path after renaming");

    // `s.block` holes accept `p.block` productions and `s.expr` holes accept `p.expr`; the
    // production template holds `p.block` at 0, a plain hole at 1 and `p.expr` at 2.
    qv::surfaces::SurfaceBundle bundle;
    qv::surfaces::CompatibilityRule rule;
    rule.target_surface_key = "s.block";
    rule.production_surface_key = "p.block";
    bundle.compatibility_rules.push_back(rule);
    rule.target_surface_key = "s.expr";
    rule.production_surface_key = "p.expr";
    bundle.compatibility_rules.push_back(rule);
    const qv::surfaces::CompatibilityIndex compatibility(bundle);
    ProductionSource source{compatibility, w.engine.templates[p]};
    CandidateRequest all;
    all.target_inventory_kinds = {"hole.expr", "hole.block"};
    std::vector<Candidate> found = w.search(all, nullptr, &source);
    expect(targets(found) == std::vector<RecordId>{{0, 1}, {0, 0}, {1, 0}}, "composable filter");
    // `production_records` holds positions within the production template: the expression hole
    // {0,1} is served by record 2, the block holes by record 0.
    expect(found.size() == 3 && found[0].production_records == std::vector<std::uint64_t>{2} &&
               found[1].production_records == std::vector<std::uint64_t>{0},
           "production records");
}

void test_bindings() {
    World w;
    const std::uint64_t t = w.add_template({record("identifier.demand", "x"), record("hole.expr", "")});
    w.add(t, {"r"});
    // An `identifier` overlay renames `x` to `y` only in occurrence 0; the `external` one does not
    // rename.
    w.state.overlays.push_back({"identifier", "y", {0, 0}});
    w.state.overlays.push_back({"external", "ignored", {0, 1}});
    CandidateRequest request;
    EffectiveBindings b = query_bindings(w.engine, w.state, request);
    expect(b.effective_name(0, "x") == "y" && b.effective_name(1, "x") == "x", "overlay renames in its occurrence");
    request.identifier_bindings = {{0, "x", "z"}};
    expect(query_bindings(w.engine, w.state, request).effective_name(0, "x") == "z", "request binding wins");
    // An identifier overlay whose target record has no resource name makes the binding query
    // throw.
    w.state.overlays.push_back({"identifier", "q", {0, 1}});
    expect(schema_error([&] { query_bindings(w.engine, w.state, request); }) ==
               "identifier overlay target record is missing a resource name",
           "unnamed identifier overlay target");
}

// A batch runs one search per entry on the growing state: filling the same
// block hole a thousand times walks one id per entry, however many
// occurrences (each with a hole of its own) the earlier entries added.
void test_batch_work_follows_candidates() {
    qv::engine::Engine engine = qv::engine::create_engine();
    qv::surfaces::CompatibilityRule rule;
    rule.target_surface_key = "s.block";
    rule.production_surface_key = "p.block";
    qv::surfaces::SurfaceBundle bundle;
    bundle.compatibility_rules.push_back(rule);
    qv::engine::register_bundle(engine, std::move(bundle));
    auto add_template = [&](std::vector<qv::store::RecordEntry> records) {
        qv::store::TemplateEntry entry;
        entry.records = std::move(records);
        return qv::engine::append_template(engine, std::move(entry));
    };
    // The root offers one block hole `b`; each fill adds an occurrence of `part`, whose own block
    // hole is named `inner`, so the searches for `b` never meet those new holes.
    const qv::engine::HandleRecord root = add_template({record("hole.block", "b", "s.block")});
    const qv::engine::HandleRecord part =
        add_template({record("production.block", "", "p.block"), record("hole.block", "inner", "s.block")});
    AssemblyState& state = engine.states.emplace_back();
    push_occurrence(engine, state, root.index, {"root"}, std::nullopt);

    std::vector<BatchEntry> entries(1000);
    for (BatchEntry& entry : entries) {
        entry.kind = ResourceKind::Composable;
        entry.source_template = part.index;
        entry.source_instance_name = "p";
        entry.request.name = "b";
        entry.request.target_inventory_kinds = batch_target_kinds(ResourceKind::Composable);
    }
    std::uint64_t work = 0;
    const BatchResult result = apply_batch(engine, state, entries, &work);
    // All 1000 entries fill the same hole `b`; the state ends with 1000 edges and the root plus
    // 1000 new occurrences.
    expect(result.events.size() == 1000 && result.candidate_count == 1000, "every entry filled b");
    expect(work == 1000, "one id walked per entry");
    expect(state.edges.size() == 1000 && state.occurrences.size() == 1001, "appended");
}

}  // namespace

int main() {
    test_selector_table();
    test_selector_errors();
    test_selector_work();
    test_search_work_follows_candidates();
    test_search_order_and_filters();
    test_bindings();
    test_batch_work_follows_candidates();
    // Reports through its own exit status instead of `check::finish`, with the same result.
    if (failures) return 1;
    std::printf("ok\n");
    return 0;
}
