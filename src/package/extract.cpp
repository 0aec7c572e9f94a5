/*
 * Builds a template's package from its parsed module and inventory in steps that depend on earlier
 * rows: inventory rows, then scope analysis (the module plus each def and class reached through
 * compound-statement bodies), then MarkerWalk, which emits marker rows tagged with the scope of
 * the statement being walked and collects pyimport and comment occurrences for import,
 * managed-import and comment rows. Last, ReferenceWalk adds ref and unroll rows that point back at
 * marker rows found by source name and AST path through MarkerLookup. Scope rows must exist before
 * the marker walk, since emit reads them by id, and the marker walk must finish before
 * MarkerLookup is built.
 */
#include "package/extract.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "extract/markers.h"
#include "extract/stack_guard.h"
#include "ir/bindings.h"
#include "ir/line_index.h"
#include "package/template_walk.h"
#include "support/errors.h"

namespace qv::package {
namespace {

using extract::bare_name;
using extract::before_suffix;
using extract::is_call_to;

// Copies interned texts into owned strings, keeping their order.
std::vector<std::string> strings_of(const std::vector<ir::Text>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const ir::Text& t : texts) out.push_back(t.str());
    return out;
}

// Accepts only the form [A-Za-z_][A-Za-z0-9_]*: "_a1" passes, "1a" and "" fail, and any non-ASCII
// byte fails.
bool is_ascii_identifier(std::string_view s) noexcept {
    if (s.empty()) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(s.front())) return false;
    for (char c : s.substr(1))
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// The first keyword argument named `name`, if any.
const ir::Expr* keyword_value(const ir::Call& call, std::string_view name) {
    // Keywords without a name are skipped; with repeated names the first one wins.
    for (const ir::Keyword& keyword : call.keywords)
        if (keyword.arg && *keyword.arg == name) return &*keyword.value;
    return nullptr;
}

// A Name, or attribute accesses on a Name: its dotted components.
std::optional<std::vector<std::string>> dotted_name(const ir::Expr& e) {
    // Attributes are peeled from the outside in, so parts collect reversed: for a.b.c the loop
    // meets c, then b, the root a is added last, and the reversal gives [a, b, c]. A root that
    // bare_name does not accept, such as a call, gives nullopt.
    std::vector<std::string> reversed;
    const ir::Expr* at = &e;
    while (const auto* attribute = at->get_if<ir::Attribute>()) {
        reversed.push_back(attribute->attr.str());
        at = &*attribute->value;
    }
    const ir::Text* root = bare_name(*at);
    if (root == nullptr) return std::nullopt;
    reversed.push_back(root->str());
    return std::vector<std::string>(reversed.rbegin(), reversed.rend());
}

// --- the package under construction ----------------------------------------

// A scope found by the scope analysis, before its values are interned.
struct ScopeDraft {
    // Absent only for the module scope; otherwise the id of the enclosing scope.
    std::optional<Id> parent;
    // One of "module", "function", "async_function" or "class", each a string literal.
    std::string_view kind;
    // Empty for the module; otherwise the walk's path at the def or class statement.
    std::string ast_path;
    std::vector<std::string> owner_path;
    std::vector<std::string> local_bindings;
    std::vector<std::string> arguments;
    // The template's first line for the module; otherwise the line of the statement's start,
    // looked up in the LineIndex.
    std::uint32_t start_line;
};

// Scopes: the module, then every def, async def and class in pre-order,
// found in the statement bodies that can hold them.
class ScopeAnalysis {
public:
    // Appends to the caller's vector; a scope's id is its index there, so the module is always
    // scope 0.
    ScopeAnalysis(const ir::LineIndex& lines, std::vector<ScopeDraft>& scopes) : lines_(lines), scopes_(scopes) {}

    void module(const ir::Module& m, std::uint32_t line_number) {
        std::vector<ir::Text> bound;
        ir::collect_bound_names(m.body, bound);
        // The module's bindings are the names bound in its body; it has no owner path and no
        // arguments.
        scopes_.push_back(ScopeDraft{std::nullopt, "module", "", {}, strings_of(bound), {}, line_number});
        statements("body", m.body, 0);
    }

private:
    using Scope = ir::AstPath::Scope;

    // A Scope on path_ is held for each element's visit, so a def met inside records the path
    // built from these fields and indices.
    void statements(std::string_view field, const ir::Seq<ir::Stmt>& list, Id scope) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            Scope at(path_, field, static_cast<std::int32_t>(i));
            statement(list[i], scope);
        }
    }

    // Bodies are entered for `for` and `while` (with their else parts),
    // `if`, `with` and `try`; the else part of a loop can hold a def as much
    // as its body can.
    void statement(const ir::Stmt& s, Id scope) {
        // Checked at each statement, since nesting depth drives the recursion here.
        extract::ensure_stack_for_descent();
        // Only defs and classes open scopes; the compound statements below pass the current scope
        // on, so a def inside an if belongs to the enclosing function or class. Kinds not listed
        // are not entered, so a def nested inside one gets no scope row.
        switch (s.kind()) {
        case ir::StmtKind::FunctionDef: return function(s, s.as<ir::FunctionDef>(), "function", scope);
        case ir::StmtKind::AsyncFunctionDef: return function(s, s.as<ir::AsyncFunctionDef>(), "async_function", scope);
        case ir::StmtKind::ClassDef: {
            const auto& c = s.as<ir::ClassDef>();
            std::vector<ir::Text> bound;
            ir::collect_bound_names(c.body, bound);
            // A class has no arguments; its local bindings are the names bound in its body.
            const Id id = open(s, c.name, "class", scope, strings_of(bound), {});
            return statements("body", c.body, id);
        }
        case ir::StmtKind::For: {
            const auto& f = s.as<ir::For>();
            statements("body", f.body, scope);
            return statements("orelse", f.orelse, scope);
        }
        case ir::StmtKind::While: {
            const auto& w = s.as<ir::While>();
            statements("body", w.body, scope);
            return statements("orelse", w.orelse, scope);
        }
        case ir::StmtKind::If: {
            const auto& i = s.as<ir::If>();
            statements("body", i.body, scope);
            return statements("orelse", i.orelse, scope);
        }
        case ir::StmtKind::With: return statements("body", s.as<ir::With>().body, scope);
        case ir::StmtKind::Try: {
            const auto& t = s.as<ir::Try>();
            statements("body", t.body, scope);
            for (std::size_t h = 0; h < t.handlers.size(); ++h) {
                // Handler bodies sit under handlers[h] and then body, so their paths carry both
                // indices.
                Scope at(path_, "handlers", static_cast<std::int32_t>(h));
                statements("body", t.handlers[h].body, scope);
            }
            statements("orelse", t.orelse, scope);
            return statements("finalbody", t.finalbody, scope);
        }
        default: return;
        }
    }

    template <class Def>
    void function(const ir::Stmt& s, const Def& d, std::string_view kind, Id scope) {
        // Parameters are collected first and copied as the start of bound, so a function's local
        // bindings list its parameters before the names bound in its body.
        std::vector<ir::Text> arguments;
        if (d.args) ir::collect_parameter_names(*d.args, arguments);
        std::vector<ir::Text> bound = arguments;
        ir::collect_bound_names(d.body, bound);
        const Id id = open(s, d.name, kind, scope, strings_of(bound), strings_of(arguments));
        statements("body", d.body, id);
    }

    // The owner path is the parent's owner path plus this name: method m of a module-level class C
    // gets [C, m]. Returns the new row's index as its id.
    Id open(const ir::Stmt& s, const ir::Text& name, std::string_view kind, Id parent,
            std::vector<std::string> local_bindings, std::vector<std::string> arguments) {
        std::vector<std::string> owner = scopes_[parent].owner_path;
        owner.push_back(name.str());
        scopes_.push_back(ScopeDraft{parent, kind, std::string(path_.view()), std::move(owner),
                                     std::move(local_bindings), std::move(arguments),
                                     lines_.position(s.range.start).line});
        return scopes_.size() - 1;
    }

    const ir::LineIndex& lines_;
    std::vector<ScopeDraft>& scopes_;
    // The current AST path, extended by the statement lists and handler loops above.
    ir::AstPath path_;
};

// A `quorvel_pyimport(...)` call met by the marker walk.
struct PyimportOccurrence {
    Id marker_id;
    // Absent when the module keyword is missing or is not a dotted name; such imports are flagged
    // as dynamic.
    std::optional<std::vector<std::string>> module;  // absent: dynamic
    std::vector<std::string> names;
    std::optional<std::string> as_name;
    Flags flags;
};

// A `quorvel_comment("...")` call met by the marker walk.
struct CommentOccurrence {
    Id marker_id;
    ir::Text payload;
};

// --- markers ----------------------------------------------------------------

// A reserved identifier form: its marker kind, source name and whether it
// is metadata.
struct IdentifierForm {
    std::string_view kind;
    std::string_view source_name;
    // The stem before the suffix; it becomes the marker's resource name.
    std::string_view prefix;
    bool metadata;
};

// The arg and keep suffixes count for any identifier, the param-hole suffix only for parameters. A
// stem that is not an ASCII identifier gives no marker at all rather than trying the next suffix.
// Arg and keep forms are metadata; the param-hole form is not.
std::optional<IdentifierForm> identifier_form(std::string_view name, bool parameter) {
    if (auto stem = before_suffix(name, extract::kArgSuffix))
        return is_ascii_identifier(*stem) ? std::optional(IdentifierForm{"arg_identifier", "quorvel_arg_identifier", *stem, true})
                                          : std::nullopt;
    if (auto stem = before_suffix(name, extract::kKeepSuffix))
        return is_ascii_identifier(*stem) ? std::optional(IdentifierForm{"keep_identifier", "quorvel_keep_identifier", *stem, true})
                                          : std::nullopt;
    if (!parameter) return std::nullopt;
    if (auto stem = before_suffix(name, extract::kParamHoleSuffix))
        return is_ascii_identifier(*stem)
                   ? std::optional(IdentifierForm{"param_hole_identifier", "quorvel_param_hole_identifier", *stem, false})
                   : std::nullopt;
    return std::nullopt;
}

// Direct-call markers by callee: the marker kind, and whether the first
// positional Name is the resource.
struct CallForm {
    std::string_view callee;
    std::string_view kind;
    // When true, the call's first positional bare name becomes the marker's resource.
    bool named;
};
constexpr CallForm kCallForms[] = {
    {"quorvel_ref", "ref", false},
    {"quorvel_for", "unroll", false},
    {"quorvel_comment", "comment", false},
    {"quorvel_pyimport", "pyimport", false},
    {"quorvel_elif", "elif", true},
    {"quorvel_hole", "hole", true},
    {"quorvel_pass", "pass", true},
    {"quorvel_keep", "keep", true},
    {"quorvel_import", "import", true},
    {"quorvel_export", "export", true},
    {"quorvel_funcargs", "funcargs", false},
    {"quorvel_bind_external", "bind_external", true},
    {"quorvel_insert", "insert", true},
};

// Linear search by callee; gives nullptr for any callee not in the table.
const CallForm* call_form(std::string_view callee) {
    for (const CallForm& form : kCallForms)
        if (form.callee == callee) return &form;
    return nullptr;
}

// Only the first positional argument, and only when bare_name accepts it: quorvel_hole(x) gives
// "x", quorvel_hole("x") gives nothing.
std::optional<std::string_view> first_positional_name(const ir::Call& call) {
    if (call.args.empty()) return std::nullopt;
    if (const ir::Text* name = bare_name(call.args.front())) return name->view();
    return std::nullopt;
}

// Emits marker rows as the template walk reports identifiers, definitions, aliases, block holes
// and calls; each row takes the scope on top of scopes_, which holds one entry per statement being
// walked.
class MarkerWalk : public TemplateWalk<MarkerWalk> {
public:
    MarkerWalk(Package& package, const std::unordered_map<std::string_view, Id>& scope_paths)
        : package_(package), tables_(package.tables), scope_paths_(scope_paths) {}

    std::vector<PyimportOccurrence> pyimports;
    std::vector<CommentOccurrence> comments;

    void enter_statement(const ir::Stmt& s) {
        // A def or class takes the scope registered for its own path, so markers in its name,
        // decorators and parameters already belong to the new scope; other statements inherit the
        // enclosing statement's scope, or 0 at top level. A def whose path has no scope row falls
        // back to the enclosing scope.
        Id scope = scopes_.empty() ? 0 : scopes_.back();
        const ir::StmtKind kind = s.kind();
        if (kind == ir::StmtKind::FunctionDef || kind == ir::StmtKind::AsyncFunctionDef || kind == ir::StmtKind::ClassDef) {
            auto found = scope_paths_.find(path_.view());
            if (found != scope_paths_.end()) scope = found->second;
        }
        scopes_.push_back(scope);
    }
    void leave_statement(const ir::Stmt&) { scopes_.pop_back(); }

    void definition(const ir::Stmt&, const ir::Text& name, const ir::Seq<ir::Expr>& decorators, bool is_function) {
        // A function named quorvel_elif or quorvel_params emits a definitional marker at the def's
        // own path; the name is then still checked as a reserved identifier.
        if (is_function && (name == "quorvel_elif" || name == "quorvel_params"))
            emit(name == "quorvel_elif" ? "elif" : "params", name.view(), path_.view(), name.view(),
                 flag::kDefinitionalContext);
        identifier(name.view(), flag::kDefinitionalContext, false, path_.view());
        for (std::size_t i = 0; i < decorators.size(); ++i) {
            // Only a quorvel_insert decorator with exactly one argument counts; its marker sits at
            // that decorator's path.
            if (!is_call_to(decorators[i], "quorvel_insert")) continue;
            const auto& call = decorators[i].as<ir::Call>();
            if (call.args.size() != 1) continue;
            emit("insert", "quorvel_insert", path_.child("decorator_list", static_cast<std::int32_t>(i)),
                 first_positional_name(call), flag::kDecoratorContext);
        }
    }
    // The only caller passing parameter as true, so the param-hole suffix counts for parameter
    // names alone.
    void parameter(const ir::Arg& arg) { identifier(arg.arg.view(), flag::kIdentifierContext, true, path_.view()); }
    void keyword_name(const ir::Keyword& keyword) {
        if (keyword.arg) identifier(keyword.arg->view(), flag::kIdentifierContext, false, path_.view());
    }
    void alias(const ir::Alias& alias) {
        identifier(alias.name.view(), flag::kIdentifierContext, false, path_.view());
        if (alias.asname) identifier(alias.asname->view(), flag::kIdentifierContext, false, path_.view());
    }
    void block_hole(const ir::Stmt&, const ir::Call& call) {
        emit("hole", "quorvel_hole", path_.view(), first_positional_name(call), flag::kCallContext);
    }
    void name(const ir::Name& name) { identifier(name.id.view(), flag::kIdentifierContext, false, path_.view()); }

    void call(const ir::Expr&, const ir::Call& c) {
        const ir::Text* callee = bare_name(*c.func);
        if (callee == nullptr) return;
        // quorvel_insert is a direct-call marker only with two arguments; the one-argument form is
        // taken as a decorator in definition().
        if (const CallForm* form = call_form(callee->view()); form && (form->callee != "quorvel_insert" || c.args.size() == 2))
            direct_call(*form, c);
        // A bare quorvel_ref call also emits a bind_external row when it has external=Name, so one
        // call can yield two marker rows.
        if (*callee == "quorvel_ref") external_binding(c);
    }
    // `obj.quorvel_ref(..., external=name)` binds its external name as the
    // bare form does, once the callee has been walked.
    void call_after_callee(const ir::Expr&, const ir::Call& c) {
        // The attribute form gets only the bind_external row: call_form needs a bare callee, so no
        // ref row is emitted for it here.
        if (const auto* attribute = c.func->get_if<ir::Attribute>(); attribute && attribute->attr == "quorvel_ref")
            external_binding(c);
    }

private:
    // A marker's id is the count of rows before it and doubles as its source order, so ids follow
    // emission order. Flags are the context first, then the statement-marker flag when the
    // marker's path equals its statement's path, then the extras. Needs a statement on scopes_ and
    // a scope row for its id.
    Id emit(std::string_view kind, std::string_view source_name, std::string_view ast_path,
            std::optional<std::string_view> resource, std::string_view context, Flags extras = {}) {
        const Id scope = scopes_.back();
        const std::string_view statement = statement_path();
        MarkerRow row;
        row.marker_id = package_.markers.size();
        row.source_order = row.marker_id;
        row.marker_kind = tables_.string(kind);
        row.source_name = tables_.string(source_name);
        row.operation_key = row.source_name;
        row.owner_path = package_.scopes[scope].owner_path;
        row.ast_path = tables_.ast_path(ast_path);
        row.statement_path = tables_.ast_path(statement);
        if (resource) row.resource_name = tables_.string(*resource);
        row.scope_id = scope;
        row.flags.push_back(context);
        if (ast_path == statement) row.flags.push_back(flag::kIsStatementMarker);
        row.flags.insert(row.flags.end(), extras.begin(), extras.end());
        package_.markers.push_back(std::move(row));
        return package_.markers.back().marker_id;
    }

    void identifier(std::string_view name, std::string_view context, bool parameter, std::string_view ast_path) {
        auto form = identifier_form(name, parameter);
        // Names without a reserved form emit nothing.
        if (!form) return;
        Flags extras;
        if (form->metadata) extras.push_back(flag::kIsMetadataMarker);
        emit(form->kind, form->source_name, ast_path, form->prefix, context, std::move(extras));
    }

    void direct_call(const CallForm& form, const ir::Call& c) {
        Flags extras;
        // keep markers are metadata; only import and pass markers read the bound and outer_bind
        // keywords.
        if (form.callee == "quorvel_keep") extras.push_back(flag::kIsMetadataMarker);
        if (form.callee == "quorvel_import" || form.callee == "quorvel_pass") {
            if (boundary_keyword(c, "bound")) extras.push_back(flag::kExplicitBindEnabled);
            if (boundary_keyword(c, "outer_bind")) extras.push_back(flag::kOuterBindEnabled);
        }
        const Id marker = emit(form.kind, form.callee, path_.view(), form.named ? first_positional_name(c) : std::nullopt,
                               flag::kCallContext, std::move(extras));
        if (form.callee == "quorvel_pyimport") pyimports.push_back(pyimport_occurrence(marker, c));
        // A comment marker row is emitted even when its first argument is not a string constant;
        // only string payloads become comment occurrences.
        if (form.callee == "quorvel_comment" && !c.args.empty()) {
            const auto* constant = c.args.front().get_if<ir::Constant>();
            if (constant != nullptr && constant->value.kind == ir::ConstantValue::Kind::Str)
                comments.push_back(CommentOccurrence{marker, constant->value.text()});
        }
    }

    // `bound=` / `outer_bind=`: absent or False gives false, True gives true.
    static bool boundary_keyword(const ir::Call& c, std::string_view name) {
        // bound=True gives true, a missing keyword false, and any non-literal value such as
        // bound=x throws SchemaError.
        const ir::Expr* value = keyword_value(c, name);
        if (value == nullptr) return false;
        const auto* constant = value->get_if<ir::Constant>();
        if (constant == nullptr || constant->value.kind != ir::ConstantValue::Kind::Bool)
            throw SchemaError("boundary keyword `" + std::string(name) + "` must be a literal True/False");
        return constant->value.boolean;
    }

    void external_binding(const ir::Call& c) {
        const ir::Expr* value = keyword_value(c, "external");
        if (value == nullptr) return;
        const ir::Text* name = bare_name(*value);
        if (name == nullptr) return;  // refused by template extraction before this walk
        // The marker sits at the path of the call's first argument slot, not at the call; a
        // non-Name external value emits nothing.
        emit("bind_external", "quorvel_bind_external", path_.child("args", 0), name->view(), flag::kCallContext);
    }

    static PyimportOccurrence pyimport_occurrence(Id marker, const ir::Call& c) {
        PyimportOccurrence occurrence{marker, std::nullopt, {}, std::nullopt, {}};
        // module=a.b gives [a, b]; a value that is not a dotted name leaves module absent.
        if (const ir::Expr* module = keyword_value(c, "module")) occurrence.module = dotted_name(*module);
        // A tuple or list counts only when all its elements are bare names: names=(a, f()) keeps
        // names empty. A single bare name gives one name.
        if (const ir::Expr* names = keyword_value(c, "names")) {
            const ir::Seq<ir::Expr>* elements = nullptr;
            if (const auto* tuple = names->get_if<ir::Tuple>()) elements = &tuple->elts;
            if (const auto* list = names->get_if<ir::List>()) elements = &list->elts;
            if (elements != nullptr) {
                std::vector<std::string> identifiers;
                bool all_names = true;
                for (const ir::Expr& element : *elements) {
                    const ir::Text* name = bare_name(element);
                    if (name == nullptr) {
                        all_names = false;
                        break;
                    }
                    identifiers.push_back(name->str());
                }
                if (all_names) occurrence.names = std::move(identifiers);
            } else if (const ir::Text* name = bare_name(*names)) {
                occurrence.names.push_back(name->str());
            }
        }
        if (const ir::Expr* as_name = keyword_value(c, "as_"))
            if (const ir::Text* name = bare_name(*as_name)) occurrence.as_name = name->str();
        // Any names make it a from-import; otherwise it is a plain import.
        occurrence.flags.push_back(occurrence.names.empty() ? flag::kPlainImport : flag::kFromImport);
        if (!occurrence.module) occurrence.flags.push_back(flag::kDynamicModule);
        return occurrence;
    }

    Package& package_;
    Tables& tables_;
    const std::unordered_map<std::string_view, Id>& scope_paths_;
    // One scope id per statement being walked, pushed and popped with the statement.
    std::vector<Id> scopes_;  // the scope of each statement being walked
};

// --- references and unrolled loops -------------------------------------------

// The marker rows by source name and AST path, for the rows that refer back
// to the marker of their call.
class MarkerLookup {
public:
    explicit MarkerLookup(const Package& package) : tables_(package.tables) {
        // try_emplace keeps the first marker when several share a source name and path.
        for (const MarkerRow& row : package.markers) by_name_and_path_.try_emplace({row.source_name, row.ast_path}, row.marker_id);
    }

    Id find(std::string_view source_name, std::string_view ast_path) const {
        // A string or path never interned cannot match any marker row, so that case also throws.
        auto name = tables_.find_string(source_name);
        auto path = tables_.find_ast_path(ast_path);
        if (name && path) {
            auto found = by_name_and_path_.find({*name, *path});
            if (found != by_name_and_path_.end()) return found->second;
        }
        // Every ref or unroll row thus requires a marker row emitted by the marker walk at the
        // same path.
        throw SchemaError("native package marker row is missing for " + std::string(source_name) + " at " +
                          std::string(ast_path));
    }

private:
    const Tables& tables_;
    std::map<std::pair<Id, Id>, Id> by_name_and_path_;
};

bool is_sentinel_attribute(const ir::Expr& e) {
    // Matches .quorvel_v or ._ on a direct quorvel_ref call, as in quorvel_ref(x).quorvel_v.
    const auto* attribute = e.get_if<ir::Attribute>();
    return attribute != nullptr && (attribute->attr == "quorvel_v" || attribute->attr == "_") &&
           is_call_to(*attribute->value, "quorvel_ref");
}

std::string_view context_name(ir::ExprContext context) {
    switch (context) {
    case ir::ExprContext::Load: return "load";
    case ir::ExprContext::Store: return "store";
    case ir::ExprContext::Del: return "delete";
    }
    // Reached only for a value outside the enumerators.
    return "load";
}

// The dotted text of `quorvel_ref("a.b")`: only a lone string argument whose
// every dot-separated part is an ASCII identifier.
std::optional<std::vector<std::string>> literal_path(const ir::Call& c) {
    // "a.b" gives [a, b]; "", "a..b" and "a." fail on an empty part, and any keyword or second
    // argument fails at once.
    if (c.args.size() != 1 || !c.keywords.empty()) return std::nullopt;
    const auto* constant = c.args.front().get_if<ir::Constant>();
    if (constant == nullptr || constant->value.kind != ir::ConstantValue::Kind::Str) return std::nullopt;
    std::vector<std::string> parts;
    std::string_view rest = constant->value.text().view();
    while (true) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (!is_ascii_identifier(part)) return std::nullopt;
        parts.emplace_back(part);
        if (dot == std::string_view::npos) return parts;
        rest.remove_prefix(dot + 1);
    }
}

std::string_view domain_shape(const ir::Expr& domain) {
    switch (domain.kind()) {
    case ir::ExprKind::Call: {
        const ir::Expr& callee = *domain.as<ir::Call>().func;
        const ir::Text* name = bare_name(callee);
        // An attribute callee is judged by its last part, so x.range(3) also counts as "range".
        if (const auto* attribute = callee.get_if<ir::Attribute>()) name = &attribute->attr;
        return name != nullptr && *name == "range" ? "range" : "call";
    }
    case ir::ExprKind::Name: return "name";
    case ir::ExprKind::List: return "list";
    case ir::ExprKind::Tuple: return "tuple";
    // Other domain kinds report their AST kind name.
    default: return ir::kind_name(domain);
    }
}

// Rows are appended as they are met; a row's values are interned in the
// order of the row's fields (for ref rows: kind, context, sentinel
// attribute, literal path; for unroll rows: the paths in field order, the
// domain shape, then the target's bindings).
class ReferenceWalk : public TemplateWalk<ReferenceWalk> {
public:
    ReferenceWalk(Package& package, const MarkerLookup& markers)
        : package_(package), tables_(package.tables), markers_(markers) {}

    // A quorvel_ref call or sentinel attribute standing alone as a statement throws; a for loop
    // over a quorvel_for call yields an unroll row.
    void enter_statement(const ir::Stmt& s) {
        if (const auto* expression = s.get_if<ir::ExprStmt>()) {
            if (is_call_to(*expression->value, "quorvel_ref") || is_sentinel_attribute(*expression->value))
                throw SchemaError("unsupported quorvel_ref statement context");
        }
        if (const auto* loop = s.get_if<ir::For>(); loop && is_call_to(*loop->iter, "quorvel_for")) unrolled_loop(*loop);
    }

    void attribute(const ir::Expr& e, const ir::Attribute& a) {
        if (!is_sentinel_attribute(e)) return;
        // The ref row is reported at the inner call's path, which matches the path of the marker
        // the call emitted.
        const std::string call_path = path_.child("value");
        reference(a.value->as<ir::Call>(), call_path, "sentinel_attribute", context_name(a.ctx), a.attr.view(),
                  flag::kSentinelAttribute);
        // Remembered so call() skips this node and the call yields one ref row rather than two.
        reported_ = &*a.value;
    }

    void call(const ir::Expr& e, const ir::Call& c) {
        if (&e == reported_ || !is_call_to(e, "quorvel_ref")) return;
        // The value form is always a load.
        reference(c, path_.view(), "value", "load", std::nullopt, flag::kValueForm);
    }

private:
    void reference(const ir::Call& c, std::string_view call_path, std::string_view kind, std::string_view context,
                   std::optional<std::string_view> sentinel, std::string_view form) {
        RefMarkerRow row;
        row.ref_marker_id = package_.ref_markers.size();
        // Throws when the marker walk emitted no quorvel_ref row at this path.
        row.marker_id = markers_.find("quorvel_ref", call_path);
        row.ref_kind = tables_.string(kind);
        row.context = tables_.string(context);
        if (sentinel) row.sentinel_attr = tables_.string(*sentinel);
        // Set only for a lone dotted string argument, as literal_path requires.
        if (auto parts = literal_path(c)) row.literal_path = tables_.path(*parts);
        row.flags = {form};
        package_.ref_markers.push_back(std::move(row));
    }

    // Every path is derived from the statement path by suffix, so iter is the statement path plus
    // "/iter"; the domain path is empty unless the call has exactly one argument.
    // quorvel_for(items) has shape "name" and becomes an external-domain candidate,
    // quorvel_for([1, 2]) has shape "list" and a literal domain, and quorvel_for(a, b) has no
    // domain, an empty shape and an invalid signature.
    void unrolled_loop(const ir::For& loop) {
        const std::string statement(statement_path());
        const std::string iter = statement + "/iter";
        const auto& call = loop.iter->as<ir::Call>();
        const bool has_domain = call.args.size() == 1;
        const ir::Expr* domain = has_domain ? &call.args.front() : nullptr;

        UnrollMarkerRow row;
        row.unroll_marker_id = package_.unroll_markers.size();
        // Finds the quorvel_for marker that the marker walk emitted at the iter call's path.
        row.marker_id = markers_.find("quorvel_for", iter);
        row.statement_path = tables_.ast_path(statement);
        row.iter_ast_path = tables_.ast_path(iter);
        row.target_ast_path = tables_.ast_path(statement + "/target");
        row.body_path = tables_.ast_path(statement + "/body");
        row.domain_ast_path = tables_.ast_path(has_domain ? iter + "/args[0]" : std::string());
        if (!loop.orelse.empty()) row.orelse_path = tables_.ast_path(statement + "/orelse");
        const std::string_view shape = domain ? domain_shape(*domain) : std::string_view();
        row.domain_shape = tables_.string(shape);
        std::vector<ir::Text> bound;
        ir::collect_target_names(*loop.target, bound);
        row.target_bindings = tables_.binding_set(strings_of(bound));

        row.flags = {flag::kStatementContext, flag::kForStatement};
        if (!loop.orelse.empty()) row.flags.push_back(flag::kHasElse);
        if (!has_domain || !call.keywords.empty()) row.flags.push_back(flag::kInvalidSignature);
        // A target binding no names is flagged unsupported.
        row.flags.push_back(bound.empty() ? flag::kUnsupportedTarget : flag::kSimpleTarget);
        if (shape == "list" || shape == "tuple" || shape == "range") row.flags.push_back(flag::kLiteralDomain);
        else if (shape == "name") row.flags.push_back(flag::kExternalDomainCandidate);
        package_.unroll_markers.push_back(std::move(row));
    }

    Package& package_;
    Tables& tables_;
    const MarkerLookup& markers_;
    const ir::Expr* reported_ = nullptr;  // the call of the last sentinel attribute
};

// --- the steps ------------------------------------------------------------------

void inventory_rows(Package& package, const std::vector<extract::MarkerRecord>& records) {
    Tables& t = package.tables;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const extract::MarkerRecord& r = records[i];
        LocatorRow locator;
        locator.locator_id = i;
        locator.ast_path = t.ast_path(r.ast_path);
        locator.role_key = t.string(r.role_key());
        locator.authored_summary = t.string(r.authored_summary);
        locator.materialization_anchor = t.string(r.operation());
        package.locators.push_back(locator);

        RecordRow record;
        record.template_record_id = i;
        record.locator_id = i;
        record.surface_key = t.string(r.surface_key());
        if (!r.resource_name.empty()) record.resource_name = t.string(r.resource_name);
        record.inventory_kind = t.string(r.inventory_kind());
        record.owner_path = t.path(r.owner_path);
        record.semantic_summary = t.string(r.semantic_summary);
        package.records.push_back(record);
    }
}

// Binding lists are moved out of the drafts, which are not read again.
void scope_rows(Package& package, std::vector<ScopeDraft>& drafts) {
    Tables& t = package.tables;
    for (std::size_t id = 0; id < drafts.size(); ++id) {
        ScopeDraft& d = drafts[id];
        ScopeRow row;
        row.scope_id = id;
        row.parent_scope_id = d.parent;
        row.scope_kind = t.string(d.kind);
        row.ast_path = t.ast_path(d.ast_path);
        row.owner_path = t.path(d.owner_path);
        row.local_bindings = t.binding_set(std::move(d.local_bindings));
        row.arguments = t.binding_set(std::move(d.arguments));
        row.start_line = d.start_line;
        package.scopes.push_back(row);
    }
}

// Each occurrence yields one pyimport row, plus managed-import rows: one per listed name, with the
// name as both symbol and local; otherwise one for as_ with no symbol; otherwise one for a
// single-part module named after it. module=a.b without names or as_ yields none.
void import_rows(Package& package, std::vector<PyimportOccurrence>& occurrences) {
    Tables& t = package.tables;
    for (PyimportOccurrence& o : occurrences) {
        const MarkerRow& marker = package.markers[o.marker_id];
        PyimportMarkerRow row;
        row.pyimport_marker_id = package.pyimport_markers.size();
        row.marker_id = o.marker_id;
        if (o.module) row.module_path = t.path(*o.module);
        for (const std::string& name : o.names) row.names.push_back(t.string(name));
        if (o.as_name) row.as_name = t.string(*o.as_name);
        row.flags = o.flags;
        package.pyimport_markers.push_back(std::move(row));

        auto managed = [&](std::optional<std::vector<std::string>> module, const std::string* symbol,
                           const std::string& local) {
            ManagedImportRow m;
            m.managed_import_id = package.managed_imports.size();
            m.marker_id = o.marker_id;
            m.source_order = marker.source_order;
            m.scope_id = marker.scope_id;
            if (module) m.module_path = t.path(*module);
            if (symbol) m.original_symbol = t.string(*symbol);
            m.final_local_name = t.string(local);
            m.flags = o.flags;
            package.managed_imports.push_back(std::move(m));
        };
        if (!o.names.empty()) {
            for (const std::string& name : o.names) managed(o.module, &name, name);
        } else if (o.as_name) {
            managed(o.module, nullptr, *o.as_name);
        } else if (o.module && o.module->size() == 1) {
            managed(o.module, nullptr, o.module->front());
        }
    }
}

void comment_rows(Package& package, const std::vector<CommentOccurrence>& occurrences) {
    for (const CommentOccurrence& o : occurrences) {
        CommentMarkerRow row;
        row.comment_marker_id = package.comment_markers.size();
        row.marker_id = o.marker_id;
        row.payload = package.tables.string(o.payload.view());
        // Every comment row carries the same two flags.
        row.flags = {flag::kStripForExecutable, flag::kPreserveForCommentedSource};
        package.comment_markers.push_back(std::move(row));
    }
}

}  // namespace

Package extract_package(const PackageInputs& in) {
    Package package;
    Tables& t = package.tables;
    t.string(in.bundle_signature);
    t.string(in.template_key);
    t.string(in.source_summary);

    inventory_rows(package, in.records);

    // The line index lives only for the scope analysis.
    std::vector<ScopeDraft> drafts;
    {
        const ir::LineIndex lines(in.module.source.view());
        ScopeAnalysis(lines, drafts).module(in.module, in.line_number);
    }
    scope_rows(package, drafts);

    // Keys view interned paths; the module scope is left out, so its empty path maps to no scope.
    std::unordered_map<std::string_view, Id> scope_paths;
    for (const ScopeRow& scope : package.scopes)
        if (scope.scope_id != 0) scope_paths.emplace(t.ast_path_at(scope.ast_path), scope.scope_id);
    // Must follow scope_rows, since emit reads scope rows by id.
    MarkerWalk markers(package, scope_paths);
    markers.walk_module(in.module);

    import_rows(package, markers.pyimports);
    comment_rows(package, markers.comments);

    // Built after the marker walk so that it holds every marker row.
    const MarkerLookup lookup(package);
    ReferenceWalk(package, lookup).walk_module(in.module);
    return package;
}

}  // namespace qv::package
