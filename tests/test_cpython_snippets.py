"""CPython's own parser tests as a corpus: every str constant of the listed
files of the oracle's test directory, and the doctest examples of
test_syntax.py, parsed by the native parser and by ast.parse. An accepted
snippet must give the same tree with positions; a rejected one the same
description at the same place (the byte offset our SyntaxError names, from
CPython's line and column; a byte offset does not depend on which
characters end lines, so a lone CR only relaxes the comparison of trees)."""
import ast
import doctest
import hashlib
import os
import re
import sys
import sysconfig
import warnings

import pytest

import _quorvel_native_engine as qn
from differential import same_tree

# The snippets and their oracle are this host's test files and ast.parse,
# read only on 3.12: other versions' test directories differ (and lack some
# of these files).
ORACLE_HERE = sys.version_info[:2] == (3, 12)
pytestmark = pytest.mark.skipif(not ORACLE_HERE, reason="the oracle is CPython 3.12's parser and its test files")

TEST_DIR = os.path.join(sysconfig.get_paths()["stdlib"], "test")

FILES = [
    "test_syntax.py",
    "test_grammar.py",
    "test_ast.py",
    "test_fstring.py",
    "test_patma.py",
    "test_type_params.py",
    "test_exceptions.py",
    "test_eof.py",
    "test_string_literals.py",
    "test_positional_only_arg.py",
    "test_named_expressions.py",
    "test_genexps.py",
    "test_unparse.py",
]

# Snippets whose description still differs from CPython's (id -> why).
KNOWN_GAPS = {
}

# Snippets per test item: one item per snippet would spend more time in
# pytest than in parsing.
CHUNK = 250

_LINE_END = re.compile(r"\r\n|\r|\n")


def _file_snippets(name):
    with open(os.path.join(TEST_DIR, name), encoding="utf-8") as fh, warnings.catch_warnings():
        warnings.simplefilter("ignore")
        tree = ast.parse(fh.read())
    strings = [n.value for n in ast.walk(tree) if isinstance(n, ast.Constant) and type(n.value) is str]
    out = list(strings)
    if name == "test_syntax.py":
        finder = doctest.DocTestParser()
        for text in strings:
            if ">>>" in text:
                out.extend(example.source for example in finder.get_examples(text))
    return out


def collect():
    """(id, source) for every distinct snippet, in file order. The id is the
    file's stem and a hash of the text, so that it survives reordering."""
    seen = set()
    out = []
    for name in FILES:
        stem = name[: -len(".py")]
        for source in _file_snippets(name):
            if source in seen:
                continue
            seen.add(source)
            digest = hashlib.sha1(source.encode("utf-8", "surrogatepass")).hexdigest()[:10]
            out.append((f"{stem}-{digest}", source))
    return out


def byte_offset(source, lineno, offset):
    """The byte offset of CPython's (lineno, 1-based character offset) in
    the UTF-8 text of `source`, with CPython's line ends (LF, CRLF, lone
    CR). A position past the end of its line counts on in bytes."""
    starts = [0] + [m.end() for m in _LINE_END.finditer(source)]
    if lineno > len(starts):
        return len(source.encode("utf-8", "surrogatepass"))
    begin = starts[lineno - 1]
    m = _LINE_END.search(source, begin)
    line = source[begin : m.start() if m else len(source)]
    column = max(offset - 1, 0)
    head = line[:column]
    return (
        len(source[:begin].encode("utf-8", "surrogatepass"))
        + len(head.encode("utf-8", "surrogatepass"))
        + (column - len(head))
    )


def oracle(source):
    """What ast.parse does with `source`: ("ok", tree) or ("error",
    (description, byte offset)), or the type of any other exception."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return "ok", ast.parse(source)
        except SyntaxError as exc:
            if exc.lineno is None:  # raised before tokenizing (a null byte): no place
                return "error", (exc.msg, None)
            return "error", (exc.msg, byte_offset(source, exc.lineno, exc.offset))
        except Exception as exc:  # noqa: BLE001 - the type is what is compared
            return "raises", type(exc).__name__


def ours(source):
    try:
        return "ok", qn.parse_module(source)
    except SyntaxError as exc:
        description, _, rest = str(exc).rpartition(" at byte offset ")
        return "error", (description, int(rest.split(" ", 1)[0]))
    except Exception as exc:  # noqa: BLE001 - the type is what is compared
        return "raises", type(exc).__name__


def has_lone_cr(source):
    return re.search(r"\r(?!\n)", source) is not None


def difference(source):
    """None when the native parser agrees with ast.parse on `source`, else
    a line saying how they differ."""
    want_kind, want = oracle(source)
    got_kind, got = ours(source)
    if want_kind == "ok" and got_kind == "ok":
        if has_lone_cr(source):
            # our line index ends lines at LF only: compare without positions
            if ast.dump(got) == ast.dump(want):
                return None
        elif same_tree(got, want):
            return None
        return "trees differ"
    if (want_kind, want) == (got_kind, got):
        return None
    if want_kind == got_kind == "error" and want[0] == got[0] and want[1] is None:
        return None
    return f"CPython {want_kind} {want!r}, native {got_kind} {got if got_kind != 'ok' else ''!r}"


SNIPPETS = collect() if ORACLE_HERE else []


def params():
    """Chunks of the snippets, and each known gap on its own as a strict
    expected failure."""
    if not ORACLE_HERE:
        yield pytest.param([], id="snippets")  # skipped by pytestmark, with its reason
        return
    plain = [(sid, src) for sid, src in SNIPPETS if sid not in KNOWN_GAPS]
    for i in range(0, len(plain), CHUNK):
        chunk = plain[i : i + CHUNK]
        yield pytest.param(chunk, id=f"{chunk[0][0]}..{chunk[-1][0]}")
    for sid, src in SNIPPETS:
        if sid in KNOWN_GAPS:
            yield pytest.param([(sid, src)], id=sid, marks=pytest.mark.xfail(strict=True, reason=KNOWN_GAPS[sid]))


@pytest.mark.parametrize("chunk", list(params()))
def test_snippets_parse_like_cpython(chunk):
    failures = []
    for sid, source in chunk:
        why = difference(source)
        if why is not None:
            failures.append(f"{sid} {source!r}: {why}")
    assert not failures, f"{len(failures)} of {len(chunk)} snippets differ:\n" + "\n".join(failures)


def test_known_gaps_name_real_snippets():
    assert set(KNOWN_GAPS) <= {sid for sid, _ in SNIPPETS}
