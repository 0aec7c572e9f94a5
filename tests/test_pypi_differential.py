"""Every .py file of a few large packages from PyPI, pinned in
differential_corpus.txt: the native parser must agree with ast.parse on them
as on the standard library (see test_stdlib_differential.py).

The wheels are downloaded with pip once into a cache, QUORVEL_DIFFERENTIAL_CACHE
or by default ~/.cache/quorvel-differential, and unpacked there. Without a
network and without a filled cache the corpus is skipped.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import zipfile

import pytest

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


def normalized(name):
    return re.sub(r"[-_.]+", "_", name).lower()


def download():
    """Fetches the pinned wheels into CACHE/wheels; None on success, the
    reason when the index cannot be reached."""
    proc = subprocess.run(
        [sys.executable, "-m", "pip", "download", "--quiet", "--disable-pip-version-check",
         "--no-deps", "--only-binary", ":all:", "--platform", "any", "--python-version", "3.12",
         "--implementation", "py", "--abi", "none", "--require-hashes", "--timeout", "30", "--retries", "1",
         "--dest", str(CACHE / "wheels"), "--requirement", str(REQUIREMENTS)],
        capture_output=True, text=True)
    if proc.returncode == 0:
        return None
    output = proc.stdout + proc.stderr
    if any(sign in output for sign in OFFLINE):
        return "the package index cannot be reached and the corpus is not cached"
    raise RuntimeError("pip could not download the differential corpus:\n" + output[-3000:])


def unpack(wheel, target):
    """The .py files of a wheel, written to target in one step."""
    partial = target.with_name(target.name + ".partial")
    shutil.rmtree(partial, ignore_errors=True)
    with zipfile.ZipFile(wheel) as archive:
        for member in archive.namelist():
            if member.endswith(".py"):
                archive.extract(member, partial)
    partial.rename(target)


def package_dirs():
    """One directory of .py files per pinned wheel, or the reason why the
    corpus is unavailable."""
    wanted = [(name, version, CACHE / f"{normalized(name)}-{version}") for name, version in pins()]
    if not all(target.is_dir() for _, _, target in wanted):
        reason = download()
        if reason:
            return reason
        for name, version, target in wanted:
            if target.is_dir():
                continue
            prefix = f"{normalized(name)}-{version}-"
            wheels = [w for w in (CACHE / "wheels").glob("*.whl") if w.name.lower().startswith(prefix)]
            if len(wheels) != 1:
                raise RuntimeError(f"expected one wheel for {name}=={version} in {CACHE / 'wheels'}")
            unpack(wheels[0], target)
    return [target for _, _, target in wanted]


def params():
    dirs = package_dirs()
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
