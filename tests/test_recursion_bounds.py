"""Compositions build trees deeper than the parser accepts: a chain of
10,000 expression edges nests 10,000 calls. Every walk over such a tree
(renames, bindings, literal references, copies, the clean-up, the copy to
ast objects) either finishes with the chain's tree or raises RecursionError
naming the walk, on a thread with a 1 MiB stack, and the engine stays usable
afterwards."""

import ast
import collections

import pytest

import _quorvel_native_engine as qn
from conftest import on_small_stack
from differential import same_tree
from test_materialize import EXPRESSION, State

WALKS = ("materialization", "ast construction", "syntax tree copy")


def expression_chain(engine, length, link="g(quorvel_hole(v))", last="x"):
    """`length` occurrences of `link`, each filling its expression hole with
    the next, ending in `last`."""
    s = State(engine)
    for i in range(length):
        s.add(link, parent=i - 1 if i else None)
    s.add(last, parent=length - 1)
    for i in range(length):
        s.edge(i, "v", i + 1, EXPRESSION)
    return s


def outcome_on_stack(call, size=1024 * 1024):
    result = []

    def work():
        try:
            result.append(call())
        except RecursionError as error:
            result.append(error)

    on_small_stack(work, size)
    return result[0]


def shape(tree):
    """How many nodes of each class (with each name, attribute and constant)
    a tree holds; ast.walk takes no stack per level."""
    return collections.Counter((type(node).__name__, getattr(node, "id", None), getattr(node, "attr", None),
                                node.value if isinstance(node, ast.Constant) else None) for node in ast.walk(tree))


def assert_bounded(result, materialize_chain, length=10_000):
    """`result` of materializing a chain of `length` links on a small stack:
    a RecursionError naming the walk, or the chain's tree, whose shape is
    that of three links plus one link's for each further link (shapes that
    materialize_chain(n) gives for chains of 3 and 4)."""
    if isinstance(result, RecursionError):
        # ours name the walk; the host's ast.fix_missing_locations, which
        # recurses in Python, raises the interpreter's own
        allowed = [f"maximum recursion depth exceeded during {walk}" for walk in WALKS]
        assert str(result) in allowed + ["maximum recursion depth exceeded"], str(result)
    else:
        three, four = shape(materialize_chain(3)), shape(materialize_chain(4))
        expected = {key: three[key] + (length - 3) * (four[key] - three[key]) for key in three | four}
        assert shape(result) == {key: count for key, count in expected.items() if count}


# Variants of the 10,000-link chain, each sending a different walk to the
# bottom of the tree.
VARIANTS = {
    "plain": dict(),
    # an identifier overlay at the root renames through the whole tree
    "renamed": dict(overlay=("identifier", "renamed")),
    # an external overlay binds through it
    "bound": dict(overlay=("external", "x"), literals={0: "(1, 2)"}),
    # every link's literal reference is lowered
    "references": dict(link="g(quorvel_hole(v), quorvel_ref('a.b'))"),
}


@pytest.mark.parametrize("name", list(VARIANTS))
def test_ten_thousand_expression_edges(bundled, name):
    variant = VARIANTS[name]
    link = variant.get("link", "quorvel_import(x)\ng(quorvel_hole(v))")
    literals = variant.get("literals", {})

    def chain_of(length):
        s = expression_chain(bundled, length, link=link)
        if "overlay" in variant:
            s.overlay(0, "x", *variant["overlay"])
        return s

    def materialized(length, policy="fix_missing"):
        return chain_of(length).materialize(literals, policy=policy)

    short_before = materialized(3)
    s = chain_of(10_000)
    assert_bounded(outcome_on_stack(lambda: s.materialize(literals)), materialized)
    assert_bounded(outcome_on_stack(lambda: s.materialize(literals, policy="native")),
                   lambda length: materialized(length, "native"))
    # the same engine still materializes a short chain as it did before
    assert same_tree(materialized(3), short_before)


def test_a_deep_shared_source_is_copied_with_bounded_stack(bundled):
    # the bottom of a 10,000-link chain feeds two holes: the first use copies
    # the whole deep expression
    def shared(length):
        s = expression_chain(bundled, length)
        top = s.add("pair(quorvel_hole(a), quorvel_hole(b))", parent=None)
        assert top is not None
        s.edge(length + 1, "a", 0, EXPRESSION)
        s.edge(length + 1, "b", 0, EXPRESSION)
        return s

    def materialized(length):
        return shared(length).materialize(root=length + 1)

    short_before = materialized(3)
    s = shared(10_000)
    assert_bounded(outcome_on_stack(lambda: s.materialize(root=10_001)), materialized)
    # the same engine still materializes a short one as it did before
    assert same_tree(materialized(3), short_before)


def test_a_thousand_links_materialize_on_a_small_stack(bundled):
    # (positions from the templates: ast.fix_missing_locations would hit the
    # interpreter's recursion limit first)
    s = expression_chain(bundled, 1_000)
    result = outcome_on_stack(lambda: s.materialize(policy="native"))
    assert type(result) is ast.Module
    node, depth = result.body[0].value, 0
    while isinstance(node, ast.Call):
        assert node.func.id == "g"
        node, depth = node.args[0], depth + 1
    assert depth == 1_000 and node.id == "x"


def test_long_occurrence_chains_in_snapshots_and_plans():
    # the plan, the state snapshot and the index snapshot of a chain of
    # 10,000 occurrences, each the parent of the next, on a 1 MiB stack
    from test_materialize import chain
    from test_plan import engine_with

    engine = engine_with()
    s = chain(engine, "x = 1\nquorvel_hole(next)\n", "y = 2\n", 10_000)
    calls = {
        "plan": lambda: len(qn.assembly_state_materialization_plan_snapshot(engine, s.state, 0)["operation_stream"]),
        "state": lambda: len(qn.assembly_state_snapshot(engine, s.state)["occurrences"]),
        "index": lambda: len(qn.assembly_state_index_snapshot(engine, s.state)["by_build_path"]),
    }
    got = outcome_on_stack(lambda: {name: call() for name, call in calls.items()})
    assert got == {"plan": 10_000, "state": 10_001, "index": 10_001}
