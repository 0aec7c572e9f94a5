// AST paths, both ways: AstPath keeps the path of the node a walk is
// standing on as the walk descends and writes it as text; parse_ast_path
// reads such text back into segments.
//
// A path is the segments from the module root joined by "/": a field name,
// with "[{index}]" for list fields ("body[2]/value/args[1]"). The module root
// itself is written ".". Segments are pushed and popped as the walk enters
// and leaves fields, so building a path never re-reads text; the text itself
// is written only when asked for (a record or a row names the node), since
// walks pass far more nodes than they name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ir_visit.gen.h"

namespace qv::ir {

class AstPath {
public:
    // `index` < 0 names a single-valued field (the convention of the
    // generated child visitor). Every walk pushes and pops once per node it
    // enters: the common case is a store into room already there.
    void push(Field field, std::int32_t index = -1) {
        if (depth_ == segments_.size()) segments_.resize(segments_.empty() ? 64 : 2 * segments_.size());
        segments_[depth_++] = Segment{field, index};
    }
    void pop() noexcept { --depth_; }

    bool at_root() const noexcept { return depth_ == 0; }
    std::size_t depth() const noexcept { return depth_; }

    // The path of the current node ("." at the root).
    std::string text() const { return depth_ == 0 ? std::string(".") : prefix(depth_); }
    // The path of the ancestor `depth` segments below the root ("" for the
    // root itself).
    std::string prefix(std::size_t depth) const {
        std::string out;
        for (std::size_t i = 0; i < depth; ++i) {
            if (i > 0) out += '/';
            append_segment(out, segments_[i]);
        }
        return out;
    }
    // The path of a child of the current node, for records that name a node
    // the walk does not itself descend through.
    std::string child(Field field, std::int32_t index = -1) const {
        std::string out = prefix(depth_);
        if (!out.empty()) out += '/';
        append_segment(out, {field, index});
        return out;
    }

    // Enters a field for the lifetime of the scope.
    class Scope {
    public:
        Scope(AstPath& path, Field field, std::int32_t index = -1) : path_(path) {
            path_.push(field, index);
        }
        ~Scope() { path_.pop(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        AstPath& path_;
    };

private:
    struct Segment {
        Field field;
        std::int32_t index = -1;
    };

    static void append_segment(std::string& out, const Segment& segment) {
        out.append(field_name(segment.field));
        if (segment.index >= 0) {
            char digits[12];
            char* end = digits + sizeof digits;
            char* at = end;
            auto value = static_cast<std::uint32_t>(segment.index);
            do {
                *--at = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value != 0);
            out += '[';
            out.append(at, end);
            out += ']';
        }
    }

    std::vector<Segment> segments_;  // the first depth_ are the path
    std::size_t depth_ = 0;
};

// Reading a path: the text a locator stores (and callers may pass) split
// into segments, each a field name with an optional index, with the errors
// a caller's text can earn.
struct PathSegment {
    std::string_view text;   // the whole piece as written, for messages
    std::string_view name;   // before the first "[" (the whole piece without one), for messages
    std::optional<Field> field;  // the field `name` names, if any node class has it
    std::optional<std::uint64_t> index;
};

// "" and "." are the module root (no segments). Any other text is split at
// every "/", empty pieces kept. A piece with "[" must end with "]" and hold
// something after the "[" ("invalid native AST path segment `{piece}`");
// what is between must be an optional "+" and decimal digits that fit 64
// bits ("invalid native AST path index `{piece}`"). Stops at the first bad
// piece with SchemaError. The segments view into `path`.
std::vector<PathSegment> parse_ast_path(std::string_view path);

// The statement a marker's locator path addresses: a trailing "/value" is
// cut off (a top-level marker at "body[10]/value" is the statement
// "body[10]"); a path that ends in "value" with no "/" at all names no
// statement ("marker locator does not include a statement path").
std::string_view marker_statement_path(std::string_view locator_path);

}  // namespace qv::ir
