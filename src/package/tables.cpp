#include "package/tables.h"

#include <algorithm>

namespace qv::package {

std::size_t SequenceHash::operator()(const std::vector<Id>& ids) const noexcept {
    std::size_t h = ids.size();
    for (Id id : ids) h = h * 1000003u ^ std::hash<Id>()(id);
    return h;
}

Id Tables::string(std::string_view value) {
    return strings_.intern(value, [&] { return std::string(value); });
}

Id Tables::path(const std::vector<std::string>& elements) {
    std::string key;
    for (const std::string& e : elements) {
        key += std::to_string(e.size());
        key += ':';
        key += e;
    }
    return paths_.intern(key, [&] { return elements; });
}

Id Tables::ast_path(std::string_view value) {
    return ast_paths_.intern(value, [&] { return std::string(value); });
}

Id Tables::binding_set(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::vector<Id> ids;
    ids.reserve(names.size());
    for (const std::string& name : names) ids.push_back(string(name));
    return binding_sets_.intern(ids, [&] { return ids; });
}

}  // namespace qv::package
