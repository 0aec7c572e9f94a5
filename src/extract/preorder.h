// Every node below (and including) a node, parents before children, in
// grammar field order: the generated child visitor applied recursively. For
// the checks that look at a whole subtree without caring where they are.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "extract/stack_guard.h"
#include "ir/ir.h"
#include "ir_visit.gen.h"

namespace qv::extract {

template <class F>
class Preorder {
public:
    explicit Preorder(F& f) : f_(f) {}

    template <class N>
    void visit(const N& node) {
        ensure_stack_for_descent();
        f_(node);
        ir::visit_children(node, *this);
    }
    template <class N>
    void operator()(std::string_view, std::int32_t, const N& child) {
        visit(child);
    }

private:
    F& f_;
};

// Calls f(node) for `root` and every node under it; f is overloaded or
// generic over the node types (Stmt, Expr, Pattern, TypeParam, the auxiliary
// structs, Arguments, Arg). The stack is checked before every node
// (stack::Exhausted when it runs out).
template <class N, class F>
void for_each_node(const N& root, F&& f) {
    Preorder<std::remove_reference_t<F>> walk(f);
    walk.visit(root);
}

}  // namespace qv::extract
