"""Every .py file of a few large packages from PyPI, pinned in
differential_corpus.txt: the native parser must agree with ast.parse on them
as on the standard library (see test_stdlib_differential.py).

The wheels are downloaded with pip once into a cache, QUORVEL_DIFFERENTIAL_CACHE
or by default ~/.cache/quorvel-differential, and unpacked there by whichever
process gets there first (corpus_cache.py). Without a network and without a
filled cache the corpus is skipped.
"""
import os
import pathlib
import subprocess
import sys

import pytest

import corpus_cache
from differential import Corpus

REQUIREMENTS = pathlib.Path(__file__).with_name("differential_corpus.txt")
CACHE = pathlib.Path(os.environ.get("QUORVEL_DIFFERENTIAL_CACHE")
                     or pathlib.Path.home() / ".cache" / "quorvel-differential")

# Files where the native tree still differs from ast.parse
# ("<package>-<version>/<path in the wheel>": the construct at fault).
KNOWN_GAPS = {
}

# What pip prints when it cannot reach the index at all.
OFFLINE = ("NewConnectionError", "Temporary failure in name resolution", "Network is unreachable",
           "Max retries exceeded", "ConnectTimeoutError", "No route to host")


def pins():
    """(name, version) of each wheel, in file order."""
    out = []
    for line in REQUIREMENTS.read_text().splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            name, version = line.split()[0].split("==")
            out.append((name, version))
    return out


def download(dest):
    """Fetches the pinned wheels into dest; None on success, the reason when
    the index cannot be reached."""
    proc = subprocess.run(
        [sys.executable, "-m", "pip", "download", "--quiet", "--disable-pip-version-check",
         "--no-deps", "--only-binary", ":all:", "--platform", "any", "--python-version", "3.12",
         "--implementation", "py", "--abi", "none", "--require-hashes", "--timeout", "30", "--retries", "1",
         "--dest", str(dest), "--requirement", str(REQUIREMENTS)],
        capture_output=True, text=True)
    if proc.returncode == 0:
        return None
    output = proc.stdout + proc.stderr
    if any(sign in output for sign in OFFLINE):
        return "the package index cannot be reached and the corpus is not cached"
    raise RuntimeError("pip could not download the differential corpus:\n" + output[-3000:])


def params():
    dirs = corpus_cache.fill(CACHE, pins(), download)
    if isinstance(dirs, str):
        yield pytest.param(None, id="corpus", marks=pytest.mark.skip(reason=dirs))
        return
    rels = [f"{directory.name}/{path.relative_to(directory).as_posix()}"
            for directory in dirs for path in sorted(directory.rglob("*.py"))]
    global CORPUS
    CORPUS = Corpus("pypi", CACHE, rels, KNOWN_GAPS)
    yield from CORPUS.params()


CORPUS = None  # the files, once params() has found them in the cache


@pytest.mark.parametrize("rel", list(params()))
def test_package_file(rel):
    CORPUS.check(rel)
