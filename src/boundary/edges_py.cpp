// Python side of workspace edges: apply one block, expression, parameter or
// call-argument edge of an assembly state, or replace a marker statement
// with `pass`.
#include "boundary/engine_py.h"
#include "boundary/handles_py.h"
#include "engine/workspace_ops.h"
#include "py/function.h"
#include "py/pyvalue.h"

namespace qv::materialize {
namespace {

using engine::HandleKind;
using engine::HandleRecord;

// The shared body of the four apply-edge functions: Kind is fixed at compile time, so each
// registered function differs only in the EdgeKind it passes to engine::apply_edge, and each
// returns None.
template <EdgeKind Kind>
py::Ref apply(engine::Engine& engine, const HandleRecord& workspace, const HandleRecord& state,
              const HandleRecord& edge) {
    engine::apply_edge(engine, workspace, state, edge, Kind);
    return py::none();
}

// Takes a workspace handle and a locator id, with no assembly state or edge.
QV_FUNCTION(materialization_workspace_replace_statement_with_pass,
            (engine::ExclusiveEngineParam{"engine"}, engine::HandleParam{"workspace", HandleKind::Workspace},
             frame::U64Param{"locator_id"}),
            [](engine::Engine& engine, const HandleRecord& workspace, std::uint64_t locator_id) {
                engine::replace_statement_with_pass(engine, workspace, locator_id);
                return py::none();
            });

// The engine parameter is borrowed exclusively, so another call on the same engine cannot borrow
// it while this one runs; the parameter order matches apply's signature.
QV_FUNCTION(materialization_workspace_apply_expression_edge,
            (engine::ExclusiveEngineParam{"engine"}, engine::HandleParam{"workspace", HandleKind::Workspace},
             engine::HandleParam{"state", HandleKind::AssemblyState}, engine::HandleParam{"edge", HandleKind::Edge}),
            apply<EdgeKind::Expression>);

QV_FUNCTION(materialization_workspace_apply_parameter_edge,
            (engine::ExclusiveEngineParam{"engine"}, engine::HandleParam{"workspace", HandleKind::Workspace},
             engine::HandleParam{"state", HandleKind::AssemblyState}, engine::HandleParam{"edge", HandleKind::Edge}),
            apply<EdgeKind::Parameter>);

QV_FUNCTION(materialization_workspace_apply_call_argument_edge,
            (engine::ExclusiveEngineParam{"engine"}, engine::HandleParam{"workspace", HandleKind::Workspace},
             engine::HandleParam{"state", HandleKind::AssemblyState}, engine::HandleParam{"edge", HandleKind::Edge}),
            apply<EdgeKind::CallArgument>);

// Declared the same way as the other three; only the EdgeKind argument to apply differs.
QV_FUNCTION(materialization_workspace_apply_block_edge,
            (engine::ExclusiveEngineParam{"engine"}, engine::HandleParam{"workspace", HandleKind::Workspace},
             engine::HandleParam{"state", HandleKind::AssemblyState}, engine::HandleParam{"edge", HandleKind::Edge}),
            apply<EdgeKind::Block>);

}  // namespace
}  // namespace qv::materialize
