"""Generates the Unicode tables of the lexer and literal decoder.

Usage: <python> tools/gen_unicode.py <outdir>

Writes <outdir>/unicode_tables.inc from the build interpreter's own
``unicodedata`` and ``str`` predicates, so identifier validation, the
printable test used in error messages and ``\\N{...}`` lookups agree with the
interpreter the extension is built for:

- XID_Start / XID_Continue (what ``str.isidentifier`` uses),
- the code points ``str.isprintable`` refuses,
- code points whose NFKC quick-check is not "Yes" (conservatively: every code
  point that changes under NFKC on its own, every combining mark and every
  second element of a canonical composition), so the boundary only calls
  ``unicodedata.normalize`` for identifiers that may change,
- the character-name table: every name ``unicodedata.name`` reports, except
  CJK unified ideographs (computed from their code point), plus the formal
  name aliases listed in tools/unicode_name_aliases.txt that this
  interpreter's ``unicodedata.lookup`` accepts.
"""

import os
import sys
import unicodedata

MAX_CP = 0x110000
CJK_PREFIX = "CJK UNIFIED IDEOGRAPH-"
HANGUL_PREFIX = "HANGUL SYLLABLE "
# Flag bit on a name entry: the name only matches in exactly this case
# (the interpreter computes Hangul syllable names and compares them verbatim).
EXACT_CASE = 1 << 31


def ranges(pred):
    out = []
    start = None
    for cp in range(MAX_CP):
        if pred(cp):
            if start is None:
                start = cp
        elif start is not None:
            out.append((start, cp - 1))
            start = None
    if start is not None:
        out.append((start, MAX_CP - 1))
    return out


def is_surrogate(cp):
    return 0xD800 <= cp <= 0xDFFF


def xid_start(cp):
    return cp >= 0x80 and not is_surrogate(cp) and chr(cp).isidentifier()


def xid_continue(cp):
    return cp >= 0x80 and not is_surrogate(cp) and ("a" + chr(cp)).isidentifier()


def non_printable(cp):
    return is_surrogate(cp) or not chr(cp).isprintable()


def nfkc_unstable_set():
    unstable = set()
    for cp in range(0x80, MAX_CP):
        if is_surrogate(cp):
            continue
        ch = chr(cp)
        if unicodedata.normalize("NFKC", ch) != ch or unicodedata.combining(ch):
            unstable.add(cp)
        decomp = unicodedata.decomposition(ch)
        if decomp and not decomp.startswith("<"):
            parts = decomp.split()
            if len(parts) == 2:
                unstable.add(int(parts[1], 16))
    # Hangul vowel and trailing jamo compose algorithmically with what precedes.
    unstable.update(range(0x1161, 0x1176))
    unstable.update(range(0x11A8, 0x11C3))
    return unstable


def read_aliases(path):
    aliases = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            cp_text, name = line.split(";", 1)
            cp = int(cp_text, 16)
            try:
                found = unicodedata.lookup(name)
            except KeyError:
                continue
            if len(found) == 1 and ord(found) == cp:
                aliases.append((name, cp))
    return aliases


def c_string_lines(text, width=96):
    for i in range(0, len(text), width):
        chunk = text[i:i + width].replace("\\", "\\\\").replace('"', '\\"')
        yield '    "' + chunk + '"'


def emit_ranges(out, name, rs):
    out.append(f"inline constexpr std::uint32_t {name}[][2] = {{")
    line = []
    for a, b in rs:
        line.append(f"{{0x{a:X}, 0x{b:X}}}")
        if len(line) == 6:
            out.append("    " + ", ".join(line) + ",")
            line = []
    if line:
        out.append("    " + ", ".join(line) + ",")
    out.append("};")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_unicode.py <outdir>")
    outdir = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))

    names = {}  # upper-case name -> code point (| EXACT_CASE)
    cjk = []
    for cp in range(MAX_CP):
        if is_surrogate(cp):
            continue
        name = unicodedata.name(chr(cp), None)
        if name is None:
            continue
        if name.startswith(CJK_PREFIX):
            cjk.append(cp)
            continue
        flag = EXACT_CASE if name.startswith(HANGUL_PREFIX) else 0
        names[name.upper()] = cp | flag
    for alias, cp in read_aliases(os.path.join(here, "unicode_name_aliases.txt")):
        names.setdefault(alias.upper(), cp)
    cjk_ranges = []
    for cp in cjk:
        if cjk_ranges and cjk_ranges[-1][1] == cp - 1:
            cjk_ranges[-1][1] = cp
        else:
            cjk_ranges.append([cp, cp])

    sorted_names = sorted(names)
    offsets = []
    text = []
    pos = 0
    for n in sorted_names:
        offsets.append(pos)
        text.append(n)
        pos += len(n)
    offsets.append(pos)
    blob = "".join(text)
    assert blob.isascii()

    unstable = nfkc_unstable_set()

    out = [
        "// Generated by tools/gen_unicode.py from the build interpreter's unicodedata",
        f"// (Unicode {unicodedata.unidata_version}). Do not edit.",
        "#pragma once",
        "#include <cstdint>",
        "namespace qv::parser::unicode_data {",
        f'inline constexpr const char* kUnicodeVersion = "{unicodedata.unidata_version}";',
    ]
    emit_ranges(out, "kXidStart", ranges(xid_start))
    emit_ranges(out, "kXidContinue", ranges(xid_continue))
    emit_ranges(out, "kNonPrintable", ranges(non_printable))
    emit_ranges(out, "kNfkcUnstable", ranges(lambda cp: cp in unstable))
    emit_ranges(out, "kCjkUnified", [tuple(r) for r in cjk_ranges])
    out.append(f"inline constexpr std::uint32_t kExactCaseFlag = 0x{EXACT_CASE:X}u;")
    out.append(f"inline constexpr std::uint32_t kNameCount = {len(sorted_names)};")
    out.append("// Upper-case names in byte order, concatenated; name i is")
    out.append("// kNameText[kNameOffset[i] .. kNameOffset[i + 1]).")
    out.append("inline constexpr char kNameText[] =")
    out.extend(c_string_lines(blob))
    out.append(";")
    out.append("inline constexpr std::uint32_t kNameOffset[] = {")
    for i in range(0, len(offsets), 12):
        out.append("    " + ", ".join(str(o) for o in offsets[i:i + 12]) + ",")
    out.append("};")
    out.append("inline constexpr std::uint32_t kNameCode[] = {")
    codes = [names[n] for n in sorted_names]
    for i in range(0, len(codes), 12):
        out.append("    " + ", ".join(f"0x{c:X}u" for c in codes[i:i + 12]) + ",")
    out.append("};")
    out.append("}  // namespace qv::parser::unicode_data")

    os.makedirs(outdir, exist_ok=True)
    target = os.path.join(outdir, "unicode_tables.inc")
    content = "\n".join(out) + "\n"
    try:
        with open(target, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    tmp = target + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(tmp, target)


if __name__ == "__main__":
    main()
