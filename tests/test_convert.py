"""Conversion of native IR into the host's ast objects: fields, positions,
location policies and emit statistics."""
import ast
import gc
import warnings

import pytest

import _quorvel_native_engine as qn

STAT_KEYS = [
    "nodes_constructed",
    "required_default_fields",
    "location_fields",
    "constructor_seconds",
    "required_default_field_population_seconds",
    "location_population_seconds",
]


def test_assign_converts_with_native_positions():
    tree = qn.parse_module("x = 1")
    assert isinstance(tree, ast.Module) and tree.type_ignores == []
    (assign,) = tree.body
    assert isinstance(assign, ast.Assign) and assign.type_comment is None
    (name,) = assign.targets
    assert isinstance(name, ast.Name) and name.id == "x" and isinstance(name.ctx, ast.Store)
    assert isinstance(assign.value, ast.Constant) and assign.value.value == 1 and assign.value.kind is None
    assert (assign.lineno, assign.col_offset, assign.end_lineno, assign.end_col_offset) == (1, 0, 1, 5)
    assert (name.col_offset, name.end_col_offset) == (0, 1)
    assert (assign.value.col_offset, assign.value.end_col_offset) == (4, 5)
    assert not hasattr(tree, "lineno")


@pytest.mark.parametrize(
    "policy,location_fields",
    [("native", 12), ("fix_missing", 0)],
)
def test_emit_statistics(policy, location_fields):
    stats = qn.bench_parse_convert("x = 1", 1, None, policy)["emit_stats"]
    assert list(stats) == STAT_KEYS
    assert stats["nodes_constructed"] == 5
    assert stats["required_default_fields"] == 3
    assert stats["location_fields"] == location_fields
    for key in STAT_KEYS[3:]:
        assert isinstance(stats[key], float) and stats[key] >= 0.0


def test_fix_missing_fills_default_positions():
    tree = qn.parse_module("x = 1", location_policy="fix_missing")
    for node in ast.walk(tree):
        if isinstance(node, (ast.stmt, ast.expr)):
            assert (node.lineno, node.col_offset, node.end_lineno, node.end_col_offset) == (1, 0, 1, 0)


@pytest.mark.parametrize("policy", ["Native", "bogus", "", "native "])
def test_unknown_policy_is_rejected_exactly(policy):
    with pytest.raises(ValueError) as info:
        qn.parse_module("x = 1", location_policy=policy)
    assert str(info.value) == f'unknown location_policy "{policy}"; expected \'native\' or \'fix_missing\''


def test_policy_error_quotes_and_escapes():
    with pytest.raises(ValueError) as info:
        qn.parse_module("x = 1", location_policy='a"b\\c\n')
    assert str(info.value) == 'unknown location_policy "a\\"b\\\\c\\n"; expected \'native\' or \'fix_missing\''


def test_unparsable_source_with_bad_policy_raises_syntax_error():
    with pytest.raises(SyntaxError):
        qn.parse_module("x = (", location_policy="bogus")


def test_big_integers_are_exact():
    big = 2**64 + 12345
    tree = qn.parse_module(f"x = {big}\ny = {2**200}\nz = 0x{2**300:x}")
    assert [s.value.value for s in tree.body] == [big, 2**200, 2**300]


def test_parameters_rebuild_defaults():
    tree = qn.parse_module("def f(a, b=1, /, c=2, *, d, e=3): pass")
    args = tree.body[0].args
    assert [a.arg for a in args.posonlyargs] == ["a", "b"]
    assert [a.arg for a in args.args] == ["c"]
    assert [d.value for d in args.defaults] == [1, 2]
    assert [a.arg for a in args.kwonlyargs] == ["d", "e"]
    assert args.kw_defaults[0] is None and args.kw_defaults[1].value == 3


def test_import_levels():
    tree = qn.parse_module("from . import x\nimport y\nfrom m import z")
    assert tree.body[0].module is None and tree.body[0].level == 1
    assert tree.body[2].module == "m" and tree.body[2].level == 0


def test_columns_count_utf8_bytes():
    source = "s = 'éé'; t = u"
    tree = qn.parse_module(source)
    assert tree.body[1].col_offset == len("s = 'éé'; ".encode())
    assert ast.dump(tree, include_attributes=True) == ast.dump(ast.parse(source), include_attributes=True)


@pytest.mark.parametrize(
    "source,expected",
    [
        ("a\r\nb", (2, 0)),   # CRLF ends the line at its LF
        ("a\rb", (1, 2)),     # a lone CR does not end a line for positions
        ("a\nb", (2, 0)),
    ],
)
def test_line_index_rule(source, expected):
    tree = qn.parse_module(source)
    node = tree.body[-1]
    assert (node.lineno, node.col_offset) == expected


def test_u_prefix_sets_kind():
    tree = qn.parse_module("u'a' 'b'\n'a' u'b'")
    assert tree.body[0].value.kind == "u"
    assert tree.body[1].value.kind is None


def test_constant_values_of_every_kind():
    tree = qn.parse_module("None, True, False, 'a', b'b', 1, 1.5, 2j, ...")
    values = [e.value for e in tree.body[0].value.elts]
    assert values == [None, True, False, "a", b"b", 1, 1.5, 2j, Ellipsis]
    assert [type(v) for v in values] == [type(None), bool, bool, str, bytes, int, float, complex, type(...)]


def test_contexts_and_operators_are_fresh_instances():
    tree = qn.parse_module("a + b + c")
    outer = tree.body[0].value
    assert outer.op is not outer.left.op
    assert isinstance(outer.op, ast.Add) and isinstance(outer.left.left.ctx, ast.Load)


def test_converted_tree_compiles_and_runs():
    source = "def f(n):\n    return [i * i for i in range(n) if i % 2]\nresult = f(7)\n"
    ns = {}
    exec(compile(qn.parse_module(source), "<t>", "exec"), ns)
    assert ns["result"] == [1, 9, 25]


def test_nfkc_normalized_identifiers():
    source = "ℌ = 1\nﬁ = ℌ"
    assert ast.dump(qn.parse_module(source)) == ast.dump(ast.parse(source))


@pytest.mark.parametrize("enabled", [True, False])
def test_conversion_leaves_the_collector_as_it_was(enabled):
    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        qn.parse_module("x = [a.b for a in c]\n" * 100)
        qn.compile_composable("x = 1").copy_to_python_ast()
        assert gc.isenabled() is enabled
    finally:
        gc.enable() if was else gc.disable()


def test_code_run_during_conversion_sees_and_keeps_the_collector_state(monkeypatch):
    # The converter looks node classes up on the ast module once per
    # conversion, and calls those that are not the module's own.
    seen = []

    class Name(ast.Name):
        def __init__(self, *args):
            super().__init__(*args)
            seen.append(gc.isenabled())
            gc.disable()

    monkeypatch.setattr(ast, "Name", Name)
    was = gc.isenabled()
    try:
        gc.enable()
        tree = qn.parse_module("a = b")
        assert isinstance(tree.body[0].value, Name)
        assert seen == [True, False]
        assert not gc.isenabled()
    finally:
        gc.enable() if was else gc.disable()


INSTANCE_DICT_SOURCES = [
    "x = 1",
    "def f(a, /, b=2, *c, d, e=3, **g) -> int:\n    'doc'\n    return a.b[c:d] if e else {k: v for k, v in g}\n",
    "class C(B, metaclass=M):\n    x: int = 1\n    async def m(self):\n        async with a as b, c:\n            await d\n",
    "match p:\n    case [1, *r] | {'k': v, **kw} | C(a, b=c) as z if z:\n        pass\n",
    "type T[U: int, *V, **W] = list[U]\nglobal g\nfrom . import (a as b)\nimport m.n\n",
    "try:\n    pass\nexcept* E as e:\n    raise X from Y\nelse:\n    del a[0], b.c\nfinally:\n    f'{x!r:>{w}}'\n",
    # positions far into a long line, then on the lines after it
    "x = [" + "a, " * 400 + "b]\ny = (c,\n d) + -e\n",
]


def instance_dicts(tree):
    """Per node in walk order: its class and its instance dict as (key,
    value type, value for plain values), in insertion order."""
    return [
        (
            type(node).__name__,
            [
                (key, type(value), None if isinstance(value, (ast.AST, list)) else value)
                for key, value in vars(node).items()
            ],
        )
        for node in ast.walk(tree)
    ]


@pytest.mark.parametrize("policy", ["native", "fix_missing"])
@pytest.mark.parametrize("source", INSTANCE_DICT_SOURCES)
def test_instance_dicts_hold_what_ast_parse_stores(source, policy):
    # Nodes of the ast module's own classes get their instance dict directly:
    # it must hold the keys a constructor call and position assignment store,
    # in the same order.
    expected = ast.parse(source)
    if policy == "fix_missing":
        for node in ast.walk(expected):
            for name in node._attributes:
                node.__dict__.pop(name, None)
        ast.fix_missing_locations(expected)
    assert instance_dicts(qn.parse_module(source, location_policy=policy)) == instance_dicts(expected)


def test_replacement_classes_are_called_and_assigned(monkeypatch):
    # A class put on the ast module in place of its own is called with the
    # fields and then receives its positions by attribute assignment.
    assigned = []

    class Name(ast.Name):
        def __setattr__(self, key, value):
            assigned.append(key)
            super().__setattr__(key, value)

    monkeypatch.setattr(ast, "Name", Name)
    tree = qn.parse_module("a")
    assert isinstance(tree.body[0].value, Name)
    assert assigned == ["id", "ctx", "lineno", "col_offset", "end_lineno", "end_col_offset"]


def test_repeated_identifiers_share_one_str_like_ast_parse():
    source = "abc.x = abc.y"
    for tree in (ast.parse(source), qn.parse_module(source)):
        assign = tree.body[0]
        assert assign.targets[0].value.id is assign.value.value.id


def positions_dict(node):
    return {name: getattr(node, name) for name in node._attributes}


@pytest.mark.parametrize("added_field_has_default", [True, False])
def test_fields_a_later_python_appends_hold_the_constructors_defaults(monkeypatch, added_field_has_default):
    # Python 3.13 appended TypeVar.default_value and the like to `_fields`;
    # ast.parse stores them in every instance dict, with the value the
    # class's constructor gives when they are omitted. Here ParamSpec gets
    # two more: a list field, whose default is a new empty list per node,
    # and an optional one, which reads as the class's None. Without a
    # default for one of them, the class is called for every node.
    cls = ast.ParamSpec
    monkeypatch.setattr(cls, "_fields", cls._fields + ("extra_list", "extra_optional"))
    monkeypatch.setattr(cls, "_field_types", {**getattr(cls, "_field_types", {}), "extra_list": list[ast.expr],
                                              "extra_optional": ast.expr | None}, raising=False)
    monkeypatch.setattr(cls, "extra_list", [], raising=False)  # 3.12's constructor fills in no list
    if added_field_has_default:
        monkeypatch.setattr(cls, "extra_optional", None, raising=False)
    first, second = qn.parse_module("type A[**P, **Q] = 1").body[0].type_params
    if added_field_has_default:
        probe = cls(name="P")
        expected = {"name": "P", **{name: getattr(probe, name) for name in cls._fields[1:]}, **positions_dict(first)}
        assert list(vars(first).items()) == list(expected.items())
        assert first.extra_list == [] and first.extra_list is not second.extra_list
        assert first.extra_list is not cls.extra_list
    else:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # 3.13 warns of a field missing from _field_types
            called = cls("P")
        assert list(vars(first).items()) == list({**vars(called), **positions_dict(first)}.items())
