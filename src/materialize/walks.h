// The path walks of materialization: from a module and an AST path to the
// node an operation reads, reports, replaces or splices. Every walk has the
// same shape (the first segment picks a top-level statement; each further
// segment enters one field of the node reached so far) and differs only in
// the fields it accepts per node kind and in the words of its messages:
// walks.cpp holds one table per walk and one engine that reads them.
#pragma once

#include <cstddef>
#include <string_view>

#include "ir/ir.h"

namespace qv::materialize {

// What the recursive walks of materialization (clean-up, renames, bindings,
// literal references, hole searches) name when they run out of stack:
// "maximum recursion depth exceeded during materialization".
inline constexpr const char* kStackDuring = "materialization";

enum class Walk : std::uint8_t {
    Locator,
    ExpressionRead,
    ArgumentContainer,
    ExpressionReplacement,
    CallPath,
    StatementRead,
    StatementReplacement,
    StatementSplice,
    ParameterProduction,
    ParameterSplice,
};

// Where a walk stopped. Pointers point into the walked module; nothing is
// changed by walking.
struct WalkEnd {
    enum class At : std::uint8_t {
        Module,     // no segments
        Statement,  // `statement`, element `index` of `statements`
        Expression, // `expression`, a slot the caller may overwrite
        StmtList,   // a body or orelse without index (locator walk only)
        Parameters, // a function's parameter object (`statement` is the def)
    };
    At at = At::Module;
    ir::Seq<ir::Stmt>* statements = nullptr;
    std::size_t index = 0;
    ir::Stmt* statement = nullptr;
    ir::Expr* expression = nullptr;

    // The Python `ast` class name of the node reached, "Module" or
    // "StmtList".
    std::string_view kind_name() const;
};

// Walks `path` over `module` as `walk` does; a failure throws SchemaError
// with the walk's message. The root rules that differ per walk (what "" or
// "." means) are the caller's: this returns At::Module for them.
WalkEnd walk_path(ir::Module& module, std::string_view path, Walk walk);

// The kind name the locator walk reports for `path` (the walk writes
// nothing).
std::string_view locate(const ir::Module& module, std::string_view path);

}  // namespace qv::materialize
