"""Long calls answer a signal (Ctrl-C) between their steps: the handler's
exception ends the call, which returns nothing, and what the call had done
stays as a failure at that step leaves it."""

import gc
import signal
import threading
import time

import pytest

import _quorvel_native_engine as qn
from test_materialize import BLOCK, chain

pytestmark = pytest.mark.skipif(threading.current_thread() is not threading.main_thread(),
                                reason="signal handlers are installed from the main thread only")


class Stop(Exception):
    pass


def interrupted(call, after=0.005):
    """Runs `call` with a timer signal due `after` seconds in, whose handler
    raises Stop (as the default SIGINT handler raises KeyboardInterrupt).
    Returns whether the call was stopped before it returned."""
    def handler(signum, frame):
        raise Stop

    returned = []
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, after)
        try:
            returned.append(call())
        except Stop:
            pass
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    return not returned


def test_materialization_stops_between_occurrences(bundled):
    s = chain(bundled, "x = 1\nquorvel_hole(next)\n", "y = 2\n", 50_000)
    before = qn.assembly_state_snapshot(bundled, s.state)
    assert interrupted(s.materialize)
    assert qn.assembly_state_snapshot(bundled, s.state) == before
    assert len(s.materialize().body) == 50_001  # nothing was left half done


def test_batch_stops_between_entries(bundled):
    root = qn.register_template_package_v2_source(bundled, "quorvel_hole(body)\n")
    part = qn.register_template_package_v2_source(bundled, "y = 2\n")
    deep = [f"c{i}" for i in range(300)]
    # Each entry's selector takes 300 x 300 steps to match: applying the
    # entries takes far longer than reading them or reporting their events.
    entries = [{"resource_kind": "composable", "name": "body", "build_match": ["*"] * 300, "owner_match": None,
                "allow_equivalent_demand_sites": False, "source_template": part, "source_instance_name": f"p{i}",
                "operation_order": i} for i in range(1_000)]

    def new_state():
        state = qn.assembly_state_create(bundled)
        qn.assembly_state_append_occurrence(bundled, state, root, deep)
        return state

    def seconds(batch):
        start = time.perf_counter()
        try:
            qn.assembly_state_apply_request_batch(bundled, new_state(), batch)
        except ValueError:
            pass
        return time.perf_counter() - start

    # Reading alone: an unsupported kind at the end fails before any entry applies.
    reading = seconds(entries + [{**entries[0], "resource_kind": "module"}])
    whole = seconds(entries)
    state = new_state()
    assert interrupted(lambda: qn.assembly_state_apply_request_batch(bundled, state, entries),
                       after=reading + (whole - reading) / 3)
    # The entries before the stop are applied whole: an occurrence and an edge each.
    snapshot = qn.assembly_state_snapshot(bundled, state)
    applied = len(snapshot["edges"])
    assert 0 < applied < len(entries)
    assert len(snapshot["occurrences"]) == applied + 1
    assert all(edge["operation_key"] == BLOCK for edge in snapshot["edges"])


@pytest.mark.parametrize("register", [qn.register_template_package_v2_source, qn.extract_template_snapshot])
def test_extraction_stops_between_stages(bundled, register):
    source = "x = 1\n" * 300_000 + "quorvel_hole(h)\n"
    before = qn.engine_snapshot(bundled)
    assert interrupted(lambda: register(bundled, source))
    assert qn.engine_snapshot(bundled) == before


def test_overlay_application_stops_inside_one_occurrence(bundled):
    # One occurrence with 20,000 identifier overlays: each renames across the
    # whole tree, so applying them is one long step of one occurrence.
    template = qn.register_template_package_v2_source(bundled, "quorvel_hole(h)\n" + "x = y + 1\n" * 1_000)
    state = qn.assembly_state_create(bundled)
    occurrence = qn.assembly_state_append_occurrence(bundled, state, template, ["o"])
    record = qn.assembly_state_record_handle(bundled, state, occurrence, 0)
    for i in range(20_000):
        qn.assembly_state_append_overlay(bundled, state, record, "identifier", f"n{i}")
    before = qn.assembly_state_snapshot(bundled, state)
    assert interrupted(lambda: qn.assembly_state_materialize_to_python_ast(bundled, state, {}), after=0.05)
    assert qn.assembly_state_snapshot(bundled, state) == before


def test_selector_matching_stops_inside_one_entry(bundled):
    # One batch entry whose selector takes 3,000 x 3,000 steps to refuse.
    root = qn.register_template_package_v2_source(bundled, "quorvel_hole(body)\n")
    part = qn.register_template_package_v2_source(bundled, "y = 2\n")
    state = qn.assembly_state_create(bundled)
    qn.assembly_state_append_occurrence(bundled, state, root, ["a"] * 3_000)
    entry = {"resource_kind": "composable", "name": "body", "build_match": ["*"] * 3_000 + ["z"], "owner_match": None,
             "allow_equivalent_demand_sites": False, "source_template": part, "source_instance_name": "p",
             "operation_order": 0}
    before = qn.assembly_state_snapshot(bundled, state)
    assert interrupted(lambda: qn.assembly_state_apply_request_batch(bundled, state, [entry]), after=0.05)
    assert qn.assembly_state_snapshot(bundled, state) == before


def test_conversion_stops_inside_one_tree():
    # One module converted to `ast` objects is one long loop of the call.
    # The collector runs inside it, and a handler that runs in a collector
    # callback (hypothesis installs one in this process) raises where the
    # exception is only reported, so the callbacks are set aside meanwhile.
    module = qn.compile_composable("x = y + 1\n" * 100_000)
    callbacks = gc.callbacks[:]
    gc.callbacks.clear()
    try:
        assert interrupted(module.copy_to_python_ast, after=0.05)
    finally:
        gc.callbacks.extend(callbacks)
    assert len(module.copy_to_python_ast().body) == 100_000
