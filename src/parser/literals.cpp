// Literal decoding: string and bytes escapes, numbers, Unicode properties and
// character names. Error texts and the positions they quote follow CPython's
// string parser, which runs the "unicode_escape" codec over a copy of the
// literal in which every non-ASCII character is spelled as a 10-byte
// "\UXXXXXXXX" escape; positions in those messages count that copy's bytes.
#include "parser/literals.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

#include "parser/line_ends.h"
#include "unicode_tables.inc"

namespace qv::parser {

namespace ud = unicode_data;

// ---- Unicode properties -----------------------------------------------------

namespace {

// Binary search over a table of inclusive [first, last] code point pairs; it needs the pairs
// sorted ascending and not overlapping. A code point below a pair's first value narrows to the
// left half, one above its last value to the right half, and one inside it matches.
template <std::size_t N>
bool in_ranges(const std::uint32_t (&table)[N][2], char32_t cp) {
    std::size_t lo = 0, hi = N;
    while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (cp < table[mid][0]) hi = mid;
        else if (cp > table[mid][1]) lo = mid + 1;
        else return true;
    }
    return false;
}

// Picks 1 to 4 bytes by the code point's range, with the leading byte's marker bits followed by
// 6-bit continuation bytes. For example, U+2022 becomes 0xE2 0x80 0xA2. Nothing here checks the
// upper bound: callers keep cp at most 0x10FFFF.
void append_utf8(std::string& out, char32_t cp) {
    // Surrogates (from "\ud800" escapes) are written in the same 3-byte form
    // as other BMP code points; the boundary decodes with "surrogatepass".
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

// Returns the number of bytes of the one UTF-8 character at p, or 0 when that character is
// malformed, truncated or absent; cp is written only on success. For example, C3 A9 gives (0x03 <<
// 6) | 0x29 = 0xE9 with a length of 2.
std::uint32_t decode_utf8(const char* p, std::size_t avail, char32_t& cp) {
    if (avail == 0) return 0;
    unsigned char b0 = static_cast<unsigned char>(p[0]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::uint32_t len;
    char32_t v;
    // Lead bytes C0 and C1 (overlong two-byte forms) and F5 to FF are not in these ranges, so they
    // fail here.
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2, v = b0 & 0x1F;
    else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, v = b0 & 0x0F;
    else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, v = b0 & 0x07;
    else return 0;
    // A sequence cut short by the end of the buffer fails instead of reading past `avail`.
    if (avail < len) return 0;
    for (std::uint32_t i = 1; i < len; ++i) {
        unsigned char b = static_cast<unsigned char>(p[i]);
        if ((b & 0xC0) != 0x80) return 0;
        v = (v << 6) | (b & 0x3F);
    }
    // This rejects overlong three- and four-byte forms and values above U+10FFFF, which lead bytes
    // E0 and F0 to F4 can still produce.
    if ((len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF))) return 0;
    // Encoded surrogates are not valid UTF-8 input, unlike the surrogates that append_utf8 writes
    // for escapes.
    if (v >= 0xD800 && v <= 0xDFFF) return 0;
    cp = v;
    return len;
}

bool is_xid_start(char32_t cp) { return in_ranges(ud::kXidStart, cp); }
bool is_xid_continue(char32_t cp) { return in_ranges(ud::kXidContinue, cp); }
bool is_printable(char32_t cp) { return !in_ranges(ud::kNonPrintable, cp); }

// ASCII bytes are skipped without decoding. The scan stops with true at the first malformed
// sequence or at the first code point listed in kNfkcUnstable, and an all-ASCII or empty name
// gives false.
bool identifier_needs_nfkc(std::string_view utf8) {
    std::size_t i = 0;
    while (i < utf8.size()) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t cp;
        std::uint32_t len = decode_utf8(utf8.data() + i, utf8.size() - i, cp);
        if (len == 0) return true;
        if (in_ranges(ud::kNfkcUnstable, cp)) return true;
        i += len;
    }
    return false;
}

// Computed CJK names are handled apart from the table. The prefix must match exactly and the
// digits must be upper-case hex; for example, "CJK UNIFIED IDEOGRAPH-4E00" gives 0x4E00 only if
// kCjkUnified holds it.
bool lookup_unicode_name(std::string_view name, char32_t& code_point) {
    constexpr std::string_view cjk = "CJK UNIFIED IDEOGRAPH-";
    // Computed names match only in upper case, with 4 or 5 upper-case hex digits.
    if (name.substr(0, cjk.size()) == cjk) {
        std::string_view hex = name.substr(cjk.size());
        if (hex.size() != 4 && hex.size() != 5) return false;
        char32_t v = 0;
        for (char c : hex) {
            if (c >= '0' && c <= '9') v = v * 16 + (c - '0');
            else if (c >= 'A' && c <= 'F') v = v * 16 + (c - 'A' + 10);
            else return false;
        }
        if (!in_ranges(ud::kCjkUnified, v)) return false;
        code_point = v;
        return true;
    }
    // The 128-byte limit is what keeps the upper-cased copy inside `upper`.
    if (name.empty() || name.size() > 128) return false;
    char upper[128];
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        // Only ASCII letters are folded; the table is searched by this upper-cased key.
        upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    std::string_view key(upper, name.size());
    // Binary search over kNameCount entries. It needs the entries sorted by byte order, as
    // entry.compare sees them.
    std::uint32_t lo = 0, hi = ud::kNameCount;
    while (lo < hi) {
        std::uint32_t mid = (lo + hi) / 2;
        // Entry i spans kNameOffset[i] to kNameOffset[i + 1] in kNameText, so the offset array
        // holds kNameCount + 1 values.
        std::string_view entry(ud::kNameText + ud::kNameOffset[mid], ud::kNameOffset[mid + 1] - ud::kNameOffset[mid]);
        int cmp = entry.compare(key);
        if (cmp < 0) {
            lo = mid + 1;
        } else if (cmp > 0) {
            hi = mid;
        } else {
            std::uint32_t code = ud::kNameCode[mid];
            // Flagged entries accept only the spelling stored in the table, not its case-folded
            // forms.
            if ((code & ud::kExactCaseFlag) && name != entry) return false;
            code_point = code & ~ud::kExactCaseFlag;
            return true;
        }
    }
    return false;
}

// ---- strings ------------------------------------------------------------------

StringPrefix read_string_prefix(std::string_view text) {
    StringPrefix p;
    std::uint32_t i = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        // Letters are accepted in any order and number, and each one only sets its flag; for
        // example, "rb'x'" gives raw and bytes with length 2.
        if (c == 'r' || c == 'R') p.raw = true;
        else if (c == 'b' || c == 'B') p.bytes = true;
        else if (c == 'u') p.unicode = true;
        else if (c == 'U') continue;  // legal, but CPython marks only a lower-case 'u'
        else if (c == 'f' || c == 'F') p.fstring = true;
        else break;
    }
    // The length is the index of the first byte that is not a prefix letter, which is where
    // split_string_token expects the opening quote.
    p.length = i;
    return p;
}

namespace {

std::string unicode_error(std::size_t first, std::size_t last, const char* what) {
    char buf[160];
    // The positions are inclusive offsets into CPython's escaped copy, as computed by
    // decode_str_escapes.
    std::snprintf(buf, sizeof buf,
                  "(unicode error) 'unicodeescape' codec can't decode bytes in position %zu-%zu: %s", first, last,
                  what);
    return buf;
}

// The escapes that stand for one fixed byte, shared by str and bytes literals.
constexpr int kNotSimple = -1;
// Both sentinels are negative, so they cannot collide with the byte values (0 to 127) that the
// escape cases return.
constexpr int kLineContinuation = -2;
inline int simple_escape(char e) {
    switch (e) {
        // A backslash before a line end appends nothing. Bodies have CR and CRLF translated to LF
        // first, so only '\n' needs this case.
        case '\n': return kLineContinuation;
        case '\\': return '\\';
        case '\'': return '\'';
        case '"': return '"';
        case 'b': return '\b';
        case 'f': return '\f';
        case 't': return '\t';
        case 'n': return '\n';
        case 'r': return '\r';
        case 'v': return '\v';
        case 'a': return '\a';
        default: return kNotSimple;
    }
}

// Returns -1 for a non-hex byte. The escape decoders test for it; from_pow2_digits expects digits
// that are already valid for their base.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of an octal escape whose first digit is `first`: up to two more
// digits are read from s[i...], and `i` moves past them.
char32_t octal_escape(char first, std::string_view s, std::size_t& i) {
    // At most three octal digits, so the value is at most 0777 = 511. For example, "\101" gives 65
    // ('A').
    char32_t v = static_cast<char32_t>(first - '0');
    for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k)
        v = v * 8 + static_cast<char32_t>(s[i++] - '0');
    return v;
}

// Decodes the escapes of a str literal body. `err_offset` is where CPython's
// error points for this literal.
bool decode_str_escapes(std::string_view s, std::string& out, std::uint32_t err_offset, LiteralError& err) {
    // pos: offset in CPython's escaped copy (non-ASCII code points take 10
    // bytes there, a backslash before non-ASCII or at the end takes 6).
    std::size_t pos = 0;
    std::size_t i = 0;
    const std::size_t n = s.size();
    // The error always points at the literal (err_offset); only the message carries positions
    // within it.
    auto fail = [&](std::size_t first, std::size_t last, const char* what) {
        err.message = unicode_error(first, last, what);
        err.offset = err_offset;
        return false;
    };
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c != '\\') {
            // The loop alternates between ASCII runs, non-ASCII runs and escapes, advancing both
            // `i` in the body and `pos` in the escaped copy.
            if (c < 0x80) {
                // A run of ASCII bytes up to the next escape: copied at once.
                std::size_t j = i + 1;
                while (j < n && s[j] != '\\' && !(static_cast<unsigned char>(s[j]) & 0x80)) ++j;
                out.append(s.data() + i, j - i);
                pos += j - i;
                i = j;
            } else {
                // Copy the run of non-ASCII bytes verbatim; only the position
                // bookkeeping needs the code points.
                std::size_t j = i;
                while (j < n && (static_cast<unsigned char>(s[j]) & 0x80)) {
                    // Each lead byte adds the 10 bytes of its "\UXXXXXXXX" spelling; continuation
                    // bytes add nothing.
                    if ((static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) pos += 10;
                    ++j;
                }
                out.append(s.data() + i, j - i);
                i = j;
            }
            continue;
        }
        std::size_t start = pos;
        // The non-ASCII character after such a backslash is left for the run branch on the next
        // iteration.
        if (i + 1 >= n || (static_cast<unsigned char>(s[i + 1]) & 0x80)) {
            out.push_back('\\');  // a lone backslash stays
            ++i;
            pos += 6;
            continue;
        }
        char e = s[i + 1];
        // `start` stays at the backslash's position, so each error range begins there.
        i += 2;
        pos += 2;
        if (int simple = simple_escape(e); simple != kNotSimple) {
            if (simple != kLineContinuation) out.push_back(static_cast<char>(simple));
            continue;
        }
        switch (e) {
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
                const std::size_t digits_from = i;
                // The code point (up to U+01FF) is written as UTF-8, not as a single byte as in
                // bytes literals.
                append_utf8(out, octal_escape(e, s, i));
                pos += i - digits_from;
                break;
            }
            case 'x':
            case 'u':
            case 'U': {
                int count = e == 'x' ? 2 : e == 'u' ? 4 : 8;
                const char* what = e == 'x'   ? "truncated \\xXX escape"
                                   : e == 'u' ? "truncated \\uXXXX escape"
                                              : "truncated \\UXXXXXXXX escape";
                char32_t v = 0;
                for (int k = 0; k < count; ++k) {
                    // The range ends at the last digit read. For example, "\x4" at the end of the
                    // body gives start 0, pos 3 after the '4', and the message "position 0-2".
                    if (i >= n) return fail(start, pos - 1, what);
                    int d = hex_value(s[i]);
                    if (d < 0) return fail(start, pos - 1, what);
                    v = v * 16 + static_cast<char32_t>(d);
                    ++i;
                    ++pos;
                }
                if (v > 0x10FFFF) return fail(start, pos - 1, "illegal Unicode character");
                append_utf8(out, v);
                break;
            }
            case 'N': {
                const char* what = "malformed \\N character escape";
                if (i >= n || s[i] != '{') {
                    return fail(start, pos - 1, what);
                }
                std::size_t name_begin = i + 1;
                std::size_t j = name_begin;
                // Positions inside the name count the escaped copy, but names
                // are ASCII; a non-ASCII byte simply makes the name unknown.
                std::size_t jpos = pos + 1;
                while (j < n && s[j] != '}') {
                    if (static_cast<unsigned char>(s[j]) & 0x80) {
                        if ((static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) jpos += 10;
                    } else {
                        ++jpos;
                    }
                    ++j;
                }
                // An unterminated name and an empty one, as in "\N{}" (start 0, jpos 3, giving
                // "position 0-2"), both report a malformed escape.
                if (j >= n) return fail(start, jpos - 1, what);
                if (j == name_begin) return fail(start, jpos - 1, what);
                char32_t cp;
                if (!lookup_unicode_name(s.substr(name_begin, j - name_begin), cp)) {
                    // Unlike the other errors, this range ends at the closing brace itself.
                    return fail(start, jpos, "unknown Unicode character name");
                }
                append_utf8(out, cp);
                // Moves both counters past the '}'.
                pos = jpos + 1;
                i = j + 1;
                break;
            }
            default:
                // Unknown escapes are kept as written (CPython only warns).
                out.push_back('\\');
                out.push_back(e);
                break;
        }
    }
    return true;
}

bool decode_bytes_escapes(std::string_view s, std::string& out, std::uint32_t err_offset, LiteralError& err) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        char c = s[i];
        if (c != '\\') {
            out.push_back(c);
            ++i;
            continue;
        }
        // A backslash at the very end is an error here, whereas decode_str_escapes keeps it.
        if (i + 1 >= n) {
            err.message = "(value error) Trailing \\ in string";
            err.offset = err_offset;
            return false;
        }
        char e = s[i + 1];
        std::size_t at = i;
        i += 2;
        if (int simple = simple_escape(e); simple != kNotSimple) {
            if (simple != kLineContinuation) out.push_back(static_cast<char>(simple));
            continue;
        }
        switch (e) {
            case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
                // Only the low byte of the octal value is kept; for example, "\777" gives 511 &
                // 0xFF = 0xFF.
                out.push_back(static_cast<char>(octal_escape(e, s, i) & 0xFF));
                break;
            case 'x': {
                // Exactly two hex digits are required, read with bounds checks. The position in
                // the message is the backslash's index in the translated body.
                int d1 = i < n ? hex_value(s[i]) : -1;
                int d2 = i + 1 < n ? hex_value(s[i + 1]) : -1;
                if (d1 < 0 || d2 < 0) {
                    err.message = "(value error) invalid \\x escape at position " + std::to_string(at);
                    err.offset = err_offset;
                    return false;
                }
                out.push_back(static_cast<char>(d1 * 16 + d2));
                i += 2;
                break;
            }
            default:
                out.push_back('\\');
                out.push_back(e);
                break;
        }
    }
    return true;
}

}  // namespace

// Strips the prefix, then as many quote bytes from each end as the opening quote has; the closing
// quotes are not compared.
bool split_string_token(std::string_view text, StringPrefix& prefix, std::string_view& body) {
    prefix = read_string_prefix(text);
    std::size_t p = prefix.length;
    if (p >= text.size()) return false;
    char q = text[p];
    // Triple quotes need at least six bytes after the prefix, so the empty literal "" reads as two
    // single quotes with an empty body, while """""" has qs 3 and an empty body.
    std::size_t qs = (text.size() >= p + 6 && text[p + 1] == q && text[p + 2] == q) ? 3 : 1;
    if (text.size() < p + 2 * qs) return false;
    body = text.substr(p + qs, text.size() - p - 2 * qs);
    return true;
}

// A CR needs newline translation and a backslash needs escape decoding unless the literal is raw;
// a body with neither is already its value.
bool body_is_value(const StringPrefix& prefix, std::string_view body) {
    // A plain loop: find_first_of with a set calls memchr once per byte.
    for (char c : body)
        if (c == '\r' || (c == '\\' && !prefix.raw)) return false;
    return true;
}

bool decode_string_token(std::string_view source, const Token& tok, std::string& out, LiteralError& err) {
    std::string_view text = source.substr(tok.start, tok.end - tok.start);
    StringPrefix prefix;
    std::string_view written;
    if (!split_string_token(text, prefix, written)) {
        err.message = "invalid string literal";
        err.offset = tok.start;
        return false;
    }
    // The common case in one pass: nothing in the body to translate or decode.
    if (!prefix.bytes && body_is_value(prefix, written)) {
        out.append(written);
        return true;
    }
    std::string scratch;
    // Translation comes first so that escapes and line continuations see only LF.
    std::string_view body = translate_newlines(written, scratch);
    if (prefix.bytes) {
        for (char c : body) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                err.message = "bytes can only contain ASCII literal characters";
                err.offset = tok.start;
                return false;
            }
        }
        if (prefix.raw) {
            out.append(body);
            return true;
        }
        return decode_bytes_escapes(body, out, tok.start, err);
    }
    // After translation a body may hold no backslash, for example when it only had CRs; raw bodies
    // keep their backslashes.
    if (prefix.raw || body.find('\\') == std::string_view::npos) {
        out.append(body);
        return true;
    }
    return decode_str_escapes(body, out, tok.start, err);
}

bool decode_fstring_middle(std::string_view source, const Token& tok, bool raw, std::string& out,
                           LiteralError& err) {
    // The piece is copied and decoded in place. Errors point at the token's end, not at its start
    // as string literals do.
    std::string text(source.substr(tok.start, tok.end - tok.start));
    if (!decode_fstring_text(text, raw, tok.end, err)) return false;
    out.append(text);
    return true;
}

bool decode_fstring_text(std::string& text, bool raw, std::uint32_t err_offset, LiteralError& err) {
    std::string scratch;
    std::string_view body = translate_newlines(text, scratch);
    if (raw || body.find('\\') == std::string_view::npos) {
        // When there was no CR, body views `text` itself and nothing needs to change. When the
        // text needs no decoding, `text` is left as it was.
        if (body.data() == scratch.data()) text = std::move(scratch);
        return true;
    }
    std::string out;
    out.reserve(body.size());
    if (!decode_str_escapes(body, out, err_offset, err)) return false;
    text = std::move(out);
    return true;
}

// ---- numbers ------------------------------------------------------------------

namespace {

// limbs = limbs * mul + add
void mul_add(std::vector<std::uint32_t>& limbs, std::uint32_t mul, std::uint32_t add) {
    std::uint64_t carry = add;
    for (std::uint32_t& l : limbs) {
        std::uint64_t v = static_cast<std::uint64_t>(l) * mul + carry;
        l = static_cast<std::uint32_t>(v);
        carry = v >> 32;
    }
    if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
}

// Power-of-two bases fill limbs bit by bit from the least significant digit.
void from_pow2_digits(std::string_view digits, int bits, std::vector<std::uint32_t>& limbs) {
    std::uint64_t acc = 0;
    int acc_bits = 0;
    for (std::size_t k = digits.size(); k-- > 0;) {
        int d = hex_value(digits[k]);
        acc |= static_cast<std::uint64_t>(d) << acc_bits;
        acc_bits += bits;
        if (acc_bits >= 32) {
            limbs.push_back(static_cast<std::uint32_t>(acc));
            acc >>= 32;
            acc_bits -= 32;
        }
    }
    if (acc_bits > 0) limbs.push_back(static_cast<std::uint32_t>(acc));
    while (!limbs.empty() && limbs.back() == 0) limbs.pop_back();
}

// Value of a float literal without underscores, correctly rounded.
double parse_double(std::string_view text) {
    double v = 0.0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    // When from_chars fails, the value is estimated from the literal's decimal magnitude instead.
    if (res.ec == std::errc()) return v;
    // Out of range: decide between overflow and underflow by the decimal
    // magnitude of the literal.
    long exp10 = 0;
    std::size_t e = text.find_first_of("eE");
    std::string_view mant = text.substr(0, e);
    if (e != std::string_view::npos) {
        std::string_view ex = text.substr(e + 1);
        bool neg = !ex.empty() && ex[0] == '-';
        if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
        long val = 0;
        for (char c : ex) {
            // The exponent is capped at 10^8, so a huge exponent cannot overflow `long` and the
            // sign decision is unchanged.
            val = std::min<long>(val * 10 + (c - '0'), 100000000L);
        }
        exp10 = neg ? -val : val;
    }
    std::size_t dot = mant.find('.');
    std::string_view ip = mant.substr(0, dot);
    std::size_t nz = ip.find_first_not_of('0');
    long magnitude;
    if (nz != std::string_view::npos) {
        // A nonzero integer part of m digits means the value lies in [10^(m-1), 10^m); leading
        // zeros of the fraction give a negative magnitude instead.
        magnitude = static_cast<long>(ip.size() - nz);
    } else {
        std::string_view fp = dot == std::string_view::npos ? std::string_view() : mant.substr(dot + 1);
        std::size_t fnz = fp.find_first_not_of('0');
        if (fnz == std::string_view::npos) return 0.0;
        magnitude = -static_cast<long>(fnz);
    }
    // For example, "1e400" has magnitude 1 and exp10 400, giving infinity; "0.001e-400" has
    // magnitude -2 and gives 0.0.
    return magnitude + exp10 > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

// Only the two lowest limbs are read; callers use this when the value fits 64 bits.
std::uint64_t NumberValue::as_uint64() const {
    std::uint64_t v = 0;
    if (!limbs.empty()) v = limbs[0];
    if (limbs.size() > 1) v |= static_cast<std::uint64_t>(limbs[1]) << 32;
    return v;
}

// Repeated long division by 10^9 yields base-10^9 chunks, least significant first. Only the top
// chunk is printed without zero padding. For example, limbs [0, 1] (2^32) give chunks [294967296,
// 4], which print as "4294967296".
std::string NumberValue::decimal_text() const {
    if (limbs.empty()) return "0";
    std::vector<std::uint32_t> work(limbs);
    std::vector<std::uint32_t> chunks;  // base 10^9, least significant first
    while (!work.empty()) {
        std::uint64_t rem = 0;
        for (std::size_t k = work.size(); k-- > 0;) {
            std::uint64_t cur = (rem << 32) | work[k];
            work[k] = static_cast<std::uint32_t>(cur / 1000000000u);
            rem = cur % 1000000000u;
        }
        chunks.push_back(static_cast<std::uint32_t>(rem));
        while (!work.empty() && work.back() == 0) work.pop_back();
    }
    std::string out = std::to_string(chunks.back());
    char buf[16];
    for (std::size_t k = chunks.size() - 1; k-- > 0;) {
        std::snprintf(buf, sizeof buf, "%09u", chunks[k]);
        out += buf;
    }
    return out;
}

// The top limb is printed without padding and each lower limb as exactly 8 hex digits; for
// example, [0, 1] gives "100000000".
std::string NumberValue::hex_text() const {
    if (limbs.empty()) return "0";
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", limbs.back());
    std::string out = buf;
    for (std::size_t k = limbs.size() - 1; k-- > 0;) {
        std::snprintf(buf, sizeof buf, "%08x", limbs[k]);
        out += buf;
    }
    return out;
}

bool decode_number(std::string_view source, const Token& tok, const LexOptions& options, NumberValue& out,
                   LiteralError& err) {
    std::string_view text = source.substr(tok.start, tok.end - tok.start);
    // The common case: a decimal integer of digits only that fits 64 bits
    // (19 digits always do) and is within the digit limit. Anything else,
    // the limit's error included, takes the general path below.
    if (!text.empty() && text.size() <= 19 &&
        (text[0] == '0' || options.int_max_str_digits == 0 || text.size() <= options.int_max_str_digits)) {
        std::uint64_t v = 0;
        bool digits = true;
        for (char c : text) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (digits) {
            out.kind = NumberValue::Kind::Int;
            out.value = 0.0;
            out.limbs.clear();
            // Zero is stored as empty limbs.
            if (v != 0) {
                out.limbs.reserve(2);
                out.limbs.push_back(static_cast<std::uint32_t>(v));
                if (v >> 32) out.limbs.push_back(static_cast<std::uint32_t>(v >> 32));
            }
            return true;
        }
    }
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c != '_') clean.push_back(c);
    }
    out = NumberValue();
    if (clean.empty()) {
        err.message = "invalid number literal";
        err.offset = tok.start;
        return false;
    }
    char last = clean.back();
    // The imaginary value is the float of the literal without its 'j'; for example, "10j" gives
    // 10.0.
    if (last == 'j' || last == 'J') {
        out.kind = NumberValue::Kind::Imaginary;
        out.value = parse_double(std::string_view(clean).substr(0, clean.size() - 1));
        return true;
    }
    // A '0' followed by something other than '.', an exponent or a digit must be a base letter; |
    // 0x20 lowercases it. For example, "0b101" uses 1 bit per digit.
    if (clean.size() > 1 && clean[0] == '0' && clean[1] != '.' && clean[1] != 'e' && clean[1] != 'E' &&
        !(clean[1] >= '0' && clean[1] <= '9')) {
        char b = clean[1] | 0x20;
        int bits = b == 'x' ? 4 : b == 'o' ? 3 : 1;
        out.kind = NumberValue::Kind::Int;
        from_pow2_digits(std::string_view(clean).substr(2), bits, out.limbs);
        return true;
    }
    if (clean.find_first_of(".eE") != std::string::npos) {
        out.kind = NumberValue::Kind::Float;
        out.value = parse_double(clean);
        return true;
    }
    out.kind = NumberValue::Kind::Int;
    // CPython converts short literals natively and longer ones through the
    // int-from-string path that enforces sys.get_int_max_str_digits(); a
    // literal of zeros only never reaches that path.
    std::size_t first_nonzero = clean.find_first_not_of('0');
    // A literal of zeros only keeps empty limbs and skips the limit check.
    if (first_nonzero == std::string::npos) return true;
    // The limit counts every digit after underscores are removed. The error points at the start of
    // the literal's line.
    if (options.int_max_str_digits > 0 && clean[0] != '0' && clean.size() > options.int_max_str_digits) {
        std::size_t line_start = tok.start;
        while (line_start > 0 && source[line_start - 1] != '\n' && source[line_start - 1] != '\r') --line_start;
        err.message = "Exceeds the limit (" + std::to_string(options.int_max_str_digits) +
                      " digits) for integer string conversion: value has " + std::to_string(clean.size()) +
                      " digits; use sys.set_int_max_str_digits() to increase the limit - Consider hexadecimal "
                      "for huge integer literals to avoid decimal conversion limits.";
        err.offset = static_cast<std::uint32_t>(line_start);
        return false;
    }
    std::size_t k = first_nonzero;
    // The first chunk takes the leftover digits so that every later chunk has 9. For example,
    // "12345678901" gives 12 with scale 100, then 345678901 with scale 10^9; a scale of 10^9 still
    // fits 32 bits.
    std::size_t head = (clean.size() - k) % 9;
    if (head == 0) head = 9;
    while (k < clean.size()) {
        std::uint32_t chunk = 0, scale = 1;
        for (std::size_t m = 0; m < head; ++m) {
            chunk = chunk * 10 + static_cast<std::uint32_t>(clean[k + m] - '0');
            scale *= 10;
        }
        mul_add(out.limbs, scale, chunk);
        k += head;
        head = 9;
    }
    while (!out.limbs.empty() && out.limbs.back() == 0) out.limbs.pop_back();
    return true;
}

}  // namespace qv::parser
