// Unit tests of the IR's memory handling on deep trees, without Python:
// freeing, copying and counting chains far deeper than any parse yields, on
// a thread with a small stack.
#include <pthread.h>

#include <cstdio>
#include <string>
#include <utility>

#include "ir/ir.h"
#include "support/stack_limit.h"

namespace {

using namespace qv::ir;

int failures = 0;

void expect(bool ok, const char* what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what);
        ++failures;
    }
}

constexpr int kDepth = 100000;

Expr name() { return Expr(Range{}, Name{"x", ExprContext::Load}); }

// a.b.b.b...: each Attribute boxes the one before.
Expr attribute_chain(int depth) {
    Expr e = name();
    for (int i = 0; i < depth; ++i) e = Expr(Range{}, Attribute{Box<Expr>(std::move(e)), "b", ExprContext::Load});
    return e;
}

// - - - x, with a binary operation every tenth link: boxes of two kinds.
Expr unary_chain(int depth) {
    Expr e = name();
    for (int i = 0; i < depth; ++i) {
        if (i % 10 == 0) e = Expr(Range{}, BinOp{Box<Expr>(std::move(e)), BinOperator::Add, Box<Expr>(name())});
        else e = Expr(Range{}, UnaryOp{UnaryOperator::USub, Box<Expr>(std::move(e))});
    }
    return e;
}

// if/elif/elif...: each If sits alone in the orelse of the one before.
Stmt elif_chain(int depth) {
    auto link = [] {
        std::vector<Stmt> body;
        body.emplace_back(Range{}, Pass{});
        return If{Box<Expr>(name()), std::move(body), {}};
    };
    If last = link();
    Stmt s(Range{}, std::move(last));
    for (int i = 0; i < depth; ++i) {
        If before = link();
        before.orelse.push_back(std::move(s));
        s = Stmt(Range{}, std::move(before));
    }
    return s;
}

Module module_of(Expr e) {
    Module m;
    m.body.emplace_back(Range{}, ExprStmt{Box<Expr>(std::move(e))});
    return m;
}

Module module_of(Stmt s) {
    Module m;
    m.body.push_back(std::move(s));
    return m;
}

// Counting must work at any depth; copying either works or fails cleanly;
// freeing the tree and the copy must not run out of stack.
void exercise(Module m, std::uint64_t nodes, const char* what) {
    expect(count_nodes(m).total() == nodes, what);
    try {
        Module copy = m;
        expect(count_nodes(copy).total() == nodes, what);
    } catch (const qv::stack::Exhausted& e) {
        expect(std::string(e.during) == "syntax tree copy", what);
    }
}

void deep_trees() {
    // Module + Expr + the chain's nodes
    exercise(module_of(attribute_chain(kDepth)), 2 + kDepth + 1, "attribute chain");
    exercise(module_of(unary_chain(kDepth)), 2 + kDepth + 1 + kDepth / 10, "unary and binary chain");
    // Module + per If: If, Name, Pass
    exercise(module_of(elif_chain(kDepth)), 1 + 3 * (kDepth + 1), "elif chain");

    // Moving out and assigning over deep trees frees them the same way.
    Expr e = attribute_chain(kDepth);
    Box<Expr> held(std::move(e));
    held = Box<Expr>(name());
    Stmt s = elif_chain(kDepth);
    s = Stmt(Range{}, Pass{});
    expect(s.kind() == StmtKind::Pass, "assigned over an elif chain");
}

void* run(void*) {
    deep_trees();
    return nullptr;
}

void copies_of_normal_trees() {
    Module m = module_of(attribute_chain(50));
    m.body.push_back(elif_chain(50));
    Module copy = m;
    expect(count_nodes(copy).total() == count_nodes(m).total(), "copied tree counts the same");
    expect(copy.body[0].as<ExprStmt>().value.get() != m.body[0].as<ExprStmt>().value.get(), "copy is deep");
}

}  // namespace

int main() {
    copies_of_normal_trees();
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
