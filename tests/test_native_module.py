"""NativeModule, compile_composable, copy_to_python_ast, to_source,
bench_parse_convert, parser_backend and the lock-free parse."""
import ast
import signal
import subprocess
import sys
import threading
import time

import pytest

import _quorvel_native_engine as qn
from conftest import SANITIZED

BENCH_KEYS = [
    "parser_backend",
    "iterations",
    "native_parse_seconds",
    "native_ast_or_ir_count_seconds",
    "artifact_copy_seconds",
    "cpython_ast_construction_seconds",
    "emit_stats",
    "node_counts",
    "source_bytes",
    "gil_notes",
]


def test_backend_label_is_the_same_everywhere():
    label = qn.parser_backend()
    assert isinstance(label, str) and label
    module = qn.compile_composable("x = 1")
    assert module.parser_backend == label
    assert f'backend="{label}"' in repr(module)
    assert qn.bench_parse_convert("x = 1", 1)["parser_backend"] == label
    assert qn.capabilities()["parser_backend"] == label


@pytest.mark.parametrize(
    "source,counts",
    [
        ("", {"Module": 1}),
        ("x = 1", {"Assign": 1, "Constant": 1, "Module": 1, "Name": 1}),
        ("a + b", {"BinOp": 1, "Expr": 1, "Module": 1, "Name": 2}),
        ("{**m, 'k': v}", {"Constant": 1, "Dict": 1, "Expr": 1, "Module": 1, "Name": 2}),
        ("f(x, y=2)", {"Call": 1, "Constant": 1, "Expr": 1, "Module": 1, "Name": 2, "keyword": 1}),
        (
            "def f(a, b=1, *c, d, **e): pass",
            {"Constant": 1, "FunctionDef": 1, "Module": 1, "Pass": 1, "arg": 5, "arguments": 1},
        ),
        (
            "import a as b\nwith c as d: pass\ntry: pass\nexcept E: pass\n[x for x in y]",
            {"ExceptHandler": 1, "Expr": 1, "Import": 1, "ListComp": 1, "Module": 1, "Name": 6,
             "Pass": 3, "Try": 1, "With": 1, "alias": 1, "comprehension": 1, "withitem": 1},
        ),
        (
            "match x:\n    case [1, *r] | {'k': _} | C(a=b): pass",
            {"Constant": 2, "Match": 1, "MatchAs": 2, "MatchClass": 1, "MatchMapping": 1,
             "MatchOr": 1, "MatchSequence": 1, "MatchStar": 1, "MatchValue": 1, "Module": 1,
             "Name": 2, "Pass": 1, "match_case": 1},
        ),
    ],
)
def test_node_counts(source, counts):
    module = qn.compile_composable(source)
    got = module.node_counts()
    assert got == counts
    assert list(got) == sorted(got, key=lambda k: k.encode())
    assert repr(module) == f'NativeModule(filename="<quorvel-native>", backend="{qn.parser_backend()}", nodes={sum(counts.values())})'


def node_counts_of(tree):
    """What node_counts() should say for a module that converts to `tree`."""
    expected = {}
    for node in ast.walk(tree):
        if isinstance(node, (ast.expr_context, ast.operator, ast.boolop, ast.unaryop, ast.cmpop)):
            continue
        expected[type(node).__name__] = expected.get(type(node).__name__, 0) + 1
    return dict(sorted(expected.items(), key=lambda kv: kv[0].encode()))


def test_node_counts_agree_with_converted_tree():
    source = open(ast.__file__, encoding="utf-8").read()
    module = qn.compile_composable(source)
    tree = module.copy_to_python_ast()
    assert module.node_counts() == node_counts_of(tree)


def test_filename_attribute_and_repr():
    assert qn.compile_composable("x = 1").filename == "<quorvel-native>"
    assert qn.compile_composable("x = 1", None).filename == "<quorvel-native>"
    module = qn.compile_composable("x = 1", 'a"\\.py')
    assert module.filename == 'a"\\.py'
    assert repr(module).startswith('NativeModule(filename="a\\"\\\\.py", backend=')


def test_native_module_cannot_be_instantiated_or_changed():
    with pytest.raises(TypeError, match="instances"):
        qn.NativeModule()
    module = qn.compile_composable("x = 1")
    with pytest.raises(AttributeError):
        module.filename = "other"
    with pytest.raises(AttributeError):
        module.extra = 1


def test_compile_error_message():
    with pytest.raises(SyntaxError) as info:
        qn.compile_composable("x = (")
    assert "at byte offset" in str(info.value)
    assert str(info.value).endswith("<quorvel-native>")


LONG_LINE = "y = " + "a + " * 60 + ")\n"


@pytest.mark.parametrize("source, filename, notes", [
    # The place as a traceback shows it: 1-based line and character column,
    # the line without its indentation, a caret under the column.
    ("x = 1\nif x:\n    y = (1,\n", "main.py",
     ['File "main.py", line 3, column 9', "    y = (1,", "        ^"]),
    ("\u00e9 = 1 + $\n", None, ['File "<quorvel-native>", line 1, column 9', "    \u00e9 = 1 + $", "            ^"]),
    ("a = 1\r\nb = )\r\n", "crlf.py", ['File "crlf.py", line 2, column 5', "    b = )", "        ^"]),
    # A long line is cut to a window around the column.
    (LONG_LINE, "long.py",
     ['File "long.py", line 1, column 245', "    ..." + ("a + " * 15) + ")", "    " + " " * 63 + "^"]),
])
def test_syntax_error_notes_show_the_place(source, filename, notes):
    with pytest.raises(SyntaxError) as info:
        qn.compile_composable(source, filename)
    error = info.value
    # The message and attributes are what callers match on: unchanged.
    assert str(error).endswith(" in " + (filename or "<quorvel-native>"))
    assert (error.lineno, error.offset, error.text) == (None, None, None)
    assert error.__notes__ == notes


@pytest.mark.parametrize("policy", ["native", "fix_missing"])
def test_copy_to_python_ast_matches_parse_module(policy):
    source = "def f(a):\n    return a + 1\n"
    module = qn.compile_composable(source)
    expected = ast.dump(qn.parse_module(source, location_policy=policy), include_attributes=True)
    assert ast.dump(module.copy_to_python_ast(policy), include_attributes=True) == expected
    assert ast.dump(qn.copy_to_python_ast(module, policy), include_attributes=True) == expected
    assert ast.dump(qn.copy_to_python_ast(module, location_policy=policy), include_attributes=True) == expected


def test_to_source():
    module = qn.compile_composable("x=1")
    assert module.to_source() == "x = 1"
    assert qn.to_source(module) == "x = 1"
    assert qn.to_source(module, "fix_missing") == "x = 1"
    with pytest.raises(ValueError, match="unknown location_policy"):
        qn.to_source(module, "bogus")
    with pytest.raises(ValueError, match="unknown location_policy"):
        module.copy_to_python_ast("Native")


def test_composable_argument_must_be_a_native_module():
    with pytest.raises(TypeError) as info:
        qn.copy_to_python_ast("x = 1")
    assert str(info.value) == "argument 'composable': 'str' object is not an instance of 'NativeModule'"
    with pytest.raises(TypeError, match="argument 'composable'"):
        qn.to_source(None)


def test_argument_errors():
    with pytest.raises(TypeError, match="source"):
        qn.parse_module()
    with pytest.raises(TypeError, match="argument 'source'"):
        qn.parse_module(b"x = 1")
    with pytest.raises(TypeError, match="argument 'filename'"):
        qn.compile_composable("x = 1", 3)
    assert ast.dump(qn.parse_module("x = 1", filename=None)) == ast.dump(qn.parse_module("x = 1"))
    with pytest.raises(TypeError):
        qn.parser_backend(1)


def test_bench_result():
    result = qn.bench_parse_convert("x = 1", 1)
    assert list(result) == BENCH_KEYS
    assert result["iterations"] == 1
    assert result["source_bytes"] == 5
    assert result["node_counts"] == {"Assign": 1, "Constant": 1, "Module": 1, "Name": 1}
    assert result["emit_stats"]["nodes_constructed"] == 5
    assert result["emit_stats"]["required_default_fields"] == 3
    assert result["emit_stats"]["location_fields"] == 12
    assert result["artifact_copy_seconds"] == result["cpython_ast_construction_seconds"]
    assert isinstance(result["native_parse_seconds"], float)
    assert isinstance(result["gil_notes"], str) and result["gil_notes"]
    many = qn.bench_parse_convert("x = 1\n" * 10, 7, "f.py", "fix_missing")
    assert many["iterations"] == 7 and many["emit_stats"]["location_fields"] == 0


def test_bench_counts_utf8_bytes():
    assert qn.bench_parse_convert("x = 'é'", 1)["source_bytes"] == len("x = 'é'".encode())


def test_bench_errors_in_order():
    with pytest.raises(OverflowError):
        qn.bench_parse_convert("x = 1", -1)
    with pytest.raises(ValueError) as info:
        qn.bench_parse_convert("x = 1", 0)
    assert str(info.value) == "iterations must be greater than zero"
    with pytest.raises(SyntaxError):
        qn.bench_parse_convert("x = (", 3, None, "bogus")
    with pytest.raises(ValueError, match="unknown location_policy"):
        qn.bench_parse_convert("x = 1", 2, None, "bogus")


def test_parsing_releases_the_interpreter_lock():
    line = "def f(a, b):\n    return [a * i + b for i in range(10) if i % 3]\n"
    sources = [line * 10000, line.replace("f(", "g(") * 10000]
    progress = [0, 0]
    # Kept until the end: freeing a large tree holds the lock, which would
    # stall the other threads in the middle of the measurement.
    kept = []
    windows = []
    ticks = []
    stop = threading.Event()
    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)

    def parsing(i):
        while not stop.is_set():
            begin = time.perf_counter()
            module = qn.compile_composable(sources[i])
            windows.append((begin, time.perf_counter()))
            progress[i] += 1
            kept.append(module)

    def python_worker():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            sum(range(100))

    threads = [threading.Thread(target=parsing, args=(0,)), threading.Thread(target=parsing, args=(1,)),
               threading.Thread(target=python_worker)]
    try:
        for t in threads:
            t.start()
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and min(progress) < 4:
            time.sleep(0.01)
    finally:
        stop.set()
        for t in threads:
            t.join()
        sys.setswitchinterval(old_interval)
    # both parsing threads made progress, and so did plain Python code
    assert min(progress) >= 4
    assert len(ticks) > 1000
    kept.clear()
    # While a whole-module parse ran, the Python thread kept running; had the
    # parse held the lock, no tick could fall inside its window. (Gaps are not
    # compared: on a busy machine the OS may not schedule the thread at once.)
    busy = [sum(1 for t in ticks if begin < t < end) for begin, end in windows]
    assert sum(1 for n in busy if n > 100) >= len(busy) // 2


# Daemon threads parse in a loop while the interpreter exits. An object that
# lets the lock go for a while when it is freed is kept in a module of its
# own (the daemon threads' frames keep __main__ alive), so it is freed during
# finalization: threads come back from a parse, find the interpreter
# finalizing, and CPython ends them with pthread_exit.
EXIT_WHILE_PARSING = """
import sys, threading, time, types
import _quorvel_native_engine as qn

source = "def f(a):\\n    return [a * i for i in range(3)]\\n" * 300

def loop():
    while True:
        qn.compile_composable(source)

class SlowToFree:
    def __del__(self, sleep=time.sleep):
        sleep(0.2)

for _ in range(3):
    threading.Thread(target=loop, daemon=True).start()
time.sleep(0.05)
holder = types.ModuleType("holder")
holder.keep = SlowToFree()
sys.modules["holder"] = holder
del holder
"""


def test_interpreter_exit_while_daemon_threads_parse():
    for _ in range(5):
        result = subprocess.run([sys.executable, "-c", EXIT_WHILE_PARSING], capture_output=True, text=True,
                                timeout=60)
        assert "terminate called" not in result.stderr
        assert result.returncode == 0, result.stderr


INTERRUPTED_BENCH = """
import signal, sys
import _quorvel_native_engine as qn
# A child started from a shell's background job inherits SIGINT ignored, and
# Python then installs no handler of its own: install it.
signal.signal(signal.SIGINT, signal.default_int_handler)
finished = []
print("ready", flush=True)
try:
    # extend() keeps the result even when the interrupt is raised right after
    # the call returns: then the loop ran to its end, uninterrupted.
    finished.extend(map(qn.bench_parse_convert, [sys.argv[1]], [int(sys.argv[2])]))
except KeyboardInterrupt:
    print("finished" if finished else "interrupted")
"""


@pytest.mark.parametrize(
    "iterations,delay",
    [
        (10**10, 0.3),  # interrupted while parsing
        (200_000, 1.0),  # parsing takes well under a second of a longer run: interrupted while converting
    ],
)
def test_bench_loop_stops_on_keyboard_interrupt(iterations, delay):
    # A real SIGINT, as Ctrl-C sends: the conversion holds the interpreter
    # lock, so no thread of the child could interrupt it.
    child = subprocess.Popen([sys.executable, "-c", INTERRUPTED_BENCH, "x = 1", str(iterations)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "ready"
        time.sleep(delay)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert out.strip() == "interrupted", err


# The peak is read as VmHWM, the high-water mark of this process's own memory:
# ru_maxrss would carry over the peak of the parent that started it (the
# test runner), which the child's growth may not exceed.
PEAK_MEMORY = """
import sys
import _quorvel_native_engine as qn
def peak_kib():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
source = "def f(a, b):\\n    return [a * i + b for i in range(10) if i % 3]\\nx = {'k': (1, 2.5, 't'), 'v': f(1, 2)}\\n" * 10_000
before = peak_kib()
qn.bench_parse_convert(source, int(sys.argv[1]))
print(peak_kib() - before)
"""


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator holds freed memory in quarantine")
def test_bench_loop_holds_one_tree_at_a_time():
    def peak_growth(iterations):
        child = subprocess.run([sys.executable, "-c", PEAK_MEMORY, str(iterations)],
                               capture_output=True, text=True, check=True, timeout=300)
        return int(child.stdout)

    once, four_times = peak_growth(1), peak_growth(4)
    assert four_times <= once * 1.1, (once, four_times)
