"""The materialization plan: hygiene and operation streams, the registered-operation check, errors."""

import sys

import pytest

import _quorvel_native_engine as qn
from conftest import on_small_stack, valid_bundle
from test_template_store import locator, record, snapshot

GATE = "quorvel.operation.gate_no_unresolved"
KEEP = "quorvel.operation.keep_name"
IMPORT = "quorvel.operation.managed_import_request"
RENAME = "quorvel.operation.rename_if_collides"
STRIP = "quorvel.operation.strip_marker"
FIXED = [GATE, KEEP, IMPORT, RENAME, STRIP]
SPLICE = "quorvel.operation.splice_body_at_marker"
EXPR = "quorvel.operation.replace_expression"
PARAMS = "quorvel.operation.splice_parameters"
CLAUSE = "quorvel.operation.append_clause"
ARGS = "quorvel.operation.splice_call_arguments"
IDENT = "quorvel.operation.rewrite_identifier"
EXTERNAL = "quorvel.operation.lower_external_ref"
ALL_OPS = FIXED + [SPLICE, EXPR, PARAMS, CLAUSE, ARGS, IDENT, EXTERNAL]


def engine_with(operations=ALL_OPS):
    engine = qn.engine_create()
    ops = [{"operation_key": k, "version": 1, "summary": k} for k in operations]
    qn.register_surface_bundle(engine, valid_bundle(operations=ops, patterns=[]))
    return engine


class Composition:
    """One engine and one state; templates from source (with packages) or from snapshots."""

    def __init__(self, operations=ALL_OPS):
        self.engine = engine_with(operations)
        self.state = qn.assembly_state_create(self.engine)
        self.occurrences = []

    def template(self, source):
        return qn.register_template_package_v2_source(self.engine, source)

    def add(self, template, parent=None, name="t"):
        if isinstance(template, str):
            template = self.template(template)
        parent_handle = None if parent is None else self.occurrences[parent]
        self.occurrences.append(qn.assembly_state_append_occurrence(self.engine, self.state, template, [name],
                                                                    parent_handle))
        return len(self.occurrences) - 1

    def rec(self, o, r):
        return qn.assembly_state_record_handle(self.engine, self.state, self.occurrences[o], r)

    def edge(self, target, source, key, order=0):
        qn.assembly_state_append_edge(self.engine, self.state, self.rec(*target), self.occurrences[source], key, order)

    def overlay(self, target, kind, label):
        qn.assembly_state_append_overlay(self.engine, self.state, self.rec(*target), kind, label)

    def satisfy(self, o, r):
        qn.assembly_state_mark_satisfied(self.engine, self.state, self.rec(o, r))

    def plan(self, root=None):
        return qn.assembly_state_materialization_plan_snapshot(self.engine, self.state, root)

    def hygiene(self, root=None):
        return self.plan(root)["hygiene_stream"]


def gate(live, root, satisfied, capable, unresolved_live):
    return {"captures": {"live_record_count": live, "root_occurrence_id": root, "satisfied_record_count": satisfied,
                         "unresolved_capable_record_count": capable, "unresolved_live_record_count": unresolved_live},
            "operation_key": GATE, "record_id": None, "target_scope_id": 0}


def root_rename(names, root=0):
    return {"captures": {"colliding_names": names, "root_occurrence_id": root}, "operation_key": RENAME,
            "record_id": None, "target_scope_id": 0}


def managed(local, path, symbol, root=0):
    return {"captures": {"final_local_name": local, "module_path": path, "original_symbol": symbol,
                         "root_occurrence_id": root},
            "operation_key": IMPORT, "record_id": None, "target_scope_id": 0}


def splice_rename(names, source, target, scope):
    return {"captures": {"colliding_names": names, "source_occurrence_id": source}, "operation_key": RENAME,
            "record_id": list(target), "target_scope_id": scope}


def marker(name, resource, occurrence, scope, key=STRIP):
    return {"captures": {"marker": name, "name": resource, "occurrence_id": occurrence}, "operation_key": key,
            "record_id": None, "target_scope_id": scope}


def edge_op(edge_id, key, order, source, target, state="live"):
    return {"captures": {"edge_id": edge_id, "target_state": state}, "operation_key": key, "order": order,
            "overlay_id": None, "source_occurrence_id": source, "target_record_id": list(target)}


def overlay_op(overlay_id, kind, label, key, target, state="live"):
    return {"captures": {"overlay_id": overlay_id, "overlay_kind": kind, "source_label": label, "target_state": state},
            "operation_key": key, "order": 0, "overlay_id": overlay_id, "source_occurrence_id": None,
            "target_record_id": list(target)}


def test_empty_state():
    c = Composition()
    plan = c.plan()
    assert list(plan) == ["artifact_requests", "debug_views", "hygiene_stream", "operation_stream",
                          "root_occurrence_id"]
    assert plan == {"artifact_requests": ["python_ast"], "debug_views": {"edge_count": 0, "overlay_count": 0},
                    "hygiene_stream": [gate(0, None, 0, 0, 0)], "operation_stream": [], "root_occurrence_id": None}
    assert list(plan["debug_views"]) == ["edge_count", "overlay_count"]


# Records of ROOT, by template record index.
ROOT = '''
quorvel_pyimport(module=collections, names=(OrderedDict, deque))
quorvel_pyimport(module=json)
quorvel_keep(total)
deque = []
total = 0
def run(a, extra__quorvel_param_hole__):
    result = quorvel_hole(value)
    quorvel_hole(steps)
    return emit(*quorvel_hole(args))
if total:
    pass
elif quorvel_elif(branch):
    pass
quorvel_hole(body)
label = quorvel_import(name)
quorvel_bind_external(limit)
'''
P_EXTRA, H_VALUE, H_STEPS, H_ARGS, H_BRANCH, H_BODY, D_NAME, B_LIMIT, ROOT_BLOCK = range(9)


def test_whole_composition():
    c = Composition()
    root = c.add(ROOT, name="root")
    steps = c.add("result = 1\nsteps = 2\nquorvel_export(steps)\n", parent=root, name="steps")
    body = c.add("total = 1\nx = total\n", parent=root, name="body")
    value = c.add("compute(1)\n", parent=root, name="value")
    params = c.add("def quorvel_params(b, c):\n    pass\n", parent=root, name="params")
    branch = c.add("def quorvel_elif():\n    pass\n", parent=root, name="branch")
    args = c.add("quorvel_funcargs(1, 2)\n", parent=root, name="args")
    c.edge((root, H_STEPS), steps, SPLICE, 3)
    c.edge((root, H_BODY), body, SPLICE, -1)
    c.edge((root, H_VALUE), value, EXPR)
    c.edge((root, P_EXTRA), params, PARAMS, 7)
    c.edge((root, H_BRANCH), branch, CLAUSE)
    c.edge((root, H_ARGS), args, ARGS)
    c.overlay((root, D_NAME), "identifier", "renamed")
    c.overlay((root, B_LIMIT), "external", "LIMIT")
    for r in (H_VALUE, H_STEPS, H_BRANCH, B_LIMIT):
        c.satisfy(root, r)
    before = qn.assembly_state_snapshot(c.engine, c.state)

    plan = c.plan()

    assert plan["artifact_requests"] == ["python_ast"]
    assert plan["root_occurrence_id"] == root
    # Three boundary markers (the root's keep and import, the child's export)
    # and two splice renames; three managed imports.
    assert plan["debug_views"] == {"edge_count": 6, "overlay_count": 2, "boundary_marker_count": 5,
                                   "managed_import_request_count": 3}
    assert list(plan["debug_views"]) == ["edge_count", "overlay_count", "boundary_marker_count",
                                         "managed_import_request_count"]
    hygiene = plan["hygiene_stream"]
    assert hygiene[0] == root_rename(["deque"])
    assert hygiene[1:4] == [managed("OrderedDict", ["collections"], "OrderedDict"),
                            managed("deque", ["collections"], "deque"), managed("json", ["json"], None)]
    # The steps block binds `result`, as does run's scope (scope 1); the body
    # block binds `total` and `x`, and the module scope binds deque, label,
    # run and total.
    assert hygiene[4:6] == [splice_rename(["result"], steps, (root, H_STEPS), 1),
                            splice_rename(["total"], body, (root, H_BODY), 0)]
    assert hygiene[6:9] == [marker("quorvel_keep", "total", root, 0, KEEP), marker("quorvel_import", "name", root, 0),
                            marker("quorvel_export", "steps", steps, 0)]
    # Records: root 9, steps 2, body 1, value 2, params 1, branch 2, args 1 = 18.
    # Unresolved-capable: the root's six holes, its demand and its binding;
    # four of them are satisfied.
    assert hygiene[9:] == [gate(14, root, 4, 8, 4)]
    assert plan["operation_stream"] == [
        edge_op(0, SPLICE, 3, steps, (root, H_STEPS), "satisfied"),
        edge_op(1, SPLICE, -1, body, (root, H_BODY)),
        edge_op(2, EXPR, 0, value, (root, H_VALUE), "satisfied"),
        edge_op(3, PARAMS, 7, params, (root, P_EXTRA)),
        edge_op(4, CLAUSE, 0, branch, (root, H_BRANCH), "satisfied"),
        edge_op(5, ARGS, 0, args, (root, H_ARGS)),
        overlay_op(0, "identifier", "renamed", IDENT, (root, D_NAME)),
        overlay_op(1, "external", "LIMIT", EXTERNAL, (root, B_LIMIT), "satisfied"),
    ]
    # A report only: the same plan again, and the state untouched.
    assert c.plan() == plan
    assert c.plan(root) == plan
    assert qn.assembly_state_snapshot(c.engine, c.state) == before


def test_template_from_snapshot_contributes_no_rows():
    source = "quorvel_pyimport(module=os)\nos = 1\nquorvel_keep(os)\nquorvel_hole(b)\n"
    plans = []
    for packaged in (True, False):
        c = Composition()
        if packaged:
            template = c.template(source)
        else:
            template = qn.register_template_snapshot(c.engine, qn.extract_template_snapshot(c.engine, source))
        root = c.add(template)
        child = c.add(template, parent=root)
        c.edge((root, 0), child, SPLICE)
        plans.append(c.plan())
    with_rows, without_rows = plans
    # Root rename and import of os; the splice of the template into its own
    # hole collides on os; one keep marker per occurrence.
    assert [e["operation_key"] for e in with_rows["hygiene_stream"]] == [RENAME, IMPORT, RENAME, KEEP, KEEP, GATE]
    assert without_rows["hygiene_stream"] == [with_rows["hygiene_stream"][-1]]
    assert without_rows["operation_stream"] == with_rows["operation_stream"]
    assert without_rows["debug_views"] == {"edge_count": 1, "overlay_count": 0}


@pytest.mark.parametrize("imports, body, entries, colliding", [
    ("quorvel_pyimport(module=os)", "", [("os", ["os"], None)], []),
    ("quorvel_pyimport(module=os.path, as_=osp)", "osp = 1", [("osp", ["os", "path"], None)], ["osp"]),
    ("quorvel_pyimport(module=os.path)", "", [], []),
    # A managed import without a module path is not requested, nor checked for collisions.
    ("quorvel_pyimport(names=(x,))", "x = 1", [], []),
    ("quorvel_pyimport(module=c, names=(deque, OrderedDict))", "deque = OrderedDict = 1",
     [("deque", ["c"], "deque"), ("OrderedDict", ["c"], "OrderedDict")], ["OrderedDict", "deque"]),
    ("quorvel_pyimport(module=a, names=(q,))\nquorvel_pyimport(module=b, names=(q,))", "q = 1",
     [("q", ["a"], "q"), ("q", ["b"], "q")], ["q"]),
    # Only the module scope's bindings count.
    ("quorvel_pyimport(module=json)", "def f():\n    json = 1", [("json", ["json"], None)], []),
])
def test_root_entries(imports, body, entries, colliding):
    c = Composition()
    c.add(f"{imports}\n{body}\n")
    hygiene = c.hygiene()
    expected = ([root_rename(colliding)] if colliding else []) + [managed(*e) for e in entries]
    assert hygiene[:-1] == expected
    views = c.plan()["debug_views"]
    assert views.get("managed_import_request_count", 0) == len(entries)
    assert "boundary_marker_count" not in views


def test_root_entries_follow_the_root():
    c = Composition()
    plain = c.add("x = 1\n")
    importing = c.add("quorvel_pyimport(module=os)\nos = 1\n")
    assert c.hygiene()[:-1] == []
    assert c.hygiene(root=importing)[:-1] == [root_rename(["os"], importing), managed("os", ["os"], None, importing)]
    assert c.hygiene(root=plain)[-1]["captures"]["root_occurrence_id"] == plain
    snapshot_root = qn.register_template_snapshot(c.engine, qn.extract_template_snapshot(
        c.engine, "quorvel_pyimport(module=os)\nos = 1\n"))
    other = c.add(snapshot_root)
    assert c.hygiene(root=other)[:-1] == []


# Scopes: 0 module (binds outer, shell), 1 outer (a, Inner), 2 Inner (b),
# 3 shell (c). The late hole sits at body[10]: "body[1]" is a string prefix
# of its path but not an ancestor.
SCOPED = '''
quorvel_hole(top)
def outer(a):
    quorvel_hole(in_outer)
    class Inner:
        b = 1
        quorvel_hole(in_class)
    if a:
        quorvel_hole(in_if)
@quorvel_insert(top)
def shell(c):
    pass
pass
pass
pass
pass
pass
pass
pass
quorvel_hole(late)
'''
SPLICED = "a = b = c = outer = shell = 0\n"


@pytest.mark.parametrize("path, names, scope", [
    ("body[0]/value", ["outer", "shell"], 0),
    ("body[1]/body[0]/value", ["a"], 1),
    ("body[1]/body[1]/body[1]/value", ["b"], 2),
    ("body[1]/body[2]/body[0]/value", ["a"], 1),
    # The decorator's statement path has one segment under the def's scope
    # path "body[2]"; the module scope's path "" has none, so it never ties
    # with (or beats) a scope one segment deep.
    ("body[2]/decorator_list[0]", ["c"], 3),
    ("body[10]/value", ["outer", "shell"], 0),
])
def test_splice_target_scope(path, names, scope):
    c = Composition()
    target = c.template(SCOPED)
    package = qn.template_package_v2_snapshot(c.engine, target)
    (r,) = [loc["locator_id"] for loc in package["locators"] if loc["ast_path"] == path]
    assert package["records"][r]["inventory_kind"] == "hole.block"
    root = c.add(target)
    source = c.add(SPLICED, parent=root)
    c.edge((root, r), source, SPLICE)
    hygiene = c.hygiene()
    assert hygiene[0] == splice_rename(names, source, (root, r), scope)
    assert c.plan()["debug_views"]["boundary_marker_count"] == 1


@pytest.mark.parametrize("source, key, entries", [
    # Renames only for splice edges, only on collisions, only when both sides carry rows.
    (SPLICED, EXPR, 0),
    ("unrelated = 1\n", SPLICE, 0),
    ("pass\n", SPLICE, 0),
    (SPLICED, SPLICE, 1),
])
def test_splice_renames_only_where_needed(source, key, entries):
    c = Composition()
    root = c.add(SCOPED)
    child = c.add(source, parent=root)
    c.edge((root, 0), child, key)
    renames = [e for e in c.hygiene() if e["operation_key"] == RENAME]
    assert len(renames) == entries


def test_splice_renames_need_rows_on_both_sides():
    c = Composition()
    packaged = c.template(SCOPED)
    unpackaged = qn.register_template_snapshot(c.engine, qn.extract_template_snapshot(c.engine, SCOPED))
    spliced = c.template(SPLICED)
    spliced_snapshot = qn.register_template_snapshot(c.engine, qn.extract_template_snapshot(c.engine, SPLICED))
    cases = [(packaged, spliced, 1), (unpackaged, spliced, 0), (packaged, spliced_snapshot, 0)]
    for target, source, expected in cases:
        t = c.add(target)
        s = c.add(source, parent=t)
        c.edge((t, 0), s, SPLICE)
    renames = [e["record_id"][0] for e in c.hygiene() if e["operation_key"] == RENAME]
    assert renames == [0]


MARKERS = '''
quorvel_import(a)
quorvel_export(b)
quorvel_keep(c)
quorvel_pass(d)
def f():
    quorvel_keep(e)
def g__quorvel_keep__():
    pass
quorvel_hole(h)
'''


def test_boundary_markers():
    def expected(o):
        return [marker("quorvel_import", "a", o, 0), marker("quorvel_export", "b", o, 0),
                marker("quorvel_keep", "c", o, 0, KEEP), marker("quorvel_pass", "d", o, 0),
                marker("quorvel_keep", "e", o, 1, KEEP)]

    c = Composition()
    first = c.add(MARKERS)
    c.add("x = 1\n")
    third = c.add(MARKERS)
    assert c.hygiene()[:-1] == expected(first) + expected(third)
    assert c.plan()["debug_views"]["boundary_marker_count"] == 10


def test_gate_counts():
    # Read from the template's records: a template from a snapshot has no rows.
    kinds = ["hole.expr", "identifier.demand", "external.bind", "hole.", "external.binder", "hole", ".demand",
             "production.block", ""]
    capable = {0, 1, 2, 3, 6}
    c = Composition()
    template = qn.register_template_snapshot(c.engine, snapshot(
        records=[record(i, kind=k) for i, k in enumerate(kinds)], locators=[locator(i) for i in range(len(kinds))]))
    c.add(template)
    c.add(template, parent=0)
    satisfied = set()
    for marks in ([], [(0, 0), (0, 0), (1, 7)], [(1, r) for r in range(len(kinds))]):
        for o, r in marks:
            c.satisfy(o, r)
            satisfied.add((o, r))
        live = [(o, r) for o in (0, 1) for r in range(len(kinds)) if (o, r) not in satisfied]
        assert c.hygiene() == [gate(len(live), 0, len(satisfied), 2 * len(capable),
                                    sum(r in capable for _, r in live))]


@pytest.mark.parametrize("parents, root, expected", [
    ([], None, None),
    ([None], None, 0),
    ([None, 0], None, 0),
    ([None, 0, 1], 2, 2),
    ([None, None], 1, 1),
])
def test_root_occurrence(parents, root, expected):
    c = Composition()
    for parent in parents:
        c.add("x = 1\n", parent=parent)
    plan = c.plan(root)
    assert plan["root_occurrence_id"] == expected
    assert plan["hygiene_stream"][-1]["captures"]["root_occurrence_id"] == expected


@pytest.mark.parametrize("kind, key", [
    ("identifier", IDENT),
    ("external", EXTERNAL),
    ("rename", "quorvel.operation.overlay.rename"),
    ("", "quorvel.operation.overlay."),
])
def test_overlay_operation_keys(kind, key):
    c = Composition(FIXED + [key])
    o = c.add("quorvel_hole(h)\n")
    c.overlay((o, 0), kind, "label")
    assert c.plan()["operation_stream"] == [overlay_op(0, kind, "label", key, (o, 0))]


@pytest.mark.parametrize("operations, edges, overlays, missing", [
    # The five fixed keys are needed even by a state without markers.
    ([k for k in ALL_OPS if k != STRIP], [], [], [STRIP]),
    ([], [], [], FIXED),
    (ALL_OPS, ["x.op", "a.custom", "x.op"], ["zeta", "zeta", "identifier"],
     ["a.custom", "quorvel.operation.overlay.zeta", "x.op"]),
    ([k for k in ALL_OPS if k not in (IDENT, EXTERNAL)], [SPLICE], ["external", "identifier"], [EXTERNAL, IDENT]),
    (ALL_OPS, [], ['q"x'], ['quorvel.operation.overlay.q\\"x']),
    ([k for k in ALL_OPS if k != GATE], ["b"], [], ["b", GATE]),
])
def test_unregistered_operation_keys(operations, edges, overlays, missing):
    c = Composition(operations)
    o = c.add("quorvel_hole(h)\n")
    for key in edges:
        c.edge((o, 0), o, key)
    for kind in overlays:
        c.overlay((o, 0), kind, "label")
    listed = ", ".join(f'"{k}"' for k in missing)
    with pytest.raises(ValueError) as info:
        c.plan()
    assert str(info.value) == f"native schema error: unregistered materialization operation keys: [{listed}]"


def test_handle_and_root_errors():
    c = Composition()
    c.add("x = 1\n")
    foreign = Composition()
    foreign.add("x = 1\n")
    unbundled = qn.engine_create()
    bare_state = qn.assembly_state_create(unbundled)
    plan = qn.assembly_state_materialization_plan_snapshot
    cases = [
        (lambda: plan(c.engine, foreign.state, None), RuntimeError,
         "native stale handle: handle belongs to another native engine"),
        (lambda: plan(c.engine, c.state, 1), RuntimeError, "native stale handle: unknown native occurrence handle"),
        (lambda: plan(c.engine, c.state, 2**64 - 1), RuntimeError,
         "native stale handle: unknown native occurrence handle"),
        # The root is checked before the bundle.
        (lambda: plan(unbundled, bare_state, 1), RuntimeError, "native stale handle: unknown native occurrence handle"),
        (lambda: plan(unbundled, bare_state, None), ValueError,
         "native schema error: surface bundle has not been registered"),
        (lambda: plan(c.engine, c.state, "0"), TypeError,
         "argument 'root_occurrence_index': 'str' object cannot be interpreted as an integer"),
        (lambda: plan(c.engine, c.state, -1), OverflowError, "can't convert negative int to unsigned"),
        (lambda: plan(c.engine, c.state, 2**64), OverflowError, "int too big to convert"),
        (lambda: plan(c.engine, c.state), TypeError,
         "assembly_state_materialization_plan_snapshot() missing 1 required positional argument: "
         "'root_occurrence_index'"),
        (lambda: plan(c.engine, c.occurrences[0], None), TypeError,
         "argument 'state': 'NativeOccurrenceHandle' object is not an instance of 'NativeAssemblyStateHandle'"),
    ]
    for call, error, message in cases:
        with pytest.raises(error) as info:
            call()
        assert str(info.value) == message
    assert plan(c.engine, c.state, 0)["root_occurrence_id"] == 0
    qn.engine_close(c.engine)
    for root in (None, 0, 5):
        with pytest.raises(RuntimeError, match=r"^native stale handle: engine handle is already closed$"):
            plan(c.engine, c.state, root)


def test_long_chains_and_deep_scopes_on_a_small_stack():
    # The plan walks occurrences, edges and scopes without recursion: a long
    # parent chain, a long chain of splices and a hole deep in nested defs
    # cost no stack.
    depth = 40
    nested = "".join("    " * d + f"def f{d}(v{d}):\n" for d in range(depth)) + "    " * depth + "quorvel_hole(deep)\n"
    c = Composition()
    deep = c.template(nested)
    spliced = c.template(f"v{depth - 1} = v0 = 1\n")
    c.add(deep)
    chain = 2000
    for i in range(1, chain):
        c.add(deep if i % 2 == 0 else spliced, parent=i - 1)
    for i in range(0, chain - 1, 2):
        c.edge((i, 0), i + 1, SPLICE, i)
    result = {}
    on_small_stack(lambda: result.setdefault("plan", c.plan()))
    plan = result["plan"]
    renames = [e for e in plan["hygiene_stream"] if e["operation_key"] == RENAME]
    assert len(renames) == chain // 2
    assert all(e["captures"]["colliding_names"] == [f"v{depth - 1}"] and e["target_scope_id"] == depth
               for e in renames)
    assert plan["debug_views"] == {"edge_count": chain // 2, "overlay_count": 0, "boundary_marker_count": chain // 2}


def spliced_and_overlaid():
    """ROOT with a block spliced into its steps hole and an identifier overlay."""
    c = Composition()
    root = c.add(ROOT)
    child = c.add("result = 1\nquorvel_export(result)\n", parent=root)
    c.edge((root, H_STEPS), child, SPLICE)
    c.overlay((root, D_NAME), "identifier", "renamed")
    return c


def test_no_reference_leaks():
    from test_refleaks import allocated_after

    c = spliced_and_overlaid()
    bare = Composition(FIXED)
    bare.add("quorvel_hole(h)\n")
    bare.edge((0, 0), 0, "x.op")
    for call in (c.plan, lambda: c.plan(99), bare.plan, lambda: c.plan("0")):
        allocated_after(call, 200)
        before = allocated_after(call, 0)
        assert allocated_after(call, 3000) - before < 100


def dict_keys_within(value):
    if isinstance(value, dict):
        for key, item in value.items():
            yield key
            yield from dict_keys_within(item)
    elif isinstance(value, list):
        for item in value:
            yield from dict_keys_within(item)


def test_result_keys_are_interned():
    # The result dicts' keys are the interpreter's interned strings, as
    # keys set by name are.
    c = spliced_and_overlaid()
    results = [c.plan(), qn.assembly_state_snapshot(c.engine, c.state),
               qn.assembly_state_index_snapshot(c.engine, c.state), qn.engine_snapshot(c.engine)]
    keys = [key for result in results for key in dict_keys_within(result)]
    assert {"captures", "colliding_names", "overlay_kind", "target_state", "boundary_marker_count", "state",
            "compatibility_rules", "by_name_and_kind", "records", "surface_bundle_registered"} <= set(keys)
    assert [key for key in keys if sys.intern(key) is not key] == []
