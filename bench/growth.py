"""How the cost of each module function grows with its input.

    python bench/growth.py [--repeat N] [--only TEXT]

For every function that takes an input whose size can grow, one or more
shapes of that input (long, wide, deep, many duplicates, as fits the
function) are built at a size n and at 10n, and a call is timed at each
size. The ratio of the two times is about 10 where the cost is linear, about
1 where it does not depend on the size, and about 100 only where the output
itself is quadratic in n, or where n splices edit one list and each moves
the elements after it (said on those rows). Rows marked "(total)" time
the n calls that build or edit one state or workspace: a ratio of 10 there
is a constant cost per call.

Times are CPU time of this process (time.process_time_ns): the machines this
runs on are shared, and wall time would charge a longer call with more of
other processes' work. A time is the median of `repeat` runs, the cyclic
collector off during each run as timeit does. A run at n makes ten calls
and reports one, so that it lasts about as long as the single call of a run
at 10n and both meet the same interruptions. Whatever a call needs (sources,
bundles, states, edges) is built before the clock starts; a call that
changes what it works on (an append, an edit of a workspace) gets everything
built afresh.

Ratios somewhat above 10 on rows whose 10n call holds megabytes are the
memory hierarchy, not more work: the working set leaves the L2 cache, or
buffers cross the allocator's threshold for fresh mapped pages, which are
then faulted in on every call.

growth_table(repeat) returns the rows; print_table prints them; bench/run.py
does both as its last section.
"""

import argparse
import gc
import statistics
import sys
import time
import types
from dataclasses import dataclass
from typing import Callable

import _quorvel_native_engine as native

# Expected ratio of t(10n) to t(n) per growth class.
CONSTANT, LINEAR, QUADRATIC_OUTPUT = 1, 10, 100
# n splices into one list, each moving the elements after it once: a memory
# move of 8 to 64 bytes per element, n^2 / 2 element moves in all.
QUADRATIC_MOVES = 101
EXPECTED_NAME = {CONSTANT: "constant", LINEAR: "linear", QUADRATIC_OUTPUT: "n^2 output", QUADRATIC_MOVES: "n^2 moves"}
# A row is flagged when its ratio exceeds this multiple of the expected one.
FLAG_FACTOR = 1.5

# Functions whose input cannot grow: listed, not timed.
CONSTANT_FUNCTIONS = ["version", "capabilities", "self_test", "parser_backend", "engine_create",
                      "engine_assert_same_owner", "handle attributes (kind, index, state_index, snapshot())"]


@dataclass
class Case:
    function: str
    shape: str
    n: int
    setup: Callable[[int], Callable[[], object]]  # size -> the call to time
    expected: int = LINEAR
    fresh: bool = False  # the call changes what it works on: set up again before each run
    calls: int = 1       # calls made by one timed run; times are reported per call


@dataclass
class Row:
    function: str
    shape: str
    n: int
    t_n: float
    t_10n: float
    expected: int

    @property
    def ratio(self):
        return self.t_10n / self.t_n if self.t_n > 0 else float("inf")

    @property
    def flagged(self):
        return self.ratio > FLAG_FACTOR * self.expected


CASES = []


def case(function, shape, n, expected=LINEAR, fresh=False, calls=1):
    def register(setup):
        CASES.append(Case(function, shape, n, setup, expected, fresh, calls))
        return setup
    return register


# ---- inputs ------------------------------------------------------------------

OPERATIONS = ["gate_no_unresolved", "keep_name", "managed_import_request", "rename_if_collides", "strip_marker",
              "splice_body_at_marker", "replace_expression", "splice_parameters", "append_clause",
              "splice_call_arguments", "rewrite_identifier", "lower_external_ref"]
BLOCK, EXPRESSION, PARAMETERS, ARGUMENTS, CLAUSE = (f"quorvel.operation.{k}" for k in (
    "splice_body_at_marker", "replace_expression", "splice_parameters", "splice_call_arguments", "append_clause"))
PAIRS = [("block.hole", "block.production"), ("expression.hole", "expression.production"),
         ("parameter.hole", "parameter.production"), ("elif.target", "elif.production"),
         ("funcargs.hole", "funcargs.production")]
LIVE = [{"field_name": "state", "expected_value": "live"}]


def surface(key):
    return {"surface_key": key, "version": 1, "summary": key}


def operation(key):
    return {"operation_key": key, "version": 1, "summary": key}


def rule(target, production, target_expectations=LIVE):
    return {"predicate": {"target_expectations": target_expectations, "production_expectations": []},
            "result_policy": {"policy_key": "accept", "summary": ""},
            "target_surface_key": target, "production_surface_key": production}


def pattern(i, surface_key, operation_key):
    return {"template_key": f"t{i}", "pattern_key": f"p{i}", "version": 1, "surface_key": surface_key,
            "operation_key": operation_key, "summary": "", "enabled": True, "diagnostic_only": False}


def bundle(surfaces=(), patterns=(), rules=(), leading_rules=()):
    """Every surface, operation and rule a composition needs, plus the ones
    given; `leading_rules` go before the useful rules."""
    pairs = [(f"quorvel.surface.{a}", f"quorvel.surface.{b}") for a, b in PAIRS]
    return {
        "schema_version": 1,
        "surfaces": [surface(key) for pair in pairs for key in pair] + list(surfaces),
        "operations": [operation(f"quorvel.operation.{k}") for k in OPERATIONS],
        "patterns": list(patterns),
        "compatibility_rules": list(leading_rules) + [rule(a, b) for a, b in pairs] + list(rules),
        "bundle_key": "growth",
        "bundle_signature": "growth-1",
    }


def new_engine(**bundle_parts):
    engine = native.engine_create()
    native.register_surface_bundle(engine, bundle(**bundle_parts))
    return engine


def lines(k):
    return "".join(f"x{i} = f(a, b) + {i}\n" for i in range(k))


def holes(k, name=lambda i: f"h{i}"):
    return "".join(f"quorvel_hole({name(i)})\n" for i in range(k))


def elif_chain(k, body=lambda i: "x = 1"):
    return "if a:\n    pass\n" + "".join(f"elif a:\n    {body(i)}\n" for i in range(k))


def sum_chain(k, last="a"):
    return " + ".join(["a"] * k + [last])


# Each parser shape: (description, size -> source). Deep shapes stay within
# the parser's nesting bound (3,600 levels) at 10n.
PARSER_SHAPES = {
    "long": ("n statements", lines),
    "wide": ("one call, n keyword arguments", lambda k: "f(" + ", ".join(f"k{i}=a" for i in range(k)) + ")\n"),
    "deep": ("a + a + ... : n operands, n levels", lambda k: f"x = {sum_chain(k)}\n"),
    "elif": ("if with n elif branches, n levels", elif_chain),
    "dups": ("the same statement n times", lambda k: "x = f(a, b) + 1\n" * k),
    "strings": ("n implicitly joined f-strings", lambda k: "x = " + " ".join(["f'a{b}c'"] * k) + "\n"),
}


def parser_case(function, keys, sizes, call):
    for key in keys:
        shape, source = PARSER_SHAPES[key]

        @case(function, shape, sizes[key])
        def _(k, source=source):
            text = source(k)
            return lambda: call(text)


# ---- parser entry points -------------------------------------------------------

PARSE_SIZES = {"long": 300, "wide": 1000, "deep": 300, "elif": 300, "dups": 300, "strings": 300}
parser_case("parse_module", PARSE_SIZES, PARSE_SIZES, native.parse_module)
parser_case("compile_composable", PARSE_SIZES, PARSE_SIZES, native.compile_composable)
parser_case("bench_parse_convert", ["long"], PARSE_SIZES, lambda text: native.bench_parse_convert(text, 1))
parser_case("compile_validate_source", ["long", "deep", "elif"], PARSE_SIZES,
            native.compile_validate_source)


def composable_case(function, key, n, call):
    shape, source = PARSER_SHAPES[key]

    @case(function, shape, n)
    def setup(k):
        module = native.compile_composable(source(k))
        return lambda: call(module)


composable_case("copy_to_python_ast", "long", 300, native.copy_to_python_ast)
composable_case("copy_to_python_ast", "deep", 300, native.copy_to_python_ast)
composable_case("to_source", "long", 100, native.to_source)


# ---- surface bundles -----------------------------------------------------------

BLOCK_HOLE, BLOCK_PRODUCTION = "quorvel.surface.block.hole", "quorvel.surface.block.production"
BUNDLE_SHAPES = [
    ("n surfaces", lambda k: bundle(surfaces=[surface(f"s{i}") for i in range(k)])),
    ("n patterns", lambda k: bundle(patterns=[pattern(i, BLOCK_HOLE, BLOCK) for i in range(k)])),
    ("n rules, all for one pair of surfaces", lambda k: bundle(rules=[rule(BLOCK_HOLE, BLOCK_PRODUCTION)] * k)),
    ("one rule with n expectations", lambda k: bundle(rules=[rule(BLOCK_HOLE, BLOCK_PRODUCTION, LIVE * k)])),
]
REFUSED_BUNDLE_SHAPES = [
    ("n surfaces, each key twice (refused)", lambda k: bundle(surfaces=[surface(f"s{i // 2}") for i in range(k)])),
    ("n patterns, each key twice (refused)",
     lambda k: bundle(patterns=[pattern(i // 2, BLOCK_HOLE, BLOCK) for i in range(k)])),
]


def register_bundle(parts, refused):
    def call():
        engine = native.engine_create()
        try:
            native.register_surface_bundle(engine, parts)
        except ValueError:
            if not refused:
                raise
        return engine
    return call


for shapes, refused in ((BUNDLE_SHAPES, False), (REFUSED_BUNDLE_SHAPES, True)):
    for shape, make in shapes:
        case("register_surface_bundle", shape, 1000)(
            lambda k, make=make, refused=refused: register_bundle(make(k), refused))
for shape, make in BUNDLE_SHAPES[:3]:
    @case("surface_bundle_snapshot", shape, 1000)
    def _(k, make=make):
        engine = native.engine_create()
        native.register_surface_bundle(engine, make(k))
        return lambda: native.surface_bundle_snapshot(engine)


# ---- templates from source -------------------------------------------------------

TEMPLATE_SHAPES = [
    ("n block holes", holes, LINEAR),
    ("n block holes, all named h", lambda k: holes(k, lambda i: "h"), LINEAR),
    ("one call, n expression holes",
     lambda k: "f(" + ", ".join(f"quorvel_hole(e{i})" for i in range(k)) + ")\n", LINEAR),
    ("n literal references", lambda k: "".join(f"x{i} = quorvel_ref('a.b{i}')\n" for i in range(k)), LINEAR),
    ("n functions, a parameter hole each",
     lambda k: "".join(f"def f{i}(a, p__quorvel_param_hole__):\n    return a\n" for i in range(k)), LINEAR),
    ("n elif branches, one hole at the bottom", lambda k: elif_chain(k) + "elif b:\n    quorvel_hole(h)\n", LINEAR),
    ("n elif branches, a hole in each (paths of i levels)",
     lambda k: elif_chain(k, lambda i: f"quorvel_hole(h{i})"), QUADRATIC_OUTPUT),
    ("a + a + ... + hole: n levels", lambda k: f"x = {sum_chain(k, 'quorvel_hole(e)')}\n", LINEAR),
]


def template_cases(function, call, shapes, n=200):
    for shape, source, expected in shapes:
        @case(function, shape, n, expected)
        def _(k, source=source):
            engine = new_engine()
            text = source(k)
            return lambda: call(engine, text)


template_cases("register_template_package_v2_source", native.register_template_package_v2_source, TEMPLATE_SHAPES)
template_cases("extract_template_package_v2_snapshot", native.extract_template_package_v2_snapshot,
               [TEMPLATE_SHAPES[i] for i in (0, 2, 6)])
template_cases("extract_template_snapshot", native.extract_template_snapshot, [TEMPLATE_SHAPES[i] for i in (0, 1, 6, 7)])
template_cases("compile_validate_source", lambda engine, text: native.compile_validate_source(text),
               [TEMPLATE_SHAPES[i] for i in (0, 3)], n=1000)


def registered(source):
    def setup(k):
        engine = new_engine()
        return engine, native.register_template_package_v2_source(engine, source(k))
    return setup


for shape, source, _ in [TEMPLATE_SHAPES[i] for i in (0, 3, 4)]:
    @case("template_package_v2_snapshot", shape, 200)
    def _(k, setup=registered(source)):
        engine, template = setup(k)
        return lambda: native.template_package_v2_snapshot(engine, template)


class LoweringHost:
    """Stands in for the host's lowering object: accepts every row."""

    def __init__(self, **fields):
        pass

    def __getattr__(self, name):
        return lambda **fields: None


HOST_MODULES = ("quorvel", "quorvel.lower_engine", "quorvel.lower_engine.package_v2")


class lowering_host:
    """The stand-in host importable while the block runs; sys.modules as before after."""

    def __enter__(self):
        self.saved = {name: sys.modules.get(name) for name in HOST_MODULES}
        for name in HOST_MODULES:
            sys.modules[name] = types.ModuleType(name)
        sys.modules[HOST_MODULES[-1]].LowerTemplatePackageV2 = LoweringHost

    def __exit__(self, *exc):
        for name, module in self.saved.items():
            if module is None:
                sys.modules.pop(name, None)
            else:
                sys.modules[name] = module


for shape, source, _ in [TEMPLATE_SHAPES[i] for i in (0, 3)]:
    @case("lower_template_package_v2_from_registered_template", shape, 200)
    def _(k, setup=registered(source)):
        engine, template = setup(k)
        return lambda: native.lower_template_package_v2_from_registered_template(engine, template)


# ---- templates from snapshots ------------------------------------------------------

def locator(i, parent=None, path="body[0]"):
    return {"ast_path": path, "authored_summary": f"loc {i}", "locator_id": i, "materialization_anchor": "copy-block",
            "parent_locator_id": parent, "role_key": "production.block", "template_id": 0}


def record(i, locator_id=0, name="x", owner=()):
    return {"code_owner": list(owner), "inventory_kind": "hole.expr", "locator_id": locator_id, "occurrence_id": 0,
            "record_id": [0, i], "resource_name": name, "semantic_summary": "hole.expr",
            "state": {"satisfied": False, "visible": True}, "surface_key": "quorvel.surface.expression.hole",
            "template_record_id": i}


def template_snapshot(records, locators):
    return {"schema": "quorvel.structural-inventory.v1", "surface_bundle": {},
            "templates": [{"record_count": len(records), "source_summary": "s", "template_id": 0, "template_key": "k"}],
            "locators": locators, "occurrences": [], "records": records, "edges": [], "overlays": [],
            "materialization": {}, "diagnostics": []}


SNAPSHOT_SHAPES = [
    ("n records, n locators", 300, lambda k: template_snapshot([record(i, i) for i in range(k)],
                                                               [locator(i) for i in range(k)])),
    ("n records, all named x on one locator", 300,
     lambda k: template_snapshot([record(i) for i in range(k)], [locator(0)])),
    ("n locators, each the parent of the next", 300,
     lambda k: template_snapshot([record(0)], [locator(i, i - 1 if i else None) for i in range(k)])),
    ("one record, owner path of n parts", 3000,
     lambda k: template_snapshot([record(0, owner=[f"o{j}" for j in range(k)])], [locator(0)])),
]
for shape, n, make in SNAPSHOT_SHAPES:
    @case("register_template_snapshot", shape, n)
    def _(k, make=make):
        engine = new_engine()
        snapshot = make(k)
        return lambda: native.register_template_snapshot(engine, snapshot)


# ---- assembly states -----------------------------------------------------------------

class Composition:
    """An engine with every composition surface, and one assembly state."""

    def __init__(self, **bundle_parts):
        self.engine = new_engine(**bundle_parts)
        self.state = native.assembly_state_create(self.engine)
        self.templates = {}

    def template(self, source):
        if source not in self.templates:
            self.templates[source] = native.register_template_package_v2_source(self.engine, source)
        return self.templates[source]

    def occurrence(self, source, path=("o",), parent=None):
        return native.assembly_state_append_occurrence(self.engine, self.state, self.template(source), list(path),
                                                       parent)

    def record(self, occurrence, index):
        return native.assembly_state_record_handle(self.engine, self.state, occurrence, index)

    def edge(self, target, index, source, operation=BLOCK, order=0):
        return native.assembly_state_append_edge(self.engine, self.state, self.record(target, index), source,
                                                 operation, order)

    def overlay(self, target, index, kind, label):
        return native.assembly_state_append_overlay(self.engine, self.state, self.record(target, index), kind, label)


def each(calls):
    """One timed run making every call of the list."""
    def run():
        for call in calls:
            call()
    return run


@case("assembly_state_append_occurrence", "n appends at one build path (total)", 1000, fresh=True)
def _(k):
    c = Composition()
    template = c.template("quorvel_hole(h)\nquorvel_import(v)\n")
    return each([lambda: native.assembly_state_append_occurrence(c.engine, c.state, template, ["r"])] * k)


@case("assembly_state_append_occurrence", "n appends, each the child of the last (total)", 1000, fresh=True)
def _(k):
    c = Composition()
    template = c.template("quorvel_hole(h)\n")
    last = [None]

    def append():
        last[0] = native.assembly_state_append_occurrence(c.engine, c.state, template, ["r"], last[0])
    return each([append] * k)


@case("assembly_state_append_occurrence", "one append, template of n records", 1000, fresh=True)
def _(k):
    c = Composition()
    template = c.template(holes(k))
    return lambda: native.assembly_state_append_occurrence(c.engine, c.state, template, ["r"])


@case("assembly_state_append_occurrence", "one append, build path of n parts", 3000, fresh=True)
def _(k):
    c = Composition()
    template = c.template("quorvel_hole(h)\n")
    path = [f"p{i}" for i in range(k)]
    return lambda: native.assembly_state_append_occurrence(c.engine, c.state, template, path)


@case("assembly_state_record_handle", "all n records of one occurrence (total)", 1000)
def _(k):
    c = Composition()
    occurrence = c.occurrence(holes(k))
    return each([lambda i=i: c.record(occurrence, i) for i in range(k)])


@case("assembly_state_append_edge", "n edges into one record, orders falling (total)", 1000, fresh=True)
def _(k):
    c = Composition()
    target = c.record(c.occurrence("quorvel_hole(h)\n"), 0)
    source = c.occurrence("y = 1\n")
    return each([lambda i=i: native.assembly_state_append_edge(c.engine, c.state, target, source, BLOCK, -i)
                  for i in range(k)])


@case("assembly_state_append_overlay", "n identifier overlays on one record (total)", 1000, fresh=True)
def _(k):
    c = Composition()
    target = c.record(c.occurrence("quorvel_import(v)\n"), 0)
    return each([lambda i=i: native.assembly_state_append_overlay(c.engine, c.state, target, "identifier", f"w{i}")
                 for i in range(k)])


@case("assembly_state_mark_satisfied", "all n records of one occurrence (total)", 1000, fresh=True)
def _(k):
    c = Composition()
    occurrence = c.occurrence(holes(k))
    records = [c.record(occurrence, i) for i in range(k)]
    return each([lambda r=r: native.assembly_state_mark_satisfied(c.engine, c.state, r) for r in records])


def flat_state(k):
    """A root with one block hole filled by n leaf occurrences."""
    c = Composition()
    root = c.occurrence("quorvel_hole(h)\n", ["r"])
    for i in range(k):
        c.edge(root, 0, c.occurrence("y = 2\n", ["r", str(i)], root))
    return c


def holes_state(k, binds=False):
    """A root with n block holes (binding n names too, if asked), each filled by one leaf."""
    c = Composition()
    root = c.occurrence("".join((f"x{i} = 1\n" if binds else "") + f"quorvel_hole(h{i})\n" for i in range(k)), ["r"])
    leaf = c.occurrence("y = 2\n", ["l"], root)
    for i in range(k):
        c.edge(root, i, leaf)
    return c


def chain_state(k, link="step = 1\nquorvel_hole(next)\n", last="done = True\n", operation=BLOCK):
    """n occurrences, each filling the hole of the one before."""
    c = Composition()
    previous = None
    for i in range(k + 1):
        occurrence = c.occurrence(link if i < k else last, [str(i)], previous)
        if previous is not None:
            c.edge(previous, 0, occurrence, operation)
        previous = occurrence
    return c


def wide_state(target, source, operation):
    """A root whose n holes sit in one list (the arguments of one call, the
    parameters of one def), each filled by one leaf."""
    def build(k):
        c = Composition()
        root = c.occurrence(target(k), ["r"])
        leaf = c.occurrence(source, ["l"], root)
        for i in range(k):
            c.edge(root, i, leaf, operation)
        return c
    return build


def fan_state(k, target="quorvel_hole(h)\n", source="y = 2\n", operation=BLOCK):
    """One source occurrence used by n edges into one hole."""
    c = Composition()
    root = c.occurrence(target, ["r"])
    leaf = c.occurrence(source, ["l"], root)
    for _ in range(k):
        c.edge(root, 0, leaf, operation)
    return c


def collisions_state(k):
    """One occurrence importing n names, each bound and used by its own line:
    every import collides with a local, which moves aside."""
    c = Composition()
    names = ", ".join(f"x{i}" for i in range(k))
    c.occurrence(f"quorvel_pyimport(module=m, names=({names},))\n" + "".join(f"x{i} = x{i} + 1\n" for i in range(k)),
                 ["r"])
    return c


ROUTE = "def route(c):\n    if c == 0:\n        return 0\n    elif quorvel_elif(cases):\n        pass\n"
CASE = "def quorvel_elif():\n    if c == 1:\n        return 1\n"


STATE_SHAPES = [
    ("root, one hole, n leaf occurrences", flat_state, 300),
    ("root with n holes", holes_state, 300),
    ("root with n holes binding n names", lambda k: holes_state(k, binds=True), 300),
    ("chain of n block splices", chain_state, 100),
    ("chain of n nested defs", lambda k: chain_state(k, "def step():\n    quorvel_hole(next)\n"), 100),
    ("chain of n expression holes", lambda k: chain_state(k, "f(quorvel_hole(e))", "x", EXPRESSION), 100),
    ("one source used by n edges", fan_state, 300),
    ("one elif hole, n clauses: n levels", lambda k: fan_state(k, ROUTE, CASE, CLAUSE), 300),
    ("root, n argument holes in one call",
     wide_state(lambda k: "g(" + ", ".join(f"*quorvel_hole(a{i})" for i in range(k)) + ")\n",
                "quorvel_funcargs(1, 2)\n", ARGUMENTS), 300),
    ("root, n parameter holes in one def",
     wide_state(lambda k: "def f(" + ", ".join(f"x{i}__quorvel_param_hole__" for i in range(k)) + "):\n    pass\n",
                "def quorvel_params(p=1): pass\n", PARAMETERS), 300),
    ("n managed imports colliding with n locals", collisions_state, 300),
]


def state_cases(function, call, shapes, moves=()):
    for shape, build, n in shapes:
        @case(function, shape, n, QUADRATIC_MOVES if shape in moves else LINEAR)
        def _(k, build=build):
            c = build(k)
            return lambda: call(c.engine, c.state)


state_cases("assembly_state_snapshot", native.assembly_state_snapshot, [STATE_SHAPES[i] for i in (0, 3)])
state_cases("assembly_state_index_snapshot", native.assembly_state_index_snapshot, [STATE_SHAPES[i] for i in (0, 3)])
state_cases("assembly_state_materialization_plan_snapshot",
            lambda engine, state: native.assembly_state_materialization_plan_snapshot(engine, state, 0),
            STATE_SHAPES)
state_cases("assembly_state_materialize_to_python_ast",
            lambda engine, state: native.assembly_state_materialize_to_python_ast(engine, state, {}, None, "native"),
            STATE_SHAPES, moves={"root, n argument holes in one call"})


@case("engine_snapshot", "engine holding n templates", 1000, expected=CONSTANT, calls=100)
def _(k):
    engine = new_engine()
    for i in range(k):
        native.register_template_package_v2_source(engine, f"x = {i}\n")
    return each([lambda: native.engine_snapshot(engine)] * 100)


@case("assembly_state_create", "engine holding n states", 1000, expected=CONSTANT, fresh=True, calls=100)
def _(k):
    engine = new_engine()
    for _ in range(k):
        native.assembly_state_create(engine)
    return each([lambda: native.assembly_state_create(engine)] * 100)


@case("engine_close", "engine holding n occurrences", 300, expected=CONSTANT, fresh=True)
def _(k):
    c = Composition()
    for i in range(k):
        c.occurrence("quorvel_hole(h)\n", [str(i)])
    return lambda: native.engine_close(c.engine)


# ---- candidate queries and request batches ------------------------------------------

def request(**fields):
    base = {"name": None, "build_match": None, "owner_match": None, "target_inventory_kinds": ["hole.block"],
            "identifier_bindings": None}
    base.update(fields)
    return base


def entry(kind, **fields):
    base = {"resource_kind": kind, "name": None, "build_match": None, "owner_match": None,
            "allow_equivalent_demand_sites": False}
    base.update({"composable": {"source_instance_name": "i", "operation_order": 0},
                 "identifier": {"identifier": "renamed"}, "external": {"value_token": 1}}[kind])
    base.update(fields)
    return base


def occurrences(k, source="quorvel_hole(h)\n", path=lambda i: ["r", str(i)], **bundle_parts):
    c = Composition(**bundle_parts)
    for i in range(k):
        c.occurrence(source, path(i))
    return c


def demand(c, fields, calls=1):
    query = request(**fields)
    return each([lambda: native.assembly_state_query_demand_candidates(c.engine, c.state, query)] * calls)


@case("assembly_state_query_demand_candidates", "n occurrences, every one matches", 1000)
def _(k):
    return demand(occurrences(k), {})


@case("assembly_state_query_demand_candidates", "by name, one match among n occurrences", 1000, CONSTANT,
      calls=100)
def _(k):
    c = occurrences(k)
    c.occurrence("quorvel_hole(z)\n", ["z"])
    return demand(c, {"name": "z"}, 100)


@case("assembly_state_query_demand_candidates", "by name, one match among n, one renaming in the state", 1000,
      calls=100)
def _(k):
    c = occurrences(k)
    c.overlay(c.occurrence("quorvel_hole(z)\n", ["z"]), 0, "identifier", "zz")
    return demand(c, {"name": "zz"}, 100)


@case("assembly_state_query_demand_candidates", "selector '*' 'a' against paths of n parts", 1000)
def _(k):
    return demand(occurrences(10, path=lambda i: ["b"] * k + ["a"]), {"build_match": ["*", "a"]})


@case("assembly_state_query_demand_candidates", "selector of n '*' against paths of 10 parts", 300)
def _(k):
    return demand(occurrences(10, path=lambda i: ["a"] * 10), {"build_match": ["*"] * k + ["z"]})


@case("assembly_state_query_demand_candidates", "n identifier bindings in the request", 1000)
def _(k):
    return demand(occurrences(1), {"name": "h", "identifier_bindings": [(0, f"x{i}", "y") for i in range(k)]})


def composable(c, source, fields):
    template = c.template(source)
    query = request(**fields)
    return lambda: native.assembly_state_query_composable_candidates(c.engine, c.state, template, query)


@case("assembly_state_query_composable_candidates", "n candidate holes", 1000)
def _(k):
    return composable(occurrences(k), "y = 1\n", {})


@case("assembly_state_query_composable_candidates", "source with n expression productions", 1000)
def _(k):
    c = occurrences(1, "x = quorvel_hole(e)\n")
    return composable(c, "".join(f"quorvel_insert(t{i}, v)\n" for i in range(k)),
                      {"target_inventory_kinds": ["hole.expr"]})


def unused_rules(k):
    """k rules for the block surfaces whose predicate never holds, read
    before the rule that applies."""
    return [rule(BLOCK_HOLE, BLOCK_PRODUCTION, [{"field_name": "state", "expected_value": "satisfied"}])] * k


@case("assembly_state_query_composable_candidates", "one candidate, n rules before the useful one", 1000)
def _(k):
    return composable(occurrences(1, leading_rules=unused_rules(k)), "y = 1\n", {})


@case("assembly_state_query_composable_candidates", "n candidates, n rules before the useful one", 100)
def _(k):
    return composable(occurrences(k, leading_rules=unused_rules(k)), "y = 1\n", {})


def batch(c, entries):
    return lambda: native.assembly_state_apply_request_batch(c.engine, c.state, entries)


@case("assembly_state_apply_request_batch", "n composable entries into one block hole", 300, fresh=True)
def _(k):
    c = occurrences(1)
    source = c.template("y = 1\n")
    return batch(c, [entry("composable", source_template=source, source_instance_name=f"i{i}") for i in range(k)])


@case("assembly_state_apply_request_batch", "n composable entries by name, each adding a hole", 300, fresh=True)
def _(k):
    c = occurrences(1, "quorvel_import(v)\nquorvel_hole(h)\n", lambda i: ["r"])
    source = c.template("quorvel_hole(g)\n")
    return batch(c, [entry("composable", source_template=source, name="h", source_instance_name=f"i{i}")
                     for i in range(k)])


@case("assembly_state_apply_request_batch", "the same after one identifier entry", 300, fresh=True)
def _(k):
    c = occurrences(1, "quorvel_import(v)\nquorvel_hole(h)\n", lambda i: ["r"])
    source = c.template("quorvel_hole(g)\n")
    return batch(c, [entry("identifier", name="v")] + [
        entry("composable", source_template=source, name="h", source_instance_name=f"i{i}") for i in range(k)])


@case("assembly_state_apply_request_batch", "n external entries, each naming one of n build paths", 100,
      fresh=True)
def _(k):
    c = occurrences(k, "quorvel_bind_external(v)\n")
    return batch(c, [entry("external", name="v", build_match=["r", str(i)]) for i in range(k)])


@case("assembly_state_apply_request_batch", "one entry, n equivalent demand sites", 1000, fresh=True)
def _(k):
    c = occurrences(k, "quorvel_import(v)\n", lambda i: ["r"])
    return batch(c, [entry("identifier", name="v", allow_equivalent_demand_sites=True)])


# ---- workspaces ---------------------------------------------------------------------

def workspace(c, source):
    return native.materialization_workspace_create(c.engine, c.template(source))


@case("materialization_workspace_create", "template of n statements", 1000)
def _(k):
    c = Composition()
    template = c.template(lines(k))
    return lambda: native.materialization_workspace_create(c.engine, template)


@case("materialization_workspace_create", "a + a + ...: n levels", 300)
def _(k):
    c = Composition()
    template = c.template(f"x = {sum_chain(k)}\n")
    return lambda: native.materialization_workspace_create(c.engine, template)


@case("materialization_workspace_snapshot", "n statements", 1000)
def _(k):
    c = Composition()
    ws = workspace(c, lines(k))
    return lambda: native.materialization_workspace_snapshot(c.engine, ws)


@case("materialization_workspace_resolve_ast_path", "path of n segments down a + a + ...", 300)
def _(k):
    c = Composition()
    ws = workspace(c, f"x = {sum_chain(k)}\n")
    path = "body[0]/value" + "/left" * k
    return lambda: native.materialization_workspace_resolve_ast_path(c.engine, ws, path)


@case("materialization_workspace_resolve_ast_path", "path of n segments, the second refused", 3000)
def _(k):
    c = Composition()
    ws = workspace(c, "def f(): pass\n")
    path = "body[0]" + "/x[0]" * k

    def call():
        try:
            native.materialization_workspace_resolve_ast_path(c.engine, ws, path)
        except ValueError:
            pass
    return call


@case("materialization_workspace_resolve_locator", "hole under n elif branches", 300)
def _(k):
    c = Composition()
    ws = workspace(c, elif_chain(k) + "elif b:\n    quorvel_hole(h)\n")
    return lambda: native.materialization_workspace_resolve_locator(c.engine, ws, 0)


@case("materialization_workspace_replace_statement_with_pass", "all n markers of n statements (total)", 1000,
      fresh=True)
def _(k):
    c = Composition()
    ws = workspace(c, holes(k))
    return each([lambda i=i: native.materialization_workspace_replace_statement_with_pass(c.engine, ws, i)
                 for i in range(k)])


def edges_case(function, apply, shape, n, target, source, operation, holes_of=lambda k: 1, total=False,
               expected=LINEAR):
    """Edges from one occurrence of `source(k)` into `holes_of(k)` holes of one
    occurrence of `target(k)`, applied to a fresh workspace of the target."""
    @case(function, shape + (" (total)" if total else ""), n, expected, fresh=True)
    def _(k):
        c = Composition()
        target_text = target(k)
        occurrence = c.occurrence(target_text)
        supplier = c.occurrence(source(k), ["s"])
        edges = [c.edge(occurrence, i, supplier, operation) for i in range(holes_of(k))]
        ws = workspace(c, target_text)
        return each([lambda e=e: apply(c.engine, ws, c.state, e) for e in edges])


BLOCK_EDGE = native.materialization_workspace_apply_block_edge
edges_case("materialization_workspace_apply_block_edge", BLOCK_EDGE, "source of n statements", 1000,
           lambda k: "quorvel_hole(h)\n", lines, BLOCK)
edges_case("materialization_workspace_apply_block_edge", BLOCK_EDGE, "hole between 2n statements", 1000,
           lambda k: lines(k) + "quorvel_hole(h)\n" + lines(k), lambda k: "y = 1\n", BLOCK)
edges_case("materialization_workspace_apply_block_edge", BLOCK_EDGE, "n holes in one body", 300,
           holes, lambda k: "y = 1\n", BLOCK, holes_of=lambda k: k, total=True, expected=QUADRATIC_MOVES)
edges_case("materialization_workspace_apply_block_edge", BLOCK_EDGE, "n holes, one per function", 300,
           lambda k: "".join(f"def f{i}():\n    quorvel_hole(h{i})\n" for i in range(k)), lambda k: "y = 1\n", BLOCK,
           holes_of=lambda k: k, total=True)

EXPRESSION_EDGE = native.materialization_workspace_apply_expression_edge
edges_case("materialization_workspace_apply_expression_edge", EXPRESSION_EDGE, "source a + a + ...: n levels", 300,
           lambda k: "x = quorvel_hole(v)\n", sum_chain, EXPRESSION)
edges_case("materialization_workspace_apply_expression_edge", EXPRESSION_EDGE, "hole under a + a + ...: n levels",
           300, lambda k: f"x = {sum_chain(k, 'quorvel_hole(v)')}\n", lambda k: "b", EXPRESSION)
edges_case("materialization_workspace_apply_expression_edge", EXPRESSION_EDGE, "n holes in n statements", 300,
           lambda k: "".join(f"x{i} = quorvel_hole(v{i})\n" for i in range(k)), lambda k: "b", EXPRESSION,
           holes_of=lambda k: k, total=True)

PARAMETER_EDGE = native.materialization_workspace_apply_parameter_edge
edges_case("materialization_workspace_apply_parameter_edge", PARAMETER_EDGE, "production of n parameters", 1000,
           lambda k: "def f(a, x__quorvel_param_hole__, *, k=1):\n    pass\n",
           lambda k: "def quorvel_params(" + ", ".join(f"p{i}=1" for i in range(k)) + "): pass\n", PARAMETERS)
edges_case("materialization_workspace_apply_parameter_edge", PARAMETER_EDGE, "n parameter holes in one def", 300,
           lambda k: "def f(" + ", ".join(f"x{i}__quorvel_param_hole__" for i in range(k)) + "):\n    pass\n",
           lambda k: "def quorvel_params(p=1): pass\n", PARAMETERS, holes_of=lambda k: k, total=True)
edges_case("materialization_workspace_apply_parameter_edge", PARAMETER_EDGE, "n functions, a parameter hole each", 300,
           lambda k: "".join(f"def f{i}(a, x{i}__quorvel_param_hole__):\n    pass\n" for i in range(k)),
           lambda k: "def quorvel_params(p=1): pass\n", PARAMETERS, holes_of=lambda k: k, total=True)

ARGUMENT_EDGE = native.materialization_workspace_apply_call_argument_edge
edges_case("materialization_workspace_apply_call_argument_edge", ARGUMENT_EDGE, "production of n arguments", 1000,
           lambda k: "g(*quorvel_hole(a), 0)\n", lambda k: "quorvel_funcargs(" + ", ".join(
               f"a{i}" for i in range(k)) + ")\n", ARGUMENTS)
edges_case("materialization_workspace_apply_call_argument_edge", ARGUMENT_EDGE, "n argument holes in one call", 300,
           lambda k: "g(" + ", ".join(f"*quorvel_hole(a{i})" for i in range(k)) + ")\n",
           lambda k: "quorvel_funcargs(1, 2)\n", ARGUMENTS, holes_of=lambda k: k, total=True,
           expected=QUADRATIC_MOVES)


def overlay_case(function, shape, n, source, kind, apply):
    @case(function, shape, n, fresh=True)
    def _(k):
        c = Composition()
        text = source(k)
        overlay = c.overlay(c.occurrence(text), 0, kind, "e" if kind == "external" else "renamed")
        ws = workspace(c, text)
        return lambda: apply(c, ws, overlay, k)


IDENTIFIER = ("materialization_workspace_apply_identifier_overlay",
              lambda c, ws, overlay, k: native.materialization_workspace_apply_identifier_overlay(
                  c.engine, ws, c.state, overlay))
overlay_case(IDENTIFIER[0], "n statements using the name", 1000,
             lambda k: "quorvel_import(x)\n" + "".join(f"y{i} = x + x.x\n" for i in range(k)), "identifier",
             IDENTIFIER[1])
overlay_case(IDENTIFIER[0], "x + x + ...: n levels", 300, lambda k: f"quorvel_import(x)\ny = {' + '.join(['x'] * k)}\n",
             "identifier", IDENTIFIER[1])
overlay_case(IDENTIFIER[0], "n functions, each closing over the name", 300,
             lambda k: "quorvel_import(x)\n" + "".join(f"def f{i}(a):\n    def g():\n        return x\n    return g\n"
                                                       for i in range(k)), "identifier", IDENTIFIER[1])

EXTERNAL = ("materialization_workspace_apply_external_overlay_literal",
            lambda c, ws, overlay, k: native.materialization_workspace_apply_external_overlay_literal(
                c.engine, ws, c.state, overlay, "42"))
overlay_case(EXTERNAL[0], "n statements using the name", 1000,
             lambda k: "v = quorvel_ref(external=e)\n" + "".join(f"w{i} = e + 1\n" for i in range(k)), "external",
             EXTERNAL[1])
overlay_case(EXTERNAL[0], "n functions, each rebinding the name", 300,
             lambda k: "v = quorvel_ref(external=e)\n" + "".join(f"def f{i}():\n    e = 1\n    return e\n"
                                                                 for i in range(k)), "external", EXTERNAL[1])
overlay_case(EXTERNAL[0], "literal of n elements", 1000, lambda k: "v = quorvel_ref(external=e)\nw = e\n", "external",
             lambda c, ws, overlay, k: native.materialization_workspace_apply_external_overlay_literal(
                 c.engine, ws, c.state, overlay, "[" + ", ".join(map(str, range(k))) + "]"))


@case("materialization_workspace_lower_literal_refs", "n literal references", 300, fresh=True)
def _(k):
    c = Composition()
    ws = workspace(c, "".join(f"x{i} = quorvel_ref('a.b{i}')\n" for i in range(k)))
    return lambda: native.materialization_workspace_lower_literal_refs(c.engine, ws)


@case("materialization_workspace_lower_literal_refs", "one reference of n dotted parts", 300, fresh=True)
def _(k):
    c = Composition()
    ws = workspace(c, "x = quorvel_ref('" + ".".join(f"a{i}" for i in range(k)) + "')\n")
    return lambda: native.materialization_workspace_lower_literal_refs(c.engine, ws)


for function, call, n in [
    ("materialization_workspace_copy_to_python_ast",
     lambda c, ws: native.materialization_workspace_copy_to_python_ast(c.engine, ws, "native"), 300),
    ("materialization_workspace_to_source", lambda c, ws: native.materialization_workspace_to_source(c.engine, ws), 100),
]:
    # ast.unparse recurses once per level: deep trees only for the copy
    shapes = [("n statements", lines), ("a + a + ...: n levels", lambda k: f"x = {sum_chain(k)}\n")]
    for shape, source in shapes if function.endswith("python_ast") else shapes[:1]:
        @case(function, shape, n)
        def _(k, source=source, call=call):
            c = Composition()
            ws = workspace(c, source(k))
            return lambda: call(c, ws)


# ---- measuring ---------------------------------------------------------------------

# A run at n makes this many calls, so that it lasts about as long as the one
# call of a run at 10n and both meet the same interruptions; where the cost
# should not grow, runs at 10n make as many.
BURST = 10


def run_seconds(calls):
    """CPU seconds to make the calls, the cyclic collector off meanwhile;
    what they return is freed after the clock stops."""
    gc.collect()
    gc.disable()
    try:
        start = time.process_time_ns()
        results = [call() for call in calls]
        elapsed = time.process_time_ns() - start
    finally:
        gc.enable()
    del results
    return elapsed / 1e9


def median_seconds(c, size, repeat, burst):
    """Median over `repeat` runs of `burst` calls at `size`, per call."""
    if c.fresh:
        runs = [run_seconds([c.setup(size) for _ in range(burst)]) for _ in range(repeat)]
    else:
        call = c.setup(size)
        runs = [run_seconds([call] * burst) for _ in range(repeat)]
    return statistics.median(runs) / (burst * c.calls)


def growth_table(repeat, only=None):
    """One Row per case: the median time of one call at n and at 10n."""
    rows = []
    with lowering_host():
        for c in CASES:
            if only and only not in c.function and only not in c.shape:
                continue
            rows.append(Row(c.function, c.shape, c.n, median_seconds(c, c.n, repeat, BURST),
                            median_seconds(c, 10 * c.n, repeat, BURST if c.expected == CONSTANT else 1),
                            c.expected))
    return rows


def print_table(rows, repeat, out=sys.stdout):
    print("growth with adversarial inputs:", file=out)
    print(f"CPU ms of one call at n and 10n (median of {repeat} runs, collector off); ratio t(10n) / t(n): about 10 "
          f"linear, 1 constant, 100 where the output is n^2 or n splices move one list's tail; ! above {FLAG_FACTOR} times the expected ratio", file=out)
    header = ("function", "input shape", "n", "t(n) ms", "t(10n) ms", "ratio", "expected")
    cells = [(r.function, r.shape, f"{r.n:,}", f"{r.t_n * 1e3:.3f}", f"{r.t_10n * 1e3:.3f}",
              f"{r.ratio:.1f}" + (" !" if r.flagged else "  "), EXPECTED_NAME[r.expected]) for r in rows]
    widths = [max(len(row[i]) for row in [header] + cells) for i in range(len(header))]
    left = {0, 1, 6}
    for row in [header] + cells:
        line = "  ".join(cell.ljust(w) if i in left else cell.rjust(w) for i, (cell, w) in enumerate(zip(row, widths)))
        print(line.rstrip(), file=out)
    print(f"constant, no input that grows: {', '.join(CONSTANT_FUNCTIONS)}", file=out)
    flagged = [r for r in rows if r.flagged]
    if flagged:
        print(f"{len(flagged)} rows grow faster than expected (!)", file=out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--only", help="only the rows whose function or shape contains this text")
    args = ap.parse_args()
    start = time.perf_counter()
    print_table(growth_table(args.repeat, args.only), args.repeat)
    print(f"({time.perf_counter() - start:.1f} s)")


if __name__ == "__main__":
    main()
