// Private interface of the parser: the Parser class, its token cursor, the
// guards that bound its depth and the state it saves to go back. Each part of
// the grammar is defined in a file of its own:
//   parser.cpp       entry point (parse_module_ir) and the module rule
//   statements.cpp   simple and compound statements, blocks, parameters
//   expressions.cpp  expressions, from named expressions down to atoms
//   targets.cpp      assignment, for, with and del targets
//   patterns.cpp     match statements and their patterns
//   strings.cpp      string literals, f-strings and their replacement fields
//   diagnostics.cpp  error reporting: CPython's wording of every error the
//                    grammar explains, computed only once a rule has failed
// The small helpers every rule calls (token cursor, node construction, depth
// guards) are defined here, so that they inline into each file.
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
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parser/lexer.h"
#include "parser/literals.h"
#include "parser/parse.h"
#include "parser/token.h"
#include "support/stack_limit.h"

namespace qv::parser::detail {

using namespace qv::ir;

constexpr std::size_t kNoPrefix = static_cast<std::size_t>(-1);

struct SyntaxErrorAt {
    std::string message;
    std::uint32_t offset;
    // Furthest token (index) the parser had read, explanations included;
    // decides whether a lexical error further on is reported instead (see
    // LexErrorKind).
    std::size_t reached = 0;
    // Raised by an error-only fallback, after a speculative parse of the same
    // tokens failed: an enclosing speculation rethrows it instead of parsing
    // those tokens yet again (nested retries would double the work per level).
    bool final = false;
    // CPython's generic "invalid syntax": no rule explained the failure.
    bool generic = false;
    // Raised where CPython's first pass raises it, before any explanation:
    // a lexical error the parse read, a nesting too deep.
    bool first_pass = false;
    // For a generic failure of an expression: the token after the longest
    // prefix of it that parses (kNoPrefix: not even a first operand), which
    // is where CPython's parser, whose alternatives settle for the longest
    // match, stops reading that expression. Each level of the expression
    // grammar refines it as the failure passes through (see
    // Parser::continue_after).
    std::size_t prefix_end = kNoPrefix;
    // The innermost expression the failure came out of has been checked for
    // another expression right after that prefix (see parse_expression).
    bool prefix_explained = false;
};

// Limit of the nesting the grammar counts: its own recursion plus the links
// of chains it builds with loops (a+b+c..., a.b.c..., elif ...), which nest
// the tree as deeply. It bounds the depth of every tree the parser hands out,
// so that later walks over it stay bounded too. CPython 3.12 refuses trees
// about 3,000 levels deep (its AST construction or parser stack gives up);
// the counter can run ahead of the tree's real depth by two per bracket
// level (at most 200 of them), so this limit accepts everything CPython does.
constexpr int kMaxDepth = 3600;

// What CPython calls an expression in its messages ("cannot assign to ...").
const char* expr_name(const Expr& e);

// Which targets are checked: assignment (Star), annotated or augmented
// assignment (Single), `del` (Del), or `for` (For: the explanation reads the
// target as an expression, where `a in b` is a comparison whose left side
// is the target).
enum class TargetMode { Star, Single, Del, For };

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

    Seq<Stmt> parse_file();

    bool needs_nfkc = false;

    // Tokens the grammar consumed, counting those read again after going
    // back: stays within a small multiple of the token count on every input.
    std::size_t tokens_read() const { return std::max(pos_, furthest_) + rewound_; }
    // Nodes built, those of abandoned attempts included: a second measure
    // that does not depend on how a rule went back.
    std::size_t nodes_built() const { return nodes_built_; }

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
    std::uintptr_t stack_floor_ = stack::floor();
    // Highest value depth_ reached since a chain loop last reset it: a bound
    // on the depth of the subtree parsed since then (see ChainDepth).
    int peak_ = 0;
    std::size_t rewound_ = 0;
    std::size_t nodes_built_ = 0;
    // Inside an f-string replacement field, brackets opened since the '{'.
    // A lambda there needs brackets: its ':' would start the format specifier.
    int field_brackets_ = -1;
    // Brackets open around the current token (for the missing-comma hint).
    int bracket_level_ = 0;
    // Token span of the last disjunction parsed (for the missing-comma hint).
    std::size_t last_disjunction_start_ = 0;
    std::size_t last_disjunction_end_ = static_cast<std::size_t>(-1);
    // Furthest token an explanation of a failure reached (see
    // SyntaxErrorAt::reached).
    std::size_t furthest_ = 0;
    // Furthest token the parse itself (not its explanations) has read,
    // lookahead and abandoned alternatives included: where CPython, whose
    // first pass reads exactly as far, reports a failure that no rule
    // explains.
    mutable std::size_t seen_ = 0;
    // Set while an error description is being worked out by a speculative
    // parse (explains()): failures inside it are not explained again.
    bool explaining_ = false;
    // `for` targets (by first token) that failed while an error was being
    // explained. The rule that retries around such a target, and the
    // explanation that retries around that rule, reach the same target
    // again; reading it anew each time would double the work per level of
    // nesting, so the failure is replayed instead.
    std::unordered_map<std::size_t, SyntaxErrorAt> failed_targets_;

    // ---- token cursor ----------------------------------------------------

    const Token& tok() const { return toks_[pos_]; }
    Tok kind() const { return toks_[pos_].kind; }
    // Looking ahead reads the token as much as consuming it does: CPython
    // reports a generic error at the furthest token its parser read.
    Tok kind_at(std::size_t ahead) const {
        std::size_t i = pos_ + ahead;
        if (i > seen_) seen_ = i;
        return i < toks_.size() ? toks_[i].kind : toks_.back().kind;
    }
    bool at(Tok k) const { return kind() == k; }
    // Lookahead for an error description, read as CPython's second pass reads:
    // it counts towards `reached`, not towards the parse's reach.
    Tok explain_kind_at(std::size_t ahead) {
        std::size_t i = std::min(pos_ + ahead, toks_.size() - 1);
        furthest_ = std::max(furthest_, i);
        return toks_[i].kind;
    }
    bool accept(Tok k) {
        if (kind() == k) {
            ++pos_;
            return true;
        }
        return false;
    }
    std::uint32_t start() const { return tok().start; }
    std::uint32_t start_of(std::size_t i) const { return toks_[std::min(i, toks_.size() - 1)].start; }
    std::string_view text(const Token& t) const { return src_.substr(t.start, t.end - t.start); }
    bool at_soft(std::string_view word) const { return at(Tok::Name) && text(tok()) == word; }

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

    void expect(Tok k, const char* msg = "invalid syntax") {
        if (!accept(k)) fail_here(msg);
    }
    // CPython insists on ':' after `def ...`, `try`, `else` and `finally`
    // ("expected ':'" at whatever follows) ...
    void expect_colon_forced() {
        if (!accept(Tok::Colon)) fail_missing_colon(true);
    }
    // ... and elsewhere names the missing ':' only when the line ends there.
    void expect_colon_at_newline() {
        if (!accept(Tok::Colon)) fail_missing_colon(false);
    }

    bool at_simple_end() const {
        Tok k = kind();
        return k == Tok::Newline || k == Tok::Semi || k == Tok::EndMarker;
    }
    bool at_comprehension() const { return at(Tok::KwFor) || (at(Tok::KwAsync) && kind_at(1) == Tok::KwFor); }
    // A positional argument that is neither starred nor a keyword.
    bool at_plain_argument() const {
        return !at(Tok::Star) && !at(Tok::DoubleStar) && !(at(Tok::Name) && kind_at(1) == Tok::Equal);
    }
    bool starts_expression() const {
        switch (kind()) {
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

    // ---- depth -----------------------------------------------------------

    // Also where every recursion of the grammar checks the stack it has left.
    void raise_depth(int by) {
        if (depth_ + by > kMaxDepth ||
            reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) < stack_floor_)
            fail_too_deep();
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

    // ---- going back ------------------------------------------------------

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
            if (p_.pos_ > p_.seen_) p_.seen_ = p_.pos_;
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

    // ---- longest prefixes ----------------------------------------------------

    // CPython's parser settles for the longest prefix of an expression that
    // parses (`a + b.c(` reads as `a + b.c`, stopping at '('), and some of
    // its error descriptions depend on where that prefix ends. A generic
    // failure records it in SyntaxErrorAt::prefix_end on its way out, each
    // level of the expression grammar wrapping the part it reads with one of
    // these (the try blocks cost nothing until something throws):
    //   continue_after(op, rule)  the part after token `op` (an operator, a
    //                             comma) that extends what came before: when
    //                             it left no prefix of its own, the prefix
    //                             ends before `op`;
    //   required_after(op, rule)  a part that must parse whole for anything
    //                             after token `op` to count (a call's
    //                             arguments, the test of a conditional);
    //   whole(rule)               a construct that parses whole or not at
    //                             all (a bracketed display, a lambda's
    //                             parameters): it leaves no prefix.
    template <class Rule>
    auto continue_after(std::size_t op, Rule rule) {
        try {
            return rule();
        } catch (SyntaxErrorAt& e) {
            if (e.prefix_end == kNoPrefix) e.prefix_end = op;
            throw;
        }
    }
    template <class Rule>
    auto required_after(std::size_t op, Rule rule) {
        try {
            return rule();
        } catch (SyntaxErrorAt& e) {
            e.prefix_end = op;
            throw;
        }
    }
    template <class Rule>
    auto whole(Rule rule) {
        try {
            return rule();
        } catch (SyntaxErrorAt& e) {
            e.prefix_end = kNoPrefix;
            throw;
        }
    }

    // ---- brackets --------------------------------------------------------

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

    // ---- node construction -----------------------------------------------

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
    Pattern make_pat(std::uint32_t s, T&& node) {
        ++nodes_built_;
        return Pattern(Range{s, last_end()}, std::forward<T>(node));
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


    // ---- statements (statements.cpp) -----------------------------------------

    void parse_statement(ListBuilder<Stmt>& out);
    void parse_simple_stmts(ListBuilder<Stmt>& out);
    Seq<Stmt> parse_block(const char* what, std::uint32_t header_start);
    Stmt parse_simple_stmt();
    Stmt parse_del();
    Stmt parse_type_alias();
    Seq<TypeParam> parse_type_params();
    Stmt parse_import();
    Text parse_dotted_name();
    Alias parse_alias(bool dotted);
    Stmt parse_from_import();
    static BinOperator aug_op(Tok k, bool& ok);
    Expr parse_rhs();
    Stmt parse_expr_or_assignment();
    Stmt parse_compound();
    Stmt parse_decorated();
    Stmt parse_funcdef(std::uint32_t s, Seq<Expr> decorators, bool is_async);
    void parse_parameters(Arguments& a, bool annotations, Tok closer);
    Arg parse_param(bool annotations, bool star_annotation);
    Stmt parse_classdef(std::uint32_t s, Seq<Expr> decorators);
    Stmt parse_if();
    void parse_else_block(Seq<Stmt>& orelse);
    Stmt parse_while();
    Stmt parse_for(std::uint32_t s, bool is_async);
    Stmt parse_with(std::uint32_t s, bool is_async);
    WithItem parse_with_item();
    Stmt parse_try();

    // ---- targets (targets.cpp) -----------------------------------------------

    void to_target(Expr& e, TargetMode mode);
    static void set_ctx(Expr& e, ExprContext ctx);
    Expr parse_star_targets();
    Expr parse_star_target_elem();
    Expr parse_for_target();
    Expr read_for_target();

    // ---- expressions (expressions.cpp) ---------------------------------------

    Expr make_name_from_current();
    Expr parse_star_expressions();
    Expr parse_starred();
    Expr parse_star_expression();
    Expr parse_star_named_expression();
    Expr parse_named_expression(bool named = true);
    static bool ends_leaf_expression(Tok k);
    Expr parse_expression();
    Expr parse_yield_expr();
    Expr parse_disjunction();
    Expr parse_conjunction();
    Expr parse_inversion();
    bool comparison_op(CmpOperator& op);
    Expr parse_comparison();
    static int binary_precedence(Tok k, BinOperator& op);
    Expr parse_binary(int min_prec);
    static bool unary_operator(Tok k, UnaryOperator& op);
    Expr parse_factor();
    Expr parse_power();
    Expr parse_await_primary();
    Expr parse_primary();
    Expr parse_call(std::uint32_t s, Expr func);
    void parse_call_arguments(Seq<Expr>& out_args, Seq<Keyword>& keywords,
                              std::optional<Expr> first = std::nullopt);
    Expr parse_slices();
    Expr parse_slice_item();
    Expr parse_atom();
    Expr parse_number();
    Seq<Expr> star_elements_until(Expr first, Tok closer);
    void refuse_starred_comprehension(const Expr& first);
    void explain_comprehension_target(std::uint32_t target);
    Expr parse_paren();
    Expr parse_list();
    Expr parse_brace();
    Expr parse_dict_rest(std::uint32_t s, Box<Expr> key, Expr value);
    Seq<Comprehension> parse_comprehension_clauses();
    Expr parse_bitwise_or() { return parse_binary(1); }
    // A run of prefix operators (`- - ~x`, `not not x`): read in a loop, then
    // wrapped around the operand from the innermost out. Each operator nests
    // the tree one level deeper.
    template <class IsOperator, class Operand>
    Expr parse_prefix_run(IsOperator is_operator, Operand operand);
    // What may follow a positional argument just parsed.
    // `alone`: the first argument of a class header, where CPython accepts
    // no generator without brackets.
    void check_positional_argument(const Expr& v, bool alone = false) {
        if (at_comprehension() || at(Tok::Equal)) fail_positional_argument(v, alone);
    }

    // ---- patterns (patterns.cpp) ---------------------------------------------

    bool parse_match_subject(Expr& subject);
    std::optional<Stmt> try_match_stmt();
    MatchCase parse_case();
    Pattern parse_patterns();
    Pattern parse_maybe_star_pattern();
    Pattern parse_pattern();
    Pattern parse_or_pattern();
    Expr parse_signed_number_expr();
    Expr parse_literal_expr_for_pattern(bool& singleton, ConstantValue& single);
    Expr parse_name_or_attr();
    Pattern parse_closed_pattern();
    Pattern parse_mapping_pattern();
    Pattern parse_class_pattern(std::uint32_t s, Expr cls);

    // ---- strings (strings.cpp) -----------------------------------------------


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
    bool plain_string(const Token& t, Text& value, bool& u_prefix) const;
    Expr parse_strings();
    std::vector<Expr> merge_parts(std::vector<StrPart>& parts);
    std::uint32_t middle_end(const Token& t) const;
    void parse_fstring(std::vector<StrPart>& parts, bool raw);
    void parse_replacement_field(std::vector<StrPart>& parts);
    std::string debug_text(std::size_t first_token, std::uint32_t text_start, std::uint32_t text_end) const;
    Expr parse_format_spec();

    // ---- errors (diagnostics.cpp) --------------------------------------------


    // Every failure ends here: throws the description and its offset.
    [[noreturn]] void fail(std::string msg, std::uint32_t offset, bool first_pass = false);
    [[noreturn]] void fail_lexical();
    // The generic error at the current token; a lexer error at this point is
    // reported as the lexer describes it.
    [[noreturn]] void fail_here(const char* msg = "invalid syntax");
    [[noreturn]] void fail_generic();
    [[noreturn]] void fail_generic_at(std::size_t i);
    std::uint32_t eof_offset() const;
    std::uint32_t raise_offset(std::size_t i) const;
    [[noreturn]] void fail_missing_colon(bool forced);
    [[noreturn]] void fail_too_deep();
    [[noreturn]] void fail_missing_block(const char* what, std::uint32_t header_start);
    [[noreturn]] void fail_positional_argument(const Expr& v, bool alone);
    [[noreturn]] void fail_unparenthesized_generator(const Expr& v);
    void explain_match_without_colon(Checkpoint& at_match);
    void forget_disjunction() { last_disjunction_end_ = static_cast<std::size_t>(-1); }
    void explain_juxtaposition();
    void explain_juxtaposition(std::size_t first_token);
    bool name_before_string(std::size_t i) const;
    bool soft_keyword_prefix(std::size_t i) const;
    bool expression_prefix_parses();
    template <class Rule, class End>
    bool explains(Rule rule, End accept_end);
    template <class Rule>
    bool explains(Rule rule);
    struct PassResult {
        bool parsed = false;                 // the rule parsed and liked where it stopped
        std::size_t prefix_end = kNoPrefix;  // else, see SyntaxErrorAt::prefix_end
    };
    template <class Rule>
    PassResult second_pass(Rule rule);
    const Expr* invalid_target(const Expr& e, TargetMode mode) const;
    void check_assignment_target(std::size_t first, bool first_is_yield, const Expr& t, bool bare_yield);
    void check_target(const Expr& t, TargetMode mode);
    void explain_parenthesized_parameters(bool annotations);
    [[noreturn]] void fail_bare_star(std::size_t star, bool annotations);
    [[noreturn]] void explain_repeated_star(bool annotations, Tok closer);
    [[noreturn]] void explain_bad_for_target();
    [[noreturn]] void explain_annotation_target(const Expr& target, bool bare_yield);
    [[noreturn]] void explain_type_param_bound(const char* kind);
    [[noreturn]] void explain_pattern_target();
    void explain_import_from(std::size_t import_token);
    void explain_starred_dict_value();
    void explain_assigned_unpacking(std::uint32_t star, const char* what);
    void explain_keyword_generator(std::uint32_t name);
    void explain_misplaced_argument(const SyntaxErrorAt& e, const char* msg, std::size_t start, bool whole,
                                    std::size_t reach);
    void explain_stray_assignment(const Expr& e, std::size_t first);
    void explain_walrus_target(const Expr& e);
    void reread_first_target(std::size_t first);
    bool stray_assignment_operand(const Expr& e, std::size_t first) const;
    [[noreturn]] void fail_in_field(const char* msg);
};

}  // namespace qv::parser::detail
