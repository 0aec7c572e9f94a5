"""Every public function called with valid and nearly valid arguments: each
call returns or raises one of the error model's exceptions, never an
internal failure, a SystemError or anything else, and leaves its engine
usable.

Arguments come from a small world built afresh for every example (engines
with and without a surface bundle, a closed one, templates registered from
marker sources and from snapshots, an assembly state with occurrences,
records, edges and overlays, a workspace), mutated a little: keys dropped,
entries doubled, leaves replaced by wrong types, huge and negative ints,
lone surrogates, str, int and dict subclasses.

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
from test_queries import request as query_request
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
    "quorvel_funcargs(1, k=2)\n",
    "v = quorvel_ref('os.path')\nw = quorvel_ref(external=e)\nprint(e)\n",
    "quorvel_export(x__quorvel_arg__)\nz = g(quorvel_insert(t, v))\nquorvel_bind_external(b)\n",
    "quorvel_comment('c')\nwith quorvel_hole(slot) as quorvel_fallback:\n    z = 0\nfor i in r:\n    quorvel_hole(loop)\n",
    "def quorvel_elif():\n    if c == 1:\n        return 1\n",
    "x = quorvel_ref('a').quorvel_v\nf(quorvel_keep(n))\n",
    "",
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


class World:
    """Engines and handles of every kind, built the same way for every example."""

    def __init__(self):
        self.engine = self.bundled()
        self.templates = [qn.register_template_package_v2_source(self.engine, s) for s in POOL]
        extracted = qn.extract_template_snapshot(self.engine, POOL[0])
        self.templates.append(qn.register_template_snapshot(self.engine, extracted))
        self.snapshots = [extracted, template_snapshot()]
        self.state = qn.assembly_state_create(self.engine)
        self.occurrences, self.records = [], []
        for i, (t, parent) in enumerate([(0, None), (2, 0), (3, 0), (1, 1), (4, 0), (5, 2), (7, 0)]):
            parent_handle = self.occurrences[parent] if parent is not None else None
            self.occurrences.append(qn.assembly_state_append_occurrence(
                self.engine, self.state, self.templates[t], ["root", str(i)], parent_handle))
            count = len(qn.template_package_v2_snapshot(self.engine, self.templates[t])["records"])
            self.records += [qn.assembly_state_record_handle(self.engine, self.state, self.occurrences[-1], r)
                             for r in range(count)]
        self.edges = [
            qn.assembly_state_append_edge(self.engine, self.state, self.records[r], self.occurrences[o], op, 0)
            for r, o, op in [(0, 1, OPERATIONS[0]), (2, 4, OPERATIONS[1]), (3, 2, OPERATIONS[3]), (1, 6, OPERATIONS[0])]
        ]
        self.overlays = [
            qn.assembly_state_append_overlay(self.engine, self.state, self.records[r], kind, label)
            for r, kind, label in [(0, "identifier", "z"), (1, "external", "e"), (2, "gate", "g")]
        ]
        self.workspaces = [qn.materialization_workspace_create(self.engine, self.templates[t]) for t in (0, 5, 10)]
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
        return {
            "engine": [self.engine], "template": self.templates, "state": [self.state, self.state2],
            "occurrence": self.occurrences + [self.occurrence2], "record": self.records + [self.record2],
            "edge": self.edges, "overlay": self.overlays, "workspace": self.workspaces,
        }[kind]

    def foreign(self, kind):
        if kind == "engine":
            return [self.other, self.closed, self.bare]
        return [self.other_handles[kind], self.closed_handles[kind]]

    def every_handle(self):
        return [h for kind in ["engine", "template", "state", "occurrence", "record", "edge", "overlay", "workspace"]
                for h in self.own(kind)[:2] + self.foreign(kind)] + [self.module]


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


@st.composite
def sources(draw):
    """Marker sources, with snippets put in and ranges cut out."""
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


def texts(*valid):
    return st.one_of(st.sampled_from(valid), st.text(max_size=12), odd()) if valid else st.one_of(st.text(max_size=12), odd())


def u64s():
    return st.one_of(st.integers(0, 12), st.integers(-2**64, 2**65), odd())


def handles(world, kind):
    return st.one_of(st.sampled_from(world.own(kind)), st.sampled_from(world.foreign(kind)),
                     st.sampled_from(world.every_handle()), odd())


def requests(world):
    fields = st.fixed_dictionaries({
        "name": st.sampled_from([None] + NAMES),
        "build_match": st.sampled_from(SELECTORS),
        "owner_match": st.sampled_from(SELECTORS),
        "target_inventory_kinds": st.lists(st.sampled_from(INVENTORY_KINDS), max_size=4),
        "identifier_bindings": st.one_of(st.none(), st.lists(st.tuples(
            st.integers(0, 8), st.sampled_from(NAMES), st.sampled_from(NAMES)), max_size=3)),
    })
    return fields.map(lambda f: query_request(**f)).flatmap(mutated)


def batch_entries(world):
    common = {
        "name": st.sampled_from([None] + NAMES),
        "build_match": st.sampled_from(SELECTORS),
        "owner_match": st.sampled_from(SELECTORS),
        "allow_equivalent_demand_sites": st.booleans(),
    }
    composable = st.fixed_dictionaries({
        **common,
        "source_template": handles(world, "template"),
        "source_instance_name": st.sampled_from(["part", "", "a/b", "*"]),
        "operation_order": st.integers(-2**63 - 1, 2**63),
    }).map(lambda f: batch_entry("composable", **f))
    identifier = st.fixed_dictionaries({**common, "identifier": st.sampled_from(NAMES)}).map(
        lambda f: batch_entry("identifier", **f))
    external = st.fixed_dictionaries({**common, "value_token": st.integers(-1, 2**64)}).map(
        lambda f: batch_entry("external", **f))
    other = st.sampled_from(["gate", "", None]).map(batch_entry)
    return st.lists(st.one_of(composable, identifier, external, other), max_size=4).flatmap(mutated)


def bundles():
    return mutated(valid_bundle())


def template_snapshots(world):
    rows = st.just(template_snapshot(records=[template_record(0), template_record(1, name="y", locator_id=1)],
                                     locators=[template_locator(0), template_locator(1, parent=0)]))
    return st.one_of(st.sampled_from(world.snapshots), rows).flatmap(mutated)


def ast_paths():
    segment = st.builds(str.__add__, st.sampled_from(SEGMENTS), st.sampled_from(INDEXES))
    return st.one_of(st.lists(segment, max_size=5).map("/".join), st.sampled_from([".", "", "/", "//"]), texts())


def external_literals():
    keys = st.one_of(st.integers(-2, 12), st.sampled_from([2**64, -2**64, 10**40, IntSub(1), True, "0", None]))
    values = st.one_of(st.sampled_from(LITERALS), st.text(max_size=8), odd())
    return st.one_of(st.dictionaries(keys, values, max_size=4), st.builds(DictSub, st.dictionaries(keys, values, max_size=2)),
                     odd())


def build_paths():
    parts = st.sampled_from(["root", "a", "", "*", "?", "a/b", "\ud800", StrSub("s"), 1, None, b"x"])
    return st.one_of(st.lists(parts, max_size=4), st.lists(parts, max_size=4).map(tuple), texts("root"), odd())


def argument(world, function, name):
    """The strategy for parameter `name` of `function`."""
    if function == "assembly_state_append_edge" and name == "source":
        return handles(world, "occurrence")
    if function == "engine_create" and name == "request":
        return st.one_of(st.none(), st.just({}), st.just(DictSub(a=1)), odd())
    if function == "bench_parse_convert" and name == "iterations":
        # A benchmark runs as many times as asked: only counts that end soon,
        # or that conversion refuses.
        return st.one_of(st.integers(-2, 3), st.sampled_from([2**64, -2**64, 10**40]), odd().filter(
            lambda v: not isinstance(v, int) or v < 100 or v >= 2**64))
    table = {
        "handle": lambda: handles(world, "engine"),
        "left": lambda: handles(world, "engine"),
        "right": lambda: handles(world, "engine"),
        "engine": lambda: handles(world, "engine"),
        "state": lambda: handles(world, "state"),
        "template": lambda: handles(world, "template"),
        "source_template": lambda: handles(world, "template"),
        "occurrence": lambda: handles(world, "occurrence"),
        "parent_occurrence": lambda: st.one_of(st.none(), handles(world, "occurrence")),
        "target": lambda: handles(world, "record"),
        "record": lambda: handles(world, "record"),
        "edge": lambda: handles(world, "edge"),
        "overlay": lambda: handles(world, "overlay"),
        "workspace": lambda: handles(world, "workspace"),
        "composable": lambda: st.one_of(st.just(world.module), st.sampled_from(world.every_handle()), odd()),
        "source": lambda: st.one_of(sources(), texts()),
        "filename": lambda: st.one_of(st.none(), texts("t.py", "<x>")),
        "line_number": lambda: st.one_of(st.integers(-2, 5), st.sampled_from([2**32 - 1, 2**32, 2**64]), odd()),
        "location_policy": lambda: texts("native", "fix_missing", "none"),
        "bundle": bundles,
        "snapshot": lambda: template_snapshots(world),
        "request": lambda: requests(world),
        "requests": lambda: batch_entries(world),
        "build_path": build_paths,
        "template_record_index": u64s,
        "locator_id": u64s,
        "root_occurrence_index": lambda: st.one_of(st.none(), u64s()),
        "operation_key": lambda: texts(*OPERATIONS),
        "order": lambda: st.one_of(st.integers(-2**63 - 2, 2**63 + 2), odd()),
        "kind": lambda: texts(*OVERLAY_KINDS),
        "source_label": lambda: texts(*NAMES),
        "ast_path": ast_paths,
        "expression_source": lambda: texts(*LITERALS),
        "external_literals": external_literals,
    }
    return table[name]()


def call_documented(function, args, kwargs):
    """Calls the function; fails on any outcome outside the error model."""
    try:
        getattr(qn, function)(*args, **kwargs)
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
    parameters = list(inspect.signature(getattr(qn, function)).parameters.values())
    # Trailing parameters with defaults may be left out.
    if parameters and parameters[-1].default is not inspect.Parameter.empty:
        keep = data.draw(st.integers(len([p for p in parameters if p.default is inspect.Parameter.empty]),
                                     len(parameters)), label="parameters passed")
        parameters = parameters[:keep]
    by_keyword = data.draw(st.booleans(), label="by keyword") if parameters else False
    values = [data.draw(argument(world, function, p.name), label=p.name) for p in parameters]
    args, kwargs = ([], {p.name: v for p, v in zip(parameters, values)}) if by_keyword else (values, {})
    call_documented(function, args, kwargs)
    # The call released its engine: every open engine still answers.
    for engine in (world.engine, world.other, world.bare):
        if not engine.closed:
            qn.engine_snapshot(engine)
