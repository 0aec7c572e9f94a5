// Line ends as the lexer reads them: LF, CRLF and a lone CR each end one
// line, and CR / CRLF read as LF inside literals. (Node positions follow
// another rule, where only LF ends a line: see ir/line_index.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::parser {

// 1-based line of a byte offset (offsets past the end count as the end).
// Linear in the offset: for error messages, not for every token.
inline std::uint32_t line_number(std::string_view text, std::uint32_t offset) {
    std::uint32_t line = 1;
    std::size_t end = offset < text.size() ? offset : text.size();
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') ++line;
        else if (text[i] == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n')) ++line;
    }
    return line;
}

// Offset of the start of the line holding byte `offset` (an offset past the
// end counts as the end).
inline std::uint32_t line_begin(std::string_view text, std::uint32_t offset) {
    std::size_t p = offset < text.size() ? offset : text.size();
    while (p > 0 && text[p - 1] != '\n' && text[p - 1] != '\r') --p;
    return static_cast<std::uint32_t>(p);
}

// `text` with each CR and CRLF read as one LF: `text` itself when it holds no
// CR, else the translation, written into `scratch`.
inline std::string_view translate_newlines(std::string_view text, std::string& scratch) {
    if (text.find('\r') == std::string_view::npos) return text;
    scratch.clear();
    scratch.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            scratch.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            scratch.push_back(text[i]);
        }
    }
    return scratch;
}

}  // namespace qv::parser
