// Tokenizer for Python 3.12 source. The structure mirrors the state machine of
// CPython's own tokenizer (regular mode plus a stack of f-string modes) so
// that token boundaries, the PEP 701 f-string pieces and the first lexical
// error agree with it, but it runs over the original bytes: CR and CRLF are
// read as one LF and a missing final newline is read as a virtual LF at the
// end, which is what CPython sees after its newline translation.
#include "parser/lexer.h"

#include <array>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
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

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_xdigit(int c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool is_ident_start(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 128;
}
constexpr bool is_ident_char(int c) { return is_ident_start(c) || is_digit(c); }
constexpr int to_lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Classes of source bytes for the scanning loops, one table lookup per byte
// instead of a chain of comparisons. A byte may be in several classes.
enum : std::uint8_t {
    kClassIdent = 1,       // may continue a name: ASCII letters, digits, '_', every byte >= 0x80
    kClassBlank = 2,       // ' ', '\t', '\f' between tokens
    kClassStringStop = 4,  // needs a look inside a string literal: quotes, '\\', '\n', '\r'
    kClassLineEnd = 8,     // '\n', '\r'
};
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        if (is_ident_char(c)) t[c] |= kClassIdent;
        if (c == ' ' || c == '\t' || c == '\f') t[c] |= kClassBlank;
        if (c == '\'' || c == '"' || c == '\\' || c == '\n' || c == '\r') t[c] |= kClassStringStop;
        if (c == '\n' || c == '\r') t[c] |= kClassLineEnd;
    }
    return t;
}();
inline bool byte_is(char b, std::uint8_t cls) { return kByteClass[static_cast<unsigned char>(b)] & cls; }

// What a byte starts, as the case label of Lexer::regular_token's switch:
// 'a' for every byte that starts a name (ASCII letters, '_', bytes >= 0x80),
// '0' for the digits, '"' for both quotes, ' ' for the blanks (' ', '\t',
// '\f'); every other byte stands for itself (0: the end of the input, as no
// source holds a NUL).
constexpr std::array<unsigned char, 256> kLeadKey = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        t[c] = is_ident_start(c) ? 'a'
               : is_digit(c)     ? '0'
               : c == '\''      ? '"'
               : c == '\t' || c == '\f' ? ' '
                                 : static_cast<unsigned char>(c);
    }
    return t;
}();

// ---- scanning runs of bytes ------------------------------------------------
//
// Each helper returns the first position in [p, n) whose byte ends the run
// (n if none does). With SSE2 they test 16 bytes at a time while 16 bytes
// remain before n, so they never read past the source; the last bytes go
// through the table. Besides the speed, this saves a mispredicted branch at
// the end of most runs, whose lengths vary from one token to the next.

#if defined(__SSE2__)
// `classify` sets the bytes of its 16 that continue the run to 0xFF.
template <typename Classify>
inline std::uint32_t run_end_sse2(const char* s, std::uint32_t p, std::uint32_t n, Classify classify) {
    while (std::size_t{p} + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
        unsigned stop = ~static_cast<unsigned>(_mm_movemask_epi8(classify(v))) & 0xFFFFu;
        if (stop) return p + static_cast<std::uint32_t>(std::countr_zero(stop));
        p += 16;
    }
    return p;
}
inline __m128i bytes_equal(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
#endif

// Name bytes (kClassIdent). `nonascii` becomes nonzero when the run holds a
// byte >= 0x80.
inline std::uint32_t name_end(const char* s, std::uint32_t p, std::uint32_t n, unsigned& nonascii) {
#if defined(__SSE2__)
    while (std::size_t{p} + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
        // Signed compares: bytes >= 0x80 are negative, so only ASCII letters
        // and digits pass the ranges; the sign bits add the non-ASCII bytes.
        __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
        __m128i alpha = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                      _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
        __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
        __m128i ascii = _mm_or_si128(_mm_or_si128(alpha, digit), bytes_equal(v, '_'));
        unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        unsigned stop = ~(static_cast<unsigned>(_mm_movemask_epi8(ascii)) | high) & 0xFFFFu;
        if (stop) {
            unsigned len = static_cast<unsigned>(std::countr_zero(stop));
            nonascii |= high & ((1u << len) - 1);
            return p + len;
        }
        nonascii |= high;
        p += 16;
    }
#endif
    while (p < n && byte_is(s[p], kClassIdent)) {
        nonascii |= static_cast<unsigned char>(s[p]) >> 7;
        ++p;
    }
    return p;
}

// Bytes of a string literal that need no look (not kClassStringStop).
inline std::uint32_t string_run_end(const char* s, std::uint32_t p, std::uint32_t n) {
#if defined(__SSE2__)
    p = run_end_sse2(s, p, n, [](__m128i v) {
        __m128i stop = _mm_or_si128(_mm_or_si128(bytes_equal(v, '\''), bytes_equal(v, '"')),
                                    _mm_or_si128(bytes_equal(v, '\\'), _mm_or_si128(bytes_equal(v, '\n'),
                                                                                       bytes_equal(v, '\r'))));
        return _mm_xor_si128(stop, _mm_set1_epi8(-1));
    });
#endif
    while (p < n && !byte_is(s[p], kClassStringStop)) ++p;
    return p;
}

// Bytes of a comment: anything but a line end.
inline std::uint32_t comment_end(const char* s, std::uint32_t p, std::uint32_t n) {
#if defined(__SSE2__)
    p = run_end_sse2(s, p, n, [](__m128i v) {
        return _mm_xor_si128(_mm_or_si128(bytes_equal(v, '\n'), bytes_equal(v, '\r')), _mm_set1_epi8(-1));
    });
#endif
    while (p < n && !byte_is(s[p], kClassLineEnd)) ++p;
    return p;
}

// Spaces (the bulk of indentation).
inline std::uint32_t spaces_end(const char* s, std::uint32_t p, std::uint32_t n) {
#if defined(__SSE2__)
    p = run_end_sse2(s, p, n, [](__m128i v) { return bytes_equal(v, ' '); });
#endif
    while (p < n && s[p] == ' ') ++p;
    return p;
}

// ---- hard keywords ----------------------------------------------------------
//
// A name of 2 to 8 ASCII bytes is read as a little-endian 64-bit word (zero
// bytes after its end, so the length is part of the word). Multiplying by
// kKeywordHashMul and keeping the top 6 bits maps the 35 keywords to distinct
// slots of a 64-entry table; a name is a keyword when its slot holds its word.
constexpr std::uint64_t kKeywordHashMul = 0x0b16392193b265bdull;
constexpr int kKeywordHashBits = 6;

constexpr std::uint64_t word_of(std::string_view text) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < text.size(); ++i) w |= std::uint64_t(static_cast<unsigned char>(text[i])) << (8 * i);
    return w;
}
constexpr std::size_t keyword_slot(std::uint64_t word) { return (word * kKeywordHashMul) >> (64 - kKeywordHashBits); }

struct KeywordSlot {
    std::uint64_t word = 0;  // 0: empty (no name has the word 0)
    Tok kind = Tok::Name;
};
struct Keyword {
    std::string_view text;
    Tok kind;
};
constexpr Keyword kKeywords[] = {
    {"False", Tok::KwFalse}, {"None", Tok::KwNone}, {"True", Tok::KwTrue}, {"and", Tok::KwAnd},
    {"as", Tok::KwAs}, {"assert", Tok::KwAssert}, {"async", Tok::KwAsync}, {"await", Tok::KwAwait},
    {"break", Tok::KwBreak}, {"class", Tok::KwClass}, {"continue", Tok::KwContinue}, {"def", Tok::KwDef},
    {"del", Tok::KwDel}, {"elif", Tok::KwElif}, {"else", Tok::KwElse}, {"except", Tok::KwExcept},
    {"finally", Tok::KwFinally}, {"for", Tok::KwFor}, {"from", Tok::KwFrom}, {"global", Tok::KwGlobal},
    {"if", Tok::KwIf}, {"import", Tok::KwImport}, {"in", Tok::KwIn}, {"is", Tok::KwIs},
    {"lambda", Tok::KwLambda}, {"nonlocal", Tok::KwNonlocal}, {"not", Tok::KwNot}, {"or", Tok::KwOr},
    {"pass", Tok::KwPass}, {"raise", Tok::KwRaise}, {"return", Tok::KwReturn}, {"try", Tok::KwTry},
    {"while", Tok::KwWhile}, {"with", Tok::KwWith}, {"yield", Tok::KwYield},
};
constexpr std::array<KeywordSlot, (1u << kKeywordHashBits)> kKeywordTable = [] {
    std::array<KeywordSlot, (1u << kKeywordHashBits)> t{};
    for (const Keyword& k : kKeywords) {
        std::uint64_t w = word_of(k.text);
        t[keyword_slot(w)] = KeywordSlot{w, k.kind};
    }
    return t;
}();
// The multiplier must keep every keyword in its own slot.
constexpr bool keyword_table_complete() {
    for (const Keyword& k : kKeywords) {
        if (k.text.size() < 2 || k.text.size() > 8) return false;
        if (kKeywordTable[keyword_slot(word_of(k.text))].kind != k.kind) return false;
    }
    return true;
}
static_assert(keyword_table_complete(), "kKeywordHashMul maps two keywords to one slot");

// Kind of the ASCII name [p, p + len): a hard keyword or Name. `end` bounds
// the readable bytes; the word is loaded at once when 8 bytes are readable.
inline Tok keyword_or_name(const char* p, std::uint32_t len, const char* end) {
    // Without branches on the length, which vary from name to name: a name
    // of one byte never matches (every keyword has a second byte), a longer
    // one than 8 bytes is refused by the last test.
    std::uint64_t w = 0;
    const std::uint32_t kept = len < 8 ? len : 8;
    if (end - p >= 8) {
        std::memcpy(&w, p, 8);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
        w &= ~std::uint64_t(0) >> (64 - 8 * kept);  // len >= 1: a shift of at most 56
    } else {
        for (std::uint32_t i = 0; i < kept; ++i) w |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    const KeywordSlot& slot = kKeywordTable[keyword_slot(w)];
    // slot.kind when the name matches, else Name; spelled out with a mask
    // because compilers tend to branch on the plain conditional, and whether
    // a name is a keyword is hard to guess.
    const int match = (slot.word == w) & (len <= 8);
    const int name = static_cast<int>(Tok::Name);
    return static_cast<Tok>(name + ((static_cast<int>(slot.kind) - name) & -match));
}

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
    // On the raw bytes: all the characters measured here are single bytes.
    const char* s = s_;
    std::uint32_t p = cur_;
    for (;;) {
        const std::uint32_t spaces = spaces_end(s, p, n_) - p;
        col += spaces, altcol += spaces, p += spaces;
        char b = p < n_ ? s[p] : '\0';  // no source holds a NUL (see run())
        if (b == '\t') {
            col = (col / kTabSize + 1) * kTabSize;
            altcol = altcol + 1;
        } else if (b == '\f') {
            col = altcol = 0;
        } else if (b == '\\') {
            // The first continuation decides the indentation of what follows.
            cont_col = cont_col ? cont_col : col;
            prev_ = p;
            cur_ = p + 1;
            if (!continuation_line()) return false;
            p = cur_;
            continue;
        } else {
            break;
        }
        ++p;
    }
    cur_ = prev_ = p;
    const int c = at(p);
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
    // The common case on the raw bytes: a decimal integer without '_' ("0"
    // or not starting with '0') that nothing glued to it could continue.
    if (c != '.') {
        const char* s = s_;
        const std::uint32_t n = n_;
        std::uint32_t p = cur_;
        if (c != '0') {
            while (p < n && is_digit(static_cast<unsigned char>(s[p]))) ++p;
        }
        if (p >= n || !(byte_is(s[p], kClassIdent) || s[p] == '.')) {
            cur_ = p;
            push(Tok::Number, start_, p);
            return true;
        }
    }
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

// c: first character (an identifier start) at `pos`, which is start_; cur_
// is after it. Leaves cur_ and `pos` after the token. Returns true when the
// name was an f-string's prefix and that f-string's start was read, false
// for a name or a string.
bool Lexer::read_name(int c, std::uint32_t& pos) {
    // The name is the longest run of identifier bytes (line ends are never
    // among them, so the raw bytes can be scanned). Locals, not members:
    // char reads may alias members and force reloads.
    const char* s = s_;
    const std::uint32_t n = n_;
    const std::uint32_t b = pos;
    unsigned nonascii = static_cast<unsigned>(c) >> 7;
    const std::uint32_t e = name_end(s, b + 1, n, nonascii);
    // String prefixes are at most two letters ("rb", "Rf", ...).
    if (e - b <= 2 && e < n && (s[e] == '"' || s[e] == '\'') && string_prefix(e)) {
        pos = cur_;
        return inside_fstring();
    }
    cur_ = pos = e;
    if (nonascii) {
        if (verify_identifier(b, e)) push(Tok::Name, b, e);
        return false;
    }
    push(keyword_or_name(s + b, e - b, s + n), b, e);
    return false;
}

// [start_, quote) is a run of name bytes followed by a quote. When it is a
// legal string prefix (any order and case of b/r, u alone, f/r), reads the
// string or f-string start and returns true.
bool Lexer::string_prefix(std::uint32_t quote) {
    bool saw_b = false, saw_r = false, saw_u = false, saw_f = false;
    for (std::uint32_t p = start_; p < quote; ++p) {
        char c = s_[p];
        if (!(saw_b || saw_u || saw_f) && (c == 'b' || c == 'B')) saw_b = true;
        else if (!(saw_b || saw_u || saw_r || saw_f) && (c == 'u' || c == 'U')) saw_u = true;
        else if (!(saw_r || saw_u) && (c == 'r' || c == 'R')) saw_r = true;
        else if (!(saw_f || saw_b || saw_u) && (c == 'f' || c == 'F')) saw_f = true;
        else return false;
    }
    prev_ = quote;
    cur_ = quote + 1;
    if (saw_f) read_fstring_start(s_[quote]);
    else read_string(s_[quote]);
    return true;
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

// quote: the opening quote, at prev_ (cur_ is after it); start_ is at the
// string's prefix.
// The common literals, on the raw bytes: a string closed before the end of
// the source; a one-quote string without a line end (escaped or not). Emits it and returns true; anything else is left to
// read_string's general path, which reads from the same position.
bool Lexer::plain_string(char quote) {
    const char* s = s_;
    const std::uint32_t n = n_;
    std::uint32_t p = cur_;
    auto found = [&](std::uint32_t end) {
        cur_ = end;
        push(Tok::String, start_, end);
        return true;
    };
    if (p + 1 < n && s[p] == quote && s[p + 1] == quote) {
        // Triple-quoted: ends at the first three quotes in a row that are not
        // escaped; line ends are content.
        for (p += 2;;) {
            p = string_run_end(s, p, n);
            if (p >= n) return false;
            char b = s[p];
            if (b == quote) {
                if (p + 2 < n && s[p + 1] == quote && s[p + 2] == quote) return found(p + 3);
                ++p;
            } else if (b == '\\') {
                if (p + 1 >= n) return false;
                p += 2;  // an escaped CR of a CRLF leaves an LF of content
            } else {
                ++p;  // a line end or the other quote
            }
        }
    }
    if (p < n && s[p] == quote) return found(p + 1);  // empty
    for (;;) {
        p = string_run_end(s, p, n);
        if (p >= n) return false;
        char b = s[p];
        if (b == quote) return found(p + 1);
        if (b == '\\') {
            if (p + 1 >= n || byte_is(s[p + 1], kClassLineEnd)) return false;
            p += 2;
        } else if (b == '\n' || b == '\r') {
            return false;
        } else {
            ++p;  // the other quote
        }
    }
}

void Lexer::read_string(int quote) {
    if (plain_string(static_cast<char>(quote))) return;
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
    const char* const s = s_;
    const std::uint32_t n = n_;
    // One token per turn, or none after a blank line or a continuation line.
    // Outside f-strings the turns go on here until the end of the input; in
    // an f-string's replacement field each turn returns, since the token may
    // have left regular mode (fstring_token decides what comes next).
    const bool one_turn = inside_fstring();
    // The read position between tokens: kept in a register rather than
    // reloaded from cur_, which every handler also sets.
    std::uint32_t p;
    for (;;) {
        // Line starts: only a Newline token leads back here, so the other
        // tokens skip these tests (nothing else sets at_bol_ or pending_).
        if (at_bol_) {
            at_bol_ = false;
            if (!indentation()) return;
        }
        if (pending_ != 0) {
            start_ = cur_;
            if (pending_ < 0) {
                ++pending_;
                emit(Tok::Dedent, cur_, cur_);
            } else {
                --pending_;
                emit(Tok::Indent, cur_, cur_);
            }
            if (one_turn) return;
            continue;
        }
        p = cur_;
    again:
        int c;
        if (std::size_t{p} + 1 < n) {
            // Tokens are mostly apart by one space or none: step over it with
            // two independent loads and no branch that would guess wrong
            // half the time. Longer runs of blanks go through case ' '.
            const int b0 = static_cast<unsigned char>(s[p]), b1 = static_cast<unsigned char>(s[p + 1]);
            const int space = b0 == ' ';
            c = b0 + ((b1 - b0) & -space);  // space ? b1 : b0, which compilers tend to branch on
            p += space;
        } else {
            c = p < n ? static_cast<unsigned char>(s[p]) : 0;  // 0: the end (no source holds a NUL)
        }
    dispatch:
        start_ = p;
        cur_ = p + 1;
        switch (kLeadKey[c]) {
            case ' ':
                do ++p;
                while (p < n && byte_is(s[p], kClassBlank));
                c = p < n ? static_cast<unsigned char>(s[p]) : 0;
                goto dispatch;
            case 'a':
                if (read_name(c, p)) return;  // an f-string starts
                break;
            case '0':
                read_number(c);
                p = cur_;
                break;
            case '"':
                read_string(c);
                p = cur_;
                break;
            case '#':
                // The Newline of a line that ends in a comment starts at its '#'.
                p = comment_end(s, p + 1, n);
                if (p < n && s[p] == '\n') {
                    cur_ = p + 1;
                    goto newline;
                }
                cur_ = p;
                goto line_end_or_eof;
            case '\n':
            newline:
                // indentation() marks a line of only blanks and a comment,
                // which has no Newline; the mark ends with the line.
                at_bol_ = true;
                if (!blank_line_ && brackets_.empty()) emit(Tok::Newline, start_, cur_);
                blank_line_ = false;
                if (one_turn) return;
                continue;
            case '\r':
            case '\0':
                cur_ = p;
            line_end_or_eof:
                // CR and CRLF read as one LF; the end of the input as the
                // virtual LF (when the last line has no line end) or kEof.
                if (next() == '\n') goto newline;
                if (!brackets_.empty()) {
                    eof_error(start_);
                    return;
                }
                emit(Tok::EndMarker, cur_, cur_);
                done_ = true;
                return;
            case '\\':
                if (!continuation_line()) return;
                p = cur_;
                goto again;
            case '(': case '[': case '{':
                // Outside f-strings and below the nesting limit: just the push.
                if (!one_turn && brackets_.size() < opt_.max_nesting) {
                    brackets_.push_back(Bracket{static_cast<char>(c), p});
                } else if (!open_bracket(c)) {
                    return;
                }
                push(c == '(' ? Tok::LPar : c == '[' ? Tok::LSqb : Tok::LBrace, p, p + 1);
                ++p;
                break;
            case ')': case ']': case '}':
                // Outside f-strings, closing the innermost bracket: just the pop.
                if (!one_turn && !brackets_.empty() && brackets_.back().ch == (c == ')' ? '(' : c - 2)) {
                    brackets_.pop_back();
                } else if (!close_bracket(c)) {
                    return;
                }
                push(c == ')' ? Tok::RPar : c == ']' ? Tok::RSqb : Tok::RBrace, p, p + 1);
                ++p;
                break;
            case ',': push(Tok::Comma, p, p + 1), ++p; break;
            case ';': push(Tok::Semi, p, p + 1), ++p; break;
            case '~': push(Tok::Tilde, p, p + 1), ++p; break;
            case '.':
                if (p + 1 < n && is_digit(static_cast<unsigned char>(s[p + 1]))) {
                    read_number('.');  // continues at the digit
                    p = cur_;
                } else if (p + 2 < n && s[p + 1] == '.' && s[p + 2] == '.') {
                    cur_ = p + 3;
                    push(Tok::Ellipsis, p, p + 3);
                    p += 3;
                } else {
                    push(Tok::Dot, p, p + 1);
                    ++p;
                }
                break;
            case ':':
                // Inside a replacement field, a ':' at the field's own
                // bracket level starts its format specifier (even before '=':
                // f"{x:=5}").
                if (inside_fstring()) {
                    Mode& m = mode();
                    if (m.expr_start_depth >= 0 && m.bracket_depth - 1 == m.expr_start_depth) {
                        m.regular = false;
                        m.in_format_spec = true;
                        emit(Tok::Colon, p, p + 1);
                        return;
                    }
                }
                p = op2('=', Tok::ColonEqual, Tok::Colon);
                break;
            case '=': p = op2('=', Tok::EqEqual, Tok::Equal); break;
            case '!': p = op2('=', Tok::NotEqual, Tok::Exclamation); break;
            case '%': p = op2('=', Tok::PercentEqual, Tok::Percent); break;
            case '&': p = op2('=', Tok::AmperEqual, Tok::Amper); break;
            case '+': p = op2('=', Tok::PlusEqual, Tok::Plus); break;
            case '@': p = op2('=', Tok::AtEqual, Tok::At); break;
            case '^': p = op2('=', Tok::CircumflexEqual, Tok::CircumFlex); break;
            case '|': p = op2('=', Tok::VBarEqual, Tok::VBar); break;
            case '-':
                if (at(cur_) == '>') p = op2('>', Tok::RArrow, Tok::Minus);
                else p = op2('=', Tok::MinEqual, Tok::Minus);
                break;
            case '*':
                if (at(cur_) == '*') p = op3(Tok::DoubleStar, Tok::DoubleStarEqual);
                else p = op2('=', Tok::StarEqual, Tok::Star);
                break;
            case '/':
                if (at(cur_) == '/') p = op3(Tok::DoubleSlash, Tok::DoubleSlashEqual);
                else p = op2('=', Tok::SlashEqual, Tok::Slash);
                break;
            case '<':
                if (at(cur_) == '<') p = op3(Tok::LeftShift, Tok::LeftShiftEqual);
                else if (at(cur_) == '>') p = op2('>', Tok::Unknown, Tok::Less);  // "<>": never valid here
                else p = op2('=', Tok::LessEqual, Tok::Less);
                break;
            case '>':
                if (at(cur_) == '>') p = op3(Tok::RightShift, Tok::RightShiftEqual);
                else p = op2('=', Tok::GreaterEqual, Tok::Greater);
                break;
            default:
                if (c < 32 || c == 127) {
                    char buf[48];
                    std::snprintf(buf, sizeof buf, "invalid non-printable character U+%04X",
                                  static_cast<unsigned>(c));
                    syntax_error(start_, buf);
                    return;
                }
                push(Tok::Unknown, p, p + 1);  // '$', '?', '`', ...
                ++p;
                break;
        }
        if (done_ || one_turn) return;
        goto again;
    }
}

bool Lexer::open_bracket(int c) {
    if (brackets_.size() >= opt_.max_nesting) {
        syntax_error(start_, "too many nested parentheses");
        return false;
    }
    brackets_.push_back(Bracket{static_cast<char>(c), start_});
    if (inside_fstring()) ++mode().bracket_depth;
    return true;
}

bool Lexer::close_bracket(int c) {
    Mode& m = mode();
    if (inside_fstring() && m.bracket_depth == 0 && c == '}') {
        syntax_error(start_, "f-string: single '}' is not allowed");
        return false;
    }
    if (brackets_.empty()) {
        syntax_error(start_, std::string("unmatched '") + char(c) + "'");
        return false;
    }
    Bracket open = brackets_.back();
    brackets_.pop_back();
    if (!((open.ch == '(' && c == ')') || (open.ch == '[' && c == ']') || (open.ch == '{' && c == '}'))) {
        if (inside_fstring() && open.ch == '{' && m.bracket_depth - 1 == m.expr_start_depth) {
            syntax_error(start_, std::string("f-string: unmatched '") + char(c) + "'");
            return false;
        }
        std::uint32_t open_line = line_of(open.offset);
        std::uint32_t this_line = line_of(start_);
        std::string msg = std::string("closing parenthesis '") + char(c) +
                          "' does not match opening parenthesis '" + open.ch + "'";
        if (open_line != this_line) msg += " on line " + std::to_string(open_line);
        syntax_error(start_, msg);
        return false;
    }
    if (inside_fstring()) {
        --m.bracket_depth;
        if (c == '}' && m.bracket_depth == m.expr_start_depth) {
            // in_format_spec stays set: after a nested field the rest of the
            // enclosing format specifier is still a specifier (a "}}" there is two
            // closing braces, not one).
            --m.expr_start_depth;
            m.regular = false;
        }
    }
    return true;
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
