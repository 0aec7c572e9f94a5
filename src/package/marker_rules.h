// What the package's walk records for markers: one marker row per marker
// occurrence (its kind, source name, resource, scope, paths and context
// flags), and the pyimport and comment calls whose own rows follow the walk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ir/ir.h"
#include "package/package.h"
#include "package/template_walk.h"

namespace qv::package {

// A `quorvel_pyimport(...)` call.
struct PyimportOccurrence {
    Id marker_id;
    std::optional<std::vector<std::string>> module;  // absent: dynamic
    std::vector<std::string> names;
    std::optional<std::string> as_name;
    Flags flags;
};

// A `quorvel_comment("...")` call.
struct CommentOccurrence {
    Id marker_id;
    ir::Text payload;
};

// The kind of marker a call makes, by its callee (marker_rules.cpp).
struct CallForm;

class MarkerRules {
public:
    // `scopes_defined_by`: the scope each def or class statement opens;
    // the package's scope rows are in place.
    MarkerRules(Package& package, const std::unordered_map<const ir::Stmt*, Id>& scopes_defined_by,
                WalkPosition position)
        : package_(package), tables_(package.tables), scopes_defined_by_(scopes_defined_by), at_(position) {}

    std::vector<PyimportOccurrence> pyimports;
    std::vector<CommentOccurrence> comments;

    void enter_statement(const ir::Stmt& s);
    void leave_statement() { scopes_.pop_back(); }
    void definition(const ir::Text& name, const ir::Seq<ir::Expr>& decorators, bool is_function);
    void parameter(const ir::Arg& arg) { identifier(arg.arg.view(), flag::kIdentifierContext, true); }
    void keyword_name(const ir::Keyword& keyword) {
        if (keyword.arg) identifier(keyword.arg->view(), flag::kIdentifierContext, false);
    }
    void alias(const ir::Alias& alias) {
        identifier(alias.name.view(), flag::kIdentifierContext, false);
        if (alias.asname) identifier(alias.asname->view(), flag::kIdentifierContext, false);
    }
    void block_hole(const ir::Call& call);
    void name(const ir::Name& name) { identifier(name.id.view(), flag::kIdentifierContext, false); }
    void call(const ir::Call& call);
    void call_after_callee(const ir::Call& call);

private:
    Id emit(std::string_view kind, std::string_view source_name, const std::string& ast_path,
            std::optional<std::string_view> resource, std::string_view context, Flags extras = {});
    void identifier(std::string_view name, std::string_view context, bool parameter);
    void direct_call(const CallForm& form, const ir::Call& call);
    void external_binding(const ir::Call& call);

    Package& package_;
    Tables& tables_;
    const std::unordered_map<const ir::Stmt*, Id>& scopes_defined_by_;
    WalkPosition at_;
    std::vector<Id> scopes_;  // the scope of each statement being walked
};

// Pyimport marker rows and managed import rows, then comment marker rows,
// from the occurrences in walk order.
void append_import_rows(Package& package, const std::vector<PyimportOccurrence>& occurrences);
void append_comment_rows(Package& package, const std::vector<CommentOccurrence>& occurrences);

}  // namespace qv::package
