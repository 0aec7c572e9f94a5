"""The suite's own helpers (conftest.py, differential.py): what they are
given to check must reach the test that uses them."""
import threading

import pytest

from conftest import on_small_stack
from differential import NO_ORACLE, find_python312, oracle


def test_on_small_stack_raises_what_the_thread_raised():
    def work():
        assert threading.current_thread() is not threading.main_thread()
        assert 1 == 2, "failed on the thread"

    with pytest.raises(AssertionError, match="failed on the thread"):
        on_small_stack(work)


def test_on_small_stack_returns_after_the_work():
    done = []
    on_small_stack(lambda: done.append(threading.current_thread() is not threading.main_thread()))
    assert done == [True]


def test_no_python312_means_a_skip_with_the_reason(monkeypatch, tmp_path):
    import differential

    monkeypatch.setattr(differential, "_oracle", None)
    monkeypatch.setattr(differential, "HOST_VERSION", (3, 13))
    monkeypatch.setenv("PATH", str(tmp_path))
    monkeypatch.setenv("PYENV_ROOT", str(tmp_path))
    assert find_python312() is None
    with pytest.raises(pytest.skip.Exception, match="no CPython 3.12 to compare against"):
        oracle()
    assert oracle(required=False) is None
    assert differential._oracle == NO_ORACLE


def test_a_subprocess_oracle_compares_like_this_process(monkeypatch):
    # The route a host other than 3.12 takes, taken on any host: the native
    # trees go to a CPython 3.12 pickled (3.13's TypeVar has a field more)
    # and come back as verdicts.
    import differential

    python = find_python312()
    if python is None:
        pytest.skip(NO_ORACLE)
    monkeypatch.setattr(differential, "_oracle", differential.Oracle(python))
    sources = ["x = 1", "x = (", "f'{x:>{w}}' f'{y:{z}a{{}}}'", "type T[U: int, *V, **W] = list[U]", "a b"]
    got = differential.verdicts(sources)
    assert [(type(v.oracle).__name__, v.same) for v in got] == [
        ("Accepted", True), ("Rejected", None), ("Accepted", True), ("Accepted", True), ("Rejected", None)]
    assert (got[1].oracle.type, got[1].oracle.msg) == ("SyntaxError", "'(' was never closed")
    assert (got[4].oracle.type, got[4].oracle.msg) == ("SyntaxError", "invalid syntax")
    # a tree that differs in one position only is told apart, and shown
    import ast

    shifted = differential.oracle().pickled(ast.parse("x =  1"))
    ((_, same, (expected, ours)),) = differential.oracle().run([("compare", "x = 1", shifted, False)])
    assert same is False and expected != ours
    assert [line.strip() for line in ours.splitlines() if "col_offset=5" in line] == ["col_offset=5,"]
