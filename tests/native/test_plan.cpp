// Unit tests of the materialization plan's package lookups, without Python:
// statement paths of locators, the longest-prefix scope lookup and its cost,
// and the two locator failures a package built by hand can reach.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "assembly/plan.h"
#include "ir/ast_path.h"
#include "engine/engine.h"
#include "materialize/walks.h"
#include "package/package.h"
#include "package/scope_lookup.h"
#include "support/errors.h"

#include "check.h"

namespace {

using check::expect;
using check::failures;

template <class Error, class Work>
std::string error_of(Work work) {
    try {
        work();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

using namespace qv;
using package::Id;
using package::Package;

void test_statement_paths() {
    struct Case {
        const char* locator;
        const char* statement;  // nullptr: fails
    };
    const Case cases[] = {
        {"body[10]/value", "body[10]"},
        {"body[0]/body[2]/value", "body[0]/body[2]"},
        {"/value", ""},
        {"body[0]/values", "body[0]/values"},
        {"body[6]/orelse[0]/test", "body[6]/orelse[0]/test"},
        {".", "."},
        {"", ""},
        {"value", nullptr},
        {"xvalue", nullptr},
    };
    for (const Case& c : cases) {
        if (c.statement) {
            expect(ir::marker_statement_path(c.locator) == c.statement, std::string("statement of ") + c.locator);
        } else {
            expect(error_of<SchemaError>([&] { ir::marker_statement_path(c.locator); }) ==
                       "marker locator does not include a statement path",
                   std::string("no statement in ") + c.locator);
        }
    }
}

Package with_scopes(const std::vector<std::string>& paths) {
    Package p;
    for (const std::string& path : paths) {
        package::ScopeRow row{};
        row.scope_id = p.scopes.size();
        row.ast_path = p.tables.ast_path(path);
        row.local_bindings = p.tables.binding_set(std::vector<std::string_view>{});
        p.scopes.push_back(row);
    }
    return p;
}

void test_scope_lookup() {
    // Rows: 0 module, 1 body[1], 2 body[10], 3 body[1]/body[0], 4 body[1] again, 5 body[10]/body[3]/body[0].
    const Package p =
        with_scopes({"", "body[1]", "body[10]", "body[1]/body[0]", "body[1]", "body[10]/body[3]/body[0]"});
    const package::ScopeLookup lookup(p);
    struct Case {
        const char* statement;
        std::optional<Id> scope;
    };
    const Case cases[] = {
        {"", 0},
        {"body[0]", 0},                         // the module scope is the fallback
        {"body[1]", 1},                         // a def statement belongs to its own scope, earliest row
        {"body[1]/body[2]", 1},                 // one segment beats the module's zero
        {"body[10]/body[2]", 2},                // "body[1]" is not an ancestor of "body[10]/..."
        {"body[1]/body[0]/body[4]/body[0]", 3}, // the deepest ancestor
        {"body[1]/body[01]", 1},
        {"body[10]/body[3]", 2},                // an ancestor, not a descendant
        {"body[10]/body[3]/body[0]/x", 5},
    };
    for (const Case& c : cases)
        expect(lookup.find(c.statement) == c.scope, std::string("scope of '") + c.statement + "'");

    const Package no_module = with_scopes({"body[1]"});
    expect(!package::ScopeLookup(no_module).find("body[2]/body[0]"), "no scope without a module scope");
    expect(package::ScopeLookup(no_module).find("body[1]/body[0]") == Id{0}, "a def scope without a module scope");
}

// Scopes at every depth of one branch; the statement sits at the same
// depths of another branch, so every prefix has the length of some scope
// path and none matches. The work must stay linear in the path's length.
void test_scope_lookup_work() {
    for (int depth : {64, 512, 4096}) {
        std::vector<std::string> paths{""};
        std::string decoy, statement;
        for (int d = 0; d < depth; ++d) {
            decoy += (d ? "/" : "") + std::string("body[1]");
            statement += (d ? "/" : "") + std::string("body[2]");
            paths.push_back(decoy);
        }
        const Package p = with_scopes(paths);
        const package::ScopeLookup lookup(p);
        std::uint64_t work = 0;
        expect(lookup.find(statement, &work) == Id{0}, "only the module scope holds the other branch");
        expect(work <= 2 * statement.size(), "lookup work linear at depth " + std::to_string(depth));
        std::uint64_t hit = 0;
        expect(lookup.find(decoy + "/body[0]", &hit) == Id{static_cast<Id>(depth)}, "deepest decoy scope");
        expect(hit <= 3 * decoy.size(), "hit work linear at depth " + std::to_string(depth));
    }
}

// An engine with one packaged template whose record 0 has `locator_path`
// (or no locator row when it is nullopt), a state with two occurrences of it
// and a splice edge from occurrence 1 into record 0 of occurrence 0.
std::string plan_error(std::optional<std::string> locator_path) {
    auto p = std::make_shared<Package>(with_scopes({""}));
    package::RecordRow record{};
    record.inventory_kind = p->tables.string("hole.block");
    record.locator_id = 0;
    p->records.push_back(record);
    if (locator_path) {
        package::LocatorRow locator{};
        locator.ast_path = p->tables.ast_path(*locator_path);
        p->locators.push_back(locator);
    }
    engine::Engine engine = engine::create_engine();
    surfaces::SurfaceBundle bundle;
    for (std::string_view key : {assembly::operation::kGate, assembly::operation::kKeepName,
                                 assembly::operation::kManagedImport, assembly::operation::kRename,
                                 assembly::operation::kStripMarker, assembly::operation::kSpliceBodyAtMarker})
        bundle.operations.push_back({std::string(key), 1, ""});
    qv::engine::register_bundle(engine, bundle);
    store::TemplateEntry entry;
    entry.records.resize(1);
    entry.package = p;
    engine.templates.push_back(entry);
    assembly::AssemblyState state;
    state.occurrences = {{0, {}, std::nullopt}, {0, {}, 0}};
    state.edges.push_back({std::string(assembly::operation::kSpliceBodyAtMarker), {0, 0}, 1, 0});
    return error_of<SchemaError>([&] { assembly::build_plan(engine, state, std::nullopt); });
}

void test_locator_failures() {
    expect(plan_error(std::nullopt) == "target record locator is missing", "missing locator row");
    expect(plan_error("value") == "marker locator does not include a statement path", "locator without statement");
    expect(plan_error("body[0]/value") == "<no error>", "top-level marker locator");
}

}  // namespace

int main() {
    test_statement_paths();
    test_scope_lookup();
    test_scope_lookup_work();
    test_locator_failures();
    if (failures) return 1;
    std::printf("ok\n");
    return 0;
}
