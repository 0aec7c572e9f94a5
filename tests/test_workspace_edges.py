"""Edges applied to a workspace: block holes receive a source template's
statements, expression holes its expression production, and marker
statements can become `pass`. A failed call leaves the workspace as it was,
and no edit ever reaches a registered template."""

import ast

import pytest

import _quorvel_native_engine as qn
from test_template_store import snapshot as template_snapshot

BLOCK = "quorvel.operation.splice_body_at_marker"
EXPRESSION = "quorvel.operation.replace_expression"


class Composition:
    """An engine with one state; templates registered from source, each with
    one occurrence."""

    def __init__(self, engine):
        self.engine = engine
        self.state = qn.assembly_state_create(engine)
        self.templates = {}

    def occurrence(self, name, source):
        template = qn.register_template_package_v2_source(self.engine, source)
        self.templates[name] = template
        return qn.assembly_state_append_occurrence(self.engine, self.state, template, [name])

    def edge(self, target, record, source, operation):
        handle = qn.assembly_state_record_handle(self.engine, self.state, target, record)
        return qn.assembly_state_append_edge(self.engine, self.state, handle, source, operation, 0)

    def workspace(self, name):
        return qn.materialization_workspace_create(self.engine, self.templates[name])

    def source(self, workspace):
        return qn.materialization_workspace_to_source(self.engine, workspace)


def unparsed(source):
    return ast.unparse(ast.parse(source))


# (target, source, result): the target's record 0 is the block hole.
BLOCK_CASES = [
    ("def f():\n    quorvel_hole(body)\n    return 1\n", "x = 1\ny = 2\n",
     "def f():\n    x = 1\n    y = 2\n    return 1\n"),
    ("def f():\n    quorvel_hole(body)\n    return 1\n", "", "def f():\n    return 1\n"),
    ("quorvel_hole(b)\nz = 3\n", "x = 1\nif x:\n    y = 2\n", "x = 1\nif x:\n    y = 2\nz = 3\n"),
    # a block hole written as a `with` statement is addressed unchanged
    ("with quorvel_hole(b) as quorvel_fallback:\n    pass\nz = 3\n", "x = 1\n", "x = 1\nz = 3\n"),
    ("if c:\n    pass\nelse:\n    quorvel_hole(b)\n", "class K:\n    pass\n", "if c:\n    pass\nelse:\n    class K:\n        pass\n"),
]




def test_block_edges_shift_later_paths(bundled):
    # Paths come from the registered template: after a splice grows the body,
    # a later path addresses what now stands there.
    c = Composition(bundled)
    t = c.occurrence("t", "quorvel_hole(a)\nquorvel_hole(b)\n")
    s = c.occurrence("s", "x = 1\ny = 2\n")
    first, second = c.edge(t, 0, s, BLOCK), c.edge(t, 1, s, BLOCK)
    ws = c.workspace("t")
    qn.materialization_workspace_apply_block_edge(bundled, ws, c.state, first)
    assert qn.materialization_workspace_snapshot(bundled, ws)["body_kinds"] == ["Assign", "Assign", "Expr"]
    qn.materialization_workspace_apply_block_edge(bundled, ws, c.state, second)  # body[1] is now `y = 2`
    assert c.source(ws) == unparsed("x = 1\nx = 1\ny = 2\nquorvel_hole(b)\n")


EXPRESSION_CASES = [
    ("z = g(quorvel_hole(v))\n", "a + 1", "z = g(a + 1)\n"),
    ("def f():\n    return quorvel_hole(v) * 2\n", "[i for i in r]", "def f():\n    return [i for i in r] * 2\n"),
    # an expression supply is an expression production too: its record
    # addresses the insert call, which is what is copied
    ("z = quorvel_hole(v)\n", "y = quorvel_insert(n, q.r)\n", "z = quorvel_insert(n, q.r)\n"),
]


APPLY = {BLOCK: qn.materialization_workspace_apply_block_edge,
         EXPRESSION: qn.materialization_workspace_apply_expression_edge}


@pytest.mark.parametrize("operation, target, source, result",
                         [(BLOCK, *case) for case in BLOCK_CASES] + [(EXPRESSION, *case) for case in EXPRESSION_CASES])
def test_edges(bundled, operation, target, source, result):
    c = Composition(bundled)
    t, s = c.occurrence("t", target), c.occurrence("s", source)
    ws = c.workspace("t")
    APPLY[operation](bundled, ws, c.state, c.edge(t, 0, s, operation))
    assert c.source(ws) == unparsed(result)


def test_replace_statement_with_pass(bundled):
    c = Composition(bundled)
    c.occurrence("t", "if c:\n    x = 1\nelse:\n    quorvel_hole(h)\n    y = 2\n")
    ws = c.workspace("t")
    qn.materialization_workspace_replace_statement_with_pass(bundled, ws, 0)
    assert c.source(ws) == unparsed("if c:\n    x = 1\nelse:\n    pass\n    y = 2\n")
    with pytest.raises(RuntimeError, match="^native stale handle: unknown native locator$"):
        qn.materialization_workspace_replace_statement_with_pass(bundled, ws, 2)
    # the root record's path "." is the module itself, which no statement replaces
    with pytest.raises(ValueError, match="^native schema error: statement replacement requires a statement path$"):
        qn.materialization_workspace_replace_statement_with_pass(bundled, ws, 1)


def errors_of(c, ws, calls):
    before = c.source(ws)
    out = []
    for call in calls:
        with pytest.raises((ValueError, RuntimeError)) as error:
            call()
        out.append(str(error.value))
        assert c.source(ws) == before  # nothing changed
    return out


def test_edge_errors(bundled):
    c = Composition(bundled)
    t = c.occurrence("t", "z = g(quorvel_hole(v))\nquorvel_hole(b)\n")
    s = c.occurrence("s", "x = 1\ny = 2\n")
    two = c.occurrence("two", "y = quorvel_insert(n, 1) + quorvel_insert(m, 2)\n")
    other = c.occurrence("other", "w = 0\n")
    e = c.occurrence("e", "a + 1")
    no_ir = qn.register_template_snapshot(bundled, template_snapshot())
    bare = qn.assembly_state_append_occurrence(bundled, c.state, no_ir, ["bare"])
    ws = c.workspace("t")
    second_state = qn.assembly_state_create(bundled)
    apply_block = qn.materialization_workspace_apply_block_edge
    apply_expression = qn.materialization_workspace_apply_expression_edge
    assert errors_of(c, ws, [
        lambda: apply_block(bundled, ws, c.state, c.edge(t, 1, s, EXPRESSION)),
        lambda: apply_expression(bundled, ws, c.state, c.edge(t, 0, s, BLOCK)),
        lambda: apply_block(bundled, ws, c.state, c.edge(other, 0, s, BLOCK)),
        lambda: apply_expression(bundled, ws, c.state, c.edge(other, 0, s, EXPRESSION)),
        lambda: apply_block(bundled, ws, c.state, c.edge(t, 1, bare, BLOCK)),
        lambda: apply_expression(bundled, ws, c.state, c.edge(t, 0, s, EXPRESSION)),
        lambda: apply_expression(bundled, ws, c.state, c.edge(t, 0, two, EXPRESSION)),
        lambda: apply_block(bundled, ws, second_state, c.edge(t, 1, s, BLOCK)),
        # the root record's path is the module itself
        lambda: apply_expression(bundled, ws, c.state, c.edge(t, 2, e, EXPRESSION)),
    ]) == [
        "native schema error: native block materializer cannot apply `quorvel.operation.replace_expression`",
        "native schema error: native expression materializer cannot apply `quorvel.operation.splice_body_at_marker`",
        "native schema error: workspace template does not match block edge target occurrence",
        "native schema error: workspace template does not match expression edge target occurrence",
        "native schema error: native source template does not carry native parser IR",
        "native schema error: native template has no `quorvel.surface.expression.production` record",
        "native schema error: native template has multiple `quorvel.surface.expression.production` records",
        "native stale handle: edge belongs to another native assembly state",
        "native schema error: expression replacement requires an expression path",
    ]


def test_handles_of_another_engine(bundled):
    c = Composition(bundled)
    t, s = c.occurrence("t", "quorvel_hole(b)\n"), c.occurrence("s", "x = 1\n")
    edge, ws = c.edge(t, 0, s, BLOCK), c.workspace("t")
    other = qn.engine_create()
    with pytest.raises(RuntimeError, match="^native stale handle: handle belongs to another native engine$"):
        qn.materialization_workspace_apply_block_edge(other, ws, c.state, edge)
    qn.engine_close(bundled)
    with pytest.raises(RuntimeError, match="^native stale handle: engine handle is already closed$"):
        qn.materialization_workspace_apply_block_edge(bundled, ws, c.state, edge)


def test_templates_never_change(bundled):
    c = Composition(bundled)
    target = "def f():\n    quorvel_hole(body)\n    return g(quorvel_hole(v))\n"
    t, s, e = c.occurrence("t", target), c.occurrence("s", "x = 1\n"), c.occurrence("e", "a + 1")
    before = qn.template_package_v2_snapshot(bundled, c.templates["t"])
    ws = c.workspace("t")
    qn.materialization_workspace_apply_block_edge(bundled, ws, c.state, c.edge(t, 0, s, BLOCK))
    qn.materialization_workspace_apply_expression_edge(bundled, ws, c.state, c.edge(t, 1, e, EXPRESSION))
    assert c.source(ws) == unparsed("def f():\n    x = 1\n    return g(a + 1)\n")
    assert qn.template_package_v2_snapshot(bundled, c.templates["t"]) == before
    assert c.source(c.workspace("t")) == unparsed(target)
    assert c.source(c.workspace("s")) == unparsed("x = 1\n")


# An empty source spliced into the only statement of a body Python requires:
# both exports give what compiles (one `pass`, as materialization gives).
EMPTIED_BODIES = [
    ("def f():\n    quorvel_hole(h)\n", "def f():\n    pass\n"),
    ("class C:\n    quorvel_hole(h)\n", "class C:\n    pass\n"),
    ("if c:\n    quorvel_hole(h)\nelse:\n    x = 1\n", "if c:\n    pass\nelse:\n    x = 1\n"),
    ("for a in b:\n    x = 1\nelse:\n    quorvel_hole(h)\n", "for a in b:\n    x = 1\n"),
    ("async def g():\n    if c:\n        quorvel_hole(h)\n", "async def g():\n    if c:\n        pass\n"),
]


@pytest.mark.parametrize("target, result", EMPTIED_BODIES)
def test_exports_of_emptied_bodies_compile(bundled, target, result):
    c = Composition(bundled)
    t, s = c.occurrence("t", target), c.occurrence("s", "")
    ws = c.workspace("t")
    qn.materialization_workspace_apply_block_edge(bundled, ws, c.state, c.edge(t, 0, s, BLOCK))
    assert c.source(ws) == unparsed(result)
    for policy in ("native", "fix_missing"):
        tree = qn.materialization_workspace_copy_to_python_ast(bundled, ws, policy)
        assert ast.unparse(tree) == unparsed(result)
        compile(tree, "<workspace>", "exec")
    # the workspace keeps its emptied list: a later export fills it again
    assert c.source(ws) == unparsed(result)
