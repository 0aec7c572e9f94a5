"""String prefixes, f-string text and indentation against the host's ast.parse.

Accepted sources must give the same tree, field for field and position for
position; rejected ones must raise SyntaxError, with CPython's message and
position where the table says so.
"""
import ast
import warnings

import pytest

import _quorvel_native_engine as qn
from cpython312 import merge_format_spec_text
from differential import assert_parses_like_ast


def dump(tree):
    return ast.dump(tree, include_attributes=True)


def expected_dump(source):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # "\q", "\{": CPython only warns
        return dump(ast.parse(source))


# Only a lower-case 'u' gives a Constant kind 'u'; the first literal decides.
PREFIXES = [
    "U'x'",
    "U''",
    "U'''x'''",
    'U"x" \'y\'',
    "U'x' u'y'",
    "u'x' U'y'",
    "'a' U'b'",
    "U'a' f'{x}'",
    "u'a' f'{x}'",
    "f'{x}' U'y'",
]

# Self-documenting fields: the text runs from '{' to the first '!', ':' or '}'
# outside brackets, loses every '#' up to its line end (inside strings too)
# and is decoded with escapes unless the f-string is raw.
DEBUG_FIELDS = [
    "f'{x=}'", "f'{x = }'", "f'{ x=}'", "f'{x =}'", "f'{x= }'", "f'{x\t=\t}'",
    # escapes in the expression's own literals
    "f\"{'\\xFF'=}\"", "f\"{'\\n'=}\"", "f\"{'\\N{BULLET}'=}\"", "f\"{'\\\\'=}\"", "f\"{'\\''=}\"",
    "f'{\"\\u00e9\"=}'", "f'{\"\\U0001F600\"=}'", "f'{\"\\101\"=}'", "f\"{b'\\xff'=}\"", "f\"{'\\0'=}\"",
    "f\"{'\\r\\n'=}\"", "f\"{'\\\\N{BULLET}'=}\"", "f\"{r'\\N{BULLET}'=}\"", "f\"{r'\\q'=}\"", "f\"{'\\{'=}\"",
    "f'{\"é\"=}'", "f'{é=}'",
    # raw f-strings keep the text as written
    "rf\"{'\\xFF'=}\"", "Rf\"{'\\n'=}\"", "fR\"{'\\N{BULLET}'=}\"", "rf'{\\\n x=}'", "rf'{r\"\\N\"=}'",
    # nested quotes and f-strings, braces and colons inside strings
    "f'{\"a\"=}'", "f'''{'a' + \"b\"=}'''", "f'{f\"{x=}\"=}'", "f'{f\"{1!=2}\"=}'", "f\"{'{{'=}\"",
    "f\"{'}}'=}\"", "f\"{'{'=}\"", "f'{\"a:b\"=}'", "f'{\"a!b\"=}'", "f'{\"a}b\"=}'",
    # where the text is cut
    "f'{x!=1=}'", "f'{x==1!=2=}'", "f'{(x!=1)=}'", "f'{x[1:2]=}'", "f'{(lambda:1)=}'", "f'{ {1:2}[1]=}'",
    "f'{(x:=1)=}'",
    # comments
    "f'''{x # c\n=}'''", "f'''{x # a\n # b\n=}'''", "f'''{'#'=}'''", "f'{\"#\"=}'", "f'''{x # \\N\n=}'''",
    "f'''{'\\x23'=}'''", "f'''{x # c\r\n=}'''",
    # conversions and format specifiers after '='
    "f\"{'\\xFF'=!r}\"", "f\"{'\\xFF'=!s}\"", "f\"{'\\xFF'=:>10}\"", "f\"{'\\xFF' = !a:^{w}}\"", "f'{x=!r:}'",
    "f'{x=:}'", "f'{ x = !r : >4 }'", "f'{x=!r:{y}}'", "f\"{x=:{'\\n'}}\"",
    # fields over several lines
    "f'''{\nx\n=}'''", "f'''{x\n=\n}'''", "f'''{'\\n'\n=}'''", "f'{\\\n x=}'", "f'{x\\\n=}'", "f'''{x=\n}'''",
    "f'''{\"\"\"a\nb\"\"\"=}'''", "f'''{x\r\n=}'''",
    # next to other text
    "f'a{x=}b'", "'p' f'a{\"\\xFF\"=}b' 'q'", "f'{x=}' f'{\"\\n\"=}'", "u'a' f'{x=}'", "f'{x=}\\n'", "f'\\n{x=}'",
]

# Format specifiers: every piece of their text CPython's tokenizer cuts is a
# Constant of its own on 3.12, empty pieces included; "{{" there opens a
# nested field; their text is decoded with escapes even in raw f-strings.
FORMAT_SPECS = [
    "f'{x:}'", "f'{x!r:}'", "f'{x: }'", "f'{x:{y}}'", "f'{x:{y}{z}}'", "f'{x:a{y}b}'", "f'{x:  {y}  }'",
    "f'{x:{{}}}'", "f'{x:a{{}}}'", "f'{x:a{{b}}c}'", "f'{x:{{{y}}}}'", "f'{x:{{ {y} }}}'", "f'{x:{{}}{y}}'",
    "f'{x:{{{{}}}}}'", "f'{x:{{}}}}}'", "f'{x:{{}}}' 'a'", "'a' f'{x:{{}}}'", "f'{x:{{}}}{y}'", "f'{x:{{}}}{{}}'",
    "f'{{}}{x:{{}}}'", "f\"{x:{{}}}\"", "f'''{x:{{}}}'''", "f'{x:{{}}}'.y", "f'{x:#{{}}}'", "f'{x:{{}}#}'",
    "f'{x:}}}'", "f'{x:=}'", "f'{x::}'",
    "f'{x:!r}'",
    # nested fields and their own format specifiers
    "f'{x:{y:{z}}}'", "f'{x:{y:}}'", "f'{x:{y:{{}}}}'", "f'{x:{y!r}}'", "f'{x:{y!r:>{z}}}'", "f'{x:{y:a{z}b}c}'",
    "f'{x:{1:2}}'", "f'{x:{ {1:2}[1]}}'", "f'{x:{y!r:{{}}}}'", "f'{x:{y}}' 'a' f'{z:}'",
    # escapes and line ends in format specifier text
    "f'{x:\\N{BULLET}}'", "f'{x:a\\N{BULLET}}'", "f'{x:\\N{BULLET}{{}}}'", 
    "f'{x:{y}\\N{BULLET}}'", "f'{x:\\x41}'", "rf'{x:\\x41}'", "rf'{x:\\n}'", "rf'{x:\\\\}'", "rf'{x:\\q}'",
    "f'{x:\\{{}}}'", "rf'{x:\\{{}}}'", "f'{x:\\\\{{}}}'",
    "f'{x:\\\n}'", "f'{x:{{\\\n}}}'", "f'{x:a\\\nb}'", "f'''{x:\n}'''", "f'''{x:{{\n}}}'''", "f'''{x:a\nb}'''",
    "f'''{x:{\ny}}'''", "f'{x:a\n}'", "f'{x:\n {y}}'",
]


# A lone literal whose value is its text as written is read without
# decoding; anything to decode (escapes, CR line ends, bytes, a neighbour to
# join) takes the general path.
LONE_LITERALS = [
    "'abc'", '"é日本"', "''", '""""""', "''''''", "'''a\"b'''", '"""\n"""', "R'x'", "r'a\\b'",
    "'a\\nb'", "'''a\r\nb'''", "b'x'", "'a' 'b'", "x = 'a'; y = \"b\"  # c",
    "f('a', k='b')[\"c\"]",
]


@pytest.mark.parametrize("source", PREFIXES + DEBUG_FIELDS + FORMAT_SPECS + LONE_LITERALS)
def test_matches_ast_parse(source):
    assert dump(qn.parse_module(source)) == expected_dump(source)


REJECTED = [
    "f'{x:{{}}} {y:}}}}'", "f'{x:{{!r}}}'", "f'{x:{{:}}}'", "f'{x:{{=}}}'", "f'{x:{{\\N{BULLET}}}}'", "f'{x:\\{}'",
    "f'{x:\\}}'", "f'{x:\\{{}'", "f'{x:{{}'", "f'{x:{{'", "f'{x:}}'", "f'{x:{}}'", "f'{x:{'", "f'{x:{y}'",
    "f'{x=!z}'", "f'{=}'", "f'{x=!r=}'", "f'{!r=}'", "f'{x!r=}'", "Ur'x'", "uR'x'", "Uf'{x}'",
]


@pytest.mark.parametrize("source", REJECTED)
def test_rejected_like_ast_parse(source):
    with pytest.raises(SyntaxError):
        expected_dump(source)
    with pytest.raises(SyntaxError):
        qn.parse_module(source)


# Python 3.13 reads "{{" after a nested field of a format specifier as an
# escaped brace, refuses a line end after a nested field of a single-quoted
# one, and 3.13.0 joins neighbouring text in it into one Constant: CPython
# 3.12 is the oracle here on any host (tests/differential.py).
FORMAT_SPECS_312 = [
    "f'{x:{y}{{}}}'", "f'{x:{y}a{{}}}'", "f'{x:a{y}b{{c}}d}'", "f'{x:a{y}\n}'", "f'{x:{{}}\n}'",
    "f'{x:{y}\\\\\n}'", "f'{x:\\N{BULLET}a}'", "f'{x:\\N{BULLET}\\N{BULLET}}'",
]


@pytest.mark.parametrize("source", FORMAT_SPECS_312)
def test_matches_ast_parse_312(source):
    assert_parses_like_ast(source, batch=lambda: FORMAT_SPECS_312, must_accept=True)


# A self-documenting field inside a format specifier keeps its text
# undecoded. CPython 3.12's ast.parse cannot build these (its Constant has no
# value), so the format specifier's pieces are spelled out, as Python 3.13's
# ast.parse builds them (text joined; a host's own form is joined first):
# ("text", value, columns) or ("field", expression, conversion, columns).
DEBUG_FIELDS_IN_SPECS = [
    ("f'{x:{y=}}'", [("text", "y=", 6, 8), ("field", "y", 114, 5, 9)]),
    ("f\"{x:{'\\n'=}}\"", [("text", "'\\n'=", 6, 11), ("field", "'\\n'", 114, 5, 12)]),
    ("f\"{x:a{'\\t'=}b}\"", [("text", "a'\\t'=", 5, 12), ("field", "'\\t'", 114, 6, 13), ("text", "b", 13, 14)]),
    ("f'{x=!r:>{y=}}'", [("text", ">y=", 8, 12), ("field", "y", 114, 9, 13)]),
]


@pytest.mark.parametrize("source,pieces", DEBUG_FIELDS_IN_SPECS)
def test_debug_fields_in_specs_keep_their_text(source, pieces):
    tree = merge_format_spec_text(qn.parse_module(source))
    (field,) = [node for node in ast.walk(tree) if isinstance(node, ast.FormattedValue) and node.format_spec]
    got = [("text", v.value, v.col_offset, v.end_col_offset) if isinstance(v, ast.Constant)
           else ("field", ast.get_source_segment(source, v.value), v.conversion, v.col_offset, v.end_col_offset)
           for v in field.format_spec.values]
    assert got == pieces
    assert all(node.lineno == node.end_lineno == 1 for node in field.format_spec.values)


def cpython_error(source):
    """CPython's message and byte offset for a rejected source."""
    with pytest.raises(SyntaxError) as info:
        ast.parse(source)
    e = info.value
    lines = source.splitlines(keepends=True)
    offset = sum(len(line.encode()) for line in lines[:e.lineno - 1])
    return e.msg, offset + len(lines[e.lineno - 1][:e.offset - 1].encode())


# CPython decodes an f-string's text when the whole string is parsed: a bad
# escape is reported at the closing quote, after any error in a later field.
# A replacement field names what it expected where it goes wrong.
FSTRING_ERRORS = [
    # decoding
    "f'\\x{y}'", "f'a{y}\\xZ'", "f'\\x{y}   '", "f'a\\x{y:{z}}bcd'", "f'\\x{y!z}'", "f'\\x{1 1}'",
    "f'\\N{nope}{x}'", "f'{x}\\N{nope}'", "f\"{r'\\N'=}\"", "f\"{r'\\x'=}\"", "f\"{r'\\u12'=}\"",
    "f\"{r'\\U0011ffff'=}\"", "f\"{r'é\\N'=}\"", "'a' f\"{r'\\N'=}\"", "f'a{r\"\\N\"=}b\\x'", "f'a{r\"\\N\"=}b{1 1}'",
    "x = 1; f'''{r\"\\N{nope}\"\n=}'''",
    # the expression and what may follow it
    "f'{1 1}'", "f'{x:{1 1}}'", "f'{x y}'", "f'{x y=}'", "f'{a b c}'", "(f'{a b}')", "f'''{x\n y}'''",
    "f'{yield x y}'", "f'{print x}'", "f'{match x}'", "f'{x \"a\"}'", "f'{x yield}'", "f'{x for}'", "f'{x y'",
    "f'{x = y}'", "f'{x=y}'", "f'{x = !r y}'", "f'{x!r y}'", "f'{x!r=}'", "f'{x!r!s}'", "f'{x)}'", "f'{x]}'",
    "f'{)}'", "f'{lambda x: 1}'",
    # conversions
    "f'{x!}'", "f'{x!:}'", "f'{x=!}'", "f'{x!1}'", "f'{x! r}'", "f'{x!rr}'", "f'{x!r:{y!}}'", "f'{x!'", "f'{x='",
    # format specifiers
    "f'{x!r:a'", "f'{x:a b'", "f'{x:{y} z'", "f'{x=:'", "f'{x:}}'", "f'{x:{y:{z:{w}}}}'",
]


@pytest.mark.parametrize("source", FSTRING_ERRORS)
def test_errors_read_and_point_like_cpython(source):
    message, offset = cpython_error(source)
    with pytest.raises(SyntaxError) as info:
        qn.parse_module(source)
    assert str(info.value) == f"{message} at byte offset {offset} in <quorvel-native>"


# Spec text is decoded even in a raw f-string; ast.parse lets the codec's
# UnicodeDecodeError escape instead of a SyntaxError.
@pytest.mark.parametrize("source", ["f'{x:\\xZ}'", "rf'{x:\\N{BULLET}}'", "rf'{x:{y}\\N}'"])
def test_bad_escapes_in_specs_are_rejected(source):
    with pytest.raises(UnicodeDecodeError):
        ast.parse(source)
    with pytest.raises(SyntaxError):
        qn.parse_module(source)


# Indentation far wider than usual; the lexer's own unit test goes past 2^31
# columns under the undefined-behaviour sanitizer.
WIDE = 2 ** 20
INDENTATION = [
    "if x:\n" + "\t" * WIDE + "pass\n",
    "if x:\n" + "\t" * WIDE + "pass\nz\n",
    "if x:\n" + " " * WIDE + "pass\n",
    "if x:\n" + "\t" * WIDE + "a\n" + "\t" * (WIDE - 1) + " " * 8 + "b\n",
    "if x:\n" + "\t" * WIDE + "a\n" + " " * (8 * WIDE) + "b\n",
    "if x:\n" + "\t\\\n" * (WIDE // 16) + "\tpass\n",
    "if x:\n" + "\f" * WIDE + "\tpass\n",
]


@pytest.mark.parametrize("source", INDENTATION, ids=lambda s: repr(s[:8]) + f"..{len(s)}")
def test_wide_indentation_matches_ast_parse(source):
    try:
        expected = dump(ast.parse(source))
    except SyntaxError:
        expected = None
    if expected is None:
        with pytest.raises(SyntaxError):
            qn.parse_module(source)
    else:
        assert dump(qn.parse_module(source)) == expected
