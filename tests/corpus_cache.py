"""The cache behind the PyPI differential corpus: wheels downloaded once and
unpacked into one folder per wheel.

Any number of processes may ask for the corpus at once (every pytest-xdist
worker collects the differential test), and an earlier run may have been
interrupted half-way. So the cache is filled under an exclusive file lock,
each wheel is unpacked into a private folder that is renamed into place in
one step, and what an interrupted run left behind is cleared under that
lock. Readers that find every folder in place take no lock at all: a folder
exists only once it is complete.
"""
import fcntl
import pathlib
import re
import shutil
import tempfile
import zipfile

PARTIAL = ".partial-"


def normalized(name):
    return re.sub(r"[-_.]+", "_", name).lower()


def target_dir(cache, name, version):
    return pathlib.Path(cache) / f"{normalized(name)}-{version}"


def unpack(wheel, target):
    """The .py files of a wheel, put in place at target in one rename."""
    partial = pathlib.Path(tempfile.mkdtemp(prefix=target.name + PARTIAL, dir=target.parent))
    try:
        with zipfile.ZipFile(wheel) as archive:
            for member in archive.namelist():
                if member.endswith(".py"):
                    archive.extract(member, partial)
        partial.rename(target)
    except BaseException:
        shutil.rmtree(partial, ignore_errors=True)
        raise


def fill(cache, pins, download):
    """One folder of .py files per (name, version) pin, filled at most once
    across processes; or the reason the corpus is unavailable. `download(dest)`
    fetches the pinned wheels into dest and returns None, or the reason it
    cannot."""
    cache = pathlib.Path(cache)
    wanted = [target_dir(cache, name, version) for name, version in pins]
    if all(target.is_dir() for target in wanted):
        return wanted
    cache.mkdir(parents=True, exist_ok=True)
    with open(cache / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        # Whoever held the lock before may have filled everything meanwhile.
        if all(target.is_dir() for target in wanted):
            return wanted
        # Holding the lock, no one else is unpacking: a partial folder is
        # what an interrupted run left.
        for stale in cache.glob("*.partial*"):
            shutil.rmtree(stale, ignore_errors=True)
        reason = download(cache / "wheels")
        if reason:
            return reason
        for (name, version), target in zip(pins, wanted):
            if target.is_dir():
                continue
            prefix = f"{normalized(name)}-{version}-"
            wheels = [w for w in (cache / "wheels").glob("*.whl") if w.name.lower().startswith(prefix)]
            if len(wheels) != 1:
                raise RuntimeError(f"expected one wheel for {name}=={version} in {cache / 'wheels'}")
            unpack(wheels[0], target)
    return wanted
