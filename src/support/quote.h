// Text quoting shared by messages and reprs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::text {

// Writes `value` (UTF-8) in double quotes with backslash escapes: \" and \\,
// \n \r \t, and \u{hex} for any other non-printable character.
std::string quote(std::string_view value);

// ["a", "b"]: each key quoted as above, joined by ", ", in square brackets.
std::string quoted_list(const std::vector<std::string>& keys);

}  // namespace qv::text
