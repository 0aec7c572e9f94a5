"""Whole compositions: an assembly state materialized into one ast.Module.

Cases are tables: template sources (one occurrence each), edges and overlays,
and the expected source after ast.unparse. Every result is also compiled."""

import ast

import pytest

import _quorvel_native_engine as qn
from conftest import on_small_stack
from test_template_store import snapshot as template_snapshot

BLOCK = "quorvel.operation.splice_body_at_marker"
EXPRESSION = "quorvel.operation.replace_expression"
PARAMS = "quorvel.operation.splice_parameters"
ARGS = "quorvel.operation.splice_call_arguments"
ELIF = "quorvel.operation.append_clause"


class State:
    """One assembly state of an engine; occurrences are numbered in order and
    holes are named by their resource name."""

    def __init__(self, engine):
        self.engine = engine
        self.state = qn.assembly_state_create(engine)
        self.occurrences = []
        self.records = []  # per occurrence: resource name -> first record index

    def add(self, source, parent=0):
        template = qn.register_template_package_v2_source(self.engine, source)
        parent_handle = self.occurrences[parent] if self.occurrences and parent is not None else None
        occurrence = qn.assembly_state_append_occurrence(
            self.engine, self.state, template, [f"o{len(self.occurrences)}"], parent_handle)
        names = {}
        for r in qn.template_package_v2_snapshot(self.engine, template)["records"]:
            names.setdefault(r["resource_name"], r["template_record_id"])
        self.occurrences.append(occurrence)
        self.records.append(names)
        return occurrence

    def record(self, occurrence, name):
        index = name if isinstance(name, int) else self.records[occurrence][name]
        return qn.assembly_state_record_handle(self.engine, self.state, self.occurrences[occurrence], index)

    def edge(self, target, hole, source, operation):
        qn.assembly_state_append_edge(self.engine, self.state, self.record(target, hole),
                                      self.occurrences[source], operation, 0)

    def overlay(self, target, name, kind, label):
        qn.assembly_state_append_overlay(self.engine, self.state, self.record(target, name), kind, label)

    def materialize(self, literals=None, root=None, policy="fix_missing"):
        return qn.assembly_state_materialize_to_python_ast(self.engine, self.state, literals or {}, root, policy)


def build(engine, case):
    s = State(engine)
    for source in case["occurrences"]:
        s.add(source)
    for edge in case.get("edges", []):
        s.edge(*edge)
    for overlay in case.get("overlays", []):
        s.overlay(*overlay)
    return s


def composed(module):
    assert type(module) is ast.Module
    compile(module, "<composed>", "exec")
    return ast.unparse(module)


def unparsed(source):
    return ast.unparse(ast.parse(source))


CASES = {
    "one occurrence is cleaned up": dict(
        occurrences=["quorvel_pyimport(module=os.path)\nwith quorvel_hole(slot) as quorvel_fallback:\n    run()\n"
                     "with quorvel_ref('m.ctx') as fh:\n    pass\nx = quorvel_ref('a.b')\n"],
        expect="import os.path\nrun()\nwith m.ctx as fh:\n    pass\nx = a.b\n"),
    "block splice": dict(
        occurrences=["def main():\n    quorvel_hole(body)\n    return 0\n", "x = 1\ny = 2\n"],
        edges=[(0, "body", 1, BLOCK)],
        expect="def main():\n    x = 1\n    y = 2\n    return 0\n"),
    "two block edges into one marker keep edge order": dict(
        occurrences=["quorvel_hole(body)\n", "a = 1\n", "b = 2\n"],
        edges=[(0, "body", 2, BLOCK), (0, "body", 1, BLOCK)],
        expect="b = 2\na = 1\n"),
    "later block holes first": dict(
        occurrences=["x = 0\nquorvel_hole(p)\ny = 0\nquorvel_hole(q)\n", "a = 1\nb = 2\n", "c = 3\n"],
        edges=[(0, "p", 1, BLOCK), (0, "q", 2, BLOCK)],
        expect="x = 0\na = 1\nb = 2\ny = 0\nc = 3\n"),
    "deeper block holes first": dict(
        occurrences=["x = 0\nif t:\n    quorvel_hole(p)\ny = 0\nquorvel_hole(q)\n", "a = 1\nb = 2\n", "c = 3\nd = 4\n"],
        edges=[(0, "q", 2, BLOCK), (0, "p", 1, BLOCK)],
        expect="x = 0\nif t:\n    a = 1\n    b = 2\ny = 0\nc = 3\nd = 4\n"),
    "a hole nested in a later statement than a block hole": dict(
        occurrences=["quorvel_hole(p)\nif t:\n    quorvel_hole(q)\n", "a = 1\nb = 2\n", "c = 3\n"],
        edges=[(0, "p", 1, BLOCK), (0, "q", 2, BLOCK)],
        expect="a = 1\nb = 2\nif t:\n    c = 3\n"),
    "an empty block source leaves a body that compiles": dict(
        occurrences=["def f():\n    quorvel_hole(body)\nfor i in r:\n    quorvel_hole(loop)\n", "", ""],
        edges=[(0, "body", 1, BLOCK), (0, "loop", 2, BLOCK)],
        expect="def f():\n    pass\nfor i in r:\n    pass\n"),
    "expression": dict(
        occurrences=["z = g(quorvel_hole(v))\n", "a + 1"],
        edges=[(0, "v", 1, EXPRESSION)],
        expect="z = g(a + 1)\n"),
    "an expression hole after a block hole in the same body": dict(
        occurrences=["def main():\n    quorvel_hole(body)\n    return g(quorvel_hole(v))\n", "x = 1\ny = 2\n", "x + y"],
        edges=[(0, "body", 1, BLOCK), (0, "v", 2, EXPRESSION)],
        expect="def main():\n    x = 1\n    y = 2\n    return g(x + y)\n"),
    "an expression hole inside an elif placeholder's else part": dict(
        occurrences=["if a:\n    pass\nelif quorvel_elif(c):\n    pass\nelse:\n    z = quorvel_hole(v)\n",
                     "def quorvel_elif():\n    if b:\n        one()\n", "w"],
        edges=[(0, "c", 1, ELIF), (0, "v", 2, EXPRESSION)],
        expect="if a:\n    pass\nelif b:\n    one()\nelse:\n    z = w\n"),
    "parameters from two sources": dict(
        occurrences=["def f(a, x__quorvel_param_hole__, *, k=1):\n    return a\n",
                     "def quorvel_params(p, *, q=2): pass\n", "def quorvel_params(r, **kw): pass\n"],
        edges=[(0, "x", 1, PARAMS), (0, "x", 2, PARAMS)],
        expect="def f(a, p, r, *, k=1, q=2, **kw):\n    return a\n"),
    "an unfilled parameter hole disappears": dict(
        occurrences=["def f(a, x__quorvel_param_hole__, *, k):\n    return a\n"],
        expect="def f(a, *, k):\n    return a\n"),
    "call arguments, two holes in one call": dict(
        occurrences=["g(*quorvel_hole(a), 0, *quorvel_hole(b), **quorvel_hole(w))\n",
                     "quorvel_funcargs(1, 2)\n", "quorvel_funcargs(3)\n", "quorvel_funcargs(k=4)\n", "x + 1"],
        edges=[(0, "a", 1, ARGS), (0, "b", 2, ARGS), (0, "w", 3, ARGS), (0, "b", 4, ARGS)],
        expect="g(1, 2, 0, 3, x + 1, k=4)\n"),
    "an elif chain in edge order": dict(
        occurrences=["def route(c):\n    if c == 0:\n        return 'zero'\n    elif quorvel_elif(cases):\n        pass\n"
                     "    else:\n        return 'other'\n",
                     "def quorvel_elif():\n    if c == 1:\n        return 'one'\n",
                     "def quorvel_elif():\n    if c == 2:\n        return 'two'\n",
                     "def quorvel_elif():\n    if c == 3:\n        return 'three'\n"],
        edges=[(0, "cases", 1, ELIF), (0, "cases", 3, ELIF), (0, "cases", 2, ELIF)],
        expect="def route(c):\n    if c == 0:\n        return 'zero'\n    elif c == 1:\n        return 'one'\n"
               "    elif c == 3:\n        return 'three'\n    elif c == 2:\n        return 'two'\n"
               "    else:\n        return 'other'\n"),
    "an elif placeholder without else and without edges": dict(
        occurrences=["if a:\n    x = 1\nelif quorvel_elif(c):\n    pass\n"],
        expect="if a:\n    x = 1\nelif quorvel_elif(c):\n    pass\n"),
    "identifier overlays in overlay order": dict(
        occurrences=["quorvel_import(x)\nquorvel_import(t)\ndef x(t):\n    return t\nprint(x(1))\n"],
        overlays=[(0, "x", "identifier", "t"), (0, "t", "identifier", "u")],
        expect="def u(u):\n    return u\nprint(u(1))\n"),
    "identifier suffix overlay": dict(
        occurrences=["def f(x__quorvel_arg__):\n    return x__quorvel_arg__ + x\n"],
        overlays=[(0, "x", "identifier_suffix", "y")],
        expect="def f(y):\n    return y + x\n"),
    "a rename reaches spliced children": dict(
        occurrences=["quorvel_import(name)\nquorvel_hole(body)\n", "print(name)\n"],
        edges=[(0, "body", 1, BLOCK)],
        overlays=[(0, "name", "identifier", "title")],
        expect="print(title)\n"),
    "hygiene: a local binding moves aside for a requested name": dict(
        occurrences=["quorvel_pyimport(module=json, names=(dumps,))\ndef dumps():\n    pass\n"
                     "dumps__quorvel_scoped_1 = 0\nprint(dumps)\n"],
        expect="from json import dumps\ndef dumps__quorvel_scoped_2():\n    pass\n"
               "dumps__quorvel_scoped_1 = 0\nprint(dumps__quorvel_scoped_2)\n"),
    "hygiene: a spliced child's binding collides with the parent's request": dict(
        occurrences=["quorvel_pyimport(module=numpy, as_=np)\nquorvel_hole(body)\n", "np = 1\nprint(np)\n"],
        edges=[(0, "body", 1, BLOCK)],
        expect="import numpy as np\nnp__quorvel_scoped_1 = 1\nprint(np__quorvel_scoped_1)\n"),
    "hygiene: a starred target binds its name": dict(
        occurrences=["quorvel_pyimport(module=json, names=(dumps,))\nfirst, *dumps = [1, 2]\nprint(dumps)\n"],
        expect="from json import dumps\nfirst, *dumps__quorvel_scoped_1 = [1, 2]\nprint(dumps__quorvel_scoped_1)\n"),
    "hygiene: async for and async with targets bind their names": dict(
        occurrences=["async def f():\n    quorvel_pyimport(module=json, names=(dumps, loads))\n"
                     "    async for dumps in g():\n        pass\n    async with h() as (a, loads):\n        pass\n"],
        expect="async def f():\n    from json import dumps, loads\n"
               "    async for dumps__quorvel_scoped_1 in g():\n        pass\n"
               "    async with h() as (a, loads__quorvel_scoped_1):\n        pass\n"),
    "hygiene: del gives a requested name no competing value": dict(
        occurrences=["quorvel_pyimport(module=json, names=(dumps,))\nprint(dumps)\ndel dumps\n"],
        expect="from json import dumps\nprint(dumps)\ndel dumps\n"),
    "requests are per statement list": dict(
        occurrences=["def f():\n    quorvel_pyimport(module=collections, names=(OrderedDict, deque))\n"
                     "    deque = 1\n    return deque\ndeque = 2\n"],
        expect="def f():\n    from collections import OrderedDict, deque\n    deque__quorvel_scoped_1 = 1\n"
               "    return deque__quorvel_scoped_1\ndeque = 2\n"),
    "a source's production stays found after its markers are dropped": dict(
        occurrences=["z = g(quorvel_hole(v))\n", "quorvel_import(x)\nx * 2\n"],
        edges=[(0, "v", 1, EXPRESSION)],
        expect="z = g(x * 2)\n"),
    "a source's production stays found after its own block splice": dict(
        occurrences=["z = quorvel_hole(v)\n", "quorvel_hole(setup)\ny = quorvel_insert(n, a + b)\n", "a = 1\nb = 2\n"],
        edges=[(0, "v", 1, EXPRESSION), (1, "setup", 2, BLOCK)],
        expect="z = quorvel_insert(n, a + b)\n"),
    "an elif branch that a block splice brings": dict(
        occurrences=["if a:\n    pass\nelif quorvel_elif(c):\n    pass\n",
                     "quorvel_import(k)\ndef quorvel_elif():\n    quorvel_hole(branch)\n",
                     "if k:\n    two()\n"],
        edges=[(0, "c", 1, ELIF), (1, "branch", 2, BLOCK)],
        expect="if a:\n    pass\nelif k:\n    two()\n"),
    "a requested name collides with a binding spliced two levels down": dict(
        occurrences=["quorvel_pyimport(module=json, names=(dumps,))\nquorvel_hole(b)\n",
                     "dumps = 1\ndef f():\n    quorvel_hole(c)\n", "print(dumps)\n"],
        edges=[(0, "b", 1, BLOCK), (1, "c", 2, BLOCK)],
        expect="from json import dumps\ndumps__quorvel_scoped_1 = 1\ndef f():\n    print(dumps__quorvel_scoped_1)\n"),
    "a shared source with its own splices gives independent copies": dict(
        occurrences=["quorvel_hole(a)\nquorvel_hole(b)\n", "quorvel_import(x)\nquorvel_hole(c)\n", "quorvel_hole(d)\n",
                     "quorvel_hole(e)\nif t:\n    quorvel_hole(f)\n", "x = 1\n", "x = 2\n"],
        edges=[(0, "a", 1, BLOCK), (0, "b", 2, BLOCK), (1, "c", 3, BLOCK), (2, "d", 3, BLOCK),
               (3, "e", 4, BLOCK), (3, "f", 5, BLOCK)],
        overlays=[(1, "x", "identifier", "y")],
        expect="y = 1\nif t:\n    y = 2\nx = 1\nif t:\n    x = 2\n"),
    "nested three levels": dict(
        occurrences=["def main():\n    quorvel_hole(body)\n",
                     "for item in items:\n    quorvel_hole(step)\n",
                     "total = quorvel_hole(value)\nwith quorvel_hole(extra) as quorvel_fallback:\n    log(total)\n",
                     "item * 2"],
        edges=[(0, "body", 1, BLOCK), (1, "step", 2, BLOCK), (2, "value", 3, EXPRESSION)],
        expect="def main():\n    for item in items:\n        total = item * 2\n        log(total)\n"),
    "an occurrence used twice gives independent copies": dict(
        occurrences=["quorvel_hole(a)\nquorvel_hole(b)\n", "quorvel_import(x)\nquorvel_hole(c)\n", "quorvel_hole(d)\n",
                     "x = 1\n"],
        edges=[(0, "a", 1, BLOCK), (0, "b", 2, BLOCK), (1, "c", 3, BLOCK), (2, "d", 3, BLOCK)],
        overlays=[(1, "x", "identifier", "y")],
        expect="y = 1\nx = 1\n"),
    "the last use of a shared occurrence is renamed": dict(
        occurrences=["quorvel_hole(a)\nquorvel_hole(b)\n", "quorvel_hole(d)\n", "quorvel_import(x)\nquorvel_hole(c)\n",
                     "x = 1\n"],
        edges=[(0, "a", 1, BLOCK), (0, "b", 2, BLOCK), (1, "d", 3, BLOCK), (2, "c", 3, BLOCK)],
        overlays=[(2, "x", "identifier", "y")],
        expect="x = 1\ny = 1\n"),
}


@pytest.mark.parametrize("name", list(CASES))
def test_compositions(bundled, name):
    case = CASES[name]
    assert composed(build(bundled, case).materialize()) == unparsed(case["expect"])


def test_external_literals(bundled):
    s = State(bundled)
    s.add("import os\nv = quorvel_ref(external=path)\ndef f(path):\n    return path\nw = path\n")
    s.overlay(0, "path", "external", "path")
    # the literal is a string: the bound reference is then a literal one,
    # lowered to the name it spells
    result = s.materialize({0: '"os.path"'})
    assert composed(result) == unparsed("import os\nv = os.path\ndef f(path):\n    return path\nw = 'os.path'\n")
    # unused keys and keys no overlay index can equal are ignored
    assert composed(s.materialize({0: "42", 7: "1 +", -1: "x"})) == unparsed(
        "import os\nv = quorvel_ref(42)\ndef f(path):\n    return path\nw = 42\n")


def test_root_choice(bundled):
    s = State(bundled)
    s.add("a = 0\nquorvel_hole(body)\n", parent=None)
    s.add("b = 1\n")
    s.add("c = 2\n", parent=None)
    s.edge(0, "body", 1, BLOCK)
    assert composed(s.materialize()) == unparsed("a = 0\nb = 1\n")
    assert composed(s.materialize(root=1)) == unparsed("b = 1\n")
    assert composed(s.materialize(root=2)) == unparsed("c = 2\n")


def test_location_policies(bundled):
    s = build(bundled, CASES["block splice"])
    fixed = s.materialize()
    assert all(getattr(node, "lineno", 1) == 1 for node in ast.walk(fixed))
    native = s.materialize(policy="native")
    assert ast.dump(native) == ast.dump(fixed)
    assert native.body[0].lineno == 1 and native.body[0].body[-1].lineno == 3
    compile(native, "<composed>", "exec")
    with pytest.raises(ValueError, match="^unknown location_policy \"nope\"; expected 'native' or 'fix_missing'$"):
        s.materialize(policy="nope")


def error_of(call):
    with pytest.raises(Exception) as raised:
        call()
    return f"{type(raised.value).__name__}: {raised.value}"


def test_errors(bundled):
    schema = "ValueError: native schema error: "
    stale = "RuntimeError: native stale handle: "
    cases = []

    empty = State(bundled)
    cases.append((empty, {}, None, schema + "native assembly state has no root occurrence"))

    s = build(bundled, {"occurrences": ["x = 1\n"]})
    cases.append((s, {}, 1, stale + "unknown native occurrence handle"))
    cases.append((s, {"0": "1"}, None, schema + "external literal keys must be integers"))
    cases.append((s, {0: 1}, None, schema + "external literal values must be expression source strings"))
    # the first offending entry in dict order wins
    cases.append((s, {0: 1, "a": "1"}, None, schema + "external literal values must be expression source strings"))
    cases.append((s, {"a": 1, 0: 1}, None, schema + "external literal keys must be integers"))

    cycle = build(bundled, {"occurrences": ["quorvel_hole(a)\n", "quorvel_hole(b)\n"],
                            "edges": [(0, "a", 1, BLOCK), (1, "b", 0, BLOCK)]})
    cases.append((cycle, {}, None, schema + "cycle detected while materializing native occurrence graph"))

    external = build(bundled, {"occurrences": ["x = e\n"], "overlays": [(0, 0, "external", "e")]})
    cases.append((external, {}, None, schema + "native materializer is missing external literal"))
    cases.append((external, {0: "1; 2"}, None,
                  schema + "external literal source must contain exactly one expression"))
    cases.append((external, {0: "x = 1"}, None, schema + "external literal source must be an expression"))

    no_ir = State(bundled)
    no_ir.add("quorvel_hole(a)\n")
    template = qn.register_template_snapshot(bundled, template_snapshot())
    bare = qn.assembly_state_append_occurrence(bundled, no_ir.state, template, ["bare"], no_ir.occurrences[0])
    qn.assembly_state_append_edge(bundled, no_ir.state, no_ir.record(0, "a"), bare, BLOCK, 0)
    cases.append((no_ir, {}, None, schema + "native template does not carry native parser IR"))

    two = build(bundled, {"occurrences": ["z = quorvel_hole(v)\n", "1", "2"],
                          "edges": [(0, "v", 1, EXPRESSION), (0, "v", 2, EXPRESSION)]})
    cases.append((two, {}, None, schema + f"native recursive materializer expected one `{EXPRESSION}` edge"))

    unknown = build(bundled, {"occurrences": ["quorvel_hole(a)\nx = 1\n", "y = 2\n"],
                              "edges": [(0, "a", 1, "quorvel.operation.rewrite_identifier")]})
    cases.append((unknown, {}, None,
                  schema + "native recursive materializer cannot apply `quorvel.operation.rewrite_identifier`"))
    kind = build(bundled, {"occurrences": ["x = 1\n"], "overlays": [(0, 0, "gate", "x")]})
    cases.append((kind, {}, None, schema + "native recursive materializer cannot apply `gate` overlay"))

    for request, message in [
        ("quorvel_pyimport(names=(x,))", "native pyimport marker is missing module"),
        ("quorvel_pyimport(module=m, names=[x])", "native pyimport names must be a tuple of names"),
        ("quorvel_pyimport(module=m, names=(x.y,))", "native pyimport names must contain only names"),
        ("quorvel_pyimport(module=f())", "native pyimport module must be a dotted name"),
        ("quorvel_pyimport(module=m.f())", "native pyimport module must be a dotted name"),
    ]:
        # a good request first: every request of a list is read before any changes
        bad = build(bundled, {"occurrences": [f"def f():\n    quorvel_pyimport(module=os)\n    {request}\n    os = 1\n"]})
        cases.append((bad, {}, None, schema + message))

    for state, literals, root, expected in cases:
        before = qn.assembly_state_snapshot(bundled, state.state)
        assert error_of(lambda: state.materialize(literals, root)) == expected
        assert qn.assembly_state_snapshot(bundled, state.state) == before

    with pytest.raises(SyntaxError):
        external.materialize({0: "1 +"})


def test_handle_errors(bundled):
    s = build(bundled, {"occurrences": ["x = 1\n"]})
    other = qn.engine_create()
    with pytest.raises(RuntimeError, match="^native stale handle: handle belongs to another native engine$"):
        qn.assembly_state_materialize_to_python_ast(other, s.state, {})
    with pytest.raises(TypeError):
        qn.assembly_state_materialize_to_python_ast(bundled, s.state, [])
    qn.engine_close(bundled)
    with pytest.raises(RuntimeError, match="^native stale handle: engine handle is already closed$"):
        s.materialize()


def chain(engine, link, last, length, hole="next"):
    """`length` occurrences of `link`, each splicing the next into its block
    hole, ending in one occurrence of `last`."""
    s = State(engine)
    link_template = qn.register_template_package_v2_source(engine, link)
    last_template = qn.register_template_package_v2_source(engine, last)
    names = {r["resource_name"]: r["template_record_id"]
             for r in qn.template_package_v2_snapshot(engine, link_template)["records"]}
    previous = None
    for i in range(length + 1):
        template = link_template if i < length else last_template
        occurrence = qn.assembly_state_append_occurrence(engine, s.state, template, [str(i)], previous)
        if previous is not None:
            target = qn.assembly_state_record_handle(engine, s.state, previous, names[hole])
            qn.assembly_state_append_edge(engine, s.state, target, occurrence, BLOCK, 0)
        s.occurrences.append(occurrence)
        s.records.append(names)
        previous = occurrence
    return s


def test_long_flat_chain_on_a_small_stack(bundled):
    # the occurrence graph is walked with an explicit stack: a chain of
    # 10,000 takes no more C stack than a chain of two
    s = chain(bundled, "x = 1\nquorvel_hole(next)\n", "y = 2\n", 10_000)
    result = []
    on_small_stack(lambda: result.append(s.materialize()), size=256 * 1024)
    body = result[0].body
    assert len(body) == 10_001 and ast.unparse(body[-1]) == "y = 2"
    compile(result[0], "<composed>", "exec")


def test_long_nested_chain(bundled):
    # each link nests the next one level deeper: the composition itself is
    # built, and only the copy to ast objects, which recurses per level, runs
    # out of stack, with RecursionError
    s = chain(bundled, "def f():\n    quorvel_hole(next)\n", "y = 2\n", 10_000)
    outcome = []

    def work():
        try:
            outcome.append(s.materialize())
        except RecursionError as error:
            outcome.append(error)

    on_small_stack(work, size=512 * 1024)
    assert isinstance(outcome[0], RecursionError)
    shallow = chain(bundled, "def f():\n    quorvel_hole(next)\n", "y = 2\n", 50).materialize()
    assert ast.unparse(shallow).count("def f():") == 50
    compile(shallow, "<composed>", "exec")


@pytest.mark.parametrize("overlaid, during", [(False, "ast construction"), (True, "materialization")])
def test_deep_compositions_on_a_small_stack(bundled, overlaid, during):
    # An overlay at the root sends the clean-up through every list of the
    # tree, which recurses once per level; without one, only the copy to ast
    # objects does. Either fails cleanly past what the stack holds.
    def outcome(length):
        s = chain(bundled, "quorvel_import(n)\ndef f():\n    quorvel_hole(next)\n    return n\n", "y = 2\n", length)
        if overlaid:
            s.overlay(0, "n", "identifier", "m")
        result = []

        def work():
            try:
                result.append(s.materialize())
            except RecursionError as error:
                result.append(error)

        on_small_stack(work, size=256 * 1024)
        return result[0]

    assert type(outcome(300)) is ast.Module
    deep = outcome(3000)
    assert isinstance(deep, RecursionError) and str(deep) == f"maximum recursion depth exceeded during {during}"
