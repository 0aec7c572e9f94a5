"""Seeded mutations of valid standard-library code: a token deleted,
duplicated or replaced. The native parser must make the same accept/reject
decision as ast.parse, and build the same tree when both accept."""
import ast
import io
import os
import random
import sysconfig
import tokenize
import warnings

import pytest

import _quorvel_native_engine as qn

STDLIB = sysconfig.get_paths()["stdlib"]
SEED = 20241213
FILES_PER_CASE = 6
MUTANTS_PER_FILE = 40

REPLACEMENTS = [
    "(", ")", "[", "]", "{", "}", ":", ",", ";", ".", "=", "==", ":=", "->", "*", "**", "@",
    "+", "-", "~", "not", "in", "is", "and", "or", "if", "else", "elif", "for", "while",
    "lambda", "yield", "await", "async", "def", "class", "return", "del", "pass", "with", "as",
    "from", "import", "try", "except", "finally", "raise", "global", "nonlocal", "None", "True",
    "match", "case", "type", "_", "x", "1", "1.5j", "'s'", "f'{x}'", "b'b'", "...", "\n", "\\\n",
    "    ", "print", "*x", "**x", "lambda:", "|", "&",
]


def candidate_files():
    out = []
    for root, dirs, files in os.walk(STDLIB):
        dirs[:] = sorted(d for d in dirs if d not in ("site-packages", "__pycache__"))
        for name in sorted(files):
            path = os.path.join(root, name)
            if name.endswith(".py") and 200 < os.path.getsize(path) < 12_000:
                out.append(path)
    return out


def tokens_of(source):
    lines = source.splitlines(keepends=True)
    starts = [0]
    for line in lines:
        starts.append(starts[-1] + len(line))
    spans = []
    for tok in tokenize.generate_tokens(io.StringIO(source).readline):
        if tok.type in (tokenize.ENDMARKER, tokenize.DEDENT, tokenize.INDENT, tokenize.NL, tokenize.COMMENT):
            continue
        (sl, sc), (el, ec) = tok.start, tok.end
        a, b = starts[sl - 1] + sc, starts[el - 1] + ec
        if b > a:
            spans.append((a, b))
    return spans


def outcome(parse, source):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return ast.dump(parse(source), include_attributes=True)
        except SyntaxError:
            return None
        except (RecursionError, MemoryError, ValueError):
            return "<refused>"


def mutants(rng, source):
    spans = tokens_of(source)
    for _ in range(MUTANTS_PER_FILE):
        a, b = rng.choice(spans)
        how = rng.randrange(3)
        if how == 0:
            yield source[:a] + source[b:]
        elif how == 1:
            yield source[:b] + " " + source[a:b] + source[b:]
        else:
            yield source[:a] + rng.choice(REPLACEMENTS) + source[b:]


def cases():
    files = candidate_files()
    rng = random.Random(SEED)
    rng.shuffle(files)
    chosen = files[: FILES_PER_CASE * 25]
    for i in range(0, len(chosen), FILES_PER_CASE):
        yield pytest.param(i // FILES_PER_CASE, chosen[i : i + FILES_PER_CASE], id=f"batch{i // FILES_PER_CASE}")


@pytest.mark.parametrize("batch,paths", list(cases()))
def test_mutants_agree_with_ast_parse(batch, paths):
    rng = random.Random(SEED + batch)
    disagreements = []
    for path in paths:
        with open(path, encoding="utf-8", errors="surrogateescape") as fh:
            source = fh.read()
        try:
            source.encode("utf-8")
            if outcome(ast.parse, source) is None:
                continue
            spans_ok = tokens_of(source)
        except (SyntaxError, UnicodeEncodeError, tokenize.TokenError, IndentationError):
            continue
        if not spans_ok:
            continue
        for mutant in mutants(rng, source):
            expected = outcome(ast.parse, mutant)
            if expected == "<refused>":
                continue
            got = outcome(qn.parse_module, mutant)
            if got != expected:
                disagreements.append((os.path.relpath(path, STDLIB), mutant))
    assert disagreements == []
