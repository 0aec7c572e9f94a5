"""Parameter and call-argument edges: parameter holes of a def receive a
parameter production's parameters, argument holes of a call, tuple or list
receive a funcargs production's arguments."""

import ast

import pytest

import _quorvel_native_engine as qn
from test_workspace_edges import Composition, unparsed

PARAMS = "quorvel.operation.splice_parameters"
ARGS = "quorvel.operation.splice_call_arguments"
APPLY = {PARAMS: qn.materialization_workspace_apply_parameter_edge,
         ARGS: qn.materialization_workspace_apply_call_argument_edge}


def applied(engine, target, edges):
    """The workspace of `target` after the edges (record, source, operation),
    applied in order; the composition for further edges."""
    c = Composition(engine)
    t = c.occurrence("t", target)
    ws = c.workspace("t")
    for record, source, operation in edges:
        APPLY[operation](engine, ws, c.state, c.edge(t, record, c.occurrence(source, source), operation))
    return c, ws


def signature(c, ws):
    args = qn.materialization_workspace_copy_to_python_ast(c.engine, ws).body[0].args
    return ([a.arg for a in args.posonlyargs + args.args], [ast.literal_eval(d) for d in args.defaults],
            args.vararg and args.vararg.arg, [a.arg for a in args.kwonlyargs],
            [d and ast.literal_eval(d) for d in args.kw_defaults], args.kwarg and args.kwarg.arg)


PARAMETER_CASES = [
    # the production's parameters replace the hole in place, defaults kept
    ("def f(a, x__quorvel_param_hole__, b=3):\n    pass\n", "def quorvel_params(p, q=2): pass\n",
     (["a", "p", "q", "b"], [2, 3], None, [], [], None)),
    # keyword-only parameters of the production go after the function's own
    ("def f(a, x__quorvel_param_hole__, *, k=1):\n    pass\n", "def quorvel_params(p, *r, kw=3, **o): pass\n",
     (["a", "p"], [], "r", ["k", "kw"], [1, 3], "o")),
    ("def f(x__quorvel_param_hole__, /, b):\n    pass\n", "def quorvel_params(p, /, q): pass\n",
     (["p", "q", "b"], [], None, [], [], None)),
    ("class C:\n    async def m(self, x__quorvel_param_hole__):\n        pass\n", "def quorvel_params(p): pass\n",
     None),
]


@pytest.mark.parametrize("target, production, expected", PARAMETER_CASES)
def test_parameter_edges(bundled, target, production, expected):
    c, ws = applied(bundled, target, [(0, production, PARAMS)])
    if expected is None:
        assert c.source(ws) == unparsed("class C:\n    async def m(self, p):\n        pass\n")
    else:
        assert signature(c, ws) == expected


EDGE_ERRORS = [
    (PARAMS, "def f(x__quorvel_param_hole__, *a):\n    pass\n", "def quorvel_params(p, *r): pass\n",
     "native parameter splice would create multiple varargs"),
    (PARAMS, "def f(x__quorvel_param_hole__, **a):\n    pass\n", "def quorvel_params(**r): pass\n",
     "native parameter splice would create multiple kwargs"),
    # extraction writes args/kwonlyargs[i] for a keyword-only hole
    (PARAMS, "def f(*, x__quorvel_param_hole__):\n    pass\n", "def quorvel_params(*, k): pass\n",
     "native parameter splice does not support `kwonlyargs`"),
    (ARGS, "g(a, *quorvel_hole(s))\n", "quorvel_funcargs(1, k=2)\n",
     "native positional call-argument splice received keyword payloads"),
    (ARGS, "x = (*quorvel_hole(s),)\n", "quorvel_funcargs(k=2)\n",
     "native sequence call-argument splice received keyword payloads"),
    (ARGS, "g(**quorvel_hole(w))\n", "quorvel_funcargs(1)\n",
     "native keyword call-argument splice received positional payloads"),
    (ARGS, "g(*quorvel_hole(s))\n", "x = 1\n", "native template has no `quorvel.surface.funcargs.production` record"),
    # CPython right-aligns positional defaults: a default must not move to
    # another parameter
    (PARAMS, "def f(p__quorvel_param_hole__, b):\n    pass\n", "def quorvel_params(q=1): pass\n",
     "native parameter splice would put a parameter without a default after one with a default"),
    (PARAMS, "def f(p__quorvel_param_hole__, /, b):\n    pass\n", "def quorvel_params(q=1): pass\n",
     "native parameter splice would put a parameter without a default after one with a default"),
    (PARAMS, "def f(a=0, p__quorvel_param_hole__=1):\n    pass\n", "def quorvel_params(q): pass\n",
     "native parameter splice would put a parameter without a default after one with a default"),
    (ARGS, "g(k=1, **quorvel_hole(w))\n", "quorvel_funcargs(k=5)\n",
     "native keyword call-argument splice would repeat a keyword argument"),
    (ARGS, "g(**quorvel_hole(w), k=1)\n", "quorvel_funcargs(j=0, k=5)\n",
     "native keyword call-argument splice would repeat a keyword argument"),
]


@pytest.mark.parametrize("operation, target, production, message", EDGE_ERRORS)
def test_edge_errors_leave_the_workspace_unchanged(bundled, operation, target, production, message):
    c = Composition(bundled)
    t = c.occurrence("t", target)
    ws = c.workspace("t")
    before = c.source(ws)
    with pytest.raises(ValueError) as error:
        APPLY[operation](bundled, ws, c.state, c.edge(t, 0, c.occurrence("p", production), operation))
    assert str(error.value) == "native schema error: " + message
    assert c.source(ws) == before


def test_parameter_hole_found_by_search(bundled):
    # A splice before the def moves it: the stored path no longer leads to
    # the hole, which is then found by searching in statement order; a hole
    # among keyword-only parameters takes only the keyword-only ones.
    c = Composition(bundled)
    t = c.occurrence("t", "quorvel_hole(b)\ndef f(a, *, x__quorvel_param_hole__, k=1):\n    pass\n")
    ws = c.workspace("t")
    block = c.occurrence("block", "y = 1\nz = 2\n")
    qn.materialization_workspace_apply_block_edge(bundled, ws, c.state,
                                                  c.edge(t, 0, block, "quorvel.operation.splice_body_at_marker"))
    production = c.occurrence("p", "def quorvel_params(p, *, kw=3): pass\n")
    qn.materialization_workspace_apply_parameter_edge(bundled, ws, c.state, c.edge(t, 1, production, PARAMS))
    assert c.source(ws) == unparsed("y = 1\nz = 2\ndef f(a, *, kw=3, k=1):\n    pass\n")


ARGUMENT_CASES = [
    ("g(a, *quorvel_hole(s), b)\n", "quorvel_funcargs(1, 2)\n", "g(a, 1, 2, b)\n"),
    ("x = (1, *quorvel_hole(u))\n", "quorvel_funcargs(2, 3)\n", "x = (1, 2, 3)\n"),
    ("x = [*quorvel_hole(u)]\n", "quorvel_funcargs()\n", "x = []\n"),
    ("g(a, **quorvel_hole(w))\n", "quorvel_funcargs(k=5, **m)\n", "g(a, k=5, **m)\n"),
    # an element hole of a tuple that is itself a call argument
    ("g(a, (1, *quorvel_hole(u)))\n", "quorvel_funcargs(2)\n", "g(a, (1, 2))\n"),
]


@pytest.mark.parametrize("target, production, result", ARGUMENT_CASES)
def test_call_argument_edges(bundled, target, production, result):
    c, ws = applied(bundled, target, [(0, production, ARGS)])
    assert c.source(ws) == unparsed(result)


def test_operation_keys_and_targets(bundled):
    c = Composition(bundled)
    t = c.occurrence("t", "def f(x__quorvel_param_hole__):\n    g(*quorvel_hole(s))\n")
    other = c.occurrence("o", "def h(y__quorvel_param_hole__):\n    pass\n")
    p = c.occurrence("p", "def quorvel_params(q): pass\n")
    ws = c.workspace("t")
    cases = [
        (qn.materialization_workspace_apply_parameter_edge, c.edge(t, 0, p, ARGS),
         "native parameter materializer cannot apply `quorvel.operation.splice_call_arguments`"),
        (qn.materialization_workspace_apply_call_argument_edge, c.edge(t, 1, p, PARAMS),
         "native call-argument materializer cannot apply `quorvel.operation.splice_parameters`"),
        (qn.materialization_workspace_apply_parameter_edge, c.edge(other, 0, p, PARAMS),
         "workspace template does not match parameter edge target occurrence"),
        (qn.materialization_workspace_apply_call_argument_edge, c.edge(other, 0, p, ARGS),
         "workspace template does not match call-argument edge target occurrence"),
    ]
    for apply, edge, message in cases:
        with pytest.raises(ValueError) as error:
            apply(bundled, ws, c.state, edge)
        assert str(error.value) == "native schema error: " + message
