// The path walks other than the locator (which the Python tests reach): each
// walk's root rule, the fields it accepts and refuses, where it may end and
// the words of its messages, on one parsed template.
#include <cstdio>
#include <string>

#include "materialize/walks.h"
#include "parser/parse.h"
#include "support/errors.h"

namespace {

using namespace qv;
using materialize::Walk;

// Counts mismatches from the table and from the separate root check; main turns any nonzero count
// into exit status 1, and the run goes on after a mismatch so one run reports every failing case.
int failures = 0;

// The six top-level statements are the paths the cases index: body[0] the def, body[1] the
// assignment with the call, body[2] the for, body[3] the while, body[4] the with and body[5] the
// class. So "body[1]/value/args[1]/elts[1]" goes through the call g, its second argument [2, 3]
// and that list's second element 3, which gives Constant; body[9] and args[9] lie past the six
// statements and four arguments.
const char* kSource =
    "def f(a, b=1):\n"
    "    return a + b\n"
    "x = g(1, [2, 3], *s, k=h.i)\n"
    "for i in r:\n"
    "    pass\n"
    "while q:\n"
    "    y = z[0]\n"
    "with c:\n"
    "    pass\n"
    "class C:\n"
    "    pass\n";

// "Kind" of the node reached, or "error: message".
std::string outcome(ir::Module& module, Walk walk, const std::string& path) {
    // Only SchemaError becomes an "error:" string; any other exception leaves outcome and main
    // uncaught and ends the run.
    try {
        // A walk that succeeds is judged only by the kind name of the node it reaches, so two
        // paths ending on nodes of the same kind give the same result.
        return std::string(materialize::walk_path(module, path, walk).kind_name());
    } catch (const SchemaError& e) {
        // The "error: " prefix lets successes and refusals share one expected column, compared as
        // whole strings, so a change to any message's words fails its case.
        return std::string("error: ") + e.what();
    }
}

// One row of the table: the walk to run, its path in the template and the exact string outcome
// must produce.
struct Case {
    // Printed as its integer value when the case fails.
    Walk walk;
    const char* path;
    // Either a node kind name such as "Call" or "error: " followed by the SchemaError message.
    const char* expected;
};

// Every row runs against the same parsed module, in table order. The groups cover each walk's rule
// at the empty or "." root, index and range checks, the fields each walk may enter and the node
// kinds it may end on.
const Case kCases[] = {
    // roots
    {Walk::ExpressionRead, "", "error: expression path must resolve to an expression node"},
    {Walk::ArgumentContainer, ".", "error: expression path cannot be the module root"},
    {Walk::ExpressionReplacement, "", "error: expression replacement requires an expression path"},
    {Walk::CallPath, "", "error: call expression path cannot be the module root"},
    {Walk::StatementRead, "", "error: statement path cannot be the module root"},
    {Walk::StatementReplacement, "", "error: statement replacement requires a statement path"},
    {Walk::StatementSplice, "", "error: statement splice requires a statement path"},
    {Walk::ParameterProduction, "", "error: parameter production path must resolve to a function"},
    // first segments
    {Walk::CallPath, "x[0]", "error: native call path expected body segment, got `x`"},
    {Walk::StatementSplice, "body", "error: body splice segment requires an index"},
    {Walk::StatementReplacement, "body[9]", "error: native replacement body index is out of range"},
    {Walk::ParameterProduction, "body[1]", "error: native parameter production expected function, got Assign"},
    {Walk::ParameterProduction, "body[0]/body[0]", "error: parameter production path must point at a function statement"},
    {Walk::ParameterProduction, "body[0]", "FunctionDef"},
    // expression walks end at expressions
    {Walk::ExpressionRead, "body[1]", "error: expression path must include a statement expression field"},
    {Walk::ExpressionReplacement, "body[1]", "error: expression replacement path must include a statement expression field"},
    {Walk::CallPath, "body[1]", "error: call expression path must include a statement expression field"},
    {Walk::ExpressionRead, "body[1]/value/args[1]/elts[1]", "Constant"},
    {Walk::ExpressionRead, "body[1]/value/args", "error: args locator segment requires an index"},
    {Walk::ExpressionReplacement, "body[1]/value/args[9]", "error: native expression index is out of range"},
    {Walk::CallPath, "body[1]/value", "Call"},
    {Walk::CallPath, "body[1]/value/func", "error: native call path resolved to Name"},
    {Walk::CallPath, "body[1]/value/args", "error: call args segment requires an index"},
    {Walk::CallPath, "body[1]/value/args[9]", "error: native call arg index is out of range"},
    {Walk::CallPath, "body[1]/value/args[1]/elts[0]", "error: native call path cannot enter field `elts` on List"},
    {Walk::CallPath, "body[1]/targets[0]", "error: native call path cannot enter statement field `targets` on Assign"},
    {Walk::CallPath, "body[3]/body[0]/value", "error: native call path resolved to Subscript"},
    {Walk::CallPath, "body[3]/body[0]/targets[0]", "error: native call path cannot enter statement field `targets` on Assign"},
    // the argument container enters keywords, subscripts and starred values
    {Walk::ArgumentContainer, "body[1]/value/keywords[0]", "Attribute"},
    {Walk::ArgumentContainer, "body[1]/value/keywords", "error: call keywords segment requires an index"},
    {Walk::ArgumentContainer, "body[1]/value/keywords[1]", "error: native call keyword index is out of range"},
    {Walk::ArgumentContainer, "body[1]/value/args[2]/value", "Name"},
    {Walk::ArgumentContainer, "body[3]/body[0]/value/slice", "Constant"},
    {Walk::ArgumentContainer, "body[4]/body", "error: body expression segment requires an index"},
    {Walk::ExpressionRead, "body[1]/value/keywords[0]", "error: native expression path cannot enter field `keywords` on Call"},
    {Walk::ExpressionRead, "body[3]/body[0]", "error: native expression path cannot enter statement field `body` on While"},
    // statement walks end at statements and enter bodies only
    {Walk::StatementRead, "body[3]/body[0]", "Assign"},
    {Walk::StatementRead, "body[3]/orelse", "error: orelse statement segment requires an index"},
    {Walk::StatementRead, "body[1]/value", "error: native statement path cannot enter field `value` on Assign"},
    {Walk::StatementReplacement, "body[3]/body[0]", "error: native statement replacement cannot enter field `body` on While"},
    {Walk::StatementReplacement, "body[0]/body", "error: body replacement segment requires an index"},
    {Walk::StatementReplacement, "body[0]/body[3]", "error: native replacement body index is out of range"},
    {Walk::StatementSplice, "body[2]/body[0]", "Pass"},
    {Walk::StatementSplice, "body[2]/orelse", "error: statement splice segment requires an index"},
    {Walk::StatementSplice, "body[4]/body[0]", "error: native statement splice cannot enter field `body` on With"},
    // parameter splices enter a function's parameter object
    {Walk::ParameterSplice, "body[0]/args", "FunctionDef"},
    {Walk::ParameterSplice, "body[5]/args", "error: native parameter splice cannot enter statement field `args` on ClassDef"},
    {Walk::ParameterSplice, "body[5]/body", "error: body parameter segment requires an index"},
};

}  // namespace

int main() {
    // Parsed once with default options. If the parse fails, no case runs and the program returns 1
    // at once.
    parser::ParseOutcome parsed = parser::parse_module_ir(kSource, {});
    if (!parsed.ok) {
        std::puts("FAILED: the template parses");
        return 1;
    }
    // Each mismatch prints the walk number, the path, the result and the expected string, then the
    // loop continues with the next case.
    for (const Case& c : kCases) {
        const std::string got = outcome(parsed.module, c.walk, c.path);
        if (got != c.expected) {
            // The walk enum has no name table here, so it is shown as its integer value.
            std::printf("FAILED: walk %d on %s: got \"%s\", expected \"%s\"\n", static_cast<int>(c.walk), c.path,
                        got.c_str(), c.expected);
            ++failures;
        }
    }
    // A single expression statement serves as an expression at the root.
    parser::ParseOutcome expression = parser::parse_module_ir("x + 1\n", {});
    // "x + 1" is a binary operation, so the expected kind is BinOp.
    if (outcome(expression.module, Walk::ExpressionRead, "") != "BinOp") {
        std::puts("FAILED: the expression read walk's root rule");
        ++failures;
    }
    // "ok" is printed only when the table and the root check both pass.
    if (failures == 0) std::puts("ok");
    // The exit status is 0 only when no failures were counted, so a test runner that checks the
    // status sees any mismatch.
    return failures == 0 ? 0 : 1;
}
