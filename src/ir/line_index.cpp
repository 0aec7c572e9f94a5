/*
 * Records every line-start offset once, in increasing order, and then answers offset queries by
 * binary search over that table.
 */
#include "ir/line_index.h"

#include <algorithm>
#include <cstring>

namespace qv::ir {

LineIndex::LineIndex(std::string_view text) {
    starts_.reserve(text.size() / 32 + 2);
    starts_.push_back(0);
    const char* base = text.data();
    const char* p = base;
    const char* end = base + text.size();
    while (p < end) {
        const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (!hit) break;
        p = static_cast<const char*>(hit) + 1;
        // Each LF makes the byte after it a line start, so text ending in LF gets an empty last
        // line: "a\n" gives starts {0, 2}.
        starts_.push_back(static_cast<std::uint32_t>(p - base));
    }
}

LinePosition LineIndex::position(std::uint32_t offset) const noexcept {
    // last line start <= offset
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    // starts_[0] is 0, so upper_bound never returns begin and line is never negative. With starts
    // {0, 4}, offset 4 gives line index 1, so the result is {2, 0}.
    std::size_t line = static_cast<std::size_t>(it - starts_.begin()) - 1;
    return LinePosition{static_cast<std::uint32_t>(line + 1), offset - starts_[line]};
}

}  // namespace qv::ir
