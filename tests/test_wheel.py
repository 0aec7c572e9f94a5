"""The wheel users install: built by `make wheel` (one cp312-abi3 wheel,
repaired to a manylinux tag, checked by abi3audit), installed into a fresh
Python 3.13 environment, where a composition runs; and the sdist carries
everything a build from it needs."""

import glob
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import zipfile

import pytest

from conftest import SANITIZED

ROOT = pathlib.Path(__file__).parent.parent

pytestmark = [
    # One worker runs them all: `make wheel` rewrites dist/ and builds in build/make.
    pytest.mark.xdist_group("wheel"),
    pytest.mark.skipif(SANITIZED, reason="the sanitized build is not packaged"),
    pytest.mark.skipif(shutil.which("make") is None or shutil.which("git") is None
                       or not (ROOT / ".git").exists(), reason="needs make and a git checkout"),
]


def python313():
    """An interpreter of 3.13 on the PATH or among pyenv's, or None."""
    root = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    candidates = [shutil.which("python3.13")] + sorted(glob.glob(f"{root}/versions/3.13*/bin/python3.13"))
    for candidate in filter(None, candidates):
        probe = subprocess.run([candidate, "-c", "import sys; print(sys.version_info[:2] == (3, 13))"],
                               capture_output=True, text=True)
        if probe.stdout.strip() == "True":
            return candidate
    return None


@pytest.fixture(scope="module")
def wheel():
    made = subprocess.run(["make", "wheel"], cwd=ROOT, capture_output=True, text=True, timeout=1800)
    assert made.returncode == 0, made.stdout[-3000:] + made.stderr[-3000:]
    wheels = sorted((ROOT / "dist").glob("*.whl"))
    assert len(wheels) == 1, wheels
    return wheels[0]


def test_one_manylinux_abi3_wheel(wheel):
    name, version, python, abi, platform = wheel.stem.split("-")
    assert (name, python, abi) == ("quorvel_native_engine", "cp312", "abi3")
    assert platform.startswith("manylinux_") and platform.endswith("_x86_64")
    files = zipfile.ZipFile(wheel).namelist()
    assert "_quorvel_native_engine.abi3.so" in files
    assert "_quorvel_native_engine-stubs/__init__.pyi" in files


@pytest.mark.skipif(python313() is None, reason="no python3.13 on this machine")
def test_wheel_runs_a_composition_on_313(wheel, tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([python313(), "-m", "venv", str(venv)], check=True, timeout=300)
    python = str(venv / "bin" / "python")
    installed = subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-deps", str(wheel)],
                               capture_output=True, text=True, timeout=600)
    assert installed.returncode == 0, installed.stderr[-3000:]
    # Run from outside the checkout: only the installed wheel can be imported.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    child = subprocess.run([python, str(ROOT / "examples" / "compose.py")], cwd=tmp_path, env=env,
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-3000:]
    lines = child.stdout.splitlines()
    assert lines[-1] == 'DELETE /notes -> {"error": "no route for DELETE /notes", "ok": false, "user": "ada"}'
    where = subprocess.run([python, "-c", "import _quorvel_native_engine as m, sys; print(m.__file__, sys.version_info[:2])"],
                           cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60)
    assert str(venv) in where.stdout and "(3, 13)" in where.stdout


def test_sdist_holds_what_a_build_needs(tmp_path):
    built = subprocess.run([sys.executable, "-m", "build", "--sdist", "--no-isolation", "--outdir", str(tmp_path),
                            str(ROOT)], capture_output=True, text=True, timeout=600)
    if built.returncode != 0 and "No module named build" in built.stderr:
        pytest.skip("the build frontend is not installed (make wheel installs it)")
    assert built.returncode == 0, built.stderr[-3000:]
    (sdist,) = tmp_path.glob("*.tar.gz")
    with tarfile.open(sdist) as archive:
        names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
    tracked = subprocess.run(["git", "ls-files", "CMakeLists.txt", "pyproject.toml", "README.md", "src", "tools",
                              "stubs"], cwd=ROOT, capture_output=True, text=True, check=True).stdout.split()
    assert tracked and not set(tracked) - names
