// Interning tables of a template package: strings, paths (sequences of
// strings), AST paths and binding sets (sorted name sets). Each table keeps
// every value once and numbers values in the order they are first interned,
// from 0; interning a value already present returns its existing id. Rows of
// a package refer to values by these ids.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv::package {

using Id = std::uint64_t;

// Values of one kind, each stored once, with their first-seen ids. Looked up
// in an open-addressing table of (hash, id) slots: interning is most of what
// package extraction does per name, so a probe should touch one slot and
// compare one key.
template <class Value, class Key, class KeyHash>
class InternTable {
public:
    // The id of `value`, appending it if it is new. `key` identifies the
    // value (equal keys for equal values only).
    template <class Make>
    Id intern(const Key& key, Make&& make) {
        const std::uint64_t hash = KeyHash{}(key) | 1;  // 0 marks an empty slot
        if (4 * (values_.size() + 1) > 3 * slots_.size()) grow();
        for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
            Slot& slot = slots_[at];
            if (slot.hash == 0) {
                const Id id = values_.size();
                values_.push_back(make());
                keys_.push_back(key_of(values_.back(), key));
                slot = Slot{hash, id};
                return id;
            }
            if (slot.hash == hash && keys_[slot.id] == key) return slot.id;
        }
    }
    // The id of a value already interned, without interning it.
    std::optional<Id> find(const Key& key) const {
        if (slots_.empty()) return std::nullopt;
        const std::uint64_t hash = KeyHash{}(key) | 1;
        for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
            const Slot& slot = slots_[at];
            if (slot.hash == 0) return std::nullopt;
            if (slot.hash == hash && keys_[slot.id] == key) return slot.id;
        }
    }
    const Value& operator[](Id id) const { return values_[id]; }
    std::size_t size() const noexcept { return values_.size(); }

private:
    struct Slot {
        std::uint64_t hash = 0;
        Id id = 0;
    };

    std::size_t mask() const noexcept { return slots_.size() - 1; }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 16 : 2 * old.size(), Slot{});
        for (const Slot& s : old) {
            if (s.hash == 0) continue;
            std::size_t at = s.hash & mask();
            while (slots_[at].hash != 0) at = (at + 1) & mask();
            slots_[at] = s;
        }
    }

    // Keys that view into the stored value must view into the copy kept
    // here, not into the caller's.
    static Key key_of(const Value& stored, const Key& key) {
        if constexpr (std::is_same_v<Key, std::string_view> && std::is_same_v<Value, std::string>) return stored;
        else return key;
    }

    std::deque<Value> values_;  // stable addresses: keys may view into them
    std::vector<Key> keys_;     // by id
    std::vector<Slot> slots_;   // a power of two long, at most 3/4 full
};

// FNV-1a over the bytes, eight at a time folded by a multiply: names are
// short, and the table only needs the low bits well mixed.
struct TextHash {
    std::uint64_t operator()(std::string_view text) const noexcept {
        std::uint64_t h = 0xcbf29ce484222325ull ^ text.size();
        std::size_t i = 0;
        for (; i + 8 <= text.size(); i += 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, text.data() + i, 8);
            h = (h ^ chunk) * 0x100000001b3ull;
            h ^= h >> 29;
        }
        for (; i < text.size(); ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 0x100000001b3ull;
        h ^= h >> 32;
        return h * 0x9e3779b97f4a7c15ull >> 7;
    }
};

struct SequenceHash {
    std::uint64_t operator()(const std::vector<Id>& ids) const noexcept;
    std::uint64_t operator()(const std::string& encoded) const noexcept { return TextHash{}(encoded); }
};

class Tables {
public:
    // Exact characters.
    Id string(std::string_view value);
    // Element by element; any range of string-like elements.
    template <class Elements>
    Id path(const Elements& elements) {
        std::string key;
        for (const auto& e : elements) {
            const std::string_view element(e);
            key += std::to_string(element.size());
            key += ':';
            key += element;
        }
        return paths_.intern(key, [&] {
            std::vector<std::string> stored;
            for (const auto& e : elements) stored.emplace_back(std::string_view(e));
            return stored;
        });
    }
    Id path(std::initializer_list<std::string_view> elements) { return path<decltype(elements)>(elements); }
    // Exact characters.
    Id ast_path(std::string_view value);
    // The names sorted byte-wise without repeats; each name is interned in
    // the string table in that order, then the set by its name ids. The
    // names may view into the caller's text.
    Id binding_set(std::vector<std::string_view> names);
    template <class Names>
    Id binding_set(const Names& names) {
        return binding_set(std::vector<std::string_view>(std::begin(names), std::end(names)));
    }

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
    InternTable<std::string, std::string_view, TextHash> strings_;
    // A path's key is its elements, each preceded by its length: no two
    // different sequences share a key.
    InternTable<std::vector<std::string>, std::string, SequenceHash> paths_;
    InternTable<std::string, std::string_view, TextHash> ast_paths_;
    InternTable<std::vector<Id>, std::vector<Id>, SequenceHash> binding_sets_;
};

}  // namespace qv::package
