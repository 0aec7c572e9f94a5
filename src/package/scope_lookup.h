// The scope row that holds a statement, found by AST path: among the scopes
// whose path is the statement path itself or one of its ancestors, the one
// with the most segments.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "package/package.h"

namespace qv::package {

class ScopeLookup {
public:
    // Indexes the package's scope rows once; the package must outlive the
    // lookup.
    explicit ScopeLookup(const Package& package);

    // The scope whose AST path equals `statement_path` or is followed in it
    // by "/", with the most "/"-separated segments, the earliest row among
    // rows of equal path. The module scope's path "" has zero segments: it
    // is an ancestor of every path and wins only when no deeper scope
    // matches. `work`, when given, grows by the bytes hashed and compared,
    // so that a caller can see the cost stay linear in the path's length.
    std::optional<Id> find(std::string_view statement_path, std::uint64_t* work = nullptr) const;

private:
    const Package& package_;
    // Scope rows by the hash of their path (the earliest row per path first);
    // rows of different paths can share a hash, so a hit is compared.
    std::unordered_multimap<std::uint64_t, Id> by_hash_;
};

}  // namespace qv::package
