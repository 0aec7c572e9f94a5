"""The differential corpus cache filled by several processes at once, and
after an interrupted run, as pytest-xdist workers do on a new machine."""
import json
import pathlib
import subprocess
import sys
import textwrap

HERE = pathlib.Path(__file__).parent
PINS = [("alpha-pkg", "1.0"), ("beta", "2.1")]

# A process that fills `cache` with a download that writes two small wheels
# slowly (so that the processes overlap), counts its calls in a log, and
# prints what it found.
FILLER = textwrap.dedent("""
    import json, sys, time, zipfile, pathlib
    import corpus_cache

    cache = pathlib.Path(sys.argv[1])
    pins = json.loads(sys.argv[2])

    def download(dest):
        with open(cache / "downloads.log", "a") as log:
            log.write("download\\n")
        dest.mkdir(parents=True, exist_ok=True)
        for name, version in pins:
            wheel = dest / f"{corpus_cache.normalized(name)}-{version}-py3-none-any.whl"
            with zipfile.ZipFile(wheel, "w") as archive:
                for i in range(40):
                    archive.writestr(f"{name}/m{i}.py", f"x = {i}\\n")
                    time.sleep(0.002)
                archive.writestr(f"{name}/data.txt", "not python")
        return None

    print(json.dumps([str(d) for d in corpus_cache.fill(cache, [tuple(p) for p in pins], download)]))
""")


def run_fillers(cache, count):
    procs = [subprocess.Popen([sys.executable, "-c", FILLER, str(cache), json.dumps(PINS)], cwd=HERE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(count)]
    outs = [p.communicate(timeout=120) for p in procs]
    for p, (out, err) in zip(procs, outs):
        assert p.returncode == 0, err
    return [json.loads(out) for out, _ in outs]


def assert_filled(cache, results):
    expected = [str(cache / "alpha_pkg-1.0"), str(cache / "beta-2.1")]
    assert all(r == expected for r in results), results
    for directory, (name, _) in zip(expected, PINS):
        files = sorted(p.relative_to(directory).as_posix() for p in pathlib.Path(directory).rglob("*") if p.is_file())
        assert files == sorted(f"{name}/m{i}.py" for i in range(40))
    assert not list(cache.glob("*.partial*"))


def test_processes_fill_an_empty_cache_once(tmp_path):
    cache = tmp_path / "cache"
    assert_filled(cache, run_fillers(cache, 4))
    assert (cache / "downloads.log").read_text() == "download\n"


def test_an_interrupted_fill_is_cleared_and_redone(tmp_path):
    cache = tmp_path / "cache"
    # What a run stopped while unpacking leaves: a half-written private
    # folder, and (with the old layout) a shared one.
    (cache / "alpha_pkg-1.0.partial-abc123/alpha-pkg").mkdir(parents=True)
    (cache / "alpha_pkg-1.0.partial-abc123/alpha-pkg/m0.py").write_text("x =")
    (cache / "beta-2.1.partial").mkdir()
    assert_filled(cache, run_fillers(cache, 2))
