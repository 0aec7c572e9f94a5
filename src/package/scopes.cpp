#include "package/scopes.h"

#include <algorithm>
#include <cstring>

#include "extract/stack_guard.h"
#include "ir/ast_path.h"
#include "ir/bindings.h"
#include "ir/statement_lists.h"
#include "support/interrupt.h"

namespace qv::package {
namespace {

class ScopeAnalysis {
public:
    ScopeAnalysis(std::string_view source, std::vector<ScopeDraft>& scopes,
                  std::unordered_map<const ir::Stmt*, Id>& defined_by)
        : source_(source), scopes_(scopes), defined_by_(defined_by) {}

    void module(const ir::Module& m, std::uint32_t line_number) {
        // A tree without its source text (built by hand) is searched whole.
        may_bind_.push_back(source_.empty() || ir::may_hold_named_expressions(source_));
        std::vector<ir::Text> bound;
        ir::collect_bound_names(m.body, bound, may_bind_[0]);
        scopes_.push_back(ScopeDraft{std::nullopt, "module", "", {}, std::move(bound), {}, line_number});
        statements(ir::Field::body, m.body, 0);
    }

private:
    using Scope = ir::AstPath::Scope;

    void statements(ir::Field field, const ir::Seq<ir::Stmt>& list, Id scope) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            Scope at(path_, field, static_cast<std::int32_t>(i));
            statement(list[i], scope);
        }
    }

    // Bodies are entered for `for` and `while` (with their else parts),
    // `if`, `with` and `try`; the else part of a loop can hold a def as much
    // as its body can. `async for`, `async with`, `match` and `try*` are not
    // entered, as the marker walks do not enter them.
    static constexpr ir::StatementKinds kScopesEnter{ir::StmtKind::For, ir::StmtKind::While, ir::StmtKind::If,
                                                     ir::StmtKind::With, ir::StmtKind::Try};

    void statement(const ir::Stmt& s, Id scope) {
        guard_.check();
        cadence_.step();
        switch (s.kind()) {
        case ir::StmtKind::FunctionDef: return function(s, s.as<ir::FunctionDef>(), "function", scope);
        case ir::StmtKind::AsyncFunctionDef: return function(s, s.as<ir::AsyncFunctionDef>(), "async_function", scope);
        case ir::StmtKind::ClassDef: {
            const auto& c = s.as<ir::ClassDef>();
            std::vector<ir::Text> bound;
            const bool may_bind = may_bind_within(s, scope);
            ir::collect_bound_names(c.body, bound, may_bind);
            const Id id = open(s, c.name, "class", scope, std::move(bound), {}, may_bind);
            return statements(ir::Field::body, c.body, id);
        }
        default:
            if (!kScopesEnter.contains(s.kind())) return;
            ir::each_statement_list(s, [&](const ir::Seq<ir::Stmt>& list, const ir::StatementListAt& at) {
                if (at.index < 0) return statements(at.field, list, scope);
                Scope holder(path_, at.field, at.index);
                statements(at.list, list, scope);
            });
        }
    }

    template <class Def>
    void function(const ir::Stmt& s, const Def& d, std::string_view kind, Id scope) {
        std::vector<ir::Text> arguments;
        if (d.args) ir::collect_parameter_names(*d.args, arguments);
        std::vector<ir::Text> bound = arguments;
        const bool may_bind = may_bind_within(s, scope);
        ir::collect_bound_names(d.body, bound, may_bind);
        const Id id = open(s, d.name, kind, scope, std::move(bound), std::move(arguments), may_bind);
        statements(ir::Field::body, d.body, id);
    }

    // The 1-based line of an offset. Scopes open in source order, so a
    // cursor that only moves forward counts each line end once.
    std::uint32_t line_at(std::uint32_t offset) {
        offset = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(source_.size()));
        if (offset < line_counted_to_) return line_;  // ranges out of source order: a hand-built tree
        const char* at = source_.data() + line_counted_to_;
        const char* end = source_.data() + offset;
        while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
            ++line_;
            at = static_cast<const char*>(found) + 1;
        }
        line_counted_to_ = offset;
        return line_;
    }

    // Whether the statement's own text holds ":=" (only asked when the text
    // of the scope around it does): most bodies need no look at their
    // expressions, and no text is searched more than once per scope level
    // that holds ":=".
    bool may_bind_within(const ir::Stmt& s, Id scope) const {
        if (!may_bind_[scope]) return false;
        if (s.range.start > s.range.end || s.range.end > source_.size()) return true;
        const std::string_view text = source_.substr(s.range.start, s.range.end - s.range.start);
        return ir::may_hold_named_expressions(text);
    }

    Id open(const ir::Stmt& s, const ir::Text& name, std::string_view kind, Id parent,
            std::vector<ir::Text> local_bindings, std::vector<ir::Text> arguments, bool may_bind) {
        std::vector<ir::Text> owner = scopes_[parent].owner_path;
        owner.push_back(name);
        scopes_.push_back(ScopeDraft{parent, kind, path_.text(), std::move(owner), std::move(local_bindings),
                                     std::move(arguments), line_at(s.range.start)});
        defined_by_.emplace(&s, scopes_.size() - 1);
        may_bind_.push_back(may_bind);
        return scopes_.size() - 1;
    }

    std::string_view source_;
    std::uint32_t line_ = 1;
    std::uint32_t line_counted_to_ = 0;
    std::vector<ScopeDraft>& scopes_;
    std::unordered_map<const ir::Stmt*, Id>& defined_by_;
    ir::AstPath path_;
    extract::DescentGuard guard_;
    interrupt::Cadence cadence_;
    std::vector<bool> may_bind_;  // by scope: whether its text holds ":="
};

}  // namespace

Scopes find_scopes(const ir::Module& module, std::uint32_t line_number) {
    Scopes scopes;
    ScopeAnalysis(module.source.view(), scopes.drafts, scopes.defined_by).module(module, line_number);
    return scopes;
}

}  // namespace qv::package
