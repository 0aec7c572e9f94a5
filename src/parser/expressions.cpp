// Expressions, from named expressions down to atoms, displays and
// comprehensions.
#include "parser/parser_impl.h"

namespace qv::parser::detail {

// Collects a run of prefix operators, each paired with the start of its token, then parses the
// operand once and wraps it from the last operator outwards. For `not not x`, run holds two Not
// entries. The loop first wraps x with the second one, then wraps that with the first, giving
// Not(Not(x)). `is_operator` writes the operator through its argument and returns whether the
// current token is one; the value it writes is ignored when it returns false.
template <class IsOperator, class Operand>
Expr Parser::parse_prefix_run(IsOperator is_operator, Operand operand) {
    ChainDepth chain(*this);
    std::vector<std::pair<std::uint32_t, UnaryOperator>> run;
    UnaryOperator op;
    while (is_operator(op)) {
        run.emplace_back(start(), op);
        ++pos_;
        // Called once per consumed operator, which matches the one UnaryOp node that each operator
        // adds below.
        chain.link();
    }
    Expr e = operand();
    // The `i-- > 0` form counts from run.size()-1 down to 0 and does nothing when the run is
    // empty.
    for (std::size_t i = run.size(); i-- > 0;)
        e = make(run[i].first, UnaryOp{run[i].second, box(std::move(e))});
    return e;
}

// Reads the current token as a name with a Load context; the walrus branch below switches the
// context to Store afterwards.
Expr Parser::make_name_from_current() {
    std::uint32_t s = start();
    Text n = expect_name();
    return make(s, Name{std::move(n), ExprContext::Load});
}

// Returns the lone expression unchanged when no comma follows it. With a comma, every element goes
// into one Tuple that starts where the first element starts. For example, `a, b,` gives Tuple[a,
// b] and `a,` gives Tuple[a].
Expr Parser::parse_star_expressions() {
    std::uint32_t s = start();
    Expr first = parse_star_expression();
    if (!at(Tok::Comma)) return first;
    ListBuilder<Expr> elts(expr_stack_);
    elts.push_back(std::move(first));
    while (accept(Tok::Comma)) {
        // A comma that is not followed by the start of an expression is taken as a trailing comma
        // and ends the tuple.
        if (!starts_expression()) break;
        // a failing element leaves the comma before it in the prefix
        elts.push_back(continue_after(pos_, [this] { return parse_star_expression(); }));
    }
    return make(s, Tuple{elts.take(arena_), ExprContext::Load});
}

// '*' bitwise_or, at the '*'.
Expr Parser::parse_starred() {
    // Precondition: the current token is '*'. Only a bitwise_or follows the star, so boolean
    // operators and comparisons after the operand are left to the caller.
    std::uint32_t s = start();
    ++pos_;
    Expr v = parse_bitwise_or();
    return make(s, Starred{box(std::move(v)), ExprContext::Load});
}

Expr Parser::parse_star_expression() {
    if (at(Tok::Star)) return parse_starred();
    return parse_expression();
}

Expr Parser::parse_star_named_expression() {
    if (at(Tok::Star)) return parse_starred();
    return parse_named_expression();
}

// `named`: CPython's named_expression rule, whose explanations of a stray
// ':=' or '=' a call argument (the same expression otherwise) lacks.
Expr Parser::parse_named_expression(bool named) {
    // The index of the expression's first token, kept so that explain_stray_assignment can look
    // back at the whole target.
    std::size_t first = pos_;
    // A walrus is recognised only when a bare name is directly followed by ':='. Any other target,
    // such as `a.b := 1`, falls through to the plain expression and reaches explain_walrus_target
    // when `named` is set.
    if (at(Tok::Name) && kind_at(1) == Tok::ColonEqual) {
        std::uint32_t s = start();
        Expr target = make_name_from_current();
        target.as<Name>().ctx = ExprContext::Store;
        ++pos_;  // :=
        // The value is an ordinary expression and cannot itself be named, so in `a := b := c` the
        // second ':=' is left at the current position for the caller.
        Expr value = whole([this] { return parse_expression(); });
        return make(s, NamedExpr{box(std::move(target)), box(std::move(value))});
    }
    Expr e = parse_expression();
    if (named && at(Tok::ColonEqual)) explain_walrus_target(e);
    if (named && at(Tok::Equal)) explain_stray_assignment(e, first);
    return e;
}

// Tokens after which a lone name or number is a whole expression; lets
// the common leaf skip the descent through every precedence level.
bool Parser::ends_leaf_expression(Tok k) {
    // Example: in `x = 1`, the name x is followed by Equal, so the fast path in parse_expression
    // takes it as a whole expression.
    switch (k) {
    case Tok::Comma: case Tok::RPar: case Tok::RSqb: case Tok::RBrace: case Tok::Newline:
    case Tok::Equal: case Tok::Colon: case Tok::Semi: case Tok::KwFor: case Tok::KwAs:
    case Tok::PlusEqual: case Tok::MinEqual:
        return true;
    default:
        return false;
    }
}

Expr Parser::parse_expression() {
    // Fast path for a single Name or Number token, such as `a` in `f(a, b)`. `a + b` goes through
    // the full descent because Plus is not a follower. Keywords such as True are not Name tokens,
    // so they also take the full path.
    if ((at(Tok::Name) || at(Tok::Number)) && ends_leaf_expression(kind_at(1))) {
        std::uint32_t s = start();
        // Records the one-token span as the last disjunction, the same bookkeeping that
        // parse_disjunction does at its end, so later code sees the same state either way.
        last_disjunction_start_ = pos_;
        last_disjunction_end_ = pos_ + 1;
        if (at(Tok::Number)) return parse_number();
        Text n = identifier(toks_[pos_++]);
        return make(s, Name{std::move(n), ExprContext::Load});
    }
    // Guarded only after the fast path, so a lone leaf adds no depth.
    DepthGuard g(*this);
    std::size_t first_token = pos_;
    // `lambda: lambda: x` and `a if b else c if d else e` nest through
    // their last child: read as a loop, then built from the innermost out.
    struct Pending {
        // The start of the lambda or conditional, used as the start of the node built for it.
        std::uint32_t start;
        std::size_t if_token;  // of a conditional
        Box<Arguments> args;   // set for a lambda
        Expr body, test;       // of a conditional
    };
    // One entry per lambda header or `body if test` piece, in source order, folded back from the
    // innermost out once the last expression has been read.
    std::vector<Pending> pending;
    ChainDepth chain(*this);
    // one named result on every path, so that it is returned in place
    Expr result;
    try {
        for (;;) {
            std::uint32_t s = start();
            if (at(Tok::KwLambda)) {
                if (field_brackets_ == 0) fail("f-string: lambda expressions are not allowed without parentheses", s);
                ++pos_;
                // The parameters are parsed only when the colon does not follow at once, so
                // `lambda: 0` keeps an empty Arguments.
                Box<Arguments> args = box(Arguments{});
                whole([&] {
                    if (!at(Tok::Colon)) parse_parameters(*args, false, Tok::Colon);
                    expect(Tok::Colon);
                });
                // A lambda is told apart from a conditional by its set args, not by if_token,
                // which is simply 0 here.
                pending.push_back(Pending{s, 0, std::move(args), Expr{}, Expr{}});
                chain.link();
                // The lambda body is read by the next turn of the loop. `lambda: lambda: x`
                // therefore pushes two entries and then reads x as result.
                continue;
            }
            result = parse_disjunction();
            if (!at(Tok::KwIf)) break;
            // The index of the `if` token; it becomes the prefix end if the rest fails.
            std::size_t if_token = pos_++;
            Expr test = required_after(if_token, [&] {
                Expr t = parse_disjunction();
                forget_disjunction();
                if (!accept(Tok::KwElse)) {
                    // `x if y:` is a misplaced statement, not a missing else
                    if (at(Tok::Error) || at(Tok::Colon)) fail_here();
                    // This error is placed at s, the start of the conditional's body, not at the
                    // `if`.
                    fail("expected 'else' after 'if' expression", s);
                }
                return t;
            });
            // Stores the body read before `if` and the test. The `else` part becomes the result of
            // the next turn. For `a if b else c if d else e`, the entries are (a, b) and (c, d)
            // and the final result is e. The fold below makes IfExp(d, c, e) first, then IfExp(b,
            // a, that).
            pending.push_back(Pending{s, if_token, Box<Arguments>{}, std::move(result), std::move(test)});
            chain.link();
        }
    } catch (SyntaxErrorAt& e) {
        // what failed is the body of the innermost pending lambda or the
        // `else` part of the innermost conditional, and so on outwards
        for (std::size_t i = pending.size(); i-- > 0;)
            if (!pending[i].args && e.prefix_end == kNoPrefix) e.prefix_end = pending[i].if_token;
        // CPython's second pass looks for an expression right after the
        // longest prefix of this one (`f(yield x` reads as `f` and `(yield x`)
        if (e.generic && !e.prefix_explained && e.prefix_end != kNoPrefix && !explaining_) {
            // Marked before explaining, so outer parse_expression frames that see this same
            // rethrown error do not explain it again.
            e.prefix_explained = true;
            // The checkpoint lets the token position be moved for explain_juxtaposition and put
            // back before rethrowing.
            Checkpoint here(*this);
            pos_ = e.prefix_end;
            explain_juxtaposition(first_token);
            here.restore();
            // The min keeps `reached` a valid token index even if furthest_ runs past the last
            // token.
            e.reached = std::max(e.reached, std::min(furthest_, toks_.size() - 1));
        }
        throw;
    }
    // Builds the nodes from the innermost pending entry out, each wrapping the result so far.
    for (std::size_t i = pending.size(); i-- > 0;) {
        Pending& p = pending[i];
        if (p.args) result = make(p.start, Lambda{std::move(p.args), box(std::move(result))});
        else result = make(p.start, IfExp{box(std::move(p.test)), box(std::move(p.body)), box(std::move(result))});
    }
    return result;
}

// Precondition: the current token is `yield`, which is stepped over first.
Expr Parser::parse_yield_expr() {
    std::uint32_t s = start();
    ++pos_;
    // a bare `yield` is a prefix of both forms
    if (at(Tok::KwFrom)) {
        // The `from` token's index is passed as the prefix end for a failure in the operand.
        std::size_t from = pos_++;
        Expr v = continue_after(from, [this] { return parse_expression(); });
        return make(s, YieldFrom{box(std::move(v))});
    }
    Yield y;
    // A bare `yield` keeps an empty value. `yield a, b` gets a Tuple from parse_star_expressions.
    if (starts_expression()) y.value = box(continue_after(pos_, [this] { return parse_star_expressions(); }));
    return make(s, std::move(y));
}

// Most expressions pass through every precedence level without meeting its
// operator. The levels marked always_inline are folded into the level above
// them (all their callers are in this file), which saves about 8% of a
// parse; the recursion still checks its depth and stack at the same rules.
Expr Parser::parse_disjunction() {
    // `a or b or c` gives one flat BoolOp with three values, not nested pairs.
    std::uint32_t s = start();
    std::size_t first_tok = pos_;
    Expr result = parse_conjunction();
    if (at(Tok::KwOr)) {
        ListBuilder<Expr> values(expr_stack_);
        values.push_back(std::move(result));
        while (at(Tok::KwOr)) values.push_back(continue_after(pos_++, [this] { return parse_conjunction(); }));
        result = make(s, BoolOp{BoolOperator::Or, values.take(arena_)});
    }
    // The token span of the disjunction just read is recorded even when no `or` appears.
    last_disjunction_start_ = first_tok;
    last_disjunction_end_ = pos_;
    return result;
}

// Same shape as parse_disjunction: a chain of `and` becomes one flat BoolOp.
[[gnu::always_inline]] inline Expr Parser::parse_conjunction() {
    std::uint32_t s = start();
    Expr result = parse_inversion();
    if (at(Tok::KwAnd)) {
        ListBuilder<Expr> values(expr_stack_);
        values.push_back(std::move(result));
        while (at(Tok::KwAnd)) values.push_back(continue_after(pos_++, [this] { return parse_inversion(); }));
        result = make(s, BoolOp{BoolOperator::And, values.take(arena_)});
    }
    return result;
}

[[gnu::always_inline]] inline Expr Parser::parse_inversion() {
    // Without a leading `not`, the prefix-run machinery is skipped.
    if (!at(Tok::KwNot)) return parse_comparison();
    return parse_prefix_run(
        [this](UnaryOperator& o) {
            // The operator is written before the check; it is used only when the check is true.
            o = UnaryOperator::Not;
            return at(Tok::KwNot);
        },
        [this] { return parse_comparison(); });
}

// Consumes tokens only when it returns true. A lone `not` or a `<>` is left in place and ends the
// comparison. `not in` and `is not` take two tokens each.
bool Parser::comparison_op(CmpOperator& op) {
    switch (kind()) {
    case Tok::EqEqual: op = CmpOperator::Eq; ++pos_; return true;
    case Tok::NotEqual:
        // NotEqual also covers the `<>` spelling, which is not accepted as an operator here.
        if (text(tok()) == "<>") return false;
        op = CmpOperator::NotEq; ++pos_; return true;
    case Tok::Less: op = CmpOperator::Lt; ++pos_; return true;
    case Tok::LessEqual: op = CmpOperator::LtE; ++pos_; return true;
    case Tok::Greater: op = CmpOperator::Gt; ++pos_; return true;
    case Tok::GreaterEqual: op = CmpOperator::GtE; ++pos_; return true;
    case Tok::KwIn: op = CmpOperator::In; ++pos_; return true;
    case Tok::KwNot:
        if (kind_at(1) == Tok::KwIn) {
            op = CmpOperator::NotIn;
            pos_ += 2;
            return true;
        }
        return false;
    case Tok::KwIs:
        if (kind_at(1) == Tok::KwNot) {
            op = CmpOperator::IsNot;
            pos_ += 2;
        } else {
            op = CmpOperator::Is;
            ++pos_;
        }
        return true;
    default:
        return false;
    }
}

// `a < b < c` becomes one Compare with ops [Lt, Lt] and comparators [b, c], not nested Compares.
[[gnu::always_inline]] inline Expr Parser::parse_comparison() {
    std::uint32_t s = start();
    Expr result = parse_bitwise_or();
    CmpOperator op;
    // Taken before comparison_op consumes the operator, so a failing operand is reported after the
    // operator's first token (the `not` of `not in`).
    std::size_t op_token = pos_;
    if (comparison_op(op)) {
        Compare c;
        c.left = box(std::move(result));
        ListBuilder<Expr> comparators(expr_stack_);
        do {
            c.ops.push_back(arena_, CmpOperator(op));
            comparators.push_back(continue_after(op_token, [this] { return parse_bitwise_or(); }));
            op_token = pos_;
        } while (comparison_op(op));
        c.comparators = comparators.take(arena_);
        result = make(s, std::move(c));
    }
    return result;
}

// Returns 0 for any token that is not a binary operator; higher numbers bind tighter. `**` is not
// listed because parse_power handles it.
int Parser::binary_precedence(Tok k, BinOperator& op) {
    switch (k) {
    case Tok::VBar: op = BinOperator::BitOr; return 1;
    case Tok::CircumFlex: op = BinOperator::BitXor; return 2;
    case Tok::Amper: op = BinOperator::BitAnd; return 3;
    case Tok::LeftShift: op = BinOperator::LShift; return 4;
    case Tok::RightShift: op = BinOperator::RShift; return 4;
    case Tok::Plus: op = BinOperator::Add; return 5;
    case Tok::Minus: op = BinOperator::Sub; return 5;
    case Tok::Star: op = BinOperator::Mult; return 6;
    case Tok::Slash: op = BinOperator::Div; return 6;
    case Tok::DoubleSlash: op = BinOperator::FloorDiv; return 6;
    case Tok::Percent: op = BinOperator::Mod; return 6;
    case Tok::At: op = BinOperator::MatMult; return 6;
    default: return 0;
    }
}

// Precedence climbing over the left-associative binary operators.
Expr Parser::parse_binary(int min_prec) {
    // Trace of `a - b - c` with min_prec 1. The right side is read by parse_binary(6), which stops
    // at the second '-' because 5 < 6, giving a-b. The loop then reads c, so the result is
    // (a-b)-c, left-associative. For `a + b * c`, the inner call takes `*` (6 >= 6), giving
    // a+(b*c).
    std::uint32_t s = start();
    ChainDepth chain(*this);
    Expr left = parse_factor();
    chain.lift();
    for (;;) {
        BinOperator op;
        int prec = binary_precedence(kind(), op);
        if (prec == 0 || prec < min_prec) break;
        std::size_t op_token = pos_++;
        chain.link();
        Expr right = continue_after(op_token, [&] { return parse_binary(prec + 1); });
        // Every BinOp starts at s, the start of the leftmost operand of the chain.
        left = make(s, BinOp{box(std::move(left)), op, box(std::move(right))});
    }
    return left;
}

// Only maps the token kind; it consumes nothing.
bool Parser::unary_operator(Tok k, UnaryOperator& op) {
    switch (k) {
    case Tok::Plus: op = UnaryOperator::UAdd; return true;
    case Tok::Minus: op = UnaryOperator::USub; return true;
    case Tok::Tilde: op = UnaryOperator::Invert; return true;
    default: return false;
    }
}

[[gnu::always_inline]] inline Expr Parser::parse_factor() {
    UnaryOperator op;
    if (!unary_operator(kind(), op)) return parse_power();
    // `-+~x` gives USub(UAdd(Invert(x))). The operand is a power, so `-a ** b` is -(a ** b).
    return parse_prefix_run([this](UnaryOperator& o) { return unary_operator(kind(), o); },
                            [this] { return parse_power(); });
}

// `a ** -b ** c` is a ** (-(b ** c)): right-nested, read as a loop.
// Each operand after `**` may carry a run of prefix operators that wrap
// everything to its right.
Expr Parser::parse_power() {
    // Trace of `a ** -b ** c`: the operands are a, then b with prefixes [-], then c. The fold
    // makes Pow(b, c), wraps it in USub, and then makes Pow(a, USub(Pow(b, c))).
    std::uint32_t s = start();
    ChainDepth chain(*this);
    Expr first = parse_await_primary();
    if (!at(Tok::DoubleStar)) return first;
    chain.lift();
    struct Operand {
        std::uint32_t start;
        Expr value;
        std::vector<std::pair<std::uint32_t, UnaryOperator>> prefixes;
    };
    std::vector<Operand> operands;
    operands.push_back(Operand{s, std::move(first), {}});
    while (at(Tok::DoubleStar)) {
        std::size_t op_token = pos_++;
        chain.link();
        Operand next;
        continue_after(op_token, [&] {
            UnaryOperator op;
            while (unary_operator(kind(), op)) {
                next.prefixes.emplace_back(start(), op);
                ++pos_;
                chain.link();
            }
            // The operand's start is taken after its prefixes, so the inner Pow starts at b and
            // not at the minus.
            next.start = start();
            next.value = parse_await_primary();
        });
        operands.push_back(std::move(next));
    }
    Expr result = std::move(operands.back().value);
    // Folds right to left. The prefixes of operand i+1 wrap everything already folded to its right
    // before that is used as the right side of the Pow.
    for (std::size_t i = operands.size() - 1; i-- > 0;) {
        const auto& prefixes = operands[i + 1].prefixes;
        for (std::size_t k = prefixes.size(); k-- > 0;)
            result = make(prefixes[k].first, UnaryOp{prefixes[k].second, box(std::move(result))});
        result = make(operands[i].start, BinOp{box(std::move(operands[i].value)), BinOperator::Pow, box(std::move(result))});
    }
    return result;
}

[[gnu::always_inline]] inline Expr Parser::parse_await_primary() {
    // The depth guard is taken only on the await path. The operand is a primary, so a second
    // `await` is not read here.
    if (at(Tok::KwAwait)) {
        DepthGuard g(*this);
        std::uint32_t s = start();
        ++pos_;
        Expr v = parse_primary();
        return make(s, Await{box(std::move(v))});
    }
    return parse_primary();
}

// Trailers are applied left to right, each node starting at s. `a.b(c)[d]` gives
// Subscript(Call(Attribute(a, b), [c]), d).
Expr Parser::parse_primary() {
    std::uint32_t s = start();
    ChainDepth chain(*this);
    Expr e = parse_atom();
    chain.lift();
    // a trailer that fails leaves the primary before it as the prefix
    for (;;) {
        if (at(Tok::Dot)) {
            std::size_t dot = pos_++;
            chain.link();
            Text attr = required_after(dot, [this] { return expect_name(); });
            e = make(s, Attribute{box(std::move(e)), std::move(attr), ExprContext::Load});
        } else if (at(Tok::LPar)) {
            chain.link();
            // The index of '(' is given as the prefix end; parse_call consumes the parenthesis
            // itself.
            e = required_after(pos_, [&] { return parse_call(s, std::move(e)); });
        } else if (at(Tok::LSqb)) {
            std::size_t open = pos_++;
            chain.link();
            // The guard lives only for this subscript's turn of the loop.
            BracketGuard bracket(*this);
            Expr slice = required_after(open, [this] {
                Expr sl = parse_slices();
                expect(Tok::RSqb);
                return sl;
            });
            e = make(s, Subscript{box(std::move(e)), box(std::move(slice)), ExprContext::Load});
        } else {
            break;
        }
    }
    return e;
}

// Precondition: the current token is '('. The Call starts at s, the start of the primary. A lone
// generator argument starts at the '(' instead, so in `f(x for x in y)` the GeneratorExp spans
// from '('.
Expr Parser::parse_call(std::uint32_t s, Expr func) {
    std::uint32_t open = start();
    BracketGuard bracket(*this);
    ++pos_;  // (
    Call c;
    c.func = box(std::move(func));
    if (!at(Tok::RPar)) {
        std::optional<Expr> first;
        if (at_plain_argument()) {
            // a lone generator expression argument: f(x for x in y);
            // otherwise the first positional argument, handed on
            first = parse_named_expression(false);
            if (at_comprehension()) {
                Seq<Comprehension> gens = parse_comprehension_clauses();
                // After the generator only ')' may follow. A comma gets its own report for the
                // unparenthesized generator; anything else fails at the current token.
                if (!at(Tok::RPar)) {
                    if (at(Tok::Comma)) fail_unparenthesized_generator(*first);
                    fail_here();
                }
                ++pos_;
                c.args.push_back(arena_, make(open, GeneratorExp{box(std::move(*first)), std::move(gens)}));
                return make(s, std::move(c));
            }
        }
        // Hands on the already-parsed first argument, if any, so it is not read twice.
        parse_call_arguments(c.args, c.keywords, std::move(first));
    }
    expect(Tok::RPar);
    return make(s, std::move(c));
}

// Arguments of a call or class header (up to, not including, ')').
// `first`, when given, is the first positional argument, already parsed.
void Parser::parse_call_arguments(Seq<Expr>& out_args, Seq<Keyword>& keywords,
                              std::optional<Expr> first) {
    // Parses into a local builder; out_args is written only after the whole list has parsed
    // without error.
    ListBuilder<Expr> args(expr_stack_);
    bool seen_keyword = false, seen_double_star = false;
    // CPython reports a positional argument after keyword ones only once the
    // whole argument list has parsed, at the token after it; its first pass
    // reads no further than that argument's first token (and the next,
    // after a name, looking for '=').
    const char* misplaced = nullptr;
    std::size_t misplaced_start = 0, misplaced_reach = 0;
    bool misplaced_whole = false;
    try {
        for (;;) {
            // A pre-parsed first argument is still pushed when ')' already follows it, as in
            // `f(a)`.
            if (at(Tok::RPar) && !first) break;
            std::uint32_t s = start();
            if (first) {
                Expr v = std::move(*first);
                first.reset();
                check_positional_argument(v);
                args.push_back(std::move(v));
            } else if (at(Tok::Star)) {
                // A `*` argument after any `**` argument fails at the `*`.
                if (seen_double_star)
                    fail("iterable argument unpacking follows keyword argument unpacking", s);
                ++pos_;
                Expr v = parse_expression();
                if (at(Tok::Equal)) explain_assigned_unpacking(s, "iterable argument unpacking");
                args.push_back(make(s, Starred{box(std::move(v)), ExprContext::Load}));
            } else if (at(Tok::DoubleStar)) {
                ++pos_;
                Expr v = parse_expression();
                if (at(Tok::Equal)) explain_assigned_unpacking(s, "keyword argument unpacking");
                Keyword k;
                k.value = box(std::move(v));
                // The keyword's range runs from the `**` to the end of its value.
                k.range = Range{s, last_end()};
                keywords.push_back(arena_, std::move(k));
                seen_double_star = true;
            } else if (at(Tok::Name) && kind_at(1) == Tok::Equal) {
                Keyword k;
                k.arg = opt(expect_name());
                ++pos_;
                // `f(a=)` and `f(a=, b)` fail at the start of the keyword.
                if (at(Tok::RPar) || at(Tok::Comma)) fail("expected argument value expression", s);
                k.value = box(parse_expression());
                if (at_comprehension()) explain_keyword_generator(s);
                k.range = Range{s, last_end()};
                keywords.push_back(arena_, std::move(k));
                seen_keyword = true;
            } else {
                // Only the first positional argument after a keyword or `**` is recorded, and its
                // error is held back until the whole list has parsed.
                bool first_misplaced = !misplaced && (seen_keyword || seen_double_star);
                if (first_misplaced) {
                    misplaced = seen_double_star ? "positional argument follows keyword argument unpacking"
                                                 : "positional argument follows keyword argument";
                    misplaced_start = pos_;
                    // The furthest token index the first pass would have read. For example, with a
                    // Name at pos_ 7 and seen_ 7, the reach is 8, covering the name and the token
                    // after it.
                    misplaced_reach = std::max(std::max(seen_, pos_), pos_ + (at(Tok::Name) ? 1 : 0));
                }
                Expr v = parse_named_expression(false);
                check_positional_argument(v, args.empty() && !seen_keyword && !seen_double_star);
                // Set only after the misplaced argument has parsed, so a later error can tell
                // whether that argument was complete.
                if (first_misplaced) misplaced_whole = true;
                args.push_back(std::move(v));
            }
            // `f(a,)` accepts the comma and then breaks at ')' on the next turn, allowing a
            // trailing comma.
            if (!accept(Tok::Comma)) break;
        }
        if (!at(Tok::RPar)) fail_here();
    } catch (SyntaxErrorAt& e) {
        // Lets a later syntax error be explained in terms of the held-back misplaced argument
        // before it propagates.
        if (misplaced) explain_misplaced_argument(e, misplaced, misplaced_start, misplaced_whole, misplaced_reach);
        throw;
    }
    // When the list parsed cleanly, the held-back error is raised at the current token.
    if (misplaced) fail(misplaced, start());
    out_args = args.take(arena_);
}

// `a[1]` returns the item itself. `a[1,]` gives a Tuple, and so does `a[*b]` even without a comma,
// because a starred index is always wrapped.
Expr Parser::parse_slices() {
    std::uint32_t s = start();
    Expr first = parse_slice_item();
    if (!at(Tok::Comma) && first.kind() != ExprKind::Starred) return first;
    ListBuilder<Expr> elts(expr_stack_);
    elts.push_back(std::move(first));
    while (accept(Tok::Comma)) {
        // A comma right before ']' is a trailing comma.
        if (at(Tok::RSqb)) break;
        elts.push_back(parse_slice_item());
    }
    return make(s, Tuple{elts.take(arena_), ExprContext::Load});
}

// Trace of `a[::2]`: no lower bound, the first ':' is stepped over, no upper bound because ':'
// follows, and the second ':' is accepted, so the step is 2.
Expr Parser::parse_slice_item() {
    std::uint32_t s = start();
    if (at(Tok::Star)) {
        ++pos_;
        Expr v = parse_expression();
        return make(s, Starred{box(std::move(v)), ExprContext::Load});
    }
    Box<Expr> lower;
    if (!at(Tok::Colon)) {
        // Noted before parsing, so `(x := 1):` may serve as a lower bound while an unparenthesized
        // `x := 1:` fails at the colon.
        bool parenthesized = at(Tok::LPar);
        Expr e = parse_named_expression();
        if (!at(Tok::Colon)) return e;
        if (e.kind() == ExprKind::NamedExpr && !parenthesized) fail_here();
        lower = box(std::move(e));
    }
    ++pos_;  // :
    Slice sl;
    sl.lower = std::move(lower);
    if (!at(Tok::Colon) && !at(Tok::Comma) && !at(Tok::RSqb)) sl.upper = box(parse_expression());
    if (accept(Tok::Colon)) {
        if (!at(Tok::Comma) && !at(Tok::RSqb)) sl.step = box(parse_expression());
    }
    return make(s, std::move(sl));
}

Expr Parser::parse_atom() {
    std::uint32_t s = start();
    switch (kind()) {
    case Tok::Name: {
        Text n = identifier(toks_[pos_++]);
        return make(s, Name{std::move(n), ExprContext::Load});
    }
    case Tok::KwTrue: ++pos_; return make(s, Constant{ConstantValue::boolean_value(true)});
    case Tok::KwFalse: ++pos_; return make(s, Constant{ConstantValue::boolean_value(false)});
    case Tok::KwNone: ++pos_; return make(s, Constant{ConstantValue::none()});
    case Tok::Ellipsis: ++pos_; return make(s, Constant{ConstantValue::ellipsis()});
    case Tok::Number: return parse_number();
    case Tok::String:
    case Tok::FStringStart:
        return whole([this] { return parse_strings(); });
    case Tok::LPar: return whole([this] { return parse_paren(); });
    case Tok::LSqb: return whole([this] { return parse_list(); });
    case Tok::LBrace: return whole([this] { return parse_brace(); });
    default:
        fail_here();
    }
}

// pos_ advances only after the number decodes. Integers that fit in 64 bits are stored directly;
// larger ones are stored as hex text in the arena. An imaginary literal such as `2j` becomes
// complex(0.0, 2.0).
Expr Parser::parse_number() {
    std::uint32_t s = start();
    NumberValue nv;
    LiteralError err;
    if (!decode_number(src_, tok(), lex_opts_, nv, err)) fail(err.message, err.offset, true);
    ++pos_;
    ConstantValue v;
    switch (nv.kind) {
    case NumberValue::Kind::Int:
        if (nv.fits_uint64()) v = ConstantValue::integer(nv.as_uint64());
        else v = ConstantValue::big_integer_hex(nv.hex_text(), arena_);
        break;
    case NumberValue::Kind::Float: v = ConstantValue::floating(nv.value); break;
    case NumberValue::Kind::Imaginary: v = ConstantValue::complex(0.0, nv.value); break;
    }
    return make(s, Constant{std::move(v)});
}

// `first` and the `, element` pieces after it, up to `closer` (left
// unconsumed); a trailing comma is allowed.
Seq<Expr> Parser::star_elements_until(Expr first, Tok closer) {
    // Stops at the closer, which is left for the caller to consume. It also stops at `for` or
    // `async for` after a comma, leaving the closer check in the caller to fail there.
    ListBuilder<Expr> elts(expr_stack_);
    elts.push_back(std::move(first));
    while (accept(Tok::Comma)) {
        if (at(closer)) break;
        // `[a, for ...]`, left to explain_comprehension_target (CPython's
        // first pass does not look past an `async` here)
        if (at(Tok::KwFor) || (at(Tok::KwAsync) && explain_kind_at(1) == Tok::KwFor)) break;
        elts.push_back(parse_star_named_expression());
    }
    return elts.take(arena_);
}

void Parser::refuse_starred_comprehension(const Expr& first) {
    // `[*a for a in b]` fails at the start of `*a`.
    if (first.kind() == ExprKind::Starred && at_comprehension())
        fail("iterable unpacking cannot be used in comprehension", first.range.start);
}

// `()` gives an empty Tuple. `(yield x)` returns the yield itself. `(x for ...)` gives a
// GeneratorExp starting at '('. `(x)` returns x with its own range, and `(a, b)` gives a Tuple
// starting at '('.
Expr Parser::parse_paren() {
    std::uint32_t s = start();
    DepthGuard g(*this);
    BracketGuard bracket(*this);
    ++pos_;
    if (accept(Tok::RPar)) return make(s, Tuple{{}, ExprContext::Load});
    if (at(Tok::KwYield)) {
        Expr y = parse_yield_expr();
        expect(Tok::RPar);
        return y;
    }
    Expr first = parse_star_named_expression();
    refuse_starred_comprehension(first);
    if (at_comprehension()) {
        Seq<Comprehension> gens = parse_comprehension_clauses();
        expect(Tok::RPar);
        return make(s, GeneratorExp{box(std::move(first)), std::move(gens)});
    }
    if (accept(Tok::RPar)) {
        if (first.kind() == ExprKind::Starred) fail("cannot use starred expression here", first.range.start);
        return first;  // group: keeps the inner range
    }
    // After a first element, only ')', a comprehension or a comma is valid; `(a b)` fails at b.
    if (!at(Tok::Comma)) fail_here();
    auto elements = star_elements_until(std::move(first), Tok::RPar);
    expect(Tok::RPar);
    return make(s, Tuple{std::move(elements), ExprContext::Load});
}

Expr Parser::parse_list() {
    std::uint32_t s = start();
    DepthGuard g(*this);
    BracketGuard bracket(*this);
    ++pos_;
    if (accept(Tok::RSqb)) return make(s, List{{}, ExprContext::Load});
    Expr first = parse_star_named_expression();
    refuse_starred_comprehension(first);
    if (at_comprehension()) {
        Seq<Comprehension> gens = parse_comprehension_clauses();
        expect(Tok::RSqb);
        return make(s, ListComp{box(std::move(first)), std::move(gens)});
    }
    // The start of the first element is kept before it is moved into the element list, for
    // explain_comprehension_target.
    std::uint32_t target = first.range.start;
    auto elements = star_elements_until(std::move(first), Tok::RSqb);
    explain_comprehension_target(target);
    expect(Tok::RSqb);
    return make(s, List{std::move(elements), ExprContext::Load});
}

// `{}` is an empty Dict, never a Set. A first entry of `**x` or `key:` selects a dict, and
// anything else a set or a set comprehension.
Expr Parser::parse_brace() {
    std::uint32_t s = start();
    DepthGuard g(*this);
    BracketGuard bracket(*this);
    ++pos_;
    if (accept(Tok::RBrace)) return make(s, Dict{});
    if (at(Tok::DoubleStar)) {
        std::uint32_t unpack = start();
        ++pos_;
        Expr value = parse_bitwise_or();
        if (at_comprehension()) fail("dict unpacking cannot be used in dict comprehension", unpack);
        return parse_dict_rest(s, Box<Expr>{}, std::move(value));
    }
    bool first_parenthesized = at(Tok::LPar);
    Expr first = parse_star_named_expression();
    // A starred first element never becomes a key. `{*a: 1}` goes down the set path and then fails
    // at the ':' when the closing brace is expected.
    if (first.kind() != ExprKind::Starred && accept(Tok::Colon)) {
        if (first.kind() == ExprKind::NamedExpr && !first_parenthesized) fail_here();
        if (at(Tok::RBrace) || at(Tok::Comma))
            fail("expression expected after dictionary key and ':'", toks_[pos_ - 1].start);
        if (at(Tok::Star)) explain_starred_dict_value();
        Expr value = parse_expression();
        if (at_comprehension()) {
            Seq<Comprehension> gens = parse_comprehension_clauses();
            expect(Tok::RBrace);
            return make(s, DictComp{box(std::move(first)), box(std::move(value)), std::move(gens)});
        }
        return parse_dict_rest(s, box(std::move(first)), std::move(value));
    }
    refuse_starred_comprehension(first);
    if (at_comprehension()) {
        Seq<Comprehension> gens = parse_comprehension_clauses();
        expect(Tok::RBrace);
        return make(s, SetComp{box(std::move(first)), std::move(gens)});
    }
    std::uint32_t target = first.range.start;
    auto elements = star_elements_until(std::move(first), Tok::RBrace);
    explain_comprehension_target(target);
    expect(Tok::RBrace);
    return make(s, Set{std::move(elements)});
}

// Dict display after its first entry; an empty `key` stands for `**`.
Expr Parser::parse_dict_rest(std::uint32_t s, Box<Expr> key, Expr value) {
    // Keys and values are parallel sequences; an empty key box pairs with a `**` value.
    Dict d;
    d.keys.push_back(arena_, std::move(key));
    d.values.push_back(arena_, std::move(value));
    if (!accept(Tok::Comma)) {
        expect(Tok::RBrace);
        return make(s, std::move(d));
    }
    // Checking for '}' before each entry allows a trailing comma, as in `{a: 1,}`.
    while (!at(Tok::RBrace)) {
        if (accept(Tok::DoubleStar)) {
            d.keys.push_back(arena_, Box<Expr>());
            d.values.push_back(arena_, parse_bitwise_or());
        } else {
            Expr k = parse_expression();
            if (!at(Tok::Colon)) {
                if (at(Tok::Error)) fail_here();
                // Points at the last character of the key.
                fail("':' expected after dictionary key", last_end() - 1);
            }
            ++pos_;
            if (at(Tok::RBrace) || at(Tok::Comma))
                fail("expression expected after dictionary key and ':'", toks_[pos_ - 1].start);
            if (at(Tok::Star)) explain_starred_dict_value();
            d.keys.push_back(arena_, box(std::move(k)));
            d.values.push_back(arena_, parse_expression());
        }
        if (!accept(Tok::Comma)) break;
    }
    expect(Tok::RBrace);
    return make(s, std::move(d));
}

// `for x in a if b if c for y in d` gives two Comprehension entries, the first with ifs [b, c].
Seq<Comprehension> Parser::parse_comprehension_clauses() {
    std::vector<Comprehension> out;
    while (at_comprehension()) {
        Comprehension c;
        if (accept(Tok::KwAsync)) c.is_async = 1;
        // Steps over the token taken as `for` without checking its kind; the loop is entered only
        // while at_comprehension holds.
        ++pos_;  // for
        Expr target = parse_for_target();
        c.target = box(std::move(target));
        expect(Tok::KwIn);
        // iterables and conditions are disjunctions, where CPython looks
        // for no missing comma
        c.iter = box(parse_disjunction());
        forget_disjunction();
        while (accept(Tok::KwIf)) {
            c.ifs.push_back(arena_, parse_disjunction());
            forget_disjunction();
        }
        out.push_back(std::move(c));
    }
    // The clauses are gathered in a std::vector and then handed to seq.
    return seq(std::move(out));
}

}  // namespace qv::parser::detail
