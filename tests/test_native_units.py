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

# Units built with the undefined-behaviour sanitizer, any report fatal.
SANITIZED_UNITS = {"test_candidates.cpp", "test_lexer_columns.cpp", "test_ir_memory.cpp", "test_package_tables.cpp",
                   "test_sha256.cpp", "test_plan.cpp", "test_cleanup.cpp"}


def unit_input(unit):
    """Standard input of a unit: the parser's work unit reads the standard library's file names."""
    if unit == "test_parse_work.cpp":
        stdlib = pathlib.Path(sysconfig.get_paths()["stdlib"])
        return "\n".join(str(p) for p in sorted(stdlib.rglob("*.py"))) + "\n"
    return ""


@pytest.fixture(scope="module")
def programs():
    """Each unit's build folder and build output: the sanitized ones in a
    build with the undefined-behaviour sanitizer, the others in a plain one.
    A unit that does not compile fails alone, with the compiler's words."""
    plain = [u for u in UNITS if u not in SANITIZED_UNITS]
    sanitized = [u for u in UNITS if u in SANITIZED_UNITS]
    built = {}
    for label, units, flags in (("units", plain, ["-O1"]),
                                ("units-ubsan", sanitized, ["-O1", "-fsanitize=undefined", "-fno-sanitize-recover=all"])):
        folder, log, stale = native_build.build_each(label, [pathlib.Path(u).stem for u in units], flags)
        built.update({u: (folder, log, pathlib.Path(u).stem in stale) for u in units})
    return built


def test_every_sanitized_unit_exists():
    assert SANITIZED_UNITS <= set(UNITS), SANITIZED_UNITS - set(UNITS)


@pytest.mark.parametrize("unit", UNITS)
def test_native_unit(unit, programs):
    folder, log, stale = programs[unit]
    binary = folder / pathlib.Path(unit).stem
    assert binary.exists() and not stale, f"{unit} did not build:\n{log[-6000:]}"
    result = subprocess.run([str(binary)], input=unit_input(unit), capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.strip().endswith("ok")
