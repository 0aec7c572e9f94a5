// The native IR of one Python module: the generated node classes plus the
// module root, node counting and the names of operators and contexts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ir/base.h"
#include "ir_nodes.gen.h"

namespace qv::ir {

struct TypeIgnore {
    std::uint32_t lineno = 0;
    Text tag;
};

// A module's tree with the memory that holds it. A parsed module keeps a
// copy of its source text in the arena: identifiers point into it.
struct Module {
    Arena arena;
    Text source;
    Seq<Stmt> body;
    Seq<TypeIgnore> type_ignores;
};

// Deep copies: an independent module with its own arena, or a subtree
// copied into `arena` (identifiers and values included). Fail with
// stack::Exhausted where the tree is too deep for the thread's stack.
Module clone(const Module& module);
Stmt clone(const Stmt& node, Arena& arena);
Expr clone(const Expr& node, Arena& arena);
Pattern clone(const Pattern& node, Arena& arena);

// Node-count table: one counter per class name. Iterate with for_each_sorted
// to get the byte-wise order of the names.
struct NodeCounts {
    std::array<std::uint64_t, kNodeKindCount> counts{};

    std::uint64_t total() const noexcept {
        std::uint64_t t = 0;
        for (auto c : counts) t += c;
        return t;
    }
    std::uint64_t operator[](NodeKind k) const noexcept { return counts[static_cast<std::size_t>(k)]; }
    // Calls f(name, count) for every kind that occurs, in byte-wise name order.
    template <class F>
    void for_each_sorted(F&& f) const {
        for (NodeKind k : kNodeKindsByName) {
            auto c = counts[static_cast<std::size_t>(k)];
            if (c) f(kNodeKindNames[static_cast<std::size_t>(k)], c);
        }
    }
};

NodeCounts count_nodes(const Module& module);

}  // namespace qv::ir
