"""compile_validate_source: parse, placement rules, and no authored
quorvel_insert(...) calls."""

import pytest

import _quorvel_native_engine as qn

INSERT = "quorvel_insert(...) is internal emitted-source metadata and cannot be authored directly at line {}"
PYIMPORT = "quorvel_pyimport(...) at line {} must appear in the contiguous top-of-Quorvel-scope prefix"

VALID = [
    "",
    "x = 1\n",
    # the word alone is not a call
    "# quorvel_insert\n",
    "s = 'quorvel_insert(t, v)'\n",
    "quorvel_insert = 1\nprint(quorvel_insert)\n",
    # only bare-name calls count
    "obj.quorvel_insert(t, v)\n",
    "quorvel_insertx(t, v)\n",
    # the walk rules of extraction are not applied here
    "quorvel_hole()\nquorvel_other(1)\n",
    "if a:\n    pass\nelif quorvel_elif(e):\n    pass\n",
]


@pytest.mark.parametrize("source", VALID)
def test_valid_sources(source):
    assert qn.compile_validate_source(source) is None


REJECTED = [
    ("x = 1\n\nquorvel_insert(t, v)\n", INSERT.format(3)),
    ("@quorvel_insert(t)\ndef f(): pass\n", INSERT.format(1)),
    # every statement kind and every expression position is searched
    ("x = 1\nasync def f():\n    async for a in b:\n        y = [c for c in quorvel_insert(t, v)]\n", INSERT.format(4)),
    ("match x:\n    case 1 if quorvel_insert(t, v):\n        pass\n", INSERT.format(2)),
    ("def f(a: quorvel_insert(t, v) = 1): pass\n", INSERT.format(1)),
    ("def f(a=(\n    quorvel_insert(t, v))): pass\n", INSERT.format(2)),
    ("class C(quorvel_insert(t, v)): pass\n", INSERT.format(1)),
    ("type T = quorvel_insert(t, v)\n", INSERT.format(1)),
    ("try:\n    pass\nexcept* quorvel_insert(t, v):\n    pass\n", INSERT.format(3)),
    ("x = f'{quorvel_insert(t, v)}'\n", INSERT.format(1)),
    # statements in source order
    ("def f():\n    quorvel_insert(a, b)\nquorvel_insert(c, d)\n", INSERT.format(2)),
    # placement rules come first, even when the source also holds inserts
    ("quorvel_insert(t, v)\nx = 1\nquorvel_pyimport(m)\n", PYIMPORT.format(3)),
    ("x = 1\nquorvel_pyimport(a)\nquorvel_insert(t, v)\n", PYIMPORT.format(2)),
    ("def f():\n    x = 1\n    quorvel_pyimport(a)\n", PYIMPORT.format(3)),
    ("quorvel_insert(t, v)\nif quorvel_elif(e):\n    pass\n",
     "quorvel_elif(...) at line 2 is valid only in real elif position"),
    ("if a:\n    pass\nelif quorvel_elif(e):\n    x = quorvel_insert(t, v)\n",
     "quorvel_elif marker body at line 3 must be empty-equivalent"),
]


@pytest.mark.parametrize("source, message", REJECTED)
def test_rejected_sources(source, message):
    with pytest.raises(ValueError) as info:
        qn.compile_validate_source(source)
    assert str(info.value) == "native schema error: " + message


@pytest.mark.parametrize(
    "kwargs, filename",
    [({}, "<quorvel>"), ({"filename": None}, "<quorvel>"), ({"filename": "a.py"}, "a.py")],
)
def test_syntax_errors_name_the_file(kwargs, filename):
    with pytest.raises(SyntaxError) as info:
        qn.compile_validate_source("x = (\nquorvel_pyimport(a)\n", **kwargs)
    message = info.value.args[0]
    assert "at byte offset" in message
    assert message.endswith(" in " + filename)


@pytest.mark.parametrize(
    "args, message",
    [
        ((b"x = 1",), "argument 'source': 'bytes' object is not an instance of 'str'"),
        (("x = 1", 3), "argument 'filename': 'int' object is not an instance of 'str'"),
        ((None,), "argument 'source': 'NoneType' object is not an instance of 'str'"),
    ],
)
def test_argument_conversion(args, message):
    with pytest.raises(TypeError) as info:
        qn.compile_validate_source(*args)
    assert str(info.value) == message
