// The `match` statement: its subject, cases and patterns.
#include "parser/parser_impl.h"

namespace qv::parser::detail {

// The subject after `match`, if one parses there (`match = 1`, `match.x`
// and the like read the soft keyword as a name).
bool Parser::parse_match_subject(Expr& subject) {
    // Any failure while reading the subject means `match` is not a soft keyword on this line:
    // returning false lets the caller read the line another way. Only a final error passes
    // through.
    try {
        // `match:`, a bare `match`, `match = 1` and `match.x` leave no subject to read.
        if (at(Tok::Colon) || at_simple_end() || at(Tok::Equal) || at(Tok::Dot)) return false;
        std::uint32_t ss = start();
        Expr first = parse_star_named_expression();
        // A comma makes the subject a tuple read up to the ':'; for example `match a, *b:` gives
        // Tuple(a, Starred(b)).
        if (at(Tok::Comma)) {
            subject = make(ss, Tuple{star_elements_until(std::move(first), Tok::Colon), ExprContext::Load});
        } else {
            // A lone starred subject such as `match *a:` is not accepted as a match statement.
            if (first.kind() == ExprKind::Starred) return false;
            subject = std::move(first);
        }
    } catch (SyntaxErrorAt& e) {
        // A final error was raised by an error-only fallback after a speculative parse of these
        // tokens; rethrowing keeps enclosing speculation from parsing them yet again.
        if (e.final) throw;
        return false;
    }
    return true;
}

std::optional<Stmt> Parser::try_match_stmt() {
    std::uint32_t s = start();
    ++pos_;  // match
    Expr subject;
    if (!parse_match_subject(subject)) return std::nullopt;
    // `match[1]: int` and the like are annotated assignments
    if (!at(Tok::Colon) || kind_at(1) != Tok::Newline) return std::nullopt;
    // Consumes the ':' and the NEWLINE checked just above.
    pos_ += 2;
    Match m;
    m.subject = box(std::move(subject));
    if (!accept(Tok::Indent)) fail_missing_block("'match' statement", s);
    // Reads cases until the block's DEDENT; EndMarker also ends the loop. Every statement in the
    // block must start with the soft keyword `case`.
    while (!accept(Tok::Dedent)) {
        if (at(Tok::EndMarker)) break;
        if (!at_soft("case")) fail_here();
        m.cases.push_back(arena_, parse_case());
    }
    // A block that holds no case is refused at the current token.
    if (m.cases.empty()) fail_here();
    return make_stmt(s, std::move(m));
}

MatchCase Parser::parse_case() {
    std::uint32_t s = start();
    ++pos_;  // case
    MatchCase c;
    c.pattern = box(parse_patterns());
    // The guard is read as a named expression, so `case x if (y := f()):` is accepted.
    if (accept(Tok::KwIf)) c.guard = box(parse_named_expression());
    // Names the missing ':' only when the line ends there.
    expect_colon_at_newline();
    c.body = parse_block("'case' statement", s);
    return c;
}

Pattern Parser::parse_patterns() {
    std::uint32_t s = start();
    // With a leading star the patterns can only form a sequence: `case *a, b:` is accepted, but
    // `case *a:` fails at the ':'.
    if (at(Tok::Star)) {
        std::vector<Pattern> pats;
        pats.push_back(parse_maybe_star_pattern());
        if (!at(Tok::Comma)) fail_here();
        while (accept(Tok::Comma)) {
            // A trailing comma is allowed: `case a, b,:` stops at the ':' (or at `if`) without
            // reading another element.
            if (at(Tok::Colon) || at(Tok::KwIf)) break;
            pats.push_back(parse_maybe_star_pattern());
        }
        return make_pat(s, MatchSequence{seq(std::move(pats))});
    }
    Pattern first = parse_pattern();
    // One pattern without a comma is returned as it is; `case 1, 2:` becomes a MatchSequence of
    // two MatchValue patterns.
    if (!at(Tok::Comma)) return first;
    std::vector<Pattern> pats;
    pats.push_back(std::move(first));
    while (accept(Tok::Comma)) {
        if (at(Tok::Colon) || at(Tok::KwIf)) break;
        pats.push_back(parse_maybe_star_pattern());
    }
    return make_pat(s, MatchSequence{seq(std::move(pats))});
}

Pattern Parser::parse_maybe_star_pattern() {
    if (at(Tok::Star)) {
        std::uint32_t s = start();
        ++pos_;
        if (!at(Tok::Name)) fail_here();
        Text n = identifier(toks_[pos_++]);
        MatchStar ms;
        // `*_` gives a MatchStar with no name; `*rest` gives one named rest.
        if (n != "_") ms.name = opt(std::move(n));
        return make_pat(s, std::move(ms));
    }
    return parse_pattern();
}

Pattern Parser::parse_pattern() {
    // Counts one nesting level per pattern, which bounds the recursion through groups, brackets,
    // mappings and class patterns.
    DepthGuard g(*this);
    std::uint32_t s = start();
    Pattern p = parse_or_pattern();
    if (accept(Tok::KwAs)) {
        // Anything but a name after `as` is explained and reported there, and control does not
        // return.
        if (!at(Tok::Name)) explain_pattern_target();
        Text n = identifier(toks_[pos_]);
        if (n == "_") fail("cannot use '_' as a target", start());
        ++pos_;
        // `as x.y`, `as x(` and `as x =` are refused at the token after the name.
        if (at(Tok::Dot) || at(Tok::LPar) || at(Tok::Equal)) fail_here();
        return make_pat(s, MatchAs{box(std::move(p)), opt(n)});
    }
    return p;
}

Pattern Parser::parse_or_pattern() {
    std::uint32_t s = start();
    Pattern first = parse_closed_pattern();
    // Alternatives form one flat MatchOr: `1 | 2 | 3` has three children, not nested pairs.
    if (!at(Tok::VBar)) return first;
    std::vector<Pattern> pats;
    pats.push_back(std::move(first));
    while (accept(Tok::VBar)) pats.push_back(parse_closed_pattern());
    return make_pat(s, MatchOr{seq(std::move(pats))});
}

// signed_number, complex_number
Expr Parser::parse_signed_number_expr() {
    std::uint32_t s = start();
    Expr e;
    bool neg = false;
    // Only '-' may sign a number here, and only directly before a number token.
    if (at(Tok::Minus)) {
        ++pos_;
        neg = true;
        if (!at(Tok::Number)) fail_here();
    }
    Expr num = parse_number();
    bool real_imag = num.as<Constant>().value.kind == ConstantValue::Kind::Complex;
    if (neg) e = make(s, UnaryOp{UnaryOperator::USub, box(std::move(num))});
    else e = std::move(num);
    // `1 + 2j` gives BinOp(1, Add, 2j), and `-1 - 2j` gives BinOp(UnaryOp(USub, 1), Sub, 2j). `2j
    // + 1` fails with "real number required" at the 2j; `1 + 2` fails with "imaginary number
    // required" at the 2.
    if (at(Tok::Plus) || at(Tok::Minus)) {
        if (real_imag) fail("real number required in complex literal", e.range.start);
        BinOperator op = at(Tok::Plus) ? BinOperator::Add : BinOperator::Sub;
        ++pos_;
        if (!at(Tok::Number)) fail_here();
        Expr im = parse_number();
        if (im.as<Constant>().value.kind != ConstantValue::Kind::Complex)
            fail("imaginary number required in complex literal", im.range.start);
        e = make(s, BinOp{box(std::move(e)), op, box(std::move(im))});
    }
    return e;
}

Expr Parser::parse_literal_expr_for_pattern(bool& singleton, ConstantValue& single) {
    // Reset first, so that only None, True and False report a singleton.
    singleton = false;
    std::uint32_t s = start();
    switch (kind()) {
    case Tok::Number:
    case Tok::Minus:
        return parse_signed_number_expr();
    case Tok::String:
    case Tok::FStringStart: {
        // f-strings are refused only by the compiler, not by the parser
        return parse_strings();
    }
    case Tok::KwNone:
        ++pos_;
        // A singleton lets the caller build a MatchSingleton instead of a MatchValue.
        singleton = true;
        single = ConstantValue::none();
        return make(s, Constant{ConstantValue::none()});
    case Tok::KwTrue:
    case Tok::KwFalse: {
        bool b = at(Tok::KwTrue);
        ++pos_;
        singleton = true;
        single = ConstantValue::boolean_value(b);
        return make(s, Constant{ConstantValue::boolean_value(b)});
    }
    default:
        // fail_here does not return, so no path falls off the end of the function.
        fail_here();
    }
}

// name_or_attr
Expr Parser::parse_name_or_attr() {
    std::uint32_t s = start();
    Expr e = make_name_from_current();
    // Each `.attr` nests the tree one level deeper: `a.b.c` takes two links.
    ChainDepth chain(*this);
    while (at(Tok::Dot)) {
        ++pos_;
        chain.link();
        Text attr = expect_name();
        e = make(s, Attribute{box(std::move(e)), std::move(attr), ExprContext::Load});
    }
    return e;
}

Pattern Parser::parse_closed_pattern() {
    std::uint32_t s = start();
    switch (kind()) {
    case Tok::Number:
    case Tok::Minus:
    case Tok::String:
    case Tok::FStringStart:
    case Tok::KwNone:
    case Tok::KwTrue:
    case Tok::KwFalse: {
        bool singleton;
        ConstantValue single;
        Expr e = parse_literal_expr_for_pattern(singleton, single);
        if (singleton) return make_pat(s, MatchSingleton{std::move(single)});
        return make_pat(s, MatchValue{box(std::move(e))});
    }
    case Tok::Name: {
        // `_` is always the wildcard here: `_.x` and `_(...)` fail
        if ((kind_at(1) != Tok::Dot && kind_at(1) != Tok::LPar) || text(tok()) == "_") {
            Text n = identifier(toks_[pos_]);
            ++pos_;
            // `case x = 1:` is refused at the '='.
            if (at(Tok::Equal)) fail_here();
            if (n == "_") return make_pat(s, MatchAs{Box<Pattern>{}});
            return make_pat(s, MatchAs{Box<Pattern>{}, opt(std::move(n))});
        }
        Expr e = parse_name_or_attr();
        if (at(Tok::LPar)) return parse_class_pattern(s, std::move(e));
        if (e.kind() == ExprKind::Name) fail_here();
        if (at(Tok::Equal)) fail_here();
        // A dotted name such as `Color.RED` becomes a value pattern.
        return make_pat(s, MatchValue{box(std::move(e))});
    }
    case Tok::LPar: {
        ++pos_;
        // `()` is an empty sequence.
        if (accept(Tok::RPar)) return make_pat(s, MatchSequence{});
        Pattern first = at(Tok::Star) ? parse_maybe_star_pattern() : parse_pattern();
        bool star_first = first.kind() == PatternKind::MatchStar;
        // `(p)` is a group and returns p itself. `(*a)` is refused, while `(p,)` becomes a
        // one-element sequence.
        if (accept(Tok::RPar)) {
            if (star_first) fail_here();
            return first;  // group
        }
        std::vector<Pattern> pats;
        pats.push_back(std::move(first));
        // After the first element, only a comma may continue a parenthesized sequence.
        if (!at(Tok::Comma)) fail_here();
        while (accept(Tok::Comma)) {
            if (at(Tok::RPar)) break;
            pats.push_back(parse_maybe_star_pattern());
        }
        expect(Tok::RPar);
        return make_pat(s, MatchSequence{seq(std::move(pats))});
    }
    case Tok::LSqb: {
        ++pos_;
        std::vector<Pattern> pats;
        // Square brackets always give a sequence, even for `[p]`. `[]` is empty and a trailing
        // comma is allowed; `[a b]` fails at the closing-bracket check.
        while (!at(Tok::RSqb)) {
            pats.push_back(parse_maybe_star_pattern());
            if (!accept(Tok::Comma)) break;
        }
        expect(Tok::RSqb);
        return make_pat(s, MatchSequence{seq(std::move(pats))});
    }
    case Tok::LBrace:
        return parse_mapping_pattern();
    default:
        fail_here();
    }
}

Pattern Parser::parse_mapping_pattern() {
    std::uint32_t s = start();
    ++pos_;
    MatchMapping m;
    while (!at(Tok::RBrace)) {
        // `**rest` must come last in the mapping, with an optional trailing comma after it; `**_`
        // is refused.
        if (at(Tok::DoubleStar)) {
            ++pos_;
            if (at_soft("_")) fail_here();
            Text n = expect_name();
            m.rest = opt(std::move(n));
            accept(Tok::Comma);
            if (!at(Tok::RBrace)) fail_here();
            break;
        }
        Expr key;
        if (at(Tok::Name)) {
            key = parse_name_or_attr();
            // Keys are literals or dotted names; a bare name key such as `{x: 1}` is refused.
            if (key.kind() == ExprKind::Name) fail_here();
        } else {
            bool singleton;
            ConstantValue single;
            // The singleton flags are ignored here: None, True and False keys stay Constant
            // expressions.
            key = parse_literal_expr_for_pattern(singleton, single);
        }
        expect(Tok::Colon);
        // Keys and patterns are pushed in step, so index i of each list belongs to the same entry.
        m.keys.push_back(arena_, std::move(key));
        m.patterns.push_back(arena_, parse_pattern());
        if (!accept(Tok::Comma)) break;
    }
    expect(Tok::RBrace);
    return make_pat(s, std::move(m));
}

Pattern Parser::parse_class_pattern(std::uint32_t s, Expr cls) {
    ++pos_;  // (
    MatchClass c;
    c.cls = box(std::move(cls));
    bool keywords = false;
    while (!at(Tok::RPar)) {
        if (at(Tok::Name) && kind_at(1) == Tok::Equal) {
            keywords = true;
            c.kwd_attrs.push_back(arena_, expect_name());
            // Skips the '=' of a keyword pattern `attr=pattern`.
            ++pos_;
            c.kwd_patterns.push_back(arena_, parse_pattern());
        } else {
            if (keywords) {
                std::uint32_t ps = start();
                // The misplaced positional pattern is parsed first, so an error inside it is
                // reported before the ordering error at its start.
                parse_pattern();
                fail("positional patterns follow keyword patterns", ps);
            }
            c.patterns.push_back(arena_, parse_pattern());
        }
        // Stops at the first element not followed by a comma; a trailing comma before ')' is
        // allowed.
        if (!accept(Tok::Comma)) break;
    }
    expect(Tok::RPar);
    return make_pat(s, std::move(c));
}

}  // namespace qv::parser::detail
