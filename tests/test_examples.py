"""The examples run as scripts: they exit cleanly, and the composed service
prints what its templates make it do."""

import os
import pathlib
import subprocess
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).parent.parent / "examples"


def run(script):
    child = subprocess.run([sys.executable, str(EXAMPLES / script)], capture_output=True, text=True,
                           env=os.environ.copy(), timeout=300)
    assert child.returncode == 0, child.stderr[-4000:]
    return child.stdout


@pytest.mark.parametrize("script", ["compose.py", "tour.py"])
def test_example_exits_cleanly(script):
    assert run(script)


def test_compose_runs_the_composed_service():
    lines = run("compose.py").splitlines()
    running = lines[lines.index("running it:") + 1:]
    # Each request went through the elif chain (the two appended branches,
    # the template's own /dump branch and its else), the parameters from the
    # parameter hole, the envelope expression and the encoder arguments.
    assert running == [
        'POST /notes -> {"added": 1, "ok": true, "user": "ada"}',
        'POST /notes -> {"added": 2, "ok": true, "user": "grace"}',
        'GET /notes -> {"notes": ["buy milk (ada)", "call Bob (grace)"], "ok": true, "user": "ada"}',
        'GET /dump -> {"dump": "buy milk (ada); call Bob (grace)", "ok": true, "user": "guest"}',
        'DELETE /notes -> {"error": "no route for DELETE /notes", "ok": false, "user": "ada"}',
    ]
    source = "\n".join(lines[lines.index("generated source:") + 1:lines.index("running it:")])
    # The managed import keeps its name; the service's own binding moved
    # aside, and every use of it with it.
    assert "from json import dumps" in source
    assert "def dumps__quorvel_scoped_1():" in source and "{'dump': dumps__quorvel_scoped_1()}" in source
    # The identifier binding named the entry point, the external bound the encoder.
    assert "def serve(method, path, body='', *, user='guest'):" in source
    assert "encode = dumps" in source and "quorvel" not in source.replace("__quorvel_scoped_", "")
    # The plan registered the collision before materialization resolved it.
    assert "  rename_if_collides     colliding_names=['dumps']" in lines


README = EXAMPLES.parent / "README.md"


def readme_blocks():
    """The README's ```python blocks, in order."""
    return [block.split("```", 1)[0] for block in README.read_text().split("```python\n")[1:]]


def test_readme_blocks_run_as_one_session(tmp_path):
    """The README's Python blocks, each compiled on its own and run in order
    in one namespace, as its reader would type them; their asserts pin what
    the text says they produce."""
    blocks = readme_blocks()
    assert len(blocks) >= 8
    runner = "\n".join([
        "import pathlib, sys",
        "namespace = {'__name__': '__main__'}",
        "for i, block in enumerate(eval(pathlib.Path(sys.argv[1]).read_text())):",
        "    exec(compile(block, f'<README block {i}>', 'exec'), namespace)",
    ])
    listing = tmp_path / "blocks.txt"
    listing.write_text(repr(blocks))
    child = subprocess.run([sys.executable, "-c", runner, str(listing)], capture_output=True, text=True,
                           env=os.environ.copy(), timeout=300)
    assert child.returncode == 0, child.stderr[-4000:]


def test_readme_example_runs(tmp_path):
    """The README's first composition, run after the bundle block, prints
    what the README says."""
    readme = README.read_text()
    code = "\n".join(readme_blocks()[:2])
    script = tmp_path / "readme_example.py"
    script.write_text(code)
    child = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, env=os.environ.copy(),
                           timeout=300)
    assert child.returncode == 0, child.stderr[-4000:]
    printed = readme.split("It prints the composed program, then runs it:\n\n", 1)[1].split("\n\n", 1)[0]
    assert child.stdout.splitlines() == [line[4:] for line in printed.splitlines()]
