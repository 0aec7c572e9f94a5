// Byte offset -> (line, column) for one text. Only LF ends a line: CRLF ends
// at its LF, and a lone CR does not end a line. Columns count bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qv::ir {

struct LinePosition {
    std::uint32_t line;    // 1-based
    std::uint32_t column;  // 0-based, in bytes
};

class LineIndex {
public:
    explicit LineIndex(std::string_view text);

    LinePosition position(std::uint32_t offset) const noexcept;
    // First offset past 1-based `line` (the start of the next line; no
    // bound for the last line): offsets before it, up to and including the
    // line's LF, are on `line`.
    std::uint32_t line_end(std::uint32_t line) const noexcept {
        return line < starts_.size() ? starts_[line] : UINT32_MAX;
    }
    std::size_t line_count() const noexcept { return starts_.size(); }

private:
    std::vector<std::uint32_t> starts_;
};

}  // namespace qv::ir
