"""Candidate queries: requests, effective names, path selectors, the search and its order."""

import json
import random

import pytest

import _quorvel_native_engine as qn
from conftest import on_small_stack, valid_bundle
from test_template_store import locator, record, snapshot

SCHEMA = "native schema error: "
STALE = "native stale handle: "

BLOCK = "quorvel.surface.block.hole"
EXPR = "quorvel.surface.expression.hole"


def request(**fields):
    """A candidate request with every key present; keyword arguments replace them."""
    base = {"name": None, "build_match": None, "owner_match": None, "target_inventory_kinds": ["hole.expr"],
            "identifier_bindings": None}
    base.update(fields)
    return base


class World:
    """An engine with valid_bundle() and one assembly state."""

    def __init__(self, bundle=None):
        self.engine = qn.engine_create()
        qn.register_surface_bundle(self.engine, bundle or valid_bundle())
        self.state = qn.assembly_state_create(self.engine)

    def template(self, *rows):
        """rows: (inventory kind, resource name, owner path, surface key)."""
        records = [record(i, name=name, kind=kind, owner=owner, surface=surface, locator_id=0)
                   for i, (kind, name, owner, surface) in enumerate(rows)]
        return qn.register_template_snapshot(self.engine, snapshot(records=records, locators=[locator(0)]))

    def occurrence(self, template, build_path, parent=None):
        return qn.assembly_state_append_occurrence(self.engine, self.state, template, build_path, parent)

    def record(self, occurrence, index):
        return qn.assembly_state_record_handle(self.engine, self.state, occurrence, index)

    def demand(self, **fields):
        result = qn.assembly_state_query_demand_candidates(self.engine, self.state, request(**fields))
        assert result["diagnostic_summary"] == {"candidate_count": len(result["candidates"])}
        return [c["target_record"] for c in result["candidates"]]

    def composable(self, source, **fields):
        result = qn.assembly_state_query_composable_candidates(self.engine, self.state, source, request(**fields))
        assert list(result) == ["candidates", "diagnostic_summary"]
        assert result["diagnostic_summary"] == {"candidate_count": len(result["candidates"])}
        return [(c["target_record"], c["production_records"]) for c in result["candidates"]]


T_ROWS = [
    ("hole.block", "body", ["C"], BLOCK),
    ("hole.expr", "x", ["C", "m"], EXPR),
    ("identifier.demand", "x", ["C", "x"], "quorvel.surface.identifier.demand"),
    ("external.bind", "ext", [], "quorvel.surface.external.demand"),
    ("hole.expr", "y", [], EXPR),
]


@pytest.fixture
def world():
    """Three occurrences of T at root, root/a (renaming x to z) and root/b; (2, 4) satisfied."""
    w = World()
    t = w.template(*T_ROWS)
    o0 = w.occurrence(t, ["root"])
    o1 = w.occurrence(t, ["root", "a"], o0)
    o2 = w.occurrence(t, ["root", "b"], o0)
    qn.assembly_state_append_overlay(w.engine, w.state, w.record(o1, 2), "identifier", "z")
    qn.assembly_state_append_overlay(w.engine, w.state, w.record(o0, 3), "external", "ignored")
    qn.assembly_state_mark_satisfied(w.engine, w.state, w.record(o2, 4))
    return w


DEMAND_CASES = [
    ({"target_inventory_kinds": []}, []),
    ({"target_inventory_kinds": [], "name": "x", "build_match": ["a*"]}, []),
    ({}, [[0, 1], [0, 4], [1, 1], [1, 4], [2, 1]]),
    ({"target_inventory_kinds": ("hole.expr", "hole.block", "hole.expr")},
     [[0, 1], [0, 4], [1, 1], [1, 4], [2, 1], [0, 0], [1, 0], [2, 0]]),
    ({"target_inventory_kinds": "hole.expr"}, []),  # a string is iterated as its characters
    ({"name": "x"}, [[0, 1], [2, 1]]),  # x is z in occurrence 1
    ({"name": "z", "target_inventory_kinds": ["hole.expr", "identifier.demand"]}, [[1, 1], [1, 2]]),
    ({"build_match": ["root", "?"]}, [[0, 1], [0, 4], [1, 1], [1, 4], [2, 1]]),
    ({"build_match": ["root", "."]}, [[1, 1], [1, 4], [2, 1]]),
    ({"build_match": ("*", "b")}, [[2, 1]]),
    ({"build_match": []}, []),
    ({"owner_match": ["C", "z"], "target_inventory_kinds": ["identifier.demand", "hole.expr"]}, [[1, 2]]),
    ({"owner_match": ["C", "x"], "target_inventory_kinds": ["identifier.demand"]}, [[0, 2], [2, 2]]),
    ({"owner_match": ["*"]}, [[0, 1], [0, 4], [1, 1], [1, 4], [2, 1]]),
    ({"owner_match": ["+"]}, [[0, 1], [1, 1], [2, 1]]),
    ({"name": "w", "identifier_bindings": [(2, "x", "w"), (7, "x", "w")]}, [[2, 1]]),
    ({"name": "q", "identifier_bindings": [[1, "x", "q"]]}, [[1, 1]]),  # overrides the overlay
    ({"name": "z", "identifier_bindings": [(1, "x", "q"), (1, "x", "z")]}, [[1, 1]]),  # the later triple wins
    ({"name": "ext", "target_inventory_kinds": ["external.bind"]}, [[0, 3], [1, 3], [2, 3]]),
]


@pytest.mark.parametrize("fields, expected", DEMAND_CASES)
def test_demand_candidates(world, fields, expected):
    assert world.demand(**fields) == expected


def test_route_by_name_keeps_filing_order():
    """Without renamings a named query walks the name's records in filing order;
    any renaming (even of an absent occurrence) sends it through the kinds in order."""
    w = World()
    t = w.template(("hole.expr", "x", [], EXPR), ("identifier.demand", "x", [], "s"), ("hole.block", "y", [], BLOCK))
    w.occurrence(t, ["r"])
    kinds = ["identifier.demand", "hole.expr"]
    assert w.demand(name="x", target_inventory_kinds=kinds) == [[0, 0], [0, 1]]
    assert w.demand(name="x", target_inventory_kinds=kinds, identifier_bindings=[(9, "a", "b")]) == [[0, 1], [0, 0]]
    assert w.demand(name="x", target_inventory_kinds=["hole.block"]) == []


def test_overlay_renames_away(world):
    """An identifier overlay renaming x to z: z finds the record, x no longer does."""
    assert [1, 2] in world.demand(name="z", target_inventory_kinds=["identifier.demand"])
    assert [1, 2] not in world.demand(name="x", target_inventory_kinds=["identifier.demand"])


def test_composable_candidates():
    w = World()
    t = w.template(("hole.block", "b", [], BLOCK), ("hole.expr", "e", [], EXPR),
                   ("hole.named_variadic", "kw", [], "quorvel.surface.funcargs.hole"))
    w.occurrence(t, ["root"])
    block = w.template(("production.block", "__block__", [], "quorvel.surface.block.production"),
                       ("hole.block", "inner", [], BLOCK),
                       ("production.supply", "t", [], "quorvel.surface.expression.production"),
                       ("production.block", "again", [], "quorvel.surface.block.production"))
    empty = w.template(("hole.block", "b", [], BLOCK))
    kinds = ["hole.block", "hole.expr", "hole.named_variadic"]
    assert w.composable(block, target_inventory_kinds=kinds) == [([0, 0], [0, 3]), ([0, 2], [2])]
    assert w.composable(empty, target_inventory_kinds=kinds) == []
    # A source without productions still reaches the selectors before the filter.
    with pytest.raises(ValueError, match="reserved path selector character"):
        w.composable(empty, target_inventory_kinds=kinds, build_match=["r*"])


def test_satisfied_never_candidate(world):
    occurrence = world.occurrence(world.template(("hole.expr", "s", [], EXPR)), ["s"])
    assert world.demand(name="s") == [[3, 0]]
    qn.assembly_state_mark_satisfied(world.engine, world.state, world.record(occurrence, 0))
    assert world.demand(name="s") == []


# ---- reading the request -------------------------------------------------

class Failing:
    """An iterable whose iteration raises after one item."""

    def __iter__(self):
        yield "hole.expr"
        raise KeyError("boom")


READ_ERRORS = [
    ({"name": 1, "build_match": [1]}, ValueError, SCHEMA + "name must be a string or None"),
    ({"name": b"x"}, ValueError, SCHEMA + "name must be a string or None"),
    ({"build_match": [1], "owner_match": [1]}, ValueError, SCHEMA + "build_match entries must be strings"),
    ({"build_match": 5}, TypeError, "'int' object is not iterable"),
    ({"owner_match": ["a", None]}, ValueError, SCHEMA + "owner_match entries must be strings"),
    ({"target_inventory_kinds": None}, TypeError, "'NoneType' object is not iterable"),
    ({"target_inventory_kinds": [b"hole.expr"]}, ValueError, SCHEMA + "target_inventory_kinds entries must be strings"),
    ({"target_inventory_kinds": Failing()}, KeyError, "boom"),
    ({"identifier_bindings": [(0, "x")]}, ValueError, SCHEMA + "identifier_bindings entries must be triples"),
    ({"identifier_bindings": [(0, "x", "y", "z")]}, ValueError, SCHEMA + "identifier_bindings entries must be triples"),
    ({"identifier_bindings": [(-1, "x", "y")]}, ValueError,
     SCHEMA + "identifier_bindings occurrence indexes must be unsigned integers"),
    ({"identifier_bindings": [(2**64, "x", "y")]}, ValueError,
     SCHEMA + "identifier_bindings occurrence indexes must be unsigned integers"),
    ({"identifier_bindings": ["abc"]}, ValueError,
     SCHEMA + "identifier_bindings occurrence indexes must be unsigned integers"),
    ({"identifier_bindings": [(0, 1, "y")]}, ValueError, SCHEMA + "identifier_bindings source names must be strings"),
    ({"identifier_bindings": [(0, "x", None)]}, ValueError,
     SCHEMA + "identifier_bindings target names must be strings"),
    ({"identifier_bindings": [5]}, TypeError, "'int' object is not iterable"),
    ({"identifier_bindings": 5}, TypeError, "'int' object is not iterable"),
    ({"build_match": ["root", "a*"]}, ValueError,
     SCHEMA + 'invalid path selector: reserved path selector character in "a*"'),
    ({"owner_match": ["C", ""]}, ValueError, SCHEMA + "invalid path selector: empty path selector part"),
    ({"build_match": ["/"]}, ValueError, SCHEMA + 'invalid path selector: reserved path selector character in "/"'),
    ({"build_match": ['"\n*']}, ValueError,
     SCHEMA + 'invalid path selector: reserved path selector character in "\\"\\n*"'),
]


@pytest.mark.parametrize("fields, error, message", READ_ERRORS)
def test_request_errors(world, fields, error, message):
    for query in (world.demand, lambda **f: world.composable(world.template(), **f)):
        with pytest.raises(error) as raised:
            query(**fields)
        assert raised.value.args[0] == message


@pytest.mark.parametrize("key", ["name", "build_match", "owner_match", "target_inventory_kinds", "identifier_bindings"])
def test_every_key_required(world, key):
    body = request()
    del body[key]
    with pytest.raises(ValueError, match=f"^{SCHEMA}missing field: {key}$"):
        qn.assembly_state_query_demand_candidates(world.engine, world.state, body)


def test_selector_error_only_when_reached(world):
    assert world.demand(build_match=["nowhere", ""]) == []
    with pytest.raises(ValueError, match="empty path selector part"):
        world.demand(build_match=["root", ""])


def test_unnamed_identifier_overlay_target(world):
    t = world.template(("hole.expr", "", [], EXPR))
    o = world.occurrence(t, ["u"])
    qn.assembly_state_append_overlay(world.engine, world.state, world.record(o, 0), "identifier", "y")
    with pytest.raises(ValueError, match="identifier overlay target record is missing a resource name"):
        world.demand()
    with pytest.raises(ValueError, match="identifier overlay target record is missing a resource name"):
        world.composable(t)


def test_handle_checks_come_first(world):
    other = World()
    foreign_template = other.template()
    with pytest.raises(TypeError, match="argument 'request'"):
        qn.assembly_state_query_demand_candidates(world.engine, world.state, [])
    with pytest.raises(RuntimeError, match=STALE + "handle belongs to another native engine"):
        qn.assembly_state_query_demand_candidates(world.engine, other.state, {})
    with pytest.raises(RuntimeError, match=STALE + "handle belongs to another native engine"):
        qn.assembly_state_query_composable_candidates(world.engine, world.state, foreign_template, {})
    qn.engine_close(world.engine)
    for call in (qn.assembly_state_query_demand_candidates,
                 lambda e, s, r: qn.assembly_state_query_composable_candidates(e, s, foreign_template, r)):
        with pytest.raises(RuntimeError, match=STALE + "engine handle is already closed"):
            call(world.engine, world.state, {})


def test_demand_query_needs_no_bundle():
    engine = qn.engine_create()
    state = qn.assembly_state_create(engine)
    assert qn.assembly_state_query_demand_candidates(engine, state, request()) == {
        "candidates": [], "diagnostic_summary": {"candidate_count": 0}}


def test_query_changes_nothing(world):
    before = qn.assembly_state_snapshot(world.engine, world.state)
    world.demand(name="z", identifier_bindings=[(0, "x", "z")])
    world.composable(world.template(("production.block", "p", [], "quorvel.surface.block.production")),
                     target_inventory_kinds=["hole.block"])
    after = qn.assembly_state_snapshot(world.engine, world.state)
    assert after["occurrences"] == before["occurrences"] and after["records"] == before["records"]
    assert after["overlays"] == before["overlays"]


# ---- path selectors against a brute-force reference ------------------------

class Bad(Exception):
    pass


def reference_match(selector, path, i=0, j=0):
    """The matching rules written directly, without memo."""
    if i == len(selector):
        return j == len(path)
    p = selector[i]
    if p == "":
        raise Bad("invalid path selector: empty path selector part")
    more = j < len(path)
    if p == "*":
        return reference_match(selector, path, i + 1, j) or (more and reference_match(selector, path, i, j + 1))
    if p == "+":
        return more and (reference_match(selector, path, i + 1, j + 1) or reference_match(selector, path, i, j + 1))
    if p == "?":
        return reference_match(selector, path, i + 1, j) or (more and reference_match(selector, path, i + 1, j + 1))
    if p == ".":
        return more and reference_match(selector, path, i + 1, j + 1)
    if any(c in p for c in ".+?*/"):
        raise Bad(f"invalid path selector: reserved path selector character in {json.dumps(p)}")
    return more and path[j] == p and reference_match(selector, path, i + 1, j + 1)


def test_selectors_against_reference():
    rng = random.Random(20240611)
    w = World()
    t = w.template(("hole.expr", "h", [], EXPR))
    paths = [[rng.choice("ab") for _ in range(rng.randrange(5))] for _ in range(8)]
    for path in paths:
        w.occurrence(t, path)
    parts = ["*", "+", "?", ".", "a", "b", "*", "+", "?", "a", "", "a*", "/", "c.d"]
    checked = 0
    for _ in range(800):
        selector = [rng.choice(parts) for _ in range(rng.randrange(6))]
        expected = []
        try:
            for o, path in enumerate(paths):
                checked += 1
                if reference_match(selector, path):
                    expected.append([o, 0])
        except Bad as bad:
            with pytest.raises(ValueError) as raised:
                w.demand(build_match=selector)
            assert str(raised.value) == SCHEMA + str(bad), selector
        else:
            assert w.demand(build_match=selector) == expected, selector
    assert checked > 3000


def test_long_selector_on_small_stack():
    """A 100,000-part selector against a 100,000-component path runs without recursion."""
    w = World()
    t = w.template(("hole.expr", "h", [], EXPR))
    w.occurrence(t, ["a"] * 100_000)
    out = {}

    def work():
        out["dots"] = w.demand(build_match=["."] * 100_000)
        out["stars"] = w.demand(build_match=["a"] * 99_999 + ["*"])

    on_small_stack(work)
    assert out == {"dots": [[0, 0]], "stars": [[0, 0]]}


# ---- the search against the defining walk ------------------------------------

def reference_search(rows_of, occurrences, overlays, satisfied, fields):
    """The search as defined: bindings from the identifier overlays then the
    request's triples; the kinds' lists (or, by name with no renaming, the
    name's list) walked in order, each id once, through every filter."""
    bindings = {}
    for o, r, label in overlays:
        bindings.setdefault(o, {})[rows_of[o][r][1]] = label
    for o, source, target in fields["identifier_bindings"] or ():
        bindings.setdefault(o, {})[source] = target

    def effective(o, name):
        return bindings.get(o, {}).get(name, name)

    kinds = list(dict.fromkeys(fields["target_inventory_kinds"]))
    ids = [(o, r) for o in range(len(occurrences)) for r in range(len(rows_of[o]))]
    name = fields["name"]
    if name is not None and not bindings:
        gathered = [i for i in ids if rows_of[i[0]][i[1]][1] == name and name]
    else:
        gathered = [i for kind in kinds for i in ids if rows_of[i[0]][i[1]][0] == kind]
    found = []
    for o, r in gathered:
        kind, resource, owner = rows_of[o][r][:3]
        if (o, r) in satisfied or kind not in kinds:
            continue
        if name is not None and effective(o, resource) != name:
            continue
        if fields["build_match"] is not None and not reference_match(fields["build_match"], occurrences[o]):
            continue
        if fields["owner_match"] is not None and not reference_match(fields["owner_match"],
                                                                      [effective(o, c) for c in owner]):
            continue
        found.append([o, r])
    return found


def test_search_against_reference():
    """Named searches under renamings and plain build selectors are served
    from narrower index lists; on random states and requests the result, its
    order and the first selector error are those of the defining walk."""
    rng = random.Random(20261214)
    names = ["x", "y", "z", ""]
    kinds = ["hole.expr", "hole.block", "identifier.demand"]
    parts = ["a", "b", "*", "?", ".", "a*", ""]
    checked = 0
    for _ in range(60):
        w = World()
        templates = []
        for _ in range(3):
            rows = [(rng.choice(kinds), rng.choice(names), [rng.choice(names[:3]) for _ in range(rng.randrange(3))],
                     EXPR) for _ in range(rng.randrange(1, 4))]
            templates.append((w.template(*rows), rows))
        rows_of, occurrences, overlays, satisfied = [], [], [], set()
        for o in range(rng.randrange(1, 8)):
            handle, rows = rng.choice(templates)
            path = [rng.choice("ab") for _ in range(rng.randrange(3))]
            occurrence = w.occurrence(handle, path)
            rows_of.append(rows)
            occurrences.append(path)
            for r, row in enumerate(rows):
                if row[1] and rng.random() < 0.2:
                    label = rng.choice(names[:3])
                    qn.assembly_state_append_overlay(w.engine, w.state, w.record(occurrence, r), "identifier", label)
                    overlays.append((o, r, label))
                if rng.random() < 0.1:
                    qn.assembly_state_mark_satisfied(w.engine, w.state, w.record(occurrence, r))
                    satisfied.add((o, r))
        for _ in range(40):
            fields = request(
                name=rng.choice(names + [None]),
                build_match=rng.choice([None, [rng.choice("ab") for _ in range(rng.randrange(3))],
                                        [rng.choice(parts) for _ in range(rng.randrange(3))]]),
                owner_match=rng.choice([None, [rng.choice(names[:3] + parts) for _ in range(rng.randrange(3))]]),
                target_inventory_kinds=rng.sample(kinds, rng.randrange(1, 4)),
                identifier_bindings=rng.choice([None, [(rng.randrange(len(occurrences)), rng.choice(names),
                                                        rng.choice(names)) for _ in range(rng.randrange(3))]]))
            checked += 1
            try:
                expected = reference_search(rows_of, occurrences, overlays, satisfied, fields)
            except Bad as bad:
                with pytest.raises(ValueError) as raised:
                    w.demand(**fields)
                assert str(raised.value) == SCHEMA + str(bad), fields
            else:
                assert w.demand(**fields) == expected, fields
    assert checked == 2400
