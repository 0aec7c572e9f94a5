import os

import pytest

import _quorvel_native_engine as qn


def valid_bundle(**overrides):
    """A small valid surface bundle; keyword arguments replace top-level keys."""
    bundle = {
        "schema_version": 1,
        "surfaces": [
            {"surface_key": "quorvel.surface.block.hole", "version": 1, "summary": "block hole"},
            {"surface_key": "quorvel.surface.block.production", "version": 2, "summary": "block"},
            {"surface_key": "quorvel.surface.funcargs.hole", "version": 1, "summary": "call args"},
            {"surface_key": "quorvel.surface.expression.production", "version": 1, "summary": "expr"},
        ],
        "operations": [
            {"operation_key": "quorvel.operation.splice_body_at_marker", "version": 1, "summary": "splice"},
        ],
        "patterns": [
            {
                "template_key": "t1",
                "pattern_key": "p1",
                "version": 3,
                "surface_key": "quorvel.surface.block.production",
                "operation_key": "quorvel.operation.splice_body_at_marker",
                "summary": "pattern one",
                "enabled": True,
                "diagnostic_only": False,
            }
        ],
        "compatibility_rules": [
            {
                "predicate": {
                    "target_expectations": [{"field_name": "state", "expected_value": "live"}],
                    "production_expectations": [],
                },
                "result_policy": {"policy_key": "accept", "summary": "blocks fill block holes"},
                "target_surface_key": "quorvel.surface.block.hole",
                "production_surface_key": "quorvel.surface.block.production",
            }
        ],
        "bundle_key": "bundle",
        "bundle_signature": "sig-1",
    }
    bundle.update(overrides)
    return bundle


@pytest.fixture
def engine():
    return qn.engine_create()


@pytest.fixture
def bundled():
    """An engine with valid_bundle() registered."""
    engine = qn.engine_create()
    qn.register_surface_bundle(engine, valid_bundle())
    return engine


def records(engine, source, **kwargs):
    """(kind, name, path, line, owner) per extracted record; the line is read
    back from the authored summary so that summaries are checked too."""
    snapshot = qn.extract_template_snapshot(engine, source, **kwargs)
    out = []
    for record, locator in zip(snapshot["records"], snapshot["locators"]):
        name = record["resource_name"]
        summary = locator["authored_summary"]
        prefix = f"{name} at line "
        assert summary.startswith(prefix), summary
        out.append((record["inventory_kind"], name, locator["ast_path"], int(summary[len(prefix):]),
                    record["code_owner"]))
    return out


# Frames are several times larger in sanitizer builds (`make sanitize` sets
# QUORVEL_SANITIZED): small stacks grow with them, so that what fits in a
# small stack of a normal build fits in the sanitized one too.
SANITIZED = bool(os.environ.get("QUORVEL_SANITIZED"))
STACK_SCALE = 16 if SANITIZED else 1


def on_small_stack(work, size=128 * 1024, scaled=True):
    """Runs work() on a new thread whose stack is `size` bytes (times
    STACK_SCALE unless `scaled` is false), waits for it, and raises here
    what work() raised there (a failed assertion included): a thread's own
    exception would only be reported by threading.excepthook."""
    import threading

    raised = []

    def run():
        try:
            work()
        except BaseException as error:  # noqa: BLE001 - raised again by the caller
            raised.append(error)

    old = threading.stack_size(size * STACK_SCALE if scaled else size)
    try:
        thread = threading.Thread(target=run)
        thread.start()
        thread.join()
    finally:
        threading.stack_size(old)
    if raised:
        raise raised[0]


def check_in_child(module, call):
    """Runs `import module; module.call` in a fresh interpreter from tests/ and
    expects it to print "ok": a stack overflow there fails the test only."""
    import pathlib
    import subprocess
    import sys

    here = pathlib.Path(__file__).parent
    code = f"import {module}; {module}.{call}"
    child = subprocess.run([sys.executable, "-c", code], cwd=here, capture_output=True, text=True, timeout=300)
    assert child.returncode == 0 and child.stdout.strip() == "ok", child.stderr[-2000:]
