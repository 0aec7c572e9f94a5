"""Materialization workspaces: creating one from a template registered from
source, describing it, and resolving AST paths and locators over it."""

import pytest

import _quorvel_native_engine as qn
from test_template_store import snapshot as template_snapshot

TEMPLATE = """\
def f(a, b=1):
    return a + b
x = g(1, [2, 3], k=h.i)
return_value = None
if x:
    pass
else:
    y = 1
del z, w
while q:
    pass
"""


@pytest.fixture
def workspace(bundled):
    template = qn.register_template_package_v2_source(bundled, TEMPLATE)
    return bundled, qn.materialization_workspace_create(bundled, template)


RESOLVED = [
    ("", "Module"),
    (".", "Module"),
    ("body[0]", "FunctionDef"),
    ("body[+1]", "Assign"),
    ("body[0]/body", "StmtList"),
    ("body[0]/body/value", "StmtList"),  # nothing after an unindexed list is read
    ("body[0]/body[0]", "Return"),
    ("body[0]/body[0]/value", "BinOp"),
    ("body[0]/body[0]/value/right", "Name"),
    ("body[1]/value", "Call"),
    ("body[1]/value/func", "Name"),
    ("body[1]/value/args[1]", "List"),
    ("body[1]/value/args[1]/elts[0]", "Constant"),
    ("body[1]/targets[0]", "Name"),
    ("body[1]/value[7]", "Call"),  # an index on a single field is ignored
    ("body[3]/orelse[0]", "Assign"),
    ("body[4]/targets[1]", "Name"),
]


@pytest.mark.parametrize("path, kind", RESOLVED)
def test_resolve_ast_path(workspace, path, kind):
    engine, ws = workspace
    assert qn.materialization_workspace_resolve_ast_path(engine, ws, path) == {
        "ast_path": path, "resolved_kind": kind, "template_id": 0}


REFUSED = [
    ("body", "body locator segment requires an index"),
    ("/body[0]", "native locator expected body segment, got ``"),
    ("value[0]", "native locator expected body segment, got `value`"),
    ("body[11]", "native locator body index is out of range"),
    ("body[99999999999999999999]", "invalid native AST path index `body[99999999999999999999]`"),
    ("body[-1]", "invalid native AST path index `body[-1]`"),
    ("body[]", "invalid native AST path index `body[]`"),
    ("body[+]", "invalid native AST path index `body[+]`"),
    ("body[x]", "invalid native AST path index `body[x]`"),
    ("body[1][2]", "invalid native AST path index `body[1][2]`"),
    ("body[1", "invalid native AST path segment `body[1`"),
    ("body[", "invalid native AST path segment `body[`"),
    # the first bad piece decides, before any structure is looked at
    ("body[99]/x[", "invalid native AST path segment `x[`"),
    ("body[1]/value/keywords[0]", "native locator cannot resolve expression field `keywords` on Call"),
    ("body[0]/args", "native locator cannot resolve statement field `args` on FunctionDef"),
    ("body[0]/decorator_list[0]", "native locator cannot resolve statement field `decorator_list` on FunctionDef"),
    ("body[5]/body[0]", "native locator cannot resolve statement field `body` on While"),
    ("body[0]/body[5]", "native locator body index is out of range"),
    ("body[1]/targets", "targets locator segment requires an index"),
    ("body[1]/value/args", "args locator segment requires an index"),
    ("body[1]/value/args[2]", "native locator expression index is out of range"),
    ("body[1]/value/args[0]/value", "native locator cannot resolve expression field `value` on Constant"),
    ("body[2]/value/value", "native locator cannot resolve expression field `value` on Constant"),
]


@pytest.mark.parametrize("path, message", REFUSED)
def test_resolve_ast_path_errors(workspace, path, message):
    engine, ws = workspace
    with pytest.raises(ValueError) as error:
        qn.materialization_workspace_resolve_ast_path(engine, ws, path)
    assert str(error.value) == "native schema error: " + message


def test_long_paths_stop_at_the_first_bad_segment(workspace):
    # A path is read in one pass and walked in a loop: length costs no stack.
    engine, ws = workspace
    message = "^native schema error: native locator cannot resolve statement field `x` on FunctionDef$"
    with pytest.raises(ValueError, match=message):
        qn.materialization_workspace_resolve_ast_path(engine, ws, "body[0]" + "/x[0]" * 100_000)


def test_return_without_value(bundled):
    template = qn.register_template_package_v2_source(bundled, "def f():\n    return\n")
    ws = qn.materialization_workspace_create(bundled, template)
    with pytest.raises(ValueError, match="^native schema error: return locator value is missing$"):
        qn.materialization_workspace_resolve_ast_path(bundled, ws, "body[0]/body[0]/value")


# Every field name of the walk's vocabulary (and one outside it) on a
# statement or expression kind that refuses it names the field and the kind.
FIELDS = ["body", "orelse", "targets", "value", "args", "left", "right", "func", "keywords", "slice", "elts", "test"]
NODES = {  # path -> (kind, fields the locator accepts there)
    "body[0]": ("FunctionDef", {"body"}),
    "body[1]": ("Assign", {"value", "targets"}),
    "body[3]": ("If", {"body", "orelse"}),
    "body[4]": ("Delete", {"targets"}),
    "body[5]": ("While", set()),
    "body[0]/body[0]": ("Return", {"value"}),
    "body[0]/body[0]/value": ("BinOp", {"left", "right"}),
    "body[1]/value": ("Call", {"func", "args"}),
    "body[1]/value/args[1]": ("List", {"elts"}),
    "body[1]/value/func": ("Name", set()),
}


@pytest.mark.parametrize("path", list(NODES))
def test_locator_walk_refuses_every_other_field(workspace, path):
    engine, ws = workspace
    kind, accepted = NODES[path]
    where = "statement" if path.count("/") == 0 or kind == "Return" else "expression"
    for field in FIELDS:
        if field in accepted:
            continue
        with pytest.raises(ValueError) as error:
            qn.materialization_workspace_resolve_ast_path(engine, ws, f"{path}/{field}[0]")
        assert str(error.value) == f"native schema error: native locator cannot resolve {where} field `{field}` on {kind}"


def test_snapshot_and_locators(bundled):
    first = qn.register_template_package_v2_source(bundled, "quorvel_hole(a)\nx = 1\n")
    second = qn.register_template_package_v2_source(bundled, "def f():\n    quorvel_hole(b)\n")
    ws = qn.materialization_workspace_create(bundled, second)
    snapshot = qn.materialization_workspace_snapshot(bundled, ws)
    assert list(snapshot) == ["body_len", "body_kinds", "kind", "locator_count", "template_id"]
    assert snapshot == {"body_len": 1, "body_kinds": ["FunctionDef"], "kind": "materialization-workspace",
                        "locator_count": 2, "template_id": 1}
    # locator ids index the workspace's own template: 0 is its first locator
    assert qn.materialization_workspace_resolve_locator(bundled, ws, 0) == {
        "ast_path": "body[0]/body[0]/value", "locator_id": 0, "resolved_kind": "Call", "template_id": 1}
    assert qn.materialization_workspace_resolve_locator(bundled, ws, 1)["resolved_kind"] == "Module"
    with pytest.raises(RuntimeError, match="^native stale handle: unknown native locator$"):
        qn.materialization_workspace_resolve_locator(bundled, ws, 2)
    with pytest.raises(OverflowError):
        qn.materialization_workspace_resolve_locator(bundled, ws, -1)
    assert qn.materialization_workspace_snapshot(bundled, qn.materialization_workspace_create(bundled, first))[
        "template_id"] == 0


def test_handles_are_issued_in_order(bundled):
    template = qn.register_template_package_v2_source(bundled, "x = 1\n")
    handles = [qn.materialization_workspace_create(bundled, template) for _ in range(3)]
    assert [h.kind for h in handles] == ["materialization-workspace"] * 3
    assert [qn.materialization_workspace_snapshot(bundled, h)["body_kinds"] for h in handles] == [["Assign"]] * 3


def test_errors(bundled):
    from_snapshot = qn.register_template_snapshot(bundled, template_snapshot())
    with pytest.raises(ValueError, match="^native schema error: native template does not carry native parser IR$"):
        qn.materialization_workspace_create(bundled, from_snapshot)

    other = qn.engine_create()
    qn.register_surface_bundle(other, {**__import__("conftest").valid_bundle()})
    foreign_template = qn.register_template_package_v2_source(other, "x = 1\n")
    foreign_workspace = qn.materialization_workspace_create(other, foreign_template)
    for call in (lambda: qn.materialization_workspace_create(bundled, foreign_template),
                 lambda: qn.materialization_workspace_snapshot(bundled, foreign_workspace),
                 lambda: qn.materialization_workspace_resolve_locator(bundled, foreign_workspace, 0),
                 lambda: qn.materialization_workspace_resolve_ast_path(bundled, foreign_workspace, "")):
        with pytest.raises(RuntimeError, match="^native stale handle: handle belongs to another native engine$"):
            call()
    with pytest.raises(TypeError, match="^argument 'workspace': "):
        qn.materialization_workspace_snapshot(bundled, foreign_template)

    qn.engine_close(other)
    for call in (lambda: qn.materialization_workspace_create(other, foreign_template),
                 lambda: qn.materialization_workspace_snapshot(other, foreign_workspace),
                 lambda: qn.materialization_workspace_resolve_ast_path(other, foreign_workspace, "body[")):
        with pytest.raises(RuntimeError, match="^native stale handle: engine handle is already closed$"):
            call()


def test_workspace_copies_the_template(bundled):
    # The template keeps its own tree: workspaces and the package read from
    # it stay the same whatever is resolved or created.
    template = qn.register_template_package_v2_source(bundled, TEMPLATE)
    before = qn.template_package_v2_snapshot(bundled, template)
    workspaces = [qn.materialization_workspace_create(bundled, template) for _ in range(2)]
    for path, _ in RESOLVED:
        qn.materialization_workspace_resolve_ast_path(bundled, workspaces[0], path)
    assert qn.template_package_v2_snapshot(bundled, template) == before
    assert qn.materialization_workspace_snapshot(bundled, workspaces[1])["body_len"] == 6


def test_exports(bundled):
    import ast

    source = "def f(a):\n    return a + 1\nx = g(1, k=2)\n"
    ws = qn.materialization_workspace_create(bundled, qn.register_template_package_v2_source(bundled, source))
    assert qn.materialization_workspace_to_source(bundled, ws) == ast.unparse(ast.parse(source))
    # "native" positions are those of the template's own text
    native = qn.materialization_workspace_copy_to_python_ast(bundled, ws, "native")
    assert ast.dump(native, include_attributes=True) == ast.dump(ast.parse(source), include_attributes=True)
    fixed = qn.materialization_workspace_copy_to_python_ast(bundled, ws)
    assert all(getattr(n, "lineno", 1) == 1 for n in ast.walk(fixed))
    with pytest.raises(ValueError, match="^unknown location_policy \"Native\"; expected 'native' or 'fix_missing'$"):
        qn.materialization_workspace_to_source(bundled, ws, "Native")
