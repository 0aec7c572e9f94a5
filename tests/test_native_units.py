"""Plain C++ unit tests of the layers below the Python boundary.

Each tests/native/test_*.cpp file is compiled and linked with the engine
sources it names in NATIVE_UNITS (each source compiled once per set of flags)
and run; it prints "ok" and exits 0 when every check passes.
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

# The parser and what it stands on, for units that parse real sources.
PARSER = ["parser/lexer.cpp", "parser/literals.cpp", "parser/parser.cpp", "parser/statements.cpp",
          "parser/expressions.cpp", "parser/targets.cpp", "parser/patterns.cpp", "parser/strings.cpp",
          "parser/diagnostics.cpp", "ir/base.cpp", "support/stack_limit.cpp"]

NATIVE_UNITS = {
    "test_surfaces.cpp": ["surfaces/surface_bundle.cpp", "support/quote.cpp"],
    "test_package_tables.cpp": ["package/tables.cpp"],
    "test_sha256.cpp": ["support/sha256.cpp"],
    "test_bindings.cpp": ["ir/bindings.cpp", *PARSER],
    "test_statement_lists.cpp": PARSER,
    "test_walks.cpp": ["materialize/walks.cpp", "materialize/ast_path.cpp", *PARSER],
    "test_cleanup.cpp": ["materialize/cleanup.cpp", "materialize/pending.cpp", "materialize/overlays.cpp",
                         "materialize/edges.cpp", "materialize/splices.cpp", "extract/markers.cpp",
                         "materialize/walks.cpp",
                         "materialize/ast_path.cpp", "ir/bindings.cpp", "ir/clone.cpp", "engine/engine.cpp",
                         "store/template_entry.cpp", "surfaces/surface_bundle.cpp", "support/quote.cpp",
                         "support/interrupt.cpp", *PARSER],
    "test_multi_edges.cpp": ["materialize/edges.cpp", "materialize/pending.cpp", "materialize/splices.cpp",
                             "extract/markers.cpp", "materialize/walks.cpp", "materialize/ast_path.cpp", "engine/engine.cpp",
                             "store/template_entry.cpp", "surfaces/surface_bundle.cpp", "support/quote.cpp",
                             "support/interrupt.cpp", "ir/clone.cpp", *PARSER],
    "test_extract.cpp": ["extract/markers.cpp", "extract/walk.cpp", "extract/inventory.cpp", "extract/validate.cpp",
                         "ir/line_index.cpp", "ir/base.cpp", "support/stack_limit.cpp", "support/interrupt.cpp"],
    "test_ir_memory.cpp": ["ir/base.cpp", "ir/count.cpp", "ir/clone.cpp", "support/stack_limit.cpp"],
    "test_parse_work.cpp": PARSER,
    "test_lexer_columns.cpp": ["parser/lexer.cpp", "parser/literals.cpp"],
    "test_candidates.cpp": ["assembly/candidates.cpp", "assembly/batch.cpp", "assembly/assembly.cpp",
                            "engine/engine.cpp", "store/template_entry.cpp", "surfaces/surface_bundle.cpp",
                            "support/quote.cpp", "support/interrupt.cpp", "ir/base.cpp"],
    "test_plan.cpp": ["assembly/plan.cpp", "materialize/walks.cpp", "materialize/ast_path.cpp",
                      "package/scope_lookup.cpp", "package/tables.cpp", "engine/engine.cpp", "store/template_entry.cpp",
                      "surfaces/surface_bundle.cpp", "support/quote.cpp", "ir/base.cpp"],
}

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
def generated(tmp_path_factory):
    """The build-time generated headers, made by the same generators CMake runs."""
    out = tmp_path_factory.mktemp("generated")
    for generator in sorted((ROOT / "tools").glob("gen_*.py")):
        subprocess.run([sys.executable, str(generator), str(out)], check=True, cwd=ROOT, capture_output=True)
    return out


@pytest.fixture(scope="module")
def objects(tmp_path_factory, generated):
    """Compiles an engine source once per set of flags: several units share
    the parser, whose files take most of the compile time."""
    compiler = shutil.which("g++") or shutil.which("c++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    out = tmp_path_factory.mktemp("objects")
    built = {}

    def compile_source(source, flags):
        key = (source, tuple(flags))
        if key not in built:
            target = out / f"{len(built)}.o"
            subprocess.run([compiler, "-std=c++20", "-O1", "-Wall", "-pthread", *flags, "-I", str(SRC),
                            "-I", str(generated), "-c", "-o", str(target), source], check=True)
            built[key] = str(target)
        return built[key]

    return compiler, compile_source


@pytest.mark.parametrize("unit", sorted(NATIVE_UNITS))
def test_native_unit(unit, tmp_path, objects):
    compiler, compile_source = objects
    binary = tmp_path / "unit"
    flags = ["-fsanitize=undefined", "-fno-sanitize-recover=all"] if unit in SANITIZED_UNITS else []
    sources = [str(ROOT / "tests" / "native" / unit)] + [str(SRC / s) for s in NATIVE_UNITS[unit]]
    linked = [compile_source(source, flags) for source in sources]
    subprocess.run([compiler, "-pthread", *flags, "-o", str(binary), *linked], check=True)
    result = subprocess.run([str(binary)], input=unit_input(unit), capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.strip().endswith("ok")
