/*
 * Turns reserved identifier names, marker calls and insert decorators met during an AST walk into
 * marker rows in the package. Each row carries its scope, its AST and statement paths, a context
 * flag and an optional resource name. The walk must call enter_statement before the other hooks
 * for a statement, because emit reads the scope on top of scopes_. Each row's id is its index in
 * package_.markers and also its source order. Pyimport and comment markers are also kept as
 * occurrences, which append_import_rows and append_comment_rows later expand into their own tables
 * by looking markers up through that id.
 */
#include "package/marker_rules.h"

#include "extract/markers.h"
#include "ir/markers.h"
#include "package/shapes.h"
#include "support/errors.h"

namespace qv::package {
namespace {

using extract::bare_name;
using extract::dotted_name;
using extract::keyword_value;
using extract::before_suffix;
using extract::is_call_to;

// A reserved identifier form: its marker kind, source name, the identifier
// before the suffix, and whether it is metadata.
struct IdentifierForm {
    std::string_view kind;
    std::string_view source_name;
    std::string_view prefix;
    bool metadata;
};

// Suffixes are tried in the order arg, keep, then (parameters only) param
// hole; a prefix that is not an ASCII identifier makes no marker.
std::optional<IdentifierForm> identifier_form(std::string_view name, bool parameter) {
    struct Suffix {
        std::string_view suffix, kind, source_name;
        bool metadata, parameters_only;
    };
    // The order of this table matters: the first suffix that matches decides the form, and later
    // suffixes are not tried.
    static constexpr Suffix kSuffixes[] = {
        {extract::kArgSuffix, "arg_identifier", "quorvel_arg_identifier", true, false},
        {extract::kKeepSuffix, "keep_identifier", "quorvel_keep_identifier", true, false},
        {extract::kParamHoleSuffix, "param_hole_identifier", "quorvel_param_hole_identifier", false, true},
    };
    // Every suffix ends in "__": most identifiers are out at the first look.
    if (!name.ends_with("__")) return std::nullopt;
    for (const Suffix& s : kSuffixes) {
        // The param hole suffix is only recognised on parameters, so a plain name ending in it
        // makes no marker unless an earlier suffix also matches.
        if (s.parameters_only && !parameter) continue;
        if (auto stem = before_suffix(name, s.suffix)) {
            // A matching suffix with a non-identifier stem ends the search at once instead of
            // falling through to the remaining suffixes.
            if (!is_ascii_identifier(*stem)) return std::nullopt;
            return IdentifierForm{s.kind, s.source_name, *stem, s.metadata};
        }
    }
    return std::nullopt;
}

// Only a bare Name in the first positional slot counts as the resource. No arguments, or an
// attribute or literal first, gives no resource.
std::optional<std::string_view> first_positional_name(const ir::Call& call) {
    if (call.args.empty()) return std::nullopt;
    if (const ir::Text* name = bare_name(call.args.front())) return name->view();
    return std::nullopt;
}

// `names=`: a tuple or list of Names, or a single Name; anything else names
// nothing.
std::vector<std::string> imported_names(const ir::Expr& names) {
    const ir::Seq<ir::Expr>* elements = nullptr;
    if (const auto* tuple = names.get_if<ir::Tuple>()) elements = &tuple->elts;
    if (const auto* list = names.get_if<ir::List>()) elements = &list->elts;
    std::vector<std::string> out;
    // Neither a tuple nor a list, so the expression can only name something as a single bare Name.
    if (elements == nullptr) {
        if (const ir::Text* name = bare_name(names)) out.push_back(name->str());
        return out;
    }
    for (const ir::Expr& element : *elements) {
        const ir::Text* name = bare_name(element);
        // One non-Name element discards the whole sequence, so `(a, b.c)` yields an empty vector
        // rather than just `a`.
        if (name == nullptr) return {};
        out.push_back(name->str());
    }
    return out;
}

PyimportOccurrence pyimport_occurrence(Id marker, const ir::Call& c) {
    // The module and as_ name start unset and names starts empty, so keywords that are absent or
    // unreadable leave them that way.
    PyimportOccurrence occurrence{marker, std::nullopt, {}, std::nullopt, {}};
    if (const ir::Expr* module = keyword_value(c, "module")) occurrence.module = dotted_name(*module);
    if (const ir::Expr* names = keyword_value(c, "names")) occurrence.names = imported_names(*names);
    if (const ir::Expr* as_name = keyword_value(c, "as_"))
        if (const ir::Text* name = bare_name(*as_name)) occurrence.as_name = name->str();
    // Empty names covers three cases: the keyword is absent, the sequence is empty, or
    // imported_names refused it. All three are flagged as a plain import.
    occurrence.flags.push_back(occurrence.names.empty() ? flag::kPlainImport : flag::kFromImport);
    // The module counts as dynamic when the `module=` keyword is missing or is not a dotted name.
    if (!occurrence.module) occurrence.flags.push_back(flag::kDynamicModule);
    return occurrence;
}

// `bound=` / `outer_bind=`: absent or False gives false, True gives true.
bool boundary_keyword(const ir::Call& c, std::string_view name) {
    const ir::Expr* value = keyword_value(c, name);
    if (value == nullptr) return false;
    const auto* constant = value->get_if<ir::Constant>();
    // Any other value, including a variable holding a bool, throws SchemaError out of call() and
    // stops the walk.
    if (constant == nullptr || constant->value.kind != ir::ConstantValue::Kind::Bool)
        throw SchemaError("boundary keyword `" + std::string(name) + "` must be a literal True/False");
    return constant->value.boolean;
}

}  // namespace

// Direct-call markers: the marker, its kind in the rows, and whether the
// first positional Name is the resource.
struct CallForm {
    ir::Marker marker;
    std::string_view kind;
    bool named;

    std::string_view callee() const { return ir::marker_callee(marker); }
};

namespace {

constexpr CallForm kCallForms[] = {
    {ir::Marker::Ref, "ref", false},
    {ir::Marker::For, "unroll", false},
    {ir::Marker::Comment, "comment", false},
    {ir::Marker::Pyimport, "pyimport", false},
    {ir::Marker::Elif, "elif", true},
    {ir::Marker::Hole, "hole", true},
    {ir::Marker::Pass, "pass", true},
    {ir::Marker::Keep, "keep", true},
    {ir::Marker::Import, "import", true},
    {ir::Marker::Export, "export", true},
    {ir::Marker::Funcargs, "funcargs", false},
    {ir::Marker::BindExternal, "bind_external", true},
    {ir::Marker::Insert, "insert", true},
};

constexpr std::string_view kInsert = ir::marker_callee(ir::Marker::Insert);

const CallForm* call_form(std::string_view callee) {
    const std::optional<ir::Marker> marker = ir::marker_named(callee);
    if (!marker) return nullptr;
    for (const CallForm& form : kCallForms)
        if (form.marker == *marker) return &form;
    return nullptr;
}

}  // namespace

void MarkerRules::enter_statement(const ir::Stmt& s) {
    // A marker belongs to the innermost scope whose statement is the one
    // being walked or encloses it: the scope a def or class opens holds the
    // markers on its own name, parameters and decorators.
    Id scope = scopes_.empty() ? 0 : scopes_.back();
    const ir::StmtKind kind = s.kind();
    if (kind == ir::StmtKind::FunctionDef || kind == ir::StmtKind::AsyncFunctionDef || kind == ir::StmtKind::ClassDef) {
        // scopes_defined_by_ is keyed by statement address, so only the very node objects used to
        // build that map get their own scope. Other statements inherit the enclosing scope.
        if (auto found = scopes_defined_by_.find(&s); found != scopes_defined_by_.end()) scope = found->second;
    }
    scopes_.push_back(scope);
}

void MarkerRules::definition(const ir::Text& name, const ir::Seq<ir::Expr>& decorators, bool is_function) {
    // The elif and params definitional markers apply to function definitions only, and their
    // resource is the function's own name.
    if (is_function && (ir::is_marker(name, ir::Marker::Elif) || ir::is_marker(name, ir::Marker::Params)))
        emit(ir::is_marker(name, ir::Marker::Elif) ? "elif" : "params", name.view(), at_.here(), name.view(), flag::kDefinitionalContext);
    // The definition's name is also checked for a reserved identifier form. The parameter argument
    // is false, so the param hole suffix is ignored here.
    identifier(name.view(), flag::kDefinitionalContext, false);
    for (std::size_t i = 0; i < decorators.size(); ++i) {
        if (!is_call_to(decorators[i], ir::Marker::Insert)) continue;
        const auto& call = decorators[i].as<ir::Call>();
        // Only a one-argument insert decorator makes a row here. Its path is the decorator's slot
        // in decorator_list, not the definition.
        if (call.args.size() != 1) continue;
        emit("insert", kInsert, at_.child(ir::Field::decorator_list, static_cast<std::int32_t>(i)), first_positional_name(call),
             flag::kDecoratorContext);
    }
}

void MarkerRules::block_hole(const ir::Call& call) {
    // The resource is the first positional bare Name, if any, and the row sits at the current
    // node.
    emit("hole", ir::marker_callee(ir::Marker::Hole), at_.here(), first_positional_name(call), flag::kCallContext);
}

void MarkerRules::call(const ir::Call& c) {
    const ir::Text* callee = bare_name(*c.func);
    if (callee == nullptr) return;
    // call_form yields only the markers listed in kCallForms. Insert is taken as a direct call
    // only with exactly two positional arguments; other counts make no row here.
    if (const CallForm* form = call_form(callee->view()); form && (form->marker != ir::Marker::Insert || c.args.size() == 2))
        direct_call(*form, c);
    // A ref call can produce two rows, the ref row first and then bind_external. The bind_external
    // row therefore always has the higher id.
    if (ir::is_marker(*callee, ir::Marker::Ref)) external_binding(c);
}

// `obj.quorvel_ref(..., external=name)` binds its external name as the bare
// form does, once the callee has been walked (as the template inventory
// records it).
void MarkerRules::call_after_callee(const ir::Call& c) {
    if (const auto* attribute = c.func->get_if<ir::Attribute>(); attribute && ir::is_marker(attribute->attr, ir::Marker::Ref))
        external_binding(c);
}

Id MarkerRules::emit(std::string_view kind, std::string_view source_name, const std::string& ast_path,
                     std::optional<std::string_view> resource, std::string_view context, Flags extras) {
    // Precondition: scopes_ is non-empty, which enter_statement guarantees for the statement being
    // walked.
    const Id scope = scopes_.back();
    const std::string statement = at_.statement();
    MarkerRow row;
    // The id is the vector size before the push, so ids run 0, 1, 2, ... with no gaps and equal
    // the row's index.
    row.marker_id = package_.markers.size();
    row.source_order = row.marker_id;
    row.marker_kind = tables_.string(kind);
    row.source_name = tables_.string(source_name);
    // The operation key is the same interned string as the source name.
    row.operation_key = row.source_name;
    row.owner_path = package_.scopes[scope].owner_path;  // interned with the scope
    row.ast_path = tables_.ast_path(ast_path);
    row.statement_path = tables_.ast_path(statement);
    if (resource) row.resource_name = tables_.string(*resource);
    row.scope_id = scope;
    // The context flag is always the first flag, and the extras come after the statement-marker
    // flag.
    row.flags.push_back(context);
    // The marker counts as a statement marker when the current node is the statement itself, for
    // example a bare call on its own line.
    if (ast_path == statement) row.flags.push_back(flag::kIsStatementMarker);
    row.flags.insert(row.flags.end(), extras.begin(), extras.end());
    package_.markers.push_back(std::move(row));
    return package_.markers.back().marker_id;
}

void MarkerRules::identifier(std::string_view name, std::string_view context, bool parameter) {
    auto form = identifier_form(name, parameter);
    if (!form) return;
    Flags extras;
    if (form->metadata) extras.push_back(flag::kIsMetadataMarker);
    // The resource is the stem before the suffix, and metadata forms add the metadata flag.
    emit(form->kind, form->source_name, at_.here(), form->prefix, context, std::move(extras));
}

void MarkerRules::direct_call(const CallForm& form, const ir::Call& c) {
    Flags extras;
    if (form.marker == ir::Marker::Keep) extras.push_back(flag::kIsMetadataMarker);
    if (form.marker == ir::Marker::Import || form.marker == ir::Marker::Pass) {
        // These keywords are read only for import and pass, so `bound=` on any other marker is
        // never checked or rejected.
        if (boundary_keyword(c, "bound")) extras.push_back(flag::kExplicitBindEnabled);
        if (boundary_keyword(c, "outer_bind")) extras.push_back(flag::kOuterBindEnabled);
    }
    const Id marker = emit(form.kind, form.callee(), at_.here(), form.named ? first_positional_name(c) : std::nullopt,
                           flag::kCallContext, std::move(extras));
    // The occurrence is keyed by the freshly emitted id, and append_import_rows later uses that id
    // to find the row.
    if (form.marker == ir::Marker::Pyimport) pyimports.push_back(pyimport_occurrence(marker, c));
    // A comment marker always gets its row. It gets a comment occurrence only when its first
    // positional argument is a string literal.
    if (form.marker == ir::Marker::Comment && !c.args.empty()) {
        const auto* constant = c.args.front().get_if<ir::Constant>();
        if (constant != nullptr && constant->value.kind == ir::ConstantValue::Kind::Str)
            comments.push_back(CommentOccurrence{marker, constant->value.text()});
    }
}

void MarkerRules::external_binding(const ir::Call& c) {
    const ir::Expr* value = keyword_value(c, "external");
    if (value == nullptr) return;
    const ir::Text* name = bare_name(*value);
    if (name == nullptr) return;  // refused by template extraction before this walk
    // The row's path is the call's first-argument child, and its resource is the name given in
    // `external=`.
    emit("bind_external", ir::marker_callee(ir::Marker::BindExternal), at_.child(ir::Field::args, 0), name->view(), flag::kCallContext);
}

void append_import_rows(Package& package, const std::vector<PyimportOccurrence>& occurrences) {
    Tables& t = package.tables;
    for (const PyimportOccurrence& o : occurrences) {
        // This lookup depends on marker ids being indices into package.markers, so the occurrences
        // must come from the walk that filled this same package.
        const MarkerRow& marker = package.markers[o.marker_id];
        PyimportMarkerRow row;
        row.pyimport_marker_id = package.pyimport_markers.size();
        row.marker_id = o.marker_id;
        if (o.module) row.module_path = t.path(*o.module);
        for (const std::string& name : o.names) row.names.push_back(t.string(name));
        if (o.as_name) row.as_name = t.string(*o.as_name);
        row.flags = o.flags;
        package.pyimport_markers.push_back(std::move(row));

        // Each managed import copies the marker's source order and scope, and reuses the
        // pyimport's flags unchanged.
        auto managed = [&](const std::optional<std::vector<std::string>>& module, const std::string* symbol,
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
        // `names=(a, b)` gives two rows with the local name equal to the symbol. With no names,
        // `as_=x` gives one row named x. `module=os` alone gives one row named os, while a dotted
        // module such as `a.b` with no names or as_ gives none.
        if (!o.names.empty()) {
            for (const std::string& name : o.names) managed(o.module, &name, name);
        } else if (o.as_name) {
            managed(o.module, nullptr, *o.as_name);
        } else if (o.module && o.module->size() == 1) {
            managed(o.module, nullptr, o.module->front());
        }
    }
}

void append_comment_rows(Package& package, const std::vector<CommentOccurrence>& occurrences) {
    for (const CommentOccurrence& o : occurrences) {
        CommentMarkerRow row;
        row.comment_marker_id = package.comment_markers.size();
        row.marker_id = o.marker_id;
        row.payload = package.tables.string(o.payload.view());
        // Every comment row gets the same fixed pair of flags: strip it from the executable and
        // keep it in the commented source.
        row.flags = {flag::kStripForExecutable, flag::kPreserveForCommentedSource};
        package.comment_markers.push_back(std::move(row));
    }
}

}  // namespace qv::package
