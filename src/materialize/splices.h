// Splices into signatures and argument lists: a parameter hole of a def
// receives the parameters of a parameter production, and a starred or
// double-star argument hole of a call, tuple or list receives the arguments
// of a funcargs production. Everything is resolved and checked before the
// first write.
#pragma once

#include <cstring>
#include <exception>
#include <string_view>
#include <vector>

#include "ir/ir.h"
#include "materialize/external_literal.h"
#include "materialize/pending.h"
#include "materialize/walks.h"
#include "store/template_entry.h"

namespace qv::materialize {

// A production of a source found while the source module still had its
// template's shape. Later edits (splices, the clean-up) move statements
// within lists, so a stored path may no longer lead to the production; the
// node found first stays the production, edited in place.
struct ResolvedProduction {
    std::string_view surface;
    WalkEnd end;
    ir::Stmt statement;  // a shallow copy of the statement reached; its boxed parts are the module's own
    std::exception_ptr error;  // the walk's failure, raised when the production is read
};
using ResolvedProductions = std::vector<ResolvedProduction>;

// Finds every production of `entry` in `module`, a fresh copy of its tree.
ResolvedProductions resolve_productions(ir::Module& module, const store::TemplateEntry& entry);

// A source of a multi-edge operation: its materialized body and the template
// it instantiates (whose records name the productions in that body).
struct EdgeSource {
    const ir::Module* body;
    const store::TemplateEntry* entry;
    // Productions found before `body` changed; without them, productions are
    // walked to by their stored paths.
    const ResolvedProductions* productions = nullptr;
    // The parked splices `body` may hold stand-ins of; copies of its
    // statements get their own.
    PendingSplices* pending = nullptr;
    // Nothing reads `body` after this edge: its nodes may join the target
    // tree as they are instead of being copied (whoever owns `body` keeps
    // its arena alive as long as the target).
    bool movable = false;
};

// A node of `source` for the tree in `arena`: a deep copy, or the node
// itself when the source is movable.
template <class T>
T transfer(const T& node, ir::Arena& arena, const EdgeSource& source) {
    if constexpr (std::is_same_v<T, ir::Stmt>)
        if (!source.movable && source.pending != nullptr) return source.pending->copy(node, arena);
    if (!source.movable) return ir::clone(node, arena);
    T taken;
    std::memcpy(static_cast<void*>(&taken), static_cast<const void*>(&node), sizeof(T));
    return taken;
}

// Parameters to splice; they live in the target module's arena.
struct ParameterPayload {
    std::vector<ir::ParamWithDefault> positional;  // posonlyargs then args
    std::vector<ir::ParamWithDefault> keyword_only;
    ir::Box<ir::Arg> vararg;
    ir::Box<ir::Arg> kwarg;
};

// Arguments to splice; they live in the target module's arena.
struct ArgumentPayload {
    std::vector<ir::Expr> positional;
    std::vector<ir::Keyword> keywords;
};

// The node of the one production of `source` with surface key `surface`
// ("native template has no ... record", "... has multiple ... records", or
// the walk's error).
WalkEnd production_at(const EdgeSource& source, std::string_view surface, Walk walk);

// The parameters, for `target`'s tree, of the top-level function that is
// the parameter production of `source`.
ParameterPayload parameter_production(const EdgeSource& source, ir::Module& target);

// The arguments, for `target`'s tree, of the `quorvel_funcargs` call that is
// the funcargs production of `source`.
ArgumentPayload funcargs_production(const EdgeSource& source, ir::Module& target);

// The parameter productions of several sources merged in order: positional
// and keyword-only parameters concatenated, `*args` and `**kwargs` from at
// most one source each.
ParameterPayload merged_parameters(const std::vector<EdgeSource>& sources, ir::Module& target);

// The arguments of several sources in order: each source's funcargs
// production, or else its expression production as one positional argument
// (or, for a double-star hole, a dict literal's entries as keywords, each
// key an identifier that is no hard keyword, named in the form `normalize`
// gives it).
ArgumentPayload merged_arguments(const std::vector<EdgeSource>& sources, std::string_view target_path,
                                 ir::Module& target, IdentifierNormalizer normalize);

// Replaces the parameter hole of `resource_name` (at `target_path`, or found
// by a search when the path does not lead to it) with the payload.
void splice_parameters(ir::Module& target, std::string_view target_path, std::string_view resource_name,
                       ParameterPayload payload);

// Replaces the argument hole at `target_path` with the payload.
void splice_arguments(ir::Module& target, std::string_view target_path, ArgumentPayload payload);

}  // namespace qv::materialize
