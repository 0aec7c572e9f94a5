/*
 * Finds literal references and unrolled loops during the template walk and later turns them into
 * ref and unroll marker rows. ReferenceRules appends one finding per occurrence in walk order, and
 * a statement that is only a reference ends collection with a refusal. append_reference_rows runs
 * once every marker row exists: MarkerLookup indexes those rows by source name and AST path, each
 * finding is matched to its call's marker row, and a SchemaError is raised at the refusal or at a
 * finding with no marker row.
 */
#include "package/reference_rules.h"

#include <map>
#include <utility>

#include "extract/markers.h"
#include "ir/bindings.h"
#include "package/shapes.h"
#include "support/errors.h"

namespace qv::package {
namespace {

using extract::bare_name;
using extract::is_call_to;

// True only for an attribute named `quorvel_v` or `_` on a Ref marker call, so
// `quorvel_ref("a")._` matches while `x._` and `quorvel_ref("a").y` do not.
bool is_sentinel_attribute(const ir::Expr& e) {
    const auto* attribute = e.get_if<ir::Attribute>();
    return attribute != nullptr && (attribute->attr == "quorvel_v" || attribute->attr == "_") &&
           is_call_to(*attribute->value, ir::Marker::Ref);
}

// The return after the switch covers values outside the three enumerators.
std::string_view context_name(ir::ExprContext context) {
    switch (context) {
    case ir::ExprContext::Load: return "load";
    case ir::ExprContext::Store: return "store";
    case ir::ExprContext::Del: return "delete";
    }
    return "load";
}

// The dotted text of `quorvel_ref("a.b")`: only a lone string argument whose
// every dot-separated part is an ASCII identifier.
std::optional<std::vector<std::string>> literal_path(const ir::Call& c) {
    // `quorvel_ref(x)`, `quorvel_ref("a", "b")` and `quorvel_ref("a", k=1)` all give no path.
    if (c.args.size() != 1 || !c.keywords.empty()) return std::nullopt;
    const auto* constant = c.args.front().get_if<ir::Constant>();
    if (constant == nullptr || constant->value.kind != ir::ConstantValue::Kind::Str) return std::nullopt;
    std::vector<std::string> parts;
    std::string_view rest = constant->value.text().view();
    // For "a.b" the first pass takes "a" and drops "a.", the second finds no dot, takes all of "b"
    // and returns {"a", "b"}; one failing part discards the whole path.
    while (true) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (!is_ascii_identifier(part)) return std::nullopt;
        parts.emplace_back(part);
        if (dot == std::string_view::npos) return parts;
        rest.remove_prefix(dot + 1);
    }
}

// Shape of a loop domain: calls named `range` by bare or attribute name (`range(3)`, `m.range(3)`)
// give "range", other calls "call", and any kind other than name, list and tuple gives its class
// name.
std::string_view domain_shape(const ir::Expr& domain) {
    switch (domain.kind()) {
    case ir::ExprKind::Call: {
        const ir::Expr& callee = *domain.as<ir::Call>().func;
        const ir::Text* name = bare_name(callee);
        if (const auto* attribute = callee.get_if<ir::Attribute>()) name = &attribute->attr;
        return name != nullptr && *name == "range" ? "range" : "call";
    }
    case ir::ExprKind::Name: return "name";
    case ir::ExprKind::List: return "list";
    case ir::ExprKind::Tuple: return "tuple";
    default: return ir::kind_name(domain);  // the `ast` class name
    }
}

// The marker rows by source name and AST path.
class MarkerLookup {
public:
    // try_emplace keeps the first marker row when two share a source name and AST path.
    explicit MarkerLookup(const Package& package) : tables_(package.tables) {
        for (const MarkerRow& row : package.markers)
            by_name_and_path_.try_emplace({row.source_name, row.ast_path}, row.marker_id);
    }

    // A name or path absent from the tables takes the same error as a pair with no row.
    Id find(std::string_view source_name, std::string_view ast_path) const {
        auto name = tables_.find_string(source_name);
        auto path = tables_.find_ast_path(ast_path);
        if (name && path) {
            auto found = by_name_and_path_.find({*name, *path});
            if (found != by_name_and_path_.end()) return found->second;
        }
        throw SchemaError("native package marker row is missing for " + std::string(source_name) + " at " +
                          std::string(ast_path));
    }

private:
    const Tables& tables_;
    std::map<std::pair<Id, Id>, Id> by_name_and_path_;
};

}  // namespace

void ReferenceRules::enter_statement(const ir::Stmt& s) {
    // Once a refusal is the last finding every hook returns at once, so findings stop at the first
    // refused statement.
    if (done()) return;
    if (const auto* expression = s.get_if<ir::ExprStmt>()) {
        if (is_call_to(*expression->value, ir::Marker::Ref) || is_sentinel_attribute(*expression->value)) {
            findings.emplace_back(StatementContextReference{});
            return;
        }
    }
    const auto* loop = s.get_if<ir::For>();
    if (loop == nullptr || !is_call_to(*loop->iter, ir::Marker::For)) return;
    const auto& call = loop->iter->as<ir::Call>();
    // has_domain needs exactly one positional argument; without it, as in `quorvel_for()`,
    // domain_shape stays empty.
    LoopOccurrence found{at_.statement(), !loop->orelse.empty(), call.args.size() == 1, !call.keywords.empty(), {}, {}};
    if (found.has_domain) found.domain_shape = domain_shape(call.args.front());
    std::vector<ir::Text> bound;
    // A target binding no names leaves target_names empty, which later flags the row
    // kUnsupportedTarget.
    ir::collect_target_names(*loop->target, bound);
    found.target_names = strings_of(bound);
    findings.emplace_back(std::move(found));
}

void ReferenceRules::attribute(const ir::Expr& e, const ir::Attribute& a) {
    if (done() || !is_sentinel_attribute(e)) return;
    // The recorded path is the inner quorvel_ref call, where its marker row lives; the context is
    // the attribute's, so `quorvel_ref("a").quorvel_v = 1` records "store".
    findings.emplace_back(ReferenceOccurrence{at_.child(ir::Field::value), "sentinel_attribute", context_name(a.ctx), a.attr.str(),
                                              literal_path(a.value->as<ir::Call>()), flag::kSentinelAttribute});
    // call() skips this expression by pointer, which relies on the walk visiting an attribute
    // before the call inside it.
    reported_ = &*a.value;  // the call inside is not reported again
}

void ReferenceRules::call(const ir::Expr& e, const ir::Call& c) {
    if (done() || &e == reported_ || !is_call_to(e, ir::Marker::Ref)) return;
    findings.emplace_back(ReferenceOccurrence{at_.here(), "value", "load", std::nullopt, literal_path(c), flag::kValueForm});
}

// A row's values are interned in the order of the row's fields: for ref
// rows the kind, context, sentinel attribute and literal path; for unroll
// rows the paths in field order, the domain shape, then the target's
// bindings.
void append_reference_rows(Package& package, const std::vector<ReferenceFinding>& findings) {
    Tables& t = package.tables;
    const MarkerLookup markers(package);
    for (const ReferenceFinding& finding : findings) {
        // Rows of earlier findings stay appended when this throws.
        if (std::holds_alternative<StatementContextReference>(finding))
            throw SchemaError("unsupported quorvel_ref statement context");
        if (const auto* ref = std::get_if<ReferenceOccurrence>(&finding)) {
            RefMarkerRow row;
            row.ref_marker_id = package.ref_markers.size();
            row.marker_id = markers.find(ir::marker_callee(ir::Marker::Ref), ref->call_path);
            row.ref_kind = t.string(ref->kind);
            row.context = t.string(ref->context);
            if (ref->sentinel_attr) row.sentinel_attr = t.string(*ref->sentinel_attr);
            if (ref->literal_path) row.literal_path = t.path(*ref->literal_path);
            row.flags = {ref->form_flag};
            package.ref_markers.push_back(std::move(row));
            continue;
        }
        const auto& loop = std::get<LoopOccurrence>(finding);
        const std::string& statement = loop.statement_path;
        // The quorvel_for call is the loop's iter child, so its marker row sits at
        // "<statement>/iter".
        const std::string iter = statement + "/iter";
        UnrollMarkerRow row;
        row.unroll_marker_id = package.unroll_markers.size();
        row.marker_id = markers.find(ir::marker_callee(ir::Marker::For), iter);
        row.statement_path = t.ast_path(statement);
        row.iter_ast_path = t.ast_path(iter);
        row.target_ast_path = t.ast_path(statement + "/target");
        row.body_path = t.ast_path(statement + "/body");
        // Without a domain the empty AST path is interned, so the field always holds an id.
        row.domain_ast_path = t.ast_path(loop.has_domain ? iter + "/args[0]" : std::string());
        if (loop.has_else) row.orelse_path = t.ast_path(statement + "/orelse");
        row.domain_shape = t.string(loop.domain_shape);
        row.target_bindings = t.binding_set(loop.target_names);

        row.flags = {flag::kStatementContext, flag::kForStatement};
        if (loop.has_else) row.flags.push_back(flag::kHasElse);
        if (!loop.has_domain || loop.has_keywords) row.flags.push_back(flag::kInvalidSignature);
        row.flags.push_back(loop.target_names.empty() ? flag::kUnsupportedTarget : flag::kSimpleTarget);
        // E.g. `for i in quorvel_for([1, 2]):` gets statement_context, for_statement,
        // simple_target and literal_domain; a name domain gets external_domain_candidate, and a
        // "call" or empty shape gets neither.
        if (loop.domain_shape == "list" || loop.domain_shape == "tuple" || loop.domain_shape == "range")
            row.flags.push_back(flag::kLiteralDomain);
        else if (loop.domain_shape == "name")
            row.flags.push_back(flag::kExternalDomainCandidate);
        package.unroll_markers.push_back(std::move(row));
    }
}

}  // namespace qv::package
