// Statements: simple statements, compound statements and their blocks,
// imports, assignments and the parameters of `def` and `lambda`.
#include "parser/parser_impl.h"

namespace qv::parser::detail {

// Routes a statement by its first token. Compound keywords and '@' go to parse_compound. `async`
// goes there only when followed by def, with or for; otherwise it falls through to the
// simple-statement path. `match` is a soft keyword, so a line that starts with it is first tried
// as a match statement and only then as ordinary code.
void Parser::parse_statement(ListBuilder<Stmt>& out) {
    switch (kind()) {
    case Tok::KwDef:
    case Tok::KwIf:
    case Tok::KwClass:
    case Tok::KwWith:
    case Tok::KwFor:
    case Tok::KwTry:
    case Tok::KwWhile:
    case Tok::At:
        out.push_back(parse_compound());
        return;
    case Tok::KwAsync:
        if (kind_at(1) == Tok::KwDef || kind_at(1) == Tok::KwWith || kind_at(1) == Tok::KwFor) {
            out.push_back(parse_compound());
            return;
        }
        break;
    case Tok::Name:
        if (at_soft("match")) {
            // The checkpoint lets the position return to `match` when try_match_stmt yields
            // nothing, so that lines such as `match = 1` or `match(x)` are read again as ordinary
            // statements.
            Checkpoint before_match(*this);
            if (auto m = try_match_stmt()) {
                out.push_back(std::move(*m));
                return;
            }
            // Undoes whatever try_match_stmt consumed before the simple-statement reading starts
            // from the `match` token.
            before_match.restore();
            try {
                parse_simple_stmts(out);
            } catch (SyntaxErrorAt&) {
                // If the simple reading also fails, explain_match_without_colon is given the
                // checkpoint at `match` before the simple-statement error is rethrown. The
                // original error propagates unless that call throws its own.
                explain_match_without_colon(before_match);
                throw;
            }
            return;
        }
        break;
    case Tok::Indent:
        // An Indent token reaching statement level means a line is indented deeper than its block
        // allows. The error position comes from raise_offset rather than the token start.
        fail("unexpected indent", raise_offset(pos_));
    case Tok::Dedent:
        // A Dedent seen here, rather than in parse_block's loop, is an unindent that matches no
        // enclosing level.
        fail("unindent does not match any outer indentation level", start());
    default:
        break;
    }
    parse_simple_stmts(out);
}

// Reads one or more simple statements separated by ';' and then the line's Newline. A trailing ';'
// is allowed: `a; b;` followed by a newline yields two statements.
void Parser::parse_simple_stmts(ListBuilder<Stmt>& out) {
    for (;;) {
        out.push_back(parse_simple_stmt());
        if (accept(Tok::Semi)) {
            // After a ';' directly before the Newline, the loop stops; the Newline itself is
            // accepted below.
            if (at(Tok::Newline)) break;
            continue;
        }
        break;
    }
    if (!accept(Tok::Newline)) {
        // The last line of input may end at EndMarker with no Newline token.
        if (at(Tok::EndMarker)) return;
        fail_here();
    }
}

// A block: NEWLINE INDENT statements DEDENT, or simple statements on the
// same line.
Seq<Stmt> Parser::parse_block(const char* what, std::uint32_t header_start) {
    // The guard is held for the whole block, including every statement nested inside it.
    DepthGuard nested(*this);
    // Statements collect in a ListBuilder over stmt_stack_, and take(arena_) turns them into the
    // returned Seq.
    ListBuilder<Stmt> body(stmt_stack_);
    if (accept(Tok::Newline)) {
        // A header followed by a line break must be followed by an Indent. Otherwise
        // fail_missing_block reports `what`, such as "function definition", with the header's
        // start offset.
        if (!accept(Tok::Indent)) fail_missing_block(what, header_start);
        while (!accept(Tok::Dedent)) {
            // Stops at end of input when no closing Dedent precedes EndMarker.
            if (at(Tok::EndMarker)) break;
            parse_statement(body);
        }
        return body.take(arena_);
    }
    // An Error token on the header's own line fails at once instead of being read as a simple
    // statement.
    if (at(Tok::Error)) fail_here();
    parse_simple_stmts(body);
    return body.take(arena_);
}

// Dispatches on the statement keyword. `s` is the statement's start offset, and each node's range
// runs from there. Anything not matched here is read as an expression or an assignment.
Stmt Parser::parse_simple_stmt() {
    std::uint32_t s = start();
    switch (kind()) {
    case Tok::KwPass: ++pos_; return make_stmt(s, Pass{});
    case Tok::KwBreak: ++pos_; return make_stmt(s, Break{});
    case Tok::KwContinue: ++pos_; return make_stmt(s, Continue{});
    case Tok::KwReturn: {
        ++pos_;
        Return r;
        // A bare `return` leaves value empty. `return a, b` goes through parse_star_expressions,
        // so its value is a tuple.
        if (!at_simple_end()) r.value = box(parse_star_expressions());
        return make_stmt(s, std::move(r));
    }
    case Tok::KwRaise: {
        ++pos_;
        Raise r;
        // A bare `raise` sets neither exc nor cause. `from` is only looked for after an exception
        // expression.
        if (!at_simple_end()) {
            r.exc = box(parse_expression());
            if (accept(Tok::KwFrom)) r.cause = box(parse_expression());
        }
        return make_stmt(s, std::move(r));
    }
    case Tok::KwGlobal:
    case Tok::KwNonlocal: {
        // Which keyword this is must be read before ++pos_ moves past it.
        bool global = at(Tok::KwGlobal);
        ++pos_;
        std::vector<Text> names;
        // At least one name is required, then more after each comma.
        names.push_back(expect_name());
        while (accept(Tok::Comma)) names.push_back(expect_name());
        if (global) return make_stmt(s, Global{seq(std::move(names))});
        return make_stmt(s, Nonlocal{seq(std::move(names))});
    }
    // parse_del, parse_import and parse_from_import take their own start and consume their own
    // keyword.
    case Tok::KwDel: return parse_del();
    case Tok::KwAssert: {
        ++pos_;
        Assert a;
        a.test = box(parse_expression());
        if (accept(Tok::Comma)) a.msg = box(parse_expression());
        return make_stmt(s, std::move(a));
    }
    case Tok::KwImport: return parse_import();
    case Tok::KwFrom: return parse_from_import();
    case Tok::Name:
        // `type` is an alias statement only when followed by a Name and then '=' or '['. So `type
        // X = int` and `type L[T] = list[T]` are aliases, while `type = 3` and `type(x)` fall
        // through to expressions.
        if (at_soft("type") && kind_at(1) == Tok::Name &&
            (kind_at(2) == Tok::Equal || kind_at(2) == Tok::LSqb)) {
            return parse_type_alias();
        }
        break;
    default:
        break;
    }
    return parse_expr_or_assignment();
}

// Reads `del` and a comma-separated target list, allowing a trailing comma as in `del a, b,`.
// Targets are parsed as expressions and converted with to_target only after the whole list is
// read.
Stmt Parser::parse_del() {
    std::uint32_t s = start();
    ++pos_;
    Delete d;
    // A `del` with nothing after it fails here.
    if (at_simple_end()) fail_here();
    for (;;) {
        Expr t = parse_star_expression();
        d.targets.push_back(arena_, std::move(t));
        if (!accept(Tok::Comma)) break;
        if (at_simple_end()) break;
    }
    // Leftover tokens, such as the `b` in `del a b`, fail at that token.
    if (!at_simple_end()) fail_here();
    for (Expr& t : d.targets) to_target(t, TargetMode::Del);
    return make_stmt(s, std::move(d));
}

// Reads `type Name [params] = expr`. The alias name is built as a Name in Store context whose
// range starts at the name token, not at `type`.
Stmt Parser::parse_type_alias() {
    std::uint32_t s = start();
    ++pos_;  // type
    std::uint32_t ns = start();
    Text name = expect_name();
    TypeAlias ta;
    ta.name = box(make(ns, Name{std::move(name), ExprContext::Store}));
    if (at(Tok::LSqb)) ta.type_params = parse_type_params();
    expect(Tok::Equal);
    ta.value = box(parse_expression());
    return make_stmt(s, std::move(ta));
}

// Reads `[T, *Ts, **P]`. An empty list fails with its own message, and a trailing comma before ']'
// is accepted. Each parameter's range runs from its first token, including any '*' or '**', to the
// last token read.
Seq<TypeParam> Parser::parse_type_params() {
    expect(Tok::LSqb);
    std::vector<TypeParam> out;
    if (at(Tok::RSqb)) fail("Type parameter list cannot be empty", start());
    for (;;) {
        std::uint32_t s = start();
        if (accept(Tok::Star)) {
            Text n = expect_name();
            // A bound such as `*Ts: int` is not allowed on a TypeVarTuple or a ParamSpec, so
            // explain_type_param_bound is called with the kind's name.
            if (at(Tok::Colon)) explain_type_param_bound("TypeVarTuple");
            out.emplace_back(Range{s, last_end()}, TypeVarTuple{std::move(n)});
        } else if (accept(Tok::DoubleStar)) {
            Text n = expect_name();
            if (at(Tok::Colon)) explain_type_param_bound("ParamSpec");
            out.emplace_back(Range{s, last_end()}, ParamSpec{std::move(n)});
        } else {
            TypeVar tv;
            tv.name = expect_name();
            // Only a plain TypeVar takes a bound, as in `T: int`.
            if (accept(Tok::Colon)) tv.bound = box(parse_expression());
            out.emplace_back(Range{s, last_end()}, std::move(tv));
        }
        if (!accept(Tok::Comma)) break;
        if (at(Tok::RSqb)) break;
    }
    expect(Tok::RSqb);
    return seq(std::move(out));
}

Stmt Parser::parse_import() {
    std::uint32_t s = start();
    // The position of `import` is kept so that `import a from b` can be explained in terms of
    // where the statement began.
    std::size_t import_token = pos_++;
    Import imp;
    for (;;) {
        // Each name may be dotted and may have an `as` name, for example `import os.path as p`.
        imp.names.push_back(arena_, parse_alias(true));
        if (!accept(Tok::Comma)) break;
    }
    if (at(Tok::KwFrom)) explain_import_from(import_token);
    return make_stmt(s, std::move(imp));
}

// A single name is returned unchanged. A dotted name is joined into one string, so `a.b.c` becomes
// the Text "a.b.c". A dot not followed by a name, as in `import a.`, is consumed and then fails at
// the token after it.
Text Parser::parse_dotted_name() {
    Text first = expect_name();
    if (!(at(Tok::Dot) && kind_at(1) == Tok::Name)) {
        if (at(Tok::Dot)) {
            ++pos_;
            fail_here();
        }
        return first;
    }
    std::string name(first.view());
    // Each step needs a Dot followed by a Name. The Name token is read through identifier and
    // appended after a '.'.
    while (at(Tok::Dot) && kind_at(1) == Tok::Name) {
        ++pos_;
        name += '.';
        name += identifier(toks_[pos_++]).view();
    }
    if (at(Tok::Dot)) {
        ++pos_;
        fail_here();
    }
    return text_value(name);
}

// `name [as other]`; after `import` the name may be dotted.
Alias Parser::parse_alias(bool dotted) {
    // The alias range runs from the name to the end of its `as` name if there is one, otherwise to
    // the end of the name.
    std::uint32_t s = start();
    Alias a;
    a.name = dotted ? parse_dotted_name() : expect_name();
    if (accept(Tok::KwAs)) a.asname = opt(expect_name());
    a.range = Range{s, last_end()};
    return a;
}

// `level` counts leading dots. An Ellipsis token counts 3, so `from .... import x` (an Ellipsis
// then a Dot) gives level 4. The module may be left out only when level > 0: `from . import x` is
// accepted, while `from import x` fails.
Stmt Parser::parse_from_import() {
    std::uint32_t s = start();
    ++pos_;
    ImportFrom f;
    std::uint32_t level = 0;
    for (;;) {
        if (accept(Tok::Dot)) level += 1;
        else if (accept(Tok::Ellipsis)) level += 3;
        else break;
    }
    if (at(Tok::Name)) f.module = opt(parse_dotted_name());
    else if (level == 0) fail_here();
    f.level = level;
    expect(Tok::KwImport);
    // `from m import *` is stored as a single alias named "*" whose range is the star token.
    if (at(Tok::Star)) {
        std::uint32_t as = start();
        ++pos_;
        Alias a;
        a.name = text_value("*");
        a.range = Range{as, last_end()};
        f.names.push_back(arena_, std::move(a));
    } else if (accept(Tok::LPar)) {
        for (;;) {
            f.names.push_back(arena_, parse_alias(false));
            if (!accept(Tok::Comma)) break;
            if (at(Tok::RPar)) break;
        }
        expect(Tok::RPar);
    } else {
        for (;;) {
            f.names.push_back(arena_, parse_alias(false));
            if (!accept(Tok::Comma)) break;
            // Without parentheses a trailing comma, as in `from a import b,`, fails at the newline
            // with its own message.
            if (at(Tok::Newline)) fail("trailing comma not allowed without surrounding parentheses", start());
        }
    }
    return make_stmt(s, std::move(f));
}

// Maps an augmented-assignment token to its operator. For any other token, `ok` is false and Add
// is returned only as a filler, so callers must test `ok` before using the result.
BinOperator Parser::aug_op(Tok k, bool& ok) {
    ok = true;
    switch (k) {
    case Tok::PlusEqual: return BinOperator::Add;
    case Tok::MinEqual: return BinOperator::Sub;
    case Tok::StarEqual: return BinOperator::Mult;
    case Tok::AtEqual: return BinOperator::MatMult;
    case Tok::SlashEqual: return BinOperator::Div;
    case Tok::PercentEqual: return BinOperator::Mod;
    case Tok::AmperEqual: return BinOperator::BitAnd;
    case Tok::VBarEqual: return BinOperator::BitOr;
    case Tok::CircumflexEqual: return BinOperator::BitXor;
    case Tok::LeftShiftEqual: return BinOperator::LShift;
    case Tok::RightShiftEqual: return BinOperator::RShift;
    case Tok::DoubleStarEqual: return BinOperator::Pow;
    case Tok::DoubleSlashEqual: return BinOperator::FloorDiv;
    default: ok = false; return BinOperator::Add;
    }
}

// Right-hand sides may be a bare yield expression, so `x = yield y` is accepted. Otherwise a star
// expression list is read, so `x = a, *b` is accepted too.
Expr Parser::parse_rhs() {
    if (at(Tok::KwYield)) return parse_yield_expr();
    return parse_star_expressions();
}

// Parses the first expression, then lets the following token decide the statement. ':=' fails, ':'
// makes an annotated assignment, an augmented operator makes an AugAssign, '=' makes an assignment
// chain, and anything else leaves a bare expression statement.
Stmt Parser::parse_expr_or_assignment() {
    std::uint32_t s = start();
    std::size_t first_token = pos_;
    // Used for `simple`: `x: int` gives 1, while `(x): int` gives 0 even though both targets are
    // Names.
    bool starts_with_paren = at(Tok::LPar);
    bool first_is_yield = at(Tok::KwYield);
    Expr first = parse_rhs();
    if (at(Tok::ColonEqual)) {
        // A walrus at statement level is always an error. Unless the line began with yield,
        // reread_first_target examines the first expression's tokens before the generic failure at
        // ':='.
        if (!first_is_yield) reread_first_target(first_token);
        fail_here();
    }
    if (at(Tok::Colon)) {
        // annotated assignment
        if (first.kind() != ExprKind::Name && first.kind() != ExprKind::Attribute &&
            first.kind() != ExprKind::Subscript)
            explain_annotation_target(first, first_is_yield);
        // Consumes the ':' of the annotation.
        ++pos_;
        AnnAssign a;
        a.simple = (first.kind() == ExprKind::Name && !starts_with_paren) ? 1 : 0;
        // The target is converted to store form only after its kind has been checked above.
        to_target(first, TargetMode::Single);
        a.target = box(std::move(first));
        a.annotation = box(parse_expression());
        // The value is optional: `x: int` has no value, and `x: int = yield` is accepted.
        if (accept(Tok::Equal)) a.value = box(parse_rhs());
        return make_stmt(s, std::move(a));
    }
    bool ok = false;
    BinOperator op = aug_op(kind(), ok);
    if (ok) {
        if (first.kind() != ExprKind::Name && first.kind() != ExprKind::Attribute &&
            first.kind() != ExprKind::Subscript) {
            // For example, `f() += 1` reports that expr_name of the call is illegal, positioned at
            // the start of the target.
            fail(std::string("'") + expr_name(first) + "' is an illegal expression for augmented assignment",
                 first.range.start);
        }
        ++pos_;
        to_target(first, TargetMode::Single);
        AugAssign a;
        a.target = box(std::move(first));
        a.op = op;
        a.value = box(parse_rhs());
        return make_stmt(s, std::move(a));
    }
    // Handles chains. For `a = b = c`, each right side that is followed by another '=' becomes a
    // target, and the last right side is the value: targets [a, b], value c.
    if (at(Tok::Equal)) {
        Assign a;
        check_assignment_target(first_token, first_is_yield, first, first_is_yield);
        a.targets.push_back(arena_, std::move(first));
        Expr value;
        while (accept(Tok::Equal)) {
            // Whether this right side begins with yield is recorded before parsing, for the target
            // check it may get.
            bool bare_yield = at(Tok::KwYield);
            Expr next = parse_rhs();
            if (!at(Tok::Equal)) {
                value = std::move(next);
                break;
            }
            check_assignment_target(first_token, first_is_yield, next, bare_yield);
            a.targets.push_back(arena_, std::move(next));
        }
        // Store contexts are set only after every target has been read and checked.
        for (Expr& t : a.targets) set_ctx(t, ExprContext::Store);
        a.value = box(std::move(value));
        return make_stmt(s, std::move(a));
    }
    return make_stmt(s, ExprStmt{box(std::move(first))});
}

// Dispatches compound statements. For `async`, the start `s` is taken at `async` so the node's
// range includes it. parse_statement routes `async` here only when def, with or for follows, and
// anything other than def or for goes to parse_with.
Stmt Parser::parse_compound() {
    switch (kind()) {
    case Tok::At: return parse_decorated();
    case Tok::KwDef: return parse_funcdef(start(), {}, false);
    case Tok::KwClass: return parse_classdef(start(), {});
    case Tok::KwIf: return parse_if();
    case Tok::KwWhile: return parse_while();
    case Tok::KwFor: return parse_for(start(), false);
    case Tok::KwWith: return parse_with(start(), false);
    case Tok::KwTry: return parse_try();
    case Tok::KwAsync: {
        std::uint32_t s = start();
        ++pos_;
        if (at(Tok::KwDef)) return parse_funcdef(s, {}, true);
        if (at(Tok::KwFor)) return parse_for(s, true);
        return parse_with(s, true);
    }
    default: fail_here();
    }
}

// Each decorator is `@expression` ending in a Newline. The start offset passed on is taken at
// `def`, `async` or `class`, after the decorators, so decorators lie outside the definition's
// range.
Stmt Parser::parse_decorated() {
    std::vector<Expr> decorators;
    while (accept(Tok::At)) {
        decorators.push_back(parse_named_expression());
        expect(Tok::Newline);
    }
    if (at(Tok::KwDef)) return parse_funcdef(start(), seq(std::move(decorators)), false);
    if (at(Tok::KwAsync) && kind_at(1) == Tok::KwDef) {
        std::uint32_t fs = start();
        ++pos_;
        return parse_funcdef(fs, seq(std::move(decorators)), true);
    }
    if (at(Tok::KwClass)) return parse_classdef(start(), seq(std::move(decorators)));
    // A decorator list followed by anything other than def, async def or class fails here.
    fail_here();
}

// `s` is where the statement starts: at `async` for coroutines. Decorators
// are not part of a definition's range.
Stmt Parser::parse_funcdef(std::uint32_t s, Seq<Expr> decorators, bool is_async) {
    // `header` is the `def` token used to describe a missing body, while `s` may point earlier, at
    // `async`.
    std::uint32_t header = start();
    expect(Tok::KwDef);
    Text name = expect_name();
    Seq<TypeParam> tparams;
    // Type parameters go between the name and '(', as in `def f[T](x: T)`.
    if (at(Tok::LSqb)) tparams = parse_type_params();
    expect(Tok::LPar, "expected '('");
    Box<Arguments> args = box(Arguments{});
    {
        BracketGuard bracket(*this);
        // `def f():` skips parameter parsing entirely. The closer passed is ')', while lambda
        // parameters would use another closer.
        if (!at(Tok::RPar)) parse_parameters(*args, true, Tok::RPar);
        expect(Tok::RPar);
    }
    Box<Expr> returns;
    if (at(Tok::RArrow)) {
        // the annotation is optional and the ':' after it forced: without
        // an annotation CPython's first pass asks for the ':' at the '->'
        std::size_t arrow = pos_++;
        try {
            returns = box(parse_expression());
        } catch (SyntaxErrorAt& e) {
            // First-pass errors are rethrown unchanged. Any other error resets the position to the
            // '->' and reports "expected ':'" there, so `def f() -> :` fails at the arrow.
            if (e.first_pass) throw;
            pos_ = arrow;
            fail("expected ':'", start());
        }
    }
    expect_colon_forced();
    Seq<Stmt> body = parse_block("function definition", header);
    // Both node types take the same fields in the same order, and the empty OptText fills the slot
    // after the return annotation.
    if (is_async) {
        AsyncFunctionDef f{std::move(name), std::move(args), std::move(body), std::move(decorators),
                           std::move(returns), OptText{}, std::move(tparams)};
        return make_stmt(s, std::move(f));
    }
    FunctionDef f{std::move(name), std::move(args), std::move(body), std::move(decorators),
                  std::move(returns), OptText{}, std::move(tparams)};
    return make_stmt(s, std::move(f));
}

// Parameters of `def` (annotations allowed) and `lambda` (not). Where two
// of CPython's descriptions could apply to a token, its order decides: a
// parameter after `**` is refused first, then a repeated '/' or '*'.
void Parser::parse_parameters(Arguments& a, bool annotations, Tok closer) {
    // Walks the parameters in order. Parameters collect in `positional` until a '/' moves them to
    // posonlyargs; later positional ones collect again for args. Parameters after '*' or '*args'
    // go to kwonlyargs.
    bool seen_slash = false, seen_star = false, seen_default = false;
    std::size_t bare_star = kNoPrefix;  // a '*' still waiting for a keyword-only parameter
    std::vector<ParamWithDefault> positional;
    for (;;) {
        if (at(closer)) break;
        // Anything after `**kwargs`, as in `def f(**k, a)`, fails before any other check.
        if (a.kwarg) fail("arguments cannot follow var-keyword argument", start());
        if (at(Tok::Slash)) {
            if (seen_slash) fail("/ may appear only once", start());
            if (seen_star) fail("/ must be ahead of *", start());
            // A leading '/' as in `def f(/, a)` gets the "must precede" message only when a comma
            // follows it. Otherwise a generic failure is raised.
            if (positional.empty()) {
                if (explain_kind_at(1) == Tok::Comma) fail("at least one argument must precede /", start());
                fail_here();
            }
            ++pos_;
            if (at(Tok::Star)) fail("expected comma between / and *", start());
            seen_slash = true;
            a.posonlyargs = seq(std::move(positional));
            positional.clear();
        } else if (at(Tok::Star)) {
            if (seen_star) explain_repeated_star(annotations, closer);
            // The position of a bare '*' is remembered until a keyword-only parameter appears. For
            // example, `def f(*, a)` clears it when `a` is read.
            bare_star = pos_++;
            seen_star = true;
            if (at(Tok::Comma) || at(closer)) {
                // `*)`, `*,)` and `*, **k` have no keyword-only parameter
                if (at(closer) || kind_at(1) == closer || kind_at(1) == Tok::DoubleStar)
                    fail_bare_star(bare_star, annotations);
            } else {
                bare_star = kNoPrefix;
                // star_annotation lets `*args: *Ts` take a starred annotation.
                a.vararg = box(parse_param(annotations, true));
                if (at(Tok::Equal)) fail("var-positional argument cannot have default value", start());
            }
        } else if (at(Tok::DoubleStar)) {
            ++pos_;
            a.kwarg = box(parse_param(annotations, false));
            if (at(Tok::Equal)) fail("var-keyword argument cannot have default value", start());
        } else {
            // Parameters written as tuples, as in `def f((a, b))`, are handed to
            // explain_parenthesized_parameters.
            if (at(Tok::LPar)) explain_parenthesized_parameters(annotations);
            ParamWithDefault p;
            p.param = parse_param(annotations, false);
            if (accept(Tok::Equal)) {
                // `def f(a=)` reports the missing default at the '=' token itself.
                if (at(closer) || at(Tok::Comma)) fail("expected default value expression", toks_[pos_ - 1].start);
                p.default_value = box(parse_expression());
                // Defaults after '*' do not count, so `def f(*, a=1, b)` is accepted while `def
                // f(a=1, b)` is not.
                if (!seen_star) seen_default = true;
            } else if (!seen_star && seen_default) {
                // named when the parameter ends there
                if (!at(Tok::Comma) && !at(closer)) fail_here();
                // The default-order message is used only when the parameter ends at ',' or the
                // closer. `def f(a=1, b c)` instead fails generically at `c`.
                fail("parameter without a default follows parameter with a default", p.param.range.start);
            }
            if (seen_star) {
                a.kwonlyargs.push_back(arena_, std::move(p));
                bare_star = kNoPrefix;
            } else {
                positional.push_back(std::move(p));
            }
        }
        if (!accept(Tok::Comma)) break;
    }
    // A '*' that never gained a keyword-only parameter fails here if the checks made at the '*'
    // did not catch it.
    if (bare_star != kNoPrefix) fail_bare_star(bare_star, annotations);
    // After `def f(a, /)` nothing follows the '/', so args keeps its default. Otherwise the
    // remaining positional parameters become args.
    if (!seen_slash || !positional.empty()) {
        a.args = seq(std::move(positional));
    }
}

// Reads one parameter name with an optional annotation. Annotations are read only when
// `annotations` is set, which is the case for def and not for lambda. A starred annotation is read
// only for `*args`. The range covers the name and any annotation.
Arg Parser::parse_param(bool annotations, bool star_annotation) {
    std::uint32_t s = start();
    Arg arg;
    arg.arg = expect_name();
    if (annotations && accept(Tok::Colon)) {
        arg.annotation = box(star_annotation && at(Tok::Star) ? parse_starred() : parse_expression());
    }
    arg.range = Range{s, last_end()};
    return arg;
}

// Reads optional type parameters and then optional bases and keywords in parentheses, using the
// call-argument parser; `class A():` is accepted. Decorators are attached after the body, and the
// range starts at `s`.
Stmt Parser::parse_classdef(std::uint32_t s, Seq<Expr> decorators) {
    std::uint32_t header = start();
    expect(Tok::KwClass);
    ClassDef c;
    c.name = expect_name();
    if (at(Tok::LSqb)) c.type_params = parse_type_params();
    if (accept(Tok::LPar)) {
        BracketGuard bracket(*this);
        if (!at(Tok::RPar)) parse_call_arguments(c.bases, c.keywords);
        expect(Tok::RPar);
    }
    expect_colon_at_newline();
    c.body = parse_block("class definition", header);
    c.decorator_list = std::move(decorators);
    return make_stmt(s, std::move(c));
}

// `if` and its `elif` chain, read in a loop: each `elif` is an If nested
// in the `orelse` of the one before, and all of them end where the chain
// ends.
Stmt Parser::parse_if() {
    struct Branch {
        std::uint32_t start;
        If node;
    };
    std::vector<Branch> chain;
    ChainDepth depth(*this);
    // After the first branch the text changes, so a missing block under `elif` names the elif
    // statement.
    const char* what = "'if' statement";
    do {
        std::uint32_t s = start();
        ++pos_;  // if / elif
        If node;
        node.test = box(parse_named_expression());
        expect_colon_at_newline();
        node.body = parse_block(what, s);
        chain.push_back(Branch{s, std::move(node)});
        what = "'elif' statement";
        if (at(Tok::KwElif)) depth.link();
    } while (at(Tok::KwElif));
    // The `else` block belongs to the last branch of the chain.
    parse_else_block(chain.back().node.orelse);
    std::uint32_t end = last_end();
    Stmt result(Range{chain.back().start, end}, std::move(chain.back().node));
    // Builds the nesting from the back. For `if a: … elif b: … else: …`, result starts as If(b)
    // with the else block. With i = 0, it becomes If(a) whose orelse holds If(b), and its range
    // starts at `if`. With no elif the loop body never runs.
    for (std::size_t i = chain.size() - 1; i-- > 0;) {
        chain[i].node.orelse.push_back(arena_, std::move(result));
        result = Stmt(Range{chain[i].start, end}, std::move(chain[i].node));
    }
    return result;
}

// An optional `else:` block of if, while, for and try.
void Parser::parse_else_block(Seq<Stmt>& orelse) {
    // Without `else` the caller's orelse is left as it was.
    if (!at(Tok::KwElse)) return;
    std::uint32_t es = start();
    ++pos_;
    expect_colon_forced();
    orelse = parse_block("'else' statement", es);
}

Stmt Parser::parse_while() {
    std::uint32_t s = start();
    ++pos_;
    While w;
    w.test = box(parse_named_expression());
    expect_colon_at_newline();
    w.body = parse_block("'while' statement", s);
    parse_else_block(w.orelse);
    return make_stmt(s, std::move(w));
}

// The iterable is read with parse_star_expressions, so `for x in a, b:` iterates over a tuple. The
// missing-block message uses `header`, the `for` token, while the node starts at `s`.
Stmt Parser::parse_for(std::uint32_t s, bool is_async) {
    std::uint32_t header = start();
    expect(Tok::KwFor);
    Expr target = parse_for_target();
    expect(Tok::KwIn);
    Expr iter = parse_star_expressions();
    expect_colon_at_newline();
    Seq<Stmt> body = parse_block("'for' statement", header);
    Seq<Stmt> orelse;
    parse_else_block(orelse);
    if (is_async)
        return make_stmt(s, AsyncFor{box(std::move(target)), box(std::move(iter)), std::move(body),
                                     std::move(orelse)});
    return make_stmt(
        s, For{box(std::move(target)), box(std::move(iter)), std::move(body), std::move(orelse)});
}

Stmt Parser::parse_with(std::uint32_t s, bool is_async) {
    std::uint32_t header = start();
    expect(Tok::KwWith);
    std::vector<WithItem> items;
    bool done = false;
    if (at(Tok::LPar)) {
        // Parenthesized items, if the parenthesis closes right before ':'
        // (CPython names the missing ':' when the line ends there instead).
        Checkpoint open(*this);
        bool line_ends = false;
        try {
            ++pos_;
            std::vector<WithItem> tmp;
            for (;;) {
                tmp.push_back(parse_with_item());
                if (!accept(Tok::Comma)) break;
                if (at(Tok::RPar)) break;
            }
            if (accept(Tok::RPar)) {
                done = at(Tok::Colon);
                line_ends = at(Tok::Newline);
                if (done) items = std::move(tmp);
            }
        } catch (SyntaxErrorAt& e) {
            // Only final errors escape the attempt; any other falls back to the unparenthesized
            // reading.
            if (e.final) throw;
        }
        // `with (a as b)` ending the line reports the missing ':' here.
        if (line_ends) fail("expected ':'", start());
        if (!done) open.restore();
    }
    if (!done) {
        // Unparenthesized items are comma-separated with no trailing comma.
        for (;;) {
            items.push_back(parse_with_item());
            if (!accept(Tok::Comma)) break;
        }
    }
    expect_colon_at_newline();
    Seq<Stmt> body = parse_block("'with' statement", header);
    if (is_async) return make_stmt(s, AsyncWith{seq(std::move(items)), std::move(body)});
    return make_stmt(s, With{seq(std::move(items)), std::move(body)});
}

// The `as` target is read as a star target element and must be followed by ',', ')', ':' or a
// Newline. `with a as b c:` is first handed to explain_juxtaposition from the target's start and
// then fails at the stray token.
WithItem Parser::parse_with_item() {
    WithItem w;
    w.context_expr = box(parse_expression());
    if (accept(Tok::KwAs)) {
        std::size_t target = pos_;
        Expr t = parse_star_target_elem();
        if (!(at(Tok::Comma) || at(Tok::RPar) || at(Tok::Colon) || at(Tok::Newline))) {
            // CPython's explanation reads the target as an expression
            explain_juxtaposition(target);
            fail_here();
        }
        to_target(t, TargetMode::Star);
        w.optional_vars = box(std::move(t));
    }
    return w;
}

Stmt Parser::parse_try() {
    std::uint32_t s = start();
    ++pos_;
    expect_colon_forced();
    Seq<Stmt> body = parse_block("'try' statement", s);
    std::vector<ExceptHandler> handlers;
    // `star` is -1 until the first handler, then 0 for `except` or 1 for `except*`. A later
    // handler of the other kind fails at its own start.
    int star = -1;
    while (at(Tok::KwExcept)) {
        std::uint32_t hs = start();
        ++pos_;
        bool is_star = accept(Tok::Star);
        if (star == -1) star = is_star ? 1 : 0;
        else if (star != (is_star ? 1 : 0))
            fail("cannot have both 'except' and 'except*' on the same 'try'", hs);
        ExceptHandler h;
        // An `except` ending the line names what is missing: types for except*, the colon
        // otherwise.
        if (at(Tok::Newline)) fail(is_star ? "expected one or more exception types" : "expected ':'", start());
        if (!at(Tok::Colon)) {
            std::uint32_t es = start();
            Expr t = parse_expression();
            // `except A, B:` fails with "must be parenthesized" at the start of A. The elements
            // are collected only to move past them, and other continuations fail generically at
            // the current token.
            if (at(Tok::Comma)) {
                ListBuilder<Expr> elts(expr_stack_);
                elts.push_back(std::move(t));
                while (accept(Tok::Comma)) {
                    if (at(Tok::Colon) || at(Tok::KwAs)) break;
                    elts.push_back(parse_expression());
                }
                if (at(Tok::KwAs) || at(Tok::Colon))
                    fail("multiple exception types must be parenthesized", es);
                fail_here();
            }
            h.type = box(std::move(t));
            if (accept(Tok::KwAs)) h.name = opt(expect_name());
        } else if (is_star) {
            // `except*:` with no type is an error, while a bare `except:` is allowed.
            fail("expected one or more exception types", start());
        }
        expect_colon_at_newline();
        h.body = parse_block(is_star ? "'except*' statement" : "'except' statement", hs);
        // A handler's range runs from `except` to the end of its body.
        h.range = Range{hs, last_end()};
        handlers.push_back(std::move(h));
    }
    Seq<Stmt> orelse, finalbody;
    if (at(Tok::KwElse)) {
        // An `else` needs at least one except handler. `try: … else:` fails at the else.
        if (handlers.empty()) fail_here();
        std::uint32_t es = start();
        ++pos_;
        expect_colon_forced();
        orelse = parse_block("'else' statement", es);
    }
    if (at(Tok::KwFinally)) {
        std::uint32_t fs = start();
        ++pos_;
        expect_colon_forced();
        finalbody = parse_block("'finally' statement", fs);
    }
    // A try must have a handler or a finally block with statements. Its error position comes from
    // raise_offset at the current token.
    if (handlers.empty() && finalbody.empty()) fail("expected 'except' or 'finally' block", raise_offset(pos_));
    // TryStar is used only when handlers were except*. With no handlers, star stays -1 and a plain
    // Try is built.
    if (star == 1)
        return make_stmt(s, TryStar{std::move(body), seq(std::move(handlers)), std::move(orelse), std::move(finalbody)});
    return make_stmt(s, Try{std::move(body), seq(std::move(handlers)), std::move(orelse), std::move(finalbody)});
}

}  // namespace qv::parser::detail
