"""Every .py file of the host's standard library: the native parser must
agree with ast.parse on acceptance and, for accepted files, on the whole
tree with positions."""
import os
import sysconfig

import pytest

from differential import assert_parses_like_ast, read_source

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


@pytest.mark.parametrize("rel", list(params()))
def test_stdlib_file(rel):
    source = read_source(os.path.join(STDLIB, rel))
    if source is None:
        pytest.skip("undecodable")
    assert_parses_like_ast(source, rel)
