"""Differential tests of the lexer and literal decoders.

tools/lexdump.cpp is linked with the parser's layer libraries
(tests/native_build.py) and its token streams are compared with CPython
3.12's tokenize module (built on CPython's C tokenizer), its errors with 3.12's ast.parse and its
decoded literals with the values 3.12's ast.parse produces. The lexer
implements Python 3.12's tokenizer, and later versions tokenize and word
errors differently: tests/differential.py finds the 3.12 that answers, and
tests/cpython312.py holds what it computes.
"""

import keyword
import os
import re
import subprocess
import sys
import sysconfig

import pytest

from cpython312 import SYNTAX_ERRORS, Accepted, Rejected
from differential import oracle, oracle_result
import native_build

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@pytest.fixture(scope="module")
def lexdump(tmp_path_factory):
    """The driver, with the Unicode tables of CPython 3.12 when there is one
    to compare against (the tables follow the interpreter that generates
    them), else of this host, for the tests that need no oracle."""
    reference = oracle(required=False)
    python = reference.python if reference else sys.executable
    folder = native_build.build("lexdump", ["lexdump"], ["-O2"], generator_python=python)
    return make_runner(tmp_path_factory.mktemp("lexdump"), folder / "lexdump")


def make_runner(work, exe):
    def run(sources, *flags):
        """Token dumps of each source (bytes), in order."""
        paths = []
        for i, src in enumerate(sources):
            p = work / f"src{i}.py"
            p.write_bytes(src)
            paths.append(str(p))
        results = []
        for start in range(0, len(paths), 500):
            chunk = paths[start:start + 500]
            proc = subprocess.run([str(exe), *flags, *chunk], capture_output=True)
            assert proc.returncode == 0 and not proc.stderr, proc.stderr.decode(errors="replace")[-2000:]
            results.extend(parse_dump(proc.stdout.decode("utf-8")))
        assert len(results) == len(sources)
        return results

    return run


def parse_dump(text):
    files = []
    for line in text.split("\n"):
        if not line:
            continue
        if line.startswith("FILE "):
            files.append([])
        elif line.startswith("ERROR "):
            _, offset, kind, lineno, indent, msg = line.split(" ", 5)
            files[-1].append(("ERROR", int(offset), kind, int(lineno), indent == "1", msg))
        else:
            parts = line.split(" ", 3)
            files[-1].append((parts[0], int(parts[1]), int(parts[2]), parts[3] if len(parts) > 3 else None))
    return files


# ---- comparison with tokenize ---------------------------------------------------

OUR_KIND_TO_TOKENIZE = {"UNKNOWN": "OP"}


def line_starts(src):
    starts = [0]
    for i, ch in enumerate(src):
        if ch == "\n":
            starts.append(i + 1)
    return starts


def tokenize_streams(texts):
    """CPython 3.12's tokenize stream of each text (cpython312.token_stream),
    in one batch."""
    return oracle().run([("token_stream", text) for text in texts])


def our_stream(tokens, src):
    out = []
    for tok in tokens:
        kind, start, end = tok[0], tok[1], tok[2]
        if kind == "ERROR":
            out.append(tok)
            continue
        text = src[start:end]
        if kind.startswith("KW_"):
            assert text.decode() == kind[3:].lower() or text.decode() == kind[3:].capitalize(), tok
            assert keyword.iskeyword(text.decode())
            kind = "NAME"
        elif kind == "NAME":
            assert not keyword.iskeyword(text.decode()), tok
        kind = OUR_KIND_TO_TOKENIZE.get(kind, kind)
        if kind == "NEWLINE":
            # CPython starts NEWLINE at a trailing comment; tokenize reports
            # the comment separately and NEWLINE at the line end.
            if src[start:start + 1] == b"#":
                while start < len(src) and src[start:start + 1] not in (b"\n", b"\r"):
                    start += 1
            end = None
        out.append((kind, start, end))
    return out


TRICKY = [
    "",
    "\n",
    "x",
    "x = 1",
    "x = 1\n",
    "# only a comment",
    "# comment\n\n   \n\t\n",
    "if x:\n    pass\n",
    "if x:\n    pass",
    "if x:\n  if y:\n    a\n  b\nc\n",
    "if x:\n\n  # c\n     # d\n  y\n",
    "def f():\n\tif x:\n\t\treturn 1\n\treturn 2\n",
    "x = (1,\n  2,\n     3)\n",
    "x = [\n\n# c\n]\n",
    "x = 1 + \\\n    2\n",
    "if x:\n    y = 1 + \\\n2\n",
    "  \\\nx\n",
    "x = 1; y = 2;\n",
    "a\x0cb = 1\n",
    "\x0cif x:\n\x0c    y\n",
    "x = 'a' \"b\" '''c\nd''' \"\"\"e\"\"\"\n",
    "x = r'\\'' + R\"\\\"\" + b'a' + Rb'\\x' + bR'q' + u'x' + U\"y\"\n",
    "x = br'a' rb'b' BR'c' RB'd'\n",
    "x = ''\n",
    "x = ''''''\n",
    "x = ''''a'''\n",
    "x = 'a\\\nb'\n",
    "x = f'a{b}c'\n",
    "x = f'{a!r} {b!s:>10} {c!a:{w}.{p}}'\n",
    "x = f'{x=}' f'{x = !r:^20}'\n",
    "x = f'{{}} {{a}} }}{{'\n",
    "x = f'{f\"{f'{1}'}\"}'\n",
    "x = f\"{'a' if x else \"b\"}\"\n",
    "x = f\"{x:{y:{z}}}\"\n" if False else "x = f\"{x:{y}}}}\"\n",
    "x = f'''a\n{b\n+ c}\nd'''\n",
    "x = f'{a:\\n}'\n",
    "x = rf'\\{x}' + fr'\\N{x}' + Rf'{x}\\n' + fR'a' + RF'b' + FR'c'\n",
    "x = f'\\N{BULLET} {x} \\N{LATIN SMALL LETTER A}'\n",
    "x = f'{x!r}' f'{x:=^10}' f'{(x:=1)}'\n",
    "x = f'{x[1:2]}' f'{ {\"a\": 1}[\"a\"] }' f'{lambda: 1}'\n",
    "x = f'''{\n    x # comment\n}'''\n",
    "x = f'{x:{\"a\"}}'\n",
    "x = f'{x:{{}}}' f'{x:}' f'{x!r:}' f'{x:\\N{BULLET}}' f'{x:a{y}{{}}}'\n",
    "x = f'{x:{y}\n}' f'{x:a\n}'\n",
    "x = f''\n",
    "x = f'{x}' 'y' b'z'\n",
    "x = 1 + 1_000 + 0x_1F + 0o17 + 0b1_0 + 0XAB + 0O7 + 0B1\n",
    "x = 1. + .5 + 1.5 + 1e5 + 1E-5 + 1.e+5 + .5e5 + 1_0.0_1e1_0\n",
    "x = 1j + 1.5J + 1e5j + 0j + 00j + 0.j + 0e0\n",
    "x = 0 + 00 + 0_0 + 000.5 + 09.5 + 09e1 + 09j\n",
    "x = 123456789012345678901234567890 + 0xFFFFFFFFFFFFFFFFFFFFFFFF\n",
    "x = 1if y else 2\n",
    "x = [0x1for x in y]\n",
    "x = 1or 2\n",
    "x = 1.real\n" if False else "x = 1 .real\n",
    "x = a.b...c\n",
    "x = ...\n",
    "x = a->b\n",
    "x **= 2; x //= 2; x <<= 1; x >>= 1; x @= y; x := 1\n",
    "x = a != b <= c >= d == e < f > g\n",
    "x = ~a ^ b | c & d % e // f\n",
    "x = a $ b ? c ` d\n",
    "x = 1 <> 2\n",
    "café = 1\n",
    "ｘ = 1\n",
    "ℌ = 1\n",
    "_ = a_1 + _b\n",
    "x = 'é' + b'\\xe9' + '\\u00e9' + '\\N{LATIN SMALL LETTER E WITH ACUTE}'\n",
    "x = '\\a\\b\\f\\n\\r\\t\\v\\0\\01\\012\\777\\x41\\u0041\\U00000041\\q\\\\'\n",
    "x = b'\\a\\b\\f\\n\\r\\t\\v\\0\\01\\012\\777\\x41\\u0041\\q\\\\'\n",
    "x = '\\N{nul}' '\\N{BYTE ORDER MARK}' '\\N{HANGUL SYLLABLE GA}' '\\N{CJK UNIFIED IDEOGRAPH-4E00}'\n",
    "x = '\\ud800' '\\U0001F600' '\\N{cjk compatibility ideograph-f900}'\n",
    "x = 'a\\\n'\n",
    "x = '\\é'\n",
    "match x:\n    case [a, *_]:\n        pass\n",
    "type X = int\n",
    "async def f():\n    await x\n",
    "x = (\n  1\n)\n\n\n",
    "if x:\n    pass\n\n# trailing\n",
    "def f():\n    pass\n  # misaligned comment\n",
    "x = '''\n\n'''\n",
]

CRLF_SOURCES = [
    "if x:\r\n    y = 1\r\n",
    "x = '''a\r\nb'''\r\n",
    "x = (1,\r\n 2)\r\n",
    "x = 1 + \\\r\n    2\r\n",
    "a\rb\r",
    "x = f'''{a}\r\n{b}'''\r\n",
    "x = '''a\rb\r\nc'''\n",
    "if x:\r    y\r",
]


def test_tricky_sources_match_tokenize(lexdump):
    sources = [s.encode("utf-8") for s in TRICKY]
    for text, src, tokens, expected in zip(TRICKY, sources, lexdump(sources), tokenize_streams(TRICKY)):
        assert our_stream(tokens, src) == expected, text


def assert_same_tokens_as_lf(lexdump, sources):
    """Sources with CR or CRLF line ends lex like their LF-only form, at the
    original byte offsets."""
    lf_sources = [s.replace(b"\r\n", b"\n").replace(b"\r", b"\n") for s in sources]
    ours = lexdump(sources, "--decode")
    ours_lf = lexdump(lf_sources, "--decode")
    for src, lf, toks, toks_lf in zip(sources, lf_sources, ours, ours_lf):
        # map LF-source offsets to the original offsets
        mapping = []
        i = 0
        while i < len(src):
            mapping.append(i)
            if src[i:i + 2] == b"\r\n":
                i += 2
            else:
                i += 1
        mapping.append(len(src))
        assert len(toks) == len(toks_lf), src
        for a, b in zip(toks, toks_lf):
            assert a[0] == b[0], (src, a, b)
            assert a[1] == mapping[b[1]], (src, a, b)
            if a[0] not in ("NEWLINE", "ERROR"):
                assert a[2] == mapping[b[2]], (src, a, b)
            if a[0] != "ERROR":
                assert a[3] == b[3], (src, a, b)  # decoded values: CR and CRLF read as LF
            else:
                assert a[2:] == b[2:], (src, a, b)


def test_cr_and_crlf_read_as_lf(lexdump):
    sources = [s.encode() for s in CRLF_SOURCES]
    assert_same_tokens_as_lf(lexdump, sources)
    lf_sources = [s.replace("\r\n", "\n").replace("\r", "\n") for s in CRLF_SOURCES]
    for lf, expected in zip(lf_sources, tokenize_streams(lf_sources)):
        (toks_lf,) = lexdump([lf.encode()])
        assert our_stream(toks_lf, lf.encode()) == expected, lf


def test_stdlib_with_crlf_and_cr_line_ends(lexdump):
    import random

    rng = random.Random(13)
    sample = rng.sample(stdlib_files(), 150)
    sources = []
    for path in sample:
        with open(path, "rb") as f:
            data = f.read().replace(b"\r\n", b"\n")
        sources.append(data.replace(b"\n", b"\r\n"))
        sources.append(data.replace(b"\n", b"\r"))
    assert_same_tokens_as_lf(lexdump, sources)


def stdlib_files():
    root = sysconfig.get_paths()["stdlib"]
    files = []
    for d, dirs, names in os.walk(root):
        dirs[:] = sorted(x for x in dirs if x != "site-packages")
        files.extend(os.path.join(d, n) for n in sorted(names) if n.endswith(".py"))
    return files


def test_stdlib_matches_tokenize(lexdump):
    files = stdlib_files()
    sources = []
    for path in files:
        with open(path, "rb") as f:
            sources.append(f.read())
    dumps = lexdump(sources)
    compared_files = []
    for path, src, tokens in zip(files, sources, dumps):
        try:
            text = src.decode("utf-8")
        except UnicodeDecodeError:
            continue  # a declared legacy encoding; the engine only sees str
        if "\r" in text or "\0" in text or text.startswith("\ufeff"):
            continue
        compared_files.append((path, text, src, tokens))
    mismatches = []
    compared = 0
    lexer_errors = []
    # in chunks: the token streams of every file at once are large
    for first in range(0, len(compared_files), 200):
        chunk = compared_files[first:first + 200]
        for (path, text, src, tokens), expected in zip(chunk, tokenize_streams([c[1] for c in chunk])):
            if isinstance(expected, str):
                # tokenize refuses it, so must we.
                if tokens[-1][0] != "ERROR":
                    mismatches.append((path, "tokenize refuses, lexer accepts", expected))
                continue
            ours = our_stream(tokens, src)
            if ours and ours[-1][0] == "ERROR":
                lexer_errors.append((path, src, ours[-1]))
                continue
            compared += 1
            if ours != expected:
                first_diff = next(i for i, (a, b) in enumerate(zip(ours + [None], expected + [None])) if a != b)
                mismatches.append((path, first_diff, ours[first_diff:first_diff + 3],
                                   expected[first_diff:first_diff + 3]))
    # tokenize skips some checks (identifier characters, literal endings):
    # a lexer error must then be one ast.parse reports too.
    outcomes = oracle().run([("parse_outcome", src, False) for _, src, _ in lexer_errors])
    for (path, _, error), outcome in zip(lexer_errors, outcomes):
        if isinstance(outcome, Accepted):
            mismatches.append((path, "lexer error on a valid file", error))
    assert compared > 1000
    assert not mismatches, "\n".join(map(repr, mismatches[:5]))


# ---- errors, compared with ast.parse ----------------------------------------------

ERROR_SOURCES = [
    "x = 'abc\n",
    "x = 'abc",
    "x = '''abc\n\n",
    "x = '''abc",
    "x = \"a\rb\"\n",
    "x = f'abc\n",
    "x = f'''abc\n",
    "x = f'{'\n",
    "x = f'{x'\n",
    "x = f'}'\n",
    "x = f'{x)}'\n",
    "x = f'{1:{2:{3:{4}}}}'\n",
    "x = 08\n",
    "x = 0_7\n",
    "x = 007\n",
    "x = 0_\n",
    "x = 1__0\n",
    "x = 1_\n",
    "x = 1.5_\n",
    "x = 1e5_\n",
    "x = 1e\n",
    "x = 1e+\n",
    "x = 0e\n",
    "x = 1abc\n",
    "x = 1jj\n",
    "x = 0x\n",
    "x = 0x_\n",
    "x = 0x1g\n",
    "x = 0o\n",
    "x = 0o8\n",
    "x = 0o18\n",
    "x = 0b\n",
    "x = 0b102\n",
    "x = 0b1_\n",
    "x = 1.__class__\n",
    "€ = 1\n",
    "a€ = 1\n",
    "x = a\u00a0b\n",
    "x = \u00a0\n",
    "x = 1\x0b\n",
    "x = \x01\n",
    "x = (]\n",
    "x = (1,\n2]\n",
    ")\n",
    "x = 1)\n",
    "x = (\n",
    "x = (1,\n2\n",
    "x = [(\n",
    "x = (\\\n",
    "f(" + "(" * 200 + "\n",
    "x = 1 \\ y\n",
    "a\nx = 1 \\ y\n",
    "x = 1 \\",
    "\\\n",
    "if x:\n  a\n b\n",
    "if x:\n\ta\n        b\n",
    "if x:\n        a\n\tb\n",
    "x = 'a' \0\n",
]


def expected_error(src, table=None):
    """CPython 3.12's ast.parse error for src (cpython312.Rejected), asked
    together with the other sources of `table` the first time."""
    batch = (lambda: [("parse_outcome", other, False) for other in table]) if table else None
    outcome = oracle_result(("parse_outcome", src, False), batch)
    assert isinstance(outcome, Rejected), f"ast.parse accepts {src!r}"
    return outcome


def caret_offset(text, e):
    """Byte offset CPython's (lineno, offset) designates in text."""
    if e.lineno is None:
        return None
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    raw_lines = re.findall(r"[^\r\n]*(?:\r\n|\r|\n)|[^\r\n]+$", text) or [""]
    start = sum(len(line.encode()) for line in raw_lines[:e.lineno - 1])
    col = max((e.offset or 1) - 1, 0)
    return start + len(lines[e.lineno - 1][:col].encode())


@pytest.mark.parametrize("src", ERROR_SOURCES)
def test_errors_match_ast_parse(lexdump, src):
    e = expected_error(src, ERROR_SOURCES)
    (tokens,) = lexdump([src.encode()])
    err = tokens[-1]
    assert err[0] == "ERROR", tokens
    _, offset, kind, line, indentation, message = err
    assert message == e.msg
    expected_offset = caret_offset(src, e)
    if expected_offset is not None:
        assert offset == expected_offset
        assert line == e.lineno
    assert indentation == (e.type in ("IndentationError", "TabError"))


def test_nesting_limit_keeps_memory_bounded(lexdump):
    src = b"(" * 100000
    (tokens,) = lexdump([src])
    assert tokens[-1][:2] == ("ERROR", 200)
    assert tokens[-1][5] == "too many nested parentheses"
    assert len(tokens) == 201


# ---- literal values, compared with ast.parse ----------------------------------------


LITERALS = [
    "x = 'abc'",
    "x = '\\a\\b\\f\\n\\r\\t\\v\\0\\01\\012\\377\\777\\x41\\u0041\\U0001F600\\q\\\\\\'\\\"'",
    "x = b'\\a\\b\\f\\n\\r\\t\\v\\0\\01\\012\\377\\777\\x41\\u0041\\q\\\\'",
    "x = r'\\n\\x' + rb'\\n\\q'",
    "x = '\\N{nul}' + '\\N{BYTE ORDER MARK}' + '\\N{HANGUL SYLLABLE GAG}' + '\\N{CJK UNIFIED IDEOGRAPH-04E00}'",
    "x = '\\N{latin small letter sharp s}' + '\\N{LINE FEED}' + '\\N{EM DASH}'",
    "x = 'é\\x41ü' + '\\é' + '\\ud800\\udfff'",
    "x = '''a\nb\\\nc'''",
    "x = 'a' + '\\\n'",
    "x = u'kind'",
    "x = 0 + 7 + 123 + 1_000_000 + 0x7FFFFFFFFFFFFFFF + 0xFFFFFFFFFFFFFFFF + 0x1_0000_0000_0000_0000",
    "x = 18446744073709551616 + 340282366920938463463374607431768211457 + 0o777 + 0b1011",
    "x = 1.5 + .5 + 1e10 + 1e308 + 1e309 + 1e-400 + 4.9e-324 + 2.2250738585072011e-308 + 0.1",
    "x = 1j + 2.5J + 1e-5j + 1_0.0_1e+1_0",
    "x = 9007199254740993.0 + 1.7976931348623157e308 + 1.7976931348623159e308",
    "x = 000 + 0.0 + 00.5 + 0e0 + 09.5",
    "x = " + "9" * 4300,
    "x = 0x" + "f" * 5000,
]


def our_constants(tokens, src):
    out = []
    for kind, start, end, value in ((t[0], t[1], t[2], t[3]) for t in tokens if t[0] != "ERROR"):
        if value is None:
            continue
        assert not value.startswith("err:"), (src[start:end], value)
        text = src[start:end]
        if kind == "STRING":
            data = bytes.fromhex(value[3:])
            if text.lstrip(b"rRuU")[:1] in (b"b", b"B") or text[:2].lower() in (b"rb", b"br"):
                out.append(data)
            else:
                out.append(data.decode("utf-8", "surrogatepass"))
        elif kind == "NUMBER":
            tag, _, v = value.partition(":")
            if tag == "int":
                out.append(int(v, 16))
            elif tag == "float":
                out.append(float.fromhex(v))
            else:
                out.append(complex(0, float.fromhex(v)))
    return out


@pytest.mark.parametrize("src", LITERALS)
def test_literal_values_match_ast(lexdump, src):
    (tokens,) = lexdump([src.encode()], "--decode")
    ours = our_constants(tokens, src.encode())
    expected = oracle_result(("constant_values", src), lambda: [("constant_values", other) for other in LITERALS])
    # ast folds nothing here, so constants pair one-to-one (strings that are
    # implicitly concatenated are listed separately by us)
    assert len(ours) == len(expected)
    for a, b in zip(ours, expected):
        assert type(a) is type(b) and (a == b or (a != a and b != b)), (a, b)


LITERAL_ERRORS = [
    "x = '\\x4'",
    "x = 'é\\x4'",
    "x = '\\N{}'",
    "x = '\\N'",
    "x = '\\Nx'",
    "x = '\\N{foo}'",
    "x = '\\N{LATIN SMALL LETTER A'",
    "x = '\\U00110000'",
    "x = '\\u12'",
    "x = '\\U1234567'",
    "x = '\\N{cjk unified ideograph-4e00}'",
    "x = '\\N{hangul syllable ga}'",
    "x = '\\N{LATIN CAPITAL LETTER A WITH MACRON AND GRAVE}'",
    "x = b'é'",
    "x = b'\\x4'",
    "x = 1 + b'\\xZZ'",
    "x = " + "9" * 4301,
    "x = 1\ny = " + "1_0" * 2500,
]


@pytest.mark.parametrize("src", LITERAL_ERRORS)
def test_literal_errors_match_ast(lexdump, src):
    e = expected_error(src, LITERAL_ERRORS)
    (tokens,) = lexdump([src.encode()], "--decode")
    errors = [t[3] for t in tokens if t[0] != "ERROR" and t[3] and t[3].startswith("err:")]
    assert errors, tokens
    _, offset, message = errors[0].split(":", 2)
    assert message == e.msg
    assert int(offset) == caret_offset(src, e)


def test_digit_limit_comes_from_options(lexdump):
    src = b"x = " + b"7" * 5000
    (unlimited,) = lexdump([src], "--decode", "--max-digits", "0")
    assert unlimited[2][3] == "int:" + format((10**5000 - 1) // 9 * 7, "x")
    (limited,) = lexdump([src], "--decode", "--max-digits", "6000")
    assert limited[2][3].startswith("int:")


FSTRING_PIECES = [
    "f'abc'",
    "f'a{x}b{y!r}c'",
    "f'{{}}{{a}}b}}'",
    "f'\\N{BULLET}\\n{x}\\t'",
    "rf'\\n{x}\\N{BULLET}'",
    "f'''a\nb{x}\\\nc'''",
    "f'\\{x}'",
    "f'{x:>{w}} tail'",
    "f'{x=} {y = }'",
]


@pytest.mark.parametrize("src", FSTRING_PIECES)
def test_fstring_pieces_match_ast(lexdump, src):
    (tokens,) = lexdump([src.encode()], "--decode")
    # Literal pieces at the f-string's own level, in order; adjacent pieces
    # form one constant.
    pieces, depth, current = [], 0, None
    for t in tokens:
        kind = t[0]
        if kind == "FSTRING_MIDDLE" and depth == 0:
            current = (current or b"") + bytes.fromhex(t[3][3:])
            continue
        if current is not None:
            pieces.append(current.decode("utf-8"))
            current = None
        if kind == "LBRACE":
            depth += 1
        elif kind == "RBRACE":
            depth -= 1
    expected = oracle_result(("fstring_constants", src),
                             lambda: [("fstring_constants", other) for other in FSTRING_PIECES])
    # ast merges the debug text of "{x=}" into the neighbouring constant.
    if "=" not in src:
        assert pieces == expected
    else:
        assert "".join(pieces) in "".join(expected)


def test_identifier_nfkc_hint(lexdump):
    import unicodedata

    src = "café = ｘ + ℌ + abc + e\u0301 + µ".encode()
    (tokens,) = lexdump([src], "--decode")
    names = [(src[t[1]:t[2]].decode(), t[3] == "nfkc") for t in tokens if t[0] == "NAME"]
    assert names == [("café", False), ("ｘ", True), ("ℌ", True), ("abc", False), ("e\u0301", True), ("µ", True)]
    for name, hint in names:
        assert hint or unicodedata.normalize("NFKC", name) == name


# ---- generated sources ------------------------------------------------------------


def random_fstring(rng, depth=0):
    quote = rng.choice(["'", '"'])
    triple = rng.random() < 0.3
    prefix = rng.choice(["f", "F", "rf", "fR", "Rf"])
    raw = "r" in prefix.lower()
    delim = quote * (3 if triple else 1)

    def expr(d):
        if d > 2 or rng.random() < 0.4:
            return rng.choice(["x", "1", "a.b", "f(x)", "[1, 2][0]", '{"k": 1}["k"]', "'s'", '"s"',
                               "x if y else z", "(lambda: 1)()", "(y:=2)", "a[1:2]", "{1, 2}", "x!=y"])
        if rng.random() < 0.5:
            return random_fstring(rng, d + 1)
        return expr(d + 1) + rng.choice([" + ", " * ", ", ", " == "]) + expr(d + 1)

    def literal():
        parts = ["a", " ", "{{", "}}", "\\n", "\\\\", "é", "\\x41", "'", '"', "#", "!", ":", "="]
        if not raw:
            parts.append("\\N{BULLET}")
        if triple:
            parts += ["\n", quote]
        text = "".join(rng.choice(parts) for _ in range(rng.randint(0, 4)))
        if not triple:
            text = text.replace(quote, "")
        elif text.endswith(quote):
            text += "z"
        return text

    body = ""
    for _ in range(rng.randint(0, 4)):
        if rng.random() < 0.5:
            body += literal()
            continue
        ws = rng.choice(["", " "])
        field = "{" + ws + expr(depth) + ws
        if rng.random() < 0.2:
            field += "="
        if rng.random() < 0.3:
            field += "!" + rng.choice("rsa")
        if rng.random() < 0.4:
            field += ":"
            for _ in range(rng.randint(0, 2)):
                if rng.random() < 0.5 and depth < 2:
                    field += "{" + expr(depth + 1) + "}"
                else:
                    field += rng.choice([">10", ".2f", "^", "*<5", "x", " "])
        body += field + "}"
    return prefix + delim + body + delim


def test_generated_fstrings_match_tokenize(lexdump):
    import random

    rng = random.Random(701)
    sources = []
    # Candidates are made in rounds and asked about together; those that
    # ast.parse refuses (invalid by construction) or that tokenize fails on
    # (3.12's raises SystemError on some) are dropped.
    while len(sources) < 600:
        candidates = ["x = " + random_fstring(rng) + " " + rng.choice(["", random_fstring(rng), "'a'"]) + "\n"
                      for _ in range(1000)]
        outcomes = oracle().run([("parse_outcome", src, False) for src in candidates])
        valid = [src for src, outcome in zip(candidates, outcomes) if isinstance(outcome, Accepted)]
        for src, expected in zip(valid, tokenize_streams(valid)):
            if not isinstance(expected, str):
                sources.append((src, expected))
    sources = sources[:600]
    dumps = lexdump([s.encode() for s, _ in sources])
    for (src, expected), tokens in zip(sources, dumps):
        assert our_stream(tokens, src.encode()) == expected, src


LEXICAL_MESSAGE = re.compile(
    r"unterminated|invalid (decimal|hexadecimal|octal|binary|imaginary|digit|character|non-printable)"
    r"|leading zeros|was never closed|unmatched|does not match|line continuation|unindent does not"
    r"|inconsistent use|too many|f-string: (expecting|single|unmatched|expressions nested)|unexpected EOF")


def test_mutated_stdlib_errors_match_ast_parse(lexdump):
    """Random edits of standard-library code: wherever ast.parse reports a
    lexical error, our first error has its text and offset, and the lexer
    never refuses a source ast.parse accepts."""
    import random

    rng = random.Random(3131)
    files = stdlib_files()
    inserts = ["'", '"', "f'", 'f"', "{", "}", "(", ")", "[", "]", ":", "\\", "\n", "\t", " ", "0", "1", "_",
               ".", "e", "j", "0x", "0o", "0b", "é", "€", "\u00a0", "\x01", "#", "'''", '"""', "\\N{", "\\x"]
    sources = []
    while len(sources) < 1500:
        with open(rng.choice(files), "rb") as f:
            lines = f.read().decode("utf-8", "replace").split("\n")
        first = rng.randint(0, max(0, len(lines) - 30))
        text = "\n".join(lines[first:first + 30])
        for _ in range(rng.randint(1, 3)):
            pos = rng.randint(0, len(text))
            if rng.random() < 0.3:
                text = text[:pos] + text[pos + rng.randint(1, 3):]
            else:
                text = text[:pos] + rng.choice(inserts) + text[pos:]
        sources.append(text.replace("\0", ""))
    dumps = lexdump([s.encode("utf-8", "surrogatepass") for s in sources])
    outcomes = oracle().run([("parse_outcome", src, False) for src in sources])
    compared = 0
    for src, tokens, error in zip(sources, dumps, outcomes):
        last = tokens[-1]
        if isinstance(error, Accepted):
            assert last[0] != "ERROR", (src, last)
            continue
        if error.type == "ValueError":
            continue
        assert error.type in SYNTAX_ERRORS, (src, error)
        if not LEXICAL_MESSAGE.search(error.msg):
            continue
        assert last[0] == "ERROR", (src, error.msg)
        # A deferred error (indentation, continuation) CPython only
        # reports when its parser gets there; a parser error before it
        # lets CPython find a later eager error instead.
        if last[2] == "deferred" and not re.search("unindent|inconsistent|continuation|EOF", error.msg):
            continue
        compared += 1
        assert (last[5], last[1]) == (error.msg, caret_offset(src, error)), src
    assert compared > 200


def test_every_character_name_decodes(lexdump):
    """\\N{...} accepts exactly what unicodedata.lookup accepts in string
    literals: every character name (any case, except the computed Hangul and
    CJK names), the formal aliases, and nothing for named sequences."""
    ((lines, expected),) = oracle().run([("character_name_cases",)])
    (tokens,) = lexdump(["\n".join(lines).encode()], "--decode")
    values = [t[3] for t in tokens if t[0] == "STRING"]
    assert len(values) == len(expected)
    for line, value, want in zip(lines, values, expected):
        if want is None:
            assert value.startswith("err:") and value.endswith("unknown Unicode character name"), line
        else:
            assert value == "ok:" + want.encode("utf-8", "surrogatepass").hex(), line


def test_identifier_characters_follow_str_isidentifier(lexdump):
    import random

    ((valid_start, valid_continue, invalid),) = oracle().run([("identifier_characters",)])
    good = "\n".join(["".join(valid_start[i:i + 40]) for i in range(0, len(valid_start), 40)]
                     + ["a" + "".join(valid_continue[i:i + 40]) for i in range(0, len(valid_continue), 40)])
    rng = random.Random(3131)
    bad_chars = rng.sample(invalid, 300) + valid_continue[:50]
    bad = [("ab" + ch + "c").encode() if ch in invalid else (ch + "a").encode() for ch in bad_chars]
    dumps = lexdump([good.encode(), *bad])
    assert all(t[0] in ("NAME", "NEWLINE", "ENDMARKER") for t in dumps[0])
    errors = oracle().run([("parse_outcome", src.decode(), False) for src in bad])
    for ch, src, tokens, e in zip(bad_chars, bad, dumps[1:], errors):
        assert isinstance(e, Rejected), src
        assert tokens[-1][0] == "ERROR", src
        assert (tokens[-1][5], tokens[-1][1]) == (e.msg, caret_offset(src.decode(), e)), src


def test_lexer_is_memory_safe_on_hostile_input(tmp_path):
    """Address and undefined-behaviour sanitizer build over token soup,
    truncated and mutated sources and invalid UTF-8: no crash, no report."""
    import random

    folder = native_build.build("lexdump-asan", ["lexdump"],
                                ["-O1", "-g", "-fsanitize=address,undefined", "-fno-sanitize-recover=all"])
    run = make_runner(tmp_path, folder / "lexdump")
    rng = random.Random(404)
    pieces = [b"f'", b'f"', b"'", b'"', b"'''", b'"""', b"{", b"}", b"{{", b"}}", b":", b"!r", b"=", b"\\",
              b"\\N{", b"\n", b"\r", b"\r\n", b" ", b"\t", b"x", b"1", b"0x", b"_", b".", b"e", b"j", b"(",
              b")", b"[", b"]", b"#", b"rb'", b"\xff", b"\xc3", b"\xa9", b"\xe2\x82", b"if x:\n", b"  ",
              b"\x0c", b"<>", b"$", b"\\x", b"\\u12", b"0o", b"0b", b"1e", b"\xef\xbb\xbf"]
    sources = [b"".join(rng.choice(pieces) for _ in range(rng.randint(0, 60))) for _ in range(3000)]
    files = stdlib_files()
    for _ in range(300):
        with open(rng.choice(files), "rb") as f:
            data = bytearray(f.read()[:8000])
        for _ in range(rng.randint(1, 10)):
            pos = rng.randint(0, len(data))
            if rng.random() < 0.5:
                data[pos:pos] = rng.choice(pieces)
            else:
                del data[pos:pos + rng.randint(1, 4)]
        sources.append(bytes(data))
        sources.append(bytes(data[:rng.randint(0, len(data))]))
    sources += [b"(" * 100000, b"f'{" * 200, b"\\\n" * 1000, b"'" * 7, b"\r" * 10, b""]
    dumps = run(sources, "--decode")
    assert all(d and d[-1][0] in ("ENDMARKER", "ERROR") for d in dumps)
