/*
 * Checks where authored markers stand in a template's statements and reports the first violation
 * with its line. PlacementCheck runs two passes over the module: pyimport calls must lie in the
 * leading prefix of their statement list, and an `if quorvel_elif(...)` must be the first
 * statement of an enclosing if's else and have an empty-equivalent body. Both passes descend only
 * into the lists of def, class, with, if and try. find_authored_insert then rejects any
 * `quorvel_insert` call written in source. validate_authored_source runs placement first and
 * throws SchemaError with the message.
 */
#include "extract/validate.h"

#include <type_traits>
#include <vector>

#include "extract/markers.h"
#include "ir/preorder.h"
#include "ir/statement_lists.h"
#include "extract/stack_guard.h"
#include "ir/line_index.h"
#include "support/errors.h"

namespace qv::extract {
namespace {

// The result is the line number of the offset as the index reports it, rendered as decimal text.
std::string at_line(const ir::LineIndex& lines, std::uint32_t offset) {
    return std::to_string(lines.position(offset).line);
}

// Statements allowed in the prefix of a statement list that may hold
// `quorvel_pyimport(...)` calls.
bool belongs_to_pyimport_prefix(const ir::Stmt& s) {
    if (const auto* e = s.get_if<ir::ExprStmt>()) {
        if (!e->value) return false;
        // A string-constant expression statement, such as a docstring, may sit in the prefix.
        if (const auto* c = e->value->get_if<ir::Constant>()) return c->value.kind == ir::ConstantValue::Kind::Str;
        const ir::Text* callee = bare_callee(*e->value);
        return callee != nullptr && ir::is_any_marker(*callee, {ir::Marker::Pyimport, ir::Marker::Import, ir::Marker::Export,
                                                                ir::Marker::Keep, ir::Marker::Comment, ir::Marker::BindExternal});
    }
    // Only absolute `from __future__ import ...` statements qualify; a relative import from a
    // module of that name does not.
    if (const auto* f = s.get_if<ir::ImportFrom>()) return f->level == 0 && f->module && *f->module == "__future__";
    return false;
}

// The placement rules look into the bodies of def, class and with, both
// branches of if, and every list of try; loops, `async` statements, match
// and try* keep their lists out.
constexpr ir::StatementKinds kPlacementEnters{ir::StmtKind::FunctionDef, ir::StmtKind::ClassDef, ir::StmtKind::With,
                                              ir::StmtKind::If, ir::StmtKind::Try};

// The bool passed by each_statement_list is ignored; for kinds outside kPlacementEnters, f is
// never called.
template <class F>
void for_each_nested_list(const ir::Stmt& s, F&& f) {
    if (kPlacementEnters.contains(s.kind())) ir::each_statement_list(s, [&](const ir::Seq<ir::Stmt>& list, bool) { f(list); });
}

class PlacementCheck {
public:
    explicit PlacementCheck(std::string_view source) : lines_(source) {}

    // The elif pass is skipped entirely once the pyimport pass has failed, so a module reports at
    // most one error.
    std::optional<std::string> run(const ir::Module& module) {
        pyimport_prefix(module.body);
        for (const ir::Stmt& s : module.body) {
            if (error_) break;
            elif_markers(s, false);
        }
        return std::move(error_);
    }

private:
    // Keeps only the first message; later failures are dropped.
    void fail(std::string message) {
        if (!error_) error_ = std::move(message);
    }

    // Each list has its own prefix; nested lists are checked as they are met.
    void pyimport_prefix(const ir::Seq<ir::Stmt>& list) {
        ensure_stack_for_descent();
        // The prefix ends at the first statement that does not belong and never resumes.
        // Docstring, pyimport, `x = 1`, pyimport fails at the second pyimport.
        bool in_prefix = true;
        for (const ir::Stmt& s : list) {
            if (error_) return;
            if (is_call_statement(s, ir::Marker::Pyimport)) {
                if (!in_prefix) {
                    return fail("quorvel_pyimport(...) at line " + at_line(lines_, s.range.start) +
                                " must appear in the contiguous top-of-Quorvel-scope prefix");
                }
            } else if (!belongs_to_pyimport_prefix(s)) {
                in_prefix = false;
            }
            // Nested lists are checked even after the prefix has ended, each starting with a fresh
            // prefix.
            for_each_nested_list(s, [&](const ir::Seq<ir::Stmt>& nested) { pyimport_prefix(nested); });
        }
    }

    static bool is_empty_equivalent(const ir::Stmt& s) {
        return s.get_if<ir::Pass>() != nullptr || is_call_statement(s, ir::Marker::Comment);
    }

    // `elif_position`: `s` is the first statement of an enclosing if's else.
    void elif_markers(const ir::Stmt& s, bool elif_position) {
        if (error_) return;
        ensure_stack_for_descent();
        if (const auto* i = s.get_if<ir::If>()) {
            // The body may hold only `pass` and comment-marker statements; the first other
            // statement fails.
            if (i->test && is_call_to(*i->test, ir::Marker::Elif)) {
                if (!elif_position)
                    return fail("quorvel_elif(...) at line " + at_line(lines_, s.range.start) +
                                " is valid only in real elif position");
                for (const ir::Stmt& b : i->body)
                    if (!is_empty_equivalent(b))
                        return fail("quorvel_elif marker body at line " + at_line(lines_, s.range.start) +
                                    " must be empty-equivalent");
            }
            for (const ir::Stmt& b : i->body) elif_markers(b, false);
            for (std::size_t k = 0; k < i->orelse.size(); ++k) elif_markers(i->orelse[k], k == 0);
            return;
        }
        // Ifs were handled above, so this reaches only the other kinds whose lists placement
        // enters.
        for_each_nested_list(s, [&](const ir::Seq<ir::Stmt>& nested) {
            for (const ir::Stmt& b : nested) elif_markers(b, false);
        });
    }

    ir::LineIndex lines_;
    std::optional<std::string> error_;
};

}  // namespace

std::optional<std::string> find_placement_error(const ir::Module& module, std::string_view source) {
    // A fresh check per call, so no error state carries over between modules.
    return PlacementCheck(source).run(module);
}

void check_marker_placement(const ir::Module& module, std::string_view source) {
    if (auto error = find_placement_error(module, source)) throw SchemaError(*error);
}

std::optional<std::string> find_authored_insert(const ir::Module& module, std::string_view source) {
    // A source without the insert callee's spelling cannot contain the call, so the tree walk is
    // skipped.
    if (source.find(ir::marker_callee(ir::Marker::Insert)) == std::string_view::npos) return std::nullopt;
    const ir::Expr* found = nullptr;
    for (const ir::Stmt& s : module.body) {
        ir::preorder(s, kStackDuring, [&](const auto& node) {
            if constexpr (std::is_same_v<std::decay_t<decltype(node)>, ir::Expr>)
                if (found == nullptr && is_call_to(node, ir::Marker::Insert)) found = &node;
        });
        // preorder cannot stop inside a statement, so `found` guards against overwriting; the loop
        // stops after the first statement containing an insert.
        if (found != nullptr) break;
    }
    if (found == nullptr) return std::nullopt;
    const ir::LineIndex lines(source);
    return "quorvel_insert(...) is internal emitted-source metadata and cannot be authored directly at line " +
           at_line(lines, found->range.start);
}

void validate_authored_source(const ir::Module& module, std::string_view source) {
    // Placement errors take precedence over an authored insert when both are present.
    check_marker_placement(module, source);
    if (auto error = find_authored_insert(module, source)) throw SchemaError(*error);
}

}  // namespace qv::extract
