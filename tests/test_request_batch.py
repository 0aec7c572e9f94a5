"""Request batches: reading every entry first, then applying entry by entry on the growing state."""

import pytest

import _quorvel_native_engine as qn
from conftest import valid_bundle
from test_queries import BLOCK, EXPR, World

SCHEMA = "native schema error: "
STALE = "native stale handle: "

BLOCK_PRODUCTION = ("production.block", "__block__", [], "quorvel.surface.block.production")


def entry(kind, **fields):
    """A batch entry of `kind` with every key it reads; keyword arguments replace them."""
    base = {"resource_kind": kind}
    base.update({"external": {"value_token": 7}, "identifier": {"identifier": "helper"},
                 "composable": {"source_template": None, "source_instance_name": "part", "operation_order": 0}}
                .get(kind, {}))
    base.update({"name": None, "build_match": None, "owner_match": None, "allow_equivalent_demand_sites": False})
    base.update(fields)
    return base


class BatchWorld(World):
    """A root occurrence at ["root"] of a template with a block hole b, an
    expression hole e, an identifier demand n and an external binding z; a
    block production template `block`."""

    def __init__(self, bundle=None):
        super().__init__(bundle)
        self.root_template = self.template(("hole.block", "b", ["f"], BLOCK), ("hole.expr", "e", ["f"], EXPR),
                                           ("identifier.demand", "n", ["f"], "quorvel.surface.identifier.demand"),
                                           ("external.bind", "z", ["f"], "quorvel.surface.external.demand"))
        self.block = self.template(BLOCK_PRODUCTION)
        self.root = self.occurrence(self.root_template, ["root"])

    def apply(self, *entries):
        return qn.assembly_state_apply_request_batch(self.engine, self.state, list(entries))

    def compose(self, **fields):
        fields.setdefault("source_template", self.block)
        return entry("composable", **fields)

    def snap(self):
        return qn.assembly_state_snapshot(self.engine, self.state)


@pytest.fixture
def world():
    return BatchWorld()


def test_empty_batch(world):
    assert world.apply() == {"events": [], "diagnostic_summary": {"candidate_count": 0, "request_count": 0}}


def test_event_shapes(world):
    result = world.apply(world.compose(name="b", operation_order=-3, source_instance_name="a"),
                         entry("identifier", identifier="helper2"),
                         entry("external", value_token=2**64 - 1))
    composable, identifier, external = result["events"]
    handle = composable.pop("source_occurrence_handle")
    assert (handle.kind, handle.state_index, handle.index) == ("occurrence", 0, 1)
    assert composable == {"kind": "composable", "request_index": 0, "target_record": [0, 0], "production_records": [0],
                          "source_build_path": ["root", "a"], "source_occurrence_id": 1, "edge_id": 0,
                          "operation_key": "quorvel.operation.splice_body_at_marker", "order": -3,
                          "mark_satisfied": False}
    assert identifier == {"kind": "identifier", "request_index": 1, "target_record": [0, 2], "overlay_id": 0,
                          "source_label": "helper2"}
    assert external == {"kind": "external", "request_index": 2, "target_record": [0, 3], "overlay_id": 1,
                        "source_label": "z", "value_token": 2**64 - 1}
    assert result["diagnostic_summary"] == {"candidate_count": 3, "request_count": 3}
    snap = world.snap()
    assert snap["occurrences"][1] == {"build_path": ["root", "a"], "occurrence_id": 1, "parent_occurrence_id": 0,
                                      "template_id": 1}
    assert [r["state"]["satisfied"] for r in snap["records"]] == [False, False, True, True, False]


def test_identifier_then_external_sees_the_rename():
    w = BatchWorld()
    t = w.template(("identifier.demand", "v", [], "s.id"), ("external.bind", "v", [], "s.ext"))
    w.occurrence(t, ["other"])
    events = w.apply(entry("identifier", identifier="renamed", build_match=["other"]),
                     entry("external", name="renamed"))["events"]
    assert events[1]["target_record"] == [1, 1] and events[1]["source_label"] == "renamed"


def test_expression_hole_takes_one_fill_and_the_batch_is_not_atomic():
    w = BatchWorld(composition_bundle())
    expression = w.template(("production.supply", "t", [], "quorvel.surface.expression.production"))
    # str() is the message alone: the notes beside it are checked in test_error_notes
    with pytest.raises(ValueError) as raised:
        w.apply(w.compose(source_template=expression, name="e", operation_order=1),
                entry("identifier"),
                w.compose(source_template=expression, name="e", operation_order=2))
    assert str(raised.value) == f"{SCHEMA}expected exactly one candidate, found 0"
    snap = w.snap()
    assert [(e["operation_key"], e["order"], e["target_record_id"]) for e in snap["edges"]] == [
        ("quorvel.operation.replace_expression", 1, [0, 1])]
    assert [o["kind"] for o in snap["overlays"]] == ["identifier"]
    assert [r["record_id"] for r in snap["records"] if r["state"]["satisfied"]] == [[0, 1], [0, 2]]
    assert len(snap["occurrences"]) == 2


def test_block_hole_keeps_accepting(world):
    fill = world.compose(name="b", operation_order=5)
    events = world.apply(fill, fill)["events"]
    assert [(e["target_record"], e["order"], e["edge_id"]) for e in events] == [([0, 0], 5, 0), ([0, 0], 5, 1)]
    # Each fill's occurrence offers nothing fillable here; both went under root.
    assert [o["parent_occurrence_id"] for o in world.snap()["occurrences"]] == [None, 0, 0]


@pytest.mark.parametrize("second_path, rename, chosen", [
    (["root"], False, [0, 0]),       # equivalent: the first is filled
    (["elsewhere"], False, None),    # another build path
    (["root"], True, None),          # another effective name
])
def test_equivalent_demand_sites(world, second_path, rename, chosen):
    second = world.occurrence(world.root_template, second_path)
    if rename:
        qn.assembly_state_append_overlay(world.engine, world.state, world.record(second, 0), "identifier", "b2")
    with pytest.raises(ValueError) as raised:
        world.apply(world.compose())
    assert str(raised.value).endswith("expected exactly one candidate, found 2")
    if chosen is None:
        with pytest.raises(ValueError) as raised:
            world.apply(world.compose(allow_equivalent_demand_sites=True))
        assert str(raised.value).endswith("expected exactly one candidate, found 2")
    else:
        events = world.apply(world.compose(allow_equivalent_demand_sites=True))["events"]
        assert events[0]["target_record"] == chosen


def test_no_compatible_production(world):
    unusable = world.template(("production.supply", "t", [], "quorvel.surface.expression.production"))
    with pytest.raises(ValueError) as raised:
        world.apply(world.compose(source_template=unusable))
    assert str(raised.value).endswith("expected exactly one candidate, found 0")
    # The total counts only candidates with a compatible production.
    result = world.apply(world.compose(name="b"), entry("external"))
    assert result["diagnostic_summary"] == {"candidate_count": 2, "request_count": 2}


def test_new_occurrence_offers_its_holes():
    w = BatchWorld()
    nested = w.template(BLOCK_PRODUCTION, ("hole.block", "inner", [], BLOCK))
    events = w.apply(w.compose(source_template=nested, name="b", source_instance_name="mid"),
                     w.compose(name="inner", source_instance_name="leaf"))["events"]
    assert events[1]["target_record"] == [1, 1]
    assert events[1]["source_build_path"] == ["root", "mid", "leaf"]
    assert w.snap()["occurrences"][2]["parent_occurrence_id"] == 1


def test_phase_two_errors_leave_earlier_entries_applied(world):
    with pytest.raises(ValueError, match="reserved path selector character"):
        world.apply(entry("identifier"), entry("external", build_match=["r?t"]))
    snap = world.snap()
    assert [(o["kind"], o["source_label"]) for o in snap["overlays"]] == [("identifier", "helper")]
    # The identifier demand is no longer a candidate.
    with pytest.raises(ValueError) as raised:
        world.apply(entry("identifier"))
    assert str(raised.value).endswith("found 0")


# ---- phase 1 ---------------------------------------------------------------

class Failing:
    def __iter__(self):
        yield entry("identifier")
        raise KeyError("boom")


def foreign():
    return World().template()


OK = entry("identifier")

# (requests built on the world, error type, message)
PHASE_ONE = [
    (lambda w: [OK, 5], ValueError, SCHEMA + "batch request entries must be dicts"),
    (lambda w: [{}], ValueError, SCHEMA + "missing field: resource_kind"),
    (lambda w: [{"resource_kind": 1}], ValueError, SCHEMA + "resource_kind must be a string"),
    (lambda w: [OK, entry("module")], ValueError, SCHEMA + "unsupported batch resource kind: module"),
    (lambda w: [entry("external", value_token=-1)], ValueError, SCHEMA + "value_token must be an unsigned integer"),
    (lambda w: [entry("external", value_token=2**64)], ValueError, SCHEMA + "value_token must be an unsigned integer"),
    (lambda w: [{"resource_kind": "external"}], ValueError, SCHEMA + "missing field: value_token"),
    (lambda w: [entry("identifier", identifier=None)], ValueError, SCHEMA + "identifier must be a string"),
    (lambda w: [{"resource_kind": "composable"}], ValueError,
     SCHEMA + "source_template must be a native template handle"),
    (lambda w: [w.compose(source_template=w.state)], ValueError,
     SCHEMA + "source_template must be a native template handle"),
    (lambda w: [w.compose(source_template=foreign(), source_instance_name=1)], RuntimeError,
     STALE + "handle belongs to another native engine"),
    (lambda w: [w.compose(source_instance_name=None)], ValueError, SCHEMA + "source_instance_name must be a string"),
    (lambda w: [w.compose(operation_order=2**63)], ValueError, SCHEMA + "operation_order must be an integer"),
    (lambda w: [w.compose(operation_order="1")], ValueError, SCHEMA + "operation_order must be an integer"),
    (lambda w: [w.compose(name=1, build_match=[1])], ValueError, SCHEMA + "name must be a string or None"),
    (lambda w: [OK, entry("external", build_match=[1])], ValueError, SCHEMA + "build_match entries must be strings"),
    (lambda w: [entry("external", owner_match=(None,))], ValueError, SCHEMA + "owner_match entries must be strings"),
    (lambda w: [entry("external", owner_match=3)], TypeError, "'int' object is not iterable"),
    (lambda w: [entry("external", allow_equivalent_demand_sites=1)], ValueError,
     SCHEMA + "allow_equivalent_demand_sites must be a bool"),
    (lambda w: [{k: v for k, v in OK.items() if k != "allow_equivalent_demand_sites"}], ValueError,
     SCHEMA + "missing field: allow_equivalent_demand_sites"),
    # An earlier entry's template check precedes a later entry's format error.
    (lambda w: [w.compose(source_template=foreign()), 5], RuntimeError,
     STALE + "handle belongs to another native engine"),
    # The first failing entry only, and in it the first failing key.
    (lambda w: [entry("identifier", name=1), entry("module")], ValueError, SCHEMA + "name must be a string or None"),
    (lambda w: Failing(), KeyError, "boom"),
    (lambda w: None, TypeError, "'NoneType' object is not iterable"),
]


@pytest.mark.parametrize("requests, error, message", PHASE_ONE)
def test_phase_one_errors_change_nothing(world, requests, error, message):
    before = world.snap()
    with pytest.raises(error) as raised:
        qn.assembly_state_apply_request_batch(world.engine, world.state, requests(world))
    assert raised.value.args[0] == message
    assert world.snap() == before


def test_engine_and_state_checks(world):
    other = BatchWorld()
    with pytest.raises(RuntimeError, match=STALE + "handle belongs to another native engine"):
        qn.assembly_state_apply_request_batch(world.engine, other.state, [5])
    qn.engine_close(world.engine)
    with pytest.raises(RuntimeError, match=STALE + "engine handle is already closed"):
        qn.assembly_state_apply_request_batch(world.engine, world.state, [5])


# ---- a whole composition ---------------------------------------------------

SURFACES = ["block.hole", "block.production", "expression.hole", "expression.production", "parameter.hole",
            "parameter.production", "elif.target", "elif.production", "funcargs.hole"]
RULES = [("block.hole", "block.production"), ("expression.hole", "expression.production"),
         ("parameter.hole", "parameter.production"), ("elif.target", "elif.production")]


def composition_bundle():
    live = [{"field_name": "state", "expected_value": "live"}]
    return valid_bundle(
        surfaces=[{"surface_key": f"quorvel.surface.{s}", "version": 1, "summary": s} for s in SURFACES],
        patterns=[],
        compatibility_rules=[{"predicate": {"target_expectations": live, "production_expectations": []},
                              "result_policy": {"policy_key": "accept", "summary": ""},
                              "target_surface_key": f"quorvel.surface.{t}",
                              "production_surface_key": f"quorvel.surface.{p}"} for t, p in RULES])


ROOT_SOURCE = """\
def f(p__quorvel_param_hole__):
    quorvel_hole(b)
    y = quorvel_hole(e)
    g(*quorvel_hole(s))
    if a:
        pass
    elif quorvel_elif(c):
        pass
    quorvel_import(n)
    quorvel_bind_external(z)
"""


def test_batch_builds_a_composition():
    engine = qn.engine_create()
    qn.register_surface_bundle(engine, composition_bundle())
    root = qn.register_template_package_v2_source(engine, ROOT_SOURCE)
    block = qn.register_template_package_v2_source(engine, "x = 1\n")
    expression = qn.register_template_package_v2_source(engine, "quorvel_insert(t, v)\n")
    params = qn.register_template_package_v2_source(engine, "def quorvel_params(a, b=2): pass\n")
    clause = qn.register_template_package_v2_source(engine, "def quorvel_elif():\n    if c:\n        pass\n")
    state = qn.assembly_state_create(engine)
    qn.assembly_state_append_occurrence(engine, state, root, ["root"])

    def fill(template, name, instance, order):
        return entry("composable", source_template=template, name=name, source_instance_name=instance,
                     operation_order=order)

    result = qn.assembly_state_apply_request_batch(engine, state, [
        fill(block, "b", "body", 0), fill(expression, "e", "value", 1), fill(params, "p", "params", 2),
        fill(clause, "c", "clause", 3), fill(expression, "s", "args", 4),
        entry("identifier", name="n", identifier="helper"), entry("external", name="z", value_token=9),
    ])
    assert result["diagnostic_summary"] == {"candidate_count": 7, "request_count": 7}
    assert [e.get("production_records") for e in result["events"]] == [[0], [0], [0], [0], [0], None, None]

    snap = qn.assembly_state_snapshot(engine, state)
    assert [(o["build_path"], o["parent_occurrence_id"], o["template_id"]) for o in snap["occurrences"]] == [
        (["root"], None, 0), (["root", "body"], 0, 1), (["root", "value"], 0, 2), (["root", "params"], 0, 3),
        (["root", "clause"], 0, 4), (["root", "args"], 0, 2)]
    # Root records in order: p, b, e, s, c, n, z, the root's own block production.
    assert snap["edges"] == [
        {"edge_id": 0, "operation_key": "quorvel.operation.splice_body_at_marker", "order": 0,
         "source_occurrence_id": 1, "target_record_id": [0, 1]},
        {"edge_id": 1, "operation_key": "quorvel.operation.replace_expression", "order": 1,
         "source_occurrence_id": 2, "target_record_id": [0, 2]},
        {"edge_id": 2, "operation_key": "quorvel.operation.splice_parameters", "order": 2,
         "source_occurrence_id": 3, "target_record_id": [0, 0]},
        {"edge_id": 3, "operation_key": "quorvel.operation.append_clause", "order": 3,
         "source_occurrence_id": 4, "target_record_id": [0, 4]},
        {"edge_id": 4, "operation_key": "quorvel.operation.splice_call_arguments", "order": 4,
         "source_occurrence_id": 5, "target_record_id": [0, 3]},
    ]
    assert snap["overlays"] == [
        {"kind": "identifier", "overlay_id": 0, "source_label": "helper", "target_record_id": [0, 5]},
        {"kind": "external", "overlay_id": 1, "source_label": "z", "target_record_id": [0, 6]},
    ]
    satisfied = [r["record_id"] for r in snap["records"] if r["state"]["satisfied"]]
    assert satisfied == [[0, 2], [0, 5], [0, 6]]


def test_entries_are_read_before_the_engine_is_taken(world):
    """Iterating the entries may call the engine: nothing is borrowed yet."""
    def entries():
        yield world.compose(name="b", build_match=["root"])
        world.occurrence(world.root_template, ["late"])
        yield entry("external", build_match=["late"])

    events = qn.assembly_state_apply_request_batch(world.engine, world.state, entries())["events"]
    assert [e["target_record"] for e in events] == [[0, 0], [1, 3]]
