// What the package's walk records for literal references and unrolled
// loops. They are found in the same pass as the markers but become rows only
// after every marker row exists (each names the marker row of its call), in
// the order they were found.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ir/ir.h"
#include "package/package.h"
#include "package/template_walk.h"

namespace qv::package {

// `quorvel_ref(...)`, or `quorvel_ref(...).quorvel_v` / `._`.
struct ReferenceOccurrence {
    std::string call_path;
    std::string_view kind;     // "value" or "sentinel_attribute"
    std::string_view context;  // "load", "store" or "delete"
    std::optional<std::string> sentinel_attr;
    std::optional<std::vector<std::string>> literal_path;
    std::string_view form_flag;
};

// `for target in quorvel_for(...):`.
struct LoopOccurrence {
    std::string statement_path;
    bool has_else;
    bool has_domain;    // exactly one positional argument
    bool has_keywords;
    std::string_view domain_shape;
    std::vector<std::string> target_names;
};

// A reference used as a whole expression statement: refused where it is met.
struct StatementContextReference {};

using ReferenceFinding = std::variant<ReferenceOccurrence, LoopOccurrence, StatementContextReference>;

class ReferenceRules {
public:
    explicit ReferenceRules(WalkPosition position) : at_(position) {}

    // In walk order, up to and including the first refused statement.
    std::vector<ReferenceFinding> findings;

    void enter_statement(const ir::Stmt& s);
    void attribute(const ir::Expr& e, const ir::Attribute& a);
    void call(const ir::Expr& e, const ir::Call& c);

private:
    bool done() const { return !findings.empty() && std::holds_alternative<StatementContextReference>(findings.back()); }

    WalkPosition at_;
    const ir::Expr* reported_ = nullptr;  // the call of the last sentinel attribute
};

// Ref and unroll marker rows from the findings, in order; a refused
// statement raises its error where it comes.
void append_reference_rows(Package& package, const std::vector<ReferenceFinding>& findings);

}  // namespace qv::package
