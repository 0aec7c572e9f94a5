// The traversal shared by the package's marker walk and reference walk: which
// statements and expressions are entered, in which order, and under which
// AST path segment. A walk derives from TemplateWalk<Walk> and overrides the
// hooks where it makes decisions; every hook sees the current path (`path_`)
// and the path of the statement being walked (`statement_path()`).
//
// Order within a node: for defs, the definition hook (name and decorator
// rules), parameters (each: hook, annotation, default), body, return
// annotation, then every decorator as an expression; for classes, the
// definition hook, bases, keywords (hook, value), body, decorators; for
// `with`, each item's context expression and `as` target, then the body,
// unless the first item is a `quorvel_hole(...)` call, which ends the
// statement at its hook (where this differs from the extraction walk:
// extract::kPackageWalkRules); for imports, each alias; for calls, the call hook,
// the callee, the after-callee hook, the positional arguments, then each
// keyword (hook, value). Everything else: its fields in grammar order.
// `async for`, `async with`, `match`, `try*`, `type`, `global` and
// `nonlocal` are not entered (extract::marker_walks_enter).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "extract/markers.h"
#include "extract/stack_guard.h"
#include "extract/template_walk_rules.h"
#include "ir/ast_path.h"
#include "ir/ir.h"
#include "ir/parameters.h"
#include "ir_visit.gen.h"
#include "support/interrupt.h"

namespace qv::package {

// Where a walk stands, as the rules applied at each hook see it.
struct WalkPosition {
    const ir::AstPath& path;
    const std::size_t& statement_depth;

    // The path of the current node, and of the statement being walked.
    std::string here() const { return path.text(); }
    std::string statement() const { return path.prefix(statement_depth); }
    std::string child(ir::Field field, std::int32_t index = -1) const { return path.child(field, index); }
};

template <class Walk>
class TemplateWalk {
    static constexpr const extract::TemplateWalkRules& kRules = extract::kPackageWalkRules;

public:
    // Walks every top-level statement, "body[{i}]", that the walk asks for.
    void walk_module(const ir::Module& module) {
        for (std::size_t i = 0; i < module.body.size(); ++i) {
            if (!self().wants(module, module.body[i])) continue;
            Scope scope(path_, ir::Field::body, static_cast<std::int32_t>(i));
            statement(module.body[i]);
        }
    }

    // Whether a top-level statement is walked at all.
    bool wants(const ir::Module&, const ir::Stmt&) { return true; }

    // Hooks; the defaults do nothing.
    void enter_statement(const ir::Stmt&) {}
    void leave_statement(const ir::Stmt&) {}
    // A def or class statement, before its parts; `is_function` for defs.
    void definition(const ir::Stmt&, const ir::Text& /*name*/, const ir::Seq<ir::Expr>& /*decorators*/,
                    bool /*is_function*/) {}
    void parameter(const ir::Arg&) {}
    void keyword_name(const ir::Keyword&) {}
    void alias(const ir::Alias&) {}
    // `with quorvel_hole(...) ...:` whose hole call is `call`.
    void block_hole(const ir::Stmt&, const ir::Call&) {}
    void name(const ir::Name&) {}
    void call(const ir::Expr&, const ir::Call&) {}
    void call_after_callee(const ir::Expr&, const ir::Call&) {}
    void attribute(const ir::Expr&, const ir::Attribute&) {}

protected:
    using Scope = ir::AstPath::Scope;

    // Stays valid, and follows the walk, for the walk's lifetime.
    WalkPosition position() const noexcept { return WalkPosition{path_, statement_depth_}; }

private:
    Walk& self() { return static_cast<Walk&>(*this); }

    void statements(ir::Field field, const ir::Seq<ir::Stmt>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            Scope scope(path_, field, static_cast<std::int32_t>(i));
            statement(list[i]);
        }
    }

    void statement(const ir::Stmt& s) {
        guard_.check();
        cadence_.step();
        if (!extract::marker_walks_enter(s.kind())) return;
        const std::size_t outer = statement_depth_;
        statement_depth_ = path_.depth();
        self().enter_statement(s);
        switch (s.kind()) {
        case ir::StmtKind::FunctionDef: function(s, s.as<ir::FunctionDef>()); break;
        case ir::StmtKind::AsyncFunctionDef: function(s, s.as<ir::AsyncFunctionDef>()); break;
        case ir::StmtKind::ClassDef: class_def(s, s.as<ir::ClassDef>()); break;
        case ir::StmtKind::With: with_statement(s, s.as<ir::With>()); break;
        case ir::StmtKind::Import: aliases(s.as<ir::Import>().names); break;
        case ir::StmtKind::ImportFrom: aliases(s.as<ir::ImportFrom>().names); break;
        default: ir::visit_children(s, Fields{*this}); break;
        }
        self().leave_statement(s);
        statement_depth_ = outer;
    }

    template <class Def>
    void function(const ir::Stmt& s, const Def& d) {
        self().definition(s, d.name, d.decorator_list, true);
        if (d.args) {
            Scope scope(path_, ir::Field::args);
            parameters(*d.args);
        }
        statements(ir::Field::body, d.body);
        static_assert(kRules.return_annotation && kRules.decorators == extract::TemplateWalkRules::Decorators::AllLast);
        if (d.returns) {
            Scope scope(path_, ir::Field::returns);
            expression(*d.returns);
        }
        decorators(d.decorator_list);
    }

    void class_def(const ir::Stmt& s, const ir::ClassDef& c) {
        self().definition(s, c.name, c.decorator_list, false);
        for (std::size_t i = 0; i < c.bases.size(); ++i) {
            Scope scope(path_, ir::Field::bases, static_cast<std::int32_t>(i));
            expression(c.bases[i]);
        }
        keywords(c.keywords);
        statements(ir::Field::body, c.body);
        decorators(c.decorator_list);
    }

    void decorators(const ir::Seq<ir::Expr>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            Scope scope(path_, ir::Field::decorator_list, static_cast<std::int32_t>(i));
            expression(list[i]);
        }
    }

    void keywords(const ir::Seq<ir::Keyword>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            Scope scope(path_, ir::Field::keywords, static_cast<std::int32_t>(i));
            self().keyword_name(list[i]);
            Scope value(path_, ir::Field::value);
            expression(*list[i].value);
        }
    }

    void parameters(const ir::Arguments& a) {
        ir::for_each_parameter(a, [&](const ir::ParameterSlot& p) {
            {
                Scope scope(path_, p.field, p.index);
                self().parameter(p.arg);
                if (p.arg.annotation) {
                    Scope annotation(path_, ir::Field::annotation);
                    expression(*p.arg.annotation);
                }
            }
            if (p.default_value) {
                Scope scope(path_, p.default_field, p.default_index);
                expression(*p.default_value);
            }
        });
    }

    void with_statement(const ir::Stmt& s, const ir::With& w) {
        static_assert(kRules.with_items && !kRules.block_hole_body, "the items are walked, a block hole's body is not");
        if (!w.items.empty() && extract::is_call_to(*w.items.front().context_expr, ir::Marker::Hole)) {
            self().block_hole(s, w.items.front().context_expr->template as<ir::Call>());
            return;
        }
        for (std::size_t i = 0; i < w.items.size(); ++i) {
            Scope scope(path_, ir::Field::items, static_cast<std::int32_t>(i));
            {
                Scope context(path_, ir::Field::context_expr);
                expression(*w.items[i].context_expr);
            }
            if (w.items[i].optional_vars) {
                Scope target(path_, ir::Field::optional_vars);
                expression(*w.items[i].optional_vars);
            }
        }
        statements(ir::Field::body, w.body);
    }

    void aliases(const ir::Seq<ir::Alias>& list) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            Scope scope(path_, ir::Field::names, static_cast<std::int32_t>(i));
            self().alias(list[i]);
        }
    }

    void expression(const ir::Expr& e) {
        guard_.check();
        switch (e.kind()) {
        case ir::ExprKind::Name: return self().name(e.as<ir::Name>());
        case ir::ExprKind::Call: return call_expression(e, e.as<ir::Call>());
        case ir::ExprKind::Lambda: {
            const auto& lambda = e.as<ir::Lambda>();
            if (lambda.args) {
                Scope scope(path_, ir::Field::args);
                parameters(*lambda.args);
            }
            Scope scope(path_, ir::Field::body);
            return expression(*lambda.body);
        }
        case ir::ExprKind::Attribute: self().attribute(e, e.as<ir::Attribute>()); break;
        default: break;
        }
        ir::visit_children(e, Fields{*this});
    }

    void call_expression(const ir::Expr& e, const ir::Call& c) {
        self().call(e, c);
        {
            Scope scope(path_, ir::Field::func);
            expression(*c.func);
        }
        self().call_after_callee(e, c);
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            Scope scope(path_, ir::Field::args, static_cast<std::int32_t>(i));
            expression(c.args[i]);
        }
        keywords(c.keywords);
    }

    // Children reached through the generated visitor: statements and
    // expressions, and the handlers and comprehensions that hold them.
    struct Fields {
        TemplateWalk& walk;

        void operator()(ir::Field field, std::int32_t index, const ir::Stmt& child) {
            Scope scope(walk.path_, field, index);
            walk.statement(child);
        }
        void operator()(ir::Field field, std::int32_t index, const ir::Expr& child) {
            Scope scope(walk.path_, field, index);
            walk.expression(child);
        }
        void operator()(ir::Field field, std::int32_t index, const ir::ExceptHandler& handler) {
            Scope scope(walk.path_, field, index);
            ir::visit_children(handler, Fields{walk});
        }
        void operator()(ir::Field field, std::int32_t index, const ir::Comprehension& generator) {
            Scope scope(walk.path_, field, index);
            ir::visit_children(generator, Fields{walk});
        }
        template <class Other>
        void operator()(ir::Field, std::int32_t, const Other&) {}
    };

    ir::AstPath path_;
    std::size_t statement_depth_ = 0;
    extract::DescentGuard guard_;
    interrupt::Cadence cadence_;
};

}  // namespace qv::package
