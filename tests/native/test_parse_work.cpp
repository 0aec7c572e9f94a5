// The parser's work stays linear in the size of its input: for every file
// named on standard input (the standard library) and for a table of nesting
// shapes at depths up to CPython's own limits, the tokens the grammar reads
// (those read again after backtracking included) stay within a small
// multiple of the token count, and so do the nodes it builds. Nested rules that parse a prefix twice show
// up here as work that doubles with each level.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "parser/parse.h"

using namespace qv;

// Counts every failed check across the shape table and the files read from standard input. A
// failure prints and the run goes on, but main returns 1 if this counter is ever nonzero.
static int failures = 0;

// Appends n copies of s, so a count of zero or less gives the empty string. For example,
// repeat("-~", 2) is "-~-~".
static std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A source with `d` levels of `open` around `core`, each closed by `close`.
static std::string nest(const std::string& open, const std::string& core, const std::string& close, int d) {
    // For example, nest("f(", "x", ")", 2) gives "f(f(x))". Opens and closes repeat the same
    // number of times, so a shape is balanced when each close matches its open.
    return repeat(open, d) + core + repeat(close, d);
}

// Checks the work bound; `valid` says whether the source must parse.
static bool check(const std::string& label, const std::string& source, bool valid) {
    // Each source is parsed with default options. The outcome carries whether a tree was built,
    // the error text, the token count, and the counters of tokens read and nodes built.
    parser::ParseOutcome out = parser::parse_module_ir(source, parser::ParseOptions{});
    // A wrong outcome is reported before any work is measured. Returning false makes the caller
    // stop deepening this shape.
    if (out.ok != valid) {
        std::printf("FAIL %s: expected %s, got %s (%s)\n", label.c_str(), valid ? "a tree" : "an error",
                    out.ok ? "a tree" : "an error", out.error.description.c_str());
        ++failures;
        return false;
    }
    // Valid sources are read about once; explaining an error may read the
    // tokens a few more times, but never a number of times that grows with
    // the nesting.
    std::size_t limit = valid ? 2 * out.token_count + 16 : 6 * out.token_count + 16;
    // Both counters share one limit. A valid source of 100 tokens allows 216 tokens read and 216
    // nodes built, while an invalid one allows 616. The +16 covers tiny sources, where fixed
    // overhead outweighs the token count.
    if (out.tokens_read > limit || out.nodes_built > limit) {
        std::printf("FAIL %s: read %zu tokens and built %zu nodes for %zu tokens\n", label.c_str(), out.tokens_read,
                    out.nodes_built, out.token_count);
        ++failures;
        return false;
    }
    // Reached only when the outcome matched and both counters stayed within the limit.
    return true;
}

// One nesting pattern to test. make builds the source for a depth, the depth cap bounds which
// depths are tried, and valid says whether that source must parse.
struct Shape {
    const char* name;
    std::function<std::string(int)> make;
    int max_depth;  // deepest level CPython 3.12 accepts, or a little less
    bool valid;
};

int main() {
    // Shapes that add two brackets per repetition halve d to keep the nesting depth near d. At d =
    // 8, "call after a call" repeats "f(g(" four times, which gives eight open parentheses. Error
    // shapes use smaller caps where each level nests deeper.
    const std::vector<Shape> shapes = {
        {"positional call", [](int d) { return nest("f(", "x", ")", d) + "\n"; }, 199, true},
        {"call with more arguments", [](int d) { return nest("f(a, ", "x", ", b)", d) + "\n"; }, 199, true},
        {"keyword call", [](int d) { return nest("f(k=", "x", ")", d) + "\n"; }, 199, true},
        {"star call", [](int d) { return nest("f(*", "x", ")", d) + "\n"; }, 199, true},
        {"double-star call", [](int d) { return nest("f(**", "x", ")", d) + "\n"; }, 199, true},
        {"call after a call", [](int d) { return nest("f(g(", "x", "))", d / 2) + "\n"; }, 199, true},
        {"dict unpacking", [](int d) { return nest("{**", "x", "}", d) + "\n"; }, 199, true},
        {"dict values", [](int d) { return nest("{1: ", "x", "}", d) + "\n"; }, 199, true},
        {"set", [](int d) { return nest("{", "x", "}", d) + "\n"; }, 199, true},
        {"set with starred", [](int d) { return nest("{*", "x", "}", d) + "\n"; }, 199, true},
        {"list", [](int d) { return nest("[", "x", "]", d) + "\n"; }, 199, true},
        {"list of calls", [](int d) { return nest("[f(", "x", ")]", d / 2) + "\n"; }, 199, true},
        {"tuple", [](int d) { return nest("(a, ", "x", ")", d) + "\n"; }, 199, true},
        {"generator argument", [](int d) { return nest("f(", "x", " for x in y)", d) + "\n"; }, 199, true},
        {"generator", [](int d) { return nest("(", "x", " for x in y)", d) + "\n"; }, 199, true},
        {"comprehension iterables", [](int d) { return nest("[x for x in ", "y", "]", d) + "\n"; }, 199, true},
        {"subscript", [](int d) { return nest("a[", "x", "]", d) + "\n"; }, 199, true},
        {"slice", [](int d) { return nest("a[1:", "x", "]", d) + "\n"; }, 199, true},
        {"lambda default", [](int d) { return nest("(lambda a=", "x", ": a)", d) + "\n"; }, 199, true},
        {"walrus", [](int d) { return nest("(y := ", "x", ")", d) + "\n"; }, 199, true},
        {"conditional", [](int d) { return nest("(a if ", "x", " else b)", d) + "\n"; }, 199, true},
        {"f-string", [](int d) { return nest("f'{", "x", "}'", d) + "\n"; }, 140, true},
        {"await", [](int d) { return "async def g():\n    " + nest("await g(", "x", ")", d) + "\n"; }, 199, true},
        {"starred element", [](int d) { return nest("[*", "x", "]", d) + "\n"; }, 199, true},
        {"decorator", [](int d) { return "@" + nest("f(", "x", ")", d) + "\ndef g(): pass\n"; }, 199, true},
        {"decorators", [](int d) { return repeat("@f(x)\n", d * 10) + "def g(): pass\n"; }, 199, true},
        {"nested defs",
         [](int d) {
             // Level i is indented by i spaces, so each def is the body of the one before it. At d
             // = 2 this gives "def f(a=g(h(x))):", then the same line indented by one space, then
             // "pass" indented by two.
             std::string s;
             for (int i = 0; i < d; ++i) s += std::string(i, ' ') + "def f(a=g(h(x))):\n";
             return s + std::string(d, ' ') + "pass\n";
         },
         98, true},
        {"nested classes",
         [](int d) {
             // Built the same way as the nested defs, with one class per level and bases plus a
             // keyword argument on each.
             std::string s;
             for (int i = 0; i < d; ++i) s += std::string(i, ' ') + "class C(B, metaclass=M):\n";
             return s + std::string(d, ' ') + "pass\n";
         },
         98, true},
        {"with items", [](int d) { return "with (" + nest("f(", "x", ")", d) + "): pass\n"; }, 198, true},
        {"with items and as", [](int d) { return "with (" + nest("f(", "x", ")", d) + ") as y: pass\n"; }, 198, true},
        {"match subject", [](int d) { return "match " + nest("f(", "x", ")", d) + ":\n case 1: pass\n"; }, 199, true},
        {"match as a name", [](int d) { return "match(" + nest("f(", "x", ")", d) + ")\n"; }, 198, true},
        {"sequence pattern", [](int d) { return "match x:\n case " + nest("[", "y", "]", d) + ": pass\n"; }, 199, true},
        {"class pattern", [](int d) { return "match x:\n case " + nest("C(", "y", ")", d) + ": pass\n"; }, 199, true},
        {"mapping pattern", [](int d) { return "match x:\n case " + nest("{1: ", "y", "}", d) + ": pass\n"; }, 199, true},
        {"or pattern", [](int d) { return "match x:\n case " + nest("(1 | ", "y", ")", d) + ": pass\n"; }, 199, true},
        {"sum chain", [](int d) { return "y = a" + repeat(" + a", d) + "\n"; }, 2900, true},
        {"attribute chain", [](int d) { return "y = a" + repeat(".b", d) + "\n"; }, 2900, true},
        {"call chain", [](int d) { return "y = f" + repeat("()", d) + "\n"; }, 2900, true},
        {"subscript chain", [](int d) { return "y = a" + repeat("[0]", d) + "\n"; }, 2900, true},
        {"unary chain", [](int d) { return "y = " + repeat("-~", d / 2) + "a\n"; }, 2900, true},
        {"not chain", [](int d) { return "y = " + repeat("not ", d) + "a\n"; }, 2900, true},
        {"power chain", [](int d) { return "y = a" + repeat(" ** a", d) + "\n"; }, 2900, true},
        {"lambda chain", [](int d) { return "y = " + repeat("lambda: ", d) + "a\n"; }, 2900, true},
        {"conditional chain", [](int d) { return "y = " + repeat("a if b else ", d) + "c\n"; }, 2900, true},
        {"elif chain", [](int d) { return "if a: pass\n" + repeat("elif a: pass\n", d); }, 2900, true},
        // error paths: explaining the error must not multiply the work either
        {"bad comprehension target", [](int d) { return "[" + nest("[x for ", "f()", " in y]", d) + "]\n"; }, 99, false},
        {"bad target in nested comprehensions",
         [](int d) { return nest("[x for x in ", "[y for 1 in z]", "]", d) + "\n"; }, 199, false},
        {"missing comma in calls", [](int d) { return nest("f(", "a b", ")", d) + "\n"; }, 199, false},
        {"missing comma in f-string fields", [](int d) { return nest("f'{", "a b", "}'", d) + "\n"; }, 100, false},
        {"missing comma in fields in calls", [](int d) { return nest("f(x, f'{", "a b", "}')", d) + "\n"; }, 99, false},
        {"assignment in calls", [](int d) { return nest("f(", "a = b = c", ")", d) + "\n"; }, 199, false},
        // a `for` target that fails inside the explanation of another one's
        // failure, level after level
        {"assignment in comprehension targets", [](int d) { return nest("[z for (w=", "x", ") in y]", d) + "\n"; },
         99, false},
        {"unclosed assignments in comprehension targets", [](int d) { return repeat("[z for (w=", d) + "\n"; }, 99,
         false},
        {"bad with item", [](int d) { return "with (" + nest("f(", "x y", ")", d) + "): pass\n"; }, 198, false},
        // explanations that read on after the failure, each level with one
        {"stray assignments in subscripts", [](int d) { return "if x = " + nest("y[a = (", "1 +", ")]", d) + ": pass\n"; },
         99, false},
        {"stray assignments with values", [](int d) { return "if x = " + nest("y[a = ", "1 +", "]", d) + ": pass\n"; },
         199, false},
        {"invalid targets with values", [](int d) { return nest("f() = g[", "1 +", "]", d) + "\n"; }, 199, false},
        {"invalid targets without values", [](int d) { return nest("f() = g[(", "1 +", ")]", d) + "\n"; }, 99, false},
        {"positional after keyword arguments", [](int d) { return nest("f(a=1, g(a=1, ", "(b;)", "))", d) + "\n"; }, 99,
         false},
        {"generators after keywords", [](int d) { return nest("f(a=1 for a in [", "b", "])", d) + "\n"; }, 99, false},
        {"failing generators after keywords", [](int d) { return nest("f(a=1 for a in [", "(b;)", "])", d) + "\n"; },
         99, false},
        {"unbracketed comprehension targets", [](int d) { return nest("[x, y for x in [", "1 +", "]]", d) + "\n"; }, 99,
         false},
        {"juxtaposed names", [](int d) { return "a" + repeat(" b", d * 20) + " \\x\n"; }, 199, false},
        {"juxtaposed expressions", [](int d) { return "a" + repeat(" -b.c", d * 20) + " d e\n"; }, 199, false},
        {"failing f-string fields", [](int d) { return nest("f'{a + f\"{", "b +", "}\"}'", d) + "\n"; }, 2, false},
        {"annotations of tuples", [](int d) { return "a, b: " + nest("[", "1 +", "]", d) + "\n"; }, 199, false},
        {"bad match subject", [](int d) { return "match " + nest("f(", "x y", ")", d) + ":\n case 1: pass\n"; }, 198, false},
    };
    // Depths grow, and a shape stops at its first failure: work that
    // doubles per level fails at a small depth instead of running for ages.
    for (const Shape& shape : shapes) {
        // Stays true only while every depth tried so far has passed, so one failure ends the shape
        // early.
        bool ok = true;
        // Depths are tried in increasing order. Those above the shape's cap are skipped, so a
        // shape capped at 2 only runs depths 1 and 2 here.
        for (int d : {1, 2, 8, 16, 40}) {
            // After the first failure, the remaining depths are skipped instead of being parsed.
            if (ok && d <= shape.max_depth)
                ok = check(std::string(shape.name) + " at " + std::to_string(d), shape.make(d), shape.valid);
        }
        // The cap itself is tried only after all smaller depths passed. For a shape capped at 2
        // this repeats depth 2, and for one capped at 199 it adds a run at 199.
        if (ok) check(std::string(shape.name) + " at its limit", shape.make(shape.max_depth), shape.valid);
    }

    std::size_t files = 0;
    std::string path;
    // Each line of standard input is taken as one path, with no trimming.
    while (std::getline(std::cin, path)) {
        // The file is opened in binary mode, so its bytes reach the parser without newline
        // translation.
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        parser::ParseOutcome out = parser::parse_module_ir(text, parser::ParseOptions{});
        // Files always get the bound for valid sources. out.ok is not checked, so a file that
        // fails to parse counts as a failure only if its work exceeds 2 × tokens + 16.
        std::size_t limit = 2 * out.token_count + 16;
        if (out.tokens_read > limit || out.nodes_built > limit) {
            std::printf("FAIL %s: read %zu tokens and built %zu nodes for %zu tokens\n", path.c_str(), out.tokens_read,
                        out.nodes_built, out.token_count);
            ++failures;
        }
        // Counts every path read, whether or not its file passed.
        ++files;
    }
    // The file count is printed before the verdict, so a run with no input shows "0 files".
    std::printf("%zu files\n", files);
    if (failures) return 1;
    std::printf("ok\n");
    return 0;
}
