// Every node below (and including) a node, parents before children, in
// grammar field order: the generated child visitor applied recursively. For
// the checks that look at a whole subtree without caring where they are;
// walks that need bounded stack whatever the depth, and do not care about
// order, use each_node.h instead.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "support/stack_limit.h"
#include "ir/ir.h"
#include "ir_visit.gen.h"

namespace qv::ir {

template <class F>
class Preorder {
public:
    Preorder(F& f, const char* during) : f_(f), guard_(during) {}

    template <class N>
    void visit(const N& node) {
        guard_.check();
        f_(node);
        visit_children(node, *this);
    }
    template <class N>
    void operator()(ir::Field, std::int32_t, const N& child) {
        visit(child);
    }

private:
    F& f_;
    stack::Guard guard_;
};

// Calls f(node) for `root` and every node under it; f is overloaded or
// generic over the node types (Stmt, Expr, Pattern, TypeParam, the auxiliary
// structs, Arguments, Arg). The stack is checked before every node:
// stack::Exhausted{during} when it runs out.
template <class N, class F>
void preorder(const N& root, const char* during, F&& f) {
    Preorder<std::remove_reference_t<F>> walk(f, during);
    walk.visit(root);
}

}  // namespace qv::ir
