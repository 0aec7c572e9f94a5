// Overlays applied to a workspace's tree, and the lowering of literal
// references: renaming a placeholder identifier, binding an external name to
// a literal expression, and turning `quorvel_ref("a.b")` into `a.b`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "assembly/assembly_state.h"
#include "materialize/workspace.h"
#include "store/catalog.h"
#include "ir/ir.h"
#include "materialize/external_literal.h"

namespace qv::materialize {

// Every identifier equal to `old` or to `old` + "__quorvel_arg__" becomes
// `new_name`: Names, def and class names, parameters, call keyword names,
// handler and import names (dotted module components too), match captures
// and type parameters; attribute names and global/nonlocal lists stay.
// Boundary markers naming the old identifier are rebound.
void rename_identifier(ir::Module& module, std::string_view old, std::string_view new_name);

// The name an identifier overlay renames in an occurrence of `target`: its
// target record's resource name, with the argument suffix for a suffix
// overlay.
std::string overlay_old_name(const store::TemplateEntry& target, const assembly::Overlay& overlay);

// Several renames made in one walk: each old identifier (and it with
// "__quorvel_arg__") to its own new one. The same as renaming them one after
// another when no new identifier is another old one, or one with the suffix.
class IdentifierRenames {
public:
    // `new_name` must live as long as the renames are applied.
    void add(std::string_view old, ir::Text new_name);
    // What `text` becomes, or nullptr when it is not renamed.
    const ir::Text* find(std::string_view text) const;
    bool empty() const { return to_.empty(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, ir::Text, Hash, std::equal_to<>> to_;
};

// Those renames inside one statement (rebuilt dotted names go to `arena`);
// `work`, when given, counts the statements and expressions visited.
void rename_identifiers_in(ir::Stmt& statement, ir::Arena& arena, const IdentifierRenames& renames,
                           std::uint64_t* work = nullptr);

// Every external reference marker of `name` gets a copy of `literal` as its
// last positional argument, and every loaded Name `name` is replaced by a
// copy, except inside functions whose parameters or body bind `name`.
void bind_external(ir::Module& module, std::string_view name, const ir::Expr& literal);

// Replaces every `quorvel_ref("a.b")` with the name or attribute chain it
// spells, each identifier in the form `normalize` gives it; the first bad
// one raises its SchemaError (earlier ones stay replaced). With
// `skip_finished`, compound statements whose lists are marked finished
// (cleanup.h) are not entered.
void lower_literal_refs(ir::Module& module, IdentifierNormalizer normalize, bool skip_finished = false);
// The same inside one expression (replacements go to `arena`).
void lower_literal_refs_in(ir::Expr& expression, ir::Arena& arena, IdentifierNormalizer normalize);

// Applies an identifier or identifier-suffix overlay of `state` to a
// workspace: its label, in the form `normalize` gives it, is the new name.
void apply_identifier_overlay(const store::Catalog& catalog, WorkspaceEntry& workspace,
                              const assembly::AssemblyState& state, const assembly::Overlay& overlay,
                              IdentifierNormalizer normalize);

}  // namespace qv::materialize
