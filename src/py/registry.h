// The module's members and the order in which the execution step adds them.
//
// Each member is added by the file that implements it, through a static
// MemberRegistration naming its slot below (functions through QV_FUNCTION,
// py/function.h); the execution step runs the
// registered adders in slot order, so `__all__` follows this table whatever
// the link order. A member is registered only once it works.
#pragma once

#include <Python.h>

#include "py/pyref.h"

namespace qv::module {

enum class Member : int {
    // core
    version = 1, capabilities, self_test,
    // engine group
    EngineHandle, engine_create, engine_close, engine_snapshot, engine_assert_same_owner,
    HANDLE_KIND_ENGINE,
    // workspace group
    NativeMaterializationWorkspaceHandle, materialization_workspace_create,
    materialization_workspace_snapshot, materialization_workspace_resolve_locator,
    materialization_workspace_resolve_ast_path, materialization_workspace_replace_statement_with_pass,
    materialization_workspace_apply_expression_edge, materialization_workspace_apply_block_edge,
    materialization_workspace_apply_parameter_edge, materialization_workspace_apply_call_argument_edge,
    materialization_workspace_lower_literal_refs, materialization_workspace_apply_external_overlay_literal,
    materialization_workspace_apply_identifier_overlay, assembly_state_materialize_to_python_ast,
    materialization_workspace_copy_to_python_ast, materialization_workspace_to_source,
    HANDLE_KIND_MATERIALIZATION_WORKSPACE,
    // template and assembly group
    NativeTemplateHandle, NativeAssemblyStateHandle, NativeOccurrenceHandle, NativeRecordHandle,
    NativeEdgeHandle, NativeOverlayHandle, register_template_snapshot,
    lower_template_package_v2_from_registered_template, assembly_state_create,
    assembly_state_append_occurrence, assembly_state_record_handle, assembly_state_append_edge,
    assembly_state_mark_satisfied, assembly_state_append_overlay, assembly_state_snapshot,
    assembly_state_index_snapshot, assembly_state_materialization_plan_snapshot,
    assembly_state_query_composable_candidates, assembly_state_query_demand_candidates,
    assembly_state_apply_request_batch,
    // parser group
    NativeModule, parse_module, compile_composable, copy_to_python_ast, to_source,
    bench_parse_convert, parser_backend,
    // surface group
    register_surface_bundle, surface_bundle_snapshot,
    // extraction group
    extract_template_snapshot, compile_validate_source,
    // package group
    extract_template_package_v2_snapshot, register_template_package_v2_source,
    template_package_v2_snapshot,
};

// Adds members to a module object under construction and keeps `__all__`.
class ModuleBuilder {
public:
    explicit ModuleBuilder(PyObject* module) : module_(module) {}

    // `def` must have static storage: the function object refers to it.
    void add_function(PyMethodDef& def);
    void add_type(const char* name, PyTypeObject* type);
    void add_string(const char* name, const char* value);

private:
    void add_object(const char* name, py::Ref value);

    PyObject* module_;   // borrowed
    py::Ref all_;        // the __all__ list, created by the first addition
};

using MemberAdder = void (*)(ModuleBuilder&);

struct MemberRegistration {
    MemberRegistration(Member slot, MemberAdder adder);
};

// Runs every registered adder in slot order.
void add_registered_members(ModuleBuilder& builder);

}  // namespace qv::module

#define QV_REGISTER_MEMBER(slot, adder) \
    static const ::qv::module::MemberRegistration qv_member_registration_##slot{::qv::module::Member::slot, adder}
