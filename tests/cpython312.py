"""The oracle's side of the differential tests: what CPython 3.12's own
ast.parse, tokenize and unicodedata say about sources.

Standard library only. A test process that runs 3.12 imports it and calls
the functions directly; any other test process starts a CPython 3.12 with
this file as its script (tests/differential.py decides which, and finds the
interpreter), sends a batch of calls pickled on stdin and reads their results
pickled from stdout. Trees are compared here, as 3.12's own classes: the test
process sends the native parser's tree pickled, which unpickles into 3.12's
classes (fields a later Python added stay extra attributes, which the
comparison, walking 3.12's `_fields`, does not read).
"""
import ast
import collections
import io
import pickle
import sys
import tokenize
import unicodedata
import warnings

# What ast.parse made of a source: its tree as ast.dump text with positions
# (None when the caller did not ask for it), or the exception it raised.
Accepted = collections.namedtuple("Accepted", "tree")
Rejected = collections.namedtuple("Rejected", "type msg lineno offset end_lineno end_offset")
# The native parser's result against ast.parse's: `oracle` is the outcome
# above (without the tree), `same` whether both built the same tree (None
# unless both built one), `difference` the dumps where they part.
Verdict = collections.namedtuple("Verdict", "oracle same difference")
# Rejected.type of a SyntaxError and its subclasses.
SYNTAX_ERRORS = ("SyntaxError", "IndentationError", "TabError")

_MISSING = object()


def layout():
    """The `_fields` of every ast node class, by class name."""
    return {name: tuple(cls._fields) for name, cls in vars(ast).items()
            if isinstance(cls, type) and issubclass(cls, ast.AST)}


def rejected(error):
    if isinstance(error, SyntaxError):
        return Rejected(type(error).__name__, error.msg, error.lineno, error.offset, error.end_lineno,
                        error.end_offset)
    return Rejected(type(error).__name__, str(error), None, None, None, None)


def parse(source):
    """ast.parse of a str or bytes source, or Rejected with the exception's
    class name, message and position. Warnings ("\\q" is only one) are not
    errors here."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            return ast.parse(source)
        except (SyntaxError, ValueError, RecursionError, MemoryError) as error:
            return rejected(error)


def dump(tree):
    return ast.dump(tree, include_attributes=True, indent=1)


def parse_outcome(source, with_tree=True):
    tree = parse(source)
    if isinstance(tree, Rejected):
        return tree
    return Accepted(dump(tree) if with_tree else None)


def same_tree(a, b):
    """True when two ast trees agree in every node class, field and
    attribute: what comparing their ast.dump(include_attributes=True) texts
    checks, without building the texts."""
    stack = [(a, b)]
    while stack:
        x, y = stack.pop()
        kind = type(x)
        if kind is not type(y):
            return False
        if isinstance(x, ast.AST):
            for name in kind._fields:
                stack.append((getattr(x, name, _MISSING), getattr(y, name, _MISSING)))
            for name in kind._attributes:
                if getattr(x, name, _MISSING) != getattr(y, name, _MISSING):
                    return False
        elif kind is list:
            if len(x) != len(y):
                return False
            stack.extend(zip(x, y))
        elif x != y or (kind in (float, complex) and repr(x) != repr(y)):
            return False
    return True


def merge_format_spec_text(tree):
    """Format specifiers as Python 3.13 builds them: adjacent text pieces
    joined into one Constant over their whole range, empty ones dropped.
    CPython 3.12 keeps each piece its tokenizer cuts, empty ones included;
    the native parser builds what its host's ast.parse builds, which on a
    later host is the joined form."""
    for node in ast.walk(tree):
        format_spec = node.format_spec if isinstance(node, ast.FormattedValue) else None
        if not isinstance(format_spec, ast.JoinedStr):
            continue
        values = []
        for value in format_spec.values:
            previous = values[-1] if values else None
            if isinstance(value, ast.Constant) and isinstance(previous, ast.Constant):
                previous.value += value.value
                previous.end_lineno, previous.end_col_offset = value.end_lineno, value.end_col_offset
            elif isinstance(value, ast.Constant):
                values.append(ast.Constant(value.value, value.kind, lineno=value.lineno,
                                           col_offset=value.col_offset, end_lineno=value.end_lineno,
                                           end_col_offset=value.end_col_offset))
            else:
                values.append(value)
        format_spec.values = [v for v in values if not (isinstance(v, ast.Constant) and v.value == "")]
    return tree


def first_difference(expected, ours, context=12):
    """The lines around the first line where two dumps part."""
    a, b = expected.split("\n"), ours.split("\n")
    i = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    low = max(0, i - context)
    return ("\n".join(a[low:i + context]), "\n".join(b[low:i + context]))


def compare(source, ours, merged_format_specs=False):
    """ast.parse's outcome for the source against the native parser's
    (`ours`: its tree, pickled or not, or None when it raised SyntaxError).
    `merged_format_specs`: the native tree comes from a later host, so both
    trees' format specifiers are compared in the joined form."""
    expected = parse(source)
    if isinstance(expected, Rejected):
        return Verdict(expected, None, None)
    if ours is None:
        return Verdict(Accepted(None), None, None)
    if isinstance(ours, bytes):
        ours = pickle.loads(ours)
    if merged_format_specs:
        merge_format_spec_text(expected)
        merge_format_spec_text(ours)
    if same_tree(ours, expected):
        return Verdict(Accepted(None), True, None)
    difference = first_difference(dump(expected), dump(ours))
    if difference[0] == difference[1]:
        difference = ("the trees differ in a value their dumps print alike", "")
    return Verdict(Accepted(None), False, difference)


# ---- the tokenizer ------------------------------------------------------------------


class Offsets:
    """(row, character column) of a str source -> UTF-8 byte offset."""

    def __init__(self, text):
        self.lines = text.split("\n")
        self.lines = [ln + "\n" for ln in self.lines[:-1]] + ([self.lines[-1]] if self.lines[-1] else [])
        self.starts = [0]
        for ln in self.lines:
            self.starts.append(self.starts[-1] + len(ln.encode("utf-8")))
        self.total = self.starts[-1]

    def __call__(self, row, col):
        if row - 1 >= len(self.lines):
            return self.total
        line = self.lines[row - 1]
        return self.starts[row - 1] + len(line[:col].encode("utf-8"))


def token_stream(text):
    """The token stream the grammar sees, per tokenize, as (kind, start byte,
    end byte) with end None for NEWLINE; or, when tokenize refuses the text,
    why (a str)."""
    pos = Offsets(text)
    out = []
    try:
        for t in tokenize.generate_tokens(io.StringIO(text).readline):
            kind = tokenize.tok_name[t.exact_type]
            if kind in ("COMMENT", "NL"):
                continue
            start, end = pos(*t.start), pos(*t.end)
            if kind == "INDENT":
                start = end  # ours is empty at the first non-blank byte
            if kind in ("STRING", "FSTRING_MIDDLE") and t.start[0] != t.end[0]:
                # tokenize converts the end column of a multi-line token with
                # the wrong line when non-ASCII text precedes it; the token
                # text itself is exact (a piece ending in "{{" holds one brace).
                end = start + len(t.string.encode("utf-8"))
            if kind == "NEWLINE":
                end = None
            out.append((kind, start, end))
    except Exception as error:  # noqa: BLE001 - SyntaxError, TokenError, and SystemError on some f-strings
        return f"{type(error).__name__}: {error}"
    return out


def constant_values(source):
    """String, bytes and number constants of the source in source order."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # "\777", "\q": CPython only warns
        tree = ast.parse(source)
    values = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Constant) and not isinstance(node.value, (bool, type(None), type(...))):
            values.append((node.lineno, node.col_offset, node.value))
    return [v for _, _, v in sorted(values, key=lambda v: (v[0], v[1]))]


def fstring_constants(source):
    """The literal parts of the f-string that is the source's first
    statement, as ast.parse joins them."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # "\{" is only a warning
        joined = ast.parse(source).body[0].value
    return [v.value for v in joined.values if isinstance(v, ast.Constant)]


def character_name_cases():
    """Lines of "\\N{...}" literals and the character each must decode to
    (None: refused): every character name, a lower-case one of every
    seventh, and a few aliases and named sequences."""
    names = []
    for cp in range(0x110000):
        name = unicodedata.name(chr(cp), None)
        if name and not (0xD800 <= cp <= 0xDFFF):
            names.append((name, cp))
    lines = []
    expected = []
    for i, (name, cp) in enumerate(names):
        lines.append(f"'\\N{{{name}}}'")
        expected.append(chr(cp))
        if i % 7 == 0:
            lower = name.lower()
            lines.append(f"'\\N{{{lower}}}'")
            try:
                expected.append(unicodedata.lookup(lower))
            except KeyError:
                expected.append(None)
    for alias in ("NUL", "BYTE ORDER MARK", "zwsp", "LATIN CAPITAL LETTER GHA",
                  "LATIN CAPITAL LETTER A WITH MACRON AND GRAVE"):
        lines.append(f"'\\N{{{alias}}}'")
        try:
            value = unicodedata.lookup(alias)
            expected.append(value if len(value) == 1 else None)
        except KeyError:
            expected.append(None)
    return lines, expected


def identifier_characters():
    """Non-ASCII characters that may start an identifier, that may only
    continue one, and that may do neither, per str.isidentifier."""
    valid_start, valid_continue, invalid = [], [], []
    for cp in range(0x80, 0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        ch = chr(cp)
        if ch.isidentifier():
            valid_start.append(ch)
        elif ("a" + ch).isidentifier():
            valid_continue.append(ch)
        else:
            invalid.append(ch)
    return valid_start, valid_continue, invalid


# What a batch may call.
FUNCTIONS = {f.__name__: f for f in (layout, parse_outcome, compare, token_stream, constant_values,
                                     fstring_constants, character_name_cases, identifier_characters)}


def run(calls):
    """Results of (function name, *arguments) calls, in order."""
    return [FUNCTIONS[name](*args) for name, *args in calls]


def serve():
    if sys.version_info[:2] != (3, 12):
        raise SystemExit(f"the oracle must be CPython 3.12, not {sys.version.split()[0]}")
    calls = pickle.load(sys.stdin.buffer)
    pickle.dump(run(calls), sys.stdout.buffer, protocol=5)


if __name__ == "__main__":
    # The module under its own name, so that Accepted and Rejected are
    # pickled as cpython312.Accepted and so on, which the test process can
    # import.
    import cpython312

    cpython312.serve()
