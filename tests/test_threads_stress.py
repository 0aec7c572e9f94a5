"""Threads: parses (the interpreter lock released), extraction, registration,
candidate queries, request batches, lowering and whole materializations run
together on one shared engine, on engines of their own, and on an engine
that other threads close and replace while they use it.

Every call either returns what it returns when run alone, or raises what it
raises alone (the deliberately bad inputs), or one of the borrowing errors,
or, on the engine that gets closed, the closed-engine error. After the run
every engine still open answers every call as before: no borrow is left
behind. QUORVEL_THREAD_STRESS=N multiplies the number of calls per thread.

Last, the interpreter exits while daemon threads are inside calls that run
Python code: the process ends cleanly."""

import ast
import faulthandler
import gc
import inspect
import os
import random
import sys
import textwrap
import threading
import time
import types

import pytest

import _quorvel_native_engine as qn
from conftest import check_in_child, valid_bundle
from test_materialize import CASES, build
from test_queries import request
from test_request_batch import BatchWorld, entry
from test_workspace_edges import BLOCK, Composition

SCALE = int(os.environ.get("QUORVEL_THREAD_STRESS", "1"))
THREADS = 8
CALLS_PER_THREAD = 150 * SCALE
# Generous: a stuck thread, not a slow machine, is what this catches.
WATCHDOG_SECONDS = 300 * SCALE

BORROWING = {("RuntimeError", "Already borrowed"), ("RuntimeError", "Already mutably borrowed")}
CLOSED = ("RuntimeError", "native stale handle: engine handle is already closed")

PARSE_SOURCES = [
    inspect.getsource(textwrap),
    "def f(a, b):\n    return [a * i + b for i in range(10) if i % 3]\n" * 50,
    "\ufb01le = 1\nprint(\ufb01le)\n",  # NFKC-normalized after the lock is taken back
    "x = (\n",
]
TEMPLATE_SOURCES = [
    "def main():\n    quorvel_hole(body)\n    return 0\n",
    "quorvel_pyimport(module=json, names=(dumps,))\ndef f(a, *, b__quorvel_param_hole__):\n"
    "    y = quorvel_ref(name)\n    return g(quorvel_hole(h))\n",
    "quorvel_other()\n",
    "x = (\n",
]
COMPOSITIONS = ["block splice", "nested three levels", "an elif chain in edge order", "parameters from two sources",
                "call arguments, two holes in one call", "a shared source with its own splices gives independent copies",
                "hygiene: a spliced child's binding collides with the parent's request"]
EXTRA_COMPOSITIONS = {
    "external": {"occurrences": ["x = e\n"], "overlays": [(0, 0, "external", "e")]},
    "cycle": {"occurrences": ["quorvel_hole(a)\n", "quorvel_hole(b)\n"],
              "edges": [(0, "a", 1, "quorvel.operation.splice_body_at_marker"),
                        (1, "b", 0, "quorvel.operation.splice_body_at_marker")]},
}


class Recorder:
    """The host lowering class: every method records its keywords. It runs
    while the engine is borrowed shared and hands the interpreter lock to
    other threads there."""

    def __init__(self, **keywords):
        self.calls = [("__init__", keywords)]

    def __getattr__(self, name):
        def method(**keywords):
            time.sleep(0)
            self.calls.append((name, keywords))
        return method


def yielding(items):
    """The items, handing the interpreter lock to other threads before each:
    a bundle read this way keeps the engine borrowed exclusively meanwhile."""
    for item in items:
        time.sleep(0)
        yield item


class Furnished(BatchWorld):
    """An engine with the batch world's bundle, templates and root occurrence,
    one assembly state per composition, a template to lower, and a block
    edge to apply in workspaces."""

    def __init__(self):
        super().__init__()
        cases = {name: CASES[name] for name in COMPOSITIONS} | EXTRA_COMPOSITIONS
        self.compositions = {name: build(self.engine, case) for name, case in cases.items()}
        self.lowered = qn.register_template_package_v2_source(self.engine, TEMPLATE_SOURCES[1])
        self.splice = Composition(self.engine)
        target = self.splice.occurrence("t", TEMPLATE_SOURCES[0])
        self.splice_edge = self.splice.edge(target, 0, self.splice.occurrence("s", "x = 1\ny = 2\n"), BLOCK)


def dump(tree):
    return ast.dump(tree, include_attributes=True)


def without_handles(result):
    for event in result["events"]:
        event.pop("source_occurrence_handle", None)
    return result


def batch(f, entries, as_generator):
    state = qn.assembly_state_create(f.engine)
    qn.assembly_state_append_occurrence(f.engine, state, f.root_template, ["root"])
    requests = (e for e in entries) if as_generator else entries
    result = without_handles(qn.assembly_state_apply_request_batch(f.engine, state, requests))
    # The rest of the snapshot lists every template of the engine, which
    # registrations running meanwhile add to.
    snapshot = qn.assembly_state_snapshot(f.engine, state)
    return result, [snapshot[key] for key in ["occurrences", "records", "edges", "overlays"]]


def workspace(f):
    ws = f.splice.workspace("t")
    qn.materialization_workspace_apply_block_edge(f.engine, ws, f.splice.state, f.splice_edge)
    return f.splice.source(ws), dump(qn.materialization_workspace_copy_to_python_ast(f.engine, ws))


def registration(f, source):
    template = qn.register_template_package_v2_source(f.engine, source)
    return qn.template_package_v2_snapshot(f.engine, template)


def calls():
    """(name, call(furnished) -> comparable result) for every call the threads make."""
    out = []
    for i, source in enumerate(PARSE_SOURCES):
        out.append((f"parse {i}", lambda f, s=source: dump(qn.parse_module(s))))
        out.append((f"composable {i}", lambda f, s=source: dump(qn.compile_composable(s).copy_to_python_ast())))
    for i, source in enumerate(TEMPLATE_SOURCES):
        out.append((f"extract {i}", lambda f, s=source: qn.extract_template_snapshot(f.engine, s)))
        out.append((f"register {i}", lambda f, s=source: registration(f, s)))
    for i, fields in enumerate([{}, {"target_inventory_kinds": ["hole.block", "identifier.demand"]}, {"name": "e"},
                                {"name": 1}]):
        out.append((f"demand {i}",
                    lambda f, r=request(**fields): qn.assembly_state_query_demand_candidates(f.engine, f.state, r)))
        out.append((f"composable query {i}", lambda f, r=request(**fields): qn.assembly_state_query_composable_candidates(
            f.engine, f.state, f.block, dict(r, target_inventory_kinds=["hole.block"]))))
    good = [entry("composable", source_template=None, name="b", operation_order=2),
            entry("identifier", name="n", identifier="helper2"), entry("external", name="z", value_token=3)]
    for as_generator in (False, True):
        out.append((f"batch {as_generator}", lambda f, g=as_generator: batch(
            f, [dict(good[0], source_template=f.block)] + good[1:], g)))
    out.append(("bad batch", lambda f: batch(f, [good[1], entry("identifier", name=1)], False)))
    for name in list(COMPOSITIONS) + list(EXTRA_COMPOSITIONS):
        out.append((f"materialize {name}", lambda f, n=name: dump(f.compositions[n].materialize())))
    out.append(("materialize external literal", lambda f: dump(f.compositions["external"].materialize({0: "a + 1"}))))
    out.append(("materialize native positions",
                lambda f: dump(f.compositions["nested three levels"].materialize(policy="native"))))
    out.append(("workspace", workspace))
    # Refused once the whole bundle is read.
    out.append(("bundle again", lambda f: qn.register_surface_bundle(
        f.engine, valid_bundle(surfaces=yielding(valid_bundle()["surfaces"])))))
    out.append(("lower", lambda f: qn.lower_template_package_v2_from_registered_template(f.engine, f.lowered).calls))
    return out


CALLS = calls()


def outcome(call, furnished):
    try:
        return ("returns", call(furnished))
    except Exception as error:
        return ("raises", type(error).__name__, str(error))


class Garbage:
    """A reference cycle whose finalizer hands the interpreter lock to other
    threads and then makes a call of its own. The collector runs where
    Python code runs, on whichever thread: between calls, or inside native
    calls that run Python code (the host's methods, a bundle's iterator),
    where both other threads' calls and the nested one then run."""

    def __init__(self, then):
        self.me = self
        self.then = then

    def __del__(self):
        time.sleep(0)
        self.then()


def host_modules():
    """The modules of the host package, with Recorder as its lowering class."""
    modules = {name: types.ModuleType(name) for name in
               ["quorvel", "quorvel.lower_engine", "quorvel.lower_engine.package_v2"]}
    modules["quorvel.lower_engine.package_v2"].LowerTemplatePackageV2 = Recorder
    return modules


@pytest.fixture
def host_module(monkeypatch):
    for name, module in host_modules().items():
        monkeypatch.setitem(sys.modules, name, module)


def test_threads_share_engines_while_others_close_them(host_module):
    alone = Furnished()
    alone_outcomes = {name: outcome(call, alone) for name, call in CALLS}
    failed_alone = sorted(name for name, result in alone_outcomes.items() if result[0] == "raises")
    assert failed_alone == ["bad batch", "bundle again", "composable 3", "composable query 3", "demand 3", "extract 2",
                            "extract 3", "materialize cycle", "materialize external", "parse 3", "register 2", "register 3"]

    expected = alone_outcomes | {"close": ("returns", None)}
    shared = Furnished()
    doomed = [Furnished()]
    closed = []
    own = [Furnished() for _ in range(THREADS)]
    problems = []
    running = threading.Event()

    def check(name, result, target):
        if result == expected[name]:
            return
        if result[0] == "raises":
            raised = result[1:]
            if raised in BORROWING or (target == "doomed" and raised == CLOSED):
                return
        problems.append((name, target, result if result[0] == "raises" else "a different result"))

    def one_call(rng, index):
        target = rng.choice(["shared", "doomed", "own"])
        if target == "doomed" and rng.random() < 0.08:
            old = doomed[0]
            result = outcome(lambda f: qn.engine_close(f.engine), old)
            if result[0] == "returns":
                closed.append(old)
                doomed[0] = Furnished()
            check("close", result, target)
            return
        furnished = {"shared": shared, "doomed": doomed[0], "own": own[index]}[target]
        name, call = rng.choice(CALLS)
        check(name, outcome(call, furnished), target)

    def nested(rng, index):
        if not running.is_set():
            return
        try:
            one_call(rng, index)
        except BaseException as error:  # raised in a finalizer, it would only be printed
            problems.append(("nested", index, repr(error)))

    def worker(index):
        rng = random.Random(index)
        try:
            for _ in range(CALLS_PER_THREAD):
                Garbage(lambda: nested(rng, index))
                one_call(rng, index)
        except BaseException as error:  # a thread that dies is a finding too
            problems.append(("worker", index, repr(error)))

    threads = [threading.Thread(target=worker, args=(i,), daemon=True) for i in range(THREADS)]
    old_interval = sys.getswitchinterval()
    old_thresholds = gc.get_threshold()
    faulthandler.dump_traceback_later(WATCHDOG_SECONDS, exit=True)
    try:
        sys.setswitchinterval(1e-6)
        gc.set_threshold(100)
        running.set()
        for thread in threads:
            thread.start()
        deadline = time.monotonic() + WATCHDOG_SECONDS / 2
        for thread in threads:
            thread.join(timeout=max(0.0, deadline - time.monotonic()))
    finally:
        running.clear()  # garbage collected from now on makes no calls
        sys.setswitchinterval(old_interval)
        gc.set_threshold(*old_thresholds)
        faulthandler.cancel_dump_traceback_later()
    assert [t.name for t in threads if t.is_alive()] == []
    assert problems == []

    # Alone again, every engine left open answers as before, and every
    # closed one says it is closed: no borrow was left taken.
    for furnished in [shared, doomed[0], *own]:
        assert {name: outcome(call, furnished) for name, call in CALLS} == alone_outcomes
    for furnished in closed:
        with pytest.raises(RuntimeError, match=f"^{CLOSED[1]}$"):
            qn.engine_snapshot(furnished.engine)


class LockGoingIterator:
    """An iterator whose finalizer lets the interpreter lock go."""

    def __init__(self, items):
        self.items = iter(items)

    def __iter__(self):
        return self

    def __next__(self):
        return next(self.items)

    def __del__(self):
        time.sleep(0)


class Kinds:
    def __iter__(self):
        return LockGoingIterator(["hole.expr"])


# Calls that run Python code: the host's methods while the engine is
# borrowed, and the finalizer of the engine's last reference to an iterator.
CALLBACKS = {
    "host methods": lambda f: qn.lower_template_package_v2_from_registered_template(f.engine, f.lowered),
    "an iterator's finalizer": lambda f: qn.assembly_state_query_demand_candidates(
        f.engine, f.state, request(target_inventory_kinds=Kinds())),
}


def exit_while_threads_call_back(callback):
    """Run in a child: daemon threads are inside calls that run Python code
    when the interpreter exits. A thread that waits for the interpreter lock
    then is ended where it waits: it unwinds through the native frames
    without the lock, or would have to unwind out of a destructor."""
    sys.modules.update(host_modules())
    furnished = Furnished()

    def calling():
        while True:
            CALLBACKS[callback](furnished)

    for _ in range(4):
        threading.Thread(target=calling, daemon=True).start()
    time.sleep(0.2)
    print("ok")


@pytest.mark.parametrize("callback", list(CALLBACKS))
def test_exit_while_threads_are_inside_calls(callback):
    check_in_child("test_threads_stress", f"exit_while_threads_call_back({callback!r})")
