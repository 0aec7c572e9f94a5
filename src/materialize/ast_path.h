// Reading an AST path: the text a locator stores (and callers may pass) split
// into segments, each a field name with an optional index. Writing paths is
// ir/ast_path.h; this is the other direction, with the errors a caller's text
// can earn.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ir_visit.gen.h"

namespace qv::materialize {

struct PathSegment {
    std::string_view text;   // the whole piece as written, for messages
    std::string_view name;   // before the first "[" (the whole piece without one), for messages
    std::optional<ir::Field> field;  // the field `name` names, if any node class has it
    std::optional<std::uint64_t> index;
};

// "" and "." are the module root (no segments). Any other text is split at
// every "/", empty pieces kept. A piece with "[" must end with "]" and hold
// something after the "[" ("invalid native AST path segment `{piece}`");
// what is between must be an optional "+" and decimal digits that fit 64
// bits ("invalid native AST path index `{piece}`"). Stops at the first bad
// piece with SchemaError. The segments view into `path`.
std::vector<PathSegment> parse_ast_path(std::string_view path);

}  // namespace qv::materialize
