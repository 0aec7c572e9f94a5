// Small readings of the IR shared by the package's rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ir/ir.h"

namespace qv::package {

inline std::vector<std::string> strings_of(const std::vector<ir::Text>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const ir::Text& t : texts) out.push_back(t.str());
    return out;
}

// A letter or "_" first, then letters, digits or "_", all ASCII.
inline bool is_ascii_identifier(std::string_view s) noexcept {
    if (s.empty()) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(s.front())) return false;
    for (char c : s.substr(1))
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

}  // namespace qv::package
