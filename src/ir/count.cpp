// Node counting: every node the converter would build as an `ast` class,
// except contexts and operators, counted once by class name.
#include "ir/ir.h"
#include "ir_visit.gen.h"

namespace qv::ir {
namespace {

struct Counter {
    NodeCounts& out;

    template <class N>
    void operator()(std::string_view, std::int32_t, const N& child) {
        ++out.counts[static_cast<std::size_t>(node_kind(child))];
        visit_children(child, *this);
    }
};

}  // namespace

NodeCounts count_nodes(const Module& module) {
    NodeCounts counts;
    ++counts.counts[static_cast<std::size_t>(NodeKind::Module)];
    Counter counter{counts};
    for (const Stmt& s : module.body) counter("body", 0, s);
    counts.counts[static_cast<std::size_t>(NodeKind::TypeIgnore)] += module.type_ignores.size();
    return counts;
}

}  // namespace qv::ir
