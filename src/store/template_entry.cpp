#include "store/template_entry.h"

namespace qv::store {

std::uint64_t next_locator_base(const std::vector<TemplateEntry>& templates) {
    if (templates.empty()) return 0;
    const TemplateEntry& last = templates.back();
    return last.locator_base + last.locators.size();
}

}  // namespace qv::store
