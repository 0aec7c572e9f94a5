"""Random compositions over a small pool of templates: each one materializes
to a module that compiles, or fails with one of the engine's own errors, and
leaves the state as it was."""

import ast
import re

from hypothesis import HealthCheck, given, settings, strategies as st

import _quorvel_native_engine as qn
from conftest import valid_bundle

POOL = [
    # targets: holes of every kind
    "quorvel_pyimport(module=os)\ndef main(a, x__quorvel_param_hole__):\n    quorvel_hole(body)\n"
    "    return g(quorvel_hole(v), *quorvel_hole(args), **quorvel_hole(kw))\n",
    "def route(c):\n    if c == 0:\n        return 0\n    elif quorvel_elif(cases):\n        pass\n    else:\n        return -1\n",
    "with quorvel_hole(slot) as quorvel_fallback:\n    z = 0\nfor i in r:\n    quorvel_hole(loop)\n",
    # sources: productions and plain blocks, some with holes of their own
    "quorvel_import(x)\ny = x + 1\nquorvel_hole(more)\n",
    "quorvel_import(x)\nx * 2\n",
    "def quorvel_params(p, *, q=1): pass\n",
    "def quorvel_params(*r, **o): pass\n",
    "quorvel_funcargs(1, k=2)\n",
    "{'a': 1}",
    "def quorvel_elif():\n    if c == 1:\n        return 1\n",
    "def quorvel_elif():\n    quorvel_hole(branch)\n",
    "quorvel_pyimport(module=json, names=(dumps,))\ndef dumps():\n    pass\nprint(dumps)\n",
    "v = quorvel_ref('os.path')\nw = quorvel_ref(external=e)\nprint(e)\n",
    "",
]

OPERATIONS = [
    "quorvel.operation.splice_body_at_marker",
    "quorvel.operation.replace_expression",
    "quorvel.operation.append_clause",
    "quorvel.operation.splice_parameters",
    "quorvel.operation.splice_call_arguments",
    "quorvel.operation.rewrite_identifier",
]
OVERLAY_KINDS = ["identifier", "identifier_suffix", "external", "gate"]
LITERALS = ["1", "'os.path'", "(a, b)", "1 +", "x = 1", "1; 2"]

ENGINE = qn.engine_create()
qn.register_surface_bundle(ENGINE, valid_bundle())
TEMPLATES = [qn.register_template_package_v2_source(ENGINE, source) for source in POOL]
RECORDS = [len(qn.template_package_v2_snapshot(ENGINE, t)["records"]) for t in TEMPLATES]

# What a failure may look like: the engine's schema and stale-handle errors,
# and the parser's SyntaxError for a bad external literal.
DOCUMENTED = re.compile(r"^(ValueError: native schema error: |RuntimeError: native stale handle: |SyntaxError: )")


@st.composite
def compositions(draw):
    count = draw(st.integers(1, 6))
    templates = [draw(st.integers(0, len(POOL) - 1)) for _ in range(count)]
    edges = []
    for source in range(1, count):
        for _ in range(draw(st.integers(0, 2))):
            # mostly a parent before its child; sometimes any occurrence (cycles)
            target = draw(st.integers(0, source - 1) | st.integers(0, count - 1))
            record = draw(st.integers(0, RECORDS[templates[target]] - 1))
            edges.append((target, record, source, draw(st.sampled_from(OPERATIONS))))
    overlays = []
    for _ in range(draw(st.integers(0, 2))):
        target = draw(st.integers(0, count - 1))
        record = draw(st.integers(0, RECORDS[templates[target]] - 1))
        overlays.append((target, record, draw(st.sampled_from(OVERLAY_KINDS)), draw(st.sampled_from(["e", "y", "x"]))))
    literals = draw(st.dictionaries(st.integers(0, 2), st.sampled_from(LITERALS), max_size=2))
    return templates, edges, overlays, literals


def build(templates, edges, overlays):
    state = qn.assembly_state_create(ENGINE)
    occurrences = []
    for i, t in enumerate(templates):
        parent = occurrences[(i - 1) // 2] if i else None
        occurrences.append(qn.assembly_state_append_occurrence(ENGINE, state, TEMPLATES[t], [str(i)], parent))
    for target, record, source, operation in edges:
        handle = qn.assembly_state_record_handle(ENGINE, state, occurrences[target], record)
        qn.assembly_state_append_edge(ENGINE, state, handle, occurrences[source], operation, 0)
    for target, record, kind, label in overlays:
        handle = qn.assembly_state_record_handle(ENGINE, state, occurrences[target], record)
        qn.assembly_state_append_overlay(ENGINE, state, handle, kind, label)
    return state


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(compositions())
def test_random_compositions(composition):
    templates, edges, overlays, literals = composition
    state = build(templates, edges, overlays)
    before = qn.assembly_state_snapshot(ENGINE, state)
    try:
        module = qn.assembly_state_materialize_to_python_ast(ENGINE, state, literals)
    except Exception as error:  # every failure must be a documented one
        assert DOCUMENTED.match(f"{type(error).__name__}: {error}"), repr(error)
    else:
        assert type(module) is ast.Module
        compile(module, "<composed>", "exec")
        # the same state materializes to the same module every time
        again = qn.assembly_state_materialize_to_python_ast(ENGINE, state, literals)
        assert ast.dump(again) == ast.dump(module)
    assert qn.assembly_state_snapshot(ENGINE, state) == before
