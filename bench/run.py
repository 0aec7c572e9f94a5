"""Parser benchmark over the host's standard library, in one process.

    python bench/run.py [--repeat N] [--limit N]

Reports, as medians of N repeated passes over the same files:
- native parse throughput (MB/s of UTF-8 source; the `native_parse_seconds`
  of bench_parse_convert, i.e. the parser alone, without conversion) and its
  speed-up over ast.parse;
- parse_module (parse + conversion to ast objects) time as a ratio of
  ast.parse time;
- other Python parsers installable from PyPI (tree-sitter-python, libcst,
  parso), when installed: each one's parse time against the native parse on
  the same files (the slow pure-Python ones on a fixed subset of them);
- two threads parsing different files against one parsing them all;
- memory held by the parsed trees of all files: CPython ast objects against
  native IR (NativeModule objects from compile_composable, minus the source
  text each one keeps), each measured as resident-set growth in a fresh child
  process, plus tracemalloc's count for the ast objects;
- template packages: registering every file as a template from source
  (parse, marker rules, inventory, scopes, markers, references) against the
  native parse of the same files, and the memory a registered template holds
  (the same template registered 1,000 times, in a fresh process);
- candidate queries: a query by name matching one record on 10,000
  occurrences of a ten-record template against the same query on 10; a batch
  of 1,000 composable entries against the same queries and appends made one
  by one; path selectors of "*" parts against paths of as many components;
- compositions: a state of 1,000 occurrences (block, expression, parameter
  and call-argument holes filled through three levels) materialized into one
  ast.Module, against the same splicing done in Python with copy.deepcopy and
  an ast.NodeTransformer (same ast.dump); a chain of 1,000 occurrences, each
  splicing the next into a block hole, against a chain of 100;
- growth with adversarial inputs (bench/growth.py): for every function whose
  input can grow, one call at a size n and at 10n for long, wide, deep and
  repetitive shapes of that input, and the ratio of the two times.
Absolute numbers depend on the machine; the ratios are what to quote.
"""

import argparse
import ast
import copy
import gc
import os
import statistics
import subprocess
import sys
import sysconfig
import time
import warnings

import _quorvel_native_engine as native

import growth


def stdlib_sources(limit=None):
    root = sysconfig.get_paths()["stdlib"]
    paths = []
    for d, dirs, names in os.walk(root):
        dirs[:] = sorted(x for x in dirs if x != "site-packages")
        paths.extend(os.path.join(d, n) for n in sorted(names) if n.endswith(".py"))
    sources = []
    skipped = 0
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for path in paths:
            try:
                with open(path, "rb") as f:
                    text = f.read().decode("utf-8")
                ast.parse(text)
                native.parse_module(text)
            except (UnicodeDecodeError, SyntaxError, ValueError, RecursionError, MemoryError):
                skipped += 1
                continue
            sources.append((path, text))
            if limit and len(sources) >= limit:
                break
    return sources, skipped


def timed_pass(fn, items):
    gc.collect()
    gc.disable()
    try:
        start = time.perf_counter_ns()
        for item in items:
            fn(item)
        return (time.perf_counter_ns() - start) / 1e9
    finally:
        gc.enable()


def median_of(repeat, fn, items):
    return statistics.median(timed_pass(fn, items) for _ in range(repeat))


def native_parse_seconds(texts, repeat):
    def one_pass():
        total = 0.0
        for text in texts:
            total += native.bench_parse_convert(text, 1)["native_parse_seconds"]
        return total

    gc.collect()
    return statistics.median(one_pass() for _ in range(repeat))


def thread_scaling(texts, repeat):
    """Throughput of two threads parsing different files (compile_composable,
    which parses with the interpreter lock released) against one thread
    parsing them all: 2.0 would be perfect scaling."""
    import threading

    # Two halves of about equal size, files dealt largest first.
    halves = ([], [])
    sizes = [0, 0]
    for text in sorted(texts, key=len, reverse=True):
        i = 0 if sizes[0] <= sizes[1] else 1
        halves[i].append(text)
        sizes[i] += len(text)

    def parse_all(items):
        for text in items:
            native.compile_composable(text)

    def one_thread():
        start = time.perf_counter()
        parse_all(texts)
        return time.perf_counter() - start

    def two_threads():
        workers = [threading.Thread(target=parse_all, args=(h,)) for h in halves]
        start = time.perf_counter()
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        return time.perf_counter() - start

    gc.collect()
    t_one = statistics.median(one_thread() for _ in range(repeat))
    t_two = statistics.median(two_threads() for _ in range(repeat))
    return t_one, t_two


def tree_sitter_parser():
    try:
        import tree_sitter
        import tree_sitter_python
    except ImportError:
        return None
    language = tree_sitter.Language(tree_sitter_python.language())
    try:
        return tree_sitter.Parser(language)
    except TypeError:  # older bindings
        parser = tree_sitter.Parser()
        parser.set_language(language)
        return parser


def peer_parsers():
    """(name, parse function, takes bytes, files to use or None for all) of
    the peers that are installed."""
    peers = []
    ts = tree_sitter_parser()
    if ts is not None:
        peers.append(("tree-sitter-python", ts.parse, True, None))
    try:
        import libcst
    except ImportError:
        pass
    else:
        peers.append(("libcst", libcst.parse_module, False, PEER_SUBSET))
    try:
        import parso
    except ImportError:
        pass
    else:
        grammar = parso.load_grammar(version="3.12")
        peers.append(("parso", grammar.parse, False, PEER_SUBSET))
    return peers


# The pure-Python peers take minutes over the whole corpus: they, and the
# native parser they are compared with, read its first files only.
PEER_SUBSET = 100


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def memory_child(kind, limit):
    """Runs in a fresh process: prints resident growth of holding every tree."""
    sources, _ = stdlib_sources(limit)
    texts = [t for _, t in sources]
    gc.collect()
    before = resident_bytes()
    traced = 0
    if kind == "ast-traced":
        # tracemalloc's own bookkeeping inflates the resident size, so this
        # count comes from a separate child.
        import tracemalloc

        tracemalloc.start()
        held = [ast.parse(t) for t in texts]
        gc.collect()
        traced = tracemalloc.get_traced_memory()[0]
        tracemalloc.stop()
    elif kind == "ast":
        held = [ast.parse(t) for t in texts]
    else:
        held = [native.compile_composable(t) for t in texts]
    gc.collect()
    grown = resident_bytes() - before
    source_copy = sum(len(t.encode("utf-8")) for t in texts) if kind == "ir" else 0
    print(grown - source_copy, traced, len(held))


def measure_memory(kind, limit):
    cmd = [sys.executable, os.path.abspath(__file__), "--memory-child", kind]
    if limit:
        cmd += ["--limit", str(limit)]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()
    return int(out[0]), int(out[1])


BUNDLE = {
    "schema_version": 1,
    "surfaces": [{"surface_key": "quorvel.surface.block.hole", "version": 1, "summary": "block hole"}],
    "operations": [],
    "patterns": [],
    "compatibility_rules": [],
    "bundle_key": "bench",
    "bundle_signature": "bench-signature",
}

# A template with a little of everything a package records.
TEMPLATE = """\
quorvel_pyimport(module=os.path, names=(join, split))
quorvel_pyimport(module=json)


def handler__quorvel_arg__(request, options__quorvel_param_hole__, *args, limit=10, **extra):
    quorvel_comment("the request is validated upstream")
    quorvel_hole(before)
    total = 0
    for item in quorvel_for(range(3)):
        total += compute(item, quorvel_hole(argument), *quorvel_hole(more))
    value = quorvel_ref("settings.timeout")._
    quorvel_ref("settings.retries").quorvel_v = total
    if (count := len(request)) > limit:
        quorvel_import(logger, bound=True)
        return join(str(count), split(request)[0])
    with open(request) as stream:
        data = json.load(stream)
    return data


class Service(Base, metaclass=Registry):
    def run(self, payload):
        quorvel_hole(body)
        return self.handle(payload)
"""


def engine_with_bundle():
    engine = native.engine_create()
    native.register_surface_bundle(engine, BUNDLE)
    return engine


def package_extraction(texts, repeat):
    """Seconds to register every file as a template from source (a fresh
    engine per pass), and the native parse seconds of the same files."""
    probe = engine_with_bundle()
    usable = []
    for text in texts:
        try:
            native.register_template_package_v2_source(probe, text)
        except (ValueError, SyntaxError, RecursionError):
            continue
        usable.append(text)
    del probe

    def one_pass():
        engine = engine_with_bundle()
        gc.collect()
        gc.disable()
        try:
            start = time.perf_counter_ns()
            for text in usable:
                native.register_template_package_v2_source(engine, text)
            return (time.perf_counter_ns() - start) / 1e9
        finally:
            gc.enable()

    t_register = statistics.median(one_pass() for _ in range(repeat))
    return len(usable), t_register, native_parse_seconds(usable, repeat)


def template_memory_child(count):
    """Runs in a fresh process: resident growth after registering TEMPLATE
    count/4, count/2 and count times."""
    engine = engine_with_bundle()
    native.register_template_package_v2_source(engine, TEMPLATE)  # warm up
    gc.collect()
    before = resident_bytes()
    marks = []
    done = 0
    for goal in (count // 4, count // 2, count):
        while done < goal:
            native.register_template_package_v2_source(engine, TEMPLATE)
            done += 1
        gc.collect()
        marks.append(resident_bytes() - before)
    print(*marks)


def template_memory(count):
    cmd = [sys.executable, os.path.abspath(__file__), "--template-memory-child", str(count)]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.split()
    return [int(x) for x in out]


def per_call(fn, calls, repeat):
    """Median seconds per call of fn() over `repeat` runs of `calls` calls."""
    def run():
        start = time.perf_counter_ns()
        for _ in range(calls):
            fn()
        return (time.perf_counter_ns() - start) / 1e9 / calls
    return statistics.median(run() for _ in range(repeat))


def query_request(**fields):
    base = {"name": None, "build_match": None, "owner_match": None, "target_inventory_kinds": ["hole.block"],
            "identifier_bindings": None}
    base.update(fields)
    return base


COMPOSING_BUNDLE = dict(
    BUNDLE,
    surfaces=[{"surface_key": f"quorvel.surface.block.{end}", "version": 1, "summary": end}
              for end in ("hole", "production")],
    compatibility_rules=[{"predicate": {"target_expectations": [], "production_expectations": []},
                          "result_policy": {"policy_key": "accept", "summary": ""},
                          "target_surface_key": "quorvel.surface.block.hole",
                          "production_surface_key": "quorvel.surface.block.production"}])


def candidate_queries(repeat):
    """Seconds of the query, batch and selector measurements (see the module text)."""
    ten = "".join(f"quorvel_hole(n{k})\n" for k in range(9))  # nine holes and the module's block production

    def state_of(occurrences):
        engine = engine_with_bundle()
        common = native.register_template_package_v2_source(engine, ten)
        needle = native.register_template_package_v2_source(engine, "quorvel_hole(needle)\n")
        state = native.assembly_state_create(engine)
        for o in range(occurrences):
            native.assembly_state_append_occurrence(engine, state, common, ["c", str(o % 100)])
        native.assembly_state_append_occurrence(engine, state, needle, ["needle"])
        return engine, state

    by_name = query_request(name="needle")
    query_times = []
    for occurrences in (10, 10_000):
        engine, state = state_of(occurrences)
        assert len(native.assembly_state_query_demand_candidates(engine, state, by_name)["candidates"]) == 1
        query_times.append(per_call(lambda: native.assembly_state_query_demand_candidates(engine, state, by_name),
                                    2000, repeat))

    def growing():
        engine = native.engine_create()
        native.register_surface_bundle(engine, COMPOSING_BUNDLE)
        root = native.register_template_package_v2_source(engine, "quorvel_hole(b)\n")
        part = native.register_template_package_v2_source(engine, "quorvel_hole(inner)\n")
        state = native.assembly_state_create(engine)
        occurrence = native.assembly_state_append_occurrence(engine, state, root, ["root"])
        return engine, state, part, occurrence

    fills = 1000

    def batch():
        engine, state, part, _ = growing()
        entries = [{"resource_kind": "composable", "source_template": part, "source_instance_name": f"p{i}",
                    "operation_order": i, "name": "b", "build_match": None, "owner_match": None,
                    "allow_equivalent_demand_sites": False} for i in range(fills)]
        start = time.perf_counter_ns()
        native.assembly_state_apply_request_batch(engine, state, entries)
        return (time.perf_counter_ns() - start) / 1e9

    def one_by_one():
        """The same fills as a front end makes them, keeping handles and build paths of its occurrences."""
        engine, state, part, root = growing()
        occurrences, paths = [root], [["root"]]
        request = query_request(name="b", target_inventory_kinds=[
            "hole.block", "hole.expr", "hole.params", "hole.elif", "hole.positional_variadic", "hole.named_variadic"])
        start = time.perf_counter_ns()
        for i in range(fills):
            found = native.assembly_state_query_composable_candidates(engine, state, part, request)["candidates"]
            o, r = found[0]["target_record"]
            target = native.assembly_state_record_handle(engine, state, occurrences[o], r)
            paths.append(paths[o] + [f"p{i}"])
            occurrences.append(native.assembly_state_append_occurrence(engine, state, part, paths[-1], occurrences[o]))
            native.assembly_state_append_edge(engine, state, target, occurrences[-1],
                                              "quorvel.operation.splice_body_at_marker", i)
        return (time.perf_counter_ns() - start) / 1e9

    t_batch = statistics.median(batch() for _ in range(repeat))
    t_single = statistics.median(one_by_one() for _ in range(repeat))

    selector_times = []
    for size in (50, 100):
        engine = engine_with_bundle()
        tmpl = native.register_template_package_v2_source(engine, "quorvel_hole(h)\n")
        state = native.assembly_state_create(engine)
        native.assembly_state_append_occurrence(engine, state, tmpl, ["a"] * size)
        stars = query_request(build_match=["*"] * size)
        blocked = query_request(build_match=["*"] * size + ["z"])  # every position decided
        assert native.assembly_state_query_demand_candidates(engine, state, stars)["candidates"]
        selector_times.append((
            per_call(lambda: native.assembly_state_query_demand_candidates(engine, state, stars), 200, repeat),
            per_call(lambda: native.assembly_state_query_demand_candidates(engine, state, blocked), 200, repeat)))
    return query_times, (t_batch, t_single), selector_times


def workspace_edits(repeat):
    """Block edges applied one by one at 1,000 markers (seconds for the first
    and the last hundred), and a rename over a 10,000-line workspace against
    an ast.NodeTransformer doing the same over the host's tree."""
    engine = native.engine_create()
    native.register_surface_bundle(engine, BUNDLE)
    holes = 1000
    target = native.register_template_package_v2_source(
        engine, "".join(f"quorvel_hole(h{i})\n" for i in range(holes)))
    source = native.register_template_package_v2_source(engine, "x = compute(a, b)\n")
    state = native.assembly_state_create(engine)
    occurrence = native.assembly_state_append_occurrence(engine, state, target, ["t"])
    supplier = native.assembly_state_append_occurrence(engine, state, source, ["s"])
    edges = [native.assembly_state_append_edge(
        engine, state, native.assembly_state_record_handle(engine, state, occurrence, i), supplier,
        "quorvel.operation.splice_body_at_marker", 0) for i in range(holes)]

    def one_pass():
        workspace = native.materialization_workspace_create(engine, target)
        marks = []
        for i, edge in enumerate(edges):
            if i % 100 == 0:
                marks.append(time.perf_counter())
            native.materialization_workspace_apply_block_edge(engine, workspace, state, edge)
        marks.append(time.perf_counter())
        return marks[1] - marks[0], marks[-1] - marks[-2]

    passes = [one_pass() for _ in range(repeat)]
    first = statistics.median(p[0] for p in passes)
    last = statistics.median(p[1] for p in passes)

    lines = "".join(f"def f{i}(x, y=x__quorvel_arg__):\n    return g(x, y) + x.x\n" for i in range(2500))
    text = "quorvel_import(x)\n" + lines * 2
    renamed = native.register_template_package_v2_source(engine, text)
    rename_state = native.assembly_state_create(engine)
    occ = native.assembly_state_append_occurrence(engine, rename_state, renamed, ["r"])
    overlay = native.assembly_state_append_overlay(
        engine, rename_state, native.assembly_state_record_handle(engine, rename_state, occ, 0), "identifier", "y")

    def native_rename():
        workspace = native.materialization_workspace_create(engine, renamed)
        start = time.perf_counter()
        native.materialization_workspace_apply_identifier_overlay(engine, workspace, rename_state, overlay)
        return time.perf_counter() - start

    class Rename(ast.NodeTransformer):
        old = {"x", "x__quorvel_arg__"}

        def visit_Name(self, node):
            if node.id in self.old:
                node.id = "y"
            return node

        def visit_arg(self, node):
            if node.arg in self.old:
                node.arg = "y"
            return self.generic_visit(node)

        def visit_FunctionDef(self, node):
            if node.name in self.old:
                node.name = "y"
            return self.generic_visit(node)

        def visit_keyword(self, node):
            if node.arg in self.old:
                node.arg = "y"
            return self.generic_visit(node)

    def python_rename():
        tree = ast.parse(text)
        start = time.perf_counter()
        Rename().visit(tree)
        return time.perf_counter() - start

    t_native = statistics.median(native_rename() for _ in range(repeat))
    t_python = statistics.median(python_rename() for _ in range(repeat))
    return (first, last), (text.count("\n"), t_native, t_python)


# A composition the way a front end builds one: a root with block,
# expression, parameter and call-argument holes; handlers spliced into it,
# each with the same holes; steps spliced into each handler, each with an
# expression and a call-argument hole; every hole filled.
ROOT = """\
def main(config, extra__quorvel_param_hole__):
    quorvel_hole(handlers)
    return run(quorvel_hole(entry), *quorvel_hole(options))
"""
HANDLER = """\
def handler(request, more__quorvel_param_hole__):
    quorvel_hole(steps)
    return respond(quorvel_hole(result), *quorvel_hole(rest))
"""
STEP = "value = transform(quorvel_hole(input), *quorvel_hole(rest))\n"
EXPRESSION = "compute(a, b) + 1"
PARAMETERS = "def quorvel_params(p, q=1): pass\n"
ARGUMENTS = "quorvel_funcargs(x, 2)\n"
OPERATION = {"block": "quorvel.operation.splice_body_at_marker", "expr": "quorvel.operation.replace_expression",
             "params": "quorvel.operation.splice_parameters", "args": "quorvel.operation.splice_call_arguments"}


def composition_shape(handlers=6, steps=54):
    """(template, [(hole, operation, child), ...]) per node, root first: 4 + handlers * (4 + 3 * steps)
    occurrences (1,000 for the defaults)."""
    leaves = lambda expr_hole, args_hole: [(expr_hole, "expr", (EXPRESSION, [])), (args_hole, "args", (ARGUMENTS, []))]
    step = lambda: (STEP, leaves("input", "rest"))
    handler = lambda: (HANDLER, [("steps", "block", step()) for _ in range(steps)] + leaves("result", "rest")
                       + [("more", "params", (PARAMETERS, []))])
    return (ROOT, [("handlers", "block", handler()) for _ in range(handlers)] + leaves("entry", "options")
            + [("extra", "params", (PARAMETERS, []))])


def composition_state(engine, shape):
    templates = {}
    state = native.assembly_state_create(engine)
    count = 0

    def add(node, parent):
        nonlocal count
        source, children = node
        if source not in templates:
            tmpl = native.register_template_package_v2_source(engine, source)
            names = {r["resource_name"]: r["template_record_id"]
                     for r in native.template_package_v2_snapshot(engine, tmpl)["records"]}
            templates[source] = (tmpl, names)
        tmpl, names = templates[source]
        occurrence = native.assembly_state_append_occurrence(engine, state, tmpl, [str(count)], parent)
        count += 1
        for hole, operation, child in children:
            child_occurrence = add(child, occurrence)
            record = native.assembly_state_record_handle(engine, state, occurrence, names[hole])
            native.assembly_state_append_edge(engine, state, record, child_occurrence, OPERATION[operation], 0)
        return occurrence

    add(shape, None)
    return state, count


def is_hole(node, name=None):
    return (isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id == "quorvel_hole"
            and (name is None or node.args[0].id == name))


class Fill(ast.NodeTransformer):
    """Fills the holes of one copied template with its children's trees."""

    def __init__(self, filled):
        self.filled = filled  # hole name -> [(operation, tree)]

    def visit_Expr(self, node):
        if is_hole(node.value):
            return [s for _, tree in self.filled.get(node.value.args[0].id, []) for s in tree.body]
        return self.generic_visit(node)

    def visit_Call(self, node):
        if is_hole(node):
            return self.filled[node.args[0].id][0][1].body[0].value
        args, keywords = [], list(node.keywords)
        for arg in node.args:
            if isinstance(arg, ast.Starred) and is_hole(arg.value):
                for _, tree in self.filled.get(arg.value.args[0].id, []):
                    args.extend(tree.body[0].value.args)
                    keywords.extend(tree.body[0].value.keywords)
            else:
                args.append(arg)
        node.args, node.keywords = args, keywords
        return self.generic_visit(node)

    def visit_arguments(self, node):
        params = []
        for arg in node.args:
            if arg.arg.endswith("__quorvel_param_hole__"):
                for _, tree in self.filled.get(arg.arg[: -len("__quorvel_param_hole__")], []):
                    params.extend(tree.body[0].args.args)
                    node.defaults.extend(tree.body[0].args.defaults)
            else:
                params.append(arg)
        node.args = params
        return node


def python_composition(shape, parsed):
    """The same composition in Python: each template's tree copied with
    copy.deepcopy, its holes filled by an ast.NodeTransformer, bottom-up."""
    source, children = shape
    filled = {}
    for hole, operation, child in children:
        filled.setdefault(hole, []).append((operation, python_composition(child, parsed)))
    tree = copy.deepcopy(parsed[source])
    return Fill(filled).visit(tree)


def without_gc(fn):
    """fn() with the cyclic collector off, as timeit runs its statement: the
    ast objects a run makes would otherwise trigger collections whose cost
    depends on everything else alive in the process. (The compositions are
    timed in process CPU time, which other load on the machine does not
    stretch.)"""
    gc.collect()
    gc.disable()
    try:
        return fn()
    finally:
        gc.enable()


def compositions(repeat):
    engine = engine_with_bundle()
    shape = composition_shape()
    state, count = composition_state(engine, shape)
    parsed = {s: ast.parse(s) for s in (ROOT, HANDLER, STEP, EXPRESSION, PARAMETERS, ARGUMENTS)}

    def native_run(policy):
        start = time.process_time()
        module = native.assembly_state_materialize_to_python_ast(engine, state, {}, None, policy)
        return time.process_time() - start, module

    def python_run():
        start = time.process_time()
        module = python_composition(shape, parsed)
        return time.process_time() - start, module

    expected = ast.dump(python_run()[1])
    for policy in ("native", "fix_missing"):
        assert ast.dump(native_run(policy)[1]) == expected, "the two compositions differ"
    t_python = statistics.median(without_gc(python_run)[0] for _ in range(repeat))
    t_native = statistics.median(without_gc(lambda: native_run("native"))[0] for _ in range(repeat))
    t_fixed = statistics.median(without_gc(lambda: native_run("fix_missing"))[0] for _ in range(repeat))

    def chain_seconds(length, link):
        chain_engine = engine_with_bundle()
        link_template = native.register_template_package_v2_source(chain_engine, link)
        last = native.register_template_package_v2_source(chain_engine, "done = True\n")
        chain_state = native.assembly_state_create(chain_engine)
        previous = None
        for i in range(length + 1):
            occurrence = native.assembly_state_append_occurrence(
                chain_engine, chain_state, link_template if i < length else last, [str(i)], previous)
            if previous is not None:
                record = native.assembly_state_record_handle(chain_engine, chain_state, previous, 0)
                native.assembly_state_append_edge(chain_engine, chain_state, record, occurrence, OPERATION["block"], 0)
            previous = occurrence

        def once():
            start = time.process_time()
            native.assembly_state_materialize_to_python_ast(chain_engine, chain_state, {}, None, "native")
            return time.process_time() - start

        return statistics.median(without_gc(once) for _ in range(repeat))

    chains = {}
    for name, link in (("flat", "step = 1\nquorvel_hole(next)\n"), ("nested", "def step():\n    quorvel_hole(next)\n")):
        chains[name] = (chain_seconds(100, link), chain_seconds(1000, link))
    return count, (t_python, t_native, t_fixed), chains


def mb(n):
    return f"{n / 1e6:,.1f} MB"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--limit", type=int, default=None, help="use only the first N files")
    ap.add_argument("--memory-child", choices=["ast", "ast-traced", "ir"], help=argparse.SUPPRESS)
    ap.add_argument("--template-memory-child", type=int, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.memory_child:
        memory_child(args.memory_child, args.limit)
        return
    if args.template_memory_child:
        template_memory_child(args.template_memory_child)
        return

    sources, skipped = stdlib_sources(args.limit)
    texts = [t for _, t in sources]
    encoded = [t.encode("utf-8") for t in texts]
    total_bytes = sum(len(b) for b in encoded)
    print(f"corpus: {len(texts)} standard-library files, {mb(total_bytes)} "
          f"({skipped} skipped: not UTF-8 or rejected by ast.parse or parse_module)")
    print(f"python {sys.version.split()[0]}, parser {native.parser_backend()}, "
          f"median of {args.repeat} passes\n")

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t_ast = median_of(args.repeat, ast.parse, texts)
        t_native = native_parse_seconds(texts, args.repeat)
        t_module = median_of(args.repeat, native.parse_module, texts)
    peers = []
    for name, parse, takes_bytes, subset in peer_parsers():
        items = (encoded if takes_bytes else texts)[:subset]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            t_peer = median_of(args.repeat, parse, items)
        t_base = t_native if subset is None else native_parse_seconds(texts[:subset], args.repeat)
        peers.append((name, len(items), t_peer, t_base))

    rows = [
        ("ast.parse", t_ast),
        ("native parse (no conversion)", t_native),
        ("parse_module (parse + ast objects)", t_module),
    ]
    print(f"{'':38}{'seconds':>10}{'MB/s':>10}{'vs ast.parse':>14}")
    for name, t in rows:
        print(f"{name:38}{t:10.3f}{total_bytes / t / 1e6:10.1f}{t / t_ast:13.3f}x")
    print()
    print(f"native parse throughput: {total_bytes / t_native / 1e6:.1f} MB/s, "
          f"{t_ast / t_native:.1f} times as fast as ast.parse")
    print(f"parse_module time / ast.parse time: {t_module / t_ast:.3f}")
    print()
    t_one, t_two = thread_scaling(texts, args.repeat)
    print(f"two threads parsing different files (compile_composable): {t_one / t_two:.2f} times "
          f"the throughput of one ({t_two:.3f} s against {t_one:.3f} s; {os.cpu_count()} CPUs)")
    print()
    print("other parsers (pip install -r bench/requirements.txt), time / native parse time on the same files:")
    for name, files, t_peer, t_base in peers:
        print(f"  {name:22}{t_peer / t_base:8.2f}   ({files} files, {t_peer:.3f} s against {t_base:.3f} s)")
    if not peers:
        print("  none installed")

    ast_rss, _ = measure_memory("ast", args.limit)
    _, ast_traced = measure_memory("ast-traced", args.limit)
    ir_rss, _ = measure_memory("ir", args.limit)
    print()
    print("memory of all parsed trees (resident growth in a fresh process):")
    print(f"  ast objects:  {mb(ast_rss)}  (tracemalloc: {mb(ast_traced)})")
    print(f"  native IR:    {mb(ir_rss)}  (NativeModule objects, the source text each keeps subtracted)")
    if ast_rss > 0:
        print(f"  IR / ast:     {ir_rss / ast_rss:.3f}")

    files, t_register, t_parse = package_extraction(texts, args.repeat)
    print()
    print("template packages:")
    print(f"  registering every file as a template from source: {t_register / t_parse:.2f} times the native "
          f"parse time ({files} files, {t_register:.3f} s against {t_parse:.3f} s)")
    count = 1000
    quarter, half, full = template_memory(count)
    template_bytes = len(TEMPLATE.encode("utf-8"))
    print(f"  the same {template_bytes}-byte template registered {count} times: {full / count:,.0f} bytes per template "
          f"(resident growth {mb(quarter)} / {mb(half)} / {mb(full)} after {count // 4} / {count // 2} / {count})")

    (first, last), (lines, t_rename, t_transformer) = workspace_edits(args.repeat)
    print()
    print("workspaces:")
    print(f"  1,000 block edges applied one by one: the last hundred take {last / first:.2f} times as long as the "
          f"first hundred ({last * 1e3:.1f} ms against {first * 1e3:.1f} ms; target at most 2)")
    print(f"  renaming over a {lines:,}-line workspace: {t_transformer / t_rename:.1f} times as fast as an "
          f"ast.NodeTransformer over the parsed tree ({t_rename * 1e3:.2f} ms against {t_transformer * 1e3:.1f} ms; "
          f"target at least 20)")

    (t_small, t_large), (t_batch, t_single), selectors = candidate_queries(args.repeat)
    print()
    print("candidate queries:")
    print(f"  query by name matching one record: {t_large / t_small:.2f} times as long on 10,000 occurrences "
          f"(100,000 records) as on 10 ({t_large * 1e6:.1f} us against {t_small * 1e6:.1f} us; target at most 10)")
    print(f"  batch of 1,000 composable entries: {t_batch / t_single:.2f} times the same queries and appends "
          f"made one by one ({t_batch:.3f} s against {t_single:.3f} s; target at most 1.5)")
    (m50, b50), (m100, b100) = selectors
    print(f"  selector of 50 \"*\" against 50 components: {m50 * 1e6:.1f} us per query when it matches, "
          f"{b50 * 1e6:.1f} us when a final literal fails and every position is decided; 100 against 100: "
          f"{m100 * 1e6:.1f} / {b100 * 1e6:.1f} us ({b100 / b50:.2f} times: linear in the product is 4)")

    count, (t_python, t_native, t_fixed), chains = compositions(args.repeat)
    print()
    print("compositions:")
    print(f"  materializing {count:,} occurrences into one ast.Module: {t_python / t_native:.1f} times as fast as "
          f"copy.deepcopy and an ast.NodeTransformer ({t_native * 1e3:.1f} ms against {t_python * 1e3:.1f} ms, "
          f"positions from the templates; target at least 20); with \"fix_missing\" positions "
          f"{t_python / t_fixed:.1f} times ({t_fixed * 1e3:.1f} ms, most of it in ast.fix_missing_locations)")
    for name, (hundred, thousand) in chains.items():
        print(f"  a {name} chain of 1,000 block splices: {thousand / hundred:.1f} times a chain of 100 "
              f"({thousand * 1e3:.1f} ms against {hundred * 1e3:.2f} ms; target at most 12)")

    print()
    growth.print_table(growth.growth_table(args.repeat), args.repeat)


if __name__ == "__main__":
    main()
