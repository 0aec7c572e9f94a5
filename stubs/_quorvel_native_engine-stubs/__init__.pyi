"""Types and documentation of the native engine of quorvel.

The compiled module carries text signatures only; what each function takes,
returns and raises is described here. Invalid caller data raises ValueError
"native schema error: ...", a handle or index that names nothing raises
RuntimeError "native stale handle: ...", unparsable source raises SyntaxError.
The TypedDicts and the lowering protocol exist for type checkers only:
import them under typing.TYPE_CHECKING.
"""

import ast
from collections.abc import Iterable
from typing import Any, Final, Literal, NotRequired, Protocol, SupportsIndex, TypeAlias, TypedDict, final, type_check_only

from typing_extensions import ReadOnly

__all__ = [
    "version",
    "capabilities",
    "self_test",
    "EngineHandle",
    "engine_create",
    "engine_close",
    "engine_snapshot",
    "engine_assert_same_owner",
    "HANDLE_KIND_ENGINE",
    "NativeMaterializationWorkspaceHandle",
    "materialization_workspace_create",
    "materialization_workspace_snapshot",
    "materialization_workspace_resolve_locator",
    "materialization_workspace_resolve_ast_path",
    "materialization_workspace_replace_statement_with_pass",
    "materialization_workspace_apply_expression_edge",
    "materialization_workspace_apply_block_edge",
    "materialization_workspace_apply_parameter_edge",
    "materialization_workspace_apply_call_argument_edge",
    "materialization_workspace_lower_literal_refs",
    "materialization_workspace_apply_external_overlay_literal",
    "materialization_workspace_apply_identifier_overlay",
    "assembly_state_materialize_to_python_ast",
    "materialization_workspace_copy_to_python_ast",
    "materialization_workspace_to_source",
    "HANDLE_KIND_MATERIALIZATION_WORKSPACE",
    "NativeTemplateHandle",
    "NativeAssemblyStateHandle",
    "NativeOccurrenceHandle",
    "NativeRecordHandle",
    "NativeEdgeHandle",
    "NativeOverlayHandle",
    "register_template_snapshot",
    "lower_template_package_v2_from_registered_template",
    "assembly_state_create",
    "assembly_state_append_occurrence",
    "assembly_state_record_handle",
    "assembly_state_append_edge",
    "assembly_state_mark_satisfied",
    "assembly_state_append_overlay",
    "assembly_state_snapshot",
    "assembly_state_index_snapshot",
    "assembly_state_materialization_plan_snapshot",
    "assembly_state_query_composable_candidates",
    "assembly_state_query_demand_candidates",
    "assembly_state_apply_request_batch",
    "NativeModule",
    "parse_module",
    "compile_composable",
    "copy_to_python_ast",
    "to_source",
    "bench_parse_convert",
    "parser_backend",
    "register_surface_bundle",
    "surface_bundle_snapshot",
    "extract_template_snapshot",
    "compile_validate_source",
    "extract_template_package_v2_snapshot",
    "register_template_package_v2_source",
    "template_package_v2_snapshot",
]

# Kind strings. The aliases are private because they exist only for type
# checking; the TypedDicts below are public (marked @type_check_only) so
# that callers can annotate with them.

_LocationPolicy: TypeAlias = Literal["native", "fix_missing"]
_RecordStatus: TypeAlias = Literal["live", "satisfied"]
_HoleKind: TypeAlias = Literal[
    "hole.block", "hole.expr", "hole.params", "hole.elif", "hole.positional_variadic", "hole.named_variadic"
]
_InventoryKind: TypeAlias = Literal[
    _HoleKind,
    "production.supply",
    "production.elif",
    "production.funcargs",
    "production.expression",
    "production.block",
    "identifier.demand",
    "identifier.supply",
    "external.bind",
]
_SurfaceKey: TypeAlias = Literal[
    "quorvel.surface.block.hole",
    "quorvel.surface.expression.hole",
    "quorvel.surface.funcargs.hole",
    "quorvel.surface.parameter.hole",
    "quorvel.surface.elif.target",
    "quorvel.surface.parameter.production",
    "quorvel.surface.expression.production",
    "quorvel.surface.elif.production",
    "quorvel.surface.funcargs.production",
    "quorvel.surface.block.production",
    "quorvel.surface.identifier.demand",
    "quorvel.surface.identifier.supply",
    "quorvel.surface.external.demand",
]
# The operation of an extracted record, published as its locator's anchor.
_Anchor: TypeAlias = Literal[
    "splice-body-at-marker",
    "replace-expression",
    "splice-call-arguments",
    "splice-parameters",
    "append-clause",
    "copy-parameters",
    "copy-expression",
    "copy-clause",
    "copy-call-arguments",
    "copy-block",
    "rewrite-identifier",
    "bind-external",
]
# Edge operations a request batch appends, by the kind of hole filled.
_EdgeOperationKey: TypeAlias = Literal[
    "quorvel.operation.splice_body_at_marker",
    "quorvel.operation.replace_expression",
    "quorvel.operation.splice_parameters",
    "quorvel.operation.append_clause",
    "quorvel.operation.splice_call_arguments",
]
_BoundaryMarker: TypeAlias = Literal["quorvel_import", "quorvel_export", "quorvel_keep", "quorvel_pass"]
_ScopeKind: TypeAlias = Literal["module", "function", "async_function", "class"]
_MarkerKind: TypeAlias = Literal[
    "elif",
    "params",
    "arg_identifier",
    "keep_identifier",
    "param_hole_identifier",
    "insert",
    "hole",
    "bind_external",
    "ref",
    "unroll",
    "comment",
    "pyimport",
    "pass",
    "keep",
    "import",
    "export",
    "funcargs",
]
_MarkerSource: TypeAlias = Literal[
    "quorvel_elif",
    "quorvel_params",
    "quorvel_arg_identifier",
    "quorvel_keep_identifier",
    "quorvel_param_hole_identifier",
    "quorvel_insert",
    "quorvel_hole",
    "quorvel_bind_external",
    "quorvel_ref",
    "quorvel_for",
    "quorvel_comment",
    "quorvel_pyimport",
    "quorvel_pass",
    "quorvel_keep",
    "quorvel_import",
    "quorvel_export",
    "quorvel_funcargs",
]
_MarkerFlag: TypeAlias = Literal[
    "call_context",
    "decorator_context",
    "definitional_context",
    "identifier_context",
    "is_statement_marker",
    "is_metadata_marker",
    "explicit_bind_enabled",
    "outer_bind_enabled",
]
_ImportFlag: TypeAlias = Literal["plain_import", "from_import", "dynamic_module"]
_CommentFlag: TypeAlias = Literal["strip_for_executable", "preserve_for_commented_source"]
_RefFlag: TypeAlias = Literal["value_form", "sentinel_attribute"]
_UnrollFlag: TypeAlias = Literal[
    "statement_context",
    "for_statement",
    "has_else",
    "invalid_signature",
    "simple_target",
    "unsupported_target",
    "literal_domain",
    "external_domain_candidate",
]

HANDLE_KIND_ENGINE: Final = "engine"
HANDLE_KIND_MATERIALIZATION_WORKSPACE: Final = "materialization-workspace"

# Dicts. Result dicts declare their keys in the order the engine inserts
# them, input dicts in the order the engine reads them (the first key that
# fails decides the error); the entries of surface bundles, used both ways,
# in the order of the snapshot. Every name is defined before its first use, so
# that tests/test_typing.py can execute this file and check real results
# against it.

@type_check_only
class Capabilities(TypedDict):
    """What this build of the engine offers, from capabilities().

    engine_features lists the 42 feature names ("native....v1"); the other
    values are constants of the build. The lists are new on every call.
    """

    abi_schema_version: int
    version: str
    backend_label: str
    build_profile: str
    engine_features: list[str]
    supported_bundle_schema_versions: list[int]
    supported_snapshot_schema_versions: list[int]
    supported_operation_primitives: list[str]
    artifact_kinds: list[str]
    parser_backend: str
    parser_grammar_version: str
    parsing_releases_gil: bool
    materialization_releases_gil: bool

@type_check_only
class EmitStats(TypedDict):
    """Counts and times of one conversion of a native tree to ast objects.

    Counts are ast class calls, list fields built and position attributes
    set; the *_seconds values time the same three steps.
    """

    nodes_constructed: int
    required_default_fields: int
    location_fields: int
    constructor_seconds: float
    required_default_field_population_seconds: float
    location_population_seconds: float

@type_check_only
class BenchResult(TypedDict):
    """Measurements of bench_parse_convert().

    The *_seconds values are totals over all iterations (divide by
    iterations for one run); artifact_copy_seconds equals
    cpython_ast_construction_seconds; source_bytes counts UTF-8 bytes.
    """

    parser_backend: str
    iterations: int
    native_parse_seconds: float
    native_ast_or_ir_count_seconds: float
    artifact_copy_seconds: float
    cpython_ast_construction_seconds: float
    emit_stats: EmitStats
    node_counts: dict[str, int]
    source_bytes: int
    gil_notes: str

@type_check_only
class EngineSnapshot(TypedDict):
    """State of an engine, from engine_snapshot() or EngineHandle.snapshot().

    generation is 0 while open and 1 once closed; the three counts are the
    lengths of the registered surface bundle's lists (0 without a bundle).
    """

    engine_epoch: int
    owner_id: int
    kind: Literal["engine"]
    index: int
    generation: int
    closed: bool
    surface_bundle_registered: bool
    surface_count: int
    operation_count: int
    pattern_count: int

@type_check_only
class TemplateHandleSnapshot(TypedDict):
    """The record of a NativeTemplateHandle, from its snapshot() method.

    index is the template's position in its engine; generation is always 0.
    """

    owner_id: int
    kind: Literal["template"]
    index: int
    generation: int

@type_check_only
class AssemblyStateHandleSnapshot(TypedDict):
    """The record of a NativeAssemblyStateHandle, from its snapshot() method.

    index is the state's position in its engine; generation is always 0.
    """

    owner_id: int
    kind: Literal["assembly-state"]
    index: int
    generation: int

@type_check_only
class OccurrenceHandleSnapshot(TypedDict):
    """The record of a NativeOccurrenceHandle, from its snapshot() method.

    index is the occurrence's position in the assembly state state_index.
    """

    owner_id: int
    kind: Literal["occurrence"]
    state_index: int
    index: int
    generation: int

@type_check_only
class EdgeHandleSnapshot(TypedDict):
    """The record of a NativeEdgeHandle, from its snapshot() method.

    index is the edge id inside the assembly state state_index.
    """

    owner_id: int
    kind: Literal["edge"]
    state_index: int
    index: int
    generation: int

@type_check_only
class OverlayHandleSnapshot(TypedDict):
    """The record of a NativeOverlayHandle, from its snapshot() method.

    index is the overlay id inside the assembly state state_index.
    """

    owner_id: int
    kind: Literal["overlay"]
    state_index: int
    index: int
    generation: int

@type_check_only
class RecordHandleSnapshot(TypedDict):
    """The record of a NativeRecordHandle, from its snapshot() method.

    It names record template_record_index of occurrence occurrence_index.
    """

    owner_id: int
    kind: Literal["record"]
    state_index: int
    occurrence_index: int
    template_record_index: int
    generation: int

# Classes. None of them can be instantiated from Python (TypeError); the
# module's functions create them. Attributes never consult the engine.

@final
class EngineHandle:
    """An engine: the templates, assembly states, workspaces and surface bundle of one caller.

    Created by engine_create(); everything it owns is freed with this object.
    """

    @property
    def engine_epoch(self) -> int:
        """Always 1.

        Reported, never compared.
        """

    @property
    def kind(self) -> Literal["engine"]:
        """The handle kind, "engine".

        Equal to HANDLE_KIND_ENGINE.
        """

    @property
    def generation(self) -> int:
        """0 while the engine is open, 1 after engine_close().

        Reading it works on a closed engine.
        """

    @property
    def closed(self) -> bool:
        """Whether engine_close() was called.

        Reading it works on a closed engine.
        """

    def snapshot(self) -> EngineSnapshot:
        """The engine snapshot dict, as engine_snapshot() returns it.

        Unlike engine_snapshot(), it also works on a closed engine.
        """

@final
class NativeMaterializationWorkspaceHandle:
    """Names a materialization workspace: an editable copy of a template's tree.

    Created by materialization_workspace_create(); it has no snapshot() method.
    """

    @property
    def kind(self) -> Literal["materialization-workspace"]:
        """The handle kind, "materialization-workspace".

        Equal to HANDLE_KIND_MATERIALIZATION_WORKSPACE.
        """

    @property
    def generation(self) -> int:
        """Always 0.

        Reported, never compared.
        """

@final
class NativeTemplateHandle:
    """Names a registered template of one engine.

    Created by register_template_snapshot() and register_template_package_v2_source().
    """

    @property
    def kind(self) -> Literal["template"]:
        """The handle kind, "template".

        The same for every template handle.
        """

    @property
    def index(self) -> int:
        """The template id: its position among the engine's templates.

        Equal to the number of templates registered before it.
        """

    def snapshot(self) -> TemplateHandleSnapshot:
        """The handle's record as a new dict.

        Includes the owner id, which no attribute exposes.
        """

@final
class NativeAssemblyStateHandle:
    """Names an assembly state of one engine.

    Created by assembly_state_create().
    """

    @property
    def kind(self) -> Literal["assembly-state"]:
        """The handle kind, "assembly-state".

        The same for every assembly state handle.
        """

    @property
    def index(self) -> int:
        """The state index: its position among the engine's assembly states.

        States are never removed, so the index stays valid.
        """

    def snapshot(self) -> AssemblyStateHandleSnapshot:
        """The handle's record as a new dict.

        Includes the owner id, which no attribute exposes.
        """

@final
class NativeOccurrenceHandle:
    """Names an occurrence (a placed template) inside an assembly state.

    Created by assembly_state_append_occurrence() and by request batches.
    """

    @property
    def kind(self) -> Literal["occurrence"]:
        """The handle kind, "occurrence".

        The same for every occurrence handle.
        """

    @property
    def index(self) -> int:
        """The occurrence index inside its assembly state.

        Occurrence ids in snapshots use the same numbers.
        """

    @property
    def state_index(self) -> int:
        """The index of the assembly state the occurrence belongs to.

        Functions refuse it with another state.
        """

    def snapshot(self) -> OccurrenceHandleSnapshot:
        """The handle's record as a new dict.

        Includes the owner id, which no attribute exposes.
        """

@final
class NativeRecordHandle:
    """Names record template_record_index of one occurrence of an assembly state.

    Created by assembly_state_record_handle(); it has no index attribute.
    """

    @property
    def kind(self) -> Literal["record"]:
        """The handle kind, "record".

        The same for every record handle.
        """

    @property
    def occurrence_index(self) -> int:
        """The occurrence whose template holds the record.

        The first element of the record id [occurrence, template record].
        """

    @property
    def template_record_index(self) -> int:
        """The record's position among its template's records.

        The second element of the record id [occurrence, template record].
        """

    def snapshot(self) -> RecordHandleSnapshot:
        """The handle's record as a new dict.

        Includes the owner id and the state index, which no attribute exposes.
        """

@final
class NativeEdgeHandle:
    """Names an edge of an assembly state.

    Created by assembly_state_append_edge().
    """

    @property
    def kind(self) -> Literal["edge"]:
        """The handle kind, "edge".

        The same for every edge handle.
        """

    @property
    def index(self) -> int:
        """The edge id inside its assembly state.

        Edge ids in snapshots and events use the same numbers.
        """

    @property
    def state_index(self) -> int:
        """The index of the assembly state the edge belongs to.

        Functions refuse it with another state.
        """

    def snapshot(self) -> EdgeHandleSnapshot:
        """The handle's record as a new dict.

        Includes the owner id, which no attribute exposes.
        """

@final
class NativeOverlayHandle:
    """Names an overlay of an assembly state.

    Created by assembly_state_append_overlay().
    """

    @property
    def kind(self) -> Literal["overlay"]:
        """The handle kind, "overlay".

        The same for every overlay handle.
        """

    @property
    def index(self) -> int:
        """The overlay id inside its assembly state.

        Overlay ids in snapshots and events use the same numbers.
        """

    @property
    def state_index(self) -> int:
        """The index of the assembly state the overlay belongs to.

        Functions refuse it with another state.
        """

    def snapshot(self) -> OverlayHandleSnapshot:
        """The handle's record as a new dict.

        Includes the owner id, which no attribute exposes.
        """

@final
class NativeModule:
    """Parsed source with its native syntax tree, from compile_composable().

    Belongs to no engine; nothing in it changes after creation.
    """

    @property
    def filename(self) -> str:
        """The filename given to compile_composable().

        "<quorvel-native>" when none was given.
        """

    @property
    def parser_backend(self) -> str:
        """The parser backend label.

        The same text parser_backend() returns.
        """

    def node_counts(self) -> dict[str, int]:
        """A new dict from ast class name to the number of such nodes.

        Keys in byte-wise order; contexts and operators are not counted.
        """

    def copy_to_python_ast(self, location_policy: _LocationPolicy = "native") -> ast.Module:
        """The tree as new CPython ast objects, like copy_to_python_ast(self).

        "native" sets positions from the source, "fix_missing" applies
        ast.fix_missing_locations; another policy raises ValueError.
        """

    def to_source(self, location_policy: _LocationPolicy = "native") -> str:
        """The tree rendered by ast.unparse, like to_source(self).

        An unknown location_policy raises ValueError.
        """

    def __repr__(self) -> str:
        """NativeModule(filename="...", backend="...", nodes=N).

        N is the total node count.
        """

# Surface bundles: the entry dicts are the same going in and coming out.

@type_check_only
class SurfaceEntry(TypedDict):
    """One surface of a surface bundle.

    surface_key must be unique within the bundle; version is an unsigned
    32-bit int.
    """

    summary: str
    surface_key: str
    version: int

@type_check_only
class OperationEntry(TypedDict):
    """One materialization operation of a surface bundle.

    operation_key must be unique within the bundle; version is an unsigned
    32-bit int.
    """

    operation_key: str
    summary: str
    version: int

@type_check_only
class PatternEntry(TypedDict):
    """One pattern of a surface bundle: a template offering a surface.

    pattern_key is unique, template_key not empty, surface_key and
    operation_key must name a surface and an operation of the same bundle.
    """

    diagnostic_only: bool
    enabled: bool
    operation_key: str
    pattern_key: str
    summary: str
    surface_key: str
    template_key: str
    version: int

@type_check_only
class FieldExpectation(TypedDict):
    """One expectation of a compatibility rule's predicate.

    A rule only ever matches when all its expectations are field_name
    "state" with expected_value "live".
    """

    expected_value: str
    field_name: str

@type_check_only
class ResultPolicy(TypedDict):
    """The result policy of a compatibility rule.

    Stored and returned unchanged; it plays no part in the compatibility test.
    """

    policy_key: str
    summary: str

@type_check_only
class CompatibilityPredicate(TypedDict):
    """The predicate of a compatibility rule, as register_surface_bundle reads it.

    Both lists may be any iterables of expectation dicts.
    """

    target_expectations: ReadOnly[Iterable[FieldExpectation]]
    production_expectations: ReadOnly[Iterable[FieldExpectation]]

@type_check_only
class CompatibilityRule(TypedDict):
    """A rule saying which production surface may fill which target surface.

    Both surface keys must name surfaces of the same bundle.
    """

    predicate: ReadOnly[CompatibilityPredicate]
    result_policy: ReadOnly[ResultPolicy]
    target_surface_key: ReadOnly[str]
    production_surface_key: ReadOnly[str]

@type_check_only
class SurfaceBundle(TypedDict):
    """A surface bundle as register_surface_bundle reads it (in this key order).

    The lists may be any iterables; schema_version must be 1. A
    SurfaceBundleSnapshot is accepted as well.
    """

    schema_version: ReadOnly[Literal[1]]
    surfaces: ReadOnly[Iterable[SurfaceEntry]]
    operations: ReadOnly[Iterable[OperationEntry]]
    patterns: ReadOnly[Iterable[PatternEntry]]
    compatibility_rules: ReadOnly[Iterable[CompatibilityRule]]
    bundle_key: ReadOnly[str]
    bundle_signature: ReadOnly[str]

@type_check_only
class CompatibilityPredicateSnapshot(TypedDict):
    """The predicate of a registered compatibility rule.

    Expectations in the order they were registered.
    """

    production_expectations: list[FieldExpectation]
    target_expectations: list[FieldExpectation]

@type_check_only
class CompatibilityRuleSnapshot(TypedDict):
    """A registered compatibility rule, keys in alphabetical order.

    See CompatibilityRule for the meaning of the fields.
    """

    predicate: CompatibilityPredicateSnapshot
    production_surface_key: str
    result_policy: ResultPolicy
    target_surface_key: str

@type_check_only
class SurfaceBundleSnapshot(TypedDict):
    """The registered surface bundle, from surface_bundle_snapshot().

    Lists keep their registration order; feeding this dict back to
    register_surface_bundle on a fresh engine registers the same bundle.
    """

    bundle_key: str
    bundle_signature: str
    compatibility_rules: list[CompatibilityRuleSnapshot]
    operations: list[OperationEntry]
    patterns: list[PatternEntry]
    schema_version: Literal[1]
    surfaces: list[SurfaceEntry]

# Structural-inventory snapshots.

@type_check_only
class RecordState(TypedDict):
    """Whether a record is satisfied; visible is always the opposite.

    Fresh extraction reports every record unsatisfied and visible.
    """

    satisfied: bool
    visible: bool

@type_check_only
class TemplateSummary(TypedDict):
    """One registered or extracted template.

    template_key is "template:" and 16 hex digits of the source's SHA-256;
    source_summary is "compile line={line_number} records={record_count}".
    """

    record_count: int
    source_summary: str
    template_id: int
    template_key: str

@type_check_only
class ExtractedLocator(TypedDict):
    """Where an extracted record's marker sits: an AST path into the template.

    locator_id is the record's position; role_key equals the record's kind;
    materialization_anchor names the record's operation.
    """

    ast_path: str
    authored_summary: str
    locator_id: int
    materialization_anchor: _Anchor
    parent_locator_id: None
    role_key: _InventoryKind
    template_id: int

@type_check_only
class ExtractedRecord(TypedDict):
    """One marker record of an extracted template.

    record_id is [0, position]; code_owner the names of the enclosing def
    and class statements; semantic_summary "{kind} name={name} owner=... ".
    """

    code_owner: list[str]
    inventory_kind: _InventoryKind
    locator_id: int
    occurrence_id: int
    record_id: list[int]
    resource_name: str
    semantic_summary: str
    state: RecordState
    surface_key: _SurfaceKey
    template_record_id: int

@type_check_only
class OccurrenceSnapshot(TypedDict):
    """One occurrence of a template in an assembly state.

    parent_occurrence_id is None for an occurrence appended without parent.
    """

    build_path: list[str]
    occurrence_id: int
    parent_occurrence_id: int | None
    template_id: int

@type_check_only
class EdgeSnapshot(TypedDict):
    """One edge of an assembly state: source_occurrence_id fills a record.

    target_record_id is the record id [occurrence, template record].
    """

    edge_id: int
    operation_key: str
    order: int
    source_occurrence_id: int
    target_record_id: list[int]

@type_check_only
class OverlaySnapshot(TypedDict):
    """One overlay of an assembly state (kind "identifier", "external", ...).

    target_record_id is the record id [occurrence, template record].
    """

    kind: str
    overlay_id: int
    source_label: str
    target_record_id: list[int]

@type_check_only
class StateLocator(TypedDict):
    """One locator of a registered template, as an assembly state lists it.

    locator_id and parent_locator_id are global ids: the template's locator
    base (the locators of all templates before it) plus the local id.
    """

    ast_path: str
    authored_summary: str
    locator_id: int
    materialization_anchor: str
    parent_locator_id: int | None
    role_key: str
    template_id: int

@type_check_only
class StateRecord(TypedDict):
    """One record of one occurrence of an assembly state.

    record_id is [occurrence, template record]; locator_id is global; the
    strings are what the template was registered with.
    """

    code_owner: list[str]
    inventory_kind: str
    locator_id: int
    occurrence_id: int
    record_id: list[int]
    resource_name: str
    semantic_summary: str
    state: RecordState
    surface_key: str
    template_record_id: int

# Materialization plans.

@type_check_only
class RootRenameCaptures(TypedDict):
    """Managed-import names that collide with the root template's own bindings.

    colliding_names is sorted.
    """

    colliding_names: list[str]
    root_occurrence_id: int

@type_check_only
class ManagedImportCaptures(TypedDict):
    """One Python import the root template asks for.

    module_path is the dotted module split at "."; original_symbol is the
    imported name of a from-import, None for a plain import.
    """

    final_local_name: str
    module_path: list[str]
    original_symbol: str | None
    root_occurrence_id: int

@type_check_only
class SpliceRenameCaptures(TypedDict):
    """Names a spliced block binds that its target scope binds too.

    colliding_names is sorted.
    """

    colliding_names: list[str]
    source_occurrence_id: int

@type_check_only
class BoundaryMarkerCaptures(TypedDict):
    """One boundary marker call of a packaged template occurrence.

    marker is the call's name; name is the identifier it names.
    """

    marker: _BoundaryMarker
    name: str
    occurrence_id: int

@type_check_only
class GateCaptures(TypedDict):
    """The counts of the final no-unresolved gate.

    Unresolved-capable records are holes, demands and external binds.
    """

    live_record_count: int
    root_occurrence_id: int | None
    satisfied_record_count: int
    unresolved_capable_record_count: int
    unresolved_live_record_count: int

@type_check_only
class RootRenameEntry(TypedDict):
    """Hygiene entry: rename root bindings that collide with managed imports.

    Present only when some name collides.
    """

    captures: RootRenameCaptures
    operation_key: Literal["quorvel.operation.rename_if_collides"]
    record_id: None
    target_scope_id: int

@type_check_only
class ManagedImportEntry(TypedDict):
    """Hygiene entry: one managed import of the root template.

    One per managed import row that has a module path, in row order.
    """

    captures: ManagedImportCaptures
    operation_key: Literal["quorvel.operation.managed_import_request"]
    record_id: None
    target_scope_id: int

@type_check_only
class SpliceRenameEntry(TypedDict):
    """Hygiene entry: rename what a block splice would bind twice.

    record_id is the edge's target record; target_scope_id its scope.
    """

    captures: SpliceRenameCaptures
    operation_key: Literal["quorvel.operation.rename_if_collides"]
    record_id: list[int]
    target_scope_id: int

@type_check_only
class BoundaryMarkerEntry(TypedDict):
    """Hygiene entry: keep (quorvel_keep) or strip a boundary marker.

    target_scope_id is the scope the marker sits in.
    """

    captures: BoundaryMarkerCaptures
    operation_key: Literal["quorvel.operation.keep_name", "quorvel.operation.strip_marker"]
    record_id: None
    target_scope_id: int

@type_check_only
class GateEntry(TypedDict):
    """Hygiene entry: the final gate that no demand is left unresolved.

    Always the last hygiene entry.
    """

    captures: GateCaptures
    operation_key: Literal["quorvel.operation.gate_no_unresolved"]
    record_id: None
    target_scope_id: int

_HygieneEntry: TypeAlias = RootRenameEntry | ManagedImportEntry | SpliceRenameEntry | BoundaryMarkerEntry | GateEntry

@type_check_only
class EdgeOperationCaptures(TypedDict):
    """Details of an edge entry of the operation stream.

    target_state is the target record's status when the plan was made.
    """

    edge_id: int
    target_state: _RecordStatus

@type_check_only
class OverlayOperationCaptures(TypedDict):
    """Details of an overlay entry of the operation stream.

    target_state is the target record's status when the plan was made.
    """

    overlay_id: int
    overlay_kind: str
    source_label: str
    target_state: _RecordStatus

@type_check_only
class EdgeOperation(TypedDict):
    """Operation-stream entry of one edge, with the edge's key and order.

    overlay_id is always None.
    """

    captures: EdgeOperationCaptures
    operation_key: str
    order: int
    overlay_id: None
    source_occurrence_id: int
    target_record_id: list[int]

@type_check_only
class OverlayOperation(TypedDict):
    """Operation-stream entry of one overlay; order is always 0.

    operation_key: "quorvel.operation.rewrite_identifier" (identifier),
    "quorvel.operation.lower_external_ref" (external), else
    "quorvel.operation.overlay.{kind}".
    """

    captures: OverlayOperationCaptures
    operation_key: str
    order: int
    overlay_id: int
    source_occurrence_id: None
    target_record_id: list[int]

_PlanOperation: TypeAlias = EdgeOperation | OverlayOperation

@type_check_only
class PlanDebugViews(TypedDict):
    """Counters of a materialization plan.

    The two optional counts are present only when not zero.
    """

    edge_count: int
    overlay_count: int
    boundary_marker_count: NotRequired[int]
    managed_import_request_count: NotRequired[int]

@type_check_only
class MaterializationPlan(TypedDict):
    """What materializing a state involves, from the plan snapshot function.

    Hygiene entries: root rename, managed imports, splice renames, boundary
    markers, then the gate; operations: every edge, then every overlay.
    """

    artifact_requests: list[str]
    debug_views: PlanDebugViews
    hygiene_stream: list[_HygieneEntry]
    operation_stream: list[_PlanOperation]
    root_occurrence_id: int | None

@type_check_only
class EmptyMaterialization(TypedDict):
    """The materialization section of an inventory snapshot.

    Always empty: no requests, views or entries and no root; the plan itself
    comes from assembly_state_materialization_plan_snapshot().
    """

    artifact_requests: list[str]
    debug_views: dict[str, int]
    hygiene_stream: list[_HygieneEntry]
    operation_stream: list[_PlanOperation]
    root_occurrence_id: None

@type_check_only
class TemplateSnapshot(TypedDict):
    """Structural-inventory snapshot of one template, from extraction.

    One template and one occurrence (id 0), one locator per record (same
    position), empty edges and overlays. register_template_snapshot takes it.
    """

    schema: Literal["quorvel.structural-inventory.v1"]
    surface_bundle: SurfaceBundleSnapshot
    templates: list[TemplateSummary]
    locators: list[ExtractedLocator]
    occurrences: list[OccurrenceSnapshot]
    records: list[ExtractedRecord]
    edges: list[EdgeSnapshot]
    overlays: list[OverlaySnapshot]
    materialization: EmptyMaterialization
    diagnostics: list[object]

@type_check_only
class AssemblyStateSnapshot(TypedDict):
    """Structural-inventory snapshot of an assembly state.

    templates and locators cover every template of the engine; records are
    those of every occurrence, in occurrence order then template order.
    """

    schema: Literal["quorvel.structural-inventory.v1"]
    surface_bundle: SurfaceBundleSnapshot
    templates: list[TemplateSummary]
    locators: list[StateLocator]
    occurrences: list[OccurrenceSnapshot]
    records: list[StateRecord]
    edges: list[EdgeSnapshot]
    overlays: list[OverlaySnapshot]
    materialization: EmptyMaterialization
    diagnostics: list[object]

@type_check_only
class TemplateSummaryInput(TypedDict):
    """The one template entry that register_template_snapshot reads.

    record_count must equal the number of records.
    """

    record_count: ReadOnly[int]
    template_key: ReadOnly[str]
    source_summary: ReadOnly[str]

@type_check_only
class LocatorInput(TypedDict):
    """A locator as register_template_snapshot reads it.

    locator_id must equal the locator's position; parent_locator_id must be
    present (None for no parent).
    """

    locator_id: ReadOnly[int]
    ast_path: ReadOnly[str]
    authored_summary: ReadOnly[str]
    materialization_anchor: ReadOnly[str]
    parent_locator_id: ReadOnly[int | None]
    role_key: ReadOnly[str]

@type_check_only
class RecordInput(TypedDict):
    """A record as register_template_snapshot reads it.

    record_id must be exactly [0, i] and template_record_id i for the i-th
    record; record_id and code_owner may be any iterables.
    """

    record_id: ReadOnly[Iterable[int]]
    template_record_id: ReadOnly[int]
    code_owner: ReadOnly[Iterable[str]]
    inventory_kind: ReadOnly[str]
    locator_id: ReadOnly[int]
    resource_name: ReadOnly[str]
    semantic_summary: ReadOnly[str]
    surface_key: ReadOnly[str]

@type_check_only
class TemplateSnapshotInput(TypedDict):
    """The keys register_template_snapshot reads (a TemplateSnapshot fits).

    templates must hold exactly one entry; other keys are ignored.
    """

    schema: ReadOnly[Literal["quorvel.structural-inventory.v1"]]
    templates: ReadOnly[Iterable[TemplateSummaryInput]]
    locators: ReadOnly[Iterable[LocatorInput]]
    records: ReadOnly[Iterable[RecordInput]]

@type_check_only
class IndexEntry(TypedDict):
    """Records filed under one string key (a surface, name or kind).

    records are record ids [occurrence, template record] in filing order.
    """

    key: str
    records: list[list[int]]

@type_check_only
class PathIndexEntry(TypedDict):
    """Records filed under one path key (a build path or an owner path).

    records are record ids [occurrence, template record] in filing order.
    """

    key: list[str]
    records: list[list[int]]

@type_check_only
class NameKindIndexEntry(TypedDict):
    """Records filed under one [resource name, inventory kind] pair.

    records are record ids [occurrence, template record] in filing order.
    """

    key: list[str]
    records: list[list[int]]

@type_check_only
class IndexSnapshot(TypedDict):
    """The six record indexes of an assembly state, each sorted by key.

    Empty resource names and kinds are not filed under the name and kind
    indexes.
    """

    by_build_path: list[PathIndexEntry]
    by_surface: list[IndexEntry]
    by_resource_name: list[IndexEntry]
    by_inventory_kind: list[IndexEntry]
    by_owner: list[PathIndexEntry]
    by_name_and_kind: list[NameKindIndexEntry]

# Candidate queries and request batches.

@type_check_only
class CandidateRequest(TypedDict):
    """What a candidate query looks for; every key is required.

    name None matches any name; the two *_match selectors (parts "*", "+",
    "?", "." or literal components) None match any path; identifier_bindings
    are (occurrence index, source name, target name) renamings.
    """

    name: ReadOnly[str | None]
    build_match: ReadOnly[Iterable[str] | None]
    owner_match: ReadOnly[Iterable[str] | None]
    target_inventory_kinds: ReadOnly[Iterable[_InventoryKind]]
    identifier_bindings: ReadOnly[Iterable[tuple[int, str, str]] | None]

@type_check_only
class DemandCandidate(TypedDict):
    """One open record a demand query found.

    target_record is the record id [occurrence, template record].
    """

    target_record: list[int]

@type_check_only
class ComposableCandidate(TypedDict):
    """One open record the source template of a composable query can fill.

    production_records: the source template's compatible production
    records, ascending.
    """

    target_record: list[int]
    production_records: list[int]

@type_check_only
class CandidateSummary(TypedDict):
    """Summary of a candidate query.

    candidate_count is the number of candidates returned.
    """

    candidate_count: int

@type_check_only
class DemandCandidates(TypedDict):
    """Result of assembly_state_query_demand_candidates().

    Candidates by requested kind, then occurrence, then record order.
    """

    candidates: list[DemandCandidate]
    diagnostic_summary: CandidateSummary

@type_check_only
class ComposableCandidates(TypedDict):
    """Result of assembly_state_query_composable_candidates().

    Candidates by requested kind, then occurrence, then record order.
    """

    candidates: list[ComposableCandidate]
    diagnostic_summary: CandidateSummary

@type_check_only
class ComposableRequest(TypedDict):
    """Batch entry: splice source_template into the one hole that matches.

    The new occurrence's build path is the target's followed by
    source_instance_name; operation_order becomes the new edge's order.
    """

    resource_kind: ReadOnly[Literal["composable"]]
    source_template: ReadOnly[NativeTemplateHandle]
    source_instance_name: ReadOnly[str]
    operation_order: ReadOnly[int]
    name: ReadOnly[str | None]
    build_match: ReadOnly[Iterable[str] | None]
    owner_match: ReadOnly[Iterable[str] | None]
    allow_equivalent_demand_sites: ReadOnly[bool]

@type_check_only
class IdentifierRequest(TypedDict):
    """Batch entry: supply identifier to the one identifier demand that matches.

    Appends an "identifier" overlay and marks the demand satisfied.
    """

    resource_kind: ReadOnly[Literal["identifier"]]
    identifier: ReadOnly[str]
    name: ReadOnly[str | None]
    build_match: ReadOnly[Iterable[str] | None]
    owner_match: ReadOnly[Iterable[str] | None]
    allow_equivalent_demand_sites: ReadOnly[bool]

@type_check_only
class ExternalRequest(TypedDict):
    """Batch entry: bind the one external demand that matches.

    Appends an "external" overlay; value_token (unsigned) comes back in the
    event.
    """

    resource_kind: ReadOnly[Literal["external"]]
    value_token: ReadOnly[int]
    name: ReadOnly[str | None]
    build_match: ReadOnly[Iterable[str] | None]
    owner_match: ReadOnly[Iterable[str] | None]
    allow_equivalent_demand_sites: ReadOnly[bool]

_BatchRequest: TypeAlias = ComposableRequest | IdentifierRequest | ExternalRequest

@type_check_only
class ComposableEvent(TypedDict):
    """What one composable batch entry appended.

    A new occurrence (source_occurrence_*) and an edge into target_record;
    mark_satisfied is true only for an expression hole.
    """

    kind: Literal["composable"]
    request_index: int
    target_record: list[int]
    production_records: list[int]
    source_build_path: list[str]
    source_occurrence_id: int
    source_occurrence_handle: NativeOccurrenceHandle
    edge_id: int
    operation_key: _EdgeOperationKey
    order: int
    mark_satisfied: bool

@type_check_only
class IdentifierEvent(TypedDict):
    """What one identifier batch entry appended.

    An "identifier" overlay whose source_label is the identifier supplied.
    """

    kind: Literal["identifier"]
    request_index: int
    target_record: list[int]
    overlay_id: int
    source_label: str

@type_check_only
class ExternalEvent(TypedDict):
    """What one external batch entry appended.

    An "external" overlay labelled with the demand's effective name.
    """

    kind: Literal["external"]
    request_index: int
    target_record: list[int]
    overlay_id: int
    source_label: str
    value_token: int

_BatchEvent: TypeAlias = ComposableEvent | IdentifierEvent | ExternalEvent

@type_check_only
class BatchSummary(TypedDict):
    """Summary of a request batch.

    candidate_count adds up the candidates found for every entry.
    """

    candidate_count: int
    request_count: int

@type_check_only
class BatchResult(TypedDict):
    """Result of assembly_state_apply_request_batch().

    One event per entry, in entry order (tell them apart by "kind").
    """

    events: list[_BatchEvent]
    diagnostic_summary: BatchSummary

# Workspaces.

@type_check_only
class WorkspaceSnapshot(TypedDict):
    """The current top level of a workspace's tree.

    body_kinds are the ast class names of its statements; locator_count is
    the number of locators of its template.
    """

    body_len: int
    body_kinds: list[str]
    kind: Literal["materialization-workspace"]
    locator_count: int
    template_id: int

@type_check_only
class LocatorResolution(TypedDict):
    """What a template locator's path addresses in a workspace now.

    resolved_kind is an ast class name, "Module" or "StmtList".
    """

    ast_path: str
    locator_id: int
    resolved_kind: str
    template_id: int

@type_check_only
class AstPathResolution(TypedDict):
    """What an AST path addresses in a workspace now.

    resolved_kind is an ast class name, "Module" or "StmtList".
    """

    ast_path: str
    resolved_kind: str
    template_id: int

# Template packages (v2). Every id is a position in its list.

@type_check_only
class BindingSetRow(TypedDict):
    """One interned set of names (sorted, without repeats).

    Scopes and unrolled loops refer to these sets.
    """

    binding_set_id: int
    names: list[str]

@type_check_only
class PackageLocatorRow(TypedDict):
    """One locator row of a package, one per inventory record.

    parent_locator_id is always None.
    """

    ast_path: str
    authored_summary: str
    locator_id: int
    materialization_anchor: _Anchor
    parent_locator_id: None
    role_key: _InventoryKind

@type_check_only
class PackageRecordRow(TypedDict):
    """One record row of a package, one per inventory record.

    flags is always [] and operation_key always ""; resource_name may be "".
    """

    flags: list[str]
    inventory_kind: _InventoryKind
    locator_id: int
    operation_key: Literal[""]
    owner_path: list[str]
    resource_name: str
    semantic_summary: str
    surface_key: _SurfaceKey
    template_record_id: int

@type_check_only
class ScopeRow(TypedDict):
    """One lexical scope: the module (scope 0) or a def or class.

    ast_path is "" for the module; arguments are the parameter names;
    local_bindings the names bound directly in the scope.
    """

    arguments: list[str]
    ast_path: str
    local_bindings: list[str]
    owner_path: list[str]
    parent_scope_id: int | None
    scope_id: int
    scope_kind: _ScopeKind
    start_line: int | None

@type_check_only
class MarkerRow(TypedDict):
    """One marker occurrence of a package, in the order markers were found.

    operation_key equals source_name; resource_name is "" when the marker
    names nothing; scope_id is the innermost scope holding the statement.
    """

    ast_path: str
    flags: list[_MarkerFlag]
    marker_id: int
    marker_kind: _MarkerKind
    operation_key: _MarkerSource
    owner_path: list[str]
    resource_name: str
    scope_id: int
    source_name: _MarkerSource
    source_order: int
    statement_path: str

@type_check_only
class PyimportMarkerRow(TypedDict):
    """One quorvel_pyimport(...) call of a package.

    module_path is None for a dynamic module; as_name is "" when absent.
    """

    as_name: str
    flags: list[_ImportFlag]
    marker_id: int
    module_path: list[str] | None
    names: list[str]
    pyimport_marker_id: int

@type_check_only
class ManagedImportRow(TypedDict):
    """One Python import binding that a quorvel_pyimport(...) call creates.

    original_symbol is None unless the import names a symbol of the module.
    """

    final_local_name: str
    flags: list[_ImportFlag]
    managed_import_id: int
    marker_id: int
    module_path: list[str] | None
    original_symbol: str | None
    scope_id: int
    source_order: int

@type_check_only
class CommentMarkerRow(TypedDict):
    """One quorvel_comment("...") call of a package, with its text.

    flags are always strip_for_executable, preserve_for_commented_source.
    """

    comment_marker_id: int
    flags: list[_CommentFlag]
    marker_id: int
    payload: str

@type_check_only
class RefMarkerRow(TypedDict):
    """One quorvel_ref(...) use of a package.

    literal_path holds the components of a literal dotted-name argument;
    sentinel_attr the attribute (quorvel_v or _) of a sentinel use.
    """

    context: Literal["load", "store", "delete"]
    flags: list[_RefFlag]
    literal_path: list[str] | None
    marker_id: int
    ref_kind: Literal["value", "sentinel_attribute"]
    ref_marker_id: int
    sentinel_attr: Literal["quorvel_v", "_"] | None

@type_check_only
class UnrollMarkerRow(TypedDict):
    """One for loop over quorvel_for(...) of a package.

    domain_shape is "range", "call", "name", "list", "tuple", another ast
    class name, or "" without a domain; orelse_path is None without else.
    """

    body_path: str
    domain_ast_path: str
    domain_shape: str
    flags: list[_UnrollFlag]
    iter_ast_path: str
    marker_id: int
    orelse_path: str | None
    statement_path: str
    target_ast_path: str
    target_bindings: list[str]
    unroll_marker_id: int

@type_check_only
class TemplatePackage(TypedDict):
    """A template package v2: interned tables and rows of one template source.

    string_table starts with the bundle signature, the template key and the
    source summary; every id in the rows is resolved to its value.
    """

    schema: Literal["quorvel.lower-template-package.v2"]
    surface_bundle_signature: str
    template_key: str
    source_summary: str
    string_table: list[str]
    path_table: list[list[str]]
    ast_path_table: list[str]
    binding_sets: list[BindingSetRow]
    locators: list[PackageLocatorRow]
    records: list[PackageRecordRow]
    scopes: list[ScopeRow]
    markers: list[MarkerRow]
    pyimport_markers: list[PyimportMarkerRow]
    managed_imports: list[ManagedImportRow]
    comment_markers: list[CommentMarkerRow]
    ref_markers: list[RefMarkerRow]
    unroll_markers: list[UnrollMarkerRow]

@type_check_only
class PackageLoweringTarget(Protocol):
    """What the engine calls on a quorvel.lower_engine.package_v2.LowerTemplatePackageV2.

    One keyword-only call per package row, in row order; results are ignored.
    Sequences arrive as tuples of str.
    """

    def add_locator(
        self,
        *,
        ast_path: str,
        role_key: str,
        authored_summary: str,
        materialization_anchor: str,
        parent_locator_id: int | None,
        locator_id: int,
    ) -> object:
        """Receives one locator row.

        parent_locator_id is always None.
        """

    def add_record(
        self,
        *,
        surface_key: str,
        locator_id: int,
        inventory_kind: str,
        owner_path: tuple[str, ...],
        semantic_summary: str,
        resource_name: str,
        template_record_id: int,
    ) -> object:
        """Receives one record row.

        resource_name is "" when the record has none.
        """

    def add_scope(
        self,
        *,
        scope_kind: str,
        ast_path: str,
        owner_path: tuple[str, ...],
        local_bindings: tuple[str, ...],
        arguments: tuple[str, ...],
        parent_scope_id: int | None,
        start_line: int | None,
    ) -> object:
        """Receives one scope row; scopes are numbered by call order.

        parent_scope_id is None for the module scope.
        """

    def add_marker(
        self,
        *,
        marker_kind: str,
        source_name: str,
        ast_path: str,
        statement_path: str,
        owner_path: tuple[str, ...],
        scope_id: int,
        source_order: int,
        resource_name: str,
        operation_key: str,
        flags: tuple[str, ...],
    ) -> object:
        """Receives one marker row; markers are numbered by call order.

        resource_name is "" when the marker names nothing.
        """

    def add_pyimport_marker(
        self, *, marker_id: int, module_path: tuple[str, ...] | None, names: tuple[str, ...], as_name: str, flags: tuple[str, ...]
    ) -> object:
        """Receives one quorvel_pyimport(...) row.

        module_path is None for a dynamic module; as_name is "" when absent.
        """

    def add_comment_marker(self, *, marker_id: int, payload: str, flags: tuple[str, ...]) -> object:
        """Receives one quorvel_comment(...) row.

        payload is the comment text.
        """

    def add_ref_marker(
        self,
        *,
        marker_id: int,
        ref_kind: str,
        context: str,
        sentinel_attr: str | None,
        literal_path: tuple[str, ...] | None,
        flags: tuple[str, ...],
    ) -> object:
        """Receives one quorvel_ref(...) row.

        sentinel_attr and literal_path are None when absent.
        """

    def add_unroll_marker(
        self,
        *,
        marker_id: int,
        statement_path: str,
        target_ast_path: str,
        iter_ast_path: str,
        domain_ast_path: str,
        body_path: str,
        orelse_path: str | None,
        target_bindings: tuple[str, ...],
        domain_shape: str,
        flags: tuple[str, ...],
    ) -> object:
        """Receives one quorvel_for(...) loop row.

        orelse_path is None when the loop has no else part.
        """

# Module frame and capabilities.

def version() -> str:
    """The engine version text, "1.0.7".

    Takes no arguments (TypeError otherwise).
    """

def capabilities() -> Capabilities:
    """The interface contract of this build as a new dict.

    Features, supported schema versions, parser backend and lock behaviour.
    """

def self_test() -> Literal[True]:
    """Builds, snapshots and closes a temporary engine; returns True.

    Consumes one engine owner id; raises only what building the dict raises.
    """

# Parser and ast bridge.

def parse_module(source: str, filename: str | None = None, location_policy: _LocationPolicy = "native") -> ast.Module:
    """Parses source (without the interpreter lock) into a new ast.Module.

    filename (default "<quorvel-native>") names the source in a SyntaxError
    "... at byte offset N in {filename}"; an unknown location_policy raises
    ValueError after a successful parse; a non-str source raises TypeError.
    """

def compile_composable(source: str, filename: str | None = None) -> NativeModule:
    """Parses source (without the interpreter lock) and keeps the tree.

    Returns a NativeModule; unparsable source raises SyntaxError "... at byte
    offset N in {filename}" (default filename "<quorvel-native>").
    """

def parser_backend() -> str:
    """The label naming the parser component and its version.

    The same text as NativeModule.parser_backend and capabilities().
    """

def copy_to_python_ast(composable: NativeModule, location_policy: _LocationPolicy = "native") -> ast.Module:
    """Converts a NativeModule's tree to new CPython ast objects.

    Raises TypeError when composable is not a NativeModule and ValueError for
    an unknown location_policy; errors of the ast classes pass through.
    """

def to_source(composable: NativeModule, location_policy: _LocationPolicy = "native") -> str:
    """Renders a NativeModule's tree as source text with ast.unparse.

    Raises TypeError when composable is not a NativeModule and ValueError for
    an unknown location_policy.
    """

def bench_parse_convert(
    source: str, iterations: SupportsIndex, filename: str | None = None, location_policy: _LocationPolicy = "native"
) -> BenchResult:
    """Parses source iterations times, counts nodes once, converts iterations times.

    Returns the timings and the last conversion's statistics. iterations 0
    raises ValueError, a negative one OverflowError; unparsable source
    raises SyntaxError; an unknown policy ValueError after the parse runs.
    """

# Engines.

# Any dict at all: the request's contents are never read.
def engine_create(request: dict[Any, Any] | None = None) -> EngineHandle:
    """Creates an open engine with a new owner id.

    request must be None or a dict (any dict: its contents are not read),
    else ValueError.
    """

def engine_close(handle: EngineHandle) -> None:
    """Closes the engine: every later call with it fails.

    Raises RuntimeError "native stale handle: engine handle is already
    closed" when it was closed before.
    """

def engine_snapshot(handle: EngineHandle) -> EngineSnapshot:
    """The engine's ids, state and surface bundle counts as a new dict.

    Raises RuntimeError (stale handle) on a closed engine; TypeError when
    handle is not an EngineHandle.
    """

def engine_assert_same_owner(left: EngineHandle, right: EngineHandle) -> Literal[True]:
    """Returns True when both handles are the same engine.

    Raises RuntimeError (stale handle) when they differ or either is closed.
    """

# Surface bundles.

def register_surface_bundle(engine: EngineHandle, bundle: SurfaceBundle) -> SurfaceBundleSnapshot:
    """Validates and stores the engine's one surface bundle; returns its snapshot.

    bundle must be a dict (TypeError otherwise). An invalid bundle, or a
    second valid one, raises ValueError (schema error); a closed engine
    RuntimeError (stale handle).
    """

def surface_bundle_snapshot(engine: EngineHandle) -> SurfaceBundleSnapshot:
    """The registered surface bundle as a new dict.

    Raises ValueError when none is registered, RuntimeError on a closed engine.
    """

# Template extraction and registration.

def extract_template_snapshot(
    engine: EngineHandle, source: str, filename: str | None = None, line_number: SupportsIndex = 1
) -> TemplateSnapshot:
    """Extracts the marker records of a template source; the engine is unchanged.

    line_number (unsigned 32-bit) only appears in source_summary and the
    root record's line. Raises SyntaxError for unparsable source, ValueError
    for a marker rule violation or a missing bundle, RuntimeError when closed.
    """

def compile_validate_source(source: str, filename: str | None = None) -> None:
    """Checks that an authored template parses and places its markers correctly.

    Raises SyntaxError (default filename "<quorvel>"), or ValueError for a
    misplaced quorvel_pyimport/quorvel_elif or any quorvel_insert(...) call.
    """

def register_template_snapshot(engine: EngineHandle, snapshot: TemplateSnapshotInput) -> NativeTemplateHandle:
    """Registers a template (without syntax tree) from an inventory snapshot.

    snapshot must be a dict (TypeError otherwise); a malformed one or a
    missing surface bundle raises ValueError, a closed engine RuntimeError.
    """

# Assembly states.

def assembly_state_create(engine: EngineHandle) -> NativeAssemblyStateHandle:
    """Appends an empty assembly state to the engine and returns its handle.

    Raises RuntimeError (stale handle) on a closed engine.
    """

def assembly_state_snapshot(engine: EngineHandle, state: NativeAssemblyStateHandle) -> AssemblyStateSnapshot:
    """The state's occurrences, records, edges and overlays as a new dict.

    Raises RuntimeError for a closed engine or unknown/foreign state, and
    ValueError when no surface bundle is registered.
    """

def assembly_state_index_snapshot(engine: EngineHandle, state: NativeAssemblyStateHandle) -> IndexSnapshot:
    """The state's six record indexes as a new dict.

    Raises RuntimeError for a closed engine or an unknown or foreign state.
    """

def assembly_state_append_occurrence(
    engine: EngineHandle,
    state: NativeAssemblyStateHandle,
    template: NativeTemplateHandle,
    build_path: Iterable[str],
    parent_occurrence: NativeOccurrenceHandle | None = None,
) -> NativeOccurrenceHandle:
    """Places template in the state at build_path, under parent_occurrence.

    Files the template's records into the indexes. A non-str build_path
    element raises ValueError; unknown or foreign handles RuntimeError.
    """

def assembly_state_record_handle(
    engine: EngineHandle, state: NativeAssemblyStateHandle, occurrence: NativeOccurrenceHandle, template_record_index: SupportsIndex
) -> NativeRecordHandle:
    """A new handle for record template_record_index of occurrence; nothing is stored.

    Raises RuntimeError (stale handle) for an unknown record, occurrence or
    state, or an occurrence of another state.
    """

def assembly_state_append_edge(
    engine: EngineHandle,
    state: NativeAssemblyStateHandle,
    target: NativeRecordHandle,
    source: NativeOccurrenceHandle,
    operation_key: str,
    order: SupportsIndex,
) -> NativeEdgeHandle:
    """Appends an edge: source's template fills record target with operation_key.

    order is a signed 64-bit int (OverflowError outside). Handles of another
    state raise ValueError; unknown or foreign handles RuntimeError.
    """

def assembly_state_append_overlay(
    engine: EngineHandle, state: NativeAssemblyStateHandle, target: NativeRecordHandle, kind: str, source_label: str
) -> NativeOverlayHandle:
    """Appends an overlay of kind ("identifier", "external", ...) to record target.

    source_label is the new name or the external name. A target of another
    state raises ValueError; unknown or foreign handles RuntimeError.
    """

def assembly_state_mark_satisfied(engine: EngineHandle, state: NativeAssemblyStateHandle, record: NativeRecordHandle) -> None:
    """Marks record satisfied: it is no longer a candidate of queries.

    A record of another state raises ValueError; unknown or foreign handles
    RuntimeError.
    """

def assembly_state_query_demand_candidates(
    engine: EngineHandle, state: NativeAssemblyStateHandle, request: CandidateRequest
) -> DemandCandidates:
    """Lists the open records that match request.

    request must be a dict (TypeError otherwise); a malformed request or an
    invalid path selector raises ValueError, a bad handle RuntimeError.
    """

def assembly_state_query_composable_candidates(
    engine: EngineHandle, state: NativeAssemblyStateHandle, source_template: NativeTemplateHandle, request: CandidateRequest
) -> ComposableCandidates:
    """Lists the open records matching request that source_template can fill.

    Raises ValueError for a malformed request or a missing surface bundle,
    RuntimeError for a bad handle, TypeError when request is not a dict.
    """

def assembly_state_apply_request_batch(
    engine: EngineHandle, state: NativeAssemblyStateHandle, requests: Iterable[_BatchRequest]
) -> BatchResult:
    """Applies each entry to the one open record it matches, in order.

    All entries are checked first (ValueError, nothing applied); an entry
    finding no or several candidates raises ValueError "expected exactly one
    candidate, found N" and leaves the entries before it applied.
    """

def assembly_state_materialization_plan_snapshot(
    engine: EngineHandle, state: NativeAssemblyStateHandle, root_occurrence_index: SupportsIndex | None
) -> MaterializationPlan:
    """Describes the hygiene and operation streams of materializing the state.

    root_occurrence_index None means the first occurrence without parent.
    Raises ValueError for a missing bundle or operations the bundle lacks,
    RuntimeError for an unknown root occurrence or a bad handle.
    """

# Materialization.

def materialization_workspace_create(engine: EngineHandle, template: NativeTemplateHandle) -> NativeMaterializationWorkspaceHandle:
    """Copies a template's syntax tree into a new workspace.

    Raises ValueError when the template was registered without a tree
    (from a snapshot), RuntimeError for a bad handle.
    """

def materialization_workspace_snapshot(
    engine: EngineHandle, workspace: NativeMaterializationWorkspaceHandle
) -> WorkspaceSnapshot:
    """The workspace's current top-level statements and its template.

    Raises RuntimeError for a closed engine or an unknown or foreign workspace.
    """

def materialization_workspace_resolve_locator(
    engine: EngineHandle, workspace: NativeMaterializationWorkspaceHandle, locator_id: SupportsIndex
) -> LocatorResolution:
    """Walks the path of the template's locator locator_id over the workspace tree.

    Raises RuntimeError for an unknown locator or a bad handle, ValueError
    when the path does not resolve.
    """

def materialization_workspace_resolve_ast_path(
    engine: EngineHandle, workspace: NativeMaterializationWorkspaceHandle, ast_path: str
) -> AstPathResolution:
    """Walks ast_path ("" or "." for the module, e.g. body[0]/value) over the workspace tree.

    Raises ValueError for a malformed or unresolvable path, RuntimeError for
    a bad handle.
    """

def materialization_workspace_replace_statement_with_pass(
    engine: EngineHandle, workspace: NativeMaterializationWorkspaceHandle, locator_id: SupportsIndex
) -> None:
    """Replaces the statement at the template's locator locator_id by pass.

    Raises RuntimeError for an unknown locator or a bad handle, ValueError
    when the path does not resolve to a statement.
    """

def materialization_workspace_apply_block_edge(
    engine: EngineHandle, workspace: NativeMaterializationWorkspaceHandle, state: NativeAssemblyStateHandle, edge: NativeEdgeHandle
) -> None:
    """Splices the edge source's statements where its block hole marker stands.

    Raises ValueError when the operation is not splice_body_at_marker or the
    workspace's template is not the target's, RuntimeError for a bad handle.
    """

def materialization_workspace_apply_expression_edge(
    engine: EngineHandle, workspace: NativeMaterializationWorkspaceHandle, state: NativeAssemblyStateHandle, edge: NativeEdgeHandle
) -> None:
    """Replaces the edge's expression hole by the source's expression production.

    Raises ValueError when the operation is not replace_expression, the
    templates do not fit or the path fails; RuntimeError for a bad handle.
    """

def materialization_workspace_apply_parameter_edge(
    engine: EngineHandle, workspace: NativeMaterializationWorkspaceHandle, state: NativeAssemblyStateHandle, edge: NativeEdgeHandle
) -> None:
    """Replaces the edge's parameter hole by the source's quorvel_params parameters.

    Raises ValueError when the operation is not splice_parameters, the hole
    is not found, varargs or kwargs would repeat, or a parameter without a
    default would follow one with a default; RuntimeError for a bad handle.
    """

def materialization_workspace_apply_call_argument_edge(
    engine: EngineHandle, workspace: NativeMaterializationWorkspaceHandle, state: NativeAssemblyStateHandle, edge: NativeEdgeHandle
) -> None:
    """Replaces the edge's starred argument hole by the source's quorvel_funcargs arguments.

    Raises ValueError when the operation is not splice_call_arguments, the
    payload does not fit the hole or a keyword argument would repeat;
    RuntimeError for a bad handle.
    """

def materialization_workspace_apply_identifier_overlay(
    engine: EngineHandle, workspace: NativeMaterializationWorkspaceHandle, state: NativeAssemblyStateHandle, overlay: NativeOverlayHandle
) -> None:
    """Renames the overlay target's identifier to the overlay's label everywhere.

    Raises ValueError for a kind other than "identifier"/"identifier_suffix"
    or a workspace of another template, RuntimeError for a bad handle.
    """

def materialization_workspace_apply_external_overlay_literal(
    engine: EngineHandle,
    workspace: NativeMaterializationWorkspaceHandle,
    state: NativeAssemblyStateHandle,
    overlay: NativeOverlayHandle,
    expression_source: str,
) -> None:
    """Binds the overlay's external name to the expression parsed from expression_source.

    Raises SyntaxError for unparsable source, ValueError for a non-"external"
    overlay or a source that is not one expression, RuntimeError for a bad handle.
    """

def materialization_workspace_lower_literal_refs(engine: EngineHandle, workspace: NativeMaterializationWorkspaceHandle) -> None:
    """Turns each quorvel_ref("a.b") call of the workspace into the reference a.b.

    Raises ValueError for an empty or invalid dotted path, RuntimeError for
    a bad handle.
    """

def assembly_state_materialize_to_python_ast(
    engine: EngineHandle,
    state: NativeAssemblyStateHandle,
    external_literals: dict[int, str],
    root_occurrence_index: SupportsIndex | None = None,
    location_policy: _LocationPolicy = "fix_missing",
) -> ast.Module:
    """Materializes the whole state from the root occurrence into one ast.Module.

    external_literals maps overlay ids to expression source. Raises
    ValueError for composition faults (cycles, missing literals, templates
    without tree), RuntimeError for an unknown root or a bad handle.
    """

def materialization_workspace_copy_to_python_ast(
    engine: EngineHandle, workspace: NativeMaterializationWorkspaceHandle, location_policy: _LocationPolicy = "fix_missing"
) -> ast.Module:
    """The workspace's current tree as new CPython ast objects.

    Raises ValueError for an unknown location_policy, RuntimeError for a bad handle.
    """

def materialization_workspace_to_source(
    engine: EngineHandle, workspace: NativeMaterializationWorkspaceHandle, location_policy: _LocationPolicy = "fix_missing"
) -> str:
    """The workspace's current tree rendered with ast.unparse.

    Raises ValueError for an unknown location_policy, RuntimeError for a bad handle.
    """

# Template packages (v2).

def extract_template_package_v2_snapshot(
    engine: EngineHandle, source: str, filename: str | None = None, line_number: SupportsIndex = 1
) -> TemplatePackage:
    """Extracts the package (tables, scopes, markers, imports, refs, loops) of a source.

    The engine is unchanged. Raises SyntaxError for unparsable source,
    ValueError for marker faults or a missing bundle, RuntimeError when closed.
    """

def register_template_package_v2_source(
    engine: EngineHandle, source: str, filename: str | None = None, line_number: SupportsIndex = 1
) -> NativeTemplateHandle:
    """Registers a template from source, keeping its syntax tree and package.

    Such templates can be materialized. Raises SyntaxError for unparsable
    source, ValueError for marker faults or a missing bundle, RuntimeError when closed.
    """

def template_package_v2_snapshot(engine: EngineHandle, template: NativeTemplateHandle) -> TemplatePackage:
    """The package stored with a template registered from source.

    Raises ValueError for a template registered from a snapshot,
    RuntimeError for a bad handle.
    """

def lower_template_package_v2_from_registered_template(
    engine: EngineHandle, template: NativeTemplateHandle
) -> PackageLoweringTarget:
    """Replays a registered package into a new quorvel.lower_engine.package_v2.LowerTemplatePackageV2.

    Returns that object. Import errors and errors of its methods pass
    through; a template without package raises ValueError.
    """
