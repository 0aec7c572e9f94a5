#include "materialize/cleanup.h"

#include <set>
#include <string>
#include <vector>

#include "extract/markers.h"
#include "ir/bindings.h"
#include "ir/statement_lists.h"
#include "materialize/edges.h"
#include "materialize/overlays.h"
#include "materialize/walks.h"
#include "support/errors.h"
#include "support/interrupt.h"
#include "support/stack_limit.h"

namespace qv::materialize {
namespace {

using extract::callee_name;
using extract::keyword_value;

// An expression statement calling `marker`, by name or as an attribute.
const ir::Call* marker_call(const ir::Stmt& s, ir::Marker marker) { return extract::statement_call(s, marker); }

// An import request read and checked.
struct ImportRequest {
    std::vector<std::string> module;  // components; empty until needed
    std::vector<std::string> names;   // with a names= tuple
    bool has_names = false;
    std::optional<std::string> as_name;
};

// A missing module or one that is not a dotted name throws SchemaError; both pass 1 and
// import_statement read the module through here.
std::vector<std::string> dotted(const ir::Expr* module) {
    if (module == nullptr) throw SchemaError("native pyimport marker is missing module");
    std::optional<std::vector<std::string>> parts = extract::dotted_name(*module);
    if (!parts) throw SchemaError("native pyimport module must be a dotted name");
    return std::move(*parts);
}

// Only a Tuple whose elements are all bare Names passes. Anything else throws, so a bad names=
// stops pass 1 before the list changes.
std::vector<std::string> tuple_names(const ir::Expr& names) {
    const auto* tuple = names.get_if<ir::Tuple>();
    if (tuple == nullptr) throw SchemaError("native pyimport names must be a tuple of names");
    std::vector<std::string> out;
    for (const ir::Expr& element : tuple->elts) {
        const auto* name = element.get_if<ir::Name>();
        if (name == nullptr) throw SchemaError("native pyimport names must contain only names");
        out.push_back(name->id.str());
    }
    return out;
}

// Pass 1's reading: the names a request asks for.
std::vector<std::string> requested_names(const ir::Call& call) {
    // names= wins, then an as_ that is a Name, else the module's first component. For example,
    // module=a.b.c alone requests "a", the name `import a.b.c` binds. An as_ that is not a Name
    // falls through to the module.
    if (const ir::Expr* names = keyword_value(call, "names")) return tuple_names(*names);
    if (const ir::Expr* as_name = keyword_value(call, "as_"))
        if (const auto* name = as_name->get_if<ir::Name>()) return {name->id.str()};
    return {dotted(keyword_value(call, "module")).front()};
}

// Names a statement binds, for collisions with requested names. Nested
// bodies are not entered (a request covers its own list), and `del` gives a
// name no value that could shadow the import.
void bound_by(const ir::Stmt& s, std::set<std::string>& out) {
    std::vector<ir::Text> names;
    // Deletions::Skip, because `del x` makes x local without giving it a value that would shadow
    // the import.
    ir::collect_statement_bindings(s, names, ir::Deletions::Skip);
    for (const ir::Text& n : names) out.insert(n.str());
}

class Cleanup {
public:
    Cleanup(ir::Arena& arena, const CleanupOptions& options) : arena_(arena), options_(options) {}

    void list(ir::Seq<ir::Stmt>& statements, bool needs_statement) {
        // With trust_marks, a list marked finished is left exactly as it is, nested lists
        // included.
        if (options_.trust_marks && statements.marked()) return;
        guard_.check();
        // Pass 1: every request read and checked before the list changes.
        std::set<std::string> requested;
        // Requests are gathered per list only; requests in nested lists are read when those lists
        // are visited.
        for (const ir::Stmt& s : statements)
            if (const ir::Call* request = marker_call(s, ir::Marker::Pyimport))
                for (std::string& name : requested_names(*request)) requested.insert(std::move(name));

        // Pass 2: the list's own bindings of requested names move aside.
        if (!requested.empty()) {
            if (options_.pending != nullptr) options_.pending->expand(statements, arena_);
            std::set<std::string> bound;
            for (const ir::Stmt& s : statements) bound_by(s, bound);
            // A candidate must avoid both the names the list binds and the names it requests, so
            // taken starts as their union.
            std::set<std::string> taken = bound;
            taken.insert(requested.begin(), requested.end());
            // A fresh name ends in "__quorvel_scoped_<n>" and is neither bound
            // nor requested, so no rename can meet another's result: all of
            // them are made in one walk of the list.
            IdentifierRenames renames;
            for (const std::string& name : requested) {
                if (!bound.count(name)) continue;
                std::string candidate;
                // Suffixes count up from 1. If `os` is bound and `os__quorvel_scoped_1` is taken,
                // the rename is `os__quorvel_scoped_2`.
                for (std::size_t n = 1;; ++n) {
                    candidate = name + "__quorvel_scoped_" + std::to_string(n);
                    if (!taken.count(candidate)) break;
                }
                // The chosen name joins taken, so no later candidate can pick it.
                taken.insert(candidate);
                renames.add(name, arena_.text(candidate));
                cadence_.step();
            }
            if (!renames.empty())
                for (ir::Stmt& s : statements) {
                    cadence_.step();
                    // The request statements themselves keep the requested names; every other
                    // statement of the list is rewritten.
                    if (!marker_call(s, ir::Marker::Pyimport)) rename_identifiers_in(s, arena_, renames, options_.work);
                }
        }

        // Pass 3: the rewrite.
        ir::Seq<ir::Stmt> rewritten;
        // The rebuilt list is fresh: statement() moves kept statements out of the old list into
        // it.
        for (ir::Stmt& s : statements) statement(s, rewritten);
        // If everything was dropped and Python needs a body here, a pass statement keeps the list
        // valid.
        if (rewritten.empty() && needs_statement) rewritten.push_back(arena_, pass_statement(arena_));
        statements = std::move(rewritten);
        // Only non-empty rebuilt lists are recorded, after the rewrite, so what mark_finished
        // later marks is the final list.
        if (options_.finished && !statements.empty()) options_.finished->push_back(statements.block());
    }

private:
    void statement(ir::Stmt& s, ir::Seq<ir::Stmt>& out) {
        cadence_.step();
        if (options_.work) ++*options_.work;
        if (options_.pending != nullptr && PendingSplices::is_stand_in(s) && options_.pending->holds_nothing(s)) return;
        if (const ir::Call* request = marker_call(s, ir::Marker::Pyimport)) {
            out.push_back(arena_, import_statement(s.range, *request));
            return;
        }
        for (ir::Marker marker : {ir::Marker::Pass, ir::Marker::Import, ir::Marker::Export})
            if (marker_call(s, marker)) return;
        switch (s.kind()) {
        case ir::StmtKind::With: {
            auto& w = s.as<ir::With>();
            for (ir::WithItem& item : w.items) {
                lower_literal_refs_in(*item.context_expr, arena_, options_.normalize);
                if (item.optional_vars) lower_literal_refs_in(*item.optional_vars, arena_, options_.normalize);
            }
            // A fallback is a `with` whose single item has a hole call as its context and the
            // fallback name as its target. Its body is cleaned without requiring a statement,
            // because its statements replace the `with` in the enclosing list.
            const bool fallback = w.items.size() == 1 && is_hole(*w.items[0].context_expr) &&
                                  w.items[0].optional_vars && is_fallback_name(*w.items[0].optional_vars);
            list(w.body, !fallback);
            if (fallback) {
                for (ir::Stmt& inner : w.body) out.push_back(arena_, std::move(inner));
                return;
            }
            break;
        }
        // Every other statement's lists, each keeping a statement if Python needs one.
        default: ir::each_statement_list(s, [&](ir::Seq<ir::Stmt>& nested, bool required) { list(nested, required); });
        }
        // Hole parameters are removed after the body's lists are cleaned.
        if (auto* d = s.get_if<ir::FunctionDef>()) drop_parameter_holes(*d);
        if (auto* d = s.get_if<ir::AsyncFunctionDef>()) drop_parameter_holes(*d);
        out.push_back(arena_, std::move(s));
    }

    // Unfilled parameter holes leave the signature.
    template <class Def>
    static void drop_parameter_holes(Def& d) {
        if (!d.args) return;
        // Indices run backward so erase(i) never shifts an entry still to be checked; vararg and
        // kwarg are not examined.
        for (ir::Seq<ir::ParamWithDefault>* params : {&d.args->posonlyargs, &d.args->args, &d.args->kwonlyargs})
            for (std::size_t i = params->size(); i-- > 0;)
                if ((*params)[i].param.arg.ends_with(extract::kParamHoleSuffix)) params->erase(i);
    }
    static bool is_hole(const ir::Expr& e) {
        const auto* call = e.get_if<ir::Call>();
        // callee_name may yield null for a call whose callee is neither a name nor an attribute,
        // which counts as no hole.
        const ir::Text* callee = call ? callee_name(*call->func) : nullptr;
        return callee != nullptr && ir::is_marker(*callee, ir::Marker::Hole);
    }
    static bool is_fallback_name(const ir::Expr& e) {
        const auto* name = e.get_if<ir::Name>();
        return name != nullptr && name->id == extract::kFallbackName;
    }

    // Builds `from m import x, y` when names= is given, ignoring as_, and otherwise `import m` or
    // `import m as a`. Each alias takes the request's range. For example, module=a.b with
    // names=(x, y) gives `from a.b import x, y`.
    ir::Stmt import_statement(ir::Range range, const ir::Call& request) {
        std::string module;
        for (const std::string& part : dotted(keyword_value(request, "module")))
            module += (module.empty() ? "" : ".") + part;
        if (const ir::Expr* names = keyword_value(request, "names")) {
            ir::ImportFrom from;
            from.module = arena_.opt(arena_.text(module));
            for (const std::string& name : tuple_names(*names)) {
                ir::Alias alias{};
                alias.range = range;
                alias.name = arena_.text(name);
                from.names.push_back(arena_, std::move(alias));
            }
            return ir::Stmt(range, std::move(from));
        }
        ir::Import plain;
        ir::Alias alias{};
        alias.range = range;
        alias.name = arena_.text(module);
        if (const ir::Expr* as_name = keyword_value(request, "as_"))
            if (const auto* name = as_name->get_if<ir::Name>()) alias.asname = arena_.opt(arena_.text(name->id.view()));
        plain.names.push_back(arena_, std::move(alias));
        return ir::Stmt(range, std::move(plain));
    }

    ir::Arena& arena_;
    const CleanupOptions& options_;
    stack::Guard guard_{kStackDuring};
    interrupt::Cadence cadence_;
};

}  // namespace

void clean_up(ir::Module& module, const CleanupOptions& options) {
    // The module body is not required to hold a statement, so a module whose statements are all
    // dropped stays empty.
    Cleanup(module.arena, options).list(module.body, false);
}

void fill_required_bodies(ir::Module& module) {
    // Uses a worklist instead of recursion, so any depth takes bounded stack. Every nested list is
    // pushed, including those that just received a pass statement.
    std::vector<ir::Seq<ir::Stmt>*> work{&module.body};
    interrupt::Cadence cadence;
    while (!work.empty()) {
        ir::Seq<ir::Stmt>& list = *work.back();
        work.pop_back();
        for (ir::Stmt& s : list) {
            cadence.step();
            ir::each_statement_list(s, [&](ir::Seq<ir::Stmt>& nested, bool required) {
                if (required && nested.empty()) nested.push_back(module.arena, pass_statement(module.arena));
                work.push_back(&nested);
            });
        }
    }
}

void mark_finished(const std::vector<void*>& blocks) {
    // Each recorded block is turned back into its statement list and marked, which lets a later
    // list() with trust_marks skip it.
    for (void* block : blocks) ir::Seq<ir::Stmt>::of_block(block).mark();
}

bool is_finished(const ir::Stmt& s) {
    // A statement's lists are finished together: its first one tells.
    bool seen = false, finished = false;
    // A statement with no statement lists never sets finished, so it reports false.
    ir::each_statement_list(s, [&](const ir::Seq<ir::Stmt>& list, bool) {
        if (!seen) finished = list.marked();
        seen = true;
    });
    return finished;
}

}  // namespace qv::materialize
