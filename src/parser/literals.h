// Decoding of literal tokens into values, used by the grammar when it builds
// constants, and helpers for non-ASCII identifiers.
//
// All offsets in LiteralError are absolute byte offsets into the source given
// to lex(). Messages are CPython's own texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parser/lexer.h"
#include "parser/token.h"

namespace qv::parser {

struct LiteralError {
    std::string message;
    std::uint32_t offset = 0;
};

// Prefix of a String or FStringStart token: any legal combination of r, b, u,
// f in any case ("Rb", "bR", "fr", "U", ...). `length` is the number of
// prefix bytes; the quote follows.
struct StringPrefix {
    bool raw = false;
    bool bytes = false;
    bool unicode = false;  // lower-case 'u' prefix: the Constant's kind is "u"; 'U' sets nothing
    bool fstring = false;
    std::uint32_t length = 0;
};
StringPrefix read_string_prefix(std::string_view token_text);

// The prefix of a String token's text and the text between its quotes;
// false when the token is too short to hold its quotes.
bool split_string_token(std::string_view token_text, StringPrefix& prefix, std::string_view& body);
// Whether a literal's value is its body as written: nothing to translate
// (no CR) and nothing to decode (no backslash, unless the literal is raw).
// Bytes literals must also be ASCII; see decode_string_token.
bool body_is_value(const StringPrefix& prefix, std::string_view body);

// Appends the value of a String token (prefix and quotes included) to `out`:
// UTF-8 text for str literals, the raw byte values for bytes literals.
// Escapes are decoded unless the literal is raw; unknown escapes such as "\q"
// are kept verbatim (CPython only warns); CR and CRLF inside the literal read
// as LF. Errors (offset: CPython's location, the start of the token):
//   "bytes can only contain ASCII literal characters"
//   "(unicode error) 'unicodeescape' codec can't decode bytes in position
//    0-1: truncated \xXX escape" and the other unicode-error texts.
bool decode_string_token(std::string_view source, const Token& tok, std::string& out,
                         LiteralError& err);

// Appends the value of an FStringMiddle piece to `out` (UTF-8). `raw` comes
// from the prefix of the enclosing FStringStart. The lexer already split
// "{{"/"}}", so braces in the piece are literal. Errors as above, at the end
// of the piece.
bool decode_fstring_middle(std::string_view source, const Token& tok, bool raw, std::string& out,
                           LiteralError& err);

// Replaces `text`, undecoded text of an f-string (the bytes of a piece, or the
// text of a self-documenting "{x=}" field), by its value: CR and CRLF read as
// LF, escapes decoded unless `raw`. Errors as above, at `err_offset`.
bool decode_fstring_text(std::string& text, bool raw, std::uint32_t err_offset, LiteralError& err);

// Exact value of a Number token.
struct NumberValue {
    enum class Kind : std::uint8_t { Int, Float, Imaginary };
    Kind kind = Kind::Int;
    // Int: magnitude as little-endian base-2^32 limbs, no high zero limbs
    // (zero is an empty vector). Literals are never negative.
    std::vector<std::uint32_t> limbs;
    // Float: the value; Imaginary: the imaginary part (real part is 0).
    double value = 0.0;

    bool fits_uint64() const { return limbs.size() <= 2; }
    std::uint64_t as_uint64() const;  // only when fits_uint64()
    // Decimal digits of an Int ("0" for zero). Quadratic in the length; the
    // boundary should prefer hex_text() for long values.
    std::string decimal_text() const;
    // Lower-case hexadecimal digits of an Int without "0x" ("0" for zero);
    // int(text, 16) is not subject to the host's decimal digit limit.
    std::string hex_text() const;
};

// Decodes a Number token already validated by lex(). A decimal integer
// literal with more digits (underscores not counted) than
// options.int_max_str_digits (0: unlimited) fails with CPython's text
// "Exceeds the limit (4300 digits) for integer string conversion: value has
// 5000 digits; use sys.set_int_max_str_digits() to increase the limit -
// Consider hexadecimal for huge integer literals to avoid decimal conversion
// limits." at the start of the token's line (CPython omits the column).
bool decode_number(std::string_view source, const Token& tok, const LexOptions& options,
                   NumberValue& out, LiteralError& err);

// True when an identifier's UTF-8 text may change under NFKC normalization
// (it contains a code point whose NFKC quick-check property is not "Yes").
// CPython normalizes every non-ASCII identifier with
// unicodedata.normalize("NFKC", name); the boundary does the same for the
// identifiers for which this returns true (all others are already in NFKC).
bool identifier_needs_nfkc(std::string_view utf8);

// Unicode properties of the build interpreter (tables generated at build time).
// decode_utf8 returns the length of the well-formed UTF-8 sequence at p (0 if
// malformed or truncated) and stores its code point.
std::uint32_t decode_utf8(const char* p, std::size_t avail, char32_t& cp);
bool is_xid_start(char32_t cp);     // str.isidentifier() of the character alone
bool is_xid_continue(char32_t cp);  // allowed after the first character
bool is_printable(char32_t cp);     // str.isprintable()

// Looks up a Unicode character name the way "\N{...}" does (case-insensitive,
// name aliases accepted, named sequences refused). Returns false if unknown.
bool lookup_unicode_name(std::string_view name, char32_t& code_point);

}  // namespace qv::parser
