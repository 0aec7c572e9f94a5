/*
 * Defines the out-of-line interning calls of Tables: strings and AST paths are interned by exact
 * characters, and a binding set first interns its names as strings, then interns the list of their
 * ids.
 */
#include "package/tables.h"

#include <algorithm>

namespace qv::package {

std::uint64_t SequenceHash::operator()(const std::vector<Id>& ids) const noexcept {
    // Seeding with the length keeps [] and [0] apart; the final shift folds high bits into the low
    // bits the intern table indexes by.
    std::uint64_t h = ids.size();
    for (Id id : ids) h = (h ^ id) * 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 29);
}

Id Tables::string(std::string_view value) {
    return strings_.intern(value, [&] { return std::string(value); });
}

Id Tables::ast_path(std::string_view value) {
    return ast_paths_.intern(value, [&] { return std::string(value); });
}

Id Tables::binding_set(std::vector<std::string_view> names) {
    // Sorting and dropping repeats lets equal sets intern to one id: {b, a, b} and {a, b} both
    // become [a, b].
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<Id> ids;
    ids.reserve(names.size());
    for (std::string_view name : names) ids.push_back(string(name));
    return binding_sets_.intern(ids, [&] { return ids; });
}

}  // namespace qv::package
