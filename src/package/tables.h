// Interning tables of a template package: strings, paths (sequences of
// strings), AST paths and binding sets (sorted name sets). Each table keeps
// every value once and numbers values in the order they are first interned,
// from 0; interning a value already present returns its existing id. Rows of
// a package refer to values by these ids.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace qv::package {

using Id = std::uint64_t;

// Values of one kind, each stored once, with their first-seen ids.
template <class Value, class Key, class KeyHash>
class InternTable {
public:
    // The id of `value`, appending it if it is new. `key` identifies the
    // value (equal keys for equal values only).
    template <class Make>
    Id intern(const Key& key, Make&& make) {
        auto found = ids_.find(key);
        if (found != ids_.end()) return found->second;
        Id id = values_.size();
        values_.push_back(make());
        ids_.emplace(key_of(values_.back(), key), id);
        return id;
    }
    // The id of a value already interned, without interning it.
    std::optional<Id> find(const Key& key) const {
        auto found = ids_.find(key);
        if (found == ids_.end()) return std::nullopt;
        return found->second;
    }
    const Value& operator[](Id id) const { return values_[id]; }
    std::size_t size() const noexcept { return values_.size(); }

private:
    // Keys that view into the stored value must view into the copy kept
    // here, not into the caller's.
    static Key key_of(const Value& stored, const Key& key) {
        if constexpr (std::is_same_v<Key, std::string_view> && std::is_same_v<Value, std::string>) return stored;
        else return key;
    }

    std::deque<Value> values_;  // stable addresses: keys may view into them
    std::unordered_map<Key, Id, KeyHash> ids_;
};

struct SequenceHash {
    std::size_t operator()(const std::vector<Id>& ids) const noexcept;
    std::size_t operator()(const std::string& encoded) const noexcept { return std::hash<std::string>()(encoded); }
};

class Tables {
public:
    // Exact characters.
    Id string(std::string_view value);
    // Element by element.
    Id path(const std::vector<std::string>& elements);
    // Exact characters.
    Id ast_path(std::string_view value);
    // The names sorted byte-wise without repeats; each name is interned in
    // the string table in that order, then the set by its name ids.
    Id binding_set(std::vector<std::string> names);

    std::optional<Id> find_string(std::string_view value) const { return strings_.find(value); }
    std::optional<Id> find_ast_path(std::string_view value) const { return ast_paths_.find(value); }

    const std::string& string_at(Id id) const { return strings_[id]; }
    const std::vector<std::string>& path_at(Id id) const { return paths_[id]; }
    const std::string& ast_path_at(Id id) const { return ast_paths_[id]; }
    const std::vector<Id>& binding_set_at(Id id) const { return binding_sets_[id]; }
    std::size_t string_count() const noexcept { return strings_.size(); }
    std::size_t path_count() const noexcept { return paths_.size(); }
    std::size_t ast_path_count() const noexcept { return ast_paths_.size(); }
    std::size_t binding_set_count() const noexcept { return binding_sets_.size(); }

private:
    InternTable<std::string, std::string_view, std::hash<std::string_view>> strings_;
    // A path's key is its elements, each preceded by its length: no two
    // different sequences share a key.
    InternTable<std::vector<std::string>, std::string, SequenceHash> paths_;
    InternTable<std::string, std::string_view, std::hash<std::string_view>> ast_paths_;
    InternTable<std::vector<Id>, std::vector<Id>, SequenceHash> binding_sets_;
};

}  // namespace qv::package
