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
}


@pytest.mark.parametrize("name", list(CALLS))
def test_no_reference_leaks(name):
    call = CALLS[name]
    allocated_after(call, 200)  # warm caches and interned strings
    before = allocated_after(call, 0)
    after = allocated_after(call, ROUNDS)
    assert after - before < 100, f"{after - before} blocks left after {ROUNDS} calls"
