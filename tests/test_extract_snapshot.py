"""extract_template_snapshot: the snapshot dict, the template-level records
and the root line, the template key, and the function's arguments and
engine checks."""

import gc
import hashlib
import sys
import threading

import pytest

import _quorvel_native_engine as qn
from conftest import valid_bundle


@pytest.fixture
def bundled():
    engine = qn.engine_create()
    qn.register_surface_bundle(engine, valid_bundle())
    return engine


def key_tree(value):
    """The keys of every dict, in insertion order, at every level."""
    if isinstance(value, dict):
        return [(k, key_tree(v)) for k, v in value.items()]
    if isinstance(value, list):
        return [key_tree(v) for v in value]
    return type(value).__name__


def test_snapshot_dict(bundled):
    source = "def f(a):\n    return g(quorvel_hole(h))\n"
    snapshot = qn.extract_template_snapshot(bundled, source)
    expected = {
        "schema": "quorvel.structural-inventory.v1",
        "surface_bundle": qn.surface_bundle_snapshot(bundled),
        "templates": [
            {
                "record_count": 2,
                "source_summary": "compile line=1 records=2",
                "template_id": 0,
                "template_key": "template:" + hashlib.sha256(source.encode()).hexdigest()[:16],
            }
        ],
        "locators": [
            {
                "ast_path": "body[0]/body[0]/value/args[0]",
                "authored_summary": "h at line 2",
                "locator_id": 0,
                "materialization_anchor": "replace-expression",
                "parent_locator_id": None,
                "role_key": "hole.expr",
                "template_id": 0,
            },
            {
                "ast_path": ".",
                "authored_summary": "__block__ at line 1",
                "locator_id": 1,
                "materialization_anchor": "copy-block",
                "parent_locator_id": None,
                "role_key": "production.block",
                "template_id": 0,
            },
        ],
        "occurrences": [{"build_path": ["Template"], "occurrence_id": 0, "parent_occurrence_id": None, "template_id": 0}],
        "records": [
            {
                "code_owner": ["f"],
                "inventory_kind": "hole.expr",
                "locator_id": 0,
                "occurrence_id": 0,
                "record_id": [0, 0],
                "resource_name": "h",
                "semantic_summary": "hole.expr name=h owner=f build_path=.",
                "state": {"satisfied": False, "visible": True},
                "surface_key": "quorvel.surface.expression.hole",
                "template_record_id": 0,
            },
            {
                "code_owner": [],
                "inventory_kind": "production.block",
                "locator_id": 1,
                "occurrence_id": 0,
                "record_id": [0, 1],
                "resource_name": "__block__",
                "semantic_summary": "production.block name=__block__ owner=. build_path=.",
                "state": {"satisfied": False, "visible": True},
                "surface_key": "quorvel.surface.block.production",
                "template_record_id": 1,
            },
        ],
        "edges": [],
        "overlays": [],
        "materialization": {
            "artifact_requests": [],
            "debug_views": {},
            "hygiene_stream": [],
            "operation_stream": [],
            "root_occurrence_id": None,
        },
        "diagnostics": [],
    }
    assert snapshot == expected
    assert key_tree(snapshot) == key_tree(expected)


# Every marker row: its kind, surface and operation as the snapshot reports them.
ROWS_SOURCE = """\
def quorvel_params(): pass
def quorvel_elif(): pass
def f(p__quorvel_param_hole__):
    quorvel_hole(b)
    g(quorvel_hole(e), *quorvel_hole(s), **quorvel_hole(d))
    quorvel_insert(t, v)
    if a:
        pass
    elif quorvel_elif(c):
        pass
    quorvel_import(n)
    quorvel_export(x)
    quorvel_bind_external(z)
"""
ROWS = [
    ("production.supply", "quorvel.surface.parameter.production", "copy-parameters", "quorvel_params", []),
    ("production.elif", "quorvel.surface.elif.production", "copy-clause", "quorvel_elif", []),
    ("hole.params", "quorvel.surface.parameter.hole", "splice-parameters", "p", ["f"]),
    ("hole.block", "quorvel.surface.block.hole", "splice-body-at-marker", "b", ["f"]),
    ("hole.expr", "quorvel.surface.expression.hole", "replace-expression", "e", ["f"]),
    ("hole.positional_variadic", "quorvel.surface.funcargs.hole", "splice-call-arguments", "s", ["f"]),
    ("hole.named_variadic", "quorvel.surface.funcargs.hole", "splice-call-arguments", "d", ["f"]),
    ("production.supply", "quorvel.surface.expression.production", "copy-expression", "t", ["f"]),
    ("hole.elif", "quorvel.surface.elif.target", "append-clause", "c", ["f"]),
    ("identifier.demand", "quorvel.surface.identifier.demand", "rewrite-identifier", "n", ["f"]),
    ("identifier.supply", "quorvel.surface.identifier.supply", "rewrite-identifier", "x", ["f"]),
    ("external.bind", "quorvel.surface.external.demand", "bind-external", "z", ["f"]),
    ("production.block", "quorvel.surface.block.production", "copy-block", "__block__", []),
]


def test_every_row_reports_its_surface_and_operation(bundled):
    snapshot = qn.extract_template_snapshot(bundled, ROWS_SOURCE)
    got = [
        (r["inventory_kind"], r["surface_key"], l["materialization_anchor"], r["resource_name"], r["code_owner"])
        for r, l in zip(snapshot["records"], snapshot["locators"])
    ]
    assert got == ROWS
    for r, l in zip(snapshot["records"], snapshot["locators"]):
        assert l["role_key"] == r["inventory_kind"]
        owner = "/".join(r["code_owner"]) or "."
        assert r["semantic_summary"] == f"{r['inventory_kind']} name={r['resource_name']} owner={owner} build_path=."


def template_records(engine, source, line_number=1):
    snapshot = qn.extract_template_snapshot(engine, source, line_number=line_number)
    return [
        (r["inventory_kind"], l["ast_path"], l["authored_summary"])
        for r, l in zip(snapshot["records"], snapshot["locators"])
        if r["inventory_kind"] in ("production.block", "production.expression", "production.funcargs")
    ]


def root(line):
    return ("production.block", ".", f"__block__ at line {line}")


TEMPLATE_RECORD_CASES = [
    ("", [root(7)]),
    ("x + 1", [("production.expression", "body[0]/value", "__expr__ at line 1"), root(7)]),
    ("quorvel_funcargs(a)", [("production.funcargs", "body[0]/value", "__funcargs__ at line 1")]),
    ("def quorvel_params(a, b): pass", []),
    ("async def quorvel_params(a, b): pass", []),
    # metadata statements do not count as payload; paths use module positions
    ("quorvel_import(a)\n\nquorvel_funcargs(a)\nquorvel_keep(a)\n",
     [("production.funcargs", "body[1]/value", "__funcargs__ at line 3")]),
    ("quorvel_pyimport(m)\nquorvel_export(x)\nf(x)\n",
     [("production.expression", "body[2]/value", "__expr__ at line 3"), root(3)]),
    # a docstring is payload
    ('"""doc"""\nx + 1\n', [root(7)]),
    ("x + 1\ny + 1\n", [root(7)]),
    # an insert or a non-expression statement is no expression production
    ("quorvel_insert(t, v)", [root(7)]),
    ("y = x + 1", [root(7)]),
    # a quorvel_params def among other payload keeps the root
    ("def quorvel_params(): pass\nx = 1\n", [root(7)]),
    ("quorvel_funcargs(a)\nx = 1\n", [root(7)]),
    ("quorvel_import(a)\n", [root(7)]),
]


@pytest.mark.parametrize("source, expected", TEMPLATE_RECORD_CASES)
def test_template_level_records(bundled, source, expected):
    assert template_records(bundled, source, line_number=7) == expected


ROOT_LINE_CASES = [
    ("", 40),
    ("x = 1", 40),
    ("\n\nx = 1", 3),
    # the first statement that is not metadata
    ("quorvel_pyimport(m)\nquorvel_import(a)\nclass C: pass\n", 3),
    # all metadata: the first statement
    ("\nquorvel_import(a)\nquorvel_keep(b)\n", 2),
    # statement kinds whose line is used
    ("\ndef f(): pass", 2),
    ("\nasync def f(): pass", 2),
    ("\nclass C: pass", 2),
    ("\nx: int = 1", 2),
    ("\nif x: pass", 2),
    ("\nwith x: pass", 2),
    ("\ntry:\n    pass\nfinally:\n    pass", 2),
    ("\nimport os", 2),
    ("\nfrom os import path", 2),
    ("\nf()", 2),
    ("\n@d\ndef f(): pass", 3),
    # and the kinds whose line is not
    ("\nfor x in y: pass", 40),
    ("\nwhile x: pass", 40),
    ("\nx += 1", 40),
    ("\ndel x", 40),
    ("\npass", 40),
    ("\nraise E", 40),
    ("\nassert x", 40),
    ("\nglobal g", 40),
    ("\nasync def f():\n    pass", 2),
    ("\nmatch x:\n    case 1: pass", 40),
    ("\ntry:\n    pass\nexcept* E:\n    pass", 40),
    ("\ntype T = int", 40),
    # the one __quorvel_root__ function: the first non-metadata statement of its body
    ("def __quorvel_root__main():\n    quorvel_import(x)\n\n    y = 1\n    return y\n", 4),
    ("x = 1\n\ndef __quorvel_root__():\n    quorvel_import(x)\n    quorvel_keep(y)\n", 4),
    ("def __quorvel_root__f():\n    for x in y: pass\n", 40),
    ("def __quorvel_root__f():\n\n    return 1\n", 3),
    # two root functions, an async one or a nested one: the module rule
    ("\n\ndef __quorvel_root__a():\n    x = 1\ndef __quorvel_root__b():\n    x = 1\n", 3),
    ("\n\nasync def __quorvel_root__a():\n\n    x = 1\n", 3),
    ("\n\nclass C:\n    def __quorvel_root__a():\n\n        x = 1\n", 3),
    # a root function on line 1 whose first statement is on line 1
    ("def __quorvel_root__a(): x = 1\n", 40),
]


@pytest.mark.parametrize("source, line", ROOT_LINE_CASES)
def test_root_line(bundled, source, line):
    assert template_records(bundled, source, line_number=40)[-1] == root(line)


@pytest.mark.parametrize("line_number", [0, 1, 40, 2**32 - 1])
def test_line_number_shifts_nothing_else(bundled, line_number):
    source = "x = 1\n\ng(quorvel_hole(h))\n"
    snapshot = qn.extract_template_snapshot(bundled, source, None, line_number)
    assert snapshot["templates"][0]["source_summary"] == f"compile line={line_number} records=2"
    assert [l["authored_summary"] for l in snapshot["locators"]] == ["h at line 3", f"__block__ at line {line_number}"]


TEMPLATE_KEY_SOURCES = ["", "x = 1\n", "s = 'h\u00e9llo \U0001f600'\n", "x = 1\r\n"]


@pytest.mark.parametrize("source", TEMPLATE_KEY_SOURCES)
def test_template_key(bundled, source):
    expected = "template:" + hashlib.sha256(source.encode("utf-8")).hexdigest()[:16]
    keys = {
        qn.extract_template_snapshot(bundled, source)["templates"][0]["template_key"],
        qn.extract_template_snapshot(bundled, source, "other.py", 99)["templates"][0]["template_key"],
        qn.extract_template_snapshot(bundled, source=source, line_number=0, filename=None)["templates"][0]["template_key"],
    }
    assert keys == {expected}


def comment_of(length):
    """A template of exactly `length` UTF-8 bytes: a comment mixing one- to
    four-byte characters."""
    if length == 0:
        return ""
    block = "\u00e9\u20ac\U0001f600b"  # 2 + 3 + 4 + 1 bytes
    text = "#" + block * ((length - 1) // 10) + "a" * ((length - 1) % 10)
    assert len(text.encode("utf-8")) == length
    return text


def test_template_key_matches_hashlib_at_every_length(bundled):
    # every padding case of the last one or two blocks, the sizes around
    # 2 KiB and a large template
    lengths = list(range(201)) + [2047, 2048, 2049, 1 << 20]
    mismatches = []
    for length in lengths:
        source = comment_of(length)
        key = qn.extract_template_snapshot(bundled, source)["templates"][0]["template_key"]
        if key != "template:" + hashlib.sha256(source.encode("utf-8")).hexdigest()[:16]:
            mismatches.append(length)
    assert mismatches == []


def test_extraction_keeps_the_lock_while_it_hashes(bundled):
    """Extraction holds the engine borrowed; if it let the interpreter lock go
    (hashing a large template), another thread's call taking the engine
    exclusively would fail with "Already borrowed"."""
    source = comment_of(64 * 1024)
    refused = []
    done = threading.Event()

    def writer():
        while not done.is_set():
            try:
                qn.assembly_state_create(bundled)
            except RuntimeError as error:
                refused.append(str(error))

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        for _ in range(50):
            qn.extract_template_snapshot(bundled, source)
    finally:
        done.set()
        thread.join()
    assert refused == []


def test_engine_is_not_changed(bundled):
    before = qn.engine_snapshot(bundled)
    qn.extract_template_snapshot(bundled, "quorvel_hole(h)")
    assert qn.engine_snapshot(bundled) == before


def test_engine_checks_come_before_the_source():
    engine = qn.engine_create()
    with pytest.raises(ValueError, match=r"^native schema error: surface bundle has not been registered$"):
        qn.extract_template_snapshot(engine, "x = (")
    qn.register_surface_bundle(engine, valid_bundle())
    qn.engine_close(engine)
    with pytest.raises(RuntimeError, match=r"^native stale handle: engine handle is already closed$"):
        qn.extract_template_snapshot(engine, "x = (")


def test_closed_engine_without_bundle():
    engine = qn.engine_create()
    qn.engine_close(engine)
    with pytest.raises(RuntimeError, match=r"^native stale handle: engine handle is already closed$"):
        qn.extract_template_snapshot(engine, "x = 1")


@pytest.mark.parametrize(
    "kwargs, filename",
    [({}, "<quorvel-native>"), ({"filename": None}, "<quorvel-native>"), ({"filename": "t.py"}, "t.py")],
)
def test_parse_errors(bundled, kwargs, filename):
    with pytest.raises(SyntaxError) as info:
        qn.extract_template_snapshot(bundled, "x = (", **kwargs)
    message = str(info.value.args[0])
    assert "at byte offset" in message
    assert message.endswith(" in " + filename)


def test_parse_errors_come_before_marker_rules(bundled):
    with pytest.raises(SyntaxError):
        qn.extract_template_snapshot(bundled, "quorvel_other()\nx = (")


ARGUMENT_ERRORS = [
    # line_number is 32 bits wide; the messages are CPython's own
    (lambda e: qn.extract_template_snapshot(e, "x", None, 2**32), OverflowError,
     "Python int too large for C unsigned int"),
    (lambda e: qn.extract_template_snapshot(e, "x", None, -1), OverflowError, "can't convert negative int to unsigned"),
    (lambda e: qn.extract_template_snapshot(e, "x", None, 2**64), OverflowError, "int too big to convert"),
    # conversion errors come before the engine checks
    (lambda e: qn.extract_template_snapshot(qn.engine_create(), "x", None, 2**32), OverflowError,
     "Python int too large for C unsigned int"),
    (lambda e: qn.extract_template_snapshot(e, "x", None, "1"), TypeError,
     "argument 'line_number': 'str' object cannot be interpreted as an integer"),
    (lambda e: qn.extract_template_snapshot(e, "x", None, 1.0), TypeError,
     "argument 'line_number': 'float' object cannot be interpreted as an integer"),
    (lambda e: qn.extract_template_snapshot(e, "x", b"f.py"), TypeError,
     "argument 'filename': 'bytes' object is not an instance of 'str'"),
    (lambda e: qn.extract_template_snapshot(e, b"x"), TypeError,
     "argument 'source': 'bytes' object is not an instance of 'str'"),
    (lambda e: qn.extract_template_snapshot("e", "x"), TypeError,
     "argument 'engine': 'str' object is not an instance of 'EngineHandle'"),
    (lambda e: qn.extract_template_snapshot(None, "x"), TypeError,
     "argument 'engine': 'None' is not an instance of 'EngineHandle'"),
    # conversion runs parameter by parameter
    (lambda e: qn.extract_template_snapshot("e", b"x", 1, "z"), TypeError,
     "argument 'engine': 'str' object is not an instance of 'EngineHandle'"),
    (lambda e: qn.extract_template_snapshot(e, "x", 1, "z"), TypeError,
     "argument 'filename': 'int' object is not an instance of 'str'"),
]


@pytest.mark.parametrize("call, error, message", ARGUMENT_ERRORS)
def test_argument_conversion(bundled, call, error, message):
    with pytest.raises(error) as info:
        call(bundled)
    assert str(info.value) == message


def test_line_number_uses_index(bundled):
    class Line:
        def __index__(self):
            return 5

    snapshot = qn.extract_template_snapshot(bundled, "x = 1", line_number=Line())
    assert snapshot["templates"][0]["source_summary"] == "compile line=5 records=1"
    assert qn.extract_template_snapshot(bundled, "x = 1", line_number=True)["templates"][0]["source_summary"] == (
        "compile line=1 records=1"
    )


def extract_template_snapshot(engine, source, filename=None, line_number=1):
    pass


def compile_validate_source(source, filename=None):
    pass


BINDINGS = [
    ("extract_template_snapshot", (), {}),
    ("extract_template_snapshot", ("e",), {}),
    ("extract_template_snapshot", ("e", "s", None, 1, 2), {}),
    ("extract_template_snapshot", ("e", "s"), {"engine": 1}),
    ("extract_template_snapshot", ("e", "s"), {"line": 1}),
    ("compile_validate_source", (), {}),
    ("compile_validate_source", ("s", None, 1), {}),
    ("compile_validate_source", (), {"filename": "f"}),
    ("compile_validate_source", ("s",), {"source": "s"}),
]


@pytest.mark.parametrize("name, args, kwargs", BINDINGS)
def test_binding_errors_read_like_python(name, args, kwargs):
    with pytest.raises(TypeError) as expected:
        globals()[name](*args, **kwargs)
    with pytest.raises(TypeError) as got:
        getattr(qn, name)(*args, **kwargs)
    # Python 3.13 adds a spelling hint to unexpected-keyword messages
    assert str(got.value) == str(expected.value).split(". Did you mean")[0]


def test_text_signatures():
    assert qn.extract_template_snapshot.__text_signature__ == "(engine, source, filename=None, line_number=1)"
    assert qn.compile_validate_source.__text_signature__ == "(source, filename=None)"
    assert qn.__all__.index("compile_validate_source") == qn.__all__.index("extract_template_snapshot") + 1


def test_repeated_calls_leave_nothing_behind(bundled):
    sources = ["def f(a__quorvel_param_hole__):\n    g(quorvel_hole(h))\n", "quorvel_hole()", "x = ("]

    def run(rounds):
        for _ in range(rounds):
            for source in sources:
                try:
                    qn.extract_template_snapshot(bundled, source, "t.py", 3)
                except (ValueError, SyntaxError):
                    pass
                try:
                    qn.compile_validate_source(source)
                except (ValueError, SyntaxError):
                    pass
        gc.collect()
        return sys.getallocatedblocks()

    run(1000)
    baseline = run(1000)
    # one object kept per call would add 18000 blocks
    assert run(3000) - baseline < 500


@pytest.mark.parametrize("source", ["", ROWS_SOURCE, "quorvel_funcargs(a)", "def quorvel_params(a): pass"])
def test_snapshots_register_as_templates(bundled, source):
    first = qn.register_template_snapshot(bundled, qn.extract_template_snapshot(bundled, source))
    second = qn.register_template_snapshot(bundled, qn.extract_template_snapshot(bundled, source, "t.py", 9))
    assert (first.index, second.index) == (0, 1)


SUMMARY_CASES = [
    ("", {}, "compile line=1 records=1", [("__block__ at line 1", "production.block name=__block__ owner=. build_path=.")]),
    ("x = 1", {"line_number": 40}, "compile line=40 records=1",
     [("__block__ at line 40", "production.block name=__block__ owner=. build_path=.")]),
    ("f(g, quorvel_hole(h))", {}, "compile line=1 records=3",
     [("h at line 1", "hole.expr name=h owner=. build_path=."),
      ("__expr__ at line 1", "production.expression name=__expr__ owner=. build_path=."),
      ("__block__ at line 1", "production.block name=__block__ owner=. build_path=.")]),
    ("class C:\n    def m(self): quorvel_hole(x)\n", {"line_number": 5}, "compile line=5 records=2",
     [("x at line 2", "hole.block name=x owner=C/m build_path=."),
      ("__block__ at line 5", "production.block name=__block__ owner=. build_path=.")]),
]


@pytest.mark.parametrize("source, kwargs, source_summary, summaries", SUMMARY_CASES)
def test_summaries(bundled, source, kwargs, source_summary, summaries):
    snapshot = qn.extract_template_snapshot(bundled, source, **kwargs)
    assert snapshot["templates"][0]["record_count"] == len(summaries)
    assert snapshot["templates"][0]["source_summary"] == source_summary
    got = [(l["authored_summary"], r["semantic_summary"]) for l, r in zip(snapshot["locators"], snapshot["records"])]
    assert got == summaries
