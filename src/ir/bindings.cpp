/*
 * Collects the names that a list of statements binds in its own scope. collect_bound_names runs a
 * BindingScan, which asks collect_statement_bindings for each statement's direct bindings and then
 * walks into nested blocks and, when asked, into expressions to pick up `:=` targets. Function and
 * class bodies are not entered, but their decorators, parameters, return annotations and bases
 * are. collect_target_names unpacks assignment targets with its own worklist, and name_bound_by
 * gives the name an import alias binds. Names are appended to the caller's vector as found;
 * duplicates are kept.
 */
#include "ir/bindings.h"

#include <string_view>
#include <type_traits>
#include <variant>

#include "ir/statement_lists.h"
#include "ir_visit.gen.h"
#include "support/stack_limit.h"

namespace qv::ir {
namespace {

// AnyNode over const pointers lets one worklist entry point at a node of any type.
template <class T>
using ConstPointer = const T*;
using Node = AnyNode<ConstPointer>;

// Nodes are scanned by recursion a few levels at a time, while the stack
// allows; deeper ones wait on a worklist and are scanned from there, so any
// depth takes bounded stack.
class BindingScan {
public:
    BindingScan(std::vector<Text>& out, bool expressions_may_bind)
        : out_(out), expressions_may_bind_(expressions_may_bind) {}

    // Nodes deferred by descend are popped last-in first-out; visiting one may defer more, so the
    // loop runs until none are left.
    void run(const Seq<Stmt>& statements) {
        for (const Stmt& s : statements) descend(s);
        while (!work_.empty()) {
            Node next = work_.back();
            work_.pop_back();
            std::visit([&](const auto* node) { visit(*node); }, next);
        }
    }

    // visit_children callback.
    template <class N>
    void operator()(ir::Field, std::int32_t, const N& child) {
        if constexpr (std::is_same_v<N, const Expr>) {
            if (!expressions_may_bind_) return;
        }
        descend(child);
    }

private:
    template <class N>
    void descend(const N& node) {
        // Recursion stops at kRecursionDepth levels, or sooner once the frame address is below the
        // stack floor, and the node is queued; the queued pointer stays valid because the node
        // lives in the tree.
        if (depth_ >= kRecursionDepth || reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < floor_) {
            work_.push_back(&node);
            return;
        }
        // Deferred nodes are visited from run with depth_ back at zero, so each gets a fresh
        // recursion budget.
        ++depth_;
        visit(node);
        --depth_;
    }
    template <class Seq>
    void descend_each(const Seq& nodes) {
        for (const auto& node : nodes) descend(node);
    }

    // `async for`, `async with`, `match`, `try*` and `type` statements are
    // not looked into, as the marker walks do not enter them.
    static constexpr StatementKinds kNotLookedInto{StmtKind::AsyncFor, StmtKind::AsyncWith, StmtKind::Match,
                                                   StmtKind::TryStar, StmtKind::TypeAlias};

    void visit(const Stmt& s) {
        // Skipped statements contribute nothing, not even their own targets.
        if (kNotLookedInto.contains(s.kind())) return;
        // Bind mode counts `del` targets as bindings of this scope.
        collect_statement_bindings(s, out_, Deletions::Bind);
        switch (s.kind()) {
        // The body opens a new scope and is not entered; the function's name was already added
        // above.
        case StmtKind::FunctionDef: return definition(s.as<FunctionDef>());
        case StmtKind::AsyncFunctionDef: return definition(s.as<AsyncFunctionDef>());
        // Bases, keywords and decorators are evaluated in the enclosing scope; the body is not.
        case StmtKind::ClassDef: {
            const auto& c = s.as<ClassDef>();
            descend_each(c.bases);
            descend_each(c.keywords);
            descend_each(c.decorator_list);
            return;
        }
        // Imports hold only aliases, which were already collected above.
        case StmtKind::Import:
        case StmtKind::ImportFrom: return;
        default: break;
        }
        // Expressions may hold `:=`; nested bodies bind in this scope too.
        visit_children(s, *this);
    }

    template <class Def>
    void definition(const Def& d) {
        if (d.args) descend(*d.args);
        descend_each(d.decorator_list);
        if (d.returns) descend(*d.returns);
    }

    void visit(const Expr& e) {
        if (!expressions_may_bind_) return;
        // Adds the walrus target's names, then goes on into its children, since the value may hold
        // further walruses.
        if (const auto* walrus = e.get_if<NamedExpr>()) collect_target_names(*walrus->target, out_);
        visit_children(e, *this);
    }

    template <class N>
    void visit(const N& node) {
        visit_children(node, *this);
    }

    // Recursion depth allowed before nodes go to the worklist.
    static constexpr unsigned kRecursionDepth = 32;
    std::vector<Text>& out_;
    const bool expressions_may_bind_;
    std::vector<Node> work_;
    // Taken once at construction: the stack limit that descend compares frame addresses against.
    std::uintptr_t floor_ = stack::floor();
    unsigned depth_ = 0;
};

}  // namespace

void collect_bound_names(const Seq<Stmt>& statements, std::vector<Text>& out, bool expressions_may_bind) {
    BindingScan(out, expressions_may_bind).run(statements);
}

// Gives only the statement's own bindings, not those of nested blocks; Skip leaves out `del`
// targets.
void collect_statement_bindings(const Stmt& s, std::vector<Text>& out, Deletions deletions) {
    auto items = [&](const Seq<WithItem>& list) {
        for (const WithItem& item : list)
            if (item.optional_vars) collect_target_names(*item.optional_vars, out);
    };
    switch (s.kind()) {
    case StmtKind::FunctionDef: out.push_back(s.as<FunctionDef>().name); return;
    case StmtKind::AsyncFunctionDef: out.push_back(s.as<AsyncFunctionDef>().name); return;
    case StmtKind::ClassDef: out.push_back(s.as<ClassDef>().name); return;
    case StmtKind::Assign:
        for (const Expr& target : s.as<Assign>().targets) collect_target_names(target, out);
        return;
    case StmtKind::AugAssign: collect_target_names(*s.as<AugAssign>().target, out); return;
    case StmtKind::AnnAssign: collect_target_names(*s.as<AnnAssign>().target, out); return;
    case StmtKind::Delete:
        if (deletions == Deletions::Skip) return;
        for (const Expr& target : s.as<Delete>().targets) collect_target_names(target, out);
        return;
    case StmtKind::For: collect_target_names(*s.as<For>().target, out); return;
    case StmtKind::AsyncFor: collect_target_names(*s.as<AsyncFor>().target, out); return;
    case StmtKind::With: items(s.as<With>().items); return;
    case StmtKind::AsyncWith: items(s.as<AsyncWith>().items); return;
    case StmtKind::Import:
        for (const Alias& alias : s.as<Import>().names) out.push_back(name_bound_by(alias, false));
        return;
    case StmtKind::ImportFrom:
        for (const Alias& alias : s.as<ImportFrom>().names)
            if (alias.asname || alias.name != "*") out.push_back(name_bound_by(alias, true));
        return;
    default: return;
    }
}

// Example: `import a.b.c` binds "a", `import a.b as x` binds "x", and `from m import a.b` keeps
// the full name; the first-part Text shares alias.name's bytes.
Text name_bound_by(const Alias& alias, bool from_import) noexcept {
    if (alias.asname) return *alias.asname;
    if (from_import) return alias.name;
    const std::string_view dotted = alias.name.view();
    const std::size_t dot = dotted.find('.');
    return dot == std::string_view::npos ? alias.name : Text(dotted.data(), static_cast<std::uint32_t>(dot));
}

// Only Name, Starred, Tuple and List are followed; attribute and subscript targets bind no name.
// The stack is last-in first-out, so `(a, b)` yields b before a.
void collect_target_names(const Expr& target, std::vector<Text>& out) {
    std::vector<const Expr*> work{&target};
    while (!work.empty()) {
        const Expr& e = *work.back();
        work.pop_back();
        if (const auto* name = e.get_if<Name>()) {
            out.push_back(name->id);
        } else if (const auto* starred = e.get_if<Starred>()) {
            work.push_back(&*starred->value);
        } else if (const auto* tuple = e.get_if<Tuple>()) {
            for (const Expr& element : tuple->elts) work.push_back(&element);
        } else if (const auto* list = e.get_if<List>()) {
            for (const Expr& element : list->elts) work.push_back(&element);
        }
    }
}

// Names come in signature order: positional-only, regular, *args, keyword-only, **kwargs.
void collect_parameter_names(const Arguments& a, std::vector<Text>& out) {
    for (const ParamWithDefault& p : a.posonlyargs) out.push_back(p.param.arg);
    for (const ParamWithDefault& p : a.args) out.push_back(p.param.arg);
    if (a.vararg) out.push_back(a.vararg->arg);
    for (const ParamWithDefault& p : a.kwonlyargs) out.push_back(p.param.arg);
    if (a.kwarg) out.push_back(a.kwarg->arg);
}

}  // namespace qv::ir
