// The generated statement-list accessor against a hand-written table: for
// every statement kind that holds statement lists, which lists it hands out,
// in which order, where each sits, and whether Python requires it to hold a
// statement; statements without lists hand out none.
#include <string>

#include "ir/statement_lists.h"
#include "parser/parse.h"

#include "check.h"

namespace {

using namespace qv;

using check::expect;

// Renders each statement list the accessor hands out as "field[index].list required|optional
// size", joined by "; " in the order they come. A negative index means the list sits directly on
// the statement, as in "body required 1". Otherwise the list sits in one element of a field, as in
// "cases[1].body required 2". A statement with no lists gives the empty string.
std::string lists_of(const ir::Stmt& s) {
    std::string out;
    ir::each_statement_list(s, [&](const ir::Seq<ir::Stmt>& list, const ir::StatementListAt& at) {
        if (!out.empty()) out += "; ";
        out += std::string(ir::field_name(at.field));
        if (at.index >= 0) out += "[" + std::to_string(at.index) + "]." + std::string(ir::field_name(at.list));
        out += at.required ? " required" : " optional";
        out += " " + std::to_string(list.size());
    });
    return out;
}

void table() {
    struct Case {
        const char* source;
        const char* lists;
    };
    // The expected strings are compared exactly, so order and counts both matter. An absent else
    // still shows as an optional list of size 0 for while and try, but a with statement has no
    // orelse at all.
    const Case cases[] = {
        {"def f():\n    pass\n", "body required 1"},
        {"async def f():\n    pass\n    pass\n", "body required 2"},
        {"class C:\n    pass\n", "body required 1"},
        {"for a in b:\n    pass\nelse:\n    pass\n    pass\n", "body required 1; orelse optional 2"},
        {"async def f():\n    async for a in b:\n        pass\n", "body required 1"},
        {"while a:\n    pass\n", "body required 1; orelse optional 0"},
        {"if a:\n    pass\nelif b:\n    pass\n", "body required 1; orelse optional 1"},
        {"with a:\n    pass\n", "body required 1"},
        {"match a:\n    case 1:\n        pass\n    case _:\n        pass\n        pass\n",
         "cases[0].body required 1; cases[1].body required 2"},
        {"try:\n    pass\nexcept A:\n    pass\nexcept B:\n    pass\n    pass\nelse:\n    pass\nfinally:\n    pass\n",
         "body required 1; handlers[0].body required 1; handlers[1].body required 2; orelse optional 1; "
         "finalbody optional 1"},
        {"try:\n    pass\nexcept* A:\n    pass\n", "body required 1; handlers[0].body required 1; orelse optional 0; "
                                                  "finalbody optional 0"},
        {"x = 1\n", ""},
        {"return\n", ""},
    };
    for (const Case& c : cases) {
        parser::ParseOutcome parsed = parser::parse_module_ir(c.source, {});
        expect(parsed.ok, std::string("parses: ") + c.source);
        if (!parsed.ok) continue;
        // Only the first top-level statement is rendered, so lists nested inside it are checked
        // separately below.
        const std::string got = lists_of(parsed.module.body[0]);
        expect(got == c.lists, std::string("statement lists of ") + c.source + ": got \"" + got + "\"");
    }
    // The async loop inside the async def, one level down.
    parser::ParseOutcome parsed = parser::parse_module_ir("async def f():\n    async for a in b:\n        pass\n"
                                                          "    else:\n        pass\n", {});
    expect(parsed.ok, "async for parses");
    if (parsed.ok) {
        // This downcast relies on the source's first statement being the async def, and it runs
        // only after a successful parse.
        const std::string got = lists_of(parsed.module.body[0].as<ir::AsyncFunctionDef>().body[0]);
        expect(got == "body required 1; orelse optional 1", "async for lists: got \"" + got + "\"");
    }
}

}  // namespace

int main() {
    table();
    return check::finish();
}
