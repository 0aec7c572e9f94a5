"""Plain C++ unit tests of the layers below the Python boundary.

Each tests/native/test_*.cpp file is compiled with the engine sources it names
in NATIVE_UNITS and run; it prints "ok" and exits 0 when every check passes.
"""

import pathlib
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"

NATIVE_UNITS = {
    "test_surfaces.cpp": ["surfaces/surface_bundle.cpp", "support/quote.cpp"],
}


@pytest.mark.parametrize("unit", sorted(NATIVE_UNITS))
def test_native_unit(unit, tmp_path):
    compiler = shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    binary = tmp_path / "unit"
    sources = [str(ROOT / "tests" / "native" / unit)] + [str(SRC / s) for s in NATIVE_UNITS[unit]]
    subprocess.run([compiler, "-std=c++20", "-O1", "-Wall", "-I", str(SRC), "-o", str(binary), *sources], check=True)
    result = subprocess.run([str(binary)], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.strip().endswith("ok")
