// The AST path of the node a walk is standing on, kept as the walk descends.
//
// A path is the segments from the module root joined by "/": a field name,
// with "[{index}]" for list fields ("body[2]/value/args[1]"). The module root
// itself is written ".". Segments are pushed and popped as the walk enters
// and leaves fields, so building a record's path never re-reads text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::ir {

class AstPath {
public:
    // `index` < 0 names a single-valued field (the convention of the
    // generated child visitor).
    void push(std::string_view field, std::int32_t index = -1) {
        marks_.push_back(text_.size());
        if (!text_.empty()) text_ += '/';
        append_segment(text_, field, index);
    }
    void pop() {
        text_.resize(marks_.back());
        marks_.pop_back();
    }

    bool at_root() const noexcept { return text_.empty(); }
    // The current path as it stands ("" at the root), and its length: a
    // walk keeps the length of an ancestor's path to name that ancestor
    // later as a prefix of the current one.
    std::string_view view() const noexcept { return text_; }
    std::size_t length() const noexcept { return text_.size(); }
    std::size_t depth() const noexcept { return marks_.size(); }

    // The path of the current node ("." at the root).
    std::string text() const { return text_.empty() ? std::string(".") : text_; }
    // The path of a child of the current node, for records that name a node
    // the walk does not itself descend through.
    std::string child(std::string_view field, std::int32_t index = -1) const {
        std::string out = text_;
        if (!out.empty()) out += '/';
        append_segment(out, field, index);
        return out;
    }

    // Enters a field for the lifetime of the scope.
    class Scope {
    public:
        Scope(AstPath& path, std::string_view field, std::int32_t index = -1) : path_(path) {
            path_.push(field, index);
        }
        ~Scope() { path_.pop(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        AstPath& path_;
    };

private:
    static void append_segment(std::string& out, std::string_view field, std::int32_t index) {
        out.append(field);
        if (index >= 0) {
            out += '[';
            out += std::to_string(index);
            out += ']';
        }
    }

    std::string text_;
    std::vector<std::size_t> marks_;
};

}  // namespace qv::ir
