// The AST path of the node a walk is standing on, kept as the walk descends.
//
// A path is the segments from the module root joined by "/": a field name,
// with "[{index}]" for list fields ("body[2]/value/args[1]"). The module root
// itself is written ".". Segments are pushed and popped as the walk enters
// and leaves fields, so building a path never re-reads text; the text itself
// is written only when asked for (a record or a row names the node), since
// walks pass far more nodes than they name.
#pragma once

#include <cstdint>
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

}  // namespace qv::ir
