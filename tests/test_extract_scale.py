"""Extraction and source validation at scale: templates nested as deeply as
the parser accepts, on the main thread and on a small thread stack, and
templates with tens of thousands of markers."""


import pytest

import _quorvel_native_engine as qn
from conftest import on_small_stack, records, valid_bundle

DEPTH = 990
EXHAUSTED = ("RecursionError", "maximum recursion depth exceeded during template extraction")


@pytest.fixture
def bundled():
    engine = qn.engine_create()
    qn.register_surface_bundle(engine, valid_bundle())
    return engine


# Chains whose innermost expression is `inner`, and the path from the
# statement's value down to it.
CHAINS = [
    ("attribute", lambda inner: "y = " + inner + ".b" * DEPTH, "body[0]/value" + "/value" * DEPTH),
    ("operator", lambda inner: "y = " + "+".join([inner] + ["a"] * DEPTH), "body[0]/value" + "/left" * DEPTH),
    ("call", lambda inner: inner + "()" * DEPTH, "body[0]/value" + "/func" * DEPTH),
]


def outcome(call):
    try:
        return ("ok", call())
    except (RecursionError, ValueError) as error:
        return (type(error).__name__, str(error))


def entry_calls(engine, chain):
    """Every extraction entry point on a deep chain: the records of an
    extraction, and validation finding an authored insert at the bottom."""
    return [
        lambda: [r[:3] for r in records(engine, chain("a__quorvel_arg__")) if r[0] == "identifier.demand"],
        lambda: qn.compile_validate_source(chain("quorvel_insert(t, v)")),
    ]


@pytest.mark.parametrize("kind, chain, path", CHAINS)
def test_deep_chains_are_walked_to_the_bottom(bundled, kind, chain, path):
    extracted, validated = [outcome(call) for call in entry_calls(bundled, chain)]
    assert extracted == ("ok", [("identifier.demand", "a", path)])
    assert validated == ("ValueError", "native schema error: quorvel_insert(...) is internal emitted-source "
                                       "metadata and cannot be authored directly at line 1")


@pytest.mark.parametrize("kind, chain, path", CHAINS)
def test_deep_chains_on_a_small_stack(bundled, kind, chain, path):
    """With 128 KiB of stack every walk either finishes with the main
    thread's answer or fails cleanly with RecursionError."""
    calls = entry_calls(bundled, chain)
    expected = [outcome(call) for call in calls]
    got = []
    on_small_stack(lambda: got.extend(outcome(call) for call in calls))
    assert len(got) == len(calls)
    for wanted, seen in zip(expected, got):
        assert seen in (wanted, EXHAUSTED)
    # the engine is still usable afterwards
    assert outcome(calls[0]) == expected[0]


# --- many markers ---------------------------------------------------------------


def holes_then_inserts(n):
    """n defaulted block holes, then n decorator-form inserts repeating them."""
    source = "".join(f"with quorvel_hole(h{i}) as quorvel_fallback:\n    pass\n" for i in range(n))
    source += "".join(f"@quorvel_insert(h{i})\ndef f{i}(): pass\n" for i in range(n))
    expected = [("hole.block", f"h{i}", f"body[{i}]", 2 * i + 1, []) for i in range(n)]
    expected += [("hole.block", f"h{i}", f"body[{n + i}]/decorator_list[0]", 2 * n + 2 * i + 1, [f"f{i}"])
                 for i in range(n)]
    return source, expected + [("production.block", "__block__", ".", 1, [])]


def carriers_passed_on(n):
    """One exported carrier, then n pairs of `quorvel_pass`: a carrier nothing
    supplies, and the exported one."""
    source = "quorvel_export(__quorvel_assign__y)\n"
    source += "".join(f"quorvel_pass(__quorvel_assign__x{i})\nquorvel_pass(__quorvel_assign__y)\n" for i in range(n))
    expected = [("identifier.demand", "__quorvel_assign__y", "body[0]/value", 1, []),
                ("identifier.supply", "__quorvel_assign__y", "body[0]/value", 1, [])]
    for i in range(n):
        expected.append(("identifier.demand", f"__quorvel_assign__x{i}", f"body[{2 * i + 1}]/value", 2 * i + 2, []))
        expected.append(("identifier.demand", "__quorvel_assign__y", f"body[{2 * i + 2}]/value", 2 * i + 3, []))
        expected.append(("identifier.supply", "__quorvel_assign__y", f"body[{2 * i + 2}]/value", 2 * i + 3, []))
    return source, expected + [("production.block", "__block__", ".", 2, [])]


@pytest.mark.parametrize("form", [holes_then_inserts, carriers_passed_on])
@pytest.mark.parametrize("n", [3, 20_000])
def test_many_markers_follow_the_small_pattern(bundled, form, n):
    # n = 3 pins the pattern against the marker rules; 20,000 extends it.
    source, expected = form(n)
    assert records(bundled, source) == expected
