// Every node of a module, for walks whose result does not depend on the order
// in which nodes are met (counting, fixing up identifiers). A few levels are
// walked by plain recursion, as long as the stack is above the thread's
// floor; deeper nodes are put on a worklist and walked from the top again, so
// a tree of any depth takes bounded C stack.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "ir/ir.h"
#include "ir_visit.gen.h"
#include "support/stack_limit.h"

namespace qv::ir {

namespace detail {

template <bool Const>
struct NodePointer {
    template <class T>
    using type = std::conditional_t<Const, const T*, T*>;
};

template <class F, class Pointer>
class EachNode {
public:
    EachNode(F& f, std::vector<Pointer>& deferred) : f_(f), deferred_(deferred) {}

    template <class N>
    void visit(N& node) {
        f_(node);
        visit_children(node, *this);
    }
    template <class N>
    void operator()(ir::Field, std::int32_t, N& child) {
        if (depth_ >= kRecursionDepth || reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < floor_) {
            deferred_.push_back(&child);
            return;
        }
        ++depth_;
        visit(child);
        --depth_;
    }

private:
    static constexpr unsigned kRecursionDepth = 32;
    F& f_;
    std::vector<Pointer>& deferred_;
    std::uintptr_t floor_ = stack::floor();
    unsigned depth_ = 0;
};

}  // namespace detail

template <class N, class F>
void for_each_node_from(N& root, F&& f);

// Calls f(node) once for every node under the module root (Stmt, Expr,
// Pattern, TypeParam, the auxiliary structs, Arguments and Arg). `M` is
// Module or const Module; f gets the nodes with the same constness.
template <class M, class F>
void for_each_node(M& module, F&& f) {
    for (auto& s : module.body) for_each_node_from(s, f);
}

// The same for one node and everything under it; `N` may be const.
template <class N, class F>
void for_each_node_from(N& root, F&& f) {
    using Pointer = AnyNode<detail::NodePointer<std::is_const_v<N>>::template type>;
    std::vector<Pointer> deferred;
    detail::EachNode<std::remove_reference_t<F>, Pointer> walk(f, deferred);
    walk.visit(root);
    while (!deferred.empty()) {
        Pointer next = deferred.back();
        deferred.pop_back();
        std::visit([&](auto* node) { walk.visit(*node); }, next);
    }
}

}  // namespace qv::ir
