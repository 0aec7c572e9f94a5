"""No engine is borrowed while the host's `ast` code runs: the native work
and the copy are done first, then the borrow is released, then
`ast.fix_missing_locations` or `ast.unparse` runs. Python code lets the
interpreter lock go to other threads, and a borrow held across it made their
exclusive calls on the same engine fail with "Already borrowed"."""

import ast
import threading
import time

import pytest

import _quorvel_native_engine as qn
from test_materialize import BLOCK

class Setup:
    """An engine whose state holds a two-occurrence composition, and a
    workspace of the root template with its block hole filled."""

    def __init__(self, engine):
        self.engine = engine
        self.state = qn.assembly_state_create(engine)
        self.root = qn.register_template_package_v2_source(engine, "def f():\n    quorvel_hole(body)\n")
        self.part = qn.register_template_package_v2_source(engine, "y = 2\n")
        root = qn.assembly_state_append_occurrence(engine, self.state, self.root, ["root"])
        part = qn.assembly_state_append_occurrence(engine, self.state, self.part, ["root", "part"], root)
        hole = qn.assembly_state_record_handle(engine, self.state, root, 0)
        edge = qn.assembly_state_append_edge(engine, self.state, hole, part, BLOCK, 0)
        self.workspace = qn.materialization_workspace_create(engine, self.root)
        qn.materialization_workspace_apply_block_edge(engine, self.workspace, self.state, edge)

    def append(self):
        """An exclusive operation on the same engine and state."""
        return qn.assembly_state_append_occurrence(self.engine, self.state, self.part, ["x"])

    def occurrences(self):
        return len(qn.assembly_state_snapshot(self.engine, self.state)["occurrences"])


EXPECTED = "def f():\n    y = 2"

# (name, host function the call runs last, the call, its result as text)
CALLS = [
    ("assembly_state_materialize_to_python_ast", "fix_missing_locations",
     lambda s: qn.assembly_state_materialize_to_python_ast(s.engine, s.state, {}), ast.unparse),
    ("materialization_workspace_copy_to_python_ast", "fix_missing_locations",
     lambda s: qn.materialization_workspace_copy_to_python_ast(s.engine, s.workspace), ast.unparse),
    ("materialization_workspace_to_source", "unparse",
     lambda s: qn.materialization_workspace_to_source(s.engine, s.workspace), lambda text: text),
]


@pytest.mark.parametrize("name, host_function, call, text", CALLS, ids=[c[0] for c in CALLS])
def test_host_function_runs_with_the_engine_free(bundled, monkeypatch, name, host_function, call, text):
    # The host function, replaced, makes an exclusive call on the engine the
    # operation was given: it succeeds only when nothing is borrowed.
    s = Setup(bundled)
    original = getattr(ast, host_function)
    appended = []

    def host(tree):
        appended.append(s.append())
        return original(tree)

    monkeypatch.setattr(ast, host_function, host)
    before = s.occurrences()
    result = call(s)
    monkeypatch.undo()
    assert text(result) == EXPECTED
    assert len(appended) == 1 and s.occurrences() == before + 1


@pytest.mark.parametrize("name, host_function, call, text", CALLS, ids=[c[0] for c in CALLS])
def test_two_threads_share_an_engine(bundled, name, host_function, call, text):
    # Thread A runs the operation in a loop, thread B appends occurrences to
    # the same engine and state: no call of either fails.
    s = Setup(bundled)
    stop = time.monotonic() + 0.5
    failures = []
    counts = {"a": 0, "b": 0}

    def loop(key, work):
        while time.monotonic() < stop:
            try:
                work()
                counts[key] += 1
            except Exception as error:  # every failure is reported below, borrow conflicts first of all
                failures.append((key, type(error).__name__, str(error)))
                return

    threads = [threading.Thread(target=loop, args=("a", lambda: call(s))),
               threading.Thread(target=loop, args=("b", s.append))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert counts["a"] > 0 and counts["b"] > 0
    assert text(call(s)) == EXPECTED
