// Line ends as the lexer reads them: LF, CRLF and a lone CR each end one
// line, and CR / CRLF read as LF inside literals. (Node positions follow
// another rule, where only LF ends a line: see ir/line_index.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// Where byte `offset` of `text` is, as a traceback shows a place: the file,
// the 1-based line and character column, then the source line (leading
// blanks dropped, a long line cut to a window around the column) and a
// caret under the column. Three lines, for an error's notes.
inline std::vector<std::string> place_excerpt(std::string_view text, std::uint32_t offset,
                                              std::string_view filename) {
    constexpr std::size_t kWindow = 60;  // characters shown either side of a long line's column
    const std::size_t at = offset < text.size() ? offset : text.size();
    const std::size_t begin = line_begin(text, static_cast<std::uint32_t>(at));
    auto is_lead = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80; };
    auto line_ends_at = [&](std::size_t i) { return i >= text.size() || text[i] == '\n' || text[i] == '\r'; };
    // One pass over the line up to `at`, keeping only positions: a line may
    // be the whole (huge) source, and only a window of it is shown.
    std::size_t column = 0;  // characters before `at`
    for (std::size_t i = begin; i < at; ++i) column += is_lead(i);
    std::size_t from = begin;  // first byte shown: leading blanks dropped
    std::size_t skipped = 0;   // characters before `from`
    while (from < at && (text[from] == ' ' || text[from] == '\t' || text[from] == '\f')) {
        ++from;
        ++skipped;
    }
    std::string shown;
    if (column > skipped + kWindow) {
        // Back from `at` by kWindow characters.
        from = at;
        for (std::size_t left = kWindow; left > 0;) left -= is_lead(--from);
        skipped = column - kWindow;
        shown = "...";
    }
    std::size_t to = at;  // one past the last byte shown: kWindow characters from `at`
    for (std::size_t right = 0; !line_ends_at(to) && (right < kWindow || !is_lead(to)); ++to) right += is_lead(to);
    shown += std::string(text.substr(from, to - from));
    if (!line_ends_at(to)) shown += "...";
    const std::size_t caret = (column - skipped) + (shown.starts_with("...") ? 3 : 0);
    const std::uint32_t line = line_number(text, static_cast<std::uint32_t>(at));
    return {"File \"" + std::string(filename) + "\", line " + std::to_string(line) + ", column " +
                std::to_string(column + 1),
            "    " + shown, "    " + std::string(caret, ' ') + "^"};
}

}  // namespace qv::parser
