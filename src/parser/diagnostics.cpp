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

void Parser::fail(std::string msg, std::uint32_t offset, bool first_pass) {
    std::size_t reached = std::min(std::max({furthest_, seen_, pos_}), toks_.size() - 1);
    SyntaxErrorAt e{std::move(msg), offset, reached};
    e.first_pass = first_pass;
    throw e;
}

// The lexical error, reached by the parse.
void Parser::fail_lexical() { fail(ts_.error_message, ts_.error_offset, true); }

void Parser::fail_here(const char* msg) {
    if (at(Tok::Error)) fail_lexical();
    if (std::strcmp(msg, "invalid syntax") == 0) fail_generic();
    fail(msg, start());
}

// No rule explains the failure: CPython reports "invalid syntax" at the
// furthest token its first pass read, which the parse's own reach stands
// for (explanations read further and do not count), or, when that token is
// an indentation token, the indentation error.
void Parser::fail_generic() {
    if (!explaining_) explain_juxtaposition();
    fail_generic_at(std::max(seen_, pos_));
}

// The generic error with token i as the furthest read: a lexical error
// there is raised as the token is read, the end of the input has the start
// of the last line for its position.
void Parser::fail_generic_at(std::size_t i) {
    i = std::min(i, toks_.size() - 1);
    std::uint32_t offset = toks_[i].start;
    switch (toks_[i].kind) {
    case Tok::Error: fail_lexical();
    case Tok::Indent: fail("unexpected indent", raise_offset(i));
    case Tok::Dedent: fail("unexpected unindent", raise_offset(i));
    case Tok::EndMarker: offset = line_begin(src_, eof_offset()); break;
    default: break;
    }
    std::size_t reached = std::min(std::max({furthest_, seen_, pos_}), toks_.size() - 1);
    SyntaxErrorAt e{"invalid syntax", offset, reached};
    e.generic = true;
    throw e;
}

// CPython gives the end of the input the position of the end of the last
// line (before its line break, which it adds when the source has none).
std::uint32_t Parser::eof_offset() const {
    std::size_t n = src_.size();
    if (n > 0 && src_[n - 1] == '\n') --n;
    if (n > 0 && src_[n - 1] == '\r') --n;
    return static_cast<std::uint32_t>(n);
}

// Where CPython places an error raised without a position of its own while
// token i is the last one read: at the token, except that indentation
// tokens and the end of the input have no position and the tokenizer's
// stands in: the end of the input, or on an indented line the column of
// its first token counted from 1 but read as counted from 0.
std::uint32_t Parser::raise_offset(std::size_t i) const {
    const Token& t = toks_[std::min(i, toks_.size() - 1)];
    if (t.kind == Tok::EndMarker || ((t.kind == Tok::Dedent || t.kind == Tok::Indent) && t.start >= src_.size()))
        return eof_offset();
    if (t.kind == Tok::Dedent || t.kind == Tok::Indent) return std::max(t.start, line_begin(src_, t.start) + 1) - 1;
    return t.start;
}

void Parser::fail_missing_colon(bool forced) {
    if (forced ? !at(Tok::Error) : at(Tok::Newline)) fail("expected ':'", start());
    fail_here();
}

void Parser::fail_too_deep() { fail("Parser stack overflowed - Python source too complex to parse", start(), true); }

void Parser::fail_missing_block(const char* what, std::uint32_t header_start) {
    if (at(Tok::Error)) fail_here();
    fail(std::string("expected an indented block after ") + what + " on line " +
             std::to_string(line_number(src_, header_start)),
         raise_offset(pos_));
}

// Whether `rule` parses from here (and `accept_end` likes where it stopped),
// without moving: how error descriptions are chosen. Failures inside are not
// explained in turn, which keeps the cost of an explanation to one more
// reading of the tokens. What it reads counts towards `reached`, not towards
// the parse's own reach.
template <class Rule, class End>
bool Parser::explains(Rule rule, End accept_end) {
    Checkpoint here(*this);
    bool was_explaining = explaining_;
    std::size_t seen = seen_;
    explaining_ = true;
    bool ok = false;
    try {
        rule();
        ok = accept_end();
    } catch (SyntaxErrorAt&) {
    }
    explaining_ = was_explaining;
    furthest_ = std::max({furthest_, seen_, pos_});
    here.restore();
    seen_ = seen;
    return ok;
}
template <class Rule>
bool Parser::explains(Rule rule) {
    return explains(rule, [] { return true; });
}

// Parses `rule` (which says whether it likes where it stopped) from here
// and goes back, as CPython's second pass reads a piece of the source to
// explain a failure: a failure inside that has a description of its own is
// CPython's answer and propagates (second passes nest: the innermost failure
// is explained first, as CPython's rules fire first where they match
// first); a generic one makes the pass fail. What it reads counts towards
// `reached`, not towards the parse's reach. Inside a speculative parse it
// is not run (it fails), since nothing that parse raises is reported.
//
// A second pass reads on from where the parse failed, so nested ones read
// each token once; the few explanations that read a stretch again (a `for`
// target, an assignment's first target) are memoized or happen once per
// statement.
template <class Rule>
Parser::PassResult Parser::second_pass(Rule rule) {
    PassResult out;
    if (explaining_) return out;
    Checkpoint here(*this);
    std::size_t seen = seen_;
    try {
        out.parsed = rule();
    } catch (SyntaxErrorAt& e) {
        if (!e.generic) throw;
        out.prefix_end = e.prefix_end;
    }
    furthest_ = std::max({furthest_, seen_, pos_});
    here.restore();
    seen_ = seen;
    return out;
}

// Two expressions side by side, the second at pos_: CPython's second pass
// tries two rules at the start of the first one. Inside brackets it reads a
// missing comma ("f(a b)"), unless the first starts with a soft keyword or
// a name followed by a string ("kf'x'"); and a name not followed by '('
// starts a Python 2 statement whose operand is what follows the name,
// `print` and `exec` getting "Missing parentheses". Either way CPython
// reads on: the second expression, the operand, and where the operand's
// first expression is in turn followed by another one, the same again, so
// that through a run like `a b c d` it reads to the end of the run and may
// meet a lexical error there (see `reached`). Each step starts one token
// further on.
void Parser::explain_juxtaposition() {
    if (last_disjunction_end_ == pos_) explain_juxtaposition(last_disjunction_start_);
}

// The same, for the first expression starting at token `first_token` and
// ending at pos_, where it may be the longest prefix of one that failed.
void Parser::explain_juxtaposition(std::size_t first_token) {
    if (at(Tok::Star) || !starts_expression()) return;
    Checkpoint back(*this);
    std::size_t seen = seen_;
    for (std::size_t a = first_token;; ++a) {
        const Token& first = toks_[a];
        bool python2 = first.kind == Tok::Name && (text(first) == "print" || text(first) == "exec");
        if (!name_before_string(a) && !soft_keyword_prefix(a)) {
            if (bracket_level_ > 0 && !python2 && expression_prefix_parses())
                fail("invalid syntax. Perhaps you forgot a comma?", first.start);
            explains([this] { parse_expression(); });  // CPython reads the second one whole
        }
        if (first.kind != Tok::Name || toks_[a + 1].kind == Tok::LPar) break;
        pos_ = a + 1;
        if (!explains([this] { parse_star_expressions(); })) break;
        if (python2) {
            std::string name(text(first));
            fail("Missing parentheses in call to '" + name + "'. Did you mean " + name + "(...)?", first.start);
        }
        std::size_t end = kNoPrefix;
        if (!explains([this] { parse_disjunction(); }, [&] {
                end = pos_;
                return true;
            }))
            break;
        pos_ = end;
        if (!starts_expression() || at(Tok::Star)) break;
    }
    back.restore();
    seen_ = seen;
}

// Whether an expression starts here as CPython's missing-comma rule reads
// the second one: without its rules for failures, so that its longest
// prefix is enough, which needs only its first operand to parse.
bool Parser::expression_prefix_parses() {
    return explains([this] {
        if (at(Tok::KwLambda)) {
            parse_expression();
            return;
        }
        while (at(Tok::Plus) || at(Tok::Minus) || at(Tok::Tilde) || at(Tok::KwNot) || at(Tok::KwAwait)) ++pos_;
        parse_atom();
    });
}

// A name that CPython's missing-comma rule leaves alone at the start of the
// first expression: a name followed by a string (a misspelt string prefix:
// an f-string is another kind of token and does not count), or a soft
// keyword. CPython 3.12 compares a name with each soft keyword over the
// name's length only, so that any leading part of one ("c", "ma", "typ")
// counts as one too.
bool Parser::name_before_string(std::size_t i) const {
    return toks_[i].kind == Tok::Name && toks_[i + 1].kind == Tok::String;
}
bool Parser::soft_keyword_prefix(std::size_t i) const {
    if (toks_[i].kind != Tok::Name) return false;
    std::string_view w = text(toks_[i]);
    for (std::string_view soft : {"_", "case", "match", "type"})
        if (soft.substr(0, w.size()) == w) return true;
    return false;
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
    case ExprKind::Compare:
        if (mode != TargetMode::For) return &e;
        if (e.as<Compare>().ops.front() != CmpOperator::In) return nullptr;
        return invalid_target(*e.as<Compare>().left, mode);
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

// A target of an assignment statement (`bare_yield`: a yield expression
// without brackets), checked as soon as its '=' is read: CPython reads no
// value after an invalid target. Its explanation first reads the
// statement's first target again, from token `first`, as named expressions,
// whose check of a stray '=' (explain_stray_assignment) speaks first.
void Parser::check_assignment_target(std::size_t first, bool first_is_yield, const Expr& t, bool bare_yield) {
    const Expr* bad = bare_yield ? &t : invalid_target(t, TargetMode::Star);
    if (bad == nullptr) return;
    if (!first_is_yield) reread_first_target(first);
    if (bare_yield) fail("assignment to yield expression not possible", t.range.start);
    fail(std::string("cannot assign to ") + expr_name(*bad), bad->range.start);
}

// The first target of a failed assignment statement (from token `first`)
// read again as CPython's explanation reads it, as named expressions: the
// last one, followed by '=' or ':=', may explain the failure.
void Parser::reread_first_target(std::size_t first) {
    second_pass([&] {
        pos_ = first;
        do {
            parse_star_named_expression();
        } while (accept(Tok::Comma) && !at(Tok::Equal) && !at(Tok::ColonEqual));
        return true;
    });
}

// `f() := 1` where a named expression is read (at the ':='): CPython names
// the target when an expression follows.
void Parser::explain_walrus_target(const Expr& e) {
    if (second_pass([this] {
            ++pos_;  // :=
            parse_expression();
            return true;
        }).parsed)
        fail(std::string("cannot use assignment expressions with ") + expr_name(e), e.range.start);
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

// A '*' without keyword-only parameters after it (at token `star`): a
// definition's error points at the '*', a lambda's at the last token read.
void Parser::fail_bare_star(std::size_t star, bool annotations) {
    fail("named arguments must follow bare *", annotations ? toks_[star].start : start_of(std::max(seen_, pos_)));
}

// A second '*' among parameters: CPython names it when a parameter (ending
// the list or followed by a comma) or a comma follows it; otherwise it is
// a plain syntax error there.
void Parser::explain_repeated_star(bool annotations, Tok closer) {
    if (second_pass([&] {
            ++pos_;  // *
            if (at(Tok::Comma)) return true;
            parse_param(annotations, false);
            return at(Tok::Comma) || at(closer);
        }).parsed)
        fail("* argument may appear only once", start());
    fail_here();
}

// The target did not parse as one: CPython reads it again as the
// expression it is and names an invalid target in it (a comparison with
// `in` standing for the target on its left), or else fails where its parse
// of the target stopped. Always throws.
void Parser::explain_bad_for_target() {
    std::string msg;
    std::uint32_t offset = 0;
    second_pass([&] {
        Expr e = parse_star_expressions();
        explain_juxtaposition();
        if (const Expr* bad = invalid_target(e, TargetMode::For)) {
            msg = std::string("cannot assign to ") + expr_name(*bad);
            offset = bad->range.start;
        }
        return true;
    });
    if (!msg.empty()) fail(std::move(msg), offset);
    forget_disjunction();
    fail_here();
}

// An annotation (at its ':') whose target is not a single name, attribute
// or subscript: CPython names the target only if an expression follows.
void Parser::explain_annotation_target(const Expr& target, bool bare_yield) {
    bool annotated = second_pass([this] {
        ++pos_;  // :
        parse_expression();
        return true;
    }).parsed;
    if (annotated) {
        if (target.kind() == ExprKind::Tuple)
            fail("only single target (not tuple) can be annotated", target.range.start);
        if (target.kind() == ExprKind::List)
            fail("only single target (not list) can be annotated", target.range.start);
        if (!bare_yield && target.kind() != ExprKind::Starred)
            fail("illegal target for annotation", target.range.start);
    }
    fail_here();
}

// `*T: bound` and `**P: bound` (at the ':'): CPython calls a tuple after
// the ':' constraints, anything else a bound.
void Parser::explain_type_param_bound(const char* kind) {
    std::uint32_t colon = start();
    bool tuple = false;
    if (second_pass([&] {
            ++pos_;  // :
            tuple = parse_expression().kind() == ExprKind::Tuple;
            return true;
        }).parsed)
        fail(std::string("cannot use ") + (tuple ? "constraints" : "bound") + " with " + kind, colon);
    fail_here();
}

// `case p as <not a name>`: an expression there is an invalid target.
void Parser::explain_pattern_target() {
    if (second_pass([this] {
            parse_expression();
            return true;
        }).parsed)
        fail("invalid pattern target", start());
    fail_here();
}

// `import a, b.c from d`: the names of an import followed by `from` and a
// module name read to CPython as a reversed `from` import.
void Parser::explain_import_from(std::size_t import_token) {
    if (second_pass([&] {
            pos_ = import_token + 1;
            do {
                parse_dotted_name();
            } while (accept(Tok::Comma));
            if (!accept(Tok::KwFrom)) return false;
            parse_dotted_name();
            return true;
        }).parsed)
        fail("Did you mean to use 'from ... import ...' instead?", toks_[import_token].start);
}

// `{k: *v}` (at the '*').
void Parser::explain_starred_dict_value() {
    std::uint32_t star = start();
    if (second_pass([this] {
            ++pos_;  // *
            parse_bitwise_or();
            return true;
        }).parsed)
        fail("cannot use a starred expression in a dictionary value", star);
}

// `f(*a=1)`, `f(**a=1)`: an unpacked argument (starting at `star`) followed
// by '=' and a value.
void Parser::explain_assigned_unpacking(std::uint32_t star, const char* what) {
    if (second_pass([this] {
            ++pos_;  // =
            parse_expression();
            return true;
        }).parsed)
        fail(std::string("cannot assign to ") + what, star);
}

// CPython's invalid_named_expression, for an expression `e` (whose first
// token is `first`) followed by '=' where a named expression is read: when a
// bitwise_or follows the '=' (its longest prefix is enough) and no other
// '=' or ':=' follows that, a name gets "Maybe you meant '==' or ':='", and
// an operand of a binary operator that does not start with a list, tuple,
// generator or True/False/None gets "cannot assign to ... here". Returns
// when neither applies.
void Parser::explain_stray_assignment(const Expr& e, std::size_t first) {
    bool name = e.kind() == ExprKind::Name && toks_[first].kind == Tok::Name;
    if (!name && !stray_assignment_operand(e, first)) return;
    PassResult value = second_pass([this] {
        ++pos_;  // =
        parse_bitwise_or();
        return !at(Tok::Equal) && !at(Tok::ColonEqual);
    });
    if (!value.parsed && value.prefix_end == kNoPrefix) return;
    if (name) fail("invalid syntax. Maybe you meant '==' or ':=' instead of '='?", e.range.start);
    fail(std::string("cannot assign to ") + expr_name(e) + " here. Maybe you meant '==' instead of '='?",
         e.range.start);
}

// Whether `e`, starting at token `first`, is what CPython's rule above
// takes for the left side of a stray '=': a bitwise_or (anything in
// brackets is one) whose first atom is not a list, tuple, generator or
// True/False/None display.
bool Parser::stray_assignment_operand(const Expr& e, std::size_t first) const {
    bool group = toks_[first].kind == Tok::LPar && e.range.start != toks_[first].start;
    if (!group) {
        switch (e.kind()) {
        case ExprKind::BoolOp: case ExprKind::Compare: case ExprKind::IfExp: case ExprKind::Lambda:
        case ExprKind::NamedExpr: case ExprKind::Yield: case ExprKind::YieldFrom: case ExprKind::Starred:
        case ExprKind::Slice:
            return false;
        case ExprKind::UnaryOp:
            if (e.as<UnaryOp>().op == UnaryOperator::Not) return false;
            break;
        default:
            break;
        }
    }
    // the leftmost atom, when it starts at the first token
    const Expr* atom = &e;
    for (;;) {
        const Expr* left = nullptr;
        switch (atom->kind()) {
        case ExprKind::BinOp: left = atom->as<BinOp>().left.get(); break;
        case ExprKind::Attribute: left = atom->as<Attribute>().value.get(); break;
        case ExprKind::Subscript: left = atom->as<Subscript>().value.get(); break;
        case ExprKind::Call: left = atom->as<Call>().func.get(); break;
        default: break;
        }
        if (left == nullptr || left->range.start != atom->range.start) break;
        atom = left;
    }
    if (atom->range.start != toks_[first].start) return true;
    switch (atom->kind()) {
    case ExprKind::List: case ExprKind::Tuple: case ExprKind::GeneratorExp:
        return false;
    case ExprKind::Constant: {
        auto k = atom->as<Constant>().value.kind;
        return k != ConstantValue::Kind::Bool && k != ConstantValue::Kind::None;
    }
    default:
        return true;
    }
}

// `[a, b for a, b in c]`: when the clauses parse, CPython asks for
// brackets around the comprehension target, which starts at `target`.
void Parser::explain_comprehension_target(std::uint32_t target) {
    if (at_comprehension() && second_pass([this] {
            parse_comprehension_clauses();
            return true;
        }).parsed)
        fail("did you forget parentheses around the comprehension target?", target);
}

// `f(a=1 for a in b)`: a keyword argument whose value comprehension clauses
// follow reads to CPython as a comparison written with '='.
void Parser::explain_keyword_generator(std::uint32_t name) {
    if (second_pass([this] {
            parse_comprehension_clauses();
            return true;
        }).parsed)
        fail("invalid syntax. Maybe you meant '==' or ':=' instead of '='?", name);
}

// A generic failure `e` after a positional argument that follows keyword
// arguments (from token `start`; `whole`: it parsed): CPython names that
// argument once any prefix of it parses, wherever the failure is; otherwise
// the failure stands at `reach`, where its first pass stopped reading.
void Parser::explain_misplaced_argument(const SyntaxErrorAt& e, const char* msg, std::size_t start, bool whole,
                                        std::size_t reach) {
    if (!e.generic) return;
    if (whole || (e.prefix_end != kNoPrefix && e.prefix_end > start)) fail(msg, start_of(e.reached));
    fail_generic_at(reach);
}

// A positional argument followed by `for` or '='.
void Parser::fail_positional_argument(const Expr& v, bool alone) {
    if (!at(Tok::Equal)) {
        // CPython takes a lone generator in a class header for none at all,
        // unless a comma follows it
        if (alone && !second_pass([this] {
                parse_comprehension_clauses();
                return at(Tok::Comma);
            }).parsed)
            fail_here();
        fail_unparenthesized_generator(v);
    }
    if (v.kind() == ExprKind::Constant &&
        (v.as<Constant>().value.kind == ConstantValue::Kind::Bool ||
         v.as<Constant>().value.kind == ConstantValue::Kind::None))
        fail(std::string("cannot assign to ") + expr_name(v), v.range.start);
    fail("expression cannot contain assignment, perhaps you meant \"==\"?", v.range.start);
}

// A generator argument `v for ...` that other arguments follow. CPython's
// rule for it reads on after the comma (and so may meet a lexical error
// there, which it reports instead).
void Parser::fail_unparenthesized_generator(const Expr& v) {
    if (at(Tok::Comma)) explain_kind_at(1);
    fail("Generator expression must be parenthesized", v.range.start);
}

// A line that starts with `match` read neither as a match statement nor as
// a simple statement: when a subject parses there up to the line end, CPython
// names the missing ':' at the line end; otherwise the statement's own error
// stands (the caller rethrows it). Runs only once the line has failed, so the
// subject is read again here.
void Parser::explain_match_without_colon(Checkpoint& at_match) {
    // where the statement's error reached, as fail() computed it
    std::size_t reached = std::min(std::max({furthest_, seen_, pos_}), toks_.size() - 1);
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
