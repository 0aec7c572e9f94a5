// Unit tests of the IR's memory model, without Python: trees live in an
// arena, lists grow and splice in place, copies are deep and independent of
// the tree they came from, and counting and copying chains far deeper than
// any parse yields stay within a small thread stack.
#include <pthread.h>

#include <cstdio>
#include <string>
#include <utility>

#include "ir/ir.h"
#include "support/stack_limit.h"

#include "check.h"

namespace {

using namespace qv::ir;

using check::expect;
using check::failures;

constexpr int kDepth = 100000;

Expr name(Arena& a, const char* id = "x") { return Expr(Range{}, Name{a.text(id), ExprContext::Load}); }

// a.b.b.b...: each Attribute boxes the one before.
Expr attribute_chain(Arena& a, int depth) {
    Expr e = name(a);
    for (int i = 0; i < depth; ++i) e = Expr(Range{}, Attribute{a.box(std::move(e)), a.text("b"), ExprContext::Load});
    return e;
}

// - - - x, with a binary operation every tenth link: boxes of two kinds.
Expr unary_chain(Arena& a, int depth) {
    Expr e = name(a);
    for (int i = 0; i < depth; ++i) {
        if (i % 10 == 0) e = Expr(Range{}, BinOp{a.box(std::move(e)), BinOperator::Add, a.box(name(a))});
        else e = Expr(Range{}, UnaryOp{UnaryOperator::USub, a.box(std::move(e))});
    }
    return e;
}

// if/elif/elif...: each If sits alone in the orelse of the one before.
Stmt elif_chain(Arena& a, int depth) {
    auto link = [&] {
        If node{a.box(name(a)), {}, {}};
        node.body.push_back(a, Stmt(Range{}, Pass{}));
        return node;
    };
    Stmt s(Range{}, link());
    for (int i = 0; i < depth; ++i) {
        If before = link();
        before.orelse.push_back(a, std::move(s));
        s = Stmt(Range{}, std::move(before));
    }
    return s;
}

void add_expression(Module& m, Expr e) { m.body.push_back(m.arena, Stmt(Range{}, ExprStmt{m.arena.box(std::move(e))})); }

// Counting works at any depth; a deep copy either works or fails cleanly
// with the copy's wording; freeing is releasing the arena's chunks.
void deep_trees() {
    {
        Module m;
        add_expression(m, attribute_chain(m.arena, kDepth));
        expect(count_nodes(m).total() == 2 + kDepth + 1u, "attribute chain counts");
        try {
            Module copy = clone(m);
            expect(count_nodes(copy).total() == 2 + kDepth + 1u, "copied attribute chain counts");
        } catch (const qv::stack::Exhausted& e) {
            expect(std::string(e.during) == "syntax tree copy", "copy fails with its wording");
        }
    }
    {
        Module m;
        add_expression(m, unary_chain(m.arena, kDepth));
        expect(count_nodes(m).total() == 2 + kDepth + 1u + kDepth / 10, "unary and binary chain counts");
    }
    {
        Module m;
        m.body.push_back(m.arena, elif_chain(m.arena, kDepth));
        // Module + per If: If, Name, Pass
        expect(count_nodes(m).total() == 1 + 3 * (kDepth + 1u), "elif chain counts");
        try {
            Module copy = clone(m);
            expect(count_nodes(copy).total() == 1 + 3 * (kDepth + 1u), "copied elif chain counts");
        } catch (const qv::stack::Exhausted& e) {
            expect(std::string(e.during) == "syntax tree copy", "copy fails with its wording");
        }
    }
}

void* run(void*) {
    deep_trees();
    return nullptr;
}

// A copy shares nothing with its original: it outlives it, and editing one
// leaves the other as it was.
void copies_are_independent() {
    Module copy;
    {
        Module m;
        add_expression(m, attribute_chain(m.arena, 50));
        m.body.push_back(m.arena, elif_chain(m.arena, 50));
        copy = clone(m);
        expect(count_nodes(copy).total() == count_nodes(m).total(), "copied tree counts the same");
        expect(copy.body[0].as<ExprStmt>().value.get() != m.body[0].as<ExprStmt>().value.get(), "copy is deep");
        m.body[0].as<ExprStmt>().value->as<Attribute>().attr = m.arena.text("renamed");
        m.body.erase(1);
    }
    // The original's arena is gone: everything read here is the copy's own.
    expect(copy.body.size() == 2, "copy keeps its statements");
    expect(copy.body[0].as<ExprStmt>().value->as<Attribute>().attr == "b", "copy keeps its identifiers");
    expect(count_nodes(copy).total() == 1 + 1 + 51 + 3 * 51u, "copy counts after the original is freed");
}

// Lists grow, splice and shrink in place; texts tell empty from absent.
void lists_and_texts() {
    Arena a;
    Seq<Expr> list;
    for (int i = 0; i < 1000; ++i) list.push_back(a, name(a, i % 2 ? "odd" : "even"));
    expect(list.size() == 1000 && list[999].as<Name>().id == "odd", "pushed elements stay in order");
    Expr inserted[2] = {name(a, "p"), name(a, "q")};
    list.insert(a, 1, inserted, 2);
    expect(list.size() == 1002 && list[1].as<Name>().id == "p" && list[2].as<Name>().id == "q" &&
               list[3].as<Name>().id == "odd",
           "insert splices in place");
    list.erase(0, 3);
    expect(list.size() == 999 && list[0].as<Name>().id == "odd", "erase closes the gap");

    // replace: one element for none, one or several, the rest kept in order.
    auto ids = [](const Seq<Expr>& l) {
        std::string out;
        for (const Expr& e : l) out += std::string(e.as<Name>().id.view()) + " ";
        return out;
    };
    Seq<Expr> small;
    for (const char* id : {"a", "hole", "b"}) small.push_back(a, name(a, id));
    Expr one[1] = {name(a, "x")};
    small.replace(a, 1, one, 1);
    expect(ids(small) == "a x b ", "replace by one");
    Expr three[3] = {name(a, "p"), name(a, "q"), name(a, "r")};
    small.replace(a, 1, three, 3);
    expect(ids(small) == "a p q r b ", "replace by several");
    small.replace(a, 4, nullptr, 0);
    expect(ids(small) == "a p q r ", "replace by none");

    OptText absent;
    OptText empty = a.opt(a.text(""));
    expect(!absent && empty && (*empty).empty(), "an empty text is present");

    // Nodes are packed into chunks with no per-node overhead, and the
    // chunks, which double in size, reserve at most about twice that.
    Arena nodes;
    for (int i = 0; i < 100000; ++i) nodes.box(Expr(Range{}, Name{Text("x", 1), ExprContext::Load}));
    expect(nodes.used_bytes() == 100000 * sizeof(Expr), "nodes take their own size and nothing more");
    expect(nodes.reserved_bytes() <= 2 * nodes.used_bytes() + (std::size_t(4) << 20), "chunks grow geometrically");
}

}  // namespace

int main() {
    copies_are_independent();
    lists_and_texts();
    deep_trees();  // main thread

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 128 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, run, nullptr) != 0) {
        std::printf("FAILED: no thread\n");
        return 1;
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);

    if (failures) return 1;
    std::printf("ok\n");
    return 0;
}
