// Recursive-descent parser for the Python 3.12 grammar, building the native IR.
//
// The token stream is complete before parsing starts, so lookahead is an index
// and backtracking is resetting that index; it is used only at the few places
// where the published grammar needs it (soft keywords, `match` subjects).
// Targets of assignments, `for`, `with`, `del` and comprehensions are parsed
// as expressions and then checked and switched to Store/Del context, which is
// what CPython's grammar accepts, with CPython's messages for bad targets.
//
// Node ranges follow CPython: a node starts at its first token and ends at
// the end of the last token its rule consumed, ignoring NEWLINE, INDENT and
// DEDENT.
#include "parser/parse.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

#include "parser/lexer.h"
#include "parser/literals.h"
#include "parser/token.h"
#include "support/stack_limit.h"

namespace qv::parser {
namespace {

using namespace qv::ir;

struct SyntaxErrorAt {
    std::string message;
    std::uint32_t offset;
    // Start of the furthest token the parser looked at; decides whether an
    // unclosed bracket is reported instead (see LexErrorKind).
    std::uint32_t reached = 0;
    // Raised by an error-only fallback, after a speculative parse of the same
    // tokens failed: an enclosing speculation rethrows it instead of parsing
    // those tokens yet again (nested retries would double the work per level).
    bool final = false;
};

// Limit of the nesting the grammar counts: its own recursion plus the links
// of chains it builds with loops (a+b+c..., a.b.c..., elif ...), which nest
// the tree as deeply. It bounds the depth of every tree the parser hands out,
// so that later walks over it stay bounded too. CPython 3.12 refuses trees
// about 3,000 levels deep (its AST construction or parser stack gives up);
// the counter can run ahead of the tree's real depth by two per bracket
// level (at most 200 of them), so this limit accepts everything CPython does.
constexpr int kMaxDepth = 3600;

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

enum class TargetMode { Star, Single, Del };

// Collects the elements of one list on a stack shared by all lists being
// parsed, then hands them out in an arena list of exactly the right size. Builders nest
// strictly (inner lists finish first); on unwinding, a builder drops what it
// pushed.
template <class T>
class ListBuilder {
public:
    explicit ListBuilder(std::vector<T>& stack) : stack_(stack), mark_(stack.size()) {}
    ~ListBuilder() {
        if (stack_.size() > mark_) stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(mark_), stack_.end());
    }
    ListBuilder(const ListBuilder&) = delete;
    ListBuilder& operator=(const ListBuilder&) = delete;

    void push_back(T value) { stack_.push_back(std::move(value)); }
    std::size_t size() const { return stack_.size() - mark_; }
    bool empty() const { return stack_.size() == mark_; }
    T& back() { return stack_.back(); }

    // The elements, moved into a list of the tree's arena.
    Seq<T> take(Arena& arena) {
        Seq<T> out = arena.seq(stack_.data() + mark_, size());
        stack_.resize(mark_);
        return out;
    }

private:
    std::vector<T>& stack_;
    std::size_t mark_;
};

class Parser {
public:
    // `src` is the copy of the source in `arena`: identifiers point into it.
    Parser(std::string_view src, Arena& arena, const TokenStream& ts, const ParseOptions& opts)
        : src_(src), arena_(arena), toks_(ts.tokens), ts_(ts), opts_(opts) {
        lex_opts_.int_max_str_digits = opts.int_max_str_digits;
    }

    Seq<Stmt> parse_file() {
        expr_stack_.reserve(64);
        stmt_stack_.reserve(64);
        ListBuilder<Stmt> body(stmt_stack_);
        while (!at(Tok::EndMarker)) {
            if (at(Tok::Newline)) {  // never produced for blank lines, but harmless
                ++pos_;
                continue;
            }
            parse_statement(body);
        }
        return body.take(arena_);
    }

    bool needs_nfkc = false;

private:
    std::string_view src_;
    Arena& arena_;
    const std::vector<Token>& toks_;
    const TokenStream& ts_;
    ParseOptions opts_;
    LexOptions lex_opts_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::vector<Expr> expr_stack_;
    std::vector<Stmt> stmt_stack_;

    // ---- token helpers -------------------------------------------------

    const Token& tok() const { return toks_[pos_]; }
    Tok kind() const { return toks_[pos_].kind; }
    Tok kind_at(std::size_t ahead) const {
        std::size_t i = pos_ + ahead;
        return i < toks_.size() ? toks_[i].kind : toks_.back().kind;
    }
    bool at(Tok k) const { return kind() == k; }
    bool accept(Tok k) {
        if (kind() == k) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::uint32_t start() const { return tok().start; }
    std::string_view text(const Token& t) const { return src_.substr(t.start, t.end - t.start); }
    bool at_soft(std::string_view word) const { return at(Tok::Name) && text(tok()) == word; }
    bool soft_at(std::size_t ahead, std::string_view word) const {
        std::size_t i = pos_ + ahead;
        return i < toks_.size() && toks_[i].kind == Tok::Name && text(toks_[i]) == word;
    }

    static bool is_layout(Tok k) {
        return k == Tok::Newline || k == Tok::Indent || k == Tok::Dedent || k == Tok::EndMarker;
    }
    // End of the last token consumed that is not layout.
    std::uint32_t last_end() const {
        std::size_t i = pos_;
        while (i > 0) {
            --i;
            if (!is_layout(toks_[i].kind)) return toks_[i].end;
        }
        return 0;
    }

    [[noreturn]] void fail(std::string msg, std::uint32_t offset) {
        std::size_t reached = std::min(std::max(furthest_, pos_), toks_.size() - 1);
        throw SyntaxErrorAt{std::move(msg), offset, toks_[reached].start};
    }
    std::size_t furthest_ = 0;
    static constexpr std::uint32_t kNoOffset = 0xffffffffu;
    std::uint32_t match_missing_colon_ = kNoOffset;
    // The generic error at the current token; a lexer error at this point is
    // reported as the lexer describes it.
    [[noreturn]] void fail_here(const char* msg = "invalid syntax") {
        if (at(Tok::Error)) fail(ts_.error_message, ts_.error_offset);
        if (!explaining_ && std::strcmp(msg, "invalid syntax") == 0) explain_juxtaposition();
        fail(msg, start());
    }

    // Inside brackets, an expression directly followed by another one reads
    // as a missing comma to CPython ("f(a b)"), unless the first starts with
    // a soft keyword or is a name followed by a string ("print 'x'").
    void forget_disjunction() { last_disjunction_end_ = static_cast<std::size_t>(-1); }

    void explain_juxtaposition() {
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
    // Whether `rule` parses from here (and `accept_end` likes where it
    // stopped), without moving: how error descriptions are chosen. Failures
    // inside are not explained in turn, which keeps the cost of an
    // explanation to one more reading of the tokens.
    template <class Rule, class End>
    bool explains(Rule rule, End accept_end) {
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
    bool explains(Rule rule) {
        return explains(rule, [] { return true; });
    }
    void expect(Tok k, const char* msg = "invalid syntax") {
        if (!accept(k)) fail_here(msg);
    }
    // CPython insists on ':' after `def ...`, `try`, `else` and `finally`
    // ("expected ':'" at whatever follows) ...
    void expect_colon_forced() {
        if (!accept(Tok::Colon)) {
            if (at(Tok::Error)) fail_here();
            fail("expected ':'", start());
        }
    }
    // ... and elsewhere names the missing ':' only when the line ends there.
    void expect_colon_at_newline() {
        if (!accept(Tok::Colon)) {
            if (at(Tok::Newline)) fail("expected ':'", start());
            fail_here();
        }
    }

    std::uintptr_t stack_floor_ = stack::floor();
    // Highest value depth_ reached since a chain loop last reset it: a bound
    // on the depth of the subtree parsed since then (see lift_depth).
    int peak_ = 0;
    // Also where every recursion of the grammar checks the stack it has left.
    void raise_depth(int by) {
        if (depth_ + by > kMaxDepth ||
            reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stack_floor_)
            fail("Parser stack overflowed - Python source too complex to parse", start());
        depth_ += by;
        if (depth_ > peak_) peak_ = depth_;
    }
    struct DepthGuard {
        Parser& p;
        explicit DepthGuard(Parser& parser) : p(parser) { p.raise_depth(1); }
        ~DepthGuard() { --p.depth_; }
    };
    // A loop that nests its result one level deeper per link (a+b+c, a.b.c,
    // elif ...) counts its links on top of the depth of its first operand,
    // whose own nesting was released when its rule returned. Use:
    //   ChainDepth chain(*this); <parse first operand>; chain.lift();
    //   ... chain.link() per link ...
    class ChainDepth {
    public:
        explicit ChainDepth(Parser& parser) : p_(parser), base_(parser.depth_), outer_peak_(parser.peak_) {
            p_.peak_ = p_.depth_;
        }
        ~ChainDepth() {
            p_.depth_ = base_;
            if (outer_peak_ > p_.peak_) p_.peak_ = outer_peak_;
        }
        ChainDepth(const ChainDepth&) = delete;
        ChainDepth& operator=(const ChainDepth&) = delete;
        // The first operand is parsed: continue from the depth it reached.
        void lift() { p_.raise_depth(p_.peak_ - p_.depth_); }
        void link() { p_.raise_depth(1); }

    private:
        Parser& p_;
        int base_;
        int outer_peak_;
    };

    // Saved parser state for the few places that must try a rule and go back.
    // Everything a rule changes is restored here, in one place (bracket and
    // list-builder state is restored by their own guards when a rule throws,
    // and is balanced when it returns). Tokens read again after a restore
    // count as work (see tokens_read()).
    class Checkpoint {
    public:
        explicit Checkpoint(Parser& parser)
            : p_(parser), pos_(parser.pos_), depth_(parser.depth_), peak_(parser.peak_),
              disjunction_start_(parser.last_disjunction_start_), disjunction_end_(parser.last_disjunction_end_) {}
        void restore() {
            if (p_.pos_ > pos_) p_.rewound_ += p_.pos_ - pos_;
            p_.pos_ = pos_;
            p_.depth_ = depth_;
            p_.peak_ = peak_;
            p_.last_disjunction_start_ = disjunction_start_;
            p_.last_disjunction_end_ = disjunction_end_;
        }

    private:
        Parser& p_;
        std::size_t pos_;
        int depth_, peak_;
        std::size_t disjunction_start_, disjunction_end_;
    };
    std::size_t rewound_ = 0;
    std::size_t nodes_built_ = 0;
    // Set while an error description is being worked out by a speculative
    // parse: failures inside it are not explained again.
    bool explaining_ = false;

public:
    // Tokens the grammar consumed, counting those read again after going
    // back: stays within a small multiple of the token count on every input.
    std::size_t tokens_read() const { return std::max(pos_, furthest_) + rewound_; }
    // Nodes built, those of abandoned attempts included: a second measure
    // that does not depend on how a rule went back.
    std::size_t nodes_built() const { return nodes_built_; }

private:
    // Inside an f-string replacement field, brackets opened since the '{'.
    // A lambda there needs brackets: its ':' would start the format spec.
    int field_brackets_ = -1;
    int bracket_level_ = 0;
    // Token span of the last disjunction parsed (for the missing-comma hint).
    std::size_t last_disjunction_start_ = 0;
    std::size_t last_disjunction_end_ = static_cast<std::size_t>(-1);
    struct BracketGuard {
        Parser& p;
        explicit BracketGuard(Parser& parser) : p(parser) {
            ++p.bracket_level_;
            if (p.field_brackets_ >= 0) ++p.field_brackets_;
        }
        ~BracketGuard() {
            --p.bracket_level_;
            if (p.field_brackets_ > 0) --p.field_brackets_;
        }
    };
    struct FieldGuard {
        Parser& p;
        int saved;
        explicit FieldGuard(Parser& parser) : p(parser), saved(parser.field_brackets_) { p.field_brackets_ = 0; }
        ~FieldGuard() { p.field_brackets_ = saved; }
    };


    Text identifier(const Token& t) {
        std::string_view s = text(t);
        for (unsigned char c : s) {
            if (c >= 0x80) {
                if (identifier_needs_nfkc(s)) needs_nfkc = true;
                break;
            }
        }
        return Text(s.data(), static_cast<std::uint32_t>(s.size()));
    }
    Text expect_name() {
        if (!at(Tok::Name)) fail_here();
        return identifier(toks_[pos_++]);
    }

    template <class T>
    Expr make(std::uint32_t s, T&& node) {
        ++nodes_built_;
        return Expr(Range{s, last_end()}, std::forward<T>(node));
    }
    template <class T>
    Stmt make_stmt(std::uint32_t s, T&& node) {
        ++nodes_built_;
        using N = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<typename StoredAs<N>::type, N>) return Stmt(Range{s, last_end()}, std::move(node));
        else return Stmt(Range{s, last_end()}, arena_.box(std::move(node)));
    }
    template <class T>
    Box<T> box(T&& value) {
        static_assert(!std::is_lvalue_reference_v<T>, "a child is moved into the tree");
        return arena_.box(std::move(value));
    }
    template <class T>
    Seq<T> seq(std::vector<T>&& items) {
        return arena_.seq(items.data(), items.size());
    }
    Text text_value(std::string_view s) { return arena_.text(s); }
    OptText opt(Text t) { return arena_.opt(t); }

    // ---- statements ----------------------------------------------------

    void parse_statement(ListBuilder<Stmt>& out) {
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
                Checkpoint before_match(*this);
                match_missing_colon_ = kNoOffset;
                if (auto m = try_match_stmt()) {
                    out.push_back(std::move(*m));
                    return;
                }
                before_match.restore();
                if (match_missing_colon_ != kNoOffset) {
                    // `match x` and a line end: if the line is no statement
                    // either, CPython names the missing ':'
                    std::uint32_t at_newline = match_missing_colon_;
                    try {
                        parse_simple_stmts(out);
                    } catch (SyntaxErrorAt&) {
                        fail("expected ':'", at_newline);
                    }
                    return;
                }
            }
            break;
        case Tok::Indent:
            // CPython's column for this error is one less than the indent width
            fail("unexpected indent", start() > 0 ? start() - 1 : 0);
        case Tok::Dedent:
            fail("unindent does not match any outer indentation level", start());
        default:
            break;
        }
        parse_simple_stmts(out);
    }

    void parse_simple_stmts(ListBuilder<Stmt>& out) {
        for (;;) {
            out.push_back(parse_simple_stmt());
            if (accept(Tok::Semi)) {
                if (at(Tok::Newline)) break;
                continue;
            }
            break;
        }
        if (!accept(Tok::Newline)) {
            if (at(Tok::EndMarker)) return;
            fail_here();
        }
    }

    // A block: NEWLINE INDENT statements DEDENT, or simple statements on the
    // same line.
    Seq<Stmt> parse_block(const char* what, std::uint32_t header_start) {
        DepthGuard nested(*this);
        ListBuilder<Stmt> body(stmt_stack_);
        if (accept(Tok::Newline)) {
            if (!accept(Tok::Indent)) {
                if (at(Tok::Error)) fail_here();
                fail(std::string("expected an indented block after ") + what + " on line " +
                         std::to_string(line_of(header_start)),
                     start());
            }
            while (!accept(Tok::Dedent)) {
                if (at(Tok::EndMarker)) break;
                parse_statement(body);
            }
            return body.take(arena_);
        }
        if (at(Tok::Error)) fail_here();
        parse_simple_stmts(body);
        return body.take(arena_);
    }

    std::uint32_t line_of(std::uint32_t offset) const {
        std::uint32_t line = 1;
        for (std::uint32_t i = 0; i < offset && i < src_.size(); ++i) {
            char c = src_[i];
            if (c == '\n') ++line;
            else if (c == '\r' && !(i + 1 < src_.size() && src_[i + 1] == '\n')) ++line;
        }
        return line;
    }

    Stmt parse_simple_stmt() {
        std::uint32_t s = start();
        switch (kind()) {
        case Tok::KwPass: ++pos_; return make_stmt(s, Pass{});
        case Tok::KwBreak: ++pos_; return make_stmt(s, Break{});
        case Tok::KwContinue: ++pos_; return make_stmt(s, Continue{});
        case Tok::KwReturn: {
            ++pos_;
            Return r;
            if (!at_simple_end()) r.value = box(parse_star_expressions());
            return make_stmt(s, std::move(r));
        }
        case Tok::KwRaise: {
            ++pos_;
            Raise r;
            if (!at_simple_end()) {
                r.exc = box(parse_expression());
                if (accept(Tok::KwFrom)) r.cause = box(parse_expression());
            }
            return make_stmt(s, std::move(r));
        }
        case Tok::KwGlobal:
        case Tok::KwNonlocal: {
            bool global = at(Tok::KwGlobal);
            ++pos_;
            std::vector<Text> names;
            names.push_back(expect_name());
            while (accept(Tok::Comma)) names.push_back(expect_name());
            if (global) return make_stmt(s, Global{seq(std::move(names))});
            return make_stmt(s, Nonlocal{seq(std::move(names))});
        }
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

    bool at_simple_end() const {
        Tok k = kind();
        return k == Tok::Newline || k == Tok::Semi || k == Tok::EndMarker;
    }

    Stmt parse_del() {
        std::uint32_t s = start();
        ++pos_;
        Delete d;
        if (at_simple_end()) fail_here();
        for (;;) {
            Expr t = parse_del_target_candidate();
            d.targets.push_back(arena_, std::move(t));
            if (!accept(Tok::Comma)) break;
            if (at_simple_end()) break;
        }
        if (!at_simple_end()) fail_here();
        for (Expr& t : d.targets) to_target(t, TargetMode::Del);
        return make_stmt(s, std::move(d));
    }
    Expr parse_del_target_candidate() {
        if (at(Tok::Star)) {
            std::uint32_t s = start();
            ++pos_;
            Expr v = parse_bitwise_or();
            return make(s, Starred{box(std::move(v)), ExprContext::Load});
        }
        return parse_expression();
    }

    Stmt parse_type_alias() {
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

    Seq<TypeParam> parse_type_params() {
        expect(Tok::LSqb);
        std::vector<TypeParam> out;
        if (at(Tok::RSqb)) fail("Type parameter list cannot be empty", start());
        for (;;) {
            std::uint32_t s = start();
            if (accept(Tok::Star)) {
                Text n = expect_name();
                if (at(Tok::Colon)) fail("cannot use constraints with TypeVarTuple", start());
                out.emplace_back(Range{s, last_end()}, TypeVarTuple{std::move(n)});
            } else if (accept(Tok::DoubleStar)) {
                Text n = expect_name();
                if (at(Tok::Colon)) fail("cannot use constraints with ParamSpec", start());
                out.emplace_back(Range{s, last_end()}, ParamSpec{std::move(n)});
            } else {
                TypeVar tv;
                tv.name = expect_name();
                if (accept(Tok::Colon)) tv.bound = box(parse_expression());
                out.emplace_back(Range{s, last_end()}, std::move(tv));
            }
            if (!accept(Tok::Comma)) break;
            if (at(Tok::RSqb)) break;
        }
        expect(Tok::RSqb);
        return seq(std::move(out));
    }

    Stmt parse_import() {
        std::uint32_t s = start();
        ++pos_;
        Import imp;
        for (;;) {
            imp.names.push_back(arena_, parse_dotted_alias());
            if (!accept(Tok::Comma)) break;
        }
        return make_stmt(s, std::move(imp));
    }
    Text parse_dotted_name() {
        Text first = expect_name();
        if (!(at(Tok::Dot) && kind_at(1) == Tok::Name)) {
            if (at(Tok::Dot)) {
                ++pos_;
                fail_here();
            }
            return first;
        }
        std::string name(first.view());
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
    Alias parse_dotted_alias() {
        std::uint32_t s = start();
        Alias a;
        a.name = parse_dotted_name();
        if (accept(Tok::KwAs)) a.asname = opt(expect_name());
        a.range = Range{s, last_end()};
        return a;
    }
    Stmt parse_from_import() {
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
        if (at(Tok::Star)) {
            std::uint32_t as = start();
            ++pos_;
            Alias a;
            a.name = text_value("*");
            a.range = Range{as, last_end()};
            f.names.push_back(arena_, std::move(a));
        } else if (accept(Tok::LPar)) {
            for (;;) {
                f.names.push_back(arena_, parse_plain_alias());
                if (!accept(Tok::Comma)) break;
                if (at(Tok::RPar)) break;
            }
            expect(Tok::RPar);
        } else {
            for (;;) {
                f.names.push_back(arena_, parse_plain_alias());
                if (!accept(Tok::Comma)) break;
                if (at(Tok::Newline)) fail("trailing comma not allowed without surrounding parentheses", start());
            }
        }
        return make_stmt(s, std::move(f));
    }
    Alias parse_plain_alias() {
        std::uint32_t s = start();
        Alias a;
        a.name = expect_name();
        if (accept(Tok::KwAs)) a.asname = opt(expect_name());
        a.range = Range{s, last_end()};
        return a;
    }

    static BinOperator aug_op(Tok k, bool& ok) {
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

    Expr parse_rhs() {
        if (at(Tok::KwYield)) return parse_yield_expr();
        return parse_star_expressions();
    }

    Stmt parse_expr_or_assignment() {
        std::uint32_t s = start();
        bool starts_with_paren = at(Tok::LPar);
        Expr first = at(Tok::KwYield) ? parse_yield_expr() : parse_star_expressions();
        if (at(Tok::Colon)) {
            // annotated assignment (the annotation must follow for CPython to
            // name a bad target)
            if (!starts_expression_at(pos_ + 1)) fail_here();
            if (first.kind() == ExprKind::Tuple)
                fail("only single target (not tuple) can be annotated", first.range.start);
            if (first.kind() == ExprKind::List)
                fail("only single target (not list) can be annotated", first.range.start);
            if (first.kind() != ExprKind::Name && first.kind() != ExprKind::Attribute &&
                first.kind() != ExprKind::Subscript)
                fail("illegal target for annotation", first.range.start);
            ++pos_;
            AnnAssign a;
            a.simple = (first.kind() == ExprKind::Name && !starts_with_paren) ? 1 : 0;
            to_target(first, TargetMode::Single);
            a.target = box(std::move(first));
            a.annotation = box(parse_expression());
            if (accept(Tok::Equal)) a.value = box(parse_rhs());
            return make_stmt(s, std::move(a));
        }
        bool ok = false;
        BinOperator op = aug_op(kind(), ok);
        if (ok) {
            if (first.kind() != ExprKind::Name && first.kind() != ExprKind::Attribute &&
                first.kind() != ExprKind::Subscript) {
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
        if (at(Tok::Equal)) {
            Assign a;
            a.targets.push_back(arena_, std::move(first));
            Expr value;
            while (accept(Tok::Equal)) {
                Expr next = parse_rhs();
                if (at(Tok::Equal)) {
                    a.targets.push_back(arena_, std::move(next));
                } else {
                    value = std::move(next);
                    break;
                }
            }
            bool single = a.targets.size() == 1;
            for (Expr& t : a.targets) {
                if (t.kind() == ExprKind::Yield || t.kind() == ExprKind::YieldFrom)
                    fail("assignment to yield expression not possible", t.range.start);
                check_assign_target(t, single);
            }
            for (Expr& t : a.targets) to_target(t, TargetMode::Star);
            a.value = box(std::move(value));
            return make_stmt(s, std::move(a));
        }
        return make_stmt(s, ExprStmt{box(std::move(first))});
    }

    // ---- targets ---------------------------------------------------------

    const Expr* invalid_target(const Expr& e, TargetMode mode) const {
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
    void check_assign_target(const Expr& t, bool single) {
        if (const Expr* bad = invalid_target(t, TargetMode::Star)) {
            bool here = single && &t == bad && at_simple_end();
            std::string msg = std::string("cannot assign to ") + expr_name(*bad);
            if (here && t.kind() != ExprKind::Tuple && t.kind() != ExprKind::List)
                msg += " here. Maybe you meant '==' instead of '='?";
            fail(msg, bad->range.start);
        }
    }
    void check_target(const Expr& t, TargetMode mode) {
        if (const Expr* bad = invalid_target(t, mode)) {
            if (mode == TargetMode::Del) fail(std::string("cannot delete ") + expr_name(*bad), bad->range.start);
            fail(std::string("cannot assign to ") + expr_name(*bad), bad->range.start);
        }
    }
    // Checks a target and switches it (and its elements) to Store or Del.
    void to_target(Expr& e, TargetMode mode) {
        check_target(e, mode);
        set_ctx(e, mode == TargetMode::Del ? ExprContext::Del : ExprContext::Store);
    }
    static void set_ctx(Expr& e, ExprContext ctx) {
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
    Expr parse_star_targets() {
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
    Expr parse_star_target_elem() {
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

    // ---- compound statements -------------------------------------------

    Stmt parse_compound() {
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

    Stmt parse_decorated() {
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
        fail_here();
    }

    // `s` is where the statement starts: at `async` for coroutines. Decorators
    // are not part of a definition's range.
    Stmt parse_funcdef(std::uint32_t s, Seq<Expr> decorators, bool is_async) {
        std::uint32_t header = start();
        expect(Tok::KwDef);
        Text name = expect_name();
        Seq<TypeParam> tparams;
        if (at(Tok::LSqb)) tparams = parse_type_params();
        expect(Tok::LPar, "expected '('");
        Box<Arguments> args = box(Arguments{});
        {
            BracketGuard bracket(*this);
            if (!at(Tok::RPar)) parse_parameters(*args, true, Tok::RPar);
            expect(Tok::RPar);
        }
        Box<Expr> returns;
        if (accept(Tok::RArrow)) returns = box(parse_expression());
        expect_colon_forced();
        Seq<Stmt> body = parse_block("function definition", header);
        if (is_async) {
            AsyncFunctionDef f{std::move(name), std::move(args), std::move(body), std::move(decorators),
                               std::move(returns), OptText{}, std::move(tparams)};
            return make_stmt(s, std::move(f));
        }
        FunctionDef f{std::move(name), std::move(args), std::move(body), std::move(decorators),
                      std::move(returns), OptText{}, std::move(tparams)};
        return make_stmt(s, std::move(f));
    }

    // Parameters of `def` (annotations allowed) and `lambda` (not).
    void parse_parameters(Arguments& a, bool annotations, Tok closer) {
        bool seen_slash = false, seen_star = false, seen_default = false;
        bool star_needs_kw = false;
        std::vector<ParamWithDefault> positional;
        for (;;) {
            if (at(closer)) break;
            if (at(Tok::Slash)) {
                if (seen_slash) fail("/ may appear only once", start());
                if (seen_star) fail("/ must be ahead of *", start());
                if (positional.empty()) fail("at least one argument must precede /", start());
                ++pos_;
                seen_slash = true;
                a.posonlyargs = seq(std::move(positional));
                positional.clear();
            } else if (at(Tok::Star)) {
                if (seen_star) fail("* argument may appear only once", start());
                if (a.kwarg) fail("arguments cannot follow var-keyword argument", start());
                ++pos_;
                seen_star = true;
                if (at(Tok::Comma) || at(closer)) {
                    if (!at(Tok::Comma)) fail("named arguments must follow bare *", start());
                    star_needs_kw = true;
                } else {
                    a.vararg = box(parse_param(annotations, true));
                    if (at(Tok::Equal)) fail("var-positional argument cannot have default value", start());
                }
            } else if (at(Tok::DoubleStar)) {
                if (a.kwarg) fail("arguments cannot follow var-keyword argument", start());
                ++pos_;
                a.kwarg = box(parse_param(annotations, false));
                if (at(Tok::Equal)) fail("var-keyword argument cannot have default value", start());
            } else {
                if (a.kwarg) fail("arguments cannot follow var-keyword argument", start());
                if (at(Tok::LPar)) explain_parenthesized_parameters(annotations);
                ParamWithDefault p;
                p.param = parse_param(annotations, false);
                if (accept(Tok::Equal)) {
                    if (at(closer) || at(Tok::Comma)) fail("expected default value expression", toks_[pos_ - 1].start);
                    p.default_value = box(parse_expression());
                    if (!seen_star) seen_default = true;
                } else if (!seen_star && seen_default) {
                    fail("parameter without a default follows parameter with a default", p.param.range.start);
                }
                if (seen_star) {
                    a.kwonlyargs.push_back(arena_, std::move(p));
                    star_needs_kw = false;
                } else {
                    positional.push_back(std::move(p));
                }
            }
            if (!accept(Tok::Comma)) break;
        }
        if (star_needs_kw) fail("named arguments must follow bare *", start());
        if (!seen_slash || !positional.empty()) {
            a.args = seq(std::move(positional));
        }
    }
    // "def f((a, b))": a parenthesized group of plain names.
    void explain_parenthesized_parameters(bool annotations) {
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

    Arg parse_param(bool annotations, bool star_annotation) {
        std::uint32_t s = start();
        Arg arg;
        arg.arg = expect_name();
        if (annotations && accept(Tok::Colon)) {
            if (star_annotation && at(Tok::Star)) {
                std::uint32_t ss = start();
                ++pos_;
                Expr v = parse_bitwise_or();
                arg.annotation = box(make(ss, Starred{box(std::move(v)), ExprContext::Load}));
            } else {
                arg.annotation = box(parse_expression());
            }
        }
        arg.range = Range{s, last_end()};
        return arg;
    }

    Stmt parse_classdef(std::uint32_t s, Seq<Expr> decorators) {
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
    Stmt parse_if() {
        struct Branch {
            std::uint32_t start;
            If node;
        };
        std::vector<Branch> chain;
        ChainDepth depth(*this);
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
        parse_else_block(chain.back().node.orelse);
        std::uint32_t end = last_end();
        Stmt result(Range{chain.back().start, end}, std::move(chain.back().node));
        for (std::size_t i = chain.size() - 1; i-- > 0;) {
            chain[i].node.orelse.push_back(arena_, std::move(result));
            result = Stmt(Range{chain[i].start, end}, std::move(chain[i].node));
        }
        return result;
    }

    // An optional `else:` block of if, while, for and try.
    void parse_else_block(Seq<Stmt>& orelse) {
        if (!at(Tok::KwElse)) return;
        std::uint32_t es = start();
        ++pos_;
        expect_colon_forced();
        orelse = parse_block("'else' statement", es);
    }

    Stmt parse_while() {
        std::uint32_t s = start();
        ++pos_;
        While w;
        w.test = box(parse_named_expression());
        expect_colon_at_newline();
        w.body = parse_block("'while' statement", s);
        parse_else_block(w.orelse);
        return make_stmt(s, std::move(w));
    }

    Stmt parse_for(std::uint32_t s, bool is_async) {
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
    // A for-target; on failure report the target CPython would name.
    Expr parse_for_target() {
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
    // The target did not parse as one: read it as the expression it is and
    // fail as CPython does. Always throws.
    [[noreturn]] void explain_bad_for_target() {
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

    Stmt parse_with(std::uint32_t s, bool is_async) {
        std::uint32_t header = start();
        expect(Tok::KwWith);
        std::vector<WithItem> items;
        bool done = false;
        if (at(Tok::LPar)) {
            // Parenthesized items, if the parenthesis closes right before ':'.
            Checkpoint open(*this);
            try {
                ++pos_;
                std::vector<WithItem> tmp;
                for (;;) {
                    tmp.push_back(parse_with_item());
                    if (!accept(Tok::Comma)) break;
                    if (at(Tok::RPar)) break;
                }
                if (accept(Tok::RPar) && at(Tok::Colon)) {
                    items = std::move(tmp);
                    done = true;
                }
            } catch (SyntaxErrorAt& e) {
                if (e.final) throw;
            }
            if (!done) open.restore();
        }
        if (!done) {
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
    WithItem parse_with_item() {
        WithItem w;
        w.context_expr = box(parse_expression());
        if (accept(Tok::KwAs)) {
            Expr t = parse_star_target_elem();
            if (!(at(Tok::Comma) || at(Tok::RPar) || at(Tok::Colon) || at(Tok::Newline))) fail_here();
            to_target(t, TargetMode::Star);
            w.optional_vars = box(std::move(t));
        }
        return w;
    }

    Stmt parse_try() {
        std::uint32_t s = start();
        ++pos_;
        expect_colon_forced();
        Seq<Stmt> body = parse_block("'try' statement", s);
        std::vector<ExceptHandler> handlers;
        int star = -1;
        while (at(Tok::KwExcept)) {
            std::uint32_t hs = start();
            ++pos_;
            bool is_star = accept(Tok::Star);
            if (star == -1) star = is_star ? 1 : 0;
            else if (star != (is_star ? 1 : 0))
                fail("cannot have both 'except' and 'except*' on the same 'try'", hs);
            ExceptHandler h;
            if (!at(Tok::Colon)) {
                if (is_star && at(Tok::Colon)) fail("expected one or more exception types", start());
                std::uint32_t es = start();
                Expr t = parse_expression();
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
                fail("expected one or more exception types", start());
            }
            expect_colon_at_newline();
            h.body = parse_block(is_star ? "'except*' statement" : "'except' statement", hs);
            h.range = Range{hs, last_end()};
            handlers.push_back(std::move(h));
        }
        Seq<Stmt> orelse, finalbody;
        if (at(Tok::KwElse)) {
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
        if (handlers.empty() && finalbody.empty()) fail("expected 'except' or 'finally' block", start());
        if (star == 1)
            return make_stmt(s, TryStar{std::move(body), seq(std::move(handlers)), std::move(orelse), std::move(finalbody)});
        return make_stmt(s, Try{std::move(body), seq(std::move(handlers)), std::move(orelse), std::move(finalbody)});
    }

    // ---- match ---------------------------------------------------------

    std::optional<Stmt> try_match_stmt() {
        std::uint32_t s = start();
        ++pos_;  // match
        Expr subject;
        try {
            if (at(Tok::Colon) || at_simple_end() || at(Tok::Equal) || at(Tok::Dot)) return std::nullopt;
            std::uint32_t ss = start();
            Expr first = parse_star_named_expression();
            if (at(Tok::Comma)) {
                subject = make(ss, Tuple{star_elements_until(std::move(first), Tok::Colon), ExprContext::Load});
            } else {
                if (first.kind() == ExprKind::Starred) return std::nullopt;
                subject = std::move(first);
            }
        } catch (SyntaxErrorAt& e) {
            if (e.final) throw;
            return std::nullopt;
        }
        // `match[1]: int` and the like are annotated assignments
        if (at(Tok::Newline)) match_missing_colon_ = start();
        if (!at(Tok::Colon) || kind_at(1) != Tok::Newline) return std::nullopt;
        pos_ += 2;
        Match m;
        m.subject = box(std::move(subject));
        if (!accept(Tok::Indent)) {
            if (at(Tok::Error)) fail_here();
            fail("expected an indented block after 'match' statement on line " + std::to_string(line_of(s)), start());
        }
        while (!accept(Tok::Dedent)) {
            if (at(Tok::EndMarker)) break;
            if (!at_soft("case")) fail_here();
            m.cases.push_back(arena_, parse_case());
        }
        if (m.cases.empty()) fail_here();
        return make_stmt(s, std::move(m));
    }

    MatchCase parse_case() {
        std::uint32_t s = start();
        ++pos_;  // case
        MatchCase c;
        c.pattern = box(parse_patterns());
        if (accept(Tok::KwIf)) c.guard = box(parse_named_expression());
        expect_colon_at_newline();
        c.body = parse_block("'case' statement", s);
        return c;
    }

    template <class T>
    Pattern make_pat(std::uint32_t s, T&& node) {
        ++nodes_built_;
        return Pattern(Range{s, last_end()}, std::forward<T>(node));
    }

    Pattern parse_patterns() {
        std::uint32_t s = start();
        if (at(Tok::Star)) {
            std::vector<Pattern> pats;
            pats.push_back(parse_maybe_star_pattern());
            if (!at(Tok::Comma)) fail_here();
            while (accept(Tok::Comma)) {
                if (at(Tok::Colon) || at(Tok::KwIf)) break;
                pats.push_back(parse_maybe_star_pattern());
            }
            return make_pat(s, MatchSequence{seq(std::move(pats))});
        }
        Pattern first = parse_pattern();
        if (!at(Tok::Comma)) return first;
        std::vector<Pattern> pats;
        pats.push_back(std::move(first));
        while (accept(Tok::Comma)) {
            if (at(Tok::Colon) || at(Tok::KwIf)) break;
            pats.push_back(parse_maybe_star_pattern());
        }
        return make_pat(s, MatchSequence{seq(std::move(pats))});
    }
    Pattern parse_maybe_star_pattern() {
        if (at(Tok::Star)) {
            std::uint32_t s = start();
            ++pos_;
            if (!at(Tok::Name)) fail_here();
            Text n = identifier(toks_[pos_++]);
            MatchStar ms;
            if (n != "_") ms.name = opt(std::move(n));
            return make_pat(s, std::move(ms));
        }
        return parse_pattern();
    }
    Pattern parse_pattern() {
        DepthGuard g(*this);
        std::uint32_t s = start();
        Pattern p = parse_or_pattern();
        if (accept(Tok::KwAs)) {
            if (!at(Tok::Name)) fail_here();
            Text n = identifier(toks_[pos_]);
            if (n == "_") fail("cannot use '_' as a target", start());
            ++pos_;
            if (at(Tok::Dot) || at(Tok::LPar) || at(Tok::Equal)) fail_here();
            return make_pat(s, MatchAs{box(std::move(p)), opt(n)});
        }
        return p;
    }
    Pattern parse_or_pattern() {
        std::uint32_t s = start();
        Pattern first = parse_closed_pattern();
        if (!at(Tok::VBar)) return first;
        std::vector<Pattern> pats;
        pats.push_back(std::move(first));
        while (accept(Tok::VBar)) pats.push_back(parse_closed_pattern());
        return make_pat(s, MatchOr{seq(std::move(pats))});
    }


    // signed_number, complex_number
    Expr parse_signed_number_expr() {
        std::uint32_t s = start();
        Expr e;
        bool neg = false;
        if (at(Tok::Minus)) {
            ++pos_;
            neg = true;
            if (!at(Tok::Number)) fail_here();
        }
        Expr num = parse_number();
        bool real_imag = num.as<Constant>().value.kind == ConstantValue::Kind::Complex;
        if (neg) e = make(s, UnaryOp{UnaryOperator::USub, box(std::move(num))});
        else e = std::move(num);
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

    Expr parse_literal_expr_for_pattern(bool& singleton, ConstantValue& single) {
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
            fail_here();
        }
    }

    // name_or_attr
    Expr parse_name_or_attr() {
        std::uint32_t s = start();
        Expr e = make_name_from_current();
        ChainDepth chain(*this);
        while (at(Tok::Dot)) {
            ++pos_;
            chain.link();
            Text attr = expect_name();
            e = make(s, Attribute{box(std::move(e)), std::move(attr), ExprContext::Load});
        }
        return e;
    }
    Expr make_name_from_current() {
        std::uint32_t s = start();
        Text n = expect_name();
        return make(s, Name{std::move(n), ExprContext::Load});
    }

    Pattern parse_closed_pattern() {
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
                if (at(Tok::Equal)) fail_here();
                if (n == "_") return make_pat(s, MatchAs{Box<Pattern>{}});
                return make_pat(s, MatchAs{Box<Pattern>{}, opt(std::move(n))});
            }
            Expr e = parse_name_or_attr();
            if (at(Tok::LPar)) return parse_class_pattern(s, std::move(e));
            if (e.kind() == ExprKind::Name) fail_here();
            if (at(Tok::Equal)) fail_here();
            return make_pat(s, MatchValue{box(std::move(e))});
        }
        case Tok::LPar: {
            ++pos_;
            if (accept(Tok::RPar)) return make_pat(s, MatchSequence{});
            Pattern first = at(Tok::Star) ? parse_maybe_star_pattern() : parse_pattern();
            bool star_first = first.kind() == PatternKind::MatchStar;
            if (accept(Tok::RPar)) {
                if (star_first) fail_here();
                return first;  // group
            }
            std::vector<Pattern> pats;
            pats.push_back(std::move(first));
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

    Pattern parse_mapping_pattern() {
        std::uint32_t s = start();
        ++pos_;
        MatchMapping m;
        while (!at(Tok::RBrace)) {
            if (at(Tok::DoubleStar)) {
                ++pos_;
                Text n = expect_name();
                if (n == "_") fail_here();
                m.rest = opt(std::move(n));
                accept(Tok::Comma);
                if (!at(Tok::RBrace)) fail_here();
                break;
            }
            Expr key;
            if (at(Tok::Name)) {
                key = parse_name_or_attr();
                if (key.kind() == ExprKind::Name) fail_here();
            } else {
                bool singleton;
                ConstantValue single;
                key = parse_literal_expr_for_pattern(singleton, single);
            }
            expect(Tok::Colon);
            m.keys.push_back(arena_, std::move(key));
            m.patterns.push_back(arena_, parse_pattern());
            if (!accept(Tok::Comma)) break;
        }
        expect(Tok::RBrace);
        return make_pat(s, std::move(m));
    }

    Pattern parse_class_pattern(std::uint32_t s, Expr cls) {
        ++pos_;  // (
        MatchClass c;
        c.cls = box(std::move(cls));
        bool keywords = false;
        while (!at(Tok::RPar)) {
            if (at(Tok::Name) && kind_at(1) == Tok::Equal) {
                keywords = true;
                c.kwd_attrs.push_back(arena_, expect_name());
                ++pos_;
                c.kwd_patterns.push_back(arena_, parse_pattern());
            } else {
                if (keywords) {
                    std::uint32_t ps = start();
                    parse_pattern();
                    fail("positional patterns follow keyword patterns", ps);
                }
                c.patterns.push_back(arena_, parse_pattern());
            }
            if (!accept(Tok::Comma)) break;
        }
        expect(Tok::RPar);
        return make_pat(s, std::move(c));
    }

    // ---- expressions ---------------------------------------------------

    Expr parse_star_expressions() {
        std::uint32_t s = start();
        Expr first = parse_star_expression();
        if (!at(Tok::Comma)) return first;
        ListBuilder<Expr> elts(expr_stack_);
        elts.push_back(std::move(first));
        while (accept(Tok::Comma)) {
            if (!starts_expression()) break;
            elts.push_back(parse_star_expression());
        }
        return make(s, Tuple{elts.take(arena_), ExprContext::Load});
    }
    Expr parse_star_expression() {
        if (at(Tok::Star)) {
            std::uint32_t s = start();
            ++pos_;
            Expr v = parse_bitwise_or();
            return make(s, Starred{box(std::move(v)), ExprContext::Load});
        }
        return parse_expression();
    }
    Expr parse_star_named_expression() {
        if (at(Tok::Star)) {
            std::uint32_t s = start();
            ++pos_;
            Expr v = parse_bitwise_or();
            return make(s, Starred{box(std::move(v)), ExprContext::Load});
        }
        return parse_named_expression();
    }

    bool starts_expression() const { return starts_expression_at(pos_); }
    bool starts_expression_at(std::size_t i) const {
        switch (i < toks_.size() ? toks_[i].kind : toks_.back().kind) {
        case Tok::Name: case Tok::Number: case Tok::String: case Tok::FStringStart:
        case Tok::LPar: case Tok::LSqb: case Tok::LBrace: case Tok::Ellipsis:
        case Tok::Minus: case Tok::Plus: case Tok::Tilde: case Tok::Star:
        case Tok::KwNot: case Tok::KwLambda: case Tok::KwAwait:
        case Tok::KwNone: case Tok::KwTrue: case Tok::KwFalse:
            return true;
        default:
            return false;
        }
    }

    Expr parse_named_expression(bool assignment_hint = true) {
        if (at(Tok::Name) && kind_at(1) == Tok::ColonEqual) {
            std::uint32_t s = start();
            Expr target = make_name_from_current();
            target.as<Name>().ctx = ExprContext::Store;
            ++pos_;  // :=
            Expr value = parse_expression();
            return make(s, NamedExpr{box(std::move(target)), box(std::move(value))});
        }
        Expr e = parse_expression();
        if (at(Tok::ColonEqual))
            fail(std::string("cannot use assignment expressions with ") + expr_name(e), e.range.start);
        if (assignment_hint && at(Tok::Equal)) explain_stray_assignment(e);
        return e;
    }

    // `if x = 1:` and the like: CPython suggests '==' (or ':=' for a name)
    // when a single '=' joins two operands where an expression is expected.
    void explain_stray_assignment(const Expr& e) {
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

    // Tokens after which a lone name or number is a whole expression; lets
    // the common leaf skip the descent through every precedence level.
    static bool ends_leaf_expression(Tok k) {
        switch (k) {
        case Tok::Comma: case Tok::RPar: case Tok::RSqb: case Tok::RBrace: case Tok::Newline:
        case Tok::Equal: case Tok::Colon: case Tok::Semi: case Tok::KwFor: case Tok::KwAs:
        case Tok::PlusEqual: case Tok::MinEqual:
            return true;
        default:
            return false;
        }
    }

    Expr parse_expression() {
        if ((at(Tok::Name) || at(Tok::Number)) && ends_leaf_expression(kind_at(1))) {
            std::uint32_t s = start();
            last_disjunction_start_ = pos_;
            last_disjunction_end_ = pos_ + 1;
            if (at(Tok::Number)) return parse_number();
            Text n = identifier(toks_[pos_++]);
            return make(s, Name{std::move(n), ExprContext::Load});
        }
        DepthGuard g(*this);
        // `lambda: lambda: x` and `a if b else c if d else e` nest through
        // their last child: read as a loop, then built from the innermost out.
        struct Pending {
            std::uint32_t start;
            Box<Arguments> args;  // set for a lambda
            Expr body, test;      // of a conditional
        };
        std::vector<Pending> pending;
        ChainDepth chain(*this);
        // one named result on every path, so that it is returned in place
        Expr result;
        for (;;) {
            std::uint32_t s = start();
            if (at(Tok::KwLambda)) {
                if (field_brackets_ == 0) fail("f-string: lambda expressions are not allowed without parentheses", s);
                ++pos_;
                Box<Arguments> args = box(Arguments{});
                if (!at(Tok::Colon)) parse_parameters(*args, false, Tok::Colon);
                expect(Tok::Colon);
                pending.push_back(Pending{s, std::move(args), Expr{}, Expr{}});
                chain.link();
                continue;
            }
            result = parse_disjunction();
            if (!at(Tok::KwIf)) break;
            ++pos_;
            Expr test = parse_disjunction();
            forget_disjunction();
            if (!accept(Tok::KwElse)) {
                // `x if y:` is a misplaced statement, not a missing else
                if (at(Tok::Error) || at(Tok::Colon)) fail_here();
                fail("expected 'else' after 'if' expression", s);
            }
            pending.push_back(Pending{s, Box<Arguments>{}, std::move(result), std::move(test)});
            chain.link();
        }
        for (std::size_t i = pending.size(); i-- > 0;) {
            Pending& p = pending[i];
            if (p.args) result = make(p.start, Lambda{std::move(p.args), box(std::move(result))});
            else result = make(p.start, IfExp{box(std::move(p.test)), box(std::move(p.body)), box(std::move(result))});
        }
        return result;
    }

    Expr parse_yield_expr() {
        std::uint32_t s = start();
        ++pos_;
        if (accept(Tok::KwFrom)) {
            Expr v = parse_expression();
            return make(s, YieldFrom{box(std::move(v))});
        }
        Yield y;
        if (starts_expression()) y.value = box(parse_star_expressions());
        return make(s, std::move(y));
    }

    Expr parse_disjunction() {
        std::uint32_t s = start();
        std::size_t first_tok = pos_;
        Expr result = parse_conjunction();
        if (at(Tok::KwOr)) {
            ListBuilder<Expr> values(expr_stack_);
            values.push_back(std::move(result));
            while (accept(Tok::KwOr)) values.push_back(parse_conjunction());
            result = make(s, BoolOp{BoolOperator::Or, values.take(arena_)});
        }
        last_disjunction_start_ = first_tok;
        last_disjunction_end_ = pos_;
        return result;
    }
    Expr parse_conjunction() {
        std::uint32_t s = start();
        Expr result = parse_inversion();
        if (at(Tok::KwAnd)) {
            ListBuilder<Expr> values(expr_stack_);
            values.push_back(std::move(result));
            while (accept(Tok::KwAnd)) values.push_back(parse_inversion());
            result = make(s, BoolOp{BoolOperator::And, values.take(arena_)});
        }
        return result;
    }
    Expr parse_inversion() {
        if (!at(Tok::KwNot)) return parse_comparison();
        return parse_prefix_run(
            [this](UnaryOperator& o) {
                o = UnaryOperator::Not;
                return at(Tok::KwNot);
            },
            [this] { return parse_comparison(); });
    }

    bool comparison_op(CmpOperator& op) {
        switch (kind()) {
        case Tok::EqEqual: op = CmpOperator::Eq; ++pos_; return true;
        case Tok::NotEqual:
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

    Expr parse_comparison() {
        std::uint32_t s = start();
        Expr result = parse_bitwise_or();
        CmpOperator op;
        if (comparison_op(op)) {
            Compare c;
            c.left = box(std::move(result));
            ListBuilder<Expr> comparators(expr_stack_);
            do {
                c.ops.push_back(arena_, CmpOperator(op));
                comparators.push_back(parse_bitwise_or());
            } while (comparison_op(op));
            c.comparators = comparators.take(arena_);
            result = make(s, std::move(c));
        }
        return result;
    }

    static int binary_precedence(Tok k, BinOperator& op) {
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

    Expr parse_bitwise_or() { return parse_binary(1); }

    // Precedence climbing over the left-associative binary operators.
    Expr parse_binary(int min_prec) {
        std::uint32_t s = start();
        ChainDepth chain(*this);
        Expr left = parse_factor();
        chain.lift();
        for (;;) {
            BinOperator op;
            int prec = binary_precedence(kind(), op);
            if (prec == 0 || prec < min_prec) break;
            ++pos_;
            chain.link();
            Expr right = parse_binary(prec + 1);
            left = make(s, BinOp{box(std::move(left)), op, box(std::move(right))});
        }
        return left;
    }

    static bool unary_operator(Tok k, UnaryOperator& op) {
        switch (k) {
        case Tok::Plus: op = UnaryOperator::UAdd; return true;
        case Tok::Minus: op = UnaryOperator::USub; return true;
        case Tok::Tilde: op = UnaryOperator::Invert; return true;
        default: return false;
        }
    }
    // A run of prefix operators (`- - ~x`, `not not x`): read in a loop, then
    // wrapped around the operand from the innermost out. Each operator nests
    // the tree one level deeper.
    template <class IsOperator, class Operand>
    Expr parse_prefix_run(IsOperator is_operator, Operand operand) {
        ChainDepth chain(*this);
        std::vector<std::pair<std::uint32_t, UnaryOperator>> run;
        UnaryOperator op;
        while (is_operator(op)) {
            run.emplace_back(start(), op);
            ++pos_;
            chain.link();
        }
        Expr e = operand();
        for (std::size_t i = run.size(); i-- > 0;)
            e = make(run[i].first, UnaryOp{run[i].second, box(std::move(e))});
        return e;
    }

    Expr parse_factor() {
        UnaryOperator op;
        if (!unary_operator(kind(), op)) return parse_power();
        return parse_prefix_run([this](UnaryOperator& o) { return unary_operator(kind(), o); },
                                [this] { return parse_power(); });
    }

    // `a ** -b ** c` is a ** (-(b ** c)): right-nested, read as a loop.
    // Each operand after `**` may carry a run of prefix operators that wrap
    // everything to its right.
    Expr parse_power() {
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
        while (accept(Tok::DoubleStar)) {
            chain.link();
            Operand next;
            UnaryOperator op;
            while (unary_operator(kind(), op)) {
                next.prefixes.emplace_back(start(), op);
                ++pos_;
                chain.link();
            }
            next.start = start();
            next.value = parse_await_primary();
            operands.push_back(std::move(next));
        }
        Expr result = std::move(operands.back().value);
        for (std::size_t i = operands.size() - 1; i-- > 0;) {
            const auto& prefixes = operands[i + 1].prefixes;
            for (std::size_t k = prefixes.size(); k-- > 0;)
                result = make(prefixes[k].first, UnaryOp{prefixes[k].second, box(std::move(result))});
            result = make(operands[i].start, BinOp{box(std::move(operands[i].value)), BinOperator::Pow, box(std::move(result))});
        }
        return result;
    }

    Expr parse_await_primary() {
        if (at(Tok::KwAwait)) {
            DepthGuard g(*this);
            std::uint32_t s = start();
            ++pos_;
            Expr v = parse_primary();
            return make(s, Await{box(std::move(v))});
        }
        return parse_primary();
    }

    Expr parse_primary() {
        std::uint32_t s = start();
        ChainDepth chain(*this);
        Expr e = parse_atom();
        chain.lift();
        for (;;) {
            if (at(Tok::Dot)) {
                ++pos_;
                chain.link();
                Text attr = expect_name();
                e = make(s, Attribute{box(std::move(e)), std::move(attr), ExprContext::Load});
            } else if (at(Tok::LPar)) {
                chain.link();
                e = parse_call(s, std::move(e));
            } else if (at(Tok::LSqb)) {
                // `f(a[])` reads to CPython as two expressions, `a` and `[]`
                if (kind_at(1) == Tok::RSqb && bracket_level_ > 0)
                    fail("invalid syntax. Perhaps you forgot a comma?", s);
                ++pos_;
                chain.link();
                BracketGuard bracket(*this);
                Expr slice = parse_slices();
                expect(Tok::RSqb);
                e = make(s, Subscript{box(std::move(e)), box(std::move(slice)), ExprContext::Load});
            } else {
                break;
            }
        }
        return e;
    }

    Expr parse_call(std::uint32_t s, Expr func) {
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
                    if (!at(Tok::RPar)) {
                        if (at(Tok::Comma)) fail("Generator expression must be parenthesized", first->range.start);
                        fail_here();
                    }
                    ++pos_;
                    c.args.push_back(arena_, make(open, GeneratorExp{box(std::move(*first)), std::move(gens)}));
                    return make(s, std::move(c));
                }
            }
            parse_call_arguments(c.args, c.keywords, std::move(first));
        }
        expect(Tok::RPar);
        return make(s, std::move(c));
    }
    // A positional argument that is neither starred nor a keyword.
    bool at_plain_argument() const {
        return !at(Tok::Star) && !at(Tok::DoubleStar) && !(at(Tok::Name) && kind_at(1) == Tok::Equal);
    }

    // Arguments of a call or class header (up to, not including, ')').
    // `first`, when given, is the first positional argument, already parsed.
    void parse_call_arguments(Seq<Expr>& out_args, Seq<Keyword>& keywords,
                              std::optional<Expr> first = std::nullopt) {
        ListBuilder<Expr> args(expr_stack_);
        bool seen_keyword = false, seen_double_star = false;
        // CPython reports a misplaced positional argument only once the whole
        // argument list has parsed, at the token after it.
        const char* misplaced = nullptr;
        for (;;) {
            if (at(Tok::RPar) && !first) break;
            std::uint32_t s = start();
            if (first) {
                Expr v = std::move(*first);
                first.reset();
                check_positional_argument(v);
                args.push_back(std::move(v));
            } else if (at(Tok::Star)) {
                ++pos_;
                Expr v = parse_expression();
                if (seen_double_star)
                    fail("iterable argument unpacking follows keyword argument unpacking", s);
                args.push_back(make(s, Starred{box(std::move(v)), ExprContext::Load}));
            } else if (at(Tok::DoubleStar)) {
                ++pos_;
                Expr v = parse_expression();
                Keyword k;
                k.value = box(std::move(v));
                k.range = Range{s, last_end()};
                keywords.push_back(arena_, std::move(k));
                seen_double_star = true;
            } else if (at(Tok::Name) && kind_at(1) == Tok::Equal) {
                Keyword k;
                k.arg = opt(expect_name());
                ++pos_;
                if (at(Tok::RPar) || at(Tok::Comma)) fail("expected argument value expression", s);
                k.value = box(parse_expression());
                k.range = Range{s, last_end()};
                keywords.push_back(arena_, std::move(k));
                seen_keyword = true;
            } else {
                Expr v = parse_named_expression(false);
                check_positional_argument(v);
                if (!misplaced && seen_double_star) misplaced = "positional argument follows keyword argument unpacking";
                if (!misplaced && seen_keyword) misplaced = "positional argument follows keyword argument";
                args.push_back(std::move(v));
            }
            if (!accept(Tok::Comma)) break;
        }
        if (!at(Tok::RPar)) fail_here();
        if (misplaced) fail(misplaced, start());
        out_args = args.take(arena_);
    }
    // What may follow a positional argument just parsed.
    void check_positional_argument(const Expr& v) {
        if (at_comprehension()) fail("Generator expression must be parenthesized", v.range.start);
        if (at(Tok::Equal)) {
            if (v.kind() == ExprKind::Constant &&
                (v.as<Constant>().value.kind == ConstantValue::Kind::Bool ||
                 v.as<Constant>().value.kind == ConstantValue::Kind::None))
                fail(std::string("cannot assign to ") + expr_name(v), v.range.start);
            fail("expression cannot contain assignment, perhaps you meant \"==\"?", v.range.start);
        }
    }

    Expr parse_slices() {
        std::uint32_t s = start();
        Expr first = parse_slice_item();
        if (!at(Tok::Comma) && first.kind() != ExprKind::Starred) return first;
        ListBuilder<Expr> elts(expr_stack_);
        elts.push_back(std::move(first));
        while (accept(Tok::Comma)) {
            if (at(Tok::RSqb)) break;
            elts.push_back(parse_slice_item());
        }
        return make(s, Tuple{elts.take(arena_), ExprContext::Load});
    }
    Expr parse_slice_item() {
        std::uint32_t s = start();
        if (at(Tok::Star)) {
            ++pos_;
            Expr v = parse_expression();
            return make(s, Starred{box(std::move(v)), ExprContext::Load});
        }
        Box<Expr> lower;
        if (!at(Tok::Colon)) {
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

    Expr parse_atom() {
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
            return parse_strings();
        case Tok::LPar: return parse_paren();
        case Tok::LSqb: return parse_list();
        case Tok::LBrace: return parse_brace();
        default:
            fail_here();
        }
    }

    Expr parse_number() {
        std::uint32_t s = start();
        NumberValue nv;
        LiteralError err;
        if (!decode_number(src_, tok(), lex_opts_, nv, err)) fail(err.message, err.offset);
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

    bool at_comprehension() const { return at(Tok::KwFor) || (at(Tok::KwAsync) && kind_at(1) == Tok::KwFor); }
    // `first` and the `, element` pieces after it, up to `closer` (left
    // unconsumed); a trailing comma is allowed.
    Seq<Expr> star_elements_until(Expr first, Tok closer) {
        ListBuilder<Expr> elts(expr_stack_);
        elts.push_back(std::move(first));
        while (accept(Tok::Comma)) {
            if (at(closer)) break;
            elts.push_back(parse_star_named_expression());
        }
        return elts.take(arena_);
    }
    void refuse_starred_comprehension(const Expr& first) {
        if (first.kind() == ExprKind::Starred && at_comprehension())
            fail("iterable unpacking cannot be used in comprehension", first.range.start);
    }

    Expr parse_paren() {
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
        if (first.kind() != ExprKind::Starred &&
            at_comprehension()) {
            Seq<Comprehension> gens = parse_comprehension_clauses();
            expect(Tok::RPar);
            return make(s, GeneratorExp{box(std::move(first)), std::move(gens)});
        }
        if (accept(Tok::RPar)) {
            if (first.kind() == ExprKind::Starred) fail("cannot use starred expression here", first.range.start);
            return first;  // group: keeps the inner range
        }
        if (!at(Tok::Comma)) fail_here();
        auto elements = star_elements_until(std::move(first), Tok::RPar);
        expect(Tok::RPar);
        return make(s, Tuple{std::move(elements), ExprContext::Load});
    }

    Expr parse_list() {
        std::uint32_t s = start();
        DepthGuard g(*this);
        BracketGuard bracket(*this);
        ++pos_;
        if (accept(Tok::RSqb)) return make(s, List{{}, ExprContext::Load});
        Expr first = parse_star_named_expression();
        refuse_starred_comprehension(first);
        if (first.kind() != ExprKind::Starred &&
            at_comprehension()) {
            Seq<Comprehension> gens = parse_comprehension_clauses();
            expect(Tok::RSqb);
            return make(s, ListComp{box(std::move(first)), std::move(gens)});
        }
        auto elements = star_elements_until(std::move(first), Tok::RSqb);
        expect(Tok::RSqb);
        return make(s, List{std::move(elements), ExprContext::Load});
    }

    Expr parse_brace() {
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
        if (first.kind() != ExprKind::Starred && accept(Tok::Colon)) {
            if (first.kind() == ExprKind::NamedExpr && !first_parenthesized) fail_here();
            if (at(Tok::RBrace) || at(Tok::Comma))
                fail("expression expected after dictionary key and ':'", toks_[pos_ - 1].start);
            Expr value = parse_expression();
            if (at_comprehension()) {
                Seq<Comprehension> gens = parse_comprehension_clauses();
                expect(Tok::RBrace);
                return make(s, DictComp{box(std::move(first)), box(std::move(value)), std::move(gens)});
            }
            return parse_dict_rest(s, box(std::move(first)), std::move(value));
        }
        refuse_starred_comprehension(first);
        if (first.kind() != ExprKind::Starred &&
            at_comprehension()) {
            Seq<Comprehension> gens = parse_comprehension_clauses();
            expect(Tok::RBrace);
            return make(s, SetComp{box(std::move(first)), std::move(gens)});
        }
        auto elements = star_elements_until(std::move(first), Tok::RBrace);
        expect(Tok::RBrace);
        return make(s, Set{std::move(elements)});
    }

    // Dict display after its first entry; an empty `key` stands for `**`.
    Expr parse_dict_rest(std::uint32_t s, Box<Expr> key, Expr value) {
        Dict d;
        d.keys.push_back(arena_, std::move(key));
        d.values.push_back(arena_, std::move(value));
        if (!accept(Tok::Comma)) {
            expect(Tok::RBrace);
            return make(s, std::move(d));
        }
        while (!at(Tok::RBrace)) {
            if (accept(Tok::DoubleStar)) {
                d.keys.push_back(arena_, Box<Expr>());
                d.values.push_back(arena_, parse_bitwise_or());
            } else {
                Expr k = parse_expression();
                if (!at(Tok::Colon)) {
                    if (at(Tok::Error)) fail_here();
                    fail("':' expected after dictionary key", last_end() - 1);
                }
                ++pos_;
                if (at(Tok::RBrace) || at(Tok::Comma))
                    fail("expression expected after dictionary key and ':'", toks_[pos_ - 1].start);
                d.keys.push_back(arena_, box(std::move(k)));
                d.values.push_back(arena_, parse_expression());
            }
            if (!accept(Tok::Comma)) break;
        }
        expect(Tok::RBrace);
        return make(s, std::move(d));
    }

    Seq<Comprehension> parse_comprehension_clauses() {
        std::vector<Comprehension> out;
        while (at_comprehension()) {
            Comprehension c;
            if (accept(Tok::KwAsync)) c.is_async = 1;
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
        return seq(std::move(out));
    }

    // ---- strings -------------------------------------------------------

    struct StrPart {
        bool is_expr = false;
        bool u_prefix = false;  // from a u'' literal: the Constant's kind is "u"
        bool literal = false;   // a whole string literal, which counts even when empty
        // Text of the f-string itself (a piece, or the text of a "{x=}"
        // field), still undecoded: parse_fstring decodes the parts of its
        // own string when the string ends, where CPython decodes them (the
        // text of a field inside a format specifier stays as written).
        bool fstring_text = false;
        std::string text;      // constant text
        Range range;           // of the constant text
        Expr expr;             // FormattedValue
    };

    // A lone str literal whose value is its text as written (no escapes, no
    // line ends to translate): the value points into the source copy.
    bool plain_string(const Token& t, Text& value) const {
        std::string_view all = text(t);
        std::size_t prefix = 0;
        while (prefix < all.size() && all[prefix] != '\'' && all[prefix] != '"') {
            char c = all[prefix++];
            if (c != 'r' && c != 'R' && c != 'u' && c != 'U') return false;
        }
        std::size_t quote = all.size() - prefix >= 6 && all[prefix + 1] == all[prefix] && all[prefix + 2] == all[prefix] ? 3 : 1;
        std::string_view body = all.substr(prefix + quote, all.size() - prefix - 2 * quote);
        if (body.find_first_of("\\\r") != std::string_view::npos) return false;
        value = Text(body.data(), static_cast<std::uint32_t>(body.size()));
        return true;
    }

    Expr parse_strings() {
        std::uint32_t s = start();
        if (at(Tok::String) && kind_at(1) != Tok::String && kind_at(1) != Tok::FStringStart) {
            Text value;
            if (plain_string(tok(), value)) {
                Constant c{ConstantValue::str(value)};
                c.value.u_prefix = text(tok())[0] == 'u';  // CPython marks only the lower-case prefix
                ++pos_;
                return make(s, std::move(c));
            }
        }
        bool any_f = false, any_bytes = false, any_str = false;
        bool first_u = false;
        bool first = true;
        std::vector<StrPart> parts;
        while (at(Tok::String) || at(Tok::FStringStart)) {
            const Token& t = tok();
            StringPrefix pre = read_string_prefix(text(t));
            if (first) first_u = pre.unicode;
            first = false;
            if (pre.bytes) any_bytes = true;
            else any_str = true;
            if (at(Tok::String)) {
                StrPart p;
                LiteralError err;
                if (!decode_string_token(src_, t, p.text, err)) fail(err.message, err.offset);
                p.range = Range{t.start, t.end};
                p.u_prefix = pre.unicode;
                p.literal = true;
                parts.push_back(std::move(p));
                ++pos_;
            } else {
                any_f = true;
                parse_fstring(parts, pre.raw);
            }
        }
        if (any_bytes && any_str) fail("cannot mix bytes and nonbytes literals", s);
        if (!any_f) {
            std::string value;
            if (parts.size() == 1) value = std::move(parts[0].text);
            else
                for (auto& p : parts) value += p.text;
            Constant c;
            c.value = any_bytes ? ConstantValue::bytes(text_value(value)) : ConstantValue::str(text_value(value));
            c.value.u_prefix = first_u;
            return make(s, std::move(c));
        }
        JoinedStr js;
        js.values = seq(merge_parts(parts));
        return make(s, std::move(js));
    }

    // Adjacent text parts become one Constant. A part that reads as nothing
    // (an f-string piece that is a lone line continuation) takes no part in
    // the merged constant, not even in its range; a whole literal such as ''
    // does.
    std::vector<Expr> merge_parts(std::vector<StrPart>& parts) {
        std::vector<Expr> out;
        std::size_t i = 0;
        while (i < parts.size()) {
            if (parts[i].is_expr) {
                out.push_back(std::move(parts[i].expr));
                ++i;
                continue;
            }
            std::string text;
            Range r = parts[i].range;
            bool u = parts[i].u_prefix;
            bool started = false;
            std::size_t j = i;
            while (j < parts.size() && !parts[j].is_expr) {
                if (!parts[j].text.empty() || parts[j].literal) {
                    if (!started) {
                        r.start = parts[j].range.start;
                        u = parts[j].u_prefix;
                        started = true;
                    }
                    text += parts[j].text;
                    r.end = parts[j].range.end;
                }
                ++j;
            }
            if (!text.empty()) {
                ConstantValue value = ConstantValue::str(text_value(text));
                value.u_prefix = u;
                out.emplace_back(r, Constant{value});
            }
            i = j;
        }
        return out;
    }

    // The lexer leaves the second brace of "{{" / "}}" out of the piece;
    // CPython's range for the text includes it.
    std::uint32_t middle_end(const Token& t) const {
        if (t.end <= t.start || t.end >= src_.size()) return t.end;
        char last = src_[t.end - 1];
        if ((last != '{' && last != '}') || src_[t.end] != last) return t.end;
        if (last == '}') {
            // a piece may end with a \N{...} escape instead
            std::string_view body = text(t);
            std::size_t n = body.rfind("\\N{");
            if (n != std::string_view::npos && body.find('}', n) == body.size() - 1) return t.end;
        }
        return t.end + 1;
    }

    // FStringStart (middle | replacement field)* FStringEnd
    void parse_fstring(std::vector<StrPart>& parts, bool raw) {
        DepthGuard g(*this);
        ++pos_;  // FStringStart
        std::size_t first = parts.size();
        for (;;) {
            if (at(Tok::FStringEnd)) {
                // CPython decodes the text of an f-string once the whole
                // string has been parsed (an error in a later field comes
                // first) and reports a bad escape at the closing quote.
                for (std::size_t i = first; i < parts.size(); ++i) {
                    if (!parts[i].fstring_text) continue;
                    LiteralError err;
                    if (!decode_fstring_text(parts[i].text, raw, start(), err)) fail(err.message, err.offset);
                    parts[i].fstring_text = false;
                }
                ++pos_;
                return;
            }
            if (at(Tok::FStringMiddle)) {
                StrPart p;
                p.text = text(tok());
                p.fstring_text = true;
                p.range = Range{tok().start, middle_end(tok())};
                parts.push_back(std::move(p));
                ++pos_;
                continue;
            }
            if (at(Tok::LBrace)) {
                parse_replacement_field(parts);
                continue;
            }
            fail_here();
        }
    }

    void parse_replacement_field(std::vector<StrPart>& parts) {
        std::uint32_t s = start();
        ++pos_;  // {
        std::size_t first_token = pos_;
        std::uint32_t text_start = s + 1;
        if (at(Tok::RBrace)) fail("f-string: valid expression required before '}'", start());
        if (at(Tok::Exclamation)) fail("f-string: valid expression required before '!'", start());
        if (at(Tok::Colon)) fail("f-string: valid expression required before ':'", start());
        if (at(Tok::Equal)) fail("f-string: valid expression required before '='", start());
        Expr value;
        {
            FieldGuard field(*this);
            value = at(Tok::KwYield) ? parse_yield_expr() : parse_star_expressions();
        }
        bool debug = false;
        int conversion = -1;
        auto at_any = [this](std::initializer_list<Tok> kinds) {
            for (Tok k : kinds)
                if (at(k)) return true;
            return false;
        };
        if (at(Tok::Equal)) {
            debug = true;
            ++pos_;
            StrPart p;
            std::uint32_t text_end = tok().start;
            p.text = debug_text(first_token, text_start, text_end);
            p.fstring_text = true;
            p.range = Range{text_start, text_end};
            parts.push_back(std::move(p));
            if (!at_any({Tok::Exclamation, Tok::Colon, Tok::RBrace}))
                fail_in_field("f-string: expecting '!', or ':', or '}'");
        } else if (!at_any({Tok::Exclamation, Tok::Colon, Tok::RBrace})) {
            if (!at(Tok::Error) && !explaining_) {
                // CPython counts the field's '{' as an open bracket, so "{a b}"
                // reads as a missing comma
                BracketGuard field_brace(*this);
                explain_juxtaposition();
            }
            fail_in_field("f-string: expecting '=', or '!', or ':', or '}'");
        }
        if (accept(Tok::Exclamation)) {
            std::uint32_t mark = toks_[pos_ - 1].start;
            if (at_any({Tok::Colon, Tok::RBrace})) fail("f-string: missing conversion character", start());
            if (!at(Tok::Name)) fail_in_field("f-string: invalid conversion character");
            std::string_view c = text(tok());
            if (tok().start != toks_[pos_ - 1].end)
                fail("f-string: conversion type must come right after the exclamanation mark", mark);
            if (c == "s") conversion = 's';
            else if (c == "r") conversion = 'r';
            else if (c == "a") conversion = 'a';
            else
                fail("f-string: invalid conversion character '" + std::string(c) +
                         "': expected 's', 'r', or 'a'",
                     start());
            ++pos_;
            if (!at_any({Tok::Colon, Tok::RBrace})) fail_in_field("f-string: expecting ':' or '}'");
        }
        Box<Expr> format_spec;
        if (at(Tok::Colon)) {
            format_spec = box(parse_format_spec());
        }
        ++pos_;  // } (every way here has checked for it)
        if (debug && conversion == -1 && !format_spec) conversion = 'r';
        StrPart p;
        p.is_expr = true;
        p.expr = Expr(Range{s, last_end()}, FormattedValue{box(std::move(value)), conversion, std::move(format_spec)});
        parts.push_back(std::move(p));
    }

    // A replacement field goes on with a token it cannot hold; a lexical
    // error there is reported instead, as CPython reports it.
    [[noreturn]] void fail_in_field(const char* msg) {
        if (at(Tok::Error)) fail_here();
        fail(msg, start());
    }

    // The text of a self-documenting field ("{x = }") as CPython's tokenizer
    // records it, still undecoded: the source from after '{' up to the first
    // '!', ':' or '}' outside brackets (so "{x!=y=}" shows "x"), line ends
    // read as LF, and each '#' dropped up to its line end, even a '#' inside a
    // string. The Constant's range still spans the text up to the '=' and
    // what follows it.
    std::string debug_text(std::size_t first_token, std::uint32_t text_start, std::uint32_t text_end) const {
        std::uint32_t cut = text_end;
        int depth = 0;
        for (std::size_t i = first_token; toks_[i].start < text_end; ++i) {
            Tok k = toks_[i].kind;
            if (k == Tok::LPar || k == Tok::LSqb || k == Tok::LBrace) {
                ++depth;
            } else if (k == Tok::RPar || k == Tok::RSqb || k == Tok::RBrace) {
                --depth;
            } else if (depth == 0 && (k == Tok::Exclamation || k == Tok::NotEqual || k == Tok::Colon)) {
                cut = toks_[i].start;
                break;
            }
        }
        std::string t(src_.substr(text_start, cut - text_start));
        normalize_newlines(t);
        if (t.find('#') == std::string::npos) return t;
        std::string out;
        out.reserve(t.size());
        for (std::size_t i = 0; i < t.size(); ++i) {
            if (t[i] != '#') {
                out.push_back(t[i]);
                continue;
            }
            while (i < t.size() && t[i] != '\n') ++i;
            if (i < t.size()) out.push_back('\n');
        }
        return out;
    }

    // The format specifier after ':' in a replacement field, up to (not
    // including) its '}'. The lexer hands over every text piece CPython's
    // tokenizer cuts there, empty ones included. CPython 3.12 makes each piece
    // a Constant of its own, and a specifier of a single empty piece an empty
    // one; later versions drop empty pieces and join neighbouring text. Its
    // text is decoded with escapes even in a raw f-string, as CPython does;
    // the text of a "{y=}" field inside it stays undecoded. It ends with the
    // last token it consumed.
    Expr parse_format_spec() {
        std::uint32_t spec_start = start();
        ++pos_;  // :
        std::uint32_t spec_end = last_end();
        std::vector<StrPart> parts;
        for (;;) {
            if (at(Tok::FStringMiddle)) {
                StrPart p;
                LiteralError err;
                if (!decode_fstring_middle(src_, tok(), false, p.text, err)) fail(err.message, err.offset);
                p.range = Range{tok().start, middle_end(tok())};
                spec_end = p.range.end;
                parts.push_back(std::move(p));
                ++pos_;
            } else if (at(Tok::LBrace)) {
                DepthGuard g(*this);
                parse_replacement_field(parts);
                spec_end = last_end();
            } else if (at(Tok::RBrace)) {
                break;
            } else {
                fail_in_field("f-string: expecting '}', or format specs");
            }
        }
        std::vector<Expr> vals;
        if (opts_.host_minor_version <= 12) {
            vals.reserve(parts.size());
            for (StrPart& p : parts) {
                if (p.is_expr) vals.push_back(std::move(p.expr));
                else vals.emplace_back(p.range, Constant{ConstantValue::str(text_value(p.text))});
            }
        } else {
            vals = merge_parts(parts);
        }
        if (vals.size() == 1 && vals[0].kind() == ExprKind::Constant && vals[0].as<Constant>().value.text().empty())
            vals.clear();
        return Expr(Range{spec_start, spec_end}, JoinedStr{seq(std::move(vals))});
    }

    static void normalize_newlines(std::string& s) {
        if (s.find('\r') == std::string::npos) return;
        std::string out;
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\r') {
                out.push_back('\n');
                if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
            } else {
                out.push_back(s[i]);
            }
        }
        s = std::move(out);
    }
};

}  // namespace

// 1-based line of a byte offset, counting LF, CRLF and lone CR as line ends
// the way the lexer does.
static std::uint32_t line_number(std::string_view src, std::uint32_t offset) {
    std::uint32_t line = 1;
    std::size_t end = std::min<std::size_t>(offset, src.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (src[i] == '\n') ++line;
        else if (src[i] == '\r' && !(i + 1 < src.size() && src[i + 1] == '\n')) ++line;
    }
    return line;
}

ParseOutcome parse_module_ir(std::string_view source, const ParseOptions& options) {
    ParseOutcome out;
    LexOptions lo;
    lo.int_max_str_digits = options.int_max_str_digits;
    // The tree's arena starts with room for about what a tree of this size
    // takes, and keeps the source its identifiers point into.
    out.module.arena = Arena(source.size() * 4 + 256);
    out.module.source = out.module.arena.text(source);
    source = out.module.source.view();
    TokenStream ts = lex(source, lo);
    out.token_count = ts.tokens.size();
    Parser p(source, out.module.arena, ts, options);
    try {
        out.module.body = p.parse_file();
        out.ok = true;
        out.needs_nfkc = p.needs_nfkc;
    } catch (SyntaxErrorAt& e) {
        out.ok = false;
        out.error.description = std::move(e.message);
        out.error.offset = e.offset;
        // Which error CPython reports when its parser fails before reaching a
        // lexical error: see LexErrorKind.
        bool lex_failed = !ts.tokens.empty() && ts.tokens.back().kind == Tok::Error;
        bool at_layout = out.error.description == "unexpected indent" ||
                         out.error.description == "unexpected unindent";
        bool replace = false;
        if (lex_failed && ts.error_kind == LexErrorKind::Eager) replace = !at_layout;
        if (lex_failed && ts.error_kind == LexErrorKind::UnclosedBracket)
            replace = line_number(source, e.reached) > ts.error_line;
        if (replace) {
            out.error.description = ts.error_message;
            out.error.offset = ts.error_offset;
        }
    }
    out.tokens_read = p.tokens_read();
    out.nodes_built = p.nodes_built();
    return out;
}

}  // namespace qv::parser
