// Errors: every failure goes through fail(), and every description CPython
// words differently from "invalid syntax" is chosen here. The code in this
// file runs once a rule has failed, never on a successful parse.
#include "parser/parser_impl.h"

#include <cstring>

#include "parser/line_ends.h"

namespace qv::parser::detail {

const char* expr_name(const Expr& e) {
    switch (e.kind()) {
    case ExprKind::Attribute: return "attribute";
    case ExprKind::Subscript: return "subscript";
    case ExprKind::Starred: return "starred";
    case ExprKind::Name: return "name";
    case ExprKind::List: return "list";
    case ExprKind::Tuple: return "tuple";
    case ExprKind::Lambda: return "lambda";
    case ExprKind::Call: return "function call";
    case ExprKind::BoolOp:
    case ExprKind::BinOp:
    case ExprKind::UnaryOp: return "expression";
    case ExprKind::GeneratorExp: return "generator expression";
    case ExprKind::Yield:
    case ExprKind::YieldFrom: return "yield expression";
    case ExprKind::Await: return "await expression";
    case ExprKind::ListComp: return "list comprehension";
    case ExprKind::SetComp: return "set comprehension";
    case ExprKind::DictComp: return "dict comprehension";
    case ExprKind::Dict: return "dict literal";
    case ExprKind::Set: return "set display";
    case ExprKind::JoinedStr:
    case ExprKind::FormattedValue: return "f-string expression";
    case ExprKind::Constant: {
        const auto& c = e.as<Constant>().value;
        switch (c.kind) {
        case ConstantValue::Kind::None: return "None";
        case ConstantValue::Kind::Bool: return c.boolean ? "True" : "False";
        case ConstantValue::Kind::Ellipsis: return "ellipsis";
        default: return "literal";
        }
    }
    case ExprKind::Compare: return "comparison";
    case ExprKind::IfExp: return "conditional expression";
    case ExprKind::NamedExpr: return "named expression";
    case ExprKind::Slice: return "slice";
    }
    return "expression";
}

void Parser::fail(std::string msg, std::uint32_t offset) {
    std::size_t reached = std::min(std::max(furthest_, pos_), toks_.size() - 1);
    throw SyntaxErrorAt{std::move(msg), offset, toks_[reached].start};
}

void Parser::fail_here(const char* msg) {
    if (at(Tok::Error)) fail(ts_.error_message, ts_.error_offset);
    if (!explaining_ && std::strcmp(msg, "invalid syntax") == 0) explain_juxtaposition();
    fail(msg, start());
}

void Parser::fail_missing_colon(bool forced) {
    if (forced ? !at(Tok::Error) : at(Tok::Newline)) fail("expected ':'", start());
    fail_here();
}

void Parser::fail_too_deep() { fail("Parser stack overflowed - Python source too complex to parse", start()); }

void Parser::fail_missing_block(const char* what, std::uint32_t header_start) {
    if (at(Tok::Error)) fail_here();
    fail(std::string("expected an indented block after ") + what + " on line " +
             std::to_string(line_number(src_, header_start)),
         start());
}

// Whether `rule` parses from here (and `accept_end` likes where it stopped),
// without moving: how error descriptions are chosen. Failures inside are not
// explained in turn, which keeps the cost of an explanation to one more
// reading of the tokens.
template <class Rule, class End>
bool Parser::explains(Rule rule, End accept_end) {
    Checkpoint here(*this);
    bool was_explaining = explaining_;
    explaining_ = true;
    bool ok = false;
    try {
        rule();
        ok = accept_end();
    } catch (SyntaxErrorAt&) {
    }
    explaining_ = was_explaining;
    furthest_ = std::max(furthest_, pos_);
    here.restore();
    return ok;
}
template <class Rule>
bool Parser::explains(Rule rule) {
    return explains(rule, [] { return true; });
}

// Inside brackets, an expression directly followed by another one reads as a
// missing comma to CPython ("f(a b)"), unless the first starts with a soft
// keyword or is a name followed by a string ("print 'x'").
void Parser::explain_juxtaposition() {
    if (last_disjunction_end_ != pos_ || at(Tok::Star) || !starts_expression()) return;
    std::size_t a = last_disjunction_start_;
    const Token& first = toks_[a];
    // `print x`: a Python 2 statement
    if (a + 1 == pos_ && first.kind == Tok::Name && !at(Tok::LPar) &&
        (text(first) == "print" || text(first) == "exec")) {
        if (explains([this] { parse_star_expressions(); })) {
            std::string name(text(first));
            fail("Missing parentheses in call to '" + name + "'. Did you mean " + name + "(...)?", first.start);
        }
    }
    if (bracket_level_ == 0) return;
    if (first.kind == Tok::Name) {
        std::string_view w = text(first);
        if (w == "match" || w == "case" || w == "type" || w == "_") return;
        Tok next = toks_[a + 1].kind;
        if (next == Tok::String || next == Tok::FStringStart) return;
    }
    if (explains([this] { parse_expression(); }))
        fail("invalid syntax. Perhaps you forgot a comma?", first.start);
}

const Expr* Parser::invalid_target(const Expr& e, TargetMode mode) const {
    switch (e.kind()) {
    case ExprKind::Name:
    case ExprKind::Attribute:
    case ExprKind::Subscript:
        return nullptr;
    case ExprKind::Starred:
        if (mode == TargetMode::Del) return &e;
        return invalid_target(*e.as<Starred>().value, mode);
    case ExprKind::Tuple:
        for (const Expr& x : e.as<Tuple>().elts)
            if (auto* bad = invalid_target(x, mode)) return bad;
        return nullptr;
    case ExprKind::List:
        for (const Expr& x : e.as<List>().elts)
            if (auto* bad = invalid_target(x, mode)) return bad;
        return nullptr;
    default:
        return &e;
    }
}

void Parser::check_assign_target(const Expr& t, bool single) {
    if (const Expr* bad = invalid_target(t, TargetMode::Star)) {
        bool here = single && &t == bad && at_simple_end();
        std::string msg = std::string("cannot assign to ") + expr_name(*bad);
        if (here && t.kind() != ExprKind::Tuple && t.kind() != ExprKind::List)
            msg += " here. Maybe you meant '==' instead of '='?";
        fail(msg, bad->range.start);
    }
}

void Parser::check_target(const Expr& t, TargetMode mode) {
    if (const Expr* bad = invalid_target(t, mode)) {
        if (mode == TargetMode::Del) fail(std::string("cannot delete ") + expr_name(*bad), bad->range.start);
        fail(std::string("cannot assign to ") + expr_name(*bad), bad->range.start);
    }
}

// "def f((a, b))": a parenthesized group of plain names.
void Parser::explain_parenthesized_parameters(bool annotations) {
    std::size_t i = pos_ + 1;
    bool names = false;
    while (i < toks_.size() && toks_[i].kind == Tok::Name) {
        names = true;
        ++i;
        if (i < toks_.size() && toks_[i].kind == Tok::Comma) ++i;
        else break;
    }
    if (names && i < toks_.size() && toks_[i].kind == Tok::RPar)
        fail(annotations ? "Function parameters cannot be parenthesized"
                         : "Lambda expression parameters cannot be parenthesized",
             start());
    fail_here();
}

// The target did not parse as one: read it as the expression it is and
// fail as CPython does. Always throws.
void Parser::explain_bad_for_target() {
    Expr e = parse_star_expressions();
    // `for 1 in x` reads as the comparison `1 in x`: CPython blames the
    // comparison's left side.
    const Expr* t = &e;
    if (e.kind() == ExprKind::Compare) {
        const auto& c = e.as<Compare>();
        if (c.ops.front() != CmpOperator::In) fail_here();
        t = c.left.get();
    }
    check_target(*t, TargetMode::Star);
    forget_disjunction();
    fail_here();
}

// `if x = 1:` and the like: CPython suggests '==' (or ':=' for a name)
// when a single '=' joins two operands where an expression is expected.
void Parser::explain_stray_assignment(const Expr& e) {
    switch (e.kind()) {
    case ExprKind::List: case ExprKind::Tuple: case ExprKind::GeneratorExp:
    case ExprKind::Compare: case ExprKind::BoolOp: case ExprKind::IfExp: case ExprKind::Lambda:
    case ExprKind::NamedExpr:
        return;
    case ExprKind::UnaryOp:
        if (e.as<UnaryOp>().op == UnaryOperator::Not) return;
        break;
    case ExprKind::Constant: {
        auto k = e.as<Constant>().value.kind;
        if (k == ConstantValue::Kind::Bool || k == ConstantValue::Kind::None) return;
        break;
    }
    default:
        break;
    }
    bool ok = explains(
        [this] {
            ++pos_;
            parse_bitwise_or();
        },
        [this] { return !at(Tok::Equal) && !at(Tok::ColonEqual); });
    if (!ok) return;
    if (e.kind() == ExprKind::Name) fail("invalid syntax. Maybe you meant '==' or ':=' instead of '='?", e.range.start);
    fail(std::string("cannot assign to ") + expr_name(e) + " here. Maybe you meant '==' instead of '='?",
         e.range.start);
}

// A positional argument followed by `for` or '='.
void Parser::fail_positional_argument(const Expr& v) {
    if (!at(Tok::Equal)) fail("Generator expression must be parenthesized", v.range.start);
    if (v.kind() == ExprKind::Constant &&
        (v.as<Constant>().value.kind == ConstantValue::Kind::Bool ||
         v.as<Constant>().value.kind == ConstantValue::Kind::None))
        fail(std::string("cannot assign to ") + expr_name(v), v.range.start);
    fail("expression cannot contain assignment, perhaps you meant \"==\"?", v.range.start);
}

// A line that starts with `match` read neither as a match statement nor as
// a simple statement: when a subject parses there up to the line end, CPython
// names the missing ':' at the line end; otherwise the statement's own error
// stands (the caller rethrows it). Runs only once the line has failed, so the
// subject is read again here.
void Parser::explain_match_without_colon(Checkpoint& at_match) {
    // where the statement's error reached, as fail() computed it
    std::uint32_t reached = toks_[std::min(std::max(furthest_, pos_), toks_.size() - 1)].start;
    at_match.restore();
    ++pos_;  // match
    Expr subject;
    if (parse_match_subject(subject) && at(Tok::Newline)) throw SyntaxErrorAt{"expected ':'", start(), reached};
}

// A replacement field goes on with a token it cannot hold; a lexical
// error there is reported instead, as CPython reports it.
void Parser::fail_in_field(const char* msg) {
    if (at(Tok::Error)) fail_here();
    fail(msg, start());
}

}  // namespace qv::parser::detail
