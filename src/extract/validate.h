// Source validation: the placement rules that look at a whole template
// module before any record is made (the `quorvel_pyimport` prefix and the
// elif-hole position and body), and the check that authored sources do not
// contain the `quorvel_insert(...)` metadata the system itself emits. Every
// walk here throws stack::Exhausted on a module nested too deeply for the
// thread's stack.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ir/ir.h"

namespace qv::extract {

// The message of the first placement violation, or nullopt. `source` is the
// exact text `module` was parsed from (for line numbers).
std::optional<std::string> find_placement_error(const ir::Module& module, std::string_view source);

// The same, thrown as SchemaError.
void check_marker_placement(const ir::Module& module, std::string_view source);

// The message for the first `quorvel_insert(...)` call (bare name callee)
// anywhere in the module, or nullopt. The tree is walked only when the text
// mentions `quorvel_insert` at all.
std::optional<std::string> find_authored_insert(const ir::Module& module, std::string_view source);

// Everything an authored template source must satisfy after parsing:
// placement first, then no authored inserts. Throws SchemaError.
void validate_authored_source(const ir::Module& module, std::string_view source);

}  // namespace qv::extract
