"""Every .py file of the host's standard library: the native parser must
agree with ast.parse on acceptance and, for accepted files, on the whole
tree with positions."""
import ast
import io
import os
import sysconfig
import tokenize
import warnings

import pytest

import _quorvel_native_engine as qn

STDLIB = sysconfig.get_paths()["stdlib"]

# Files where the native tree still differs from ast.parse (relative paths).
KNOWN_GAPS = {
}


def stdlib_files():
    out = []
    for root, dirs, files in os.walk(STDLIB):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(".py"):
                out.append(os.path.relpath(os.path.join(root, name), STDLIB))
    return out


def params():
    for rel in stdlib_files():
        marks = [pytest.mark.xfail(strict=True, reason="known gap")] if rel in KNOWN_GAPS else []
        yield pytest.param(rel, id=rel, marks=marks)


def read(rel):
    with open(os.path.join(STDLIB, rel), "rb") as fh:
        data = fh.read()
    # str sources only: decode the way the file's coding declaration says
    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(data).readline)
        return data.decode(encoding)
    except (SyntaxError, UnicodeDecodeError, LookupError):
        return None


@pytest.mark.parametrize("rel", list(params()))
def test_stdlib_file(rel):
    source = read(rel)
    if source is None:
        pytest.skip("undecodable")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            expected = ast.dump(ast.parse(source), include_attributes=True)
        except SyntaxError:
            expected = None
    if expected is None:
        with pytest.raises(SyntaxError):
            qn.parse_module(source, rel)
    else:
        assert ast.dump(qn.parse_module(source, rel), include_attributes=True) == expected
