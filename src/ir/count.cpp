// Node counting: every node the converter would build as an `ast` class,
// except contexts and operators, counted once by class name.
#include "ir/each_node.h"
#include "ir/ir.h"

namespace qv::ir {

NodeCounts count_nodes(const Module& module) {
    NodeCounts counts;
    ++counts.counts[static_cast<std::size_t>(NodeKind::Module)];
    for_each_node(module, [&](const auto& node) { ++counts.counts[static_cast<std::size_t>(node_kind(node))]; });
    counts.counts[static_cast<std::size_t>(NodeKind::TypeIgnore)] += module.type_ignores.size();
    return counts;
}

}  // namespace qv::ir
