// The lexical scopes of a template: the module, then every def, async def
// and class in pre-order, with the names each binds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ir/ir.h"
#include "package/tables.h"

namespace qv::package {

// A scope before its values are interned. Names view into the module.
struct ScopeDraft {
    std::optional<Id> parent;
    std::string_view kind;  // "module", "function", "async_function", "class"
    std::string ast_path;   // of the defining statement; "" for the module
    std::vector<ir::Text> owner_path;
    std::vector<ir::Text> local_bindings;
    std::vector<ir::Text> arguments;
    std::uint32_t start_line;
};

struct Scopes {
    std::vector<ScopeDraft> drafts;  // position = scope id
    std::unordered_map<const ir::Stmt*, Id> defined_by;
};

// Scope 0 is the module, starting at `line_number`. Statement bodies are
// entered for `for` and `while` (with their else parts), `if`, `with` and
// `try`; defs and classes open a scope and their bodies are walked in it.
Scopes find_scopes(const ir::Module& module, std::uint32_t line_number);

}  // namespace qv::package
