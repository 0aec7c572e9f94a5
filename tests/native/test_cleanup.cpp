// The final clean-up of materialized statement lists, on parsed modules:
// import requests lowered, collisions moved aside, unfilled fallback blocks
// and parameter holes gone, marker calls dropped, and bodies never left
// empty.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "materialize/cleanup.h"
#include "parser/parse.h"
#include "support/errors.h"

#include "check.h"

namespace {

using namespace qv;
using check::expect;

// Parses, runs the full clean-up in place, and returns the cleaned module.
ir::Module cleaned(const std::string& source) {
    parser::ParseOutcome parsed = parser::parse_module_ir(source, {});
    expect(parsed.ok, "parses: " + source);
    materialize::clean_up(parsed.module);
    return std::move(parsed.module);
}

// Returns the SchemaError message the clean-up raises, or an empty string when it succeeds.
std::string error_of(const std::string& source) {
    try {
        cleaned(source);
    } catch (const SchemaError& e) {
        return e.what();
    }
    return "";
}

// Renders an alias as `name` or `name as asname`, so the tests can compare imports as text.
std::string alias_text(const ir::Alias& a) { return a.name.str() + (a.asname ? " as " + a.asname->str() : ""); }

void imports() {
    // A `module` alone lowers to a plain `import`.
    ir::Module m = cleaned("quorvel_pyimport(module=os.path)\n");
    expect(m.body.size() == 1 && m.body[0].kind() == ir::StmtKind::Import &&
               alias_text(m.body[0].as<ir::Import>().names[0]) == "os.path",
           "import os.path");
    // A `names` tuple turns the marker into an absolute `from` import, with level 0.
    m = cleaned("quorvel_pyimport(module=collections, names=(OrderedDict, deque))\n");
    const auto& from = m.body[0].as<ir::ImportFrom>();
    expect(*from.module == "collections" && from.names.size() == 2 && alias_text(from.names[1]) == "deque" &&
               from.level == 0,
           "from collections import OrderedDict, deque");
    // `as_` gives an alias only when it is a bare name; the quoted form produces no alias.
    m = cleaned("quorvel_pyimport(module=numpy, as_=np)\nquorvel_pyimport(module=numpy, as_='np')\n");
    expect(alias_text(m.body[0].as<ir::Import>().names[0]) == "numpy as np" &&
               alias_text(m.body[1].as<ir::Import>().names[0]) == "numpy",
           "as_ a Name, or ignored");
    expect(error_of("quorvel_pyimport(names=(x,))\n") == "native pyimport marker is missing module", "missing module");
    expect(error_of("quorvel_pyimport(module=m, names=[x])\n") == "native pyimport names must be a tuple of names",
           "a list of names");
    expect(error_of("quorvel_pyimport(module=m, names=(x.y,))\n") == "native pyimport names must contain only names",
           "a dotted name among names");
    expect(error_of("quorvel_pyimport(module=m())\n") == "native pyimport module must be a dotted name",
           "a call as module");
}

void collisions() {
    // The imported `dumps` collides with the later def, so the def and the call that uses it get
    // the first scoped suffix, while the import keeps the name it asked for.
    ir::Module m = cleaned("quorvel_pyimport(module=json, names=(dumps,))\ndef dumps():\n    pass\nx = dumps()\n");
    expect(m.body[1].as<ir::FunctionDef>().name == "dumps__quorvel_scoped_1", "the def moves aside");
    const auto& call = m.body[2].as<ir::Assign>().value->as<ir::Call>();
    expect(call.func->as<ir::Name>().id == "dumps__quorvel_scoped_1", "and its uses");
    expect(m.body[0].as<ir::ImportFrom>().names[0].name == "dumps", "the import keeps the requested name");
    // When the `_1` candidate is already bound in the list, the collision takes `_2`.
    m = cleaned("quorvel_pyimport(module=json, names=(dumps,))\ndumps = 1\ndumps__quorvel_scoped_1 = 2\n");
    expect(m.body[1].as<ir::Assign>().targets[0].as<ir::Name>().id == "dumps__quorvel_scoped_2",
           "a taken candidate is skipped");
}

// n names imported at once, each bound and used by its own line: the work of
// moving them aside grows with n, not with n squared.
std::string many_collisions(std::size_t n) {
    // One import marker naming x0 … x(n-1), followed by one line per name that both rebinds it and
    // reads it, so every name collides.
    std::string source = "quorvel_pyimport(module=m, names=(";
    for (std::size_t i = 0; i < n; ++i) source += "x" + std::to_string(i) + ",";
    source += "))\n";
    for (std::size_t i = 0; i < n; ++i) source += "x" + std::to_string(i) + " = x" + std::to_string(i) + " + 1\n";
    return source;
}

std::uint64_t collision_work(std::size_t n) {
    parser::ParseOutcome parsed = parser::parse_module_ir(many_collisions(n), {});
    std::uint64_t work = 0;
    materialize::CleanupOptions options;
    options.work = &work;
    materialize::clean_up(parsed.module, options);
    // `body[n]` is the last assignment, since `body[0]` is the lowered import.
    const auto& last = parsed.module.body[n].as<ir::Assign>();
    const std::string expected = "x" + std::to_string(n - 1) + "__quorvel_scoped_1";
    expect(last.targets[0].as<ir::Name>().id == expected &&
               last.value->as<ir::BinOp>().left->as<ir::Name>().id == expected,
           "every collision is moved aside, target and use");
    return work;
}

void collision_work_is_linear() {
    const std::uint64_t small = collision_work(1000);
    const std::uint64_t large = collision_work(4000);
    // 1,000 vs 4,000 collisions: passes only if the work stays within 4.5 times, which rules out
    // quadratic growth.
    expect(large <= small * 4 + small / 2, "four times the collisions, about four times the work");
    parser::ParseOutcome parsed = parser::parse_module_ir(many_collisions(3000), {});
    expect(check::stops_when_interrupted([&] { materialize::clean_up(parsed.module); }),
           "the clean-up of one long list polls the interrupt check");
    parsed = parser::parse_module_ir(many_collisions(10), {});
    // Ten lines finish without any poll reaching the throwing check, so a short list completes
    // even under an interrupt.
    expect(!check::stops_when_interrupted([&] { materialize::clean_up(parsed.module); }), "a short one need not");
}

// A tree that is not cleaned up, made fit to compile: empty required bodies
// get a pass, optional lists and everything else stay as they are.
void required_bodies() {
    parser::ParseOutcome parsed =
        parser::parse_module_ir("def f():\n    pass\nclass C:\n    x = 1\nfor a in b:\n    pass\nelse:\n    pass\n"
                                "try:\n    pass\nexcept E:\n    pass\nmatch v:\n    case 1:\n        pass\n",
                                {});
    ir::Module& m = parsed.module;
    // Emptied, in order: the def body, the for body and its else part, a handler body and a case
    // body; the class body stays full.
    m.body[0].as<ir::FunctionDef>().body.erase(0);
    m.body[2].as<ir::For>().body.erase(0);
    m.body[2].as<ir::For>().orelse.erase(0);
    m.body[3].as<ir::Try>().handlers[0].body.erase(0);
    m.body[4].as<ir::Match>().cases[0].body.erase(0);
    materialize::fill_required_bodies(m);
    auto is_pass = [](const ir::Seq<ir::Stmt>& list) { return list.size() == 1 && list[0].kind() == ir::StmtKind::Pass; };
    expect(is_pass(m.body[0].as<ir::FunctionDef>().body), "a def body");
    // A loop's else part is optional, so it stays empty rather than getting a pass.
    expect(is_pass(m.body[2].as<ir::For>().body) && m.body[2].as<ir::For>().orelse.empty(),
           "a loop body, not its else part");
    expect(is_pass(m.body[3].as<ir::Try>().handlers[0].body), "a handler body");
    expect(is_pass(m.body[4].as<ir::Match>().cases[0].body), "a case body");
    expect(m.body[1].as<ir::ClassDef>().body[0].kind() == ir::StmtKind::Assign, "a full body is left alone");
}

void rewrites() {
    // A hole-with block bound to `quorvel_fallback` is replaced by its body, here the single
    // `run()` expression statement.
    ir::Module m = cleaned("with quorvel_hole(slot) as quorvel_fallback:\n    run()\nz = 1\n");
    expect(m.body.size() == 2 && m.body[0].kind() == ir::StmtKind::Expr, "an unfilled fallback block is its body");
    // A different target name, or a second with-item, keeps the with statement.
    m = cleaned("with quorvel_hole(slot) as other:\n    run()\nwith quorvel_hole(s) as quorvel_fallback, b:\n    run()\n");
    expect(m.body.size() == 2 && m.body[0].kind() == ir::StmtKind::With && m.body[1].kind() == ir::StmtKind::With,
           "other with statements remain");
    // Placeholder parameters are dropped from both positional and keyword-only lists.
    m = cleaned("def f(a, x__quorvel_param_hole__, *, k, y__quorvel_param_hole__):\n    pass\n");
    const auto& args = *m.body[0].as<ir::FunctionDef>().args;
    expect(args.args.size() == 1 && args.args[0].param.arg == "a" && args.kwonlyargs.size() == 1 &&
               args.kwonlyargs[0].param.arg == "k",
           "unfilled parameter holes leave");
    // A marker call used as a statement is dropped, attribute form included; as the value of an
    // assignment it stays.
    m = cleaned("quorvel_pass()\nx = quorvel_pass()\nm.quorvel_export(y)\n");
    expect(m.body.size() == 1 && m.body[0].kind() == ir::StmtKind::Assign, "marker calls dropped, only as statements");
    // Removing the marker calls empties the def body, the if body and the else part; the first two
    // get a pass, and the else part is removed.
    m = cleaned("def f():\n    quorvel_pass(x)\nif c:\n    quorvel_import(y)\nelse:\n    quorvel_export(z)\n");
    expect(m.body[0].as<ir::FunctionDef>().body.size() == 1 &&
               m.body[0].as<ir::FunctionDef>().body[0].kind() == ir::StmtKind::Pass,
           "an emptied def body gets pass");
    expect(m.body[1].as<ir::If>().body[0].kind() == ir::StmtKind::Pass && m.body[1].as<ir::If>().orelse.empty(),
           "an emptied if body gets pass, an emptied else part goes");
    // The import is lowered inside the method body, and the method-local `re` collision is renamed
    // there.
    m = cleaned("class C:\n    def m(self):\n        quorvel_pyimport(module=re)\n        re = 1\n");
    const auto& method = m.body[0].as<ir::ClassDef>().body[0].as<ir::FunctionDef>();
    expect(method.body[0].kind() == ir::StmtKind::Import &&
               method.body[1].as<ir::Assign>().targets[0].as<ir::Name>().id == "re__quorvel_scoped_1",
           "nested lists are cleaned with their own passes");
}

// Finished lists: a mark survives copies and goes with any change to the
// list's own elements; a clean-up that trusts marks does not enter a marked
// list, and the lists it rewrote are reported for marking.
void finished_lists() {
    parser::ParseOutcome parsed = parser::parse_module_ir("def f():\n    quorvel_pass(x)\n    y = 1\n", {});
    ir::Module& m = parsed.module;
    ir::Seq<ir::Stmt>& body = m.body[0].as<ir::FunctionDef>().body;
    body.mark();
    const ir::Module copy = ir::clone(m);
    expect(copy.body[0].as<ir::FunctionDef>().body.marked(), "a copy keeps the mark");
    std::vector<void*> finished;
    // The options trust marks and collect finished lists; the marked def body keeps its marker
    // call, so its size stays 2, and only the rewritten module list is reported.
    materialize::clean_up(m, {true, &finished});
    expect(body.size() == 2 && finished.size() == 1 && finished[0] == m.body.block(), "a marked list is not entered");
    materialize::mark_finished(finished);
    // After marking, the module list is marked, and the def counts as finished through its marked
    // body.
    expect(m.body.marked() && materialize::is_finished(m.body[0]), "reported lists are marked");
    ir::Seq<ir::Stmt>& kept = m.body[0].as<ir::FunctionDef>().body;
    // Any edit to the list's own elements clears its mark.
    kept.erase(0);
    expect(!kept.marked(), "a change to the list removes its mark");
}

}  // namespace

int main() {
    imports();
    collisions();
    collision_work_is_linear();
    required_bodies();
    rewrites();
    finished_lists();
    return check::finish();
}
