"""Materializations that would produce a tree that does not mean what its
source says: identifiers built from text take the form parsed identifiers
take (NFKC), a parameter splice never lets a default move to another
parameter, and a keyword-argument splice never names a keyword twice, nor
uses a name that is no identifier or is a Python keyword. Each is either the
right tree or a schema error (the workspace forms of these errors, which
leave the workspace as it was, are in test_workspace_signatures.py)."""

import ast

import pytest

import _quorvel_native_engine as qn
from test_materialize import ARGS, PARAMS, build
from test_workspace_edges import Composition, unparsed
from test_workspace_overlays import overlaid

SCHEMA = "native schema error: "
DEFAULTS = "native parameter splice would put a parameter without a default after one with a default"
REPEATED = "native keyword call-argument splice would repeat a keyword argument"
NOT_IDENTIFIER = "native named-variadic expression payload keys must be identifiers"
KEYWORD = "native named-variadic expression payload keys must not be Python keywords"


def same_tree(module, source):
    """The tree is the one `source` parses to, identifiers compared exactly,
    and it compiles."""
    compile(module, "<composed>", "exec")
    assert ast.dump(module) == ast.dump(ast.parse(source))


def materialized(engine, occurrences, edges=(), overlays=(), literals=None):
    case = dict(occurrences=occurrences, edges=edges, overlays=overlays)
    return build(engine, case).materialize(literals)


# U+FF41 is a fullwidth "a", U+FB01 the ligature "fi": NFKC makes them "a"
# and "fi", as it does for every identifier the parser reads.
LITERAL_REFS = [
    ("y = \uff41.b\nz = quorvel_ref('\uff41.b')\n", "y = a.b\nz = a.b\n"),
    ("z = quorvel_ref('m.\ufb01le.\uff41')\n", "z = m.file.a\n"),
    # lowered by the clean-up of `with` items
    ("with quorvel_ref('\uff41.ctx') as f:\n    pass\n", "with a.ctx as f:\n    pass\n"),
    # text already in NFKC stays as it is
    ("z = quorvel_ref('\u00e9t\u00e9.x')\n", "z = \u00e9t\u00e9.x\n"),
]


@pytest.mark.parametrize("source, expected", LITERAL_REFS)
def test_literal_refs_are_normalized(bundled, source, expected):
    same_tree(materialized(bundled, [source]), expected)
    c = Composition(bundled)
    c.occurrence("t", source)
    ws = c.workspace("t")
    qn.materialization_workspace_lower_literal_refs(bundled, ws)
    same_tree(qn.materialization_workspace_copy_to_python_ast(bundled, ws), expected)


def test_a_normalized_reference_runs(bundled):
    module = materialized(bundled, ["import types\n\uff41 = types.SimpleNamespace(b=7)\n"
                                    "y = \uff41.b\nz = quorvel_ref('\uff41.b')\n"])
    scope = {}
    exec(compile(module, "<composed>", "exec"), scope)
    assert (scope["y"], scope["z"]) == (7, 7)


def test_external_reference_string_is_normalized(bundled):
    # the bound literal is a string, lowered to the reference it spells;
    # the label names the external in either spelling
    module = materialized(bundled, ["v = quorvel_ref(external=e)\n"], overlays=[(0, 0, "external", "\uff45")],
                          literals={0: "'\uff41.b'"})
    same_tree(module, "v = a.b\n")


LABELS = [
    ("identifier", "quorvel_import(x)\nprint(x)\n", "\uff54itle", None, "print(title)\n",
     "quorvel_import(title, bound=True)\nprint(title)\n"),
    ("external", "v = quorvel_ref(external=e)\nw = e + 1\n", "\uff45", "2", "v = quorvel_ref(2)\nw = 2 + 1\n",
     "v = quorvel_ref(2)\nw = 2 + 1\n"),
]


@pytest.mark.parametrize("kind, source, label, literal, composed, workspace", LABELS)
def test_overlay_labels_are_normalized(bundled, kind, source, label, literal, composed, workspace):
    module = materialized(bundled, [source], overlays=[(0, 0, kind, label)],
                          literals=None if literal is None else {0: literal})
    same_tree(module, composed)
    assert overlaid(bundled, source, 0, kind, label, literal=literal) == unparsed(workspace)


# (target, parameter productions in edge order, the result or None for the
# error). A CPython signature keeps positional defaults right-aligned, so a
# splice that puts a parameter without a default after one with a default
# would hand the default to a later parameter.
PARAMETER_DEFAULTS = [
    ("def f(p__quorvel_param_hole__, b):\n    pass\n", ["def quorvel_params(q=1): pass\n"], None),
    ("def f(p__quorvel_param_hole__, /, b):\n    pass\n", ["def quorvel_params(q=1): pass\n"], None),
    ("def f(p__quorvel_param_hole__, /, b=2):\n    pass\n", ["def quorvel_params(q=1, /): pass\n"],
     "def f(q=1, /, b=2):\n    pass\n"),
    ("def f(a=0, p__quorvel_param_hole__=1):\n    pass\n", ["def quorvel_params(q): pass\n"], None),
    ("def f(a=0, p__quorvel_param_hole__=1):\n    pass\n", ["def quorvel_params(q=2): pass\n"],
     "def f(a=0, q=2):\n    pass\n"),
    ("def f(a, p__quorvel_param_hole__, b=2):\n    pass\n", ["def quorvel_params(q=1): pass\n"],
     "def f(a, q=1, b=2):\n    pass\n"),
    # keyword-only parameters have defaults of their own
    ("def f(a=0, p__quorvel_param_hole__=1):\n    pass\n", ["def quorvel_params(q=2, *, k): pass\n"],
     "def f(a=0, q=2, *, k):\n    pass\n"),
    # two productions merged into one hole
    ("def f(p__quorvel_param_hole__):\n    pass\n",
     ["def quorvel_params(q=1): pass\n", "def quorvel_params(r): pass\n"], None),
    ("def f(p__quorvel_param_hole__):\n    pass\n",
     ["def quorvel_params(r): pass\n", "def quorvel_params(q=1): pass\n"], "def f(r, q=1):\n    pass\n"),
]


@pytest.mark.parametrize("target, productions, expected", PARAMETER_DEFAULTS)
def test_parameter_defaults_stay_with_their_parameters(bundled, target, productions, expected):
    sources = list(range(1, len(productions) + 1))
    edges = [(0, "p", source, PARAMS) for source in sources]
    if expected is None:
        with pytest.raises(ValueError) as error:
            materialized(bundled, [target, *productions], edges)
        assert str(error.value) == SCHEMA + DEFAULTS
    else:
        same_tree(materialized(bundled, [target, *productions], edges), expected)


# (target, sources filling its keyword hole in edge order, the result or the
# error's message).
KEYWORD_PAYLOADS = [
    ("f(**quorvel_hole(kw))\n", ["{'k': 1, 'k': 2}"], REPEATED),
    ("f(k=0, **quorvel_hole(kw))\n", ["{'k': 1}"], REPEATED),
    ("f(**quorvel_hole(kw))\n", ["{'k': 1}", "{'k': 2}"], REPEATED),
    ("f(**quorvel_hole(kw))\n", ["quorvel_funcargs(k=1)\n", "{'k': 2}"], REPEATED),
    # the same identifier once normalized
    ("f(**quorvel_hole(kw))\n", ["{'\uff41': 1, 'a': 2}"], REPEATED),
    ("f(**quorvel_hole(kw))\n", ["{'a b': 1}"], NOT_IDENTIFIER),
    ("f(**quorvel_hole(kw))\n", ["{'': 1}"], NOT_IDENTIFIER),
    ("f(**quorvel_hole(kw))\n", ["{'1a': 1}"], NOT_IDENTIFIER),
    ("f(**quorvel_hole(kw))\n", ["{'a.b': 1}"], NOT_IDENTIFIER),
    ("f(**quorvel_hole(kw))\n", ["{'a\\n': 1}"], NOT_IDENTIFIER),
    ("f(**quorvel_hole(kw))\n", ["{' a': 1}"], NOT_IDENTIFIER),
    ("f(**quorvel_hole(kw))\n", ["{'a#': 1}"], NOT_IDENTIFIER),
    # U+20AC (the euro sign) is no identifier character
    ("f(**quorvel_hole(kw))\n", ["{'a\u20ac': 1}"], NOT_IDENTIFIER),
    ("f(**quorvel_hole(kw))\n", ["{'ok': 1, 'class': 2}"], KEYWORD),
    ("f(**quorvel_hole(kw))\n", ["{'None': 1}"], KEYWORD),
    # a fullwidth "if" is an identifier until NFKC makes it the keyword
    ("f(**quorvel_hole(kw))\n", ["{'\uff49\uff46': 1}"], KEYWORD),
    # soft keywords are names
    ("f(**quorvel_hole(kw))\n", ["{'match': 1, 'case': 2, 'type': 3, '_': 4}"], "f(match=1, case=2, type=3, _=4)\n"),
    ("f(**quorvel_hole(kw))\n", ["{'\uff41': 1, '\u00e9': 2}"], "f(a=1, \u00e9=2)\n"),
    ("f(k=0, **quorvel_hole(kw), m=3)\n", ["{'a': 1}", "quorvel_funcargs(b=2, **rest)\n"],
     "f(k=0, a=1, b=2, **rest, m=3)\n"),
]


@pytest.mark.parametrize("target, sources, expected", KEYWORD_PAYLOADS)
def test_keyword_payloads(bundled, target, sources, expected):
    edges = [(0, "kw", source, ARGS) for source in range(1, len(sources) + 1)]
    if expected.endswith("\n"):
        same_tree(materialized(bundled, [target, *sources], edges), expected)
    else:
        with pytest.raises(ValueError) as error:
            materialized(bundled, [target, *sources], edges)
        assert str(error.value) == SCHEMA + expected
