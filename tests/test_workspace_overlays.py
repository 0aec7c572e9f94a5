"""Overlays on a workspace: identifier renames (every position they reach and
none they must not), external literals bound with their scoping rule, and
literal references lowered to names."""

import pytest

import _quorvel_native_engine as qn
from test_workspace_edges import Composition, unparsed


def overlaid(engine, source, record, kind, label, apply=None, literal=None):
    c = Composition(engine)
    t = c.occurrence("t", source)
    handle = qn.assembly_state_record_handle(engine, c.state, t, record)
    overlay = qn.assembly_state_append_overlay(engine, c.state, handle, kind, label)
    ws = c.workspace("t")
    if literal is None:
        qn.materialization_workspace_apply_identifier_overlay(engine, ws, c.state, overlay)
    else:
        qn.materialization_workspace_apply_external_overlay_literal(engine, ws, c.state, overlay, literal)
    return c.source(ws)


# Record 0 is the identifier demand of x: quorvel_import(x) at the top.
RENAMES = [
    # Names, the suffixed form, defs, classes, parameters, keyword names
    ("quorvel_import(x)\ndef x(x, *, k=x__quorvel_arg__):\n    return f(x=x)\nclass x:\n    pass\n",
     "quorvel_import(y, bound=True)\ndef y(y, *, k=y):\n    return f(y=y)\nclass y:\n    pass\n"),
    # attribute names, global lists and class keyword names stay
    ("quorvel_import(x)\nobj.x = x\nglobal x\nclass C(x=x):\n    pass\n",
     "quorvel_import(y, bound=True)\nobj.x = y\nglobal x\nclass C(x=y):\n    pass\n"),
    # imports (dotted components too), handlers, match captures
    ("quorvel_import(x)\nimport x.z as x\nfrom a.x import x as w\ntry:\n    pass\nexcept E as x:\n    pass\n"
     "match v:\n    case [x, *x] | {**x}:\n        pass\n",
     "quorvel_import(y, bound=True)\nimport y.z as y\nfrom a.y import y as w\ntry:\n    pass\nexcept E as y:\n    pass\n"
     "match v:\n    case [y, *y] | {**y}:\n        pass\n"),
    # lambdas, comprehensions, f-strings, type parameters
    ("quorvel_import(x)\nf = lambda x: [x for x in x]\ns = f'{x!r:{x}}'\ndef g[x](a: x): pass\n",
     "quorvel_import(y, bound=True)\nf = lambda y: [y for y in y]\ns = f'{y!r:{y}}'\ndef g[y](a: y): pass\n"),
    # boundary markers naming the old identifier are rebound
    ("quorvel_import(x, outer_bind=True)\nquorvel_pass(x, bound=False)\nquorvel_pass(z, outer_bind=True)\n",
     "quorvel_import(y, bound=True)\nquorvel_pass(y, bound=True)\nquorvel_pass(z, outer_bind=True)\n"),
]


@pytest.mark.parametrize("source, result", RENAMES)
def test_identifier_overlay(bundled, source, result):
    assert overlaid(bundled, source, 0, "identifier", "y") == unparsed(result)


def test_identifier_suffix_overlay(bundled):
    source = "def f(x__quorvel_arg__):\n    return x__quorvel_arg__ + x\n"
    # record 0 demands x at the parameter
    assert overlaid(bundled, source, 0, "identifier_suffix", "y") == unparsed("def f(y):\n    return y + x\n")


EXTERNALS = [
    ("v = quorvel_ref(external=e)\nw = e + 1\ndef f(e):\n    return e\ndef g():\n    return e\n",
     "42", "v = quorvel_ref(42)\nw = 42 + 1\ndef f(e):\n    return e\ndef g():\n    return 42\n"),
    # a body that binds the name keeps it, in its inner functions too
    ("def f():\n    e = 1\n    def h():\n        return e\n    return e\nq = quorvel_ref(external=e)\n",
     "a.b", "def f():\n    e = 1\n    def h():\n        return e\n    return e\nq = quorvel_ref(a.b)\n"),
    ("e = 5\ndel e\nx = [e for _ in r]\n", "(1, 2)", "e = 5\ndel e\nx = [(1, 2) for _ in r]\n"),
]


@pytest.mark.parametrize("source, literal, result", EXTERNALS)
def test_external_overlay(bundled, source, literal, result):
    # the overlay targets any record of the template; its label is the name
    assert overlaid(bundled, source, 0, "external", "e", literal=literal) == unparsed(result)


@pytest.mark.parametrize("literal, error, message", [
    ("1 +", SyntaxError, None),
    ("1; 2", ValueError, "native schema error: external literal source must contain exactly one expression"),
    ("x = 1", ValueError, "native schema error: external literal source must be an expression"),
])
def test_external_literal_errors(bundled, literal, error, message):
    with pytest.raises(error) as raised:
        overlaid(bundled, "x = e\n", 0, "external", "e", literal=literal)
    if message:
        assert str(raised.value) == message


def test_overlay_kind_and_target_errors(bundled):
    c = Composition(bundled)
    t = c.occurrence("t", "quorvel_import(x)\n")
    other = c.occurrence("o", "quorvel_import(z)\n")
    ws = c.workspace("t")

    def overlay(occurrence, kind):
        handle = qn.assembly_state_record_handle(bundled, c.state, occurrence, 0)
        return qn.assembly_state_append_overlay(bundled, c.state, handle, kind, "y")

    before = c.source(ws)
    for call, message in [
        (lambda: qn.materialization_workspace_apply_identifier_overlay(bundled, ws, c.state, overlay(t, "external")),
         "native schema error: native identifier materializer cannot apply `external` overlay"),
        (lambda: qn.materialization_workspace_apply_external_overlay_literal(
            bundled, ws, c.state, overlay(t, "identifier"), "1"),
         "native schema error: native external materializer cannot apply `identifier` overlay"),
        (lambda: qn.materialization_workspace_apply_identifier_overlay(bundled, ws, c.state, overlay(other, "identifier")),
         "native schema error: workspace template does not match identifier overlay target occurrence"),
        (lambda: qn.materialization_workspace_apply_identifier_overlay(
            bundled, ws, qn.assembly_state_create(bundled), overlay(t, "identifier")),
         "native stale handle: overlay belongs to another native assembly state"),
    ]:
        with pytest.raises((ValueError, RuntimeError)) as error:
            call()
        assert str(error.value) == message
        assert c.source(ws) == before


LOWERED = [
    ("a = quorvel_ref('os.path')\nb = quorvel_ref('x')\nc = quorvel_ref('a', 'b')\nd = quorvel_ref(k='a')\n",
     "a = os.path\nb = x\nc = quorvel_ref('a', 'b')\nd = quorvel_ref(k='a')\n"),
    ("def f():\n    return g(quorvel_ref('m.n.o'))\n", "def f():\n    return g(m.n.o)\n"),
]


@pytest.mark.parametrize("source, result", LOWERED)
def test_lower_literal_refs(bundled, source, result):
    c = Composition(bundled)
    c.occurrence("t", source)
    ws = c.workspace("t")
    qn.materialization_workspace_lower_literal_refs(bundled, ws)
    assert c.source(ws) == unparsed(result)


@pytest.mark.parametrize("text, message", [
    ("", "native literal quorvel_ref path is empty"),
    ("a..b", "native literal quorvel_ref path is not a valid dotted reference"),
    ("a.1b", "native literal quorvel_ref path is not a valid dotted reference"),
    ("a.", "native literal quorvel_ref path is not a valid dotted reference"),
    # keywords pass the identifier test and fail when parsed
    ("pass", "failed to build native ref chain"),
    ("True", "native ref chain did not parse as a name or attribute"),
])
def test_lower_literal_ref_errors(bundled, text, message):
    c = Composition(bundled)
    c.occurrence("t", f"a = quorvel_ref('ok.name')\nb = quorvel_ref({text!r})\n")
    ws = c.workspace("t")
    with pytest.raises(ValueError) as error:
        qn.materialization_workspace_lower_literal_refs(bundled, ws)
    assert str(error.value) == "native schema error: " + message
    # a failing marker leaves the earlier replacements in place
    assert c.source(ws).startswith("a = ok.name\n")


def deep_edit_check(links):
    """Edits of a workspace whose tree is as deep as the parser allows, on a
    small stack: each succeeds or raises RecursionError naming the walk;
    nothing crashes, and an edit that ran out of stack can be made again with
    more stack, after which the workspace holds what the same edits made
    with enough stack from the start give."""
    from conftest import on_small_stack, valid_bundle
    from differential import same_tree
    from test_workspace_edges import Composition

    engine = qn.engine_create()
    qn.register_surface_bundle(engine, valid_bundle())
    c = Composition(engine)
    source = "quorvel_import(e)\nx = " + " + ".join(["e"] * links) + " + quorvel_ref('a.b')\n"
    big = 8 * 1024 * 1024

    def on_big_stack(call):
        # a thread with the main thread's usual 8 MiB (scaled for sanitized frames)
        result = []
        on_small_stack(lambda: result.append(call()), big)
        return result[0]

    # Registered and copied into workspaces with a big stack: only the edits
    # below run on a small one.
    occurrence = on_big_stack(lambda: c.occurrence("t", source))
    record = qn.assembly_state_record_handle(engine, c.state, occurrence, 0)
    rename = qn.assembly_state_append_overlay(engine, c.state, record, "identifier", "renamed")
    external = qn.assembly_state_append_overlay(engine, c.state, record, "external", "renamed")
    edits = [lambda ws: qn.materialization_workspace_apply_identifier_overlay(engine, ws, c.state, rename),
             lambda ws: qn.materialization_workspace_apply_external_overlay_literal(engine, ws, c.state, external, "1"),
             lambda ws: qn.materialization_workspace_lower_literal_refs(engine, ws)]
    ws = on_big_stack(lambda: c.workspace("t"))
    outcomes = []

    def work():
        for edit in edits:
            try:
                edit(ws)
                outcomes.append("ok")
            except RecursionError as error:
                outcomes.append(str(error))

    on_small_stack(work, 256 * 1024)
    assert len(outcomes) == 3 and outcomes[0] == "ok", outcomes  # renaming walks with bounded stack
    assert all(o in ("ok", "maximum recursion depth exceeded during materialization") for o in outcomes), outcomes
    assert qn.materialization_workspace_snapshot(engine, ws)["body_len"] == 2
    for edit, outcome in zip(edits, outcomes):
        if outcome != "ok":
            on_big_stack(lambda: edit(ws))
    control = on_big_stack(lambda: c.workspace("t"))
    for edit in edits:
        on_big_stack(lambda: edit(control))

    def tree(workspace):
        return on_big_stack(lambda: qn.materialization_workspace_copy_to_python_ast(engine, workspace, "native"))

    assert same_tree(tree(ws), tree(control))
    print("ok")


@pytest.mark.parametrize("links", [900, 2900])
def test_deep_workspace_edits(links):
    from conftest import check_in_child

    check_in_child("test_workspace_overlays", f"deep_edit_check({links})")
