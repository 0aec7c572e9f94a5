"""The plain C++ programs over the core layers (tests/native/test_*.cpp and
tools/lexdump.cpp), built by CMake from the layer libraries the module links.

Each set of compiler flags gets a build folder of its own under
build/native/, kept between runs, so a second run only checks that it is up
to date. Test workers that need the same folder take turns on a file lock.
"""

import fcntl
import hashlib
import pathlib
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
        for step in ([configure] if not (folder / "build.ninja").exists() else []) + \
                [[cmake, "--build", str(folder), "--target", *targets]]:
            done = subprocess.run(step, cwd=ROOT, capture_output=True, text=True)
            assert done.returncode == 0, (done.stdout + done.stderr)[-4000:]
    return folder
