// Private interface of the lexer: the Lexer class, its limits and the state
// of its f-string modes. lexer.cpp is the lexer's one translation unit and
// includes, besides this header and lexer_scan.h (byte scanners, keyword
// hash), the files that define the rest of the class:
//   lexer.cpp            entry point (lex), the run loop, line structure
//                        (indentation, continuation lines)
//   lexer_numbers.inc    numeric literals
//   lexer_regular.inc    regular mode: the dispatch on a token's first byte,
//                        names and keywords, operators, brackets
//   lexer_strings.inc    string prefixes and literals, f-string starts and
//                        the f-string mode that cuts their literal pieces
// The stable token names are in token_names.cpp, apart.
// Everything stays in one translation unit, in an anonymous namespace, on
// purpose: the hot loop (regular_token) is compiled with its helpers local
// to the file, which is what lets the compiler inline the token pushes and
// error paths the way it does; split into translation units with external
// linkage, the push of a name became a call and lexing got measurably
// slower.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/lexer.h"
#include "parser/lexer_scan.h"
#include "parser/line_ends.h"
#include "parser/token.h"

namespace qv::parser {
namespace {

constexpr int kEof = -1;
// Indentation widths. Each byte of an indentation (continuation lines
// included) adds at most kTabSize columns and lex() refuses sources of 4 GiB
// or more, so a width never exceeds kTabSize * 2^32 and cannot wrap a Column.
// An int would: a line of 2^28 tabs already measures 2^31 columns.
using Column = std::uint64_t;
constexpr Column kTabSize = 8;
static_assert(std::numeric_limits<Column>::max() / kTabSize > std::numeric_limits<std::uint32_t>::max(),
              "every indentation width fits a Column");
constexpr int kMaxIndent = 100;
constexpr std::size_t kMaxFStringLevel = 150;
constexpr int kMaxExprNesting = 3;

struct Bracket {
    char ch;
    std::uint32_t offset;
};

// One entry of the f-string mode stack; entry 0 is the plain regular mode.
struct Mode {
    bool fstring = false;      // entry belongs to an f-string
    bool regular = true;       // currently tokenizing an expression (or plain code)
    int quote = 0;
    int quote_size = 0;
    bool raw = false;
    std::uint32_t start = 0;   // offset of the f-string's prefix
    int bracket_depth = 0;     // brackets open inside this f-string
    int expr_start_depth = -1; // bracket depth at which the current replacement field began
    bool in_format_spec = false;
};

class Lexer {
public:
    Lexer(std::string_view src, const LexOptions& opt, TokenStream& out)
        : s_(src.data()), n_(static_cast<std::uint32_t>(src.size())), opt_(opt), out_(out) {
        virtual_newline_ = n_ > 0 && s_[n_ - 1] != '\n' && s_[n_ - 1] != '\r';
        modes_.emplace_back();
        indents_.push_back(0);
        alt_indents_.push_back(0);
    }

    void run();

private:
    // ---- character access -------------------------------------------------
    int at(std::uint32_t p) const {
        if (p < n_) {
            unsigned char b = static_cast<unsigned char>(s_[p]);
            return b == '\r' ? '\n' : b;
        }
        return (p == n_ && virtual_newline_) ? '\n' : kEof;
    }
    std::uint32_t after(std::uint32_t p) const {
        if (p < n_) {
            return (s_[p] == '\r' && p + 1 < n_ && s_[p + 1] == '\n') ? p + 2 : p + 1;
        }
        return (p == n_ && virtual_newline_) ? n_ + 1 : p;
    }
    int next() {
        prev_ = cur_;
        int c = at(cur_);
        cur_ = after(cur_);
        return c;
    }
    void backup() { cur_ = prev_; }
    std::uint32_t clamp(std::uint32_t p) const { return p > n_ ? n_ : p; }

    // Start of the character just before p (CPython points its error caret
    // at the character before its read position).
    std::uint32_t char_before(std::uint32_t p) const {
        if (p > n_) return n_;
        if (p == 0) return 0;
        std::uint32_t q = p - 1;
        if (s_[q] == '\n' && q > 0 && s_[q - 1] == '\r') return q - 1;
        while (q > 0 && (static_cast<unsigned char>(s_[q]) & 0xC0) == 0x80) --q;
        return q;
    }
    std::uint32_t line_of(std::uint32_t p) const { return line_number(std::string_view(s_, n_), p); }
    // Line CPython reports as "detected at line N" when it hits the end of input.
    std::uint32_t last_line() const {
        std::uint32_t l = line_of(n_);
        return virtual_newline_ ? l : (n_ == 0 ? 1 : l - 1);
    }
    // Offset of the end of the physical line containing p (its line-end bytes).
    std::uint32_t line_end(std::uint32_t p) const {
        while (p < n_ && s_[p] != '\n' && s_[p] != '\r') ++p;
        return p;
    }
    std::uint32_t line_begin(std::uint32_t p) const { return parser::line_begin(std::string_view(s_, n_), p); }

    // ---- output -----------------------------------------------------------
    // Appends a token. Its ends may stand for the virtual LF after the
    // source (n_ + 1), which the token records as n_.
    [[gnu::always_inline]] void emit(Tok k, std::uint32_t b, std::uint32_t e) { push(k, clamp(b), clamp(e)); }
    // Appends a token that lies inside the source (b <= e <= n_). Inlined
    // everywhere: one call per token would cost more than the push.
    [[gnu::always_inline]] void push(Tok k, std::uint32_t b, std::uint32_t e) {
        out_.tokens.push_back(Token{k, b, e});
    }
    void fail(LexErrorKind kind, std::uint32_t offset, std::string msg, bool indentation = false) {
        offset = clamp(offset);
        out_.error_message = std::move(msg);
        out_.error_offset = offset;
        out_.error_kind = kind;
        out_.error_is_indentation = indentation;
        out_.error_line = line_of(offset);
        out_.error_in_fstring = modes_.size() > 1;
        out_.tokens.push_back(Token{Tok::Error, offset, offset});
        done_ = true;
    }
    void syntax_error(std::uint32_t offset, std::string msg) {
        fail(LexErrorKind::Eager, offset, std::move(msg));
    }
    // End of input (possibly after a line continuation).
    void eof_error(std::uint32_t offset) {
        if (!brackets_.empty()) {
            const Bracket& b = brackets_.back();
            fail(LexErrorKind::UnclosedBracket, b.offset,
                 std::string("'") + b.ch + "' was never closed");
        } else {
            fail(LexErrorKind::Deferred, offset, "unexpected EOF while parsing");
        }
    }

    // ---- pieces -------------------------------------------------------------
    void next_token();
    void regular_token();
    bool open_bracket(int c);
    bool close_bracket(int c);
    void fstring_token();
    // Operators of one character, or of two when the next one is `second`;
    // op3() for the two-character ones that may add a '='. The operator
    // starts at start_, cur_ is after its first character; both return the
    // position after the operator (also left in cur_).
    [[gnu::always_inline]] std::uint32_t op2(int second, Tok two, Tok one) {
        Tok t = one;
        if (at(cur_) == second) ++cur_, t = two;
        push(t, start_, cur_);
        return cur_;
    }
    [[gnu::always_inline]] std::uint32_t op3(Tok two, Tok three) {
        Tok t = two;
        if (at(++cur_) == '=') ++cur_, t = three;
        push(t, start_, cur_);
        return cur_;
    }
    bool continuation_line();
    bool indentation();
    bool read_number(int c);
    bool end_of_number(int c, const char* kind);
    bool decimal_tail(int& c);
    bool lookahead(const char* rest);
    // Names are the most frequent token: no call for them.
    [[gnu::always_inline]] inline bool read_name(int c, std::uint32_t& pos);
    bool string_prefix(std::uint32_t quote);
    void read_fstring_start(int quote);
    void read_string(int quote);
    bool plain_string(char quote);
    bool verify_identifier(std::uint32_t b, std::uint32_t e);
    Mode& mode() { return modes_.back(); }
    // Only the entries pushed for f-strings have `fstring` set.
    bool inside_fstring() const { return modes_.back().fstring; }

    const char* s_;
    std::uint32_t n_;
    const LexOptions& opt_;
    TokenStream& out_;
    bool virtual_newline_ = false;
    std::uint32_t cur_ = 0;
    std::uint32_t prev_ = 0;
    std::uint32_t start_ = 0;
    bool done_ = false;
    bool at_bol_ = true;
    bool blank_line_ = false;
    int pending_ = 0;  // >0 indents, <0 dedents to emit
    std::vector<Column> indents_, alt_indents_;
    std::vector<Bracket> brackets_;
    std::vector<Mode> modes_;
};

}  // namespace
}  // namespace qv::parser
