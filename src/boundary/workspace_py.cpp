// Python side of materialization workspaces: creating one from a template
// registered from source, describing it, and resolving paths over it.
#include "boundary/engine_py.h"
#include "boundary/handles_py.h"
#include "materialize/cleanup.h"
#include "materialize/walks.h"
#include "py/exceptions.h"
#include "py/function.h"
#include "py/pyvalue.h"
#include "py/rows.h"
#include "pyast/converter.h"

namespace qv::materialize {
namespace {

using engine::HandleKind;
using engine::HandleRecord;

using enum py::ValueKind;

// What a resolution reports: the path, the locator it came from (if any),
// the kind of node reached and the template.
struct Resolution {
    std::string_view ast_path;
    std::optional<std::uint64_t> locator_id;
    std::string_view resolved_kind;
    std::uint64_t template_id;
};

constexpr auto kResolutions = py::row_kind(
    py::field<Text, &Resolution::ast_path>("ast_path"),
    py::field<Int, [](const Resolution& r) { return *r.locator_id; }>("locator_id")
        .when<[](const Resolution& r) { return r.locator_id.has_value(); }>(),
    py::field<Text, &Resolution::resolved_kind>("resolved_kind"),
    py::field<Int, &Resolution::template_id>("template_id"));

struct WorkspaceRow {
    const WorkspaceEntry& workspace;
    const store::TemplateEntry& entry;
};

constexpr auto kWorkspaceSnapshot = py::row_kind(
    py::field<Int, [](const WorkspaceRow& w) { return w.workspace.module.body.size(); }>("body_len"),
    py::field<Object,
              [](const WorkspaceRow& w) {
                  py::Ref list = py::new_list();
                  for (const ir::Stmt& s : w.workspace.module.body) py::append(list.get(), py::str(ir::kind_name(s)));
                  return list;
              }>("body_kinds"),
    py::field<Text, [](const WorkspaceRow&) { return engine::kind_text(HandleKind::Workspace); }>("kind"),
    py::field<Int, [](const WorkspaceRow& w) { return w.entry.locators.size(); }>("locator_count"),
    py::field<Int, [](const WorkspaceRow& w) { return w.workspace.template_id; }>("template_id"));

static_assert(kResolutions.keys_sorted());

py::Ref resolution(std::string_view ast_path, std::optional<std::uint64_t> locator_id, std::string_view kind,
                   std::uint64_t template_id) {
    return py::row_dict(kResolutions, Resolution{ast_path, locator_id, kind, template_id});
}

QV_FUNCTION(materialization_workspace_create,
            (engine::ExclusiveEngineParam{"engine"}, engine::HandleParam{"template", HandleKind::Template}),
            [](engine::Engine& engine, const HandleRecord& handle) {
                const store::TemplateEntry& entry = engine::resolve_template(engine, handle);
                if (!entry.module) throw SchemaError("native template does not carry native parser IR");
                // The copy is the workspace's own: edits never reach the template.
                engine.workspaces.push_back(WorkspaceEntry{ir::clone(*entry.module), handle.index});
                HandleRecord workspace{HandleKind::Workspace};
                workspace.owner_id = engine.owner_id;
                workspace.index = engine.workspaces.size() - 1;
                return engine::make_handle(workspace);
            });

QV_FUNCTION(materialization_workspace_snapshot,
            (engine::SharedEngineParam{"engine"}, engine::HandleParam{"workspace", HandleKind::Workspace}),
            [](const engine::Engine& engine, const HandleRecord& handle) {
                const WorkspaceEntry& workspace = engine::resolve_workspace(engine, handle);
                const store::TemplateEntry& entry = engine::template_at(engine, workspace.template_id);
                return py::row_dict(kWorkspaceSnapshot, WorkspaceRow{workspace, entry});
            });

// Locator ids index the workspace's own template's locator table: 0 is that
// template's first locator, whatever templates were registered before it.
QV_FUNCTION(materialization_workspace_resolve_locator,
            (engine::SharedEngineParam{"engine"}, engine::HandleParam{"workspace", HandleKind::Workspace},
             frame::U64Param{"locator_id"}),
            [](const engine::Engine& engine, const HandleRecord& handle, std::uint64_t locator_id) {
                const WorkspaceEntry& workspace = engine::resolve_workspace(engine, handle);
                const store::TemplateEntry& entry = engine::template_at(engine, workspace.template_id);
                if (locator_id >= entry.locators.size()) throw StaleHandle("unknown native locator");
                const std::string& path = entry.locators[static_cast<std::size_t>(locator_id)].ast_path;
                return resolution(path, locator_id, locate(workspace.module, path), workspace.template_id);
            });

QV_FUNCTION(materialization_workspace_resolve_ast_path,
            (engine::SharedEngineParam{"engine"}, engine::HandleParam{"workspace", HandleKind::Workspace},
             frame::TextParam{"ast_path"}),
            [](const engine::Engine& engine, const HandleRecord& handle, std::string_view ast_path) {
                const WorkspaceEntry& workspace = engine::resolve_workspace(engine, handle);
                return resolution(ast_path, std::nullopt, locate(workspace.module, ast_path), workspace.template_id);
            });

// The exports work on a copy taken under the borrow: the copy is what would
// compile (empty required bodies get a `pass`, as materialization gives
// them; the workspace itself keeps its empty lists), and its conversion,
// with any `ast` code it calls, runs once the engine is free again.
using Render = py::Ref (*)(const ir::Module&, std::string_view);
frame::Unborrowed exported(const WorkspaceEntry& workspace, std::string_view policy, Render render) {
    pyast::parse_location_policy(policy);  // its error before any failure of the copy, as before
    auto copy = std::make_shared<ir::Module>(ir::clone(workspace.module));
    fill_required_bodies(*copy);
    return {[copy, policy, render] { return render(*copy, policy); }};
}

QV_FUNCTION(materialization_workspace_copy_to_python_ast,
            (engine::SharedEngineParam{"engine"}, engine::HandleParam{"workspace", HandleKind::Workspace},
             frame::TextParam{"location_policy", "fix_missing"}),
            [](const engine::Engine& engine, const HandleRecord& handle, std::string_view policy) {
                return exported(engine::resolve_workspace(engine, handle), policy, pyast::module_ast);
            });

QV_FUNCTION(materialization_workspace_to_source,
            (engine::SharedEngineParam{"engine"}, engine::HandleParam{"workspace", HandleKind::Workspace},
             frame::TextParam{"location_policy", "fix_missing"}),
            [](const engine::Engine& engine, const HandleRecord& handle, std::string_view policy) {
                return exported(engine::resolve_workspace(engine, handle), policy, pyast::module_source);
            });

}  // namespace
}  // namespace qv::materialize
