"""Repeated calls on success and error paths leave no Python objects behind."""

import gc
import sys

import pytest

import _quorvel_native_engine as qn
from conftest import valid_bundle

ROUNDS = 3000


def allocated_after(call, rounds):
    for _ in range(rounds):
        try:
            call()
        except (ValueError, RuntimeError, TypeError, KeyError):
            pass
    gc.collect()
    return sys.getallocatedblocks()


def engine_with_bundle():
    engine = qn.engine_create()
    qn.register_surface_bundle(engine, valid_bundle())
    return engine


OPEN = qn.engine_create()
CLOSED = qn.engine_create()
qn.engine_close(CLOSED)
REGISTERED = engine_with_bundle()
BUNDLE = valid_bundle()
BAD_BUNDLES = [
    {},
    valid_bundle(surfaces=[surface for surface in BUNDLE["surfaces"] * 2]),
    valid_bundle(patterns=[dict(BUNDLE["patterns"][0], enabled=1)]),
    valid_bundle(surfaces=5),
]

from test_template_store import snapshot as template_snapshot  # noqa: E402

TEMPLATE = qn.register_template_snapshot(REGISTERED, template_snapshot())
STATE = qn.assembly_state_create(REGISTERED)
OCCURRENCE = qn.assembly_state_append_occurrence(REGISTERED, STATE, TEMPLATE, ["Template"])
RECORD = qn.assembly_state_record_handle(REGISTERED, STATE, OCCURRENCE, 0)
# Snapshots read a state that the appending calls below do not grow.
SMALL_STATE = qn.assembly_state_create(REGISTERED)
qn.assembly_state_append_occurrence(REGISTERED, SMALL_STATE, TEMPLATE, ["Template"])
BAD_TEMPLATE = template_snapshot(records=[])  # record_count matches, locator ids do not
BAD_TEMPLATE["locators"][0]["locator_id"] = 4

PACKAGE_SOURCE = """\
quorvel_pyimport(module=os.path, names=(join,))
quorvel_comment("note")
def f(a__quorvel_param_hole__, b=1):
    for i in quorvel_for(range(3)):
        quorvel_hole(step)
    return join(quorvel_ref("x.y")._, quorvel_ref("z"))
"""
PACKAGED = qn.register_template_package_v2_source(REGISTERED, PACKAGE_SOURCE)
WORKSPACE = qn.materialization_workspace_create(REGISTERED, PACKAGED)


def engine_with_template():
    """A fresh engine with a template registered from source."""
    engine = engine_with_bundle()
    return engine, qn.register_template_package_v2_source(engine, PACKAGE_SOURCE)


class RecordingHost:
    """A lowering object that keeps nothing, and one whose add_marker raises."""

    fail = False

    def __init__(self, **header):
        pass

    def __getattr__(self, name):
        def add(**row):
            if name == "add_marker" and self.fail:
                raise KeyError(name)
        return add


class FailingHost(RecordingHost):
    fail = True


def lower_into(host):
    import types

    for name in ("quorvel", "quorvel.lower_engine", "quorvel.lower_engine.package_v2"):
        sys.modules.setdefault(name, types.ModuleType(name))
    sys.modules["quorvel.lower_engine.package_v2"].LowerTemplatePackageV2 = host
    return qn.lower_template_package_v2_from_registered_template(REGISTERED, PACKAGED)


def query(**fields):
    request = {"name": None, "build_match": None, "owner_match": None, "target_inventory_kinds": ["hole.expr"],
               "identifier_bindings": None}
    request.update(fields)
    return request


def raising():
    yield (0, "x", "y")
    raise KeyError("boom")


def composable_batch():
    """A fresh engine whose template fills its own block hole, by one batch entry."""
    from test_template_store import locator, record

    engine = engine_with_bundle()
    template = qn.register_template_snapshot(engine, template_snapshot(
        records=[record(0, kind="hole.block", surface="quorvel.surface.block.hole"),
                 record(1, kind="production.block", surface="quorvel.surface.block.production")],
        locators=[locator(0), locator(1)]))
    state = qn.assembly_state_create(engine)
    qn.assembly_state_append_occurrence(engine, state, template, ["root"])
    return qn.assembly_state_apply_request_batch(engine, state, [{
        "resource_kind": "composable", "source_template": template, "source_instance_name": "a",
        "operation_order": 0, "name": None, "build_match": ["*"], "owner_match": None,
        "allow_equivalent_demand_sites": False}])


EMPTY_STATE_BATCH = [{"resource_kind": "identifier", "identifier": "y", "name": None, "build_match": None,
                      "owner_match": None, "allow_equivalent_demand_sites": False}]

def workspace_edits():
    """A fresh engine: a block edge, a call-argument edge, a rename, a bound
    literal and lowered references on one workspace."""
    engine = engine_with_bundle()
    state = qn.assembly_state_create(engine)

    def occurrence(source):
        template = qn.register_template_package_v2_source(engine, source)
        return template, qn.assembly_state_append_occurrence(engine, state, template, ["t"])

    target, t = occurrence("quorvel_hole(b)\ng(*quorvel_hole(s))\nquorvel_import(x)\nv = quorvel_ref(external=e)\n")
    _, block = occurrence("y = quorvel_ref('a.b')\n")
    _, args = occurrence("quorvel_funcargs(1, 2)\n")
    ws = qn.materialization_workspace_create(engine, target)

    def record(index):
        return qn.assembly_state_record_handle(engine, state, t, index)

    qn.materialization_workspace_apply_block_edge(engine, ws, state, qn.assembly_state_append_edge(
        engine, state, record(0), block, "quorvel.operation.splice_body_at_marker", 0))
    qn.materialization_workspace_apply_call_argument_edge(engine, ws, state, qn.assembly_state_append_edge(
        engine, state, record(1), args, "quorvel.operation.splice_call_arguments", 0))
    qn.materialization_workspace_apply_identifier_overlay(engine, ws, state, qn.assembly_state_append_overlay(
        engine, state, record(2), "identifier", "renamed"))
    qn.materialization_workspace_apply_external_overlay_literal(engine, ws, state, qn.assembly_state_append_overlay(
        engine, state, record(2), "external", "e"), "[1, 2]")
    qn.materialization_workspace_lower_literal_refs(engine, ws)
    return qn.materialization_workspace_copy_to_python_ast(engine, ws, "native")


def lowering_failure():
    engine = engine_with_bundle()
    template = qn.register_template_package_v2_source(engine, "a = quorvel_ref('x..y')\n")
    return engine, qn.materialization_workspace_create(engine, template)


def edit_handles():
    state = qn.assembly_state_create(REGISTERED)
    occurrence = qn.assembly_state_append_occurrence(REGISTERED, state, PACKAGED, ["t"])
    record = qn.assembly_state_record_handle(REGISTERED, state, occurrence, 0)
    edge = qn.assembly_state_append_edge(REGISTERED, state, record, occurrence, "quorvel.operation.splice_body_at_marker", 0)
    return REGISTERED, WORKSPACE, state, edge


EDITS = edit_handles()


def composition():
    """A state on REGISTERED: a block and an expression edge into a root that
    also has an import request, an identifier overlay and an external one."""
    state = qn.assembly_state_create(REGISTERED)

    def occurrence(source, parent=None):
        template = qn.register_template_package_v2_source(REGISTERED, source)
        names = {r["resource_name"]: r["template_record_id"]
                 for r in qn.template_package_v2_snapshot(REGISTERED, template)["records"]}
        return qn.assembly_state_append_occurrence(REGISTERED, state, template, ["c"], parent), names

    root, names = occurrence("quorvel_pyimport(module=os)\nquorvel_import(n)\nquorvel_hole(b)\n"
                             "z = g(quorvel_hole(v), n)\nw = quorvel_ref(external=e)\n")
    block, _ = occurrence("quorvel_import(x)\ny = x\n", root)
    expression, _ = occurrence("x + 1", root)

    def record(name):
        return qn.assembly_state_record_handle(REGISTERED, state, root, names[name])

    qn.assembly_state_append_edge(REGISTERED, state, record("b"), block, "quorvel.operation.splice_body_at_marker", 0)
    qn.assembly_state_append_edge(REGISTERED, state, record("v"), expression, "quorvel.operation.replace_expression", 0)
    qn.assembly_state_append_overlay(REGISTERED, state, record("n"), "identifier", "count")
    qn.assembly_state_append_overlay(REGISTERED, state, record("e"), "external", "e")
    return state


COMPOSED = composition()


COMPOSABLE = qn.compile_composable("def f(x):\n    return [x for x in y if x]\n")


def swallowed(call, error):
    def run():
        try:
            call()
        except error:
            pass
    return run


def fresh_workspace():
    engine, template = engine_with_template()
    return engine, qn.materialization_workspace_create(engine, template)


def materialize_bad_literal():
    try:
        qn.assembly_state_materialize_to_python_ast(REGISTERED, COMPOSED, {1: "1 +"})
    except SyntaxError:
        pass

CALLS = {
    "version": qn.version,
    "capabilities": qn.capabilities,
    "self_test": qn.self_test,
    "version_error": lambda: qn.version(1),
    "engine_create": qn.engine_create,
    "engine_create_error": lambda: qn.engine_create([]),
    "engine_close": lambda: qn.engine_close(qn.engine_create()),
    "engine_close_error": lambda: qn.engine_close(CLOSED),
    "engine_snapshot": lambda: qn.engine_snapshot(OPEN),
    "engine_snapshot_error": lambda: qn.engine_snapshot("x"),
    "engine_method_snapshot": lambda: CLOSED.snapshot(),
    "engine_attributes": lambda: (OPEN.kind, OPEN.closed, OPEN.generation, OPEN.engine_epoch),
    "same_owner": lambda: qn.engine_assert_same_owner(OPEN, OPEN),
    "same_owner_error": lambda: qn.engine_assert_same_owner(OPEN, REGISTERED),
    "binding_error": lambda: qn.engine_assert_same_owner(OPEN, left=OPEN),
    "register": engine_with_bundle,
    "register_twice": lambda: qn.register_surface_bundle(REGISTERED, BUNDLE),
    "register_invalid": lambda: [qn.register_surface_bundle(OPEN, b) for b in BAD_BUNDLES],
    "bundle_snapshot": lambda: qn.surface_bundle_snapshot(REGISTERED),
    "bundle_snapshot_error": lambda: qn.surface_bundle_snapshot(OPEN),
    "register_template": lambda: qn.register_template_snapshot(engine_with_bundle(), template_snapshot()),
    "register_template_error": lambda: qn.register_template_snapshot(REGISTERED, BAD_TEMPLATE),
    "state_create": lambda: qn.assembly_state_create(engine_with_bundle()),
    "append_occurrence": lambda: qn.assembly_state_append_occurrence(REGISTERED, STATE, TEMPLATE, "ab", OCCURRENCE),
    "append_occurrence_error": lambda: qn.assembly_state_append_occurrence(REGISTERED, STATE, TEMPLATE, [1]),
    "record_handle": lambda: qn.assembly_state_record_handle(REGISTERED, STATE, OCCURRENCE, 0),
    "record_handle_error": lambda: qn.assembly_state_record_handle(REGISTERED, STATE, OCCURRENCE, 9),
    "append_edge": lambda: qn.assembly_state_append_edge(REGISTERED, STATE, RECORD, OCCURRENCE, "op", -1),
    "append_overlay": lambda: qn.assembly_state_append_overlay(REGISTERED, STATE, RECORD, "k", "label"),
    "mark_satisfied": lambda: qn.assembly_state_mark_satisfied(REGISTERED, STATE, RECORD),
    "mark_satisfied_error": lambda: qn.assembly_state_mark_satisfied(OPEN, STATE, RECORD),
    "state_snapshot": lambda: qn.assembly_state_snapshot(REGISTERED, SMALL_STATE),
    "index_snapshot": lambda: qn.assembly_state_index_snapshot(REGISTERED, SMALL_STATE),
    "package_extract": lambda: qn.extract_template_package_v2_snapshot(REGISTERED, PACKAGE_SOURCE),
    "package_extract_error": lambda: qn.extract_template_package_v2_snapshot(REGISTERED, "quorvel_ref('a')\n"),
    "package_register": lambda: qn.register_template_package_v2_source(engine_with_bundle(), PACKAGE_SOURCE),
    "package_snapshot": lambda: qn.template_package_v2_snapshot(REGISTERED, PACKAGED),
    "package_snapshot_error": lambda: qn.template_package_v2_snapshot(REGISTERED, TEMPLATE),
    "package_lower": lambda: lower_into(RecordingHost),
    "package_lower_error": lambda: lower_into(FailingHost),
    "workspace_create": lambda: qn.materialization_workspace_create(*engine_with_template()),
    "workspace_create_error": lambda: qn.materialization_workspace_create(REGISTERED, TEMPLATE),
    "workspace_snapshot": lambda: qn.materialization_workspace_snapshot(REGISTERED, WORKSPACE),
    "workspace_resolve_locator": lambda: qn.materialization_workspace_resolve_locator(REGISTERED, WORKSPACE, 0),
    "workspace_resolve_locator_error": lambda: qn.materialization_workspace_resolve_locator(REGISTERED, WORKSPACE, 99),
    "workspace_resolve_path": lambda: qn.materialization_workspace_resolve_ast_path(REGISTERED, WORKSPACE, "body[2]/body[0]"),
    "workspace_resolve_path_error": lambda: qn.materialization_workspace_resolve_ast_path(REGISTERED, WORKSPACE, "body[0]/x"),
    "workspace_edges": lambda: workspace_edits(),
    "workspace_edge_error": lambda: qn.materialization_workspace_apply_parameter_edge(*EDITS[:3], EDITS[3]),
    "workspace_export": lambda: qn.materialization_workspace_copy_to_python_ast(REGISTERED, WORKSPACE, "native"),
    "workspace_lower_error": lambda: qn.materialization_workspace_lower_literal_refs(*lowering_failure()),
    "demand_query": lambda: qn.assembly_state_query_demand_candidates(
        REGISTERED, SMALL_STATE, query(name="y", identifier_bindings=[(0, "x", "y")], build_match=["*"])),
    "demand_query_error": lambda: qn.assembly_state_query_demand_candidates(
        REGISTERED, SMALL_STATE, query(identifier_bindings=raising())),
    "demand_query_closed": lambda: qn.assembly_state_query_demand_candidates(
        CLOSED, SMALL_STATE, query(identifier_bindings=raising())),
    "composable_query": lambda: qn.assembly_state_query_composable_candidates(
        REGISTERED, SMALL_STATE, TEMPLATE, query(owner_match=["?"])),
    "selector_error": lambda: qn.assembly_state_query_demand_candidates(
        REGISTERED, SMALL_STATE, query(build_match=["T*"])),
    "materialize": lambda: qn.assembly_state_materialize_to_python_ast(REGISTERED, COMPOSED, {1: "[1, 2]"}),
    "materialize_native": lambda: qn.assembly_state_materialize_to_python_ast(REGISTERED, COMPOSED, {1: "k"}, 0, "native"),
    "materialize_missing_literal": lambda: qn.assembly_state_materialize_to_python_ast(REGISTERED, COMPOSED, {}),
    "materialize_bad_key": lambda: qn.assembly_state_materialize_to_python_ast(REGISTERED, COMPOSED, {"1": "k"}),
    "materialize_bad_literal": materialize_bad_literal,
    "materialize_no_ir": lambda: qn.assembly_state_materialize_to_python_ast(REGISTERED, SMALL_STATE, {}),
    "parse_module": lambda: qn.parse_module("def f(x):\n    return {x: [y async for y in x]}\n"),
    "parse_module_error": swallowed(lambda: qn.parse_module("def f(:\n"), SyntaxError),
    "compile_composable": lambda: qn.compile_composable("x = (1, 2)\n"),
    "copy_to_python_ast": lambda: qn.copy_to_python_ast(COMPOSABLE),
    "copy_to_python_ast_error": lambda: qn.copy_to_python_ast(COMPOSABLE, "nope"),
    "to_source": lambda: qn.to_source(COMPOSABLE),
    "bench_parse_convert": lambda: qn.bench_parse_convert("x = 1\n", 3),
    "parser_backend": qn.parser_backend,
    "extract_snapshot": lambda: qn.extract_template_snapshot(REGISTERED, PACKAGE_SOURCE),
    "extract_snapshot_error": lambda: qn.extract_template_snapshot(REGISTERED, "quorvel_insert(a, b)\n"),
    "validate_source": lambda: qn.compile_validate_source(PACKAGE_SOURCE),
    "validate_source_error": lambda: qn.compile_validate_source("quorvel_insert(a, b)\n"),
    "plan_snapshot": lambda: qn.assembly_state_materialization_plan_snapshot(REGISTERED, COMPOSED, 0),
    "plan_snapshot_error": lambda: qn.assembly_state_materialization_plan_snapshot(REGISTERED, COMPOSED, 99),
    "workspace_pass": lambda: qn.materialization_workspace_replace_statement_with_pass(*fresh_workspace(), 2),
    "workspace_expression_edge_error": lambda: qn.materialization_workspace_apply_expression_edge(*EDITS),
    "workspace_to_source": lambda: qn.materialization_workspace_to_source(REGISTERED, WORKSPACE),
    "batch": composable_batch,
    "batch_phase_one_error": lambda: qn.assembly_state_apply_request_batch(
        REGISTERED, SMALL_STATE, EMPTY_STATE_BATCH + [{"resource_kind": "module"}]),
    "batch_phase_two_error": lambda: qn.assembly_state_apply_request_batch(REGISTERED, SMALL_STATE, EMPTY_STATE_BATCH),
}


def test_every_function_is_called():
    source = open(__file__, encoding="utf-8").read()
    functions = [n for n in qn.__all__ if n[0].islower() and callable(getattr(qn, n))]
    assert [n for n in functions if f"qn.{n}" not in source] == []


# ast.unparse fills caches of its own for the first few thousand calls.
WARM_UP = {"workspace_to_source": 5000}


@pytest.mark.parametrize("name", list(CALLS))
def test_no_reference_leaks(name):
    call = CALLS[name]
    allocated_after(call, WARM_UP.get(name, 200))  # warm caches and interned strings
    before = allocated_after(call, 0)
    after = allocated_after(call, ROUNDS)
    assert after - before < 100, f"{after - before} blocks left after {ROUNDS} calls"
