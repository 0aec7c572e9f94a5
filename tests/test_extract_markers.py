"""The marker vocabulary: which records each marker form declares, in walk
order, and the exact message of every rule violation."""

import pytest

import _quorvel_native_engine as qn
from conftest import records, valid_bundle

ROOT = ("production.block", "__block__", ".", 1, [])
EXPR = ("production.expression", "__expr__", "body[0]/value", 1, [])


@pytest.fixture
def bundled():
    engine = qn.engine_create()
    qn.register_surface_bundle(engine, valid_bundle())
    return engine


def schema_error(engine, source):
    with pytest.raises(ValueError) as info:
        qn.extract_template_snapshot(engine, source)
    message = str(info.value)
    assert message.startswith("native schema error: ")
    return message[len("native schema error: "):]


# --- holes and contexts -------------------------------------------------------

HOLE_CASES = [
    (
        "x = f(quorvel_hole(a), *quorvel_hole(b), **quorvel_hole(c))",
        [
            ("hole.expr", "a", "body[0]/value/args[0]", 1, []),
            ("hole.positional_variadic", "b", "body[0]/value/args[1]/value", 1, []),
            ("hole.named_variadic", "c", "body[0]/value/keywords[0]/value", 1, []),
            ROOT,
        ],
    ),
    ("quorvel_hole(d)", [("hole.block", "d", "body[0]/value", 1, []), EXPR, ROOT]),
    ("y = [*quorvel_hole(e)]", [("hole.positional_variadic", "e", "body[0]/value/elts[0]/value", 1, []), ROOT]),
    ("{**quorvel_hole(f)}", [("hole.named_variadic", "f", "body[0]/value/values[0]", 1, []), EXPR, ROOT]),
    # plain contexts: operands, subscripts, keyed dict values, assignment values
    (
        "z = quorvel_hole(a) + x[quorvel_hole(b)] + {k: quorvel_hole(c)}[k]",
        [
            ("hole.expr", "a", "body[0]/value/left/left", 1, []),
            ("hole.expr", "b", "body[0]/value/left/right/slice", 1, []),
            ("hole.expr", "c", "body[0]/value/right/value/values[0]", 1, []),
            ROOT,
        ],
    ),
    # a named keyword value is an argument; a nested call argument too
    (
        "f(k=quorvel_hole(a), g=h(quorvel_hole(b)))",
        [
            ("hole.expr", "a", "body[0]/value/keywords[0]/value", 1, []),
            ("hole.expr", "b", "body[0]/value/keywords[1]/value/args[0]", 1, []),
            EXPR,
            ROOT,
        ],
    ),
    # the value under * in a tuple target and in a set
    ("{*quorvel_hole(a)}", [("hole.positional_variadic", "a", "body[0]/value/elts[0]/value", 1, []), EXPR, ROOT]),
    # only the statement value itself is in statement context
    ("[quorvel_hole(a)]", [("hole.expr", "a", "body[0]/value/elts[0]", 1, []), EXPR, ROOT]),
    # markers nested in marker arguments are found too
    (
        "quorvel_hole(n, quorvel_hole(a), quorvel_hole(b))",
        [
            ("hole.block", "n", "body[0]/value", 1, []),
            ("hole.expr", "a", "body[0]/value/args[1]", 1, []),
            ("hole.expr", "b", "body[0]/value/args[2]", 1, []),
            EXPR,
            ROOT,
        ],
    ),
    (
        "with quorvel_hole(h) as quorvel_fallback:\n    quorvel_hole(inner)\n",
        [("hole.block", "h", "body[0]", 1, []), ("hole.block", "inner", "body[0]/body[0]/value", 2, []), ROOT],
    ),
    # only the first with item is examined; other items are never walked
    ("with a, quorvel_hole(h):\n    pass\n", [ROOT]),
]


@pytest.mark.parametrize("source, expected", HOLE_CASES)
def test_holes_by_context(bundled, source, expected):
    assert records(bundled, source) == expected


# --- quorvel_insert -------------------------------------------------------------

INSERT_CASES = [
    (
        "g(quorvel_insert(t, v))",
        [
            ("hole.expr", "t", "body[0]/value/args[0]", 1, []),
            ("production.supply", "t", "body[0]/value/args[0]", 1, []),
            EXPR,
            ROOT,
        ],
    ),
    ("z = quorvel_insert(t, v)", [("production.supply", "t", "body[0]/value", 1, []), ROOT]),
    # statement context: the supply only, and no expression production
    ("quorvel_insert(t, v)", [("production.supply", "t", "body[0]/value", 1, []), ROOT]),
    (
        "g(*quorvel_insert(t, v), **quorvel_insert(u, w))",
        [
            ("hole.positional_variadic", "t", "body[0]/value/args[0]/value", 1, []),
            ("production.supply", "t", "body[0]/value/args[0]/value", 1, []),
            ("hole.named_variadic", "u", "body[0]/value/keywords[0]/value", 1, []),
            ("production.supply", "u", "body[0]/value/keywords[0]/value", 1, []),
            EXPR,
            ROOT,
        ],
    ),
    # accepted keywords of the expression form; the value is walked
    (
        "z = quorvel_insert(t, v__quorvel_arg__, order=3, pyimport=(quorvel_pyimport(m),))",
        [
            ("production.supply", "t", "body[0]/value", 1, []),
            ("identifier.demand", "v", "body[0]/value/args[1]", 1, []),
            ROOT,
        ],
    ),
]


@pytest.mark.parametrize("source, expected", INSERT_CASES)
def test_expression_form_insert(bundled, source, expected):
    assert records(bundled, source) == expected


DECORATOR_CASES = [
    # a hole declared earlier is repeated at the decorator, with the def's owner
    (
        "def f(p__quorvel_param_hole__): pass\n@quorvel_insert(p)\ndef g(): pass\n",
        [
            ("hole.params", "p", "body[0]/args/args[0]", 1, ["f"]),
            ("hole.params", "p", "body[1]/decorator_list[0]", 2, ["g"]),
            ROOT,
        ],
    ),
    (
        "with quorvel_hole(b) as quorvel_fallback:\n    pass\n"
        "@other\n@quorvel_insert(b, kind='block', ref=r, order=2)\nclass C: pass\n",
        [("hole.block", "b", "body[0]", 1, []), ("hole.block", "b", "body[1]/decorator_list[1]", 4, ["C"]), ROOT],
    ),
    (
        "if a:\n    pass\nelif quorvel_elif(e):\n    pass\n@quorvel_insert(e)\ndef f(): pass\n",
        [
            ("hole.elif", "e", "body[0]/orelse[0]/test", 3, []),
            ("hole.elif", "e", "body[1]/decorator_list[0]", 5, ["f"]),
            ROOT,
        ],
    ),
    # nothing earlier of that name (an expression hole does not count)
    ("f(quorvel_hole(t))\n@quorvel_insert(t)\ndef g(): pass\n", [("hole.expr", "t", "body[0]/value/args[0]", 1, []), ROOT]),
    # the def's own parameters come after its decorators
    # (a decorated def's own line is the line of `def`)
    ("@quorvel_insert(p)\ndef g(p__quorvel_param_hole__): pass\n",
     [("hole.params", "p", "body[0]/args/args[0]", 2, ["g"]), ("production.block", "__block__", ".", 2, [])]),
    # its arguments are not walked
    ("@quorvel_insert(a__quorvel_arg__)\ndef g(): pass\n", [("production.block", "__block__", ".", 2, [])]),
    # inserts come before parameters and body, other decorators after the body
    (
        "def f(b__quorvel_param_hole__): pass\n"
        "@d__quorvel_arg__\n@quorvel_insert(b)\ndef g(x__quorvel_arg__):\n    y__quorvel_arg__\n",
        [
            ("hole.params", "b", "body[0]/args/args[0]", 1, ["f"]),
            ("hole.params", "b", "body[1]/decorator_list[1]", 3, ["g"]),
            ("identifier.demand", "x", "body[1]/args/args[0]", 4, ["g"]),
            ("identifier.demand", "y", "body[1]/body[0]/value", 5, ["g"]),
            ("identifier.demand", "d", "body[1]/decorator_list[0]", 2, ["g"]),
            ROOT,
        ],
    ),
]


@pytest.mark.parametrize("source, expected", DECORATOR_CASES)
def test_decorator_form_insert(bundled, source, expected):
    assert records(bundled, source) == expected


INSERT_ERRORS = [
    ("quorvel_insert(t)", "quorvel_insert expects 1 positional argument (decorator) or 2 positional arguments (expression)"),
    ("quorvel_insert(t, v, w)", "quorvel_insert expects 1 positional argument (decorator) or 2 positional arguments (expression)"),
    ("@quorvel_insert(t, v)\ndef f(): pass", "quorvel_insert expects 1 positional argument (decorator) or 2 positional arguments (expression)"),
    ("@quorvel_insert()\nclass C: pass", "quorvel_insert expects 1 positional argument (decorator) or 2 positional arguments (expression)"),
    ("quorvel_insert('t', v)", "quorvel_insert name argument must be a bare identifier"),
    ("@quorvel_insert(t.x)\ndef f(): pass", "quorvel_insert name argument must be a bare identifier"),
    ("quorvel_insert(t, v, **m)", "quorvel_insert does not accept **kwargs"),
    ("quorvel_insert(t, v, ref=r)", "quorvel_insert ref= is only valid on decorator-form shells"),
    ("quorvel_insert(t, v, kind='block')", "quorvel_insert kind= is only valid on decorator-form shells"),
    ("@quorvel_insert(t, kind='loop')\ndef f(): pass", "quorvel_insert kind= must be the literal string 'block', 'elif', or 'params'"),
    ("@quorvel_insert(t, kind=k)\ndef f(): pass", "quorvel_insert kind= must be a string constant"),
    ("@quorvel_insert(t, kind=b'block')\ndef f(): pass", "quorvel_insert kind= must be a string constant"),
    # only the last kind must name an insert kind; every kind must be a string
    ("@quorvel_insert(t, kind='loop', kind=k)\ndef f(): pass", "quorvel_insert kind= must be a string constant"),
    ("@quorvel_insert(t, kind='block', kind='loop')\ndef f(): pass", "quorvel_insert kind= must be the literal string 'block', 'elif', or 'params'"),
    ("quorvel_insert(t, v, order='1')", "quorvel_insert order must be an integer constant"),
    ("@quorvel_insert(t, order=-1)\ndef f(): pass", "quorvel_insert order must be an integer constant"),
    ("@quorvel_insert(t, pyimport=())\ndef f(): pass", "quorvel_insert pyimport= is only valid on expression-form inserts"),
    ("quorvel_insert(t, v, pyimport=[quorvel_pyimport(m)])", "quorvel_insert pyimport= must be a tuple"),
    ("quorvel_insert(t, v, pyimport=(quorvel_pyimport(m), m.quorvel_pyimport()))", "quorvel_insert pyimport= entries must be quorvel_pyimport(...) calls"),
    ("quorvel_insert(t, v, colour=1)", "quorvel_insert does not accept keyword `colour`"),
    # keywords are checked in order
    ("quorvel_insert(t, v, colour=1, ref=r)", "quorvel_insert does not accept keyword `colour`"),
    ("quorvel_insert(t, v, ref=r, colour=1)", "quorvel_insert ref= is only valid on decorator-form shells"),
    # the count comes before the name, the name before the keywords
    ("quorvel_insert('t', ref=r)", "quorvel_insert expects 1 positional argument (decorator) or 2 positional arguments (expression)"),
    ("quorvel_insert('t', v, ref=r)", "quorvel_insert name argument must be a bare identifier"),
]


@pytest.mark.parametrize("source, message", INSERT_ERRORS)
def test_insert_rules(bundled, source, message):
    assert schema_error(bundled, source) == message


# --- direct-call markers ---------------------------------------------------------

CALL_CASES = [
    ("quorvel_bind_external(b)", [("external.bind", "b", "body[0]/value", 1, []), EXPR, ROOT]),
    (
        "x = quorvel_ref(1, external=ext, external=other)",
        [("external.bind", "ext", "body[0]/value/args[0]", 1, []), ROOT],
    ),
    (
        "x = obj__quorvel_arg__.quorvel_ref(external=ext)",
        # the attribute form is applied after its callee was walked
        [("identifier.demand", "obj", "body[0]/value/func/value", 1, []),
         ("external.bind", "ext", "body[0]/value/args[0]", 1, []), ROOT],
    ),
    ("x = quorvel_ref(1)", [ROOT]),
    ("x = obj.ref(external=1)", [ROOT]),
    (
        "quorvel_import(x__quorvel_arg__)",
        [("identifier.demand", "x", "body[0]/value", 1, []), ("identifier.demand", "x", "body[0]/value/args[0]", 1, []), ROOT],
    ),
    (
        "quorvel_import(__quorvel_assign__x)",
        [("identifier.demand", "__quorvel_assign__x", "body[0]/value", 1, []),
         ("identifier.supply", "__quorvel_assign__x", "body[0]/value", 1, []), ROOT],
    ),
    (
        "quorvel_export(x__quorvel_arg__)",
        [("identifier.supply", "x__quorvel_arg__", "body[0]/value", 1, []),
         ("identifier.demand", "x", "body[0]/value/args[0]", 1, []), ROOT],
    ),
    (
        "quorvel_export(__quorvel_assign__y)\nquorvel_pass(__quorvel_assign__y)\nquorvel_pass(__quorvel_assign__z)\n",
        [
            ("identifier.demand", "__quorvel_assign__y", "body[0]/value", 1, []),
            ("identifier.supply", "__quorvel_assign__y", "body[0]/value", 1, []),
            ("identifier.demand", "__quorvel_assign__y", "body[1]/value", 2, []),
            ("identifier.supply", "__quorvel_assign__y", "body[1]/value", 2, []),
            ("identifier.demand", "__quorvel_assign__z", "body[2]/value", 3, []),
            ("production.block", "__block__", ".", 2, []),
        ],
    ),
    # quorvel_pass looks only at supplies already emitted
    (
        "quorvel_pass(__quorvel_assign__y)\nquorvel_export(__quorvel_assign__y)\n",
        [
            ("identifier.demand", "__quorvel_assign__y", "body[0]/value", 1, []),
            ("identifier.demand", "__quorvel_assign__y", "body[1]/value", 2, []),
            ("identifier.supply", "__quorvel_assign__y", "body[1]/value", 2, []),
            EXPR,
            ROOT,
        ],
    ),
    ("quorvel_pass(v__quorvel_arg__)\n", [("identifier.demand", "v", "body[0]/value", 1, []),
                                         ("identifier.demand", "v", "body[0]/value/args[0]", 1, []), EXPR, ROOT]),
    # inert markers and ordinary names
    ("quorvel_pyimport(m)\nquorvel_comment('x')\nquorvel_for(1)\nquorvel(1)\nfquorvel_hole(1)\n",
     [("production.block", "__block__", ".", 2, [])]),
    ("x = obj.quorvel_hole(1)", [ROOT]),
]


@pytest.mark.parametrize("source, expected", CALL_CASES)
def test_direct_call_markers(bundled, source, expected):
    assert records(bundled, source) == expected


KEEP_CASES = [
    ("f(quorvel_keep(n))", [EXPR, ROOT]),
    # argument context does not even read the name
    ("f(quorvel_keep())", [EXPR, ROOT]),
    ("quorvel_keep(n)\nif x:\n    quorvel_export(n)\n",
     [("identifier.supply", "n", "body[0]/value", 1, []), ("identifier.supply", "n", "body[1]/body[0]/value", 3, []),
      ("production.block", "__block__", ".", 2, [])]),
    ("quorvel_keep(n)\nquorvel_import(n)\n",
     [("identifier.demand", "n", "body[0]/value", 1, []), ("identifier.demand", "n", "body[1]/value", 2, []), ROOT]),
    # export wins over import
    ("quorvel_keep(n)\nquorvel_import(n)\nquorvel_export(n)\n",
     [("identifier.supply", "n", "body[0]/value", 1, []), ("identifier.demand", "n", "body[1]/value", 2, []),
      ("identifier.supply", "n", "body[2]/value", 3, []), ROOT]),
    # the assignment-carrier prefix: demand first, never the import demand
    ("quorvel_keep(__quorvel_assign__n)\nquorvel_import(__quorvel_assign__n)\n",
     [("identifier.demand", "__quorvel_assign__n", "body[0]/value", 1, []),
      ("identifier.demand", "__quorvel_assign__n", "body[1]/value", 2, []),
      ("identifier.supply", "__quorvel_assign__n", "body[1]/value", 2, []), ROOT]),
    ("quorvel_keep(__quorvel_assign__)\n", [("identifier.demand", "__quorvel_assign__", "body[0]/value", 1, []), ROOT]),
    # name sets: calls inside a loop, a try or a def's defaults do not count
    ("quorvel_keep(n)\nfor x in y:\n    quorvel_export(n)\n",
     [("identifier.supply", "n", "body[1]/body[0]/value", 3, []), ROOT]),
    ("quorvel_keep(n)\ntry:\n    quorvel_import(n)\nexcept E:\n    pass\n",
     [("identifier.demand", "n", "body[1]/body[0]/value", 3, []), ("production.block", "__block__", ".", 2, [])]),
    ("quorvel_keep(n)\ndef f(a=quorvel_export(n)): pass\n",
     [("identifier.supply", "n", "body[1]/args/defaults[0]", 2, ["f"]), ("production.block", "__block__", ".", 2, [])]),
    # ... but they do anywhere inside an entered expression, and in with items
    ("quorvel_keep(n)\nx = [lambda: quorvel_export(n)]\n",
     [("identifier.supply", "n", "body[0]/value", 1, []),
      ("identifier.supply", "n", "body[1]/value/elts[0]/body", 2, []), ("production.block", "__block__", ".", 2, [])]),
    ("quorvel_keep(n)\nwith quorvel_export(n):\n    pass\n",
     [("identifier.supply", "n", "body[0]/value", 1, []), ("production.block", "__block__", ".", 2, [])]),
    # only bare-name calls count
    ("quorvel_keep(n)\nm.quorvel_export(n)\n", [("production.expression", "__expr__", "body[1]/value", 2, []),
                                                 ("production.block", "__block__", ".", 2, [])]),
]


@pytest.mark.parametrize("source, expected", KEEP_CASES)
def test_keep_and_name_sets(bundled, source, expected):
    assert records(bundled, source) == expected


NAME_ARGUMENT_ERRORS = [
    ("quorvel_hole()", "quorvel_hole requires a name argument"),
    ('quorvel_hole("a")', "quorvel_hole name argument must be a bare identifier"),
    ("quorvel_hole(*a)", "quorvel_hole name argument must be a bare identifier"),
    ("quorvel_hole(k=a)", "quorvel_hole requires a name argument"),
    ("quorvel_bind_external(a.b)", "quorvel_bind_external name argument must be a bare identifier"),
    ("quorvel_import()", "quorvel_import requires a name argument"),
    ("x = quorvel_export(1)", "quorvel_export name argument must be a bare identifier"),
    ("quorvel_pass()", "quorvel_pass requires a name argument"),
    ("quorvel_keep(1)", "quorvel_keep name argument must be a bare identifier"),
    ("if a:\n    pass\nelif quorvel_elif():\n    pass", "quorvel_elif requires a name argument"),
    ("if a:\n    pass\nelif quorvel_elif(e.f):\n    pass", "quorvel_elif name argument must be a bare identifier"),
    ("with quorvel_hole() as quorvel_fallback:\n    pass", "quorvel_hole requires a name argument"),
    ("with quorvel_hole(h):\n    pass", "defaulted block holes require `as quorvel_fallback`"),
    ("with quorvel_hole(h) as other:\n    pass", "defaulted block holes require `as quorvel_fallback`"),
    ("with quorvel_hole(h) as (quorvel_fallback):\n    x", None),
    ("with quorvel_hole(h) as x.quorvel_fallback:\n    pass", "defaulted block holes require `as quorvel_fallback`"),
    # the fallback binding is checked before the name
    ("with quorvel_hole() as other:\n    pass", "defaulted block holes require `as quorvel_fallback`"),
    ("x = quorvel_ref(1, external='s')", "quorvel_ref external argument must be a bare identifier"),
    ("x = a.quorvel_ref(external=b.c)", "quorvel_ref external argument must be a bare identifier"),
    ("quorvel_elif(x)", "unsupported native direct call marker: quorvel_elif"),
    ("x = quorvel_params()", "unsupported native direct call marker: quorvel_params"),
    ("quorvel_other()", "unsupported native direct call marker: quorvel_other"),
    ("quorvel_()", "unsupported native direct call marker: quorvel_"),
    ("def f(a=quorvel_fallback()): pass", "unsupported native direct call marker: quorvel_fallback"),
]


@pytest.mark.parametrize("source, message", [c for c in NAME_ARGUMENT_ERRORS if c[1] is not None])
def test_marker_call_errors(bundled, source, message):
    assert schema_error(bundled, source) == message


def test_parenthesised_fallback_is_still_a_bare_name(bundled):
    assert records(bundled, "with quorvel_hole(h) as (quorvel_fallback):\n    x")[0][:3] == ("hole.block", "h", "body[0]")


# --- quorvel_funcargs --------------------------------------------------------------

FUNCARGS_ERRORS = [
    ("quorvel_funcargs(a, __quorvel_ph_1__=quorvel_import(x))",
     "quorvel_funcargs directive placeholders must be contiguous and ordered from __quorvel_ph_0__"),
    ("quorvel_funcargs(__quorvel_ph_1__=quorvel_import(x), __quorvel_ph_0__=quorvel_import(y))",
     "quorvel_funcargs directive placeholders must be contiguous and ordered from __quorvel_ph_0__"),
    ("quorvel_funcargs(__quorvel_ph_0__=quorvel_import(x), __quorvel_ph_0__=quorvel_import(y))",
     "quorvel_funcargs directive placeholders must be contiguous and ordered from __quorvel_ph_0__"),
    ("quorvel_funcargs(a, __quorvel_ph_01__=quorvel_import(x))",
     "quorvel_funcargs directive placeholder names must match __quorvel_ph_{N}__"),
    ("quorvel_funcargs(__quorvel_ph_=quorvel_import(x))",
     "quorvel_funcargs directive placeholder names must match __quorvel_ph_{N}__"),
    ("quorvel_funcargs(__quorvel_ph__=quorvel_import(x))",
     "quorvel_funcargs directive placeholder names must match __quorvel_ph_{N}__"),
    ("quorvel_funcargs(__quorvel_ph_0_=quorvel_import(x))",
     "quorvel_funcargs directive placeholder names must match __quorvel_ph_{N}__"),
    ("quorvel_funcargs(__quorvel_ph_x__=quorvel_import(x))",
     "quorvel_funcargs directive placeholder names must match __quorvel_ph_{N}__"),
    ("quorvel_funcargs(__quorvel_ph_18446744073709551616__=quorvel_import(x))",
     "quorvel_funcargs directive placeholder names must match __quorvel_ph_{N}__"),
    ("quorvel_funcargs(a, __quorvel_ph_0__=foo())",
     "quorvel_funcargs directive placeholders may only carry direct quorvel_import(...) or quorvel_export(...) calls"),
    ("quorvel_funcargs(__quorvel_ph_0__=m.quorvel_import(x))",
     "quorvel_funcargs directive placeholders may only carry direct quorvel_import(...) or quorvel_export(...) calls"),
    ("quorvel_funcargs(a, b=quorvel_export(y))",
     "quorvel_import(...) / quorvel_export(...) are only valid as direct __quorvel_ph_{N}__= carriers inside quorvel_funcargs(...)"),
    ("quorvel_funcargs(f(g(quorvel_import(y))))",
     "quorvel_import(...) / quorvel_export(...) are only valid as direct __quorvel_ph_{N}__= carriers inside quorvel_funcargs(...)"),
    ("quorvel_funcargs(**{'a': quorvel_import(y)})",
     "quorvel_import(...) / quorvel_export(...) are only valid as direct __quorvel_ph_{N}__= carriers inside quorvel_funcargs(...)"),
    ("quorvel_funcargs(_=1)",
     "keyword `_` is reserved inside quorvel_funcargs(...); use __quorvel_ph_{N}__=quorvel_import/export(...) for payload-local directives"),
    # positional arguments are checked before any keyword
    ("quorvel_funcargs(quorvel_export(y), _=1)",
     "quorvel_import(...) / quorvel_export(...) are only valid as direct __quorvel_ph_{N}__= carriers inside quorvel_funcargs(...)"),
    # per keyword: directive calls outside a placeholder, then `_`
    ("quorvel_funcargs(_=quorvel_export(y))",
     "quorvel_import(...) / quorvel_export(...) are only valid as direct __quorvel_ph_{N}__= carriers inside quorvel_funcargs(...)"),
    # keywords are checked one at a time, in order; contiguity last
    ("quorvel_funcargs(_=1, b=quorvel_export(y))",
     "keyword `_` is reserved inside quorvel_funcargs(...); use __quorvel_ph_{N}__=quorvel_import/export(...) for payload-local directives"),
    ("quorvel_funcargs(__quorvel_ph_1__=quorvel_import(x), _=1)",
     "keyword `_` is reserved inside quorvel_funcargs(...); use __quorvel_ph_{N}__=quorvel_import/export(...) for payload-local directives"),
]


@pytest.mark.parametrize("source, message", FUNCARGS_ERRORS)
def test_funcargs_directive_rules(bundled, source, message):
    assert schema_error(bundled, source) == message


def test_funcargs_placeholders_carry_directives(bundled):
    source = "quorvel_funcargs(a, *b, __quorvel_ph_0__=quorvel_import(x), k=1, __quorvel_ph_1__=quorvel_export(y__quorvel_arg__))"
    assert records(bundled, source) == [
        ("identifier.demand", "x", "body[0]/value/keywords[0]/value", 1, []),
        ("identifier.supply", "y__quorvel_arg__", "body[0]/value/keywords[2]/value", 1, []),
        ("identifier.demand", "y", "body[0]/value/keywords[2]/value/args[0]", 1, []),
        ("production.funcargs", "__funcargs__", "body[0]/value", 1, []),
    ]


# --- reserved identifiers ------------------------------------------------------------

IDENTIFIER_CASES = [
    (
        "def f(a__quorvel_param_hole__, b__quorvel_arg__): pass",
        [("hole.params", "a", "body[0]/args/args[0]", 1, ["f"]), ("identifier.demand", "b", "body[0]/args/args[1]", 1, ["f"]), ROOT],
    ),
    # the affixes alone name the empty identifier
    (
        "def f(__quorvel_param_hole__): __quorvel_arg__",
        [("hole.params", "", "body[0]/args/args[0]", 1, ["f"]), ("identifier.demand", "", "body[0]/body[0]/value", 1, ["f"]), ROOT],
    ),
    ("quorvel_arg__ = _quorvel_arg__", [ROOT]),
    (
        "def f(a: t__quorvel_arg__ = d__quorvel_arg__, /, b=e__quorvel_arg__, *v__quorvel_arg__, "
        "k=kd__quorvel_arg__, **kw__quorvel_param_hole__) -> r__quorvel_arg__: pass",
        [
            ("identifier.demand", "t", "body[0]/args/posonlyargs[0]/annotation", 1, ["f"]),
            ("identifier.demand", "d", "body[0]/args/defaults[0]", 1, ["f"]),
            ("identifier.demand", "e", "body[0]/args/defaults[1]", 1, ["f"]),
            ("identifier.demand", "kd", "body[0]/args/kw_defaults[0]", 1, ["f"]),
            ("identifier.demand", "v", "body[0]/args/vararg", 1, ["f"]),
            ("hole.params", "kw", "body[0]/args/kwarg", 1, ["f"]),
            ROOT,
        ],
    ),
    # defaults are numbered as ast.arguments.defaults numbers them
    (
        "def f(a, b=x__quorvel_arg__, *, c, d=y__quorvel_arg__): pass",
        [("identifier.demand", "x", "body[0]/args/defaults[0]", 1, ["f"]),
         ("identifier.demand", "y", "body[0]/args/kw_defaults[1]", 1, ["f"]), ROOT],
    ),
    (
        "x = lambda a__quorvel_arg__=d__quorvel_arg__, *, b__quorvel_param_hole__: c__quorvel_arg__",
        [
            ("identifier.demand", "a", "body[0]/value/args/args[0]", 1, []),
            ("identifier.demand", "d", "body[0]/value/args/defaults[0]", 1, []),
            ("hole.params", "b", "body[0]/value/args/kwonlyargs[0]", 1, []),
            ("identifier.demand", "c", "body[0]/value/body", 1, []),
            ROOT,
        ],
    ),
    (
        "class K__quorvel_arg__(B__quorvel_arg__, meta__quorvel_arg__=M__quorvel_arg__, **kw__quorvel_arg__):\n"
        "    def m__quorvel_arg__(self): pass\n",
        [
            ("identifier.demand", "K", "body[0]", 1, []),
            ("identifier.demand", "B", "body[0]/bases[0]", 1, ["K"]),
            ("identifier.demand", "meta", "body[0]/keywords[0]", 1, ["K"]),
            ("identifier.demand", "M", "body[0]/keywords[0]/value", 1, ["K"]),
            ("identifier.demand", "kw", "body[0]/keywords[1]/value", 1, ["K"]),
            ("identifier.demand", "m", "body[0]/body[0]", 2, ["K"]),
            ROOT,
        ],
    ),
    (
        "f(a__quorvel_arg__=1, **b__quorvel_arg__)",
        [("identifier.demand", "a", "body[0]/value/keywords[0]", 1, []),
         ("identifier.demand", "b", "body[0]/value/keywords[1]/value", 1, []), EXPR, ROOT],
    ),
    (
        "import a__quorvel_arg__ as b__quorvel_arg__, c\nfrom m__quorvel_arg__ import n__quorvel_arg__ as o__quorvel_arg__\n"
        "from . import p__quorvel_arg__\n",
        [
            ("identifier.demand", "a", "body[0]/names[0]", 1, []),
            ("identifier.demand", "b", "body[0]/names[0]", 1, []),
            ("identifier.demand", "m", "body[1]", 2, []),
            ("identifier.demand", "n", "body[1]/names[0]", 2, []),
            ("identifier.demand", "o", "body[1]/names[0]", 2, []),
            ("identifier.demand", "p", "body[2]/names[0]", 3, []),
            ROOT,
        ],
    ),
    # store, delete and augmented targets are names too
    (
        "a__quorvel_arg__ = 1\ndel b__quorvel_arg__\nc__quorvel_arg__ += 1\nd__quorvel_arg__: T = 1\n",
        [
            ("identifier.demand", "a", "body[0]/targets[0]", 1, []),
            ("identifier.demand", "b", "body[1]/targets[0]", 2, []),
            ("identifier.demand", "c", "body[2]/target", 3, []),
            ("identifier.demand", "d", "body[3]/target", 4, []),
            ROOT,
        ],
    ),
]


@pytest.mark.parametrize("source, expected", IDENTIFIER_CASES)
def test_reserved_identifiers(bundled, source, expected):
    assert records(bundled, source) == expected


# --- owner paths ---------------------------------------------------------------------

OWNER_CASES = [
    (
        "class C:\n    def m(self): quorvel_hole(x)\n",
        [("hole.block", "x", "body[0]/body[0]/body[0]/value", 2, ["C", "m"]), ROOT],
    ),
    (
        "def outer__quorvel_keep__():\n    class Inner__quorvel_arg__:\n        async def run__quorvel_param_hole__():\n"
        "            quorvel_hole(h)\n",
        [
            ("identifier.demand", "Inner", "body[0]/body[0]", 2, ["outer"]),
            ("hole.block", "h", "body[0]/body[0]/body[0]/body[0]/value", 4, ["outer", "Inner", "run"]),
            ROOT,
        ],
    ),
    # one suffix is removed, not every suffix
    ("def f__quorvel_keep____quorvel_keep__(): quorvel_hole(h)",
     [("hole.block", "h", "body[0]/body[0]/value", 1, ["f__quorvel_keep__"]), ROOT]),
    # reserved function names: empty owner for their own record, the name for
    # what is inside
    (
        "def quorvel_params(a__quorvel_arg__): pass\nasync def quorvel_elif(): quorvel_hole(h)\n",
        [
            ("production.supply", "quorvel_params", "body[0]", 1, []),
            ("identifier.demand", "a", "body[0]/args/args[0]", 1, ["quorvel_params"]),
            ("production.elif", "quorvel_elif", "body[1]", 2, []),
            ("hole.block", "h", "body[1]/body[0]/value", 2, ["quorvel_elif"]),
            ROOT,
        ],
    ),
]


@pytest.mark.parametrize("source, expected", OWNER_CASES)
def test_owner_paths(bundled, source, expected):
    assert records(bundled, source) == expected


def test_reserved_function_surfaces(bundled):
    snapshot = qn.extract_template_snapshot(bundled, "def quorvel_params(): pass\ndef quorvel_elif(): pass\n")
    assert [(r["inventory_kind"], r["surface_key"]) for r in snapshot["records"]] == [
        ("production.supply", "quorvel.surface.parameter.production"),
        ("production.elif", "quorvel.surface.elif.production"),
        ("production.block", "quorvel.surface.block.production"),
    ]


# --- placement rules -----------------------------------------------------------------

PLACEMENT_ERRORS = [
    ('"""doc"""\nquorvel_pyimport(a)\nx = 1\nquorvel_pyimport(b)\n',
     "quorvel_pyimport(...) at line 4 must appear in the contiguous top-of-Quorvel-scope prefix"),
    ("if x:\n    y = 1\n    quorvel_pyimport(b)\n",
     "quorvel_pyimport(...) at line 3 must appear in the contiguous top-of-Quorvel-scope prefix"),
    ("try:\n    pass\nexcept E:\n    pass\nfinally:\n    f()\n    quorvel_pyimport(b)\n",
     "quorvel_pyimport(...) at line 7 must appear in the contiguous top-of-Quorvel-scope prefix"),
    # what ends the prefix: other constants, relative imports, other calls
    ("b'x'\nquorvel_pyimport(b)\n", "quorvel_pyimport(...) at line 2 must appear in the contiguous top-of-Quorvel-scope prefix"),
    ("from .__future__ import x\nquorvel_pyimport(b)\n",
     "quorvel_pyimport(...) at line 2 must appear in the contiguous top-of-Quorvel-scope prefix"),
    ("import os\nquorvel_pyimport(b)\n", "quorvel_pyimport(...) at line 2 must appear in the contiguous top-of-Quorvel-scope prefix"),
    ("quorvel_for(x)\nquorvel_pyimport(b)\n", "quorvel_pyimport(...) at line 2 must appear in the contiguous top-of-Quorvel-scope prefix"),
    ("m.quorvel_import(x)\nquorvel_pyimport(b)\n",
     "quorvel_pyimport(...) at line 2 must appear in the contiguous top-of-Quorvel-scope prefix"),
    ("x = quorvel_hole(a)\nquorvel_pyimport(b)\n",
     "quorvel_pyimport(...) at line 2 must appear in the contiguous top-of-Quorvel-scope prefix"),
    ("if quorvel_elif(e):\n    pass\n", "quorvel_elif(...) at line 1 is valid only in real elif position"),
    ("if a:\n    pass\nelse:\n    x = 1\n    if quorvel_elif(e):\n        pass\n",
     "quorvel_elif(...) at line 5 is valid only in real elif position"),
    ("if a:\n    if quorvel_elif(e):\n        pass\n", "quorvel_elif(...) at line 2 is valid only in real elif position"),
    ("class C:\n    def f():\n        with x:\n            if quorvel_elif(e):\n                pass\n",
     "quorvel_elif(...) at line 4 is valid only in real elif position"),
    ("if a:\n    pass\nelif quorvel_elif(e):\n    x = 1\n", "quorvel_elif marker body at line 3 must be empty-equivalent"),
    ("if a:\n    pass\nelif quorvel_elif(e):\n    quorvel_comment('c')\n    m.quorvel_comment()\n",
     "quorvel_elif marker body at line 3 must be empty-equivalent"),
    # placement errors win over any error of the walk, wherever they are
    ("quorvel_hole()\nx = 1\nquorvel_pyimport(b)\n",
     "quorvel_pyimport(...) at line 3 must appear in the contiguous top-of-Quorvel-scope prefix"),
    ("quorvel_other()\nif quorvel_elif(e):\n    pass\n", "quorvel_elif(...) at line 2 is valid only in real elif position"),
    # the pyimport check over the whole module runs before the elif checks
    ("if quorvel_elif(e):\n    pass\nx = 1\nquorvel_pyimport(b)\n",
     "quorvel_pyimport(...) at line 4 must appear in the contiguous top-of-Quorvel-scope prefix"),
    # elif checks go statement by statement: position, then body
    ("if a:\n    pass\nelif quorvel_elif(e):\n    x = 1\nif quorvel_elif(f):\n    pass\n",
     "quorvel_elif marker body at line 3 must be empty-equivalent"),
]


@pytest.mark.parametrize("source, message", PLACEMENT_ERRORS)
def test_placement_rules(bundled, source, message):
    assert schema_error(bundled, source) == message


PLACEMENT_OK = [
    # the allowed prefix
    ('"""doc"""\nfrom __future__ import annotations\nquorvel_import(a)\nquorvel_export(b)\nquorvel_keep(c)\n'
     "quorvel_comment('x')\nquorvel_bind_external(d)\nquorvel_pyimport(m)\n"),
    # a nested list starts a fresh prefix
    "x = 1\ndef f():\n    '''doc'''\n    quorvel_pyimport(a)\n    y = 2\n",
    "x = 1\nwith c:\n    quorvel_pyimport(a)\n",
    # loops are not looked into
    "x = 1\nfor i in y:\n    z = 1\n    quorvel_pyimport(a)\n",
    "while x:\n    if quorvel_elif(e):\n        y = 1\n",
    # the first statement of any if's else list is an elif position
    "if a:\n    pass\nelse:\n    if quorvel_elif(e):\n        quorvel_comment('kept')\n        pass\n",
]


@pytest.mark.parametrize("source", PLACEMENT_OK)
def test_placement_accepts(bundled, source):
    records(bundled, source)


# --- walk coverage -----------------------------------------------------------------------

NOT_WALKED = [
    "async def f():\n    async for x in y:\n        quorvel_hole(a)\n",
    "async def f():\n    async with z:\n        quorvel_hole(b)\n",
    "match v:\n    case 1:\n        quorvel_hole(c)\n",
    "try:\n    pass\nexcept* E:\n    quorvel_hole(d)\n",
    "type T__quorvel_arg__ = quorvel_hole(e)\n",
    "def f():\n    global g__quorvel_arg__\n    nonlocal h__quorvel_arg__\n",
    "def f() -> r__quorvel_arg__: pass\n",
    "def f[T__quorvel_arg__](): pass\n",
    "try:\n    pass\nexcept E as n__quorvel_arg__:\n    pass\n",
    "with a__quorvel_arg__ as b__quorvel_arg__:\n    pass\n",
]


@pytest.mark.parametrize("source", NOT_WALKED)
def test_fields_the_walk_does_not_enter(bundled, source):
    assert [r for r in records(bundled, source) if r[0] != "production.block"] == []


WALKED = [
    (
        "for t__quorvel_arg__ in i__quorvel_arg__:\n    b__quorvel_arg__\nelse:\n    o__quorvel_arg__\n",
        ["body[0]/target", "body[0]/iter", "body[0]/body[0]/value", "body[0]/orelse[0]/value"],
    ),
    ("while t__quorvel_arg__:\n    b__quorvel_arg__\nelse:\n    o__quorvel_arg__\n",
     ["body[0]/test", "body[0]/body[0]/value", "body[0]/orelse[0]/value"]),
    (
        "try:\n    t__quorvel_arg__\nexcept E__quorvel_arg__:\n    h__quorvel_arg__\nelse:\n    e__quorvel_arg__\n"
        "finally:\n    f__quorvel_arg__\n",
        ["body[0]/body[0]/value", "body[0]/handlers[0]/type", "body[0]/handlers[0]/body[0]/value",
         "body[0]/orelse[0]/value", "body[0]/finalbody[0]/value"],
    ),
    ("raise e__quorvel_arg__ from c__quorvel_arg__\nassert t__quorvel_arg__, m__quorvel_arg__\n",
     ["body[0]/exc", "body[0]/cause", "body[1]/test", "body[1]/msg"]),
    ("def f():\n    return r__quorvel_arg__\n", ["body[0]/body[0]/value"]),
    ("x = (a__quorvel_arg__ := b__quorvel_arg__)\n", ["body[0]/value/target", "body[0]/value/value"]),
    ("x = a__quorvel_arg__ and not b__quorvel_arg__\n", ["body[0]/value/values[0]", "body[0]/value/values[1]/operand"]),
    ("x = a__quorvel_arg__ if b__quorvel_arg__ else c__quorvel_arg__\n",
     ["body[0]/value/test", "body[0]/value/body", "body[0]/value/orelse"]),
    ("x = a__quorvel_arg__ < b__quorvel_arg__ < c__quorvel_arg__\n",
     ["body[0]/value/left", "body[0]/value/comparators[0]", "body[0]/value/comparators[1]"]),
    ("x = {a__quorvel_arg__: b__quorvel_arg__, **c__quorvel_arg__}\n",
     ["body[0]/value/keys[0]", "body[0]/value/values[0]", "body[0]/value/values[1]"]),
    ("x = [e__quorvel_arg__ for t__quorvel_arg__ in i__quorvel_arg__ if c__quorvel_arg__ for u in v if w__quorvel_arg__]\n",
     ["body[0]/value/elt", "body[0]/value/generators[0]/target", "body[0]/value/generators[0]/iter",
      "body[0]/value/generators[0]/ifs[0]", "body[0]/value/generators[1]/ifs[0]"]),
    ("x = {k__quorvel_arg__: v__quorvel_arg__ for a in b__quorvel_arg__}\n",
     ["body[0]/value/key", "body[0]/value/value", "body[0]/value/generators[0]/iter"]),
    ("x = {s__quorvel_arg__ for a in b}, (g__quorvel_arg__ for a in b)\n",
     ["body[0]/value/elts[0]/elt", "body[0]/value/elts[1]/elt"]),
    ("async def f():\n    await a__quorvel_arg__\n    yield b__quorvel_arg__\n    yield from c__quorvel_arg__\n",
     ["body[0]/body[0]/value/value", "body[0]/body[1]/value/value", "body[0]/body[2]/value/value"]),
    ("x = f'{a__quorvel_arg__!r:{b__quorvel_arg__}}'\n",
     ["body[0]/value/values[0]/value", "body[0]/value/values[0]/format_spec/values[0]/value"]),
    ("x = a__quorvel_arg__.b[c__quorvel_arg__:d__quorvel_arg__:e__quorvel_arg__]\n",
     ["body[0]/value/value/value", "body[0]/value/slice/lower", "body[0]/value/slice/upper", "body[0]/value/slice/step"]),
    ("x, *y__quorvel_arg__ = z\n", ["body[0]/targets[0]/elts[1]/value"]),
    ("f__quorvel_arg__(a)\n", ["body[0]/value/func"]),
    ("if a__quorvel_arg__:\n    b__quorvel_arg__\nelse:\n    c__quorvel_arg__\n",
     ["body[0]/test", "body[0]/body[0]/value", "body[0]/orelse[0]/value"]),
    ("with quorvel_hole(h) as quorvel_fallback:\n    b__quorvel_arg__\n", ["body[0]", "body[0]/body[0]/value"]),
]


@pytest.mark.parametrize("source, paths", WALKED)
def test_walk_paths(bundled, source, paths):
    got = [r[2] for r in records(bundled, source) if r[0] not in ("production.block", "production.expression")]
    assert got == paths


def test_marker_inside_elif_hole_body_and_test_not_walked(bundled):
    source = "if a:\n    pass\nelif quorvel_elif(e__quorvel_arg__):\n    pass\nelse:\n    quorvel_hole(h)\n"
    assert records(bundled, source) == [
        ("hole.elif", "e__quorvel_arg__", "body[0]/orelse[0]/test", 3, []),
        ("hole.block", "h", "body[0]/orelse[0]/orelse[0]/value", 6, []),
        ROOT,
    ]


def test_first_violation_in_walk_order_wins(bundled):
    source = "x = f(quorvel_hole(), quorvel_other())\n"
    assert schema_error(bundled, source) == "quorvel_hole requires a name argument"
    # the marker of a call is checked before its callee and arguments
    assert schema_error(bundled, "quorvel_other(quorvel_hole())") == "unsupported native direct call marker: quorvel_other"
