"""The differential tests' one rule: the oracle is CPython 3.12.

The native parser implements Python 3.12, so what CPython 3.12's ast.parse
accepts, rejects and builds is what every differential test compares
against, on any host. When the tests run on 3.12 the oracle is this very
process. Otherwise a CPython 3.12 is looked for as the Makefile looks for one
(python3.12 on PATH, then pyenv's versions/3.12*) and asked in batches, one
subprocess per batch, through tests/cpython312.py, which also holds what the
oracle computes. Without a CPython 3.12 the tests that need it are skipped
with NO_ORACLE as the reason.

The native parser builds format specifiers the way its host's ast.parse
does; on a later host both trees' format specifiers are compared in that
joined form (cpython312.merge_format_spec_text), everything else exactly.

For a test over a table of sources:
- assert_parses_like_ast(source, filename, batch=lambda: TABLE): the check
  per source; the first check of a table asks the oracle about all of it;
- verdicts(sources): per source, cpython312.Verdict(oracle, same,
  difference): the oracle's outcome (cpython312.Accepted(None), or
  cpython312.Rejected(type, msg, lineno, offset, end_lineno, end_offset)),
  whether the native tree is the same, and the dumps where they part;
- oracle_outcomes(sources): cpython312.Accepted(ast.dump text) or Rejected;
- oracle().run(calls): any function of cpython312 (tokenize, unicodedata).
Accepted, Rejected and Verdict are cpython312's, imported here for the tests.
"""
import copyreg
import glob
import io
import os
import pickle
import shutil
import subprocess
import sys
import tokenize

import pytest

import cpython312
from cpython312 import SYNTAX_ERRORS, Accepted, Rejected, Verdict

HERE = os.path.dirname(os.path.abspath(__file__))
NO_ORACLE = ("no CPython 3.12 to compare against "
             "(none runs as python3.12 on PATH or in ${PYENV_ROOT:-~/.pyenv}/versions/3.12*)")
HOST_VERSION = sys.version_info[:2]
# The native parser builds format specifiers as this host's ast.parse does.
MERGED_FORMAT_SPECS = HOST_VERSION > (3, 12)
# What CPython 3.12's ast module raises for a tree its parser built but that
# it cannot turn into objects ("field 'value' is required for Constant").
UNBUILDABLE = "is required for"


def find_python312():
    """The first CPython 3.12 that runs, in the Makefile's order: python3.12
    on PATH (a pyenv shim only counts when it really runs), then the ones
    pyenv has installed."""
    root = os.environ.get("PYENV_ROOT") or os.path.expanduser("~/.pyenv")
    candidates = [shutil.which("python3.12"),
                  *sorted(glob.glob(os.path.join(root, "versions", "3.12*", "bin", "python3.12")))]
    for candidate in candidates:
        if not candidate:
            continue
        try:
            probe = subprocess.run([candidate, "-c", "import sys; print(sys.version_info[:2] == (3, 12))"],
                                   capture_output=True, text=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if probe.returncode == 0 and probe.stdout.strip() == "True":
            return candidate
    return None


class Oracle:
    """CPython 3.12: this process, or an interpreter run once per batch."""

    def __init__(self, python=None):
        self.in_process = python is None
        self.python = sys.executable if python is None else python
        self._pickler_table = None

    def run(self, calls):
        """Results of (cpython312 function name, *arguments) calls, in order,
        all made by one process."""
        if self.in_process:
            return cpython312.run(calls)
        # -E -s: nothing of this process's environment (the venv's
        # PYTHONPATH, the user's site) reaches the oracle; the script's
        # directory is its first import path, which is how it imports itself.
        child = subprocess.run([self.python, "-E", "-s", os.path.join(HERE, "cpython312.py")],
                               input=pickle.dumps(calls, protocol=5), capture_output=True)
        if child.returncode != 0:
            raise RuntimeError(f"the CPython 3.12 oracle ({self.python}) failed:\n"
                               + child.stderr.decode(errors="replace")[-3000:])
        return pickle.loads(child.stdout)

    def pickled(self, tree):
        """A tree of this host's ast classes as 3.12 unpickles it. The host
        reduces a node to a call with every field of its `_fields`; a class
        that has more than 3.12's is reduced to a call with none and its
        instance dict instead."""
        if self._pickler_table is None:
            import ast

            (fields_312,) = self.run([("layout",)])
            table = dict(copyreg.dispatch_table)
            for name, cls in vars(ast).items():
                if isinstance(cls, type) and issubclass(cls, ast.AST) and name in fields_312 \
                        and tuple(cls._fields) != fields_312[name]:
                    table[cls] = lambda node: (type(node), (), dict(vars(node)))
            self._pickler_table = table
        out = io.BytesIO()
        pickler = pickle.Pickler(out, protocol=5)
        pickler.dispatch_table = self._pickler_table
        pickler.dump(tree)
        return out.getvalue()


_oracle = None  # an Oracle, or the reason why there is none


def oracle(required=True):
    """The oracle of this process; without one, a skip of the calling test,
    or None when it is not `required`."""
    global _oracle
    if _oracle is None:
        if HOST_VERSION == (3, 12):
            _oracle = Oracle()
        else:
            python = find_python312()
            _oracle = Oracle(python) if python else NO_ORACLE
    if isinstance(_oracle, str):
        if not required:
            return None
        pytest.skip(_oracle)
    return _oracle


# Results of calls already made, by call: the tables of a test module.
_results = {}


def oracle_result(call, batch=None):
    """The oracle's result of one call, a tuple (cpython312 function name,
    *arguments). On a miss the calls `batch()` returns (those of the table
    the call belongs to) are made together with it, in one batch."""
    if call not in _results:
        calls = list(dict.fromkeys([call, *(batch() if batch else ())]))
        _results.update(zip(calls, oracle().run(calls)))
    return _results[call]


def oracle_outcomes(sources, with_tree=True):
    """CPython 3.12's ast.parse of each source, in one batch."""
    return oracle().run([("parse_outcome", source, with_tree) for source in sources])


def native_results(sources, filename="<quorvel-native>"):
    """The native parser's tree for each source, or the exception it raised."""
    import _quorvel_native_engine as qn

    out = []
    for source in sources:
        try:
            out.append(qn.parse_module(source, filename))
        except Exception as error:  # noqa: BLE001 - the verdict or the test of that source reports it
            out.append(error)
    return out


def verdicts(sources, filename="<quorvel-native>"):
    """cpython312.compare of each source with the native parser's result,
    in one batch. In place of a verdict: an exception of the native parser
    other than SyntaxError, or its SyntaxError where CPython 3.12 accepts.
    `filename` names every source of the batch, in messages only."""
    the_oracle = oracle()
    results = native_results(sources, filename)
    asked, calls = [], []
    for i, result in enumerate(results):
        if isinstance(result, SyntaxError):
            ours = None
        elif isinstance(result, Exception):
            continue
        else:
            ours = result if the_oracle.in_process else the_oracle.pickled(result)
        asked.append(i)
        calls.append(("compare", sources[i], ours, MERGED_FORMAT_SPECS))
    for i, answer in zip(asked, the_oracle.run(calls)):
        if isinstance(results[i], SyntaxError) and isinstance(answer.oracle, Accepted):
            results[i].add_note("CPython 3.12 accepts this source")
        else:
            results[i] = answer
    return results


# Verdicts of the last batch asked, by source: a table's or a corpus chunk's.
_answers = {}


def verdict(source, filename, batch=None):
    """The verdict on one source. In this process it is computed alone; a
    subprocess oracle is asked about the sources `batch()` returns (the table
    or chunk the source belongs to) together with it, and their verdicts
    replace those of the previous batch."""
    if oracle().in_process:
        (answer,) = verdicts([source], filename)
        return answer
    if source not in _answers:
        sources = list(dict.fromkeys([source, *(batch() if batch else ())]))
        _answers.clear()
        _answers.update(zip(sources, verdicts(sources, filename)))
    return _answers[source]


def assert_parses_like_ast(source, filename="<quorvel-native>", batch=None, must_accept=False):
    """The native parser agrees with CPython 3.12's ast.parse on the source:
    it rejects what ast.parse rejects with a SyntaxError, and builds the same
    tree, positions included, for what it accepts (which `must_accept`
    requires). `batch`, a function returning the sources the test module
    checks alongside this one, lets a subprocess oracle answer for all of
    them at once."""
    answer = verdict(source, filename, batch)
    if isinstance(answer, Exception):
        raise answer
    expected = answer.oracle
    if isinstance(expected, Accepted):
        if not answer.same:
            expected_dump, our_dump = answer.difference
            assert our_dump == expected_dump, "the native tree differs from CPython 3.12's"
        return
    import _quorvel_native_engine as qn

    if expected.type == "ValueError" and UNBUILDABLE in expected.msg:
        # 3.12's parser accepted the source and its ast module failed to
        # build the objects: there is no tree to compare.
        qn.parse_module(source, filename)
        pytest.skip(f"CPython 3.12's ast.parse cannot build this tree ({expected.msg}); acceptance compared")
    assert not must_accept, f"CPython 3.12 rejects the source: {expected}"
    if expected.type not in SYNTAX_ERRORS:
        pytest.fail(f"ast.parse of CPython 3.12 raised {expected.type}: {expected.msg}")
    with pytest.raises(SyntaxError):
        qn.parse_module(source, filename)


def read_source(path):
    """The text of a .py file decoded as its coding declaration says, or
    None when it cannot be decoded (str sources only)."""
    with open(path, "rb") as fh:
        data = fh.read()
    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(data).readline)
        return data.decode(encoding)
    except (SyntaxError, UnicodeDecodeError, LookupError):
        return None


same_tree = cpython312.same_tree


class Corpus:
    """The files of a directory tree as test parameters, checked against the
    oracle in chunks: each chunk is one xdist group (one worker runs all of
    it) and one oracle batch."""

    CHUNK = 50

    def __init__(self, name, root, rels, known_gaps=None):
        self.name = name
        self.root = root
        self.rels = list(rels)
        self.known_gaps = known_gaps or {}
        self.chunk_of = {rel: i // self.CHUNK for i, rel in enumerate(self.rels)}

    def params(self):
        for rel in self.rels:
            marks = [pytest.mark.xdist_group(f"{self.name}-{self.chunk_of[rel]}")]
            if rel in self.known_gaps:
                marks.append(pytest.mark.xfail(strict=True, reason=self.known_gaps[rel]))
            yield pytest.param(rel, id=rel, marks=marks)

    def chunk_sources(self, rel):
        first = self.chunk_of[rel] * self.CHUNK
        texts = (read_source(os.path.join(self.root, other)) for other in self.rels[first:first + self.CHUNK])
        return [text for text in texts if text is not None]

    def check(self, rel):
        source = read_source(os.path.join(self.root, rel))
        if source is None:
            pytest.skip("undecodable")
        assert_parses_like_ast(source, rel, batch=lambda: self.chunk_sources(rel))
