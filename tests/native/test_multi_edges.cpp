// The multi-edge operations whole materialization uses: appending elif
// clauses, merging parameter productions and collecting call arguments
// from several sources, on parsed templates.
#include <functional>
#include <string>
#include <vector>

#include "materialize/edges.h"
#include "materialize/splices.h"
#include "parser/parse.h"
#include "support/errors.h"

#include "check.h"

namespace {

using namespace qv;
using check::expect;

// A failed parse is recorded through expect, and the (possibly empty) module is still returned, so
// later checks report their own failures.
ir::Module parsed(const std::string& source) {
    parser::ParseOutcome outcome = parser::parse_module_ir(source, {});
    expect(outcome.ok, "parses: " + source);
    return std::move(outcome.module);
}

// No host here: keyword names from dict keys stay as written.
std::string as_written(std::string_view text) { return std::string(text); }

// A template entry with one record of `surface` located at `path`.
store::TemplateEntry entry_with(std::string_view surface, std::string path) {
    // Builds the smallest entry the merge functions are given: one locator at `path` and one
    // record whose surface key is `surface`.
    store::TemplateEntry entry;
    store::LocatorEntry locator;
    locator.ast_path = std::move(path);
    entry.locators.push_back(locator);
    store::RecordEntry record;
    record.surface_key = std::string(surface);
    entry.records.push_back(record);
    return entry;
}

// Returns the SchemaError message, or an empty string when `run` finishes; other exceptions
// propagate.
std::string error_of(const std::function<void()>& run) {
    try {
        run();
    } catch (const SchemaError& e) {
        return e.what();
    }
    return "";
}

// Returns null for any expression that is not a Name, so callers dereference it only where a Name
// is expected.
const ir::Text* name_of(const ir::Expr& e) {
    const auto* name = e.get_if<ir::Name>();
    return name ? &name->id : nullptr;
}

void clauses() {
    // Both productions share this entry; its locator body[0] names the production's def.
    const store::TemplateEntry elif = entry_with(surfaces::production::kElif, "body[0]");
    ir::Module first = parsed("def quorvel_elif():\n    quorvel_keep(k)\n    if x:\n        one()\n");
    ir::Module second = parsed("def quorvel_elif():\n    if y:\n        two()\n");
    ir::Module target = parsed("if a:\n    pass\nelif quorvel_elif(c):\n    pass\nelse:\n    z = 0\n");
    // The path names the test of the elif, the If at orelse[0]. The two productions' branches take
    // its place in edge order, x then y.
    materialize::append_clauses(target, "body[0]/orelse[0]/test", {{&first, &elif}, {&second, &elif}});
    const ir::If& top = target.body[0].as<ir::If>();
    const ir::If& x = top.orelse[0].as<ir::If>();
    const ir::If& y = x.orelse[0].as<ir::If>();
    expect(*name_of(*x.test) == "x" && *name_of(*y.test) == "y", "branches in edge order");
    // The placeholder's `else: z = 0` ends up as the orelse of the last appended branch.
    expect(y.orelse.size() == 1 && y.orelse[0].kind() == ir::StmtKind::Assign, "the placeholder's else part last");

    ir::Module none = parsed("if quorvel_elif(c):\n    pass\nelse:\n    z = 0\n");
    // With no edges, the if whose test is the marker disappears, and its else body takes its place
    // in the module.
    materialize::append_clauses(none, "body[0]/test", {});
    expect(none.body.size() == 1 && none.body[0].kind() == ir::StmtKind::Assign, "no edges: the else part alone");

    struct Case {
        const char* production;
        const char* target_path;
        const char* message;
    };
    // Each case breaks one rule: an else in the branch, an extra statement, the wrong def name, a
    // locator with no test step, a path ending at a non-test, or a path naming a statement that is
    // not an If.
    const Case cases[] = {
        {"def quorvel_elif():\n    if x:\n        pass\n    else:\n        pass\n", "body[0]/test",
         "native elif production branch must be an if without else"},
        {"def quorvel_elif():\n    if x:\n        pass\n    y = 1\n", "body[0]/test",
         "native elif production must contain exactly one branch"},
        {"def other():\n    if x:\n        pass\n", "body[0]/test", "native elif production function must be named quorvel_elif"},
        {"def quorvel_elif():\n    if x:\n        pass\n", "body[0]", "elif locator does not include a statement path"},
        {"def quorvel_elif():\n    if x:\n        pass\n", "body[0]/value", "elif locator must point at an if-test expression"},
        {"def quorvel_elif():\n    if x:\n        pass\n", "body[1]/test", "native elif target expected If, got Assign"},
    };
    for (const Case& c : cases) {
        ir::Module production = parsed(c.production);
        // A fresh placeholder is parsed for each case; body[1] is the `w = 1` assignment that the
        // last case points at.
        ir::Module placeholder = parsed("if quorvel_elif(c):\n    pass\nw = 1\n");
        const std::string got = error_of([&] {
            materialize::append_clauses(placeholder, c.target_path, {{&production, &elif}});
        });
        expect(got == c.message, std::string("append clauses: got \"") + got + "\", expected \"" + c.message + "\"");
        // Every failure must leave the target untouched, so all of the checks have to pass before
        // anything is spliced in.
        expect(placeholder.body.size() == 2 && placeholder.body[0].kind() == ir::StmtKind::If, "target unchanged");
    }
}

void parameters() {
    const store::TemplateEntry params = entry_with(surfaces::production::kParameter, "body[0]");
    ir::Module one = parsed("def quorvel_params(a, *r, k=1): pass\n");
    ir::Module two = parsed("def quorvel_params(b, *, m, **o): pass\n");
    ir::Module target = parsed("def f(x__quorvel_param_hole__): pass\n");
    // The merge gives positionals a then b, keyword-only parameters k and m, *r from the first
    // production and **o from the second.
    materialize::ParameterPayload merged = materialize::merged_parameters({{&one, &params}, {&two, &params}}, target);
    expect(merged.positional.size() == 2 && merged.positional[0].param.arg == "a" && merged.positional[1].param.arg == "b",
           "positional parameters in edge order");
    expect(merged.keyword_only.size() == 2 && merged.vararg && merged.kwarg, "keyword-only, *args and **kwargs merged");
    ir::Module again = parsed("def quorvel_params(*s): pass\n");
    // `one` already brings *r, so adding *s would give two varargs.
    expect(error_of([&] { materialize::merged_parameters({{&one, &params}, {&again, &params}}, target); }) ==
               "native recursive parameter materializer would create multiple varargs",
           "a second *args");
    ir::Module kwargs = parsed("def quorvel_params(**p): pass\n");
    // `two` already brings **o, so adding **p would give two kwargs.
    expect(error_of([&] { materialize::merged_parameters({{&two, &params}, {&kwargs, &params}}, target); }) ==
               "native recursive parameter materializer would create multiple kwargs",
           "a second **kwargs");
}

void arguments() {
    const store::TemplateEntry funcargs = entry_with(surfaces::production::kFuncargs, "body[0]/value");
    const store::TemplateEntry expression = entry_with(surfaces::production::kExpression, "body[0]/value");
    ir::Module calls = parsed("quorvel_funcargs(1, k=2)\n");
    ir::Module single = parsed("a + b\n");
    ir::Module target = parsed("g(*quorvel_hole(s))\n");
    // The funcargs call contributes 1 and k=2, and the expression a + b adds one more positional,
    // giving 2 positional arguments and 1 keyword.
    materialize::ArgumentPayload positional = materialize::merged_arguments(
        {{&calls, &funcargs}, {&single, &expression}}, "body[0]/value/args[0]/value", target, as_written);
    expect(positional.positional.size() == 2 && positional.keywords.size() == 1, "funcargs then one expression");

    ir::Module mapping = parsed("{'k': 1, 'm': v}\n");
    // Under a keyword-side path, the expression payload is read as a dict literal, and its entries
    // 'k' and 'm' become keywords in order.
    materialize::ArgumentPayload named =
        materialize::merged_arguments({{&mapping, &expression}}, "body[0]/value/keywords[0]/value", target,
                                      as_written);
    expect(named.positional.empty() && named.keywords.size() == 2 && *named.keywords[1].arg == "m",
           "a dict literal's entries as keywords");
    struct Case {
        const char* source;
        const char* message;
    };
    // Each payload breaks one rule for keyword payloads. The messages distinguish a non-dict
    // payload, ** unpacking, keys that are not constants, non-string keys, non-identifier keys and
    // Python keywords.
    const Case cases[] = {
        {"[1]\n", "native named-variadic expression payload must be a dict literal"},
        {"{'k': 1, **m}\n", "native named-variadic expression payload cannot contain ** unpacking"},
        {"{k: 1}\n", "native named-variadic expression payload keys must be string constants"},
        {"{1: 2}\n", "native named-variadic expression payload keys must be strings"},
        {"{'k': 1, 'a b': 2}\n", "native named-variadic expression payload keys must be identifiers"},
        {"{'k': 1, 'class': 2}\n", "native named-variadic expression payload keys must not be Python keywords"},
    };
    for (const Case& c : cases) {
        ir::Module source = parsed(c.source);
        const std::string got = error_of([&] {
            materialize::merged_arguments({{&source, &expression}}, "body[0]/value/keywords[0]/value", target,
                                          as_written);
        });
        expect(got == c.message, std::string("named variadic: got \"") + got + "\"");
    }

    // Every key is read as a name: a long dict polls the interrupt check.
    auto dict_of = [](int keys) {
        // For example, dict_of(2) parses "{'k0': 0, 'k1': 1, }".
        std::string text = "{";
        for (int i = 0; i < keys; ++i) text += "'k" + std::to_string(i) + "': " + std::to_string(i) + ", ";
        return parsed(text + "}\n");
    };
    // The returned callable holds `source` by reference, so the module must outlive each call to
    // it.
    auto keywords_of = [&](ir::Module& source) {
        return [&] {
            materialize::merged_arguments({{&source, &expression}}, "body[0]/value/keywords[0]/value", target,
                                          as_written);
        };
    };
    ir::Module many = dict_of(3000);
    expect(check::stops_when_interrupted(keywords_of(many)), "the keys of a long dict poll the interrupt check");
    ir::Module few = dict_of(10);
    // Ten keys finish before any poll stops the merge.
    expect(!check::stops_when_interrupted(keywords_of(few)), "a short one need not");
}

}  // namespace

int main() {
    clauses();
    parameters();
    arguments();
    // check::finish turns the failure count into the exit status.
    return check::finish();
}
