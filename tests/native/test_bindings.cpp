// The names a statement list binds, on parsed sources: every binding form,
// what is not a binding, and trees deeper than any thread stack would allow
// a recursive walk (chains of 2,900 links, about the longest CPython accepts, on a 128 KiB thread).
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ir/bindings.h"
#include "parser/parse.h"

#include "check.h"

namespace {

using namespace qv;

using check::expect;
using check::failures;

// Parses `source`, collects the names its top-level list binds, then sorts and deduplicates them,
// so a name bound twice appears once and the order matches the alphabetical expected strings;
// `expressions` is passed to the collector unchanged.
std::vector<std::string> bound(const std::string& source, bool expressions = true) {
    parser::ParseOutcome parsed = parser::parse_module_ir(source, {});
    expect(parsed.ok, "parses: " + source);
    std::vector<ir::Text> names;
    ir::collect_bound_names(parsed.module.body, names, expressions);
    std::vector<std::string> out;
    for (const ir::Text& n : names) out.push_back(n.str());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Joins with single spaces and no trailing separator, so a source that binds nothing yields the
// empty text the last table case expects.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

void forms() {
    struct Case {
        const char* source;
        const char* names;
    };
    // Going by these cases: attribute and subscript targets bind nothing, `import a.b.c` binds
    // only `a`, a star import binds nothing, a walrus in a default or a class base binds in the
    // enclosing list while the def and class bodies do not, and the final case expects nothing
    // from async loops, async with, match, type aliases or global.
    const Case cases[] = {
        {"a = b = 1\nc, (d, [e, *f]) = g\nh += 1\ni: int = 2\nj: int\n", "a b c d e f h i j"},
        {"del k, (l, m)\nx.y = 1\nz[0] = 2\n", "k l m"},
        {"for n, o in p:\n    q = 1\nelse:\n    r = 1\n", "n o q r"},
        {"with s as t, u as (v, w):\n    pass\n", "t v w"},
        {"import a.b.c\nimport d.e as f\nfrom g import h, i as j\nfrom k import *\n", "a f h j"},
        {"def f(a, b=(c := 1)):\n    d = 1\nclass C(e := object):\n    g = 1\nasync def h(): pass\n", "C c e f h"},
        {"try:\n    a = 1\nexcept E as err:\n    b = 1\nexcept (c := F):\n    pass\nelse:\n    d = 1\nfinally:\n    e = 1\n",
         "a b c d e"},
        {"while (a := f()):\n    if b:\n        c = 1\n    elif (d := 2):\n        pass\n    else:\n        e = 3\n", "a c d e"},
        {"print([x for x in y], lambda z: (w := z), {k: v for k, v in m})\nreturn_value = (r := 1)\n", "r return_value w"},
        {"async for a in b:\n    c = 1\nasync with d as e:\n    f = 1\nmatch g:\n    case h:\n        i = 1\n"
         "type T = int\nglobal j\n",
         ""},
    };
    for (const Case& c : cases) {
        const std::string got = joined(bound(c.source));
        expect(got == c.names, std::string("bound names of ") + c.source + ": got \"" + got + "\"");
    }
    // With `expressions` false, the walrus inside the call statement is not reported, while the
    // plain assignment still is.
    expect(joined(bound("print(a := 1)\nb = 2\n", false)) == "b", "expressions skipped on request");
}

// One statement's own bindings, the same for both callers but `del`.
void statement_bindings() {
    struct Case {
        const char* source;
        const char* with_deletions;
        const char* without_deletions;
    };
    // Only `del` differs between the two modes; unlike `forms`, a walrus in a class base or a call
    // statement yields nothing here, and an async def reports only its own name.
    const Case cases[] = {
        {"first, *rest = x\n", "first rest", "first rest"},
        {"async def f():\n    async for a, *b in c:\n        d = 1\n", "f", "f"},
        {"async for a, *b in c:\n    d = 1\n", "a b", "a b"},
        {"async with e as (f, g), h as i:\n    j = 1\n", "f g i", "f g i"},
        {"del k, (l, m)\n", "k l m", ""},
        {"from n import *\n", "", ""},
        {"for o in p:\n    q = 1\n", "o", "o"},
        {"print(r := 1)\n", "", ""},
        {"class S(t := object):\n    u = 1\n", "S", "S"},
    };
    for (const Case& c : cases) {
        parser::ParseOutcome parsed = parser::parse_module_ir(c.source, {});
        expect(parsed.ok, std::string("parses: ") + c.source);
        for (ir::Deletions deletions : {ir::Deletions::Bind, ir::Deletions::Skip}) {
            std::vector<ir::Text> names;
            // Only the first statement is examined, so the nested bodies in these sources must not
            // leak into the result.
            ir::collect_statement_bindings(parsed.module.body[0], names, deletions);
            std::vector<std::string> got;
            for (const ir::Text& n : names) got.push_back(n.str());
            // Sorted but not deduplicated, so a name collected twice would make the comparison
            // fail.
            std::sort(got.begin(), got.end());
            const char* want = deletions == ir::Deletions::Bind ? c.with_deletions : c.without_deletions;
            expect(joined(got) == want, std::string("statement bindings of ") + c.source + ": got \"" + joined(got) + "\"");
        }
    }
}

// Runs `body` on a new thread with a `bytes`-sized stack and joins before returning, so anything
// `body` captures by reference stays alive while it runs; if the thread cannot start, `body` never
// runs and a failure is counted.
void on_thread(std::size_t bytes, const std::function<void()>& body) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t thread;
    // A non-capturing lambda converts to the plain function pointer `pthread_create` takes; it
    // recovers the `std::function` from the void pointer.
    auto start = [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body)) != 0) {
        expect(false, "thread starts");
    } else {
        pthread_join(thread, nullptr);
    }
    pthread_attr_destroy(&attr);
}

// Operator and attribute chains parse as loops into trees as deep as they
// are long; the scan keeps its stack bounded and finds the walrus at the
// bottom.
void deep_chains() {
    // 2,900 links give trees 2,900 levels deep; the bound `y` and `w` sit at the leftmost operand,
    // at the bottom.
    const int links = 2900;
    std::string sum = "x = (y := 0)";
    for (int i = 0; i < links; ++i) sum += " + a";
    std::string attributes = "z = (w := v)";
    for (int i = 0; i < links; ++i) attributes += ".b";
    parser::ParseOutcome first = parser::parse_module_ir(sum + "\n", {});
    parser::ParseOutcome second = parser::parse_module_ir(attributes + "\n", {});
    expect(first.ok && second.ok, "deep chains parse");
    // Parsing is done on the main thread above; only the binding scan runs on the 128 KiB stack,
    // so this tests the scan alone.
    on_thread(128 * 1024, [&] {
        std::vector<ir::Text> names;
        ir::collect_bound_names(first.module.body, names);
        ir::collect_bound_names(second.module.body, names);
        std::vector<std::string> got;
        for (const ir::Text& n : names) got.push_back(n.str());
        std::sort(got.begin(), got.end());
        // `x` and `z` come from the assignments, `y` and `w` from the walruses at the bottom of
        // each chain.
        expect(joined(got) == "w x y z", "deep chains on a small stack: got " + joined(got));
    });
}

}  // namespace

int main() {
    forms();
    statement_bindings();
    deep_chains();
    return check::finish();
}
