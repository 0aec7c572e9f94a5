// Unit tests of the extraction logic without Python: the vocabulary, the
// walk and source validation run on trees built by hand.
#include <cstdio>
#include <string>
#include <vector>

#include "extract/inventory.h"
#include "extract/validate.h"
#include "support/errors.h"

using namespace qv;
using namespace qv::ir;

static int failures = 0;
#define CHECK(cond) do { if (!(cond)) { std::printf("FAIL line %d: %s\n", __LINE__, #cond); ++failures; } } while (0)

static Expr name(const char* id, std::uint32_t start) {
    std::string text(id);
    return Expr(Range{start, start + static_cast<std::uint32_t>(text.size())}, Name{text, ExprContext::Load});
}
static Expr call(Expr func, std::vector<Expr> args, std::uint32_t end) {
    Call c;
    Range range{func.range.start, end};
    c.func = Box<Expr>(std::move(func));
    c.args = std::move(args);
    return Expr(range, std::move(c));
}
static Stmt statement(Expr value) {
    ExprStmt s;
    Range range = value.range;
    s.value = Box<Expr>(std::move(value));
    return Stmt(range, std::move(s));
}
static Stmt if_statement(Expr test, std::vector<Stmt> body, std::uint32_t start, std::uint32_t end) {
    If s;
    s.test = Box<Expr>(std::move(test));
    s.body = std::move(body);
    return Stmt(Range{start, end}, std::move(s));
}

int main() {
    {
        // f(g, quorvel_hole(h))
        // quorvel_hole(d)
        const std::string source = "f(g, quorvel_hole(h))\nquorvel_hole(d)\n";
        Module m;
        std::vector<Expr> args;
        args.push_back(name("g", 2));
        std::vector<Expr> hole_args;
        hole_args.push_back(name("h", 18));
        args.push_back(call(name("quorvel_hole", 5), std::move(hole_args), 20));
        m.body.push_back(statement(call(name("f", 0), std::move(args), 21)));
        std::vector<Expr> block_args;
        block_args.push_back(name("d", 35));
        m.body.push_back(statement(call(name("quorvel_hole", 22), std::move(block_args), 37)));

        CHECK(!extract::find_placement_error(m, source));
        auto records = extract::extract_template_inventory(m, source, 9);
        CHECK(records.size() == 3);
        CHECK(records[0].inventory_kind() == "hole.expr");
        CHECK(records[0].ast_path == "body[0]/value/args[1]");
        CHECK(records[0].authored_summary == "h at line 1");
        CHECK(records[0].semantic_summary == "hole.expr name=h owner=. build_path=.");
        CHECK(records[1].inventory_kind() == "hole.block");
        CHECK(records[1].surface_key() == "quorvel.surface.block.hole");
        CHECK(records[1].ast_path == "body[1]/value");
        CHECK(records[1].line == 2);
        CHECK(records[2].inventory_kind() == "production.block");
        CHECK(records[2].ast_path == ".");
        CHECK(records[2].authored_summary == "__block__ at line 9");
        CHECK(extract::source_summary(9, records.size()) == "compile line=9 records=3");
    }
    {
        // if quorvel_elif(e):
        //     pass
        const std::string source = "if quorvel_elif(e):\n    pass\n";
        Module m;
        std::vector<Expr> args;
        args.push_back(name("e", 16));
        std::vector<Stmt> body;
        body.push_back(Stmt(Range{24, 28}, Pass{}));
        m.body.push_back(if_statement(call(name("quorvel_elif", 3), std::move(args), 18), std::move(body), 0, 28));
        auto error = extract::find_placement_error(m, source);
        CHECK(error && *error == "quorvel_elif(...) at line 1 is valid only in real elif position");
        bool thrown = false;
        try {
            extract::check_marker_placement(m, source);
        } catch (const SchemaError& e) {
            thrown = std::string(e.what()) == *error;
        }
        CHECK(thrown);
    }
    {
        // x
        // quorvel_insert(t, v)
        const std::string source = "x\nquorvel_insert(t, v)\n";
        Module m;
        m.body.push_back(statement(name("x", 0)));
        std::vector<Expr> args;
        args.push_back(name("t", 17));
        args.push_back(name("v", 20));
        m.body.push_back(statement(call(name("quorvel_insert", 2), std::move(args), 22)));
        auto error = extract::find_authored_insert(m, source);
        CHECK(error && *error ==
              "quorvel_insert(...) is internal emitted-source metadata and cannot be authored directly at line 2");
        // the tree is not searched when the text does not mention the marker
        CHECK(!extract::find_authored_insert(m, "x\n"));
    }
    std::printf(failures ? "failed\n" : "ok\n");
    return failures ? 1 : 0;
}
