/*
 * Builds a template's package in fixed stages: three header strings are interned, then one locator
 * row and one record row per inventory record, then scope rows from find_scopes, then a single
 * template walk whose results become import, comment and reference rows. PackageWalk forwards each
 * walk callback to MarkerRules, ReferenceRules or both, and both rule sets share the walk's
 * position(). interrupt::poll runs between the stages, so an interrupt can stop the build before
 * the next stage starts.
 */
#include "package/build.h"

#include <string>
#include <utility>

#include "extract/markers.h"
#include "package/marker_rules.h"
#include "package/reference_rules.h"
#include "package/scopes.h"
#include "package/template_walk.h"
#include "support/interrupt.h"

namespace qv::package {
namespace {

// One pass over the template applies the marker rules and finds references
// and unrolled loops; each rule set keeps its own decisions.
class PackageWalk : public TemplateWalk<PackageWalk> {
public:
    // Both rule sets get this walk's position(), so they read the same current location as the
    // walk advances; only the marker rules also see the package and the scope map.
    PackageWalk(Package& package, const std::unordered_map<const ir::Stmt*, Id>& scopes_defined_by)
        : markers(package, scopes_defined_by, position()), references(position()) {}

    MarkerRules markers;
    ReferenceRules references;

    // Plain code holds no marker and no reference.
    bool wants(const ir::Module& module, const ir::Stmt& s) { return extract::may_hold_markers(module, s); }

    // Markers see each statement before references do; only markers are told when a statement
    // ends.
    void enter_statement(const ir::Stmt& s) {
        markers.enter_statement(s);
        references.enter_statement(s);
    }
    void leave_statement(const ir::Stmt&) { markers.leave_statement(); }
    // Only the name, decorators and kind reach the marker rules; the statement node itself is
    // dropped.
    void definition(const ir::Stmt&, const ir::Text& name, const ir::Seq<ir::Expr>& decorators, bool is_function) {
        markers.definition(name, decorators, is_function);
    }
    void parameter(const ir::Arg& arg) { markers.parameter(arg); }
    void keyword_name(const ir::Keyword& keyword) { markers.keyword_name(keyword); }
    void alias(const ir::Alias& alias) { markers.alias(alias); }
    void block_hole(const ir::Stmt&, const ir::Call& call) { markers.block_hole(call); }
    void name(const ir::Name& name) { markers.name(name); }
    // A call goes to markers first, then to references, which also get the expression that holds
    // the call.
    void call(const ir::Expr& e, const ir::Call& c) {
        markers.call(c);
        references.call(e, c);
    }
    void call_after_callee(const ir::Expr&, const ir::Call& c) { markers.call_after_callee(c); }
    void attribute(const ir::Expr& e, const ir::Attribute& a) { references.attribute(e, a); }
};

// Each inventory record yields one locator and one record row, both numbered by the record's index
// i, so record i always points at locator i.
void append_inventory_rows(Package& package, const std::vector<extract::MarkerRecord>& records) {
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
        // An empty resource name leaves the field unset.
        if (!r.resource_name.empty()) record.resource_name = t.string(r.resource_name);
        record.inventory_kind = t.string(r.inventory_kind());
        record.owner_path = t.path(r.owner_path);
        record.semantic_summary = t.string(r.semantic_summary);
        package.records.push_back(record);
    }
}

// Each scope row takes its draft's index as id; the parent id is copied as given.
void append_scope_rows(Package& package, const std::vector<ScopeDraft>& drafts) {
    Tables& t = package.tables;
    for (std::size_t id = 0; id < drafts.size(); ++id) {
        const ScopeDraft& d = drafts[id];
        ScopeRow row;
        row.scope_id = id;
        row.parent_scope_id = d.parent;
        row.scope_kind = t.string(d.kind);
        row.ast_path = t.ast_path(d.ast_path);
        row.owner_path = t.path(d.owner_path);
        row.local_bindings = t.binding_set(d.local_bindings);
        row.arguments = t.binding_set(d.arguments);
        row.start_line = d.start_line;
        package.scopes.push_back(row);
    }
}

}  // namespace

Package extract_package(const PackageInputs& in) {
    Package package;
    Tables& t = package.tables;
    // Interned before any row is built; the returned ids are not kept.
    t.string(in.bundle_signature);
    t.string(in.template_key);
    t.string(in.source_summary);

    append_inventory_rows(package, in.records);

    interrupt::poll();
    Scopes scopes = find_scopes(in.module, in.line_number);
    append_scope_rows(package, scopes.drafts);

    interrupt::poll();
    PackageWalk walk(package, scopes.defined_by);
    walk.walk_module(in.module);
    interrupt::poll();
    // These rows are appended only after the walk has finished, from what each rule set collected.
    append_import_rows(package, walk.markers.pyimports);
    append_comment_rows(package, walk.markers.comments);
    append_reference_rows(package, walk.references.findings);
    return package;
}

}  // namespace qv::package
