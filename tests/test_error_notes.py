"""Notes beside engine errors: which batch entry or occurrence failed and why.

The message and arguments of each error stay exactly as front ends match
them; the notes (BaseException.add_note) are checked line by line."""

import pytest

import _quorvel_native_engine as qn
from test_materialize import ARGS, BLOCK, EXPRESSION, PARAMS, State, build
from test_queries import BLOCK as BLOCK_HOLE
from test_queries import EXPR
from test_request_batch import BatchWorld, composition_bundle, entry

SCHEMA = "native schema error: "
FOUND_0 = SCHEMA + "expected exactly one candidate, found 0"
FOUND_2 = SCHEMA + "expected exactly one candidate, found 2"
COMPOSABLE_KINDS = "hole.block, hole.expr, hole.params, hole.elif, hole.positional_variadic, hole.named_variadic"
EXPRESSION_PRODUCTION = ("production.supply", "t", [], "quorvel.surface.expression.production")


def raised(call, message):
    """The ValueError `call` raises; its text and arguments are checked to be exactly `message`."""
    with pytest.raises(ValueError) as info:
        call()
    error = info.value
    assert type(error) is ValueError
    assert str(error) == message
    assert error.args == (message,)
    return error


def no_name(w):
    return [w.compose(name="bb")], FOUND_0, [
        'batch entry 0 (composable, name "bb")',
        'no record is named "bb"; closest live names of a fitting kind: ["b", "e"]']


def closest_external(w):
    return [entry("external", name="zed")], FOUND_0, [
        'batch entry 0 (external, name "zed")',
        'no record is named "zed"; closest live names of a fitting kind: ["z"]']


def nothing_live_of_the_kind(w):
    return [entry("external"), entry("external", name="q")], FOUND_0, [
        'batch entry 1 (external, name "q")',
        'no record is named "q"; no live record of a kind this request fills (external.bind) exists']


def wrong_kind(w):
    return [w.compose(name="n")], FOUND_0, [
        'batch entry 0 (composable, name "n")',
        f'record [0, 2] "n" (identifier.demand) at ["root"] is not of a kind this request fills ({COMPOSABLE_KINDS})']


def no_fitting_production(w):
    unusable = w.template(EXPRESSION_PRODUCTION)
    return [w.compose(name="b", source_template=unusable)], FOUND_0, [
        'batch entry 0 (composable, name "b")',
        'record [0, 0] "b" (hole.block) at ["root"] has surface "quorvel.surface.block.hole", which no production '
        'fits; production surfaces: ["quorvel.surface.expression.production"]']


def no_production_at_all(w):
    empty = w.template(("hole.block", "inner", [], BLOCK_HOLE))
    return [w.compose(name="b", source_template=empty)], FOUND_0, [
        'batch entry 0 (composable, name "b")',
        'record [0, 0] "b" (hole.block) at ["root"] has surface "quorvel.surface.block.hole", which no production '
        'fits; the source template has no production']


def satisfied_expression(w):
    expression = w.template(EXPRESSION_PRODUCTION)
    fill = w.compose(name="e", source_template=expression)
    return [fill, entry("identifier"), fill], FOUND_0, [
        'batch entry 2 (composable, name "e")',
        'record [0, 1] "e" (hole.expr) at ["root"] is already satisfied']


def build_selector(w):
    w.occurrence(w.root_template, ["other", "place"])
    return [w.compose(name="b", build_match=["*", "nowhere"])], FOUND_0, [
        'batch entry 0 (composable, name "b")',
        'record [0, 0] "b" (hole.block) at ["root"] does not match build_match ["*", "nowhere"]',
        'record [1, 0] "b" (hole.block) at ["other", "place"] does not match build_match ["*", "nowhere"]']


def owner_selector(w):
    return [entry("identifier", name="n", owner_match=["g"])], FOUND_0, [
        'batch entry 0 (identifier, name "n")',
        'record [0, 2] "n" (identifier.demand) at ["root"]: owner path ["f"] does not match owner_match ["g"]']


def renamed_then_satisfied(w):
    # a renamed record is found under its new name
    return [entry("identifier", identifier="g", name="n"), entry("identifier", name="g", owner_match=["f"])], \
        FOUND_0, [
            'batch entry 1 (identifier, name "g")',
            'record [0, 2] "g" (identifier.demand) at ["root"] is already satisfied']


def reasons_in_filing_order(w):
    # one record of the name per reason, listed in filing order
    t = w.template(("hole.block", "x", ["f"], BLOCK_HOLE), ("hole.expr", "x", ["h"], EXPR),
                   ("identifier.demand", "x", [], "quorvel.surface.identifier.demand"))
    o = w.occurrence(t, ["second"])
    qn.assembly_state_mark_satisfied(w.engine, w.state, w.record(o, 0))
    return [w.compose(name="x", owner_match=["f"])], FOUND_0, [
        'batch entry 0 (composable, name "x")',
        'record [1, 0] "x" (hole.block) at ["second"] is already satisfied',
        'record [1, 1] "x" (hole.expr) at ["second"]: owner path ["h"] does not match owner_match ["f"]',
        f'record [1, 2] "x" (identifier.demand) at ["second"] is not of a kind this request fills '
        f'({COMPOSABLE_KINDS})']


def many_records(w):
    for k in range(8):
        w.occurrence(w.root_template, ["copy", str(k)])
    return [w.compose(name="b", build_match=["elsewhere"])], FOUND_0, [
        'batch entry 0 (composable, name "b")',
        *[f'record [{o}, 0] "b" (hole.block) at {path} does not match build_match ["elsewhere"]'
          for o, path in [(0, '["root"]')] + [(k + 1, f'["copy", "{k}"]') for k in range(5)]],
        'and 3 more records']


def two_candidates(w):
    w.occurrence(w.root_template, ["elsewhere"])
    return [w.compose(name="b")], FOUND_2, [
        'batch entry 0 (composable, name "b")',
        'candidate record [0, 0] "b" (hole.block) at ["root"]',
        'candidate record [1, 0] "b" (hole.block) at ["elsewhere"]']


def equivalent_refused(w):
    # equivalence is asked for, but the sites' build paths differ
    w.occurrence(w.root_template, ["elsewhere"])
    return [w.compose(name="b", allow_equivalent_demand_sites=True)], FOUND_2, [
        'batch entry 0 (composable, name "b")',
        'candidate record [0, 0] "b" (hole.block) at ["root"]',
        'candidate record [1, 0] "b" (hole.block) at ["elsewhere"]']


def many_candidates(w):
    for k in range(7):
        w.occurrence(w.root_template, [str(k)])
    message = SCHEMA + "expected exactly one candidate, found 8"
    return [entry("external")], message, [
        'batch entry 0 (external, name any)',
        'candidate record [0, 3] "z" (external.bind) at ["root"]',
        *[f'candidate record [{k + 1}, 3] "z" (external.bind) at ["{k}"]' for k in range(5)],
        'and 2 more candidates']


def invalid_selector(w):
    # an error of the search itself names the entry only
    return [entry("external"), entry("identifier", build_match=["a/b"])], \
        SCHEMA + 'invalid path selector: reserved path selector character in "a/b"', [
            'batch entry 1 (identifier, name any)']


BATCH_FAILURES = [no_name, closest_external, nothing_live_of_the_kind, wrong_kind,
                  no_fitting_production, no_production_at_all, satisfied_expression, build_selector, owner_selector,
                  renamed_then_satisfied, reasons_in_filing_order, many_records, two_candidates, equivalent_refused,
                  many_candidates, invalid_selector]


@pytest.mark.parametrize("case", BATCH_FAILURES, ids=lambda case: case.__name__)
def test_batch_failure_notes(case):
    w = BatchWorld(composition_bundle())
    entries, message, notes = case(w)
    error = raised(lambda: w.apply(*entries), message)
    assert error.__notes__ == notes


def materialize_failures(engine):
    """(state, literals, message, expected notes) per failure family; `t(o)` is occurrence o's template id."""
    cases = []

    def add(case, literals, message, notes):
        s = build(engine, case)
        snap = qn.assembly_state_snapshot(engine, s.state)
        template = [o["template_id"] for o in snap["occurrences"]]
        cases.append((s, literals, SCHEMA + message, [n.format(t=template, r=s.records) for n in notes]))

    add({"occurrences": ["z = quorvel_hole(v)\n", "1", "2"],
         "edges": [(0, "v", 1, EXPRESSION), (0, "v", 2, EXPRESSION)]},
        {}, f"native recursive materializer expected one `{EXPRESSION}` edge",
        ['while materializing occurrence 0 at build path ["o0"] (template {t[0]})',
         f'while applying edge 0 ("{EXPRESSION}" into record {{r[0][v]}} "v", from occurrence 1)',
         f'while applying edge 1 ("{EXPRESSION}" into record {{r[0][v]}} "v", from occurrence 2)'])
    add({"occurrences": ["def f(x__quorvel_param_hole__, *a):\n    pass\n", "def quorvel_params(p, *r): pass\n"],
         "edges": [(0, "x", 1, PARAMS)]},
        {}, "native parameter splice would create multiple varargs",
        ['while materializing occurrence 0 at build path ["o0"] (template {t[0]})',
         f'while applying edge 0 ("{PARAMS}" into record {{r[0][x]}} "x", from occurrence 1)'])
    add({"occurrences": ["g(a, *quorvel_hole(s))\n"] + ["quorvel_funcargs(1)\n"] * 5 + ["quorvel_funcargs(k=2)\n"],
         "edges": [(0, "s", k, ARGS) for k in range(1, 7)]},
        {}, "native positional call-argument splice received keyword payloads",
        ['while materializing occurrence 0 at build path ["o0"] (template {t[0]})',
         *[f'while applying edge {k} ("{ARGS}" into record {{r[0][s]}} "s", from occurrence {k + 1})'
           for k in range(4)],
         "and 2 more edges of that operation on that record"])
    add({"occurrences": ["quorvel_hole(a)\nx = 1\n", "y = 2\n"],
         "edges": [(0, "a", 1, "quorvel.operation.rewrite_identifier")]},
        {}, "native recursive materializer cannot apply `quorvel.operation.rewrite_identifier`",
        ['while materializing occurrence 0 at build path ["o0"] (template {t[0]})',
         'while applying edge 0 ("quorvel.operation.rewrite_identifier" into record {r[0][a]} "a", '
         'from occurrence 1)'])
    # a failure inside a source occurrence names that occurrence, not its target
    add({"occurrences": ["quorvel_hole(a)\n", "x = 1\n"], "edges": [(0, "a", 1, BLOCK)],
         "overlays": [(1, 0, "gate", "lbl")]},
        {}, "native recursive materializer cannot apply `gate` overlay",
        ['while materializing occurrence 1 at build path ["o1"] (template {t[1]})',
         'while applying overlay 0 (kind "gate", label "lbl", on record 0 "__block__")'])
    add({"occurrences": ["x = e\n"], "overlays": [(0, 0, "identifier", "w"), (0, 0, "external", "e")]},
        {}, "native materializer is missing external literal",
        ['while materializing occurrence 0 at build path ["o0"] (template {t[0]})',
         'while applying overlay 1 (kind "external", label "e", on record 0 "__block__")'])
    add({"occurrences": ["x = e\n"], "overlays": [(0, 0, "external", "e")]},
        {0: "1; 2"}, "external literal source must contain exactly one expression",
        ['while materializing occurrence 0 at build path ["o0"] (template {t[0]})',
         'while applying overlay 0 (kind "external", label "e", on record 0 "__block__")'])
    add({"occurrences": ["quorvel_hole(a)\n", "quorvel_hole(b)\n"], "edges": [(0, "a", 1, BLOCK), (1, "b", 0, BLOCK)]},
        {}, "cycle detected while materializing native occurrence graph",
        ['occurrence 0 at build path ["o0"] (template {t[0]}) is reached again through its own edges'])
    # clean-up after the edges: the occurrence alone
    add({"occurrences": ["def f():\n    quorvel_pyimport(names=(x,))\n"]},
        {}, "native pyimport marker is missing module",
        ['while materializing occurrence 0 at build path ["o0"] (template {t[0]})'])
    return cases


def test_materialize_failure_notes(bundled):
    for s, literals, message, notes in materialize_failures(bundled):
        before = qn.assembly_state_snapshot(bundled, s.state)
        error = raised(lambda: s.materialize(literals), message)
        assert error.__notes__ == notes
        assert qn.assembly_state_snapshot(bundled, s.state) == before


def test_template_without_ir_names_the_source_occurrence(bundled):
    from test_template_store import snapshot as template_snapshot
    s = State(bundled)
    s.add("quorvel_hole(a)\n")
    template = qn.register_template_snapshot(bundled, template_snapshot())
    bare = qn.assembly_state_append_occurrence(bundled, s.state, template, ["bare"], s.occurrences[0])
    qn.assembly_state_append_edge(bundled, s.state, s.record(0, "a"), bare, BLOCK, 0)
    error = raised(lambda: s.materialize(), SCHEMA + "native template does not carry native parser IR")
    assert error.__notes__ == [f'while materializing occurrence 1 at build path ["bare"] (template {template.index})']
