"""Shared by the differential tests over real code: read a file the way the
interpreter would, and check that the native parser agrees with ast.parse on
it, on acceptance and, for accepted files, on the whole tree with positions."""
import ast
import io
import tokenize
import warnings

import pytest

import _quorvel_native_engine as qn

_MISSING = object()


def read_source(path):
    """The text of a .py file decoded as its coding declaration says, or
    None when it cannot be decoded (str sources only)."""
    with open(path, "rb") as fh:
        data = fh.read()
    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(data).readline)
        return data.decode(encoding)
    except (SyntaxError, UnicodeDecodeError, LookupError):
        return None


def same_tree(a, b):
    """True when two ast trees agree in every node class, field and
    attribute: what comparing their ast.dump(include_attributes=True) texts
    checks, without building the texts."""
    stack = [(a, b)]
    while stack:
        x, y = stack.pop()
        kind = type(x)
        if kind is not type(y):
            return False
        if isinstance(x, ast.AST):
            for name in kind._fields:
                stack.append((getattr(x, name, _MISSING), getattr(y, name, _MISSING)))
            for name in kind._attributes:
                if getattr(x, name, _MISSING) != getattr(y, name, _MISSING):
                    return False
        elif kind is list:
            if len(x) != len(y):
                return False
            stack.extend(zip(x, y))
        elif x != y or (kind in (float, complex) and repr(x) != repr(y)):
            return False
    return True


def assert_parses_like_ast(source, filename):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            expected = ast.parse(source)
        except SyntaxError:
            expected = None
    if expected is None:
        with pytest.raises(SyntaxError):
            qn.parse_module(source, filename)
        return
    ours = qn.parse_module(source, filename)
    if not same_tree(ours, expected):
        # the dumps show where the trees part
        assert ast.dump(ours, include_attributes=True) == ast.dump(expected, include_attributes=True)
        pytest.fail("the trees differ in a value their dumps print alike")
