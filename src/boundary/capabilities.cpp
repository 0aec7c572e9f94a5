// version(), capabilities() and self_test(): what the front end checks at
// import time before relying on the engine.
#include <Python.h>

#include <string>

#include "engine/engine.h"
#include "boundary/engine_py.h"
#include "py/exceptions.h"
#include "py/function.h"
#include "py/pyvalue.h"
#include "parser/backend_label.h"

namespace qv::module {
namespace {

// The one string returned by version() and also stored as "version" in capabilities(), so the two
// cannot differ.
constexpr const char* kVersion = "1.0.7";
constexpr const char* kBackendLabel = "quorvel-native-engine/cpp20";
constexpr const char* kBuildProfile = "release-optimized";

// capabilities() copies every entry as a str into engine_features in this order, so adding a tag
// here is enough for it to appear there.
constexpr const char* kEngineFeatures[] = {
    "native.extension.v1",
    "native.engine_core.v1",
    "native.parser_ir.v1",
    "native.surface_registry.v1",
    "native.pattern_registry.v1",
    "native.template_snapshot.empty.v1",
    "native.template_extract.direct_call.v1",
    "native.template_extract.identifier_suffix.v1",
    "native.template_extract.payload.v1",
    "native.template_extract.insert_metadata.v1",
    "native.occurrence_store.v1",
    "native.record_indexes.v1",
    "native.candidate_query.v1",
    "native.overlay_store.v1",
    "native.materialization_operation_stream.v1",
    "native.materialization_overlay_stream.v1",
    "native.materialization_workspace.v1",
    "native.materialization_expression.v1",
    "native.materialization_block.v1",
    "native.materialization_parameters.v1",
    "native.materialization_call_arguments.v1",
    "native.materialization_identifier_overlay.v1",
    "native.materialization_literal_ref.v1",
    "native.materialization_external_overlay_literal.v1",
    "native.hygiene_gate.v1",
    "native.artifact_builder.python_ast.baseline.v1",
    "native.lower_template_package_v2.snapshot.partial.v1",
    "native.lower_template_package_v2.v1",
    "native.full_lower_engine.current_surfaces.v1",
    "native.self_native.literal_payload_abi.v1",
    "native.self_native.scope_no_mirror_replay.v1",
    "native.self_native.bind_external.v1",
    "native.self_native.bind_identifier.v1",
    "native.self_native.keep_names.v1",
    "native.self_native.reproject.v1",
    "native.self_native.facade_builder_tree_projection.v1",
    "native.self_native.compile_validation.v1",
    "native.self_native.no_python_parse_compile.v1",
    "native.self_native.materialize_no_python_fallback.v1",
    "native.self_native.current_surfaces.v1",
    "native.self_native.handoff_transfer.v1",
    "native.self_native.no_pydict_snapshots.v1",
};

// A one-element list: list_of_u64(1) gives [1], the form used for the supported schema-version
// lists.
py::Ref list_of_u64(std::uint64_t value) {
    py::Ref list = py::new_list();
    py::append(list.get(), py::u64(value));
    return list;
}

QV_FUNCTION(version, (), [] { return py::str(kVersion); });

// A new dict is assembled on every call; nothing is cached between calls.
QV_FUNCTION(capabilities, (), [] {
    py::Ref dict = py::new_dict();
    // Fixed at 1, and independent of kVersion.
    py::set_item(dict.get(), "abi_schema_version", py::u64(1));
    py::set_item(dict.get(), "version", py::str(kVersion));
    py::set_item(dict.get(), "backend_label", py::str(kBackendLabel));
    py::set_item(dict.get(), "build_profile", py::str(kBuildProfile));
    py::Ref features = py::new_list();
    for (const char* feature : kEngineFeatures) py::append(features.get(), py::str(feature));
    py::set_item(dict.get(), "engine_features", features);
    py::set_item(dict.get(), "supported_bundle_schema_versions", list_of_u64(1));
    py::set_item(dict.get(), "supported_snapshot_schema_versions", list_of_u64(1));
    // An empty list: no operation primitives are advertised.
    py::set_item(dict.get(), "supported_operation_primitives", py::new_list());
    py::Ref kinds = py::new_list();
    py::append(kinds.get(), py::str("python_ast"));
    py::set_item(dict.get(), "artifact_kinds", kinds);
    // Taken from the parser's own label constant, not from kBackendLabel.
    py::set_item(dict.get(), "parser_backend", py::str(parser::kParserBackendLabel));
    py::set_item(dict.get(), "parser_grammar_version", py::str("python-3-compatible"));
    // Both lock flags are fixed values written here, not measured at run time.
    py::set_item(dict.get(), "parsing_releases_gil", py::boolean(true));
    py::set_item(dict.get(), "materialization_releases_gil", py::boolean(false));
    return dict;
});

// Exercises the engine core once: a temporary engine, its snapshot, closing.
QV_FUNCTION(self_test, (), [] {
    // A fresh engine, separate from any engine the caller holds.
    engine::Engine temporary = engine::create_engine();
    // Taken before close_engine, while the engine is still open.
    py::Ref snapshot = engine::engine_snapshot_dict(temporary);
    // The dict is dropped before close_engine runs, so it is not held while the engine closes.
    snapshot.reset();
    engine::close_engine(temporary);
    // There is no false path: the result is True whenever the steps above return.
    return py::boolean(true);
});

}  // namespace
}  // namespace qv::module
