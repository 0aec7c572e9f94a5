"""Plain C++ unit tests of the layers below the Python boundary.

Each tests/native/test_*.cpp file is a program linked with the core layer
libraries (tests/native_build.py builds them with CMake, as the module's
build does); it prints "ok" and exits 0 when every check passes. The core
layers are compiled without Python's include directory, so a Python.h below
the boundary fails the build.
"""

import pathlib
import subprocess
import sysconfig

import pytest

import native_build

ROOT = pathlib.Path(__file__).resolve().parent.parent
UNITS = sorted(p.name for p in (ROOT / "tests" / "native").glob("test_*.cpp"))

# Every unit is built with the undefined-behaviour sanitizer, any report
# fatal: one build of the layers serves them all.
SANITIZER = ["-O1", "-fsanitize=undefined", "-fno-sanitize-recover=all"]


def unit_input(unit):
    """Standard input of a unit: the parser's work unit reads the standard library's file names."""
    if unit == "test_parse_work.cpp":
        stdlib = pathlib.Path(sysconfig.get_paths()["stdlib"])
        return "\n".join(str(p) for p in sorted(stdlib.rglob("*.py"))) + "\n"
    return ""


@pytest.fixture(scope="module")
def programs():
    """The units' build folder, its build output and the units whose build
    failed: a unit that does not compile fails alone, with the compiler's
    words."""
    return native_build.build_each("units-ubsan", [pathlib.Path(u).stem for u in UNITS], SANITIZER)


@pytest.mark.parametrize("unit", UNITS)
def test_native_unit(unit, programs):
    folder, log, stale = programs
    binary = folder / pathlib.Path(unit).stem
    assert binary.exists() and binary.name not in stale, f"{unit} did not build:\n{log[-6000:]}"
    result = subprocess.run([str(binary)], input=unit_input(unit), capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.strip().endswith("ok")
