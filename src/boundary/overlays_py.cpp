// Python side of overlays on a workspace and of literal-reference lowering.
#include "boundary/engine_py.h"
#include "boundary/handles_py.h"
#include "materialize/external_literal.h"
#include "engine/workspace_ops.h"
#include "materialize/overlays.h"
#include "py/exceptions.h"
#include "py/function.h"
#include "py/pyvalue.h"
#include "pyast/parse_service.h"

namespace qv::materialize {

// Yields an ir::Module whose body is exactly one expression statement; callers read body[0]'s
// value. Parse failures raise from parse_source_or_raise, and shape failures raise SchemaError.
ir::Module parse_external_literal(std::string_view expression_source) {
    std::string text(expression_source);
    // Adds a trailing newline when one is missing: "1 + 2" is parsed as "1 + 2\n", and an empty
    // source becomes "\n".
    if (text.empty() || text.back() != '\n') text += '\n';
    ir::Module literal = pyast::parse_source_or_raise(text, "<quorvel-external>");
    // Both checks are needed: "1; 2" fails the count check, while "a = 1" is one statement but
    // fails the Expr check.
    if (literal.body.size() != 1) throw SchemaError("external literal source must contain exactly one expression");
    if (literal.body[0].kind() != ir::StmtKind::Expr) throw SchemaError("external literal source must be an expression");
    return literal;
}

namespace {

using engine::HandleKind;
using engine::HandleRecord;

QV_FUNCTION(materialization_workspace_lower_literal_refs,
            (engine::ExclusiveEngineParam{"engine"}, engine::HandleParam{"workspace", HandleKind::Workspace}),
            [](engine::Engine& engine, const HandleRecord& workspace) {
                // Rewrites the workspace module in place, which is why this function takes the
                // engine exclusively.
                lower_literal_refs(engine::resolve_workspace(engine, workspace).module, pyast::normalized_identifier);
                return py::none();
            });

QV_FUNCTION(materialization_workspace_apply_external_overlay_literal,
            (engine::ExclusiveEngineParam{"engine"}, engine::HandleParam{"workspace", HandleKind::Workspace},
             engine::HandleParam{"state", HandleKind::AssemblyState},
             engine::HandleParam{"overlay", HandleKind::Overlay}, frame::TextParam{"expression_source"}),
            [](engine::Engine& engine, const HandleRecord& workspace, const HandleRecord& state,
               const HandleRecord& overlay_handle, std::string_view expression_source) {
                // The overlay is resolved against the given workspace and assembly state handles
                // together.
                const assembly::Overlay& overlay = engine::resolve_overlay(engine, workspace, state, overlay_handle);
                // Only overlays whose resolved kind is External are accepted; the error text names
                // the overlay's kind string.
                if (overlay.resolved_kind != assembly::OverlayKind::External)
                    throw SchemaError("native external materializer cannot apply `" + overlay.kind + "` overlay");
                const ir::Module literal = parse_external_literal(expression_source);
                // The parsed expression is bound under the overlay's source label, after that
                // label is normalized the same way identifiers are.
                bind_external(engine::resolve_workspace(engine, workspace).module,
                              pyast::normalized_identifier(overlay.source_label),
                              *literal.body[0].as<ir::ExprStmt>().value);
                return py::none();
            });

QV_FUNCTION(materialization_workspace_apply_identifier_overlay,
            (engine::ExclusiveEngineParam{"engine"}, engine::HandleParam{"workspace", HandleKind::Workspace},
             engine::HandleParam{"state", HandleKind::AssemblyState},
             engine::HandleParam{"overlay", HandleKind::Overlay}),
            [](engine::Engine& engine, const HandleRecord& workspace, const HandleRecord& state,
               const HandleRecord& overlay) {
                // All resolution and rewriting for identifier overlays happens inside the engine
                // call; this function only forwards the handles and the normalizer.
                engine::apply_identifier_overlay(engine, workspace, state, overlay, pyast::normalized_identifier);
                return py::none();
            });

}  // namespace
}  // namespace qv::materialize
