"""Every public function called with valid and nearly valid arguments: each
call returns or raises one of the error model's exceptions, never an
internal failure, a SystemError or anything else, and leaves its engines
usable.

Arguments come from a world built afresh for every example: engines with and
without a surface bundle, a closed one, templates registered from marker
sources and from snapshots, an assembly state with occurrences, records,
edges and overlays that compose into one module, workspaces. Each argument is
mostly valid, sometimes a near miss: a handle of another kind, state or
engine, a dict with a key dropped, an entry doubled or a leaf replaced, a
wrong type, a huge or negative int, a lone surrogate, a str, int or dict
subclass. A few calls of any functions run first, so that the call under test
also meets what earlier calls changed.

QUORVEL_FUZZ_EXAMPLES sets the examples per function; `make fuzz` raises it."""

import inspect
import os
import sys
import types

import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import _quorvel_native_engine as qn
from conftest import valid_bundle
from test_module_frame import SIGNATURES
from test_plan import ALL_OPS
from test_queries import request as query_request
from test_request_batch import composition_bundle
from test_request_batch import entry as batch_entry
from test_template_store import locator as template_locator
from test_template_store import record as template_record
from test_template_store import snapshot as template_snapshot

EXAMPLES = int(os.environ.get("QUORVEL_FUZZ_EXAMPLES", "25"))

SCHEMA = "native schema error: "
STALE = "native stale handle: "
# ValueErrors of argument conversion, beside the schema errors.
CONVERSION_VALUE_ERRORS = ("unknown location_policy ", "iterations must be greater than zero")


class StrSub(str):
    pass


class IntSub(int):
    pass


class DictSub(dict):
    pass


class Indexable:
    """Not an int, but converts through __index__."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


# Values of the wrong type or at the edge of a range, for any argument or leaf.
ODD = [None, True, False, 0, -1, 2**31, 2**32, 2**63, 2**64 - 1, 2**64, -2**63 - 1, 10**40, -10**40, 1.5,
       IntSub(1), Indexable(2), Indexable(-1), "", "x", "\ud800", "a\udfffb", "\x00", StrSub("x"), b"x",
       [], (), {}, DictSub(), [None], {"": None}, object()]

# Template sources with markers of every kind; each registers as a package.
POOL = [
    "quorvel_pyimport(module=os)\ndef main(a, x__quorvel_param_hole__):\n    quorvel_hole(body)\n"
    "    return g(quorvel_hole(v), *quorvel_hole(args), **quorvel_hole(kw))\n",
    "def route(c):\n    if c == 0:\n        return 0\n    elif quorvel_elif(cases):\n        pass\n    else:\n        return -1\n",
    "quorvel_import(x)\ny = x + 1\nquorvel_hole(more)\n",
    "def quorvel_params(p, *, q=1): pass\n",
    "quorvel_funcargs(k=2, m=h(3))\n",
    "v = quorvel_ref('os.path')\nw = quorvel_ref(external=e)\nprint(e)\n",
    "quorvel_export(x__quorvel_arg__)\nz = g(quorvel_insert(t, v))\nquorvel_bind_external(b)\n",
    "quorvel_comment('c')\nwith quorvel_hole(slot) as quorvel_fallback:\n    z = 0\nfor i in r:\n    quorvel_hole(loop)\n",
    "def quorvel_elif():\n    if c == 1:\n        return 1\n",
    "x = quorvel_ref('a').quorvel_v\nf(quorvel_keep(n))\n",
    "",
    "quorvel_insert(t, v)\n",
]
SNIPPETS = ["quorvel_hole(", "quorvel_import(", "quorvel_ref(external=", "quorvel_insert(", "quorvel_pass(",
            "quorvel_funcargs(", "quorvel_params", "quorvel_elif(", "__quorvel_arg__", "__quorvel_param_hole__",
            "__quorvel_assign__", "__quorvel_ph_0__=", "quorvel_keep(", "quorvel_export(", "quorvel_for(",
            ")", "(", ":", ",", "=", "\n", "\n    ", "\\\n", "'", "f'{", "}", "#", "\t", "\r", "\x00", "\ud800",
            "é", "\u2167", "lambda: ", "def f(", "class C:", "if x:", "async ", "await ", "*", "**", "." * 3]
OPERATIONS = ["quorvel.operation.splice_body_at_marker", "quorvel.operation.replace_expression",
              "quorvel.operation.append_clause", "quorvel.operation.splice_parameters",
              "quorvel.operation.splice_call_arguments", "quorvel.operation.rewrite_identifier", "quorvel.operation."]
OVERLAY_KINDS = ["identifier", "identifier_suffix", "external", "gate", "bogus", ""]
INVENTORY_KINDS = ["hole.block", "hole.expr", "hole.named_variadic", "hole.variadic", "hole.parameters",
                   "hole.elif", "identifier.demand", "external.bind", "production.block", "production.supply",
                   "production.expression", "nope"]
NAMES = ["x", "y", "e", "v", "b", "body", "more", "args", "kw", "cases", "slot", "loop", "z", "__block__", "", "a.b"]
SELECTORS = [None, [], ["root"], ["root", "a"], ["*"], ["+"], ["?"], ["."], ["root", "*"], ["a*"], [""], ["/"]]
LITERALS = ["1", "'os.path'", "(a, b)", "1 +", "x = 1", "1; 2", "", "lambda: 0", "(" * 300, "f'{x!r}'", "\ud800"]
SEGMENTS = ["body", "value", "args", "targets", "orelse", "func", "elts", "keywords", "test", "decorator_list",
            "handlers", "items", "context_expr", "left", "right", "values", "x", ""]
INDEXES = ["", "[0]", "[1]", "[2]", "[+1]", "[-1]", "[]", "[x]", "[99999999999999999999]", "[4294967296]", "[0][1]", "["]


# A composition over POOL: (template, parent) per occurrence, edges as
# (target occurrence, record, source occurrence, operation) that fill every
# kind of hole, overlays as (occurrence, record, kind, label).
OCCURRENCES = [(0, None), (2, 0), (3, 0), (4, 0), (11, 0), (1, 0), (8, 5), (7, 0), (5, 7), (6, 1)]
EDGES = [(0, 1, 1, OPERATIONS[0]), (0, 2, 4, OPERATIONS[1]), (0, 0, 2, OPERATIONS[3]), (0, 4, 3, OPERATIONS[4]),
         (5, 0, 6, OPERATIONS[2]), (7, 0, 8, OPERATIONS[0]), (1, 1, 9, OPERATIONS[0])]
OVERLAYS = [(1, 0, "identifier", "renamed"), (8, 0, "external", "e"), (9, 1, "identifier", "s")]


class World:
    """Engines and handles of every kind, built the same way for every example."""

    def __init__(self):
        # Every operation and the composition surfaces: plans and
        # materialization get past the registration checks.
        self.engine = qn.engine_create()
        qn.register_surface_bundle(self.engine, composition_bundle() | {"operations": [
            {"operation_key": key, "version": 1, "summary": key} for key in ALL_OPS]})
        self.templates = [qn.register_template_package_v2_source(self.engine, s) for s in POOL]
        extracted = qn.extract_template_snapshot(self.engine, POOL[0])
        self.templates.append(qn.register_template_snapshot(self.engine, extracted))
        self.snapshots = [extracted, template_snapshot()]
        self.state = qn.assembly_state_create(self.engine)
        self.occurrences, self.records, record_of = [], [], {}
        for i, (t, parent) in enumerate(OCCURRENCES):
            parent_handle = self.occurrences[parent] if parent is not None else None
            self.occurrences.append(qn.assembly_state_append_occurrence(
                self.engine, self.state, self.templates[t], ["root", str(i)], parent_handle))
            for r in range(len(qn.template_package_v2_snapshot(self.engine, self.templates[t])["records"])):
                record_of[i, r] = qn.assembly_state_record_handle(self.engine, self.state, self.occurrences[-1], r)
                self.records.append(record_of[i, r])
        self.edges = [qn.assembly_state_append_edge(self.engine, self.state, record_of[target, r],
                                                    self.occurrences[source], operation, 0)
                      for target, r, source, operation in EDGES]
        self.overlays = [qn.assembly_state_append_overlay(self.engine, self.state, record_of[o, r], kind, label)
                         for o, r, kind, label in OVERLAYS]
        self.workspaces = [qn.materialization_workspace_create(self.engine, self.templates[t]) for t in (0, 1, 2, 5, 7)]
        # A second state of the same engine: its handles are of the right
        # kind and engine, but another state.
        self.state2 = qn.assembly_state_create(self.engine)
        self.occurrence2 = qn.assembly_state_append_occurrence(self.engine, self.state2, self.templates[2], ["q"])
        self.record2 = qn.assembly_state_record_handle(self.engine, self.state2, self.occurrence2, 0)
        self.other = self.bundled()
        self.other_handles = self.handles_of(self.other)
        self.closed = self.bundled()
        self.closed_handles = self.handles_of(self.closed)
        qn.engine_close(self.closed)
        self.bare = qn.engine_create()
        self.module = qn.compile_composable("def f(a):\n    return [a for a in a]\n")
        self.pools = {
            "engine": [self.engine], "template": self.templates, "state": [self.state],
            "occurrence": self.occurrences, "record": self.records,
            "edge": self.edges, "overlay": self.overlays, "workspace": self.workspaces,
        }

    @staticmethod
    def bundled():
        engine = qn.engine_create()
        qn.register_surface_bundle(engine, valid_bundle())
        return engine

    @staticmethod
    def handles_of(engine):
        """One handle of each kind in `engine`."""
        template = qn.register_template_package_v2_source(engine, POOL[2])
        state = qn.assembly_state_create(engine)
        occurrence = qn.assembly_state_append_occurrence(engine, state, template, ["o"])
        record = qn.assembly_state_record_handle(engine, state, occurrence, 0)
        return {
            "template": template, "state": state, "occurrence": occurrence, "record": record,
            "edge": qn.assembly_state_append_edge(engine, state, record, occurrence, OPERATIONS[0], 0),
            "overlay": qn.assembly_state_append_overlay(engine, state, record, "identifier", "w"),
            "workspace": qn.materialization_workspace_create(engine, template),
        }

    def own(self, kind):
        return self.pools[kind]

    def keep(self, result):
        """Adds a handle a call returned to the pool of its kind."""
        for kind, cls in HANDLE_CLASSES.items():
            if type(result) is cls:
                self.pools[kind].append(result)

    def foreign(self, kind):
        """Handles of the right kind that the engine refuses."""
        if kind == "engine":
            return [self.other, self.closed, self.bare]
        of_state2 = {"state": [self.state2], "occurrence": [self.occurrence2], "record": [self.record2]}
        return [self.other_handles[kind], self.closed_handles[kind]] + of_state2.get(kind, [])

    def every_handle(self):
        return [h for kind in ["engine", "template", "state", "occurrence", "record", "edge", "overlay", "workspace"]
                for h in self.own(kind)[:2] + self.foreign(kind)] + [self.module]


HANDLE_CLASSES = {
    "engine": qn.EngineHandle, "template": qn.NativeTemplateHandle, "state": qn.NativeAssemblyStateHandle,
    "occurrence": qn.NativeOccurrenceHandle, "record": qn.NativeRecordHandle, "edge": qn.NativeEdgeHandle,
    "overlay": qn.NativeOverlayHandle, "workspace": qn.NativeMaterializationWorkspaceHandle,
}


# ---- mutations ------------------------------------------------------------

def twisted(value):
    """A replacement for one leaf or container: a wrong type, or a near miss
    of the same type."""
    options = [st.sampled_from(ODD)]
    if isinstance(value, str):
        options.append(st.sampled_from([value + "\ud800", StrSub(value), value.encode("utf-8", "replace"),
                                        value * 2, value[:-1], value.upper()]))
    elif isinstance(value, int) and not isinstance(value, bool):
        options.append(st.sampled_from([value + 1, value - 1, -value - 1, value + 2**64, IntSub(value),
                                        Indexable(value), float(value), str(value)]))
    elif isinstance(value, dict):
        options.append(st.sampled_from([DictSub(value), {**value, "unexpected": 1}, list(value.items())]))
    elif isinstance(value, (list, tuple)):
        options.append(st.sampled_from([tuple(value), list(value) * 2, [list(value)], []]))
        options.append(st.builds(iter, st.just(list(value))))
    return st.one_of(options)


def mutate_once(draw, value):
    if isinstance(value, dict) and value and draw(st.booleans()):
        out = dict(value)
        key = draw(st.sampled_from(sorted(out, key=repr)))
        if draw(st.integers(0, 3)) == 0:
            del out[key]
        else:
            out[key] = mutate_once(draw, out[key])
        return DictSub(out) if isinstance(value, DictSub) else out
    if isinstance(value, (list, tuple)) and value and draw(st.booleans()):
        out = list(value)
        i = draw(st.integers(0, len(out) - 1))
        choice = draw(st.integers(0, 3))
        if choice == 0:
            del out[i]
        elif choice == 1:
            out.insert(i, out[i])
        else:
            out[i] = mutate_once(draw, out[i])
        return tuple(out) if isinstance(value, tuple) else out
    return draw(twisted(value))


@st.composite
def mutated(draw, value):
    """`value` as it is, or with up to three changes somewhere inside."""
    for _ in range(draw(st.integers(0, 3))):
        value = mutate_once(draw, value)
    return value


# Long chains around markers, `n` links each: every walk over the template
# meets a deep tree.
DEEP = [
    lambda n: "y = " + "- " * n + "quorvel_hole(v)\n",
    lambda n: "y = quorvel_ref('a')" + ".b" * n + "\n",
    lambda n: "y = " + "a if b else " * n + "quorvel_hole(v)\n",
    lambda n: "if a:\n    pass\n" + "elif b:\n    quorvel_hole(h)\n" * n,
    lambda n: "if a:\n    pass\n" + "elif quorvel_elif(c):\n    pass\n" * n,
    lambda n: "y = " + "+".join(["quorvel_import(x)"] * n) + "\n",
    lambda n: "y = f" + "(quorvel_hole(v))" * n,
    lambda n: "y = " + "not " * n + "quorvel_ref(external=e)\n",
    lambda n: "y = " + "lambda: " * n + "quorvel_hole(v)",
    lambda n: "y = " + "(" * min(n, 190) + "quorvel_insert(t, v)" + ")" * min(n, 190),
    lambda n: "".join("    " * i + f"def f{i}(x__quorvel_arg__):\n" for i in range(min(n, 90)))
    + "    " * min(n, 90) + "quorvel_hole(b)\n",
]


@st.composite
def sources(draw):
    """Marker sources, with snippets put in and ranges cut out."""
    if draw(st.integers(0, 9)) == 0:
        return draw(st.sampled_from(DEEP))(draw(st.sampled_from([3, 300, 2900])))
    text = draw(st.sampled_from(POOL))
    for _ in range(draw(st.integers(0, 3))):
        at = draw(st.integers(0, len(text)))
        if draw(st.booleans()):
            text = text[:at] + draw(st.sampled_from(SNIPPETS)) + text[at:]
        else:
            text = text[:at] + text[at + draw(st.integers(1, 8)):]
    return text


# ---- arguments by parameter ----------------------------------------------

def odd():
    return st.sampled_from(ODD)


def texts():
    return st.one_of(st.text(max_size=12), st.sampled_from(["\ud800", "a\udfffb", StrSub("x"), "\x00", "é"]))


def wrong(world):
    """Values of a wrong type for any parameter."""
    return st.one_of(odd(), st.sampled_from(world.every_handle()))


def requests():
    fields = st.fixed_dictionaries({
        "name": st.sampled_from([None] + NAMES),
        "build_match": st.sampled_from(SELECTORS),
        "owner_match": st.sampled_from(SELECTORS),
        "target_inventory_kinds": st.lists(st.sampled_from(INVENTORY_KINDS), max_size=4),
        "identifier_bindings": st.one_of(st.none(), st.lists(st.tuples(
            st.integers(0, 8), st.sampled_from(NAMES), st.sampled_from(NAMES)), max_size=3)),
    })
    return fields.map(lambda f: query_request(**f))


def batch_entries(world, templates):
    common = {
        "name": st.sampled_from([None] + NAMES),
        "build_match": st.sampled_from(SELECTORS),
        "owner_match": st.sampled_from(SELECTORS),
        "allow_equivalent_demand_sites": st.booleans(),
    }
    composable = st.fixed_dictionaries({
        **common,
        "source_template": templates,
        "source_instance_name": st.sampled_from(["part", "", "a/b", "*"]),
        "operation_order": st.integers(-2**63 - 1, 2**63),
    }).map(lambda f: batch_entry("composable", **f))
    identifier = st.fixed_dictionaries({**common, "identifier": st.sampled_from(NAMES)}).map(
        lambda f: batch_entry("identifier", **f))
    external = st.fixed_dictionaries({**common, "value_token": st.integers(-1, 2**64)}).map(
        lambda f: batch_entry("external", **f))
    other = st.sampled_from(["gate", "", None]).map(batch_entry)
    return st.lists(st.one_of(composable, identifier, external, other), max_size=4)


def template_snapshots(world):
    rows = template_snapshot(records=[template_record(0), template_record(1, name="y", locator_id=1)],
                             locators=[template_locator(0), template_locator(1, parent=0)])
    return st.sampled_from(world.snapshots + [rows])


def ast_paths():
    segment = st.builds(str.__add__, st.sampled_from(SEGMENTS), st.sampled_from(INDEXES))
    return st.one_of(st.lists(segment, max_size=5).map("/".join), st.sampled_from([".", "", "/", "//"]))


def external_literals(keys):
    values = st.one_of(st.sampled_from(LITERALS), st.text(max_size=8))
    return st.dictionaries(keys, values, max_size=4)


def build_paths():
    return st.lists(st.sampled_from(["root", "a", "b", "c0"]), max_size=4)


def handle_strategies(world, kind):
    return st.sampled_from(world.own(kind)), st.one_of(st.sampled_from(world.foreign(kind)), wrong(world))


def argument(world, function, name):
    """(valid, near miss) strategies for parameter `name` of `function`."""
    huge = st.sampled_from([-1, -2**63 - 1, 2**63, 2**64 - 1, 2**64, 10**40, IntSub(3), Indexable(2), Indexable(-1)])
    if function == "assembly_state_append_edge" and name == "source":
        return handle_strategies(world, "occurrence")
    if function == "register_surface_bundle" and name == "engine":
        return st.just(world.bare), st.one_of(st.sampled_from([world.engine, world.closed]), wrong(world))
    if function == "engine_create" and name == "request":
        return st.sampled_from([None, {}, DictSub(a=1)]), odd()
    if function == "bench_parse_convert" and name == "iterations":
        # A benchmark runs as many times as asked: counts that end soon, or
        # that conversion refuses.
        return st.integers(1, 3), st.one_of(st.sampled_from([0, -1, 2**64, -2**64, 10**40]), odd().filter(
            lambda v: not isinstance(v, int) or v < 100 or v >= 2**64))
    kinds = {"handle": "engine", "left": "engine", "right": "engine", "engine": "engine", "state": "state",
             "template": "template", "source_template": "template", "occurrence": "occurrence", "target": "record",
             "record": "record", "edge": "edge", "overlay": "overlay", "workspace": "workspace"}
    if name in kinds:
        return handle_strategies(world, kinds[name])
    if name == "parent_occurrence":
        valid, near = handle_strategies(world, "occurrence")
        return st.one_of(st.none(), valid), near
    templates = st.one_of(st.sampled_from(world.templates), st.sampled_from(world.foreign("template")))
    count = len(world.occurrences)
    table = {
        "composable": (st.just(world.module), wrong(world)),
        "source": (sources(), st.one_of(texts(), wrong(world))),
        "filename": (st.sampled_from([None, "t.py", "<x>"]), st.one_of(texts(), wrong(world))),
        "line_number": (st.integers(1, 5), st.one_of(st.sampled_from([0, 2**32 - 1, 2**32]), huge, wrong(world))),
        "location_policy": (st.sampled_from(["native", "fix_missing"]), st.one_of(texts(), wrong(world))),
        "bundle": (st.just(valid_bundle()), st.one_of(mutated(valid_bundle()), wrong(world))),
        "snapshot": (template_snapshots(world), st.one_of(template_snapshots(world).flatmap(mutated), wrong(world))),
        "request": (requests(), st.one_of(requests().flatmap(mutated), wrong(world))),
        "requests": (batch_entries(world, templates),
                     st.one_of(batch_entries(world, st.one_of(templates, wrong(world))).flatmap(mutated), wrong(world))),
        "build_path": (build_paths(), st.one_of(build_paths().flatmap(mutated), texts(), wrong(world))),
        "template_record_index": (st.integers(0, 6), st.one_of(huge, wrong(world))),
        "locator_id": (st.integers(0, 24), st.one_of(huge, wrong(world))),
        "root_occurrence_index": (st.one_of(st.none(), st.integers(0, count)), st.one_of(huge, wrong(world))),
        "operation_key": (st.sampled_from(OPERATIONS), st.one_of(texts(), wrong(world))),
        "order": (st.integers(-3, 3), st.one_of(huge, st.sampled_from([-2**63, 2**63 - 1]), wrong(world))),
        "kind": (st.sampled_from(OVERLAY_KINDS), st.one_of(texts(), wrong(world))),
        "source_label": (st.sampled_from(NAMES), st.one_of(texts(), wrong(world))),
        "ast_path": (ast_paths(), st.one_of(texts(), wrong(world))),
        "expression_source": (st.sampled_from(LITERALS), st.one_of(texts(), wrong(world))),
        "external_literals": (external_literals(st.integers(0, 12)), st.one_of(external_literals(st.one_of(
            st.integers(-2, 2), huge, st.sampled_from([True, "0", None]))).map(DictSub), wrong(world))),
    }
    return table[name]


def call_documented(function, args, kwargs):
    """Calls the function and returns its result (None when it raised); fails
    on any outcome outside the error model."""
    try:
        return getattr(qn, function)(*args, **kwargs)
    except (UnicodeEncodeError, TypeError, OverflowError, SyntaxError, RecursionError):
        pass
    except ValueError as error:
        message = str(error)
        assert message.startswith(SCHEMA) or message.startswith(CONVERSION_VALUE_ERRORS), repr(error)
    except RuntimeError as error:
        assert str(error).startswith(STALE), repr(error)
    except BaseException as error:
        if isinstance(error, KeyboardInterrupt):
            raise
        pytest.fail(f"{function} raised {type(error).__name__}: {error}")


class AcceptingHost:
    """A lowering object that takes every call the replay makes."""

    def __init__(self, **fields):
        pass

    def __getattr__(self, name):
        return lambda **fields: None


@pytest.fixture
def lowering_host():
    """The host package the replay imports, for the length of one test."""
    names = ["quorvel", "quorvel.lower_engine", "quorvel.lower_engine.package_v2"]
    saved = {name: sys.modules.get(name) for name in names}
    for name in names:
        sys.modules[name] = types.ModuleType(name)
    sys.modules[names[-1]].LowerTemplatePackageV2 = AcceptingHost
    yield
    for name, module in saved.items():
        if module is None:
            sys.modules.pop(name, None)
        else:
            sys.modules[name] = module


@pytest.mark.parametrize("function", sorted(SIGNATURES))
@settings(max_examples=EXAMPLES, deadline=None, suppress_health_check=list(HealthCheck))
@given(data=st.data())
def test_calls_raise_only_documented_errors(lowering_host, function, data):
    world = World()
    # A few calls of any functions first, so that the call under test also
    # meets engines, states and workspaces that earlier calls changed.
    for earlier in data.draw(st.lists(st.sampled_from(sorted(SIGNATURES)), max_size=3), label="earlier calls"):
        world.keep(call_documented(earlier, *arguments(world, earlier, data)))
    call_documented(function, *arguments(world, function, data))
    # The calls released their engines: every open engine still answers.
    for engine in (world.engine, world.other, world.bare):
        if not engine.closed:
            qn.engine_snapshot(engine)


def arguments(world, function, data):
    """(args, kwargs) for one call of `function`."""
    parameters = list(inspect.signature(getattr(qn, function)).parameters.values())
    # Trailing parameters with defaults may be left out.
    if parameters and parameters[-1].default is not inspect.Parameter.empty:
        required = len([p for p in parameters if p.default is inspect.Parameter.empty])
        parameters = parameters[:data.draw(st.integers(required, len(parameters)), label=f"{function} arguments")]
    by_keyword = data.draw(st.booleans(), label="by keyword") if parameters else False
    values = []
    for p in parameters:
        valid, near_miss = argument(world, function, p.name)
        # Mostly valid arguments: a call with one bad argument reaches the
        # check of that argument.
        miss = data.draw(st.integers(0, 4), label=f"{p.name} is a near miss") == 4
        values.append(data.draw(near_miss if miss else valid, label=p.name))
    return ([], {p.name: v for p, v in zip(parameters, values)}) if by_keyword else (values, {})
