"""The native parser against the host's ast.parse on the grammar's corners.

Every accepted source must give the same tree, field for field and position
for position; every rejected source must raise SyntaxError.
"""
import ast

import pytest

import _quorvel_native_engine as qn
from conftest import on_small_stack
from differential import assert_parses_like_ast, same_tree


def dump(tree):
    return ast.dump(tree, include_attributes=True)


VALID = [
    # empty sources, trailing newlines, line ends
    "",
    "\n",
    "# only a comment",
    "x = 1",
    "x = 1\n",
    "x = 1\r\ny = 2\r\n",
    "if x:\n    pass\n",
    "pass;",
    "a; b; c\n",
    "x = (1 +\n     2)\n",
    "x = 1 + \\\n    2\n",
    # simple statements
    "return",
    "return 1, 2",
    "return *a, b",
    "del a, b.c, d[1], (e, f), [g]",
    "del (a), ()",
    "assert x, 'message'",
    "raise",
    "raise E from cause",
    "global a, b",
    "nonlocal x",
    "import a.b.c as d, e",
    "from . import x",
    "from .. import (a as b, c,)",
    "from ...pkg.mod import *",
    "from .... import y",
    "pass\nbreak\ncontinue",
    # assignments
    "a = b = c = 1",
    "a, b = b, a",
    "[a, *b] = c",
    "(a, b), c = d",
    "*a, = b",
    "*a = 1",
    "x = *a, *b",
    "x = *a",
    "a.b[c].d = 1",
    "x = yield",
    "x = yield from g",
    "x: int",
    "x: int = 1",
    "(x): int = 1",
    "a.b: int",
    "a[0]: int = yield",
    "x += 1",
    "x.y //= 2",
    "x[0] **= 3",
    "a @= b; a |= b; a ^= b; a &= b; a <<= b; a >>= b; a %= b; a -= b; a *= b; a /= b",
    # expressions
    "a or b or c and d and not e",
    "a < b <= c == d != e > f >= g in h not in i is j is not k",
    "a | b ^ c & d << e >> f + g - h * i / j // k % l @ m",
    "-a ** -b",
    "~+-a",
    "a ** b ** c",
    "await x",
    "x if y else z if w else v",
    "lambda: 0",
    "lambda a, b=1, *c, d, e=2, **f: a",
    "lambda a, /, b: 0",
    "lambda *, a: a",
    "lambda *a, b=2: 0",
    "(x := 1)",
    "f(x := 1)",
    "[y := f(x), y**2]",
    "a.b.c",
    "f()()()",
    "f(a, *b, c=1, **d)",
    "f(a=1, *b)",
    "f(**a, b=1)",
    "f(x for x in y)",
    "f((x for x in y), z)",
    "a[1]",
    "a[1:2]",
    "a[1:2, ::3]",
    "a[:]",
    "a[::]",
    "a[1:2:3]",
    "a[*b]",
    "a[*b, c]",
    "a[b, *c]",
    "a[1,]",
    "a[(x := 1)]",
    "a[x:=1]",
    "()",
    "(1,)",
    "(1, 2,)",
    "(*a, b)",
    "[]",
    "[1, *a]",
    "{}",
    "{1, 2}",
    "{*a, 1}",
    "{1: 2, **d, 3: 4}",
    "{**a}",
    "[x for x in y if x if z for w in x]",
    "{x for x in y}",
    "{k: v for k, v in items}",
    "(x async for x in y)",
    "[x async for x in y]",
    "[(x, y) for x, y in z]",
    "[x for (a, *b) in c]",
    "...",
    "None; True; False",
    "x = ...",
    # numbers
    "0; 00; 1_000; 0x_fF; 0o17; 0b1_0; 1.5; 1e10; 1E-5; .5; 5.; 1j; 1.5J; 1_0.0_1e+1_0",
    "123456789012345678901234567890",
    "0xffffffffffffffffffffffffffffffff",
    "-9223372036854775808",
    "1e400",
    # strings
    "'a' 'b'",
    "u'a' 'b'",
    "'a' u'b'",
    "b'a' b'b'",
    "r'\\n' '\\n'",
    "'''multi\nline''' \"x\"",
    "'\\x41\\u0042\\U00000043\\N{LATIN SMALL LETTER A}\\101'",
    "b'\\xff\\x00'",
    "'caf\u00e9' + x",
    "x = '\u00e9'; y = z",
    "f'a{b}c'",
    "f'{x!r:>{width}}'",
    "f'{x=}'",
    "f'{x = !s}'",
    "f'{x=:>10}'",
    "f'{x:{y}}'",
    "f'{x:a{y}b}'",
    "f'{{}}'",
    "f'{x}' 'y' f'{z}'",
    "'a' f'{b}'",
    "f''",
    "f'' ''",
    "f'{\"nested\"}'",
    "f'{f\"{x}\"}'",
    "f'{x:}'",
    "f'''{\nx\n}'''",
    "rf'\\{x}'",
    "f'{x!a}'",
    "f'{yield}'",
    "f'{*a,}'",
    "f'{a:{b}{c}}'",
    "f'{x:{y}\\\n{z}}'",
    "f'{x:\\\n}'",
    "f'{x:a {y}\\\n}'",
    "u'a' 'b' f'{x}' u'c'",
    "f'{x}' u'c' 'd'",
    "f'{1+2 = # comment\n  }'",
    "f'{\\\n x=}'",
    "f'{f\"{x}\"}'",
    "f'{(lambda: 1)}'",
    "f'{f(lambda: 1)}'",
    "a[b, *lambda: c]",
    "match[1]: int",
    "match[x]: 2",
    "x = f'a {b}\\\n' 'c'",
    "u'' 'a' f'{x}'",
    "'' u'a' f'{x}'",
    "f'{x}' '' 'a'",
    "f'a\\\n' f'{x}'",
    "f'{x:\n {y}}'",
    "f'{x:\n}'",
    "f'{x:a\n}'",
    "f'{x=:\n}'",
    "f'{x:{y}{z}}'",
    # starred expressions wherever the grammar allows them
    "x = yield *a, b",
    "def f(): return *a, *b",
    "for x in *a,: pass",
    "a[*b] = c",
    "del a[*b]",
    "a, *b, c = d",
    "f(*a or b)",
    "x = a[1:2, *b]",
    "{*a, *b}",
    "type(x)[0] = 1",
    "async def f():\n    [x async for x in y]\n    {x: y async for x, y in z}\n    await (yield)\n",
    # compound statements
    "if a:\n    pass\nelif b:\n    pass\nelif c:\n    pass\nelse:\n    pass\n",
    "if a: pass\nelse: pass",
    "while x:\n    break\nelse:\n    pass\n",
    "for x in y:\n    continue\nelse:\n    pass\n",
    "for x, *y in z: pass",
    "for (a, b) in c: pass",
    "for x in *a, *b: pass",
    "async def f():\n    async for x in y: pass\n    async with a as b: pass\n    await z\n",
    "with a: pass",
    "with a as b, c as d: pass",
    "with (a as b, c as d): pass",
    "with (a as b, c as d,): pass",
    "with (a, b): pass",
    "with (a): pass",
    "with (a) as b: pass",
    "with (yield): pass",
    "with a as (b, c): pass",
    "with a as b.c: pass",
    "try:\n    pass\nexcept E as e:\n    pass\nexcept (A, B):\n    pass\nexcept:\n    pass\nelse:\n    pass\nfinally:\n    pass\n",
    "try:\n    pass\nfinally:\n    pass\n",
    "try:\n    pass\nexcept* E:\n    pass\nexcept* (A, B) as g:\n    pass\n",
    "def f(): pass",
    "def f(a, b=1, /, c=2, *, d, e=3): pass",
    "def f(a, /): pass",
    "def f(*, a): pass",
    "def f(*args, **kwargs): pass",
    "def f(a: int = 1, *b: str, c: float, **d: bytes) -> None: pass",
    "def f(*args: *Ts): pass",
    "def f(a,): pass",
    "def f(**k,): pass",
    "@d\ndef f(): pass",
    "@a.b(c)\n@d\nasync def f(): pass",
    "@(yield)\ndef f(): pass",
    "@x := y\ndef f(): pass",
    "@a[b]\nclass C: pass",
    "class C: pass",
    "class C(): pass",
    "class C(A, B, metaclass=M, **kw): pass",
    "class C(*bases): pass",
    # type parameters and aliases
    "type X = int",
    "type X[T] = list[T]",
    "type X[T: int, *Ts, **P] = T",
    "def f[T](x: T) -> T: pass",
    "def f[T: (int, str), U,](): pass",
    "class C[T]: pass",
    "class C[*Ts, **P](Base): pass",
    # soft keywords used as names
    "match = 1",
    "match.x = 1",
    "match[1] = 2",
    "match(x)",
    "match(x).y = 1",
    "case = 2",
    "type = 3",
    "type(x)",
    "type.x",
    "_ = 4",
    "print(match, case, type, _)",
    "match, case = 1, 2",
    "match - x",
    "match * x",
    "def match(case, type): pass",
    # match statements
    "match x:\n    case 1:\n        pass\n",
    "match x:\n    case -1 | 2 | 3.5 | -1j | 1 + 2j | -1 - 2j:\n        pass\n",
    "match x:\n    case 'a' 'b' | b'c':\n        pass\n",
    "match x:\n    case None | True | False:\n        pass\n",
    "match x:\n    case a.b.c:\n        pass\n",
    "match x:\n    case y:\n        pass\n    case _:\n        pass\n",
    "match x:\n    case [a, *rest]:\n        pass\n    case (b, c):\n        pass\n    case []:\n        pass\n    case ():\n        pass\n",
    "match x:\n    case a, *_:\n        pass\n",
    "match x:\n    case *a, b:\n        pass\n",
    "match x:\n    case (a):\n        pass\n",
    "match x:\n    case (a,):\n        pass\n",
    "match x:\n    case {}:\n        pass\n    case {'k': v, 1: w, a.b: c, **rest}:\n        pass\n",
    "match x:\n    case {**rest}:\n        pass\n",
    "match x:\n    case Point():\n        pass\n    case Point(1, y=2):\n        pass\n    case a.B(c, d=e,):\n        pass\n",
    "match x:\n    case [a] as b if b > 0:\n        pass\n",
    "match x:\n    case (1 | 2) as y:\n        pass\n",
    "match x, y:\n    case a, b:\n        pass\n",
    "match *x, y:\n    case _:\n        pass\n",
    "match (x):\n    case _:\n        pass\n",
    "match -x:\n    case _:\n        pass\n",
    "match x,:\n    case _:\n        pass\n",
    "match {}:\n    case {}: pass\n",
    "match match:\n    case case: pass\n",
    "match x:\n    case -0j:\n        pass\n",
    "match x:\n    case f'{x}':\n        pass\n",
    # statements in blocks, nesting, indentation with tabs
    "if a:\n\tif b:\n\t\tpass\n\telse:\n\t\tpass\n",
    "def f():\n    '''doc'''\n    return (yield)\n",
    "class A:\n    def f(self):\n        nonlocal_ = 1\n\n\n    x = 2\n",
    "if x:\n    pass\n# trailing comment",
    "if x:\n    pass\n    \n",
    "x = [\n    1,\n    2,\n]\n",
    "x = 1  # comment\r\n",
    "x = 1\r",
    # compile-time-only mistakes still parse
    "return 1",
    "yield x",
    "await y",
    "nonlocal z",
    "def f(a, a): pass",
    "break",
    "continue",
    "f(a=1, a=2)",
    "[*a, *b] = c",
    "*a",
    "del x, (y), [z]",
    "from __future__ import braces",
    "x = 1_000_000\ny = 0o777",
    "async with a: pass",
    "async for x in y: pass",
    "a := 1" if False else "(a := 1)",
    "print(*a, *b, **c, **d)",
    "x = not a in b",
    "x = a if b else lambda: c",
    "x = lambda: (yield)",
    "x = [i for i in range(10) if i % 2 if i % 3]",
    "x = {'a': 1, 'b': 2,}",
    "x = a.b.c.d(e)[f](g).h",
    "assert (a, b)",
    "x = 1 if 2 else 3, 4",
    "for x in range(10): pass",
    "global x; x = 1",
    "a = b = (yield)",
    "x = f'{a!r}' f'{b:>{c}}' 'd'",
    "é = 1",
    "x = 'π' + é",
    "ℌ = 1",
]


@pytest.mark.parametrize("source", VALID)
def test_valid_sources_match_ast_parse(source):
    assert dump(qn.parse_module(source)) == dump(ast.parse(source))


# Accepted by Python 3.12 only (3.13 refuses a line end after a nested field
# in a single-quoted f-string's format spec): CPython 3.12 is the oracle on
# any host (tests/differential.py).
VALID_312 = [
    "f'{x:a{y}\n}'",
    "f'{x:a{y}b\n }'",
]


@pytest.mark.parametrize("source", VALID_312)
def test_valid_312_sources_match_ast_parse(source):
    assert_parses_like_ast(source, batch=lambda: VALID_312, must_accept=True)


INVALID = [
    ("x = (", None),
    ("x = )", None),
    ("1 = x", "cannot assign to literal here. Maybe you meant '==' instead of '='?"),
    ("f() = 1", "cannot assign to function call here. Maybe you meant '==' instead of '='?"),
    ("(a, 1) = x", "cannot assign to literal"),
    ("a + 1 = 2", "cannot assign to expression here. Maybe you meant '==' instead of '='?"),
    ("if x\n    pass\n", "expected ':'"),
    ("if x:\npass\n", "expected an indented block after 'if' statement on line 1"),
    ("def f():\nreturn\n", "expected an indented block after function definition on line 1"),
    ("for x in y:\nz\n", "expected an indented block after 'for' statement on line 1"),
    ("while x:\nz\n", "expected an indented block after 'while' statement on line 1"),
    ("class C:\nz\n", "expected an indented block after class definition on line 1"),
    ("try:\nz\n", "expected an indented block after 'try' statement on line 1"),
    ("def f(a=1, b): pass", "parameter without a default follows parameter with a default"),
    ("def f(*): pass", "named arguments must follow bare *"),
    ("def f(*, **k): pass", "named arguments must follow bare *"),
    ("def f(**k, a): pass", "arguments cannot follow var-keyword argument"),
    ("def f(/, a): pass", "at least one argument must precede /"),
    ("def f(/): pass", "invalid syntax"),
    ("def f(a, /, b, /): pass", "/ may appear only once"),
    ("def f(*a, *b): pass", "* argument may appear only once"),
    ("f(a=1, b)", "positional argument follows keyword argument"),
    ("f(**a, b)", "positional argument follows keyword argument unpacking"),
    ("f(**a, *b)", "iterable argument unpacking follows keyword argument unpacking"),
    ("f(x for x in y, 1)", "Generator expression must be parenthesized"),
    ("b'a' 'b'", "cannot mix bytes and nonbytes literals"),
    ("'a' b'b'", "cannot mix bytes and nonbytes literals"),
    ("f'{x}' b'y'", "cannot mix bytes and nonbytes literals"),
    ("a, b += 1", "'tuple' is an illegal expression for augmented assignment"),
    ("a, b: int", "only single target (not tuple) can be annotated"),
    ("[a]: int", "only single target (not list) can be annotated"),
    ("f(): int", "illegal target for annotation"),
    ("del f()", "cannot delete function call"),
    ("del *a", None),
    ("for 1 in x: pass", "cannot assign to literal"),
    ("with a as 1: pass", None),
    ("try:\n    pass\n", "expected 'except' or 'finally' block"),
    ("try:\n    pass\nexcept A:\n    pass\nexcept* B:\n    pass\n", None),
    ("x = 1 +", None),
    ("print 'hello'", None),
    ("a b", None),
    ("a = = 1", None),
    ("(*a)", "cannot use starred expression here"),
    ("f(a for a in b for)", None),
    ("lambda x=1, y: x", "parameter without a default follows parameter with a default"),
    ("x = {a: 1, b}", None),
    ("x = [1, 2", None),
    ("def f[](): pass", None),
    ("type X[] = int", None),
    ("class C[T](: pass", None),
    ("match x:\n    case 1 + 1:\n        pass\n", None),
    ("match x:\n    case a as _:\n        pass\n", None),
    ("match x:\n    case {**_}:\n        pass\n", None),
    ("match x:\n    case A(b=1, c):\n        pass\n", None),
    ("match x:\npass\n", None),
    ("match x:\n    case 1j + 2:\n        pass\n", None),
    ("match x:\n    case 1 + 2:\n        pass\n", None),
    ("x := 1", None),
    ("def f(x:=1): pass", None),
    ("{a := 1: 2}", None),
    ("a[b:=1:2]", None),
    ("f(True=1)", None),
    ("f(a+b=1)", None),
    ("import a.", None),
    ("from x import a,", None),
    ("from import x", None),
    ("except E: pass", None),
    ("else: pass", None),
    ("  x = 1", None),
    ("if x:\n    a\n  b\n", None),
    ("if x:\n\ta\n        b\n", None),
    ("'abc", None),
    ("x = $", None),
    ("f'{}'", None),
    ("f'{x!z}'", None),
    ("f'{x'", None),
    ("global", None),
    ("x = yield = 1", None),
    ("a if b", None),
    ("a if b else", None),
    ("not", None),
    ("@\ndef f(): pass", None),
    ("@d\nx = 1", None),
    ("async x = 1", None),
    ("def f() -> : pass", None),
    ("return = 1", None),
    ("None = 1", None),
    ("x.None = 1", None),
    ("True: int = 1", None),
    ("with (a as b: pass", None),
    ("with a as b c: pass", None),
    ("for x in : pass", None),
    ("while : pass", None),
    ("1__0", None),
    ("0x", None),
    ("1e", None),
    ("012", None),
    ("\\", None),
    ("a[]", None),
    ("a[1:2:3:4]", None),
    ("(yield) = 1", None),
    ("[x for x in y] = 1", None),
    ("*a, *b", None) if False else ("**a", None),
    ("lambda: (yield) = 1", None),
    ("x = 1 if True else 2 = 3", None),
    ("class C(x for x in y): pass", None),
    ("except* E: pass", None),
    ("try:\n    pass\nexcept*:\n    pass\n", None),
    ("type X = int = 1", None),
    ("[*a for a in b]", "iterable unpacking cannot be used in comprehension"),
    ("print 'hello'", "Missing parentheses in call to 'print'. Did you mean print(...)?"),
    ("exec code", "Missing parentheses in call to 'exec'. Did you mean exec(...)?"),
    ("match getattr(x)\n", "expected ':'"),
    ("f(a[])", "invalid syntax. Perhaps you forgot a comma?"),
    ("a[]", "invalid syntax"),
    ("x = {'k': }", "expression expected after dictionary key and ':'"),
    ("x = {'k' 1}", "invalid syntax. Perhaps you forgot a comma?"),
    ("x = {'a': 1, 'k' 1}", "':' expected after dictionary key"),
    ("x if y:\n    pass", "invalid syntax"),
    ("def f(a: int\n      b: str): pass", "invalid syntax. Perhaps you forgot a comma?"),
    ("[c for c c in d]", "invalid syntax"),
    ("{**a for a in b}", "dict unpacking cannot be used in dict comprehension"),
    ("f(a b)", "invalid syntax. Perhaps you forgot a comma?"),
    ("[a, b c]", "invalid syntax. Perhaps you forgot a comma?"),
    ("x = a b", "invalid syntax"),
    ("f(match x)", "invalid syntax"),
    ("if x = 1: pass", "invalid syntax. Maybe you meant '==' or ':=' instead of '='?"),
    ("if x.y = 1: pass", "cannot assign to attribute here. Maybe you meant '==' instead of '='?"),
    ("f(a.b=1)", 'expression cannot contain assignment, perhaps you meant "=="?'),
    ("f(x=)", "expected argument value expression"),
    ("def f(x=): pass", "expected default value expression"),
    ("def f(a, (b, c)): pass", "Function parameters cannot be parenthesized"),
    ("lambda (a): 1", "Lambda expression parameters cannot be parenthesized"),
    ("x\n    y", "unexpected indent"),
    ("try try:\n  pass", "expected ':'"),
    ("with a as b\n    pass", "expected ':'"),
    ("with a b:\n    pass", "invalid syntax"),
    ("x = (1,\ny = 2 3\n", "'(' was never closed"),
    ("f'{lambda: 1}'", None),
    ("f'{x:{lambda: 1}}'", None),
    ("from x import a,", "trailing comma not allowed without surrounding parentheses"),
    ("from x import a as b, c,\n", "trailing comma not allowed without surrounding parentheses"),
    ("from . import a, # note\n", "trailing comma not allowed without surrounding parentheses"),
    ("from x import a,;", "invalid syntax"),
    ("from x import a,,", "invalid syntax"),
    ("match x:\n    case _(a):\n        pass\n", None),
    ("match x:\n    case _.a:\n        pass\n", None),
    ("f'{x==}'", "f-string: expecting '=', or '!', or ':', or '}'"),
    ("f(a=1 for a in b)", "invalid syntax. Maybe you meant '==' or ':=' instead of '='?"),
    ("[z for (w=x) in y]", "invalid syntax. Maybe you meant '==' or ':=' instead of '='?"),
]


@pytest.mark.parametrize("source,message", INVALID)
def test_invalid_sources_are_rejected(source, message):
    with pytest.raises(SyntaxError):
        ast.parse(source)
    with pytest.raises(SyntaxError) as info:
        qn.parse_module(source)
    text = str(info.value)
    assert " at byte offset " in text
    assert text.endswith(" in <quorvel-native>")
    if message is not None:
        assert text.split(" at byte offset ")[0] == message


@pytest.mark.parametrize(
    "source,offset",
    [
        ("x = (", 4),
        ("1 = x", 0),
        ("f(a=1, b)", 8),
        ("f(a=1,\n b,\n c)\nx = 1", 13),
        ("f(a b)", 2),
        ("x\n    y", 5),
        ("try try:\n  pass", 4),
        ("def f(x=): pass", 7),
        ("if x = 1: pass", 3),
        ("x = (1,\ny = 2 3\n", 4),
        ("if x\n    pass\n", 4),
        ("from x import a,", 16),
        ("from x import a, # c\n", 17),
        ("f'{x==}'", 4),
        ("f(a=1 for a in b)", 2),
        ("[z for (w=x) in y]", 8),
    ],
)
def test_error_offsets_point_where_cpython_points(source, offset):
    with pytest.raises(SyntaxError) as info:
        qn.parse_module(source)
    assert f" at byte offset {offset} in " in str(info.value)


def test_filename_appears_in_syntax_error():
    with pytest.raises(SyntaxError) as info:
        qn.parse_module("x = (", "a.py")
    assert str(info.value).endswith(" in a.py")
    assert info.value.args == (str(info.value),)
    assert info.value.filename is None and info.value.lineno is None


@pytest.mark.parametrize(
    "source",
    [
        "(" * 100_000 + ")" * 100_000,
        "[" * 100_000,
        "-" * 100_000 + "x",
        "not " * 100_000 + "x",
        "lambda:" * 100_000 + "x",
        "+".join(["a"] * 100_000),
        "a" + ".b" * 100_000,
        "f" + "()" * 100_000,
        "a" + "[0]" * 100_000,
        "**".join(["a"] * 100_000),
        " if b else ".join(["a"] * 100_000),
        "f'{" * 100_000 + "x" + "}'" * 100_000,
        "x = " + "await " * 100_000 + "y",
        "match x:\n    case " + "[" * 100_000 + "]" * 100_000 + ": pass\n",
        "(" * 199 + "-" * 5000 + "x" + ")" * 199,
        "if a: pass\n" + "elif a: pass\n" * 100_000,
        # a chain of groups that are chains: the depth of each group counts
        "+".join(["(" + "+".join(["a"] * 40) + ")"] * 2) + "+a" * 3600,
        "(" + "a" + ".b" * 3000 + ")" + ".c" * 3000,
        "match x:\n    case a" + ".b" * 100_000 + ": pass\n",
    ],
    ids=lambda s: s[:12],
)
def test_deep_nesting_raises_syntax_error(source):
    with pytest.raises(SyntaxError):
        qn.parse_module(source)


@pytest.mark.parametrize(
    "source",
    [
        "(" * 150 + "x" + ")" * 150,
        "+".join(["a"] * 900),
        "-" * 900 + "x",
        "a" + ".b" * 900,
    ],
    ids=lambda s: s[:12],
)
def test_moderate_nesting_still_parses(source):
    assert dump(qn.parse_module(source)) == dump(ast.parse(source))


def test_lone_surrogate_raises_the_interpreters_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        qn.parse_module("x = '\ud800'")


@pytest.mark.parametrize(
    "source",
    ["x = '\\ud800'", "x = b'\\x80' + b'\\xff'", "x = '\\x00'", "x = '\\U0010ffff'"],
)
def test_escaped_odd_characters_survive(source):
    assert dump(qn.parse_module(source)) == dump(ast.parse(source))


def test_large_decimal_literal_beyond_the_digit_limit_is_rejected_like_cpython():
    source = "x = " + "1" * 5000
    with pytest.raises(SyntaxError):
        ast.parse(source)
    with pytest.raises(SyntaxError):
        qn.parse_module(source)


def test_huge_hex_literal_converts_exactly():
    source = "x = 0x" + "f" * 5000
    tree = qn.parse_module(source)
    assert tree.body[0].value.value == int("f" * 5000, 16)


def test_deep_sources_on_a_small_thread_stack():
    """CPython refuses the first two sources, and accepts the third (199
    nested lists) whatever the thread's stack. The native parser refuses
    a nesting it has no stack left for, cleanly: on this stack the third one
    fits or not depending on the build's frame sizes, and either way the
    thread parses on normally afterwards."""

    deep = ["lambda:" * 100_000 + "x", "(" * 150 + "-" * 5000 + "x" + ")" * 150, "[" * 199 + "]" * 199]
    accepted = ["+".join(["a"] * 990), "a" + ".b" * 990, "-" * 990 + "x"]
    modules = [qn.compile_composable(s) for s in accepted]
    after = "[" * 50 + "x" + "]" * 50
    outcomes = []

    def run():
        for source in deep:
            try:
                qn.parse_module(source)
                outcomes.append("ok")
            except SyntaxError as exc:
                outcomes.append(str(exc).split(" at byte offset ")[0])
        for module in modules:
            outcomes.append(type(module.copy_to_python_ast()).__name__)
        outcomes.append(same_tree(qn.parse_module(after), ast.parse(after)))

    on_small_stack(run, 512 * 1024)
    too_complex = "Parser stack overflowed - Python source too complex to parse"
    assert outcomes[:2] == [too_complex, too_complex]
    assert outcomes[2] in ("ok", too_complex)
    assert outcomes[3:] == ["Module"] * 3 + [True]


# Chains CPython 3.12 accepts up to about 2,990 links: the grammar reads them
# with loops, so they parse like any other source.
CHAINS = {
    "sum": lambda n: "y = " + " + ".join(["'a'"] * n),
    "attribute": lambda n: "y = a" + ".b" * n,
    "call": lambda n: "y = f" + "()" * n,
    "subscript": lambda n: "y = a" + "[0]" * n,
    "minus": lambda n: "y = " + "-" * n + "a",
    "mixed unary": lambda n: "y = " + "-~+" * (n // 3) + "a",
    "not": lambda n: "y = " + "not " * n + "a",
    "power": lambda n: "y = " + " ** ".join(["a"] * n),
    "lambda": lambda n: "y = " + "lambda: " * n + "a",
    "conditional": lambda n: "y = " + "a if b else " * n + "c",
    "elif": lambda n: "if a: pass\n" + "elif a:\n    pass\n" * n + "else:\n    x = 1\n",
    "group in a chain": lambda n: "y = (" + "+".join(["a"] * (n // 2)) + ")" + "+a" * (n // 2),
    "chain in a call": lambda n: "f(a" + ".b" * n + ")",
    "pattern attribute": lambda n: "match x:\n    case a" + ".b" * n + ": pass\n",
}


@pytest.mark.parametrize("links", [1000, 2900])
@pytest.mark.parametrize("kind", sorted(CHAINS))
def test_long_chains_parse_as_cpython_parses_them(kind, links):
    # on a thread with the main thread's stack (scaled in sanitizer builds,
    # whose frames are larger)
    source = CHAINS[kind](links)
    trees = []
    on_small_stack(lambda: trees.extend([qn.parse_module(source), ast.parse(source)]), 8 * 1024 * 1024)
    assert same_tree(*trees)


def test_long_chains_parse_on_a_small_thread_stack():
    """The grammar reads every chain with a loop: no stack is used per link."""

    outcomes = {}

    def run():
        for kind, make in CHAINS.items():
            try:
                outcomes[kind] = qn.compile_composable(make(2900))
            except BaseException as exc:  # noqa: BLE001 - reported below
                outcomes[kind] = exc

    on_small_stack(run, 256 * 1024)
    assert {kind: type(outcome).__name__ for kind, outcome in outcomes.items()} == {
        kind: "NativeModule" for kind in CHAINS
    }
