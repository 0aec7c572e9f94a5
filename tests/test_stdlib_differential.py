"""Every .py file of the host's standard library: the native parser must
agree with CPython 3.12's ast.parse on acceptance and, for accepted files,
on the whole tree with positions (tests/differential.py finds the oracle)."""
import os
import sysconfig

import pytest

from differential import Corpus

STDLIB = sysconfig.get_paths()["stdlib"]

# Files where the native tree still differs from ast.parse (relative paths):
# the construct at fault.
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


CORPUS = Corpus("stdlib", STDLIB, stdlib_files(), KNOWN_GAPS)


@pytest.mark.parametrize("rel", list(CORPUS.params()))
def test_stdlib_file(rel):
    CORPUS.check(rel)
