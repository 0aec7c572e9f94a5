"""Deep trees (long chains of links, elif chains, chains inside chains) on the
main thread and on a thread with a small stack: every walk over the native
tree (conversion, counting, freeing) either finishes with the tree
ast.parse builds or fails with a clean RecursionError or SyntaxError."""
import ast
import os
import sys

import pytest

import _quorvel_native_engine as qn
from conftest import check_in_child, on_small_stack
from differential import same_tree
from test_native_module import node_counts_of

CONVERSION_TOO_DEEP = "maximum recursion depth exceeded during ast construction"
# The SyntaxError of a parse that runs out of stack (CPython words it so).
PARSER_TOO_DEEP = "Parser stack overflowed - Python source too complex to parse"
# Frames are several times larger under the address sanitizer: there even the
# main thread may run out of stack, cleanly, on the longest chains.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def nested_calls(levels, links):
    inner = "x"
    for _ in range(levels):
        inner = "a" + ".b" * links + "(" + inner + ")"
    return "y = " + inner


CHAINS = {
    "add": lambda n: "y = " + "+".join(["a"] * (n + 1)),
    "attribute": lambda n: "y = a" + ".b" * n,
    "call": lambda n: "y = f" + "()" * n,
    "subscript": lambda n: "y = a" + "[0]" * n,
    "minus": lambda n: "y = " + "- " * n + "x",
    "not": lambda n: "y = " + "not " * n + "x",
    "conditional": lambda n: "y = " + "a if b else " * n + "a",
    "elif": lambda n: "if a:\n    pass\n" + "elif b:\n    pass\n" * n,
    # chains inside chains
    "calls of attribute chains": lambda n: nested_calls(20, n // 20),
    "sum of minus chains": lambda n: "y = " + "+".join(["(" + "-" * (n // 20) + "x)"] * 20),
    "elif on attribute chains": lambda n: "if a:\n    pass\n" + ("elif a" + ".b" * (n // 20) + ":\n    pass\n") * 20,
    "subscripts of sums": lambda n: "y = a" + ("[" + "+".join(["a"] * (n // 20)) + "]") * 20,
}
# CPython 3.12 accepts both lengths, and so does the parser.
LENGTHS = [900, 2900]


def attempt(call):
    """The result of call(), or the clean error it raised."""
    try:
        return call()
    except (RecursionError, SyntaxError) as error:
        return error


def check_converted(result, expected):
    """A conversion that may run out of stack: the tree ast.parse builds, or
    the conversion's own RecursionError."""
    if isinstance(result, RecursionError):
        assert str(result) == CONVERSION_TOO_DEEP
    else:
        assert same_tree(result, expected)


def check_parsed(result, expected):
    """A parse and conversion that may run out of stack: also the parser's
    own SyntaxError."""
    if isinstance(result, SyntaxError):
        assert str(result).startswith(PARSER_TOO_DEEP), str(result)
    else:
        check_converted(result, expected)


def check_source(result, expected):
    """Source text that may run out of stack (the conversion, or ast.unparse,
    which recurses in Python): `expected`, which is what the main thread got,
    or a RecursionError."""
    if isinstance(result, RecursionError):
        assert str(result).startswith("maximum recursion depth exceeded"), str(result)
    else:
        assert result == expected


@pytest.mark.parametrize("length", LENGTHS)
@pytest.mark.parametrize("kind", list(CHAINS))
def test_deep_tree(kind, length):
    source = CHAINS[kind](length)
    expected_tree = attempt(lambda: ast.parse(source))
    assert isinstance(expected_tree, ast.Module), "CPython accepts every case here"

    # Main thread: whatever the parser accepts converts to the tree ast.parse
    # builds (or runs out of stack cleanly: frames are larger in sanitizer
    # builds), and counts the same.
    module = attempt(lambda: qn.compile_composable(source))
    tree = attempt(lambda: qn.parse_module(source))
    assert isinstance(module, SyntaxError) == isinstance(tree, SyntaxError)
    if isinstance(module, SyntaxError):
        return
    if SANITIZED:
        check_converted(tree, expected_tree)
        check_converted(attempt(module.copy_to_python_ast), expected_tree)
    else:
        assert same_tree(tree, expected_tree)
        assert same_tree(module.copy_to_python_ast(), expected_tree)
    assert module.node_counts() == node_counts_of(expected_tree)

    # Small stack: the module made above is used and freed there; each walk
    # finishes or fails cleanly, and one that fails leaves the module as it
    # was.
    expected_source = attempt(lambda: ast.unparse(expected_tree))
    held = [module]
    del module
    outcomes = {}

    def work():
        mine = held.pop()
        outcomes["counts"] = attempt(mine.node_counts)
        outcomes["copy"] = attempt(mine.copy_to_python_ast)
        outcomes["source"] = attempt(lambda: qn.to_source(mine))
        outcomes["counts afterwards"] = attempt(mine.node_counts)
        del mine  # the last reference: the native tree is freed on this thread

    on_small_stack(work)
    assert outcomes["counts"] == outcomes["counts afterwards"] == node_counts_of(expected_tree)
    check_converted(outcomes["copy"], expected_tree)
    check_source(outcomes["source"], expected_source)


def parse_on_small_stack(kind, length):
    """Run in a child process by the test below: parses on a small stack."""
    source = CHAINS[kind](length)
    expected = ast.parse(source)
    outcomes = []

    def work():
        outcomes.append(attempt(lambda: qn.parse_module(source)))
        module = attempt(lambda: qn.compile_composable(source))
        outcomes.append(module if isinstance(module, SyntaxError) else attempt(module.copy_to_python_ast))
        del module  # freed on this thread

    on_small_stack(work)
    assert len(outcomes) == 2
    for outcome in outcomes:
        check_parsed(outcome, expected)
    # whatever ran out of stack there, the source parses here, with the main
    # thread's stack (where only sanitizer builds' frames may run out)
    again = attempt(lambda: qn.parse_module(source))
    if SANITIZED:
        check_parsed(again, expected)
    else:
        assert same_tree(again, expected)
    print("ok")


@pytest.mark.parametrize("length", LENGTHS)
@pytest.mark.parametrize("kind", list(CHAINS))
def test_deep_source_on_small_stack(kind, length):
    check_in_child("test_deep_trees", f"parse_on_small_stack({kind!r}, {length})")


def conversion_out_of_stack_check():
    module = qn.compile_composable("y = a" + ".b" * 900)
    errors = []

    def work():
        for _ in range(20):
            try:
                module.copy_to_python_ast()
            except RecursionError as error:
                errors.append(str(error))

    # (not scaled for sanitizer builds: the conversion must run out here)
    on_small_stack(work, scaled=False)  # warm-up: caches, interned names
    before = sys.getallocatedblocks()
    on_small_stack(work, scaled=False)
    assert errors == [CONVERSION_TOO_DEEP] * 40
    assert sys.getallocatedblocks() - before < 100
    print("ok")


def test_conversion_out_of_stack_leaves_nothing_behind():
    # In a fresh process: the C library hands a new thread a cached stack up
    # to four times larger than asked for, so after other tests' threads the
    # small stack may not be small.
    check_in_child("test_deep_trees", "conversion_out_of_stack_check()")
