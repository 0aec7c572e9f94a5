/*
 * Reads path text back into segments. parse_ast_path splits the text at every "/" and hands each
 * piece to parse_segment, which checks the brackets and index. marker_statement_path trims a
 * locator path down to its statement.
 */
#include "ir/ast_path.h"

#include <string>

#include "support/errors.h"

namespace qv::ir {
namespace {

PathSegment parse_segment(std::string_view piece) {
    const std::size_t open = piece.find('[');
    // A piece without "[" is a bare field name; field_named may find no such field.
    if (open == std::string_view::npos) return PathSegment{piece, piece, field_named(piece), std::nullopt};
    // "body[" has size 5 and open 4, so 5 < 6 and it fails here. "body[]" passes this check but
    // fails below on its empty digits.
    if (piece.back() != ']' || piece.size() < open + 2)
        throw SchemaError("invalid native AST path segment `" + std::string(piece) + "`");
    std::string_view digits = piece.substr(open + 1, piece.size() - open - 2);
    // The "+" is dropped before the emptiness check, so "x[+]" is rejected as an index.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    auto bad_index = [&] { return SchemaError("invalid native AST path index `" + std::string(piece) + "`"); };
    if (digits.empty()) throw bad_index();
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') throw bad_index();
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The overflow check runs before the multiply: value * 10 + digit must not exceed
        // UINT64_MAX.
        if (value > (UINT64_MAX - digit) / 10) throw bad_index();
        value = value * 10 + digit;
    }
    const std::string_view name = piece.substr(0, open);
    return PathSegment{piece, name, field_named(name), value};
}

}  // namespace

std::vector<PathSegment> parse_ast_path(std::string_view path) {
    std::vector<PathSegment> segments;
    if (path.empty() || path == ".") return segments;
    while (true) {
        const std::size_t slash = path.find('/');
        // substr with npos takes the rest of the text, and empty pieces are kept, so "a//b" gives
        // three segments.
        segments.push_back(parse_segment(path.substr(0, slash)));
        if (slash == std::string_view::npos) return segments;
        path.remove_prefix(slash + 1);
    }
}

std::string_view marker_statement_path(std::string_view locator_path) {
    constexpr std::string_view kValue = "/value";
    if (locator_path.ends_with(kValue)) return locator_path.substr(0, locator_path.size() - kValue.size());
    // A bare "value" or "xvalue" with no "/" throws. "body[3]" is returned unchanged.
    if (locator_path.ends_with("value") && locator_path.find('/') == std::string_view::npos)
        throw SchemaError("marker locator does not include a statement path");
    return locator_path;
}

}  // namespace qv::ir
