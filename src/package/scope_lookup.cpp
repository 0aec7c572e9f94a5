#include "package/scope_lookup.h"

#include <vector>

namespace qv::package {
namespace {

// FNV-1a, one byte at a time, so that the hash of every prefix of a path
// falls out of one pass over it.
constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ull;

std::uint64_t extend(std::uint64_t hash, char byte) {
    return (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ull;
}

std::uint64_t hash_of(std::string_view text) {
    std::uint64_t hash = kHashStart;
    for (char c : text) hash = extend(hash, c);
    return hash;
}

}  // namespace

ScopeLookup::ScopeLookup(const Package& package) : package_(package) {
    for (const ScopeRow& row : package.scopes) {
        const std::string& path = package.tables.ast_path_at(row.ast_path);
        const std::uint64_t hash = hash_of(path);
        bool seen = false;
        for (auto [at, end] = by_hash_.equal_range(hash); at != end && !seen; ++at)
            seen = package.tables.ast_path_at(package.scopes[at->second].ast_path) == path;
        if (!seen) by_hash_.emplace(hash, row.scope_id);
    }
}

std::optional<Id> ScopeLookup::find(std::string_view statement_path, std::uint64_t* work) const {
    // Candidates from the most segments down: the statement path itself,
    // the prefix before each "/" from the right, then "" (the module scope:
    // zero segments, a prefix of every path, so only ever the fallback).
    struct Candidate {
        std::size_t length;
        std::uint64_t hash;
    };
    std::vector<Candidate> candidates{{0, kHashStart}};
    std::uint64_t hash = kHashStart;
    for (std::size_t i = 0; i < statement_path.size(); ++i) {
        if (statement_path[i] == '/') candidates.push_back({i, hash});
        hash = extend(hash, statement_path[i]);
    }
    candidates.push_back({statement_path.size(), hash});
    if (work) *work += statement_path.size();

    for (auto c = candidates.rbegin(); c != candidates.rend(); ++c) {
        const std::string_view prefix = statement_path.substr(0, c->length);
        for (auto [at, end] = by_hash_.equal_range(c->hash); at != end; ++at) {
            if (work) *work += prefix.size();
            if (package_.tables.ast_path_at(package_.scopes[at->second].ast_path) == prefix) return at->second;
        }
    }
    return std::nullopt;
}

}  // namespace qv::package
