#include "support/quote.h"

#include <cstdint>
#include <cstdio>

namespace qv::text {
namespace {

// Decodes one UTF-8 sequence at s[i]; invalid bytes decode as themselves so
// that quoting never fails.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    auto byte = static_cast<unsigned char>(s[i]);
    // The lead byte sets how many continuation bytes follow: 0xC3 gives one, 0xE2 two, 0xF0 three,
    // and bytes below 0xC0 stand alone.
    int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    // A sequence cut short by the end of the string, or one with a bad continuation byte below,
    // consumes only the lead byte and returns it as the code point, so the next byte is read
    // afresh.
    if (extra == 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return byte;
    }
    char32_t cp = byte & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
        auto cont = static_cast<unsigned char>(s[i + k]);
        if ((cont & 0xC0) != 0x80) {
            ++i;
            return byte;
        }
        cp = (cp << 6) | (cont & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

bool is_printable(char32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp < 0xA0) return false;  // C1 controls
    if (cp == 0xAD) return false;               // soft hyphen (format character)
    if ((cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
        (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF)
        return false;                           // format and separator characters
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    // Matches U+FFFE and U+FFFF in every plane, for example 0x1FFFF.
    if ((cp & 0xFFFE) == 0xFFFE) return false;  // non-characters
    return cp <= 0x10FFFF;
}

}  // namespace

std::string quote(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < value.size()) {
        std::size_t start = i;
        char32_t cp = next_code_point(value, i);
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            default: break;
        }
        if (is_printable(cp)) {
            // Printable characters are copied as their source bytes, so a valid multi-byte
            // sequence stays unescaped.
            out.append(value.substr(start, i - start));
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
            out += buf;
        }
    }
    out.push_back('"');
    return out;
}

std::string quoted_list(const std::vector<std::string>& keys) {
    std::string out = "[";
    for (std::size_t k = 0; k < keys.size(); ++k) {
        if (k) out += ", ";
        out += quote(keys[k]);
    }
    out += "]";
    return out;
}

}  // namespace qv::text
