// Assignment targets: the targets of `for`, `with`, `del`, assignments and
// comprehensions are read as expressions, then checked (diagnostics.cpp) and
// switched to Store or Del context.
#include "parser/parser_impl.h"

namespace qv::parser::detail {

// Checks a target and switches it (and its elements) to Store or Del.
void Parser::to_target(Expr& e, TargetMode mode) {
    check_target(e, mode);
    set_ctx(e, mode == TargetMode::Del ? ExprContext::Del : ExprContext::Store);
}

void Parser::set_ctx(Expr& e, ExprContext ctx) {
    switch (e.kind()) {
    case ExprKind::Name: e.as<Name>().ctx = ctx; break;
    case ExprKind::Attribute: e.as<Attribute>().ctx = ctx; break;
    case ExprKind::Subscript: e.as<Subscript>().ctx = ctx; break;
    case ExprKind::Starred:
        e.as<Starred>().ctx = ctx;
        set_ctx(*e.as<Starred>().value, ctx);
        break;
    case ExprKind::Tuple:
        e.as<Tuple>().ctx = ctx;
        for (Expr& x : e.as<Tuple>().elts) set_ctx(x, ctx);
        break;
    case ExprKind::List:
        e.as<List>().ctx = ctx;
        for (Expr& x : e.as<List>().elts) set_ctx(x, ctx);
        break;
    default:
        break;
    }
}

// star_targets as used by `for` and comprehensions: elements are parsed
// without comparisons so that `in` ends the target list.
Expr Parser::parse_star_targets() {
    std::uint32_t s = start();
    Expr first = parse_star_target_elem();
    if (!at(Tok::Comma)) {
        to_target(first, TargetMode::Star);
        return first;
    }
    ListBuilder<Expr> elts(expr_stack_);
    elts.push_back(std::move(first));
    while (accept(Tok::Comma)) {
        if (at(Tok::KwIn) || at(Tok::Equal)) break;
        elts.push_back(parse_star_target_elem());
    }
    Expr t = make(s, Tuple{elts.take(arena_), ExprContext::Store});
    to_target(t, TargetMode::Star);
    return t;
}

Expr Parser::parse_star_target_elem() {
    if (at(Tok::Star)) {
        std::uint32_t s = start();
        ++pos_;
        if (at(Tok::Star)) fail_here();
        DepthGuard g(*this);
        Expr inner = parse_star_target_elem();
        return make(s, Starred{box(std::move(inner)), ExprContext::Load});
    }
    return parse_bitwise_or();
}

// A for-target; on failure report the target CPython would name.
Expr Parser::parse_for_target() {
    const std::size_t first = pos_;
    if (explaining_) {
        auto failed = failed_targets_.find(first);
        if (failed != failed_targets_.end()) throw failed->second;
    }
    try {
        return read_for_target();
    } catch (SyntaxErrorAt& e) {
        if (explaining_) failed_targets_.emplace(first, e);
        throw;
    }
}

// Every error that leaves this is final: a non-final one from the target
// itself only leads to the explanation, whose errors are made final.
Expr Parser::read_for_target() {
    Checkpoint target(*this);
    try {
        Expr t = parse_star_targets();
        if (at(Tok::KwIn)) return t;
    } catch (SyntaxErrorAt& e) {
        if (e.final) throw;
    }
    target.restore();
    try {
        explain_bad_for_target();
    } catch (SyntaxErrorAt& e) {
        e.final = true;
        throw;
    }
}

}  // namespace qv::parser::detail
