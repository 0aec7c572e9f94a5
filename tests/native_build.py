"""The plain C++ programs over the core layers (tests/native/test_*.cpp and
tools/lexdump.cpp), built by CMake from the layer libraries the module links.

Each set of compiler flags gets a build folder of its own under
build/native/, kept between runs, so a second run only checks that it is up
to date. Test workers that need the same folder take turns on a file lock.
"""

import fcntl
import hashlib
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILDS = ROOT / "build" / "native"


def tool(name):
    """The venv's own build tool (the Makefile installs it), else the PATH's."""
    local = pathlib.Path(sys.executable).parent / name
    found = str(local) if local.exists() else shutil.which(name)
    if found is None:
        raise RuntimeError(f"{name} is needed to build the native programs (make venv installs it)")
    return found


def build(label, targets, flags=(), generator_python=None):
    """Builds `targets` with the compiler flags `flags` (also given to the
    linker), the generated headers made by `generator_python` (default: this
    interpreter); returns the build folder. A failing step raises
    AssertionError with the tail of its output."""
    folder, log, stale = build_each(label, targets, flags, generator_python)
    missing = [t for t in targets if t in stale or not (folder / t).exists()]
    assert not missing, f"{missing} not built:\n{log[-4000:]}"
    return folder


def build_each(label, targets, flags=(), generator_python=None):
    """Builds as many of `targets` as compile (one that fails does not stop
    the others); returns the build folder, the build's output and the names
    of the programs that are not up to date (their build failed), for the
    caller to report against each. A failing configuration raises
    AssertionError with the tail of its output."""
    generator_python = str(generator_python or sys.executable)
    key = hashlib.sha256("\0".join([*flags, generator_python]).encode()).hexdigest()[:12]
    folder = BUILDS / f"{label}-{key}"
    BUILDS.mkdir(parents=True, exist_ok=True)
    cmake = tool("cmake")
    configure = [cmake, "-S", str(ROOT), "-B", str(folder), "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={tool('ninja')}",
                 "-DCMAKE_BUILD_TYPE=Native", f"-DCMAKE_CXX_FLAGS={' '.join(flags)}",
                 f"-DCMAKE_EXE_LINKER_FLAGS={' '.join(flags)}", "-DQV_NATIVE_PROGRAMS=ON",
                 f"-DPython_EXECUTABLE={sys.executable}", f"-DQV_GENERATOR_PYTHON={generator_python}"]
    with open(folder.with_suffix(".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (folder / "build.ninja").exists():
            done = subprocess.run(configure, cwd=ROOT, capture_output=True, text=True)
            assert done.returncode == 0, (done.stdout + done.stderr)[-4000:]
        done = subprocess.run([cmake, "--build", str(folder), "--target", *targets, "--", "-k", "0"],
                              cwd=ROOT, capture_output=True, text=True)
    log = done.stdout + done.stderr
    return folder, log, stale_programs(log, targets) if done.returncode else set()


def stale_programs(log, targets):
    """The programs a failed build left as they were (a program from an
    earlier run may still be there; another worker may be running it, so it
    is not deleted): those whose own object or link step failed, or all of
    them when a library they link failed."""
    stale = set()
    for outputs in re.findall(r"^FAILED: (?:\[code=\d+\] )?(.+)$", log, re.MULTILINE):
        for output in outputs.split():
            owner = re.match(r"CMakeFiles/([^/]+)\.dir/", output)
            name = owner.group(1) if owner else output
            if name not in targets:
                return set(targets)
            stale.add(name)
    return stale
