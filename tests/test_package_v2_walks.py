"""The shortcuts package extraction takes over plain code: top-level
statements without marker text are not walked, and only code whose text holds
":=" is searched for assignment expressions. Each case puts the one thing a
shortcut must not miss where it is easiest to miss."""

import pytest

from conftest import records
from test_package_v2 import extract


def markers(package):
    return [(m["marker_kind"], m["ast_path"], m["resource_name"]) for m in package["markers"]]


# (source, markers expected); the marker text sits outside the statement's
# own range (a decorator), or is spelled with characters that NFKC turns into
# "quorvel", or is the only marker among plain statements.
MARKER_CASES = [
    ("@quorvel_insert(h)\ndef f():\n    pass\n", [("insert", "body[0]/decorator_list[0]", "h")]),
    ("@other\n@quorvel_insert(h)\nclass C:\n    pass\n", [("insert", "body[0]/decorator_list[1]", "h")]),
    # U+FF51 FULLWIDTH LATIN SMALL LETTER Q normalizes to "q"
    ("\uff51uorvel_hole(x)\n", [("hole", "body[0]/value", "x")]),
    ("def f(a\uff3f\uff3fquorvel_arg__):\n    pass\n", [("arg_identifier", "body[0]/args/args[0]", "a")]),
    ("x = 1\n# caf\u00e9\ny = 2\nclass C:\n    def m(self):\n        return quorvel_ref('a.b')\nz = 3\n",
     [("ref", "body[2]/body[0]/body[0]/value", "")]),
    ("s = 'quorvel'\nt = 2\n", []),
]


@pytest.mark.parametrize("source, expected", MARKER_CASES)
def test_markers_outside_plain_text_are_found(bundled, source, expected):
    assert markers(extract(bundled, source)) == expected


def test_inventory_walk_sees_normalized_and_decorator_markers(bundled):
    assert records(bundled, "\uff51uorvel_hole(x)\n")[0][:3] == ("hole.block", "x", "body[0]/value")
    holes = "with quorvel_hole(h) as quorvel_fallback:\n    pass\n@quorvel_insert(h)\ndef f():\n    pass\n"
    assert [r[:3] for r in records(bundled, holes)][:2] == [("hole.block", "h", "body[0]"),
                                                           ("hole.block", "h", "body[1]/decorator_list[0]")]


def scope_bindings(package):
    return [(s["ast_path"], s["local_bindings"]) for s in package["scopes"]]


# Assignment expressions deep in nested scopes, in scopes next to ones without
# any, and ":=" that is only text.
BINDING_CASES = [
    ("def f():\n    def g():\n        if (y := 1):\n            pass\n    def h():\n        z = 2\n",
     [("", ["f"]), ("body[0]", ["g", "h"]), ("body[0]/body[0]", ["y"]), ("body[0]/body[1]", ["z"])]),
    ("def f():\n    pass\nclass C:\n    print(w := 1)\n",
     [("", ["C", "f"]), ("body[0]", []), ("body[1]", ["w"])]),
    ("s = ':='\ndef f():\n    t = '(u := 1)'\n", [("", ["f", "s"]), ("body[1]", ["t"])]),
    # a walrus in a default or decorator binds in the scope around the def
    ("@d(k := 1)\ndef f(a=(j := 2)):\n    pass\n", [("", ["f", "j", "k"]), ("body[0]", ["a"])]),
]


@pytest.mark.parametrize("source, expected", BINDING_CASES)
def test_assignment_expressions_in_scopes(bundled, source, expected):
    assert scope_bindings(extract(bundled, source)) == expected


def test_defs_in_the_else_part_of_loops_open_scopes(bundled):
    # The else part of a loop is a body like the loop's own.
    source = "for x in y:\n    pass\nelse:\n    def e(): pass\nwhile z:\n    pass\nelse:\n    class W: pass\n"
    assert [(s["scope_kind"], s["ast_path"]) for s in extract(bundled, source)["scopes"]] == [
        ("module", ""), ("function", "body[0]/orelse[0]"), ("class", "body[1]/orelse[0]")]


def test_decorated_def_starts_at_its_def_line(bundled):
    import ast

    source = "@a\n@b(\n  1)\ndef f():\n    pass\nclass C:\n    @c\n    async def g(self):\n        pass\n"
    lines = {n.name: n.lineno for n in ast.walk(ast.parse(source)) if hasattr(n, "decorator_list")}
    scopes = extract(bundled, source)["scopes"]
    assert [(s["owner_path"][-1], s["start_line"]) for s in scopes[1:]] == [
        ("f", lines["f"]), ("C", lines["C"]), ("g", lines["g"])]
