// Tokenizer for Python 3.12 source. The structure mirrors the state machine of
// CPython's own tokenizer (regular mode plus a stack of f-string modes) so
// that token boundaries, the PEP 701 f-string pieces and the first lexical
// error agree with it, but it runs over the original bytes: CR and CRLF are
// read as one LF and a missing final newline is read as a virtual LF at the
// end, which is what CPython sees after its newline translation.
#include "parser/lexer.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "parser/line_ends.h"
#include "parser/literals.h"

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

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_xdigit(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool is_ident_start(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 128;
}
inline bool is_ident_char(int c) { return is_ident_start(c) || is_digit(c); }
inline int to_lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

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
    std::uint32_t line_begin(std::uint32_t p) const {
        p = clamp(p);
        while (p > 0 && s_[p - 1] != '\n' && s_[p - 1] != '\r') --p;
        return p;
    }

    // ---- output -----------------------------------------------------------
    void emit(Tok k, std::uint32_t b, std::uint32_t e) {
        out_.tokens.push_back(Token{k, clamp(b), clamp(e)});
    }
    void fail(LexErrorKind kind, std::uint32_t offset, std::string msg, bool indentation = false) {
        offset = clamp(offset);
        out_.error_message = std::move(msg);
        out_.error_offset = offset;
        out_.error_kind = kind;
        out_.error_is_indentation = indentation;
        out_.error_line = line_of(offset);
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
    void fstring_token();
    bool continuation_line();
    bool indentation();
    bool read_number(int c);
    bool end_of_number(int c, const char* kind);
    bool decimal_tail(int& c);
    bool lookahead(const char* rest);
    void read_name(int c);
    void read_fstring_start(int quote);
    void read_string(int quote);
    bool verify_identifier(std::uint32_t b, std::uint32_t e);
    Mode& mode() { return modes_.back(); }
    bool inside_fstring() const { return modes_.size() > 1; }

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

void Lexer::run() {
    if (const void* nul = std::memchr(s_, 0, n_)) {
        std::uint32_t off = static_cast<std::uint32_t>(static_cast<const char*>(nul) - s_);
        syntax_error(off, "source code string cannot contain null bytes");
        return;
    }
    while (!done_) next_token();
}

void Lexer::next_token() {
    if (mode().regular) regular_token();
    else fstring_token();
}

// Backslash at the current position has been read; it must be followed by a
// line end. Returns false after reporting an error.
bool Lexer::continuation_line() {
    int c = next();
    if (c != '\n') {
        // CPython's caret lands on the character after the backslash.
        fail(LexErrorKind::Deferred, prev_,
             "unexpected character after line continuation character");
        return false;
    }
    std::uint32_t nl = prev_;
    c = next();
    if (c == kEof) {
        eof_error(nl);
        return false;
    }
    backup();
    return true;
}

// Measures the indentation of a new line and queues Indent/Dedent tokens.
// Returns false after reporting an error.
bool Lexer::indentation() {
    Column col = 0, altcol = 0, cont_col = 0;
    std::uint32_t line_start = cur_;
    int c;
    for (;;) {
        c = next();
        if (c == ' ') {
            ++col, ++altcol;
        } else if (c == '\t') {
            col = (col / kTabSize + 1) * kTabSize;
            altcol = altcol + 1;
        } else if (c == '\f') {
            col = altcol = 0;
        } else if (c == '\\') {
            // The first continuation decides the indentation of what follows.
            cont_col = cont_col ? cont_col : col;
            if (!continuation_line()) return false;
        } else {
            break;
        }
    }
    backup();
    blank_line_ = (c == '#' || c == '\n');
    if (blank_line_ || !brackets_.empty()) return true;
    if (cont_col) col = altcol = cont_col;
    // Indentation errors point at the start of the line (tab consistency,
    // depth) or at its end (unindent mismatch), as CPython reports them.
    if (col == indents_.back()) {
        if (altcol != alt_indents_.back()) {
            fail(LexErrorKind::Deferred, line_begin(line_start),
                 "inconsistent use of tabs and spaces in indentation", true);
            return false;
        }
    } else if (col > indents_.back()) {
        if (indents_.size() >= static_cast<std::size_t>(kMaxIndent)) {
            fail(LexErrorKind::Deferred, line_begin(line_start), "too many levels of indentation", true);
            return false;
        }
        if (altcol <= alt_indents_.back()) {
            fail(LexErrorKind::Deferred, line_begin(line_start),
                 "inconsistent use of tabs and spaces in indentation", true);
            return false;
        }
        ++pending_;
        indents_.push_back(col);
        alt_indents_.push_back(altcol);
    } else {
        while (indents_.size() > 1 && col < indents_.back()) {
            --pending_;
            indents_.pop_back();
            alt_indents_.pop_back();
        }
        if (col != indents_.back()) {
            fail(LexErrorKind::Deferred, line_end(cur_),
                 "unindent does not match any outer indentation level", true);
            return false;
        }
        if (altcol != alt_indents_.back()) {
            fail(LexErrorKind::Deferred, line_begin(line_start),
                 "inconsistent use of tabs and spaces in indentation", true);
            return false;
        }
    }
    return true;
}

bool Lexer::lookahead(const char* rest) {
    std::uint32_t save = cur_;
    for (const char* p = rest; *p; ++p) {
        if (next() != *p) {
            cur_ = save;
            return false;
        }
    }
    int c = at(cur_);
    cur_ = save;
    return !is_ident_char(c);
}

// c is the character after the number. A keyword glued to a number is only a
// warning in CPython ("1if x else y"); any other letter makes the literal bad.
bool Lexer::end_of_number(int c, const char* kind) {
    bool keyword = false;
    std::uint32_t save = cur_;
    std::uint32_t c_pos = prev_;  // lookahead() moves prev_; callers back up to c
    if (c == 'a') keyword = lookahead("nd");
    else if (c == 'e') keyword = lookahead("lse");
    else if (c == 'f') keyword = lookahead("or");
    else if (c == 'i') {
        int c2 = at(cur_);
        keyword = c2 == 'f' || c2 == 'n' || c2 == 's';
    } else if (c == 'o') keyword = lookahead("r");
    else if (c == 'n') keyword = lookahead("ot");
    cur_ = save;
    prev_ = c_pos;
    if (keyword) return true;
    if (c >= 0 && c < 128 && is_ident_char(c)) {
        backup();
        syntax_error(char_before(cur_), std::string("invalid ") + kind + " literal");
        return false;
    }
    return true;
}

bool Lexer::decimal_tail(int& c) {
    for (;;) {
        do {
            c = next();
        } while (is_digit(c));
        if (c != '_') return true;
        c = next();
        if (!is_digit(c)) {
            backup();
            syntax_error(char_before(cur_), "invalid decimal literal");
            return false;
        }
    }
}

// c is the first character of the number (a digit, or '.' already followed by
// a digit, in which case cur_ is at that digit).
bool Lexer::read_number(int c) {
    enum { Start, Fraction, Exponent, Imaginary } entry = Start;
    if (c == '.') {
        c = next();
        entry = Fraction;
    } else if (c == '0') {
        c = next();
        if (c == 'x' || c == 'X' || c == 'o' || c == 'O' || c == 'b' || c == 'B') {
            int base = (c == 'x' || c == 'X') ? 16 : (c == 'o' || c == 'O') ? 8 : 2;
            const char* kind = base == 16 ? "hexadecimal" : base == 8 ? "octal" : "binary";
            auto in_base = [base](int d) {
                return base == 16 ? is_xdigit(d) : base == 8 ? (d >= '0' && d < '8') : (d == '0' || d == '1');
            };
            c = next();
            do {
                if (c == '_') c = next();
                if (!in_base(c)) {
                    if (base != 16 && is_digit(c)) {
                        syntax_error(char_before(cur_), std::string("invalid digit '") + char(c) + "' in " + kind + " literal");
                    } else {
                        backup();
                        syntax_error(char_before(cur_), std::string("invalid ") + kind + " literal");
                    }
                    return false;
                }
                do {
                    c = next();
                } while (in_base(c));
            } while (c == '_');
            if (base != 16 && is_digit(c)) {
                syntax_error(char_before(cur_), std::string("invalid digit '") + char(c) + "' in " + kind + " literal");
                return false;
            }
            if (!end_of_number(c, kind)) return false;
            backup();
            emit(Tok::Number, start_, cur_);
            return true;
        }
        bool nonzero = false;
        for (;;) {
            if (c == '_') {
                c = next();
                if (!is_digit(c)) {
                    backup();
                    syntax_error(char_before(cur_), "invalid decimal literal");
                    return false;
                }
            }
            if (c != '0') break;
            c = next();
        }
        if (is_digit(c)) {
            nonzero = true;
            if (!decimal_tail(c)) return false;
        }
        if (c == '.') {
            c = next();
            entry = Fraction;
        } else if (c == 'e' || c == 'E') {
            entry = Exponent;
        } else if (c == 'j' || c == 'J') {
            entry = Imaginary;
        } else if (nonzero) {
            syntax_error(start_,
                         "leading zeros in decimal integer literals are not permitted; "
                         "use an 0o prefix for octal integers");
            return false;
        } else {
            if (!end_of_number(c, "decimal")) return false;
            backup();
            emit(Tok::Number, start_, cur_);
            return true;
        }
    } else {
        if (!decimal_tail(c)) return false;
        if (c == '.') {
            c = next();
            entry = Fraction;
        }
    }

    if (entry == Fraction) {
        if (is_digit(c)) {
            if (!decimal_tail(c)) return false;
        }
    }
    if (entry != Imaginary && (c == 'e' || c == 'E')) {
        std::uint32_t e_pos = prev_;
        c = next();
        if (c == '+' || c == '-') {
            c = next();
            if (!is_digit(c)) {
                backup();
                syntax_error(char_before(cur_), "invalid decimal literal");
                return false;
            }
        } else if (!is_digit(c)) {
            // "1else": the number ends before the 'e'.
            backup();
            cur_ = e_pos;
            int ce = next();
            if (!end_of_number(ce, "decimal")) return false;
            emit(Tok::Number, start_, e_pos);
            cur_ = e_pos;
            return true;
        }
        if (!decimal_tail(c)) return false;
    }
    if (c == 'j' || c == 'J') {
        c = next();
        if (!end_of_number(c, "imaginary")) return false;
    } else if (!end_of_number(c, "decimal")) {
        return false;
    }
    backup();
    emit(Tok::Number, start_, cur_);
    return true;
}

bool Lexer::verify_identifier(std::uint32_t b, std::uint32_t e) {
    std::uint32_t p = b;
    bool first = true;
    while (p < e) {
        char32_t cp;
        std::uint32_t len = decode_utf8(s_ + p, e - p, cp);
        bool ok;
        if (len == 0) {
            syntax_error(p, "invalid character in identifier (malformed UTF-8)");
            return false;
        }
        if (cp < 128) {
            ok = first ? is_ident_start(static_cast<int>(cp)) : is_ident_char(static_cast<int>(cp));
        } else {
            ok = first ? is_xid_start(cp) : is_xid_continue(cp);
        }
        if (!ok) {
            char buf[64];
            if (is_printable(cp)) {
                std::string ch(s_ + p, len);
                std::snprintf(buf, sizeof buf, "' (U+%04X)", static_cast<unsigned>(cp));
                syntax_error(p, "invalid character '" + ch + buf);
            } else {
                std::snprintf(buf, sizeof buf, "invalid non-printable character U+%04X", static_cast<unsigned>(cp));
                syntax_error(p, buf);
            }
            return false;
        }
        first = false;
        p += len;
    }
    return true;
}

template <std::size_t N>
inline bool is_word(const char* p, std::uint32_t len, const char (&word)[N]) {
    return len == N - 1 && std::memcmp(p, word, N - 1) == 0;
}

// Hard keywords, dispatched on the first byte: names are the most frequent
// token, so this avoids scanning the whole keyword list for each of them.
Tok keyword_or_name(const char* p, std::uint32_t len) {
    if (len < 2 || len > 8) return Tok::Name;
    switch (p[0]) {
        case 'F': if (is_word(p, len, "False")) return Tok::KwFalse; break;
        case 'N': if (is_word(p, len, "None")) return Tok::KwNone; break;
        case 'T': if (is_word(p, len, "True")) return Tok::KwTrue; break;
        case 'a':
            if (is_word(p, len, "and")) return Tok::KwAnd;
            if (is_word(p, len, "as")) return Tok::KwAs;
            if (is_word(p, len, "assert")) return Tok::KwAssert;
            if (is_word(p, len, "async")) return Tok::KwAsync;
            if (is_word(p, len, "await")) return Tok::KwAwait;
            break;
        case 'b': if (is_word(p, len, "break")) return Tok::KwBreak; break;
        case 'c':
            if (is_word(p, len, "class")) return Tok::KwClass;
            if (is_word(p, len, "continue")) return Tok::KwContinue;
            break;
        case 'd':
            if (is_word(p, len, "def")) return Tok::KwDef;
            if (is_word(p, len, "del")) return Tok::KwDel;
            break;
        case 'e':
            if (is_word(p, len, "elif")) return Tok::KwElif;
            if (is_word(p, len, "else")) return Tok::KwElse;
            if (is_word(p, len, "except")) return Tok::KwExcept;
            break;
        case 'f':
            if (is_word(p, len, "finally")) return Tok::KwFinally;
            if (is_word(p, len, "for")) return Tok::KwFor;
            if (is_word(p, len, "from")) return Tok::KwFrom;
            break;
        case 'g': if (is_word(p, len, "global")) return Tok::KwGlobal; break;
        case 'i':
            if (is_word(p, len, "if")) return Tok::KwIf;
            if (is_word(p, len, "import")) return Tok::KwImport;
            if (is_word(p, len, "in")) return Tok::KwIn;
            if (is_word(p, len, "is")) return Tok::KwIs;
            break;
        case 'l': if (is_word(p, len, "lambda")) return Tok::KwLambda; break;
        case 'n':
            if (is_word(p, len, "nonlocal")) return Tok::KwNonlocal;
            if (is_word(p, len, "not")) return Tok::KwNot;
            break;
        case 'o': if (is_word(p, len, "or")) return Tok::KwOr; break;
        case 'p': if (is_word(p, len, "pass")) return Tok::KwPass; break;
        case 'r':
            if (is_word(p, len, "raise")) return Tok::KwRaise;
            if (is_word(p, len, "return")) return Tok::KwReturn;
            break;
        case 't': if (is_word(p, len, "try")) return Tok::KwTry; break;
        case 'w':
            if (is_word(p, len, "while")) return Tok::KwWhile;
            if (is_word(p, len, "with")) return Tok::KwWith;
            break;
        case 'y': if (is_word(p, len, "yield")) return Tok::KwYield; break;
        default: break;
    }
    return Tok::Name;
}

// c: first character, already read (cur_ is after it).
void Lexer::read_name(int c) {
    bool saw_b = false, saw_r = false, saw_u = false, saw_f = false;
    for (;;) {
        if (!(saw_b || saw_u || saw_f) && (c == 'b' || c == 'B')) saw_b = true;
        else if (!(saw_b || saw_u || saw_r || saw_f) && (c == 'u' || c == 'U')) saw_u = true;
        else if (!(saw_r || saw_u) && (c == 'r' || c == 'R')) saw_r = true;
        else if (!(saw_f || saw_b || saw_u) && (c == 'f' || c == 'F')) saw_f = true;
        else break;
        c = next();
        if (c == '"' || c == '\'') {
            if (saw_f) read_fstring_start(c);
            else read_string(c);
            return;
        }
    }
    bool nonascii = false;
    if (is_ident_char(c)) {
        // Identifier bytes never include line ends, so the rest of the name
        // can be scanned on the raw bytes.
        // Locals, not members: char reads may alias them and force reloads.
        if (c >= 128) nonascii = true;
        const char* s = s_;
        std::uint32_t p = cur_;
        const std::uint32_t n = n_;
        while (p < n) {
            unsigned char b = static_cast<unsigned char>(s[p]);
            if (!is_ident_char(b)) break;
            nonascii |= b >= 128;
            ++p;
        }
        cur_ = p;
    } else {
        backup();
    }
    if (nonascii && !verify_identifier(start_, cur_)) return;
    emit(keyword_or_name(s_ + start_, cur_ - start_), start_, cur_);
}

void Lexer::read_fstring_start(int quote) {
    int quote_size = 1;
    std::uint32_t save = cur_;
    if (next() == quote) {
        if (next() == quote) quote_size = 3;
        else cur_ = save;
    } else {
        cur_ = save;
    }
    if (modes_.size() >= kMaxFStringLevel) {
        syntax_error(char_before(cur_), "too many nested f-strings");
        return;
    }
    emit(Tok::FStringStart, start_, cur_);
    Mode m;
    m.fstring = true;
    m.regular = false;
    m.quote = quote;
    m.quote_size = quote_size;
    m.start = start_;
    m.raw = to_lower(s_[start_]) == 'r' || to_lower(s_[start_ + 1]) == 'r';
    modes_.push_back(m);
}

void Lexer::read_string(int quote) {
    int quote_size = 1;
    int end_quote_size = 0;
    int c = next();
    if (c == quote) {
        c = next();
        if (c == quote) quote_size = 3;
        else end_quote_size = 1;  // empty string
    }
    if (c != quote) backup();
    while (end_quote_size != quote_size) {
        // Skip plain content on the raw bytes; quotes, backslashes and line
        // ends go through the general path below.
        if (end_quote_size == 0) {
            const char* s = s_;
            std::uint32_t p = cur_;
            const std::uint32_t n = n_;
            while (p < n) {
                char b = s[p];
                if (b == quote || b == '\\' || b == '\n' || b == '\r') break;
                ++p;
            }
            cur_ = p;
        }
        c = next();
        if (c == kEof || (quote_size == 1 && c == '\n')) {
            std::uint32_t detected = c == kEof ? last_line() : line_of(prev_);
            if (inside_fstring() && mode().quote == quote && mode().quote_size == quote_size) {
                syntax_error(start_, "f-string: expecting '}'");
                return;
            }
            std::string msg = quote_size == 3 ? "unterminated triple-quoted string literal (detected at line "
                                              : "unterminated string literal (detected at line ";
            syntax_error(start_, msg + std::to_string(detected) + ")");
            return;
        }
        if (c == quote) {
            ++end_quote_size;
        } else {
            end_quote_size = 0;
            if (c == '\\') next();
        }
    }
    emit(Tok::String, start_, cur_);
}

void Lexer::regular_token() {
    for (;;) {  // restarts after blank lines and line continuations
        blank_line_ = false;
        if (at_bol_) {
            at_bol_ = false;
            if (!indentation()) return;
        }
        start_ = cur_;
        if (pending_ != 0) {
            if (pending_ < 0) {
                ++pending_;
                emit(Tok::Dedent, cur_, cur_);
            } else {
                --pending_;
                emit(Tok::Indent, cur_, cur_);
            }
            return;
        }
        int c;
    again:
        do {
            c = next();
        } while (c == ' ' || c == '\t' || c == '\f');
        start_ = prev_;

        if (c == '#') {
            const char* s = s_;
            std::uint32_t p = cur_;
            while (p < n_ && s[p] != '\n' && s[p] != '\r') ++p;
            cur_ = p;
            c = next();
        }
        if (c == kEof) {
            if (!brackets_.empty()) {
                eof_error(start_);
                return;
            }
            emit(Tok::EndMarker, cur_, cur_);
            done_ = true;
            return;
        }

        if (is_ident_start(c)) {
            read_name(c);
            return;
        }

        if (c == '\n') {
            at_bol_ = true;
            if (blank_line_ || !brackets_.empty()) continue;
            emit(Tok::Newline, start_, cur_);
            return;
        }

        if (c == '.') {
            c = next();
            if (is_digit(c)) {
                cur_ = start_;
                next();  // the '.'; read_number continues at the digit
                read_number('.');
                return;
            }
            if (c == '.' && next() == '.') {
                emit(Tok::Ellipsis, start_, cur_);
                return;
            }
            cur_ = start_ + 1;
            emit(Tok::Dot, start_, cur_);
            return;
        }

        if (is_digit(c)) {
            read_number(c);
            return;
        }

        if (c == '"' || c == '\'') {
            read_string(c);
            return;
        }

        if (c == '\\') {
            if (!continuation_line()) return;
            goto again;
        }

        Mode& m = mode();
        if ((c == ':' || c == '}' || c == '!' || c == '{') && inside_fstring() && m.expr_start_depth >= 0) {
            int cursor = m.bracket_depth - (c != '{');
            if (c == ':' && cursor == m.expr_start_depth) {
                m.regular = false;
                m.in_format_spec = true;
                emit(Tok::Colon, start_, cur_);
                return;
            }
        }

        // Operators of two and three characters.
        {
            int c2 = at(cur_);
            Tok two = Tok::Error;
            switch (c) {
                case '!': if (c2 == '=') two = Tok::NotEqual; break;
                case '%': if (c2 == '=') two = Tok::PercentEqual; break;
                case '&': if (c2 == '=') two = Tok::AmperEqual; break;
                case '*': if (c2 == '*') two = Tok::DoubleStar; else if (c2 == '=') two = Tok::StarEqual; break;
                case '+': if (c2 == '=') two = Tok::PlusEqual; break;
                case '-': if (c2 == '=') two = Tok::MinEqual; else if (c2 == '>') two = Tok::RArrow; break;
                case '/': if (c2 == '/') two = Tok::DoubleSlash; else if (c2 == '=') two = Tok::SlashEqual; break;
                case ':': if (c2 == '=') two = Tok::ColonEqual; break;
                case '<':
                    if (c2 == '<') two = Tok::LeftShift;
                    else if (c2 == '=') two = Tok::LessEqual;
                    else if (c2 == '>') two = Tok::Unknown;  // CPython's "<>": never valid here
                    break;
                case '=': if (c2 == '=') two = Tok::EqEqual; break;
                case '>': if (c2 == '=') two = Tok::GreaterEqual; else if (c2 == '>') two = Tok::RightShift; break;
                case '@': if (c2 == '=') two = Tok::AtEqual; break;
                case '^': if (c2 == '=') two = Tok::CircumflexEqual; break;
                case '|': if (c2 == '=') two = Tok::VBarEqual; break;
                default: break;
            }
            if (two != Tok::Error) {
                next();
                if (at(cur_) == '=') {
                    Tok three = Tok::Error;
                    if (two == Tok::DoubleStar) three = Tok::DoubleStarEqual;
                    else if (two == Tok::DoubleSlash) three = Tok::DoubleSlashEqual;
                    else if (two == Tok::LeftShift) three = Tok::LeftShiftEqual;
                    else if (two == Tok::RightShift) three = Tok::RightShiftEqual;
                    if (three != Tok::Error) {
                        next();
                        two = three;
                    }
                }
                emit(two, start_, cur_);
                return;
            }
        }

        switch (c) {
            case '(':
            case '[':
            case '{':
                if (brackets_.size() >= opt_.max_nesting) {
                    syntax_error(start_, "too many nested parentheses");
                    return;
                }
                brackets_.push_back(Bracket{static_cast<char>(c), start_});
                if (inside_fstring()) ++m.bracket_depth;
                break;
            case ')':
            case ']':
            case '}': {
                if (inside_fstring() && m.bracket_depth == 0 && c == '}') {
                    syntax_error(start_, "f-string: single '}' is not allowed");
                    return;
                }
                if (brackets_.empty()) {
                    syntax_error(start_, std::string("unmatched '") + char(c) + "'");
                    return;
                }
                Bracket open = brackets_.back();
                brackets_.pop_back();
                if (!((open.ch == '(' && c == ')') || (open.ch == '[' && c == ']') || (open.ch == '{' && c == '}'))) {
                    if (inside_fstring() && open.ch == '{' && m.bracket_depth - 1 == m.expr_start_depth) {
                        syntax_error(start_, std::string("f-string: unmatched '") + char(c) + "'");
                        return;
                    }
                    std::uint32_t open_line = line_of(open.offset);
                    std::uint32_t this_line = line_of(start_);
                    std::string msg = std::string("closing parenthesis '") + char(c) +
                                      "' does not match opening parenthesis '" + open.ch + "'";
                    if (open_line != this_line) msg += " on line " + std::to_string(open_line);
                    syntax_error(start_, msg);
                    return;
                }
                if (inside_fstring()) {
                    --m.bracket_depth;
                    if (c == '}' && m.bracket_depth == m.expr_start_depth) {
                        // in_format_spec stays set: after a nested field the
                        // rest of the enclosing format spec is still a spec
                        // (a "}}" there is two closing braces, not one).
                        --m.expr_start_depth;
                        m.regular = false;
                    }
                }
                break;
            }
            default:
                break;
        }

        if (c < 32 || c == 127) {
            char buf[48];
            std::snprintf(buf, sizeof buf, "invalid non-printable character U+%04X", static_cast<unsigned>(c));
            syntax_error(start_, buf);
            return;
        }

        Tok k;
        switch (c) {
            case '(': k = Tok::LPar; break;
            case ')': k = Tok::RPar; break;
            case '[': k = Tok::LSqb; break;
            case ']': k = Tok::RSqb; break;
            case '{': k = Tok::LBrace; break;
            case '}': k = Tok::RBrace; break;
            case ':': k = Tok::Colon; break;
            case ',': k = Tok::Comma; break;
            case ';': k = Tok::Semi; break;
            case '+': k = Tok::Plus; break;
            case '-': k = Tok::Minus; break;
            case '*': k = Tok::Star; break;
            case '/': k = Tok::Slash; break;
            case '|': k = Tok::VBar; break;
            case '&': k = Tok::Amper; break;
            case '<': k = Tok::Less; break;
            case '>': k = Tok::Greater; break;
            case '=': k = Tok::Equal; break;
            case '%': k = Tok::Percent; break;
            case '~': k = Tok::Tilde; break;
            case '^': k = Tok::CircumFlex; break;
            case '@': k = Tok::At; break;
            case '!': k = Tok::Exclamation; break;
            default: k = Tok::Unknown; break;
        }
        emit(k, start_, cur_);
        return;
    }
}

void Lexer::fstring_token() {
    Mode& m = mode();
    start_ = cur_;
    std::uint32_t save = cur_;
    int c = next();
    if (c == '{' && at(cur_) != '{') {
        cur_ = save;
        if (++m.expr_start_depth >= kMaxExprNesting) {
            syntax_error(char_before(cur_), "f-string: expressions nested too deeply");
            return;
        }
        m.regular = true;
        regular_token();
        return;
    }
    cur_ = save;

    // End of the f-string?
    {
        int i = 0;
        for (; i < m.quote_size; ++i) {
            if (next() != m.quote) break;
        }
        if (i == m.quote_size) {
            emit(Tok::FStringEnd, start_, cur_);
            modes_.pop_back();
            return;
        }
        cur_ = save;
    }

    auto middle = [this](std::uint32_t end) { emit(Tok::FStringMiddle, start_, end); };
    int end_quote_size = 0;
    bool unicode_escape = false;
    while (end_quote_size != m.quote_size) {
        c = next();
        bool in_format_spec = m.in_format_spec && m.expr_start_depth >= 0;
        if (c == kEof || (m.quote_size == 1 && c == '\n')) {
            if (in_format_spec && c == '\n') {
                backup();
                m.regular = true;
                middle(cur_);
                return;
            }
            std::uint32_t detected = c == kEof ? last_line() : line_of(prev_);
            std::string msg = m.quote_size == 3 ? "unterminated triple-quoted f-string literal (detected at line "
                                                : "unterminated f-string literal (detected at line ";
            syntax_error(m.start, msg + std::to_string(detected) + ")");
            return;
        }
        if (c == m.quote) {
            ++end_quote_size;
            continue;
        }
        end_quote_size = 0;
        if (c == '{') {
            std::uint32_t brace = prev_;
            int peek = next();
            if (peek != '{' || in_format_spec) {
                cur_ = brace;
                if (++m.expr_start_depth >= kMaxExprNesting) {
                    syntax_error(char_before(cur_), "f-string: expressions nested too deeply");
                    return;
                }
                m.regular = true;
                middle(cur_);
            } else {
                middle(cur_ - 1);  // keep one brace of "{{", skip the other
            }
            return;
        }
        if (c == '}') {
            if (unicode_escape) {
                middle(cur_);
                return;
            }
            std::uint32_t brace = prev_;
            int peek = next();
            if (peek == '}' && !in_format_spec) {
                middle(cur_ - 1);
            } else {
                cur_ = brace;
                m.regular = true;
                middle(cur_);
            }
            return;
        }
        if (c == '\\') {
            std::uint32_t esc = cur_;
            int peek = next();
            if (peek == '{' || peek == '}') {
                cur_ = esc;  // the brace is handled by the next iteration
                continue;
            }
            if (!m.raw && peek == 'N') {
                std::uint32_t after_n = cur_;
                if (next() == '{') unicode_escape = true;
                else cur_ = after_n;
            }
        }
    }
    // Leave the closing quotes for the FStringEnd token.
    std::uint32_t end = cur_;
    for (int i = 0; i < m.quote_size; ++i) end = char_before(end);
    cur_ = end;
    middle(end);
}

}  // namespace

TokenStream lex(std::string_view source, const LexOptions& options) {
    TokenStream out;
    if (source.size() >= 0xFFFFFFFFu) {
        out.error_message = "source is too large (4 GiB or more)";
        out.error_kind = LexErrorKind::Eager;
        out.error_line = 1;
        out.tokens.push_back(Token{Tok::Error, 0, 0});
        return out;
    }
    // Python code averages about six bytes per token; reserving that avoids
    // most regrowth without holding much more than the source size.
    out.tokens.reserve(source.size() / 6 + 16);
    Lexer lexer(source, options, out);
    lexer.run();
    return out;
}

const char* token_kind_name(Tok kind) {
    switch (kind) {
#define QV_TOK(k, name) case Tok::k: return name;
        QV_TOK(EndMarker, "ENDMARKER") QV_TOK(Name, "NAME") QV_TOK(Number, "NUMBER")
        QV_TOK(String, "STRING") QV_TOK(Newline, "NEWLINE") QV_TOK(Indent, "INDENT")
        QV_TOK(Dedent, "DEDENT") QV_TOK(FStringStart, "FSTRING_START")
        QV_TOK(FStringMiddle, "FSTRING_MIDDLE") QV_TOK(FStringEnd, "FSTRING_END")
        QV_TOK(Error, "ERROR") QV_TOK(LPar, "LPAR") QV_TOK(RPar, "RPAR") QV_TOK(LSqb, "LSQB")
        QV_TOK(RSqb, "RSQB") QV_TOK(LBrace, "LBRACE") QV_TOK(RBrace, "RBRACE") QV_TOK(Colon, "COLON")
        QV_TOK(Comma, "COMMA") QV_TOK(Semi, "SEMI") QV_TOK(Dot, "DOT") QV_TOK(Ellipsis, "ELLIPSIS")
        QV_TOK(RArrow, "RARROW") QV_TOK(ColonEqual, "COLONEQUAL") QV_TOK(Exclamation, "EXCLAMATION")
        QV_TOK(At, "AT") QV_TOK(Plus, "PLUS") QV_TOK(Minus, "MINUS") QV_TOK(Star, "STAR")
        QV_TOK(Slash, "SLASH") QV_TOK(DoubleSlash, "DOUBLESLASH") QV_TOK(Percent, "PERCENT")
        QV_TOK(DoubleStar, "DOUBLESTAR") QV_TOK(VBar, "VBAR") QV_TOK(Amper, "AMPER")
        QV_TOK(CircumFlex, "CIRCUMFLEX") QV_TOK(Tilde, "TILDE") QV_TOK(LeftShift, "LEFTSHIFT")
        QV_TOK(RightShift, "RIGHTSHIFT") QV_TOK(Less, "LESS") QV_TOK(Greater, "GREATER")
        QV_TOK(Equal, "EQUAL") QV_TOK(EqEqual, "EQEQUAL") QV_TOK(NotEqual, "NOTEQUAL")
        QV_TOK(LessEqual, "LESSEQUAL") QV_TOK(GreaterEqual, "GREATEREQUAL")
        QV_TOK(PlusEqual, "PLUSEQUAL") QV_TOK(MinEqual, "MINEQUAL") QV_TOK(StarEqual, "STAREQUAL")
        QV_TOK(SlashEqual, "SLASHEQUAL") QV_TOK(DoubleSlashEqual, "DOUBLESLASHEQUAL")
        QV_TOK(PercentEqual, "PERCENTEQUAL") QV_TOK(DoubleStarEqual, "DOUBLESTAREQUAL")
        QV_TOK(AtEqual, "ATEQUAL") QV_TOK(AmperEqual, "AMPEREQUAL") QV_TOK(VBarEqual, "VBAREQUAL")
        QV_TOK(CircumflexEqual, "CIRCUMFLEXEQUAL") QV_TOK(LeftShiftEqual, "LEFTSHIFTEQUAL")
        QV_TOK(RightShiftEqual, "RIGHTSHIFTEQUAL")
        QV_TOK(KwFalse, "KW_FALSE") QV_TOK(KwNone, "KW_NONE") QV_TOK(KwTrue, "KW_TRUE")
        QV_TOK(KwAnd, "KW_AND") QV_TOK(KwAs, "KW_AS") QV_TOK(KwAssert, "KW_ASSERT")
        QV_TOK(KwAsync, "KW_ASYNC") QV_TOK(KwAwait, "KW_AWAIT") QV_TOK(KwBreak, "KW_BREAK")
        QV_TOK(KwClass, "KW_CLASS") QV_TOK(KwContinue, "KW_CONTINUE") QV_TOK(KwDef, "KW_DEF")
        QV_TOK(KwDel, "KW_DEL") QV_TOK(KwElif, "KW_ELIF") QV_TOK(KwElse, "KW_ELSE")
        QV_TOK(KwExcept, "KW_EXCEPT") QV_TOK(KwFinally, "KW_FINALLY") QV_TOK(KwFor, "KW_FOR")
        QV_TOK(KwFrom, "KW_FROM") QV_TOK(KwGlobal, "KW_GLOBAL") QV_TOK(KwIf, "KW_IF")
        QV_TOK(KwImport, "KW_IMPORT") QV_TOK(KwIn, "KW_IN") QV_TOK(KwIs, "KW_IS")
        QV_TOK(KwLambda, "KW_LAMBDA") QV_TOK(KwNonlocal, "KW_NONLOCAL") QV_TOK(KwNot, "KW_NOT")
        QV_TOK(KwOr, "KW_OR") QV_TOK(KwPass, "KW_PASS") QV_TOK(KwRaise, "KW_RAISE")
        QV_TOK(KwReturn, "KW_RETURN") QV_TOK(KwTry, "KW_TRY") QV_TOK(KwWhile, "KW_WHILE")
        QV_TOK(KwWith, "KW_WITH") QV_TOK(KwYield, "KW_YIELD") QV_TOK(Unknown, "UNKNOWN")
#undef QV_TOK
    }
    return "?";
}

}  // namespace qv::parser
