// Names that code binds in the scope holding it, as template analyses need
// them (a scope's local bindings, the names a loop target introduces, the
// names a splice must keep apart).
#pragma once

#include <string_view>
#include <vector>

#include "ir/ir.h"

namespace qv::ir {

// Names bound by a statement list, repeats included, in no particular
// order:
// - Name targets of assignments (plain, augmented, annotated), `del`, `for`
//   and `with ... as`, also inside tuple, list and starred targets;
// - names bound by `:=` anywhere in the statements' expressions;
// - the names of `def`, `async def` and `class` statements, whose bodies are
//   not entered (their decorators, defaults, annotations and bases are);
// - for `import a.b.c` the first component `a` or the `as` name, for
//   `from m import x` the name `x` or the `as` name (`*` binds nothing
//   nameable);
// - the same inside nested `for`, `while`, `if`, `with` and `try` statements.
// Exception-handler `as` names are not bindings, and `async for`,
// `async with`, `match`, `try*` and `type` statements are not looked into.
// Walks with a worklist: any depth takes bounded stack.
//
// `expressions_may_bind` false skips looking for `:=` inside expressions: a
// caller that knows the tree was parsed from text without ":=" (most code)
// saves walking every expression.
void collect_bound_names(const Seq<Stmt>& statements, std::vector<Text>& out, bool expressions_may_bind = true);

// Whether a tree parsed from `source` can hold `:=` at all.
inline bool may_hold_named_expressions(std::string_view source) noexcept {
    return source.find(":=") != std::string_view::npos;
}

// Whether `del x` counts as binding `x`: it makes `x` local to its scope,
// but gives it no value that a same-named import could be shadowed by.
enum class Deletions : bool { Skip, Bind };

// The names one statement binds by itself, repeats included: the name of a
// `def`, `async def` or `class`; the Name targets of assignments (plain,
// augmented, annotated), `for`, `async for`, `with ... as` and
// `async with ... as`, and of `del` when `deletions` is Bind; import names
// (`*` binds nothing nameable). Nested statement lists and `:=` inside
// expressions are not looked into.
void collect_statement_bindings(const Stmt& statement, std::vector<Text>& out, Deletions deletions);

// The name an import alias binds: its `as` name, else for `import a.b.c`
// the first component `a`, for `from m import x` the name `x`.
Text name_bound_by(const Alias& alias, bool from_import) noexcept;

// The Name identifiers of an assignment target, looking through tuples,
// lists and starred targets (attributes and subscripts bind no name).
void collect_target_names(const Expr& target, std::vector<Text>& out);

// Every parameter name: positional-only, positional, `*args`, keyword-only,
// `**kwargs`.
void collect_parameter_names(const Arguments& arguments, std::vector<Text>& out);

}  // namespace qv::ir
