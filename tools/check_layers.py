"""Refuses an include that climbs the layers of src/.

    check_layers.py SRC STAMP LAYER [LAYER ...]

The layers are named bottom first, as CMakeLists.txt declares them. Every
folder of SRC must be one of them, and a file may include headers of its own
layer and of the layers below it only. Every violation is printed as
"path:line: ..."; then the exit status is 1. On success STAMP is touched.
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"(([^"/]+)/[^"]+)"', re.MULTILINE)


def violations(src, layers):
    rank = {name: i for i, name in enumerate(layers)}
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        if folder.name not in rank:
            yield f"{folder}: folder is not a declared layer ({', '.join(layers)})"
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".h", ".cpp"} or path.parent == src:
            continue
        layer = path.relative_to(src).parts[0]
        if layer not in rank:
            continue
        text = path.read_text(encoding="utf-8")
        for match in INCLUDE.finditer(text):
            header, target = match.group(1), match.group(2)
            if target in rank and rank[target] > rank[layer]:
                line = text.count("\n", 0, match.start()) + 1
                allowed = ", ".join(layers[:rank[layer] + 1])
                yield (f"{path}:{line}: {layer}/ includes {header}, from a layer above it; "
                       f"{layer}/ may include only {allowed}")


def main(argv):
    src, stamp, layers = pathlib.Path(argv[1]), pathlib.Path(argv[2]), argv[3:]
    found = list(violations(src, layers))
    for message in found:
        print(message, file=sys.stderr)
    if found:
        return 1
    stamp.touch()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
