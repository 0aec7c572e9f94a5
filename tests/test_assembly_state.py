"""Assembly states: occurrences, record handles, edges, overlays, satisfied marks, snapshots."""

import pytest

import _quorvel_native_engine as qn
from conftest import valid_bundle
from test_template_store import locator, record, snapshot

STALE = "native stale handle: "
SCHEMA = "native schema error: "

T_RECORDS = [
    record(0, name="a", kind="hole.expr", owner=[], surface="s.expr"),
    record(1, name="x", kind="", owner=["C"], surface="", locator_id=0),
    record(2, name="", kind="hole.block", owner=["C", "m"], surface="s.block", locator_id=1),
]


class World:
    """One engine with a bundle, a three-record template T and an empty template E."""

    def __init__(self):
        self.engine = qn.engine_create()
        qn.register_surface_bundle(self.engine, valid_bundle())
        self.t = qn.register_template_snapshot(self.engine, snapshot(records=T_RECORDS, locators=[locator(0), locator(1)]))
        self.e = qn.register_template_snapshot(self.engine, snapshot(records=[], locators=[]))
        self.state = qn.assembly_state_create(self.engine)

    def occurrence(self, template=None, build_path=("Template",), parent=None):
        return qn.assembly_state_append_occurrence(self.engine, self.state, template or self.t, build_path, parent)

    def record(self, occurrence, index, state=None):
        return qn.assembly_state_record_handle(self.engine, state or self.state, occurrence, index)


@pytest.fixture
def world():
    return World()


def test_handles_issued(world):
    o0 = world.occurrence()
    o1 = world.occurrence(parent=o0)
    r = world.record(o1, 2)
    edge = qn.assembly_state_append_edge(world.engine, world.state, r, o0, "quorvel.operation.x", -5)
    overlay = qn.assembly_state_append_overlay(world.engine, world.state, r, "identifier", "label")
    owner = world.engine.snapshot()["owner_id"]
    assert (world.state.kind, world.state.index) == ("assembly-state", 0)
    assert (o1.kind, o1.index, o1.state_index) == ("occurrence", 1, 0)
    assert r.snapshot() == {"owner_id": owner, "kind": "record", "state_index": 0, "occurrence_index": 1,
                            "template_record_index": 2, "generation": 0}
    assert edge.snapshot() == {"owner_id": owner, "kind": "edge", "state_index": 0, "index": 0, "generation": 0}
    assert (overlay.kind, overlay.index, overlay.state_index) == ("overlay", 0, 0)
    again = world.record(o1, 2)
    assert again is not r and again != r and again.snapshot() == r.snapshot()
    with pytest.raises(AttributeError):
        r.index


def test_snapshot_lists_everything_in_order(world):
    o0 = world.occurrence()
    o1 = world.occurrence(build_path="ab", parent=o0)
    qn.assembly_state_append_edge(world.engine, world.state, world.record(o0, 0), o1, "op", 7)
    qn.assembly_state_append_edge(world.engine, world.state, world.record(o0, 0), o0, "op", 7)
    qn.assembly_state_append_overlay(world.engine, world.state, world.record(o1, 1), "bind", "src")
    qn.assembly_state_mark_satisfied(world.engine, world.state, world.record(o1, 2))
    qn.assembly_state_mark_satisfied(world.engine, world.state, world.record(o1, 2))
    snap = qn.assembly_state_snapshot(world.engine, world.state)
    assert list(snap) == ["schema", "surface_bundle", "templates", "locators", "occurrences", "records", "edges",
                          "overlays", "materialization", "diagnostics"]
    assert snap["schema"] == "quorvel.structural-inventory.v1"
    assert snap["surface_bundle"] == qn.surface_bundle_snapshot(world.engine)
    assert snap["occurrences"] == [
        {"build_path": ["Template"], "occurrence_id": 0, "parent_occurrence_id": None, "template_id": 0},
        {"build_path": ["a", "b"], "occurrence_id": 1, "parent_occurrence_id": 0, "template_id": 0},
    ]
    rows = snap["records"]
    assert [r["record_id"] for r in rows] == [[0, 0], [0, 1], [0, 2], [1, 0], [1, 1], [1, 2]]
    assert list(rows[0]) == ["code_owner", "inventory_kind", "locator_id", "occurrence_id", "record_id", "resource_name",
                             "semantic_summary", "state", "surface_key", "template_record_id"]
    assert rows[5] | {"semantic_summary": None} == {
        "code_owner": ["C", "m"], "inventory_kind": "hole.block", "locator_id": 1, "occurrence_id": 1,
        "record_id": [1, 2], "resource_name": "", "semantic_summary": None,
        "state": {"satisfied": True, "visible": False}, "surface_key": "s.block", "template_record_id": 2,
    }
    assert [r["state"]["satisfied"] for r in rows] == [False] * 5 + [True]
    assert snap["edges"] == [
        {"edge_id": 0, "operation_key": "op", "order": 7, "source_occurrence_id": 1, "target_record_id": [0, 0]},
        {"edge_id": 1, "operation_key": "op", "order": 7, "source_occurrence_id": 0, "target_record_id": [0, 0]},
    ]
    assert snap["overlays"] == [{"kind": "bind", "overlay_id": 0, "source_label": "src", "target_record_id": [1, 1]}]
    # The rows of every kind list their keys in sorted order (one writer for
    # this snapshot and the extraction snapshot).
    for kind in ("templates", "locators", "occurrences", "records", "edges", "overlays"):
        assert snap[kind] and all(list(row) == sorted(row) for row in snap[kind]), kind
    assert snap["materialization"] == {"artifact_requests": [], "debug_views": {}, "hygiene_stream": [],
                                       "operation_stream": [], "root_occurrence_id": None}
    assert list(snap["materialization"]) == ["artifact_requests", "debug_views", "hygiene_stream", "operation_stream",
                                             "root_occurrence_id"]
    assert snap["diagnostics"] == []


def test_fresh_state_lists_every_template(world):
    snap = qn.assembly_state_snapshot(world.engine, world.state)
    assert snap["occurrences"] == snap["records"] == snap["edges"] == snap["overlays"] == []
    assert [t["template_id"] for t in snap["templates"]] == [0, 1]
    assert len(snap["locators"]) == 2


def test_index_snapshot(world):
    o0 = world.occurrence()
    world.occurrence(template=world.e)
    world.occurrence(build_path=["Template"])
    world.occurrence(build_path=["Template", "x"], parent=o0)
    world.occurrence(build_path=["A"])
    index = qn.assembly_state_index_snapshot(world.engine, world.state)
    assert list(index) == ["by_build_path", "by_surface", "by_resource_name", "by_inventory_kind", "by_owner",
                           "by_name_and_kind"]

    def table(name):
        return [(row["key"], row["records"]) for row in index[name]]

    def ids(*occurrences, records=(0, 1, 2)):
        return [[o, r] for o in occurrences for r in records]

    assert table("by_build_path") == [(["A"], ids(4)), (["Template"], ids(0, 2)), (["Template", "x"], ids(3))]
    assert table("by_surface") == [("", ids(0, 2, 3, 4, records=[1])), ("s.block", ids(0, 2, 3, 4, records=[2])),
                                   ("s.expr", ids(0, 2, 3, 4, records=[0]))]
    assert table("by_resource_name") == [("a", ids(0, 2, 3, 4, records=[0])), ("x", ids(0, 2, 3, 4, records=[1]))]
    assert table("by_inventory_kind") == [("hole.block", ids(0, 2, 3, 4, records=[2])),
                                          ("hole.expr", ids(0, 2, 3, 4, records=[0]))]
    assert table("by_owner") == [([], ids(0, 2, 3, 4, records=[0])), (["C"], ids(0, 2, 3, 4, records=[1])),
                                 (["C", "m"], ids(0, 2, 3, 4, records=[2]))]
    assert table("by_name_and_kind") == [(["a", "hole.expr"], ids(0, 2, 3, 4, records=[0]))]
    assert all(list(row) == ["key", "records"] for rows in index.values() for row in rows)


def test_build_path_reading(world):
    with pytest.raises(ValueError, match=r"^native schema error: build_path entries must be strings$"):
        world.occurrence(build_path=[1])
    with pytest.raises(TypeError, match="not iterable"):
        world.occurrence(build_path=5)
    assert qn.assembly_state_snapshot(world.engine, world.state)["occurrences"] == []


class ClosesEngine:
    """An argument whose conversion (`__index__` or iteration) closes the
    engine of the call it is passed to, noting what the close did."""

    def __init__(self, engine, value):
        self.engine, self.value, self.close_outcome = engine, value, None

    def close(self):
        try:
            qn.engine_close(self.engine)
            self.close_outcome = "closed"
        except RuntimeError as error:
            self.close_outcome = str(error)

    def __index__(self):
        self.close()
        return self.value

    def __iter__(self):
        self.close()
        return iter(self.value)


# Every function taking an engine and an argument whose conversion runs
# Python code.
CLOSING_ARGUMENTS = {
    "extract line_number": lambda w, o, r, arg: qn.extract_template_snapshot(w.engine, "x = 1", None, arg(1)),
    "record handle index": lambda w, o, r, arg: qn.assembly_state_record_handle(w.engine, w.state, o, arg(0)),
    "edge order": lambda w, o, r, arg: qn.assembly_state_append_edge(w.engine, w.state, r, o, "op", arg(0)),
    "occurrence build_path": lambda w, o, r, arg: w.occurrence(build_path=arg(["Template"])),
}


@pytest.mark.parametrize("call", CLOSING_ARGUMENTS.values(), ids=CLOSING_ARGUMENTS.keys())
def test_arguments_are_converted_before_the_engine_is_borrowed(world, call):
    o0 = world.occurrence()
    r0 = world.record(o0, 0)
    made = []

    def closing(value):
        made.append(ClosesEngine(world.engine, value))
        return made[-1]

    with pytest.raises(RuntimeError) as info:
        call(world, o0, r0, closing)
    assert str(info.value) == STALE + "engine handle is already closed"
    assert [arg.close_outcome for arg in made] == ["closed"]


def test_build_path_failures_keep_their_place(world):
    other = World()

    def broken():
        raise KeyError("iteration")
        yield

    # the engine and owner checks come before the build path's failures,
    # although it is read before the engine is borrowed
    with pytest.raises(RuntimeError, match=r"^native stale handle: handle belongs to another native engine$"):
        world.occurrence(template=other.t, build_path=[1])
    with pytest.raises(KeyError, match="iteration"):
        world.occurrence(build_path=broken())
    assert qn.assembly_state_snapshot(world.engine, world.state)["occurrences"] == []
    qn.engine_close(world.engine)
    with pytest.raises(RuntimeError, match=r"^native stale handle: engine handle is already closed$"):
        world.occurrence(build_path=broken())


def two_states(world):
    other = qn.assembly_state_create(world.engine)
    o_a = world.occurrence()
    o_b = qn.assembly_state_append_occurrence(world.engine, other, world.t, [])
    return other, o_a, o_b


def test_cross_state_errors(world):
    other, o_a, o_b = two_states(world)
    r_a = world.record(o_a, 0)
    cases = [
        (lambda: world.record(o_a, 0, state=other), RuntimeError, STALE + "occurrence belongs to another native assembly state"),
        (lambda: qn.assembly_state_mark_satisfied(world.engine, other, r_a), ValueError,
         SCHEMA + "record belongs to another native assembly state"),
        (lambda: qn.assembly_state_append_edge(world.engine, world.state, r_a, o_b, "op", 0), ValueError,
         SCHEMA + "edge handles must belong to the target assembly state"),
        (lambda: qn.assembly_state_append_overlay(world.engine, other, r_a, "k", "s"), ValueError,
         SCHEMA + "overlay target belongs to another native assembly state"),
        (lambda: qn.assembly_state_append_occurrence(world.engine, other, world.t, [], o_a), RuntimeError,
         STALE + "parent occurrence belongs to another native assembly state"),
    ]
    for call, kind, message in cases:
        with pytest.raises(kind) as info:
            call()
        assert str(info.value) == message


def test_index_range_errors(world):
    o0 = world.occurrence()
    empty = world.occurrence(template=world.e)
    cases = [
        (lambda: world.record(o0, 3), "unknown native template record handle"),
        (lambda: world.record(empty, 0), "unknown native template record handle"),
    ]
    for call, message in cases:
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == STALE + message


def test_foreign_and_closed_engines(world):
    o0 = world.occurrence()
    r0 = world.record(o0, 0)
    foreign = World()
    f_occ = foreign.occurrence()
    f_rec = foreign.record(f_occ, 0)
    # Handles of another engine are foreign even where their indexes would be valid here.
    foreign_calls = [
        lambda: qn.assembly_state_append_occurrence(world.engine, foreign.state, world.t, []),
        lambda: qn.assembly_state_append_occurrence(world.engine, world.state, foreign.t, []),
        lambda: qn.assembly_state_append_occurrence(world.engine, world.state, world.t, [], f_occ),
        lambda: world.record(f_occ, 0),
        lambda: qn.assembly_state_append_edge(world.engine, world.state, f_rec, o0, "op", 0),
        lambda: qn.assembly_state_append_edge(world.engine, world.state, r0, f_occ, "op", 0),
        lambda: qn.assembly_state_append_overlay(world.engine, world.state, f_rec, "k", "s"),
        lambda: qn.assembly_state_mark_satisfied(world.engine, world.state, f_rec),
        lambda: qn.assembly_state_snapshot(world.engine, foreign.state),
        lambda: qn.assembly_state_index_snapshot(world.engine, foreign.state),
    ]
    for call in foreign_calls:
        with pytest.raises(RuntimeError, match=r"^native stale handle: handle belongs to another native engine$"):
            call()
    before = qn.assembly_state_snapshot(world.engine, world.state)
    qn.engine_close(world.engine)
    closed_calls = foreign_calls + [
        lambda: qn.assembly_state_create(world.engine),
        lambda: world.occurrence(),
        lambda: qn.assembly_state_mark_satisfied(world.engine, world.state, r0),
    ]
    for call in closed_calls:
        with pytest.raises(RuntimeError, match=r"^native stale handle: engine handle is already closed$"):
            call()
    assert before["occurrences"] == [{"build_path": ["Template"], "occurrence_id": 0, "parent_occurrence_id": None,
                                      "template_id": 0}]


def test_snapshot_needs_a_bundle():
    engine = qn.engine_create()
    state = qn.assembly_state_create(engine)
    with pytest.raises(ValueError, match=r"^native schema error: surface bundle has not been registered$"):
        qn.assembly_state_snapshot(engine, state)
    index = qn.assembly_state_index_snapshot(engine, state)
    assert all(rows == [] for rows in index.values())


def test_argument_conversion(world):
    o0 = world.occurrence()
    r0 = world.record(o0, 0)
    with pytest.raises(OverflowError):
        qn.assembly_state_append_edge(world.engine, world.state, r0, o0, "op", 2**63)
    with pytest.raises(OverflowError):
        world.record(o0, -1)
    with pytest.raises(TypeError, match=r"^argument 'order': 'str' object cannot be interpreted as an integer$"):
        qn.assembly_state_append_edge(world.engine, world.state, r0, o0, "op", "1")
    with pytest.raises(TypeError, match=r"^argument 'target': 'NativeOccurrenceHandle' object is not an instance of 'NativeRecordHandle'$"):
        qn.assembly_state_append_edge(world.engine, world.state, o0, o0, "op", 1)
    with pytest.raises(TypeError, match=r"^argument 'parent_occurrence': 'int' object is not an instance of 'NativeOccurrenceHandle'$"):
        world.occurrence(parent=3)
    with pytest.raises(TypeError, match=r"^argument 'operation_key': 'bytes' object is not an instance of 'str'$"):
        qn.assembly_state_append_edge(world.engine, world.state, r0, o0, b"op", 1)
    edge = qn.assembly_state_append_edge(world.engine, world.state, r0, o0, "op", -(2**63))
    assert qn.assembly_state_snapshot(world.engine, world.state)["edges"][edge.index]["order"] == -(2**63)
