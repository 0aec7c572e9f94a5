// Byte-level helpers of the lexer: the classes of source bytes, the scanners
// that find the end of a run of bytes (16 at a time with SSE2), and the
// perfect hash that tells hard keywords from names. Part of lexer.cpp's
// translation unit (see lexer_impl.h): everything here is local to it.
#pragma once

#include <array>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "parser/token.h"

namespace qv::parser {
namespace {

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

}  // namespace
}  // namespace qv::parser
