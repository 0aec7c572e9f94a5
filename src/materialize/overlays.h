// Overlays applied to a workspace's tree, and the lowering of literal
// references: renaming a placeholder identifier, binding an external name to
// a literal expression, and turning `quorvel_ref("a.b")` into `a.b`.
#pragma once

#include <string>
#include <string_view>

#include "engine/engine.h"
#include "ir/ir.h"

namespace qv::materialize {

// Every identifier equal to `old` or to `old` + "__quorvel_arg__" becomes
// `new_name`: Names, def and class names, parameters, call keyword names,
// handler and import names (dotted module components too), match captures
// and type parameters; attribute names and global/nonlocal lists stay.
// Boundary markers naming the old identifier are rebound.
void rename_identifier(ir::Module& module, std::string_view old, std::string_view new_name);

// The same rename inside one statement (whose new identifiers go to `arena`).
void rename_identifier_in(ir::Stmt& statement, ir::Arena& arena, std::string_view old, std::string_view new_name);

// Every external reference marker of `name` gets a copy of `literal` as its
// last positional argument, and every loaded Name `name` is replaced by a
// copy, except inside functions whose parameters or body bind `name`.
void bind_external(ir::Module& module, std::string_view name, const ir::Expr& literal);

// Replaces every `quorvel_ref("a.b")` with the name or attribute chain it
// spells; the first bad one raises its SchemaError (earlier ones stay
// replaced). With `skip_finished`, compound statements whose lists are
// marked finished (cleanup.h) are not entered.
void lower_literal_refs(ir::Module& module, bool skip_finished = false);
// The same inside one expression (replacements go to `arena`).
void lower_literal_refs_in(ir::Expr& expression, ir::Arena& arena);

// The checks of the overlay functions, in order; the overlay.
const assembly::Overlay& resolve_overlay(engine::Engine& engine, const engine::HandleRecord& workspace,
                                         const engine::HandleRecord& state, const engine::HandleRecord& overlay);

// Applies an identifier or identifier-suffix overlay to a workspace.
void apply_identifier_overlay(engine::Engine& engine, const engine::HandleRecord& workspace,
                              const engine::HandleRecord& state, const engine::HandleRecord& overlay);

}  // namespace qv::materialize
