// The recursive traversal that walks with their own rules are clients of:
// the generated child visitor applied from a node down, where a walk states
// only how it differs from "every child, in field order":
//   - a FieldPolicy: for some node kinds, the only fields that are entered;
//   - the client's enter(node), called before a node's children: false
//     leaves the children out (the client skipped, replaced or walked the
//     node itself, with walk_children_if for a subset of its fields);
//   - optionally the client's leave(node), after the children.
// Clients keep their own stack guard and interrupt cadence, checked in
// enter(): the traversal adds no frame of its own between two nodes beyond
// the child callback, so the depth a walk reaches is what it was by hand.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "ir/ir.h"
#include "ir_visit.gen.h"

namespace qv::ir {

// A set of fields, one bit per Field value.
class FieldSet {
public:
    static constexpr FieldSet every() noexcept {
        FieldSet all;
        for (std::uint64_t& word : all.words_) word = ~std::uint64_t{0};
        return all;
    }
    constexpr FieldSet() noexcept = default;
    constexpr FieldSet(std::initializer_list<Field> fields) noexcept {
        for (Field field : fields) words_[index(field) / 64] |= bit(field);
    }
    constexpr bool contains(Field field) const noexcept { return (words_[index(field) / 64] & bit(field)) != 0; }

private:
    static constexpr std::size_t index(Field field) noexcept { return static_cast<std::size_t>(field); }
    static constexpr std::uint64_t bit(Field field) noexcept { return std::uint64_t{1} << (index(field) % 64); }
    std::array<std::uint64_t, (kFieldCount + 63) / 64> words_{};
};

// Which fields a walk enters, by node kind: every field unless a kind is
// given its own set.
class FieldPolicy {
public:
    constexpr FieldPolicy() noexcept { enters_.fill(FieldSet::every()); }
    constexpr FieldPolicy& only(NodeKind kind, FieldSet fields) noexcept {
        enters_[static_cast<std::size_t>(kind)] = fields;
        return *this;
    }
    constexpr bool enters(NodeKind kind, Field field) const noexcept {
        return enters_[static_cast<std::size_t>(kind)].contains(field);
    }

private:
    std::array<FieldSet, kNodeKindCount> enters_{};
};

inline constexpr FieldPolicy kEveryField{};

// `Policy` is a constant, so that a walk that enters every field pays
// nothing per child for asking.
template <class Client, const FieldPolicy& Policy = kEveryField>
class Traversal {
public:
    explicit Traversal(Client& client) noexcept : client_(client) {}

    // `node` and, as the client and the policy allow, everything under it.
    template <class N>
    void walk(N& node) {
        if (!client_.enter(node)) return;
        walk_children(node);
        if constexpr (requires { client_.leave(node); }) client_.leave(node);
    }
    template <class List>
    void walk_each(List& nodes) {
        for (auto& node : nodes) walk(node);
    }

    // The children of `node` that the policy enters.
    template <class N>
    void walk_children(N& node) {
        visit_children(node, Children<AllFields>{*this, kind_for_policy(node), {}});
    }
    // Those of them in a field for which keep(field) holds.
    template <class N, class Keep>
    void walk_children_if(N& node, Keep keep) {
        visit_children(node, Children<Keep>{*this, kind_for_policy(node), keep});
    }

private:
    template <class N>
    static NodeKind kind_for_policy(const N& node) noexcept {
        if constexpr (&Policy == &kEveryField) return NodeKind::Module;  // never asked
        else return node_kind(node);
    }

    struct AllFields {
        constexpr bool operator()(Field) const noexcept { return true; }
    };
    template <class Keep>
    struct Children {
        Traversal& traversal;
        NodeKind kind;
        Keep keep;

        template <class N>
        void operator()(Field field, std::int32_t, N& child) {
            if constexpr (&Policy != &kEveryField) {
                if (!Policy.enters(kind, field)) return;
            }
            if (keep(field)) traversal.walk(child);
        }
    };

    Client& client_;
};

}  // namespace qv::ir
