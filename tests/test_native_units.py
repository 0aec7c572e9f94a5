"""Plain C++ unit tests of the layers below the Python boundary.

Each tests/native/test_*.cpp file is compiled with the engine sources it names
in NATIVE_UNITS and run; it prints "ok" and exits 0 when every check passes.
No Python include directory is given to the compiler, so a Python.h below the
boundary fails the build.
"""

import pathlib
import shutil
import subprocess
import sys
import sysconfig

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"

NATIVE_UNITS = {
    "test_surfaces.cpp": ["surfaces/surface_bundle.cpp", "support/quote.cpp"],
    "test_package_tables.cpp": ["package/tables.cpp"],
    "test_sha256.cpp": ["support/sha256.cpp"],
    "test_bindings.cpp": ["ir/bindings.cpp", "parser/lexer.cpp", "parser/literals.cpp", "parser/parser.cpp",
                          "parser/statements.cpp", "parser/expressions.cpp", "parser/targets.cpp",
                          "parser/patterns.cpp", "parser/strings.cpp", "parser/diagnostics.cpp", "ir/base.cpp",
                          "support/stack_limit.cpp"],
    "test_extract.cpp": ["extract/markers.cpp", "extract/walk.cpp", "extract/inventory.cpp", "extract/validate.cpp",
                         "ir/line_index.cpp", "ir/base.cpp", "support/stack_limit.cpp"],
    "test_ir_memory.cpp": ["ir/base.cpp", "ir/count.cpp", "ir/clone.cpp", "support/stack_limit.cpp"],
    "test_parse_work.cpp": ["parser/lexer.cpp", "parser/literals.cpp", "parser/parser.cpp", "parser/statements.cpp",
                            "parser/expressions.cpp", "parser/targets.cpp", "parser/patterns.cpp",
                            "parser/strings.cpp", "parser/diagnostics.cpp", "ir/base.cpp", "support/stack_limit.cpp"],
    "test_lexer_columns.cpp": ["parser/lexer.cpp", "parser/literals.cpp"],
    "test_plan.cpp": ["assembly/plan.cpp", "package/scope_lookup.cpp", "package/tables.cpp", "engine/engine.cpp",
                      "store/template_entry.cpp", "surfaces/surface_bundle.cpp", "support/quote.cpp"],
}

# Units built with the undefined-behaviour sanitizer, any report fatal.
SANITIZED_UNITS = {"test_lexer_columns.cpp", "test_ir_memory.cpp", "test_package_tables.cpp", "test_sha256.cpp",
                   "test_plan.cpp"}


def unit_input(unit):
    """Standard input of a unit: the parser's work unit reads the standard library's file names."""
    if unit == "test_parse_work.cpp":
        stdlib = pathlib.Path(sysconfig.get_paths()["stdlib"])
        return "\n".join(str(p) for p in sorted(stdlib.rglob("*.py"))) + "\n"
    return ""


@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    """The build-time generated headers, made by the same generators CMake runs."""
    out = tmp_path_factory.mktemp("generated")
    for generator in sorted((ROOT / "tools").glob("gen_*.py")):
        subprocess.run([sys.executable, str(generator), str(out)], check=True, cwd=ROOT, capture_output=True)
    return out


@pytest.mark.parametrize("unit", sorted(NATIVE_UNITS))
def test_native_unit(unit, tmp_path, generated):
    compiler = shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    binary = tmp_path / "unit"
    sources = [str(ROOT / "tests" / "native" / unit)] + [str(SRC / s) for s in NATIVE_UNITS[unit]]
    flags = ["-fsanitize=undefined", "-fno-sanitize-recover=all"] if unit in SANITIZED_UNITS else []
    subprocess.run([compiler, "-std=c++20", "-O1", "-Wall", "-pthread", *flags, "-I", str(SRC), "-I", str(generated),
                    "-o", str(binary), *sources], check=True)
    result = subprocess.run([str(binary)], input=unit_input(unit), capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.strip().endswith("ok")
