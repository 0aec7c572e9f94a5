"""Compose a small notes service from templates, the way a front end does.

A root template holds the service's skeleton with its holes; small templates
supply handlers, dispatch branches, parameters, an expression and call
arguments. One request batch records the whole composition, the plan shows
what materializing it involves, and the materialized module is compiled and
run.
"""

import ast
from typing import TYPE_CHECKING

import _quorvel_native_engine as qn

if TYPE_CHECKING:  # the request types exist for type checkers only
    from _quorvel_native_engine import ComposableRequest, ExternalRequest, IdentifierRequest, _HoleKind

# The root template. Every `quorvel_` name is a marker that the engine finds
# and removes; the rest is the program.
SERVICE = '''\
"""A notes service: requests come in as (method, path, body, user), replies leave as JSON."""
quorvel_pyimport(module=json, names=(dumps,))
quorvel_import(handle)

notes = []


def dumps():
    return "; ".join(notes) or "(no notes)"


quorvel_hole(handlers)


def handle(method, path, request__quorvel_param_hole__):
    if path == "/dump":
        reply = {"dump": dumps()}
    elif quorvel_elif(routes):
        pass
    else:
        reply = {"error": f"no route for {method} {path}"}
    envelope = quorvel_hole(envelope)
    encode = quorvel_ref(external=encoder)
    return encode(envelope, **quorvel_hole(encoding))


def main(requests):
    for method, path, body, user in requests:
        print(f"{method} {path} -> {handle(method, path, body, user=user)}")
'''
# What the markers above declare:
#   quorvel_pyimport(...)           a managed import: `from json import dumps`. The
#                                   service's own `dumps` (the /dump route) collides
#                                   with it; hygiene moves the local one aside.
#   quorvel_import(handle)          an identifier demand: the front end names the entry point.
#   quorvel_hole(handlers)          a block hole at module level, for handler functions.
#   request__quorvel_param_hole__   a parameter hole in the signature.
#   elif quorvel_elif(routes):      an elif hole: dispatch branches are appended here.
#   quorvel_hole(envelope)          an expression hole.
#   quorvel_ref(external=encoder)   an external: its value is given at materialization.
#   **quorvel_hole(encoding)        a call-argument hole (keyword arguments).

# The pieces. A template whose only statement is an expression produces an
# expression; `def quorvel_elif` produces a dispatch branch; `def
# quorvel_params` produces parameters; `quorvel_funcargs(...)` produces call
# arguments; any other template produces a block of statements.
PIECES: dict[str, str] = {
    "handlers": '''\
def add_note(text, user):
    notes.append(f"{text} ({user})")
    return {"added": len(notes)}


def list_notes():
    return {"notes": notes}
''',
    "post_notes": '''\
def quorvel_elif():
    if method == "POST" and path == "/notes":
        reply = add_note(body, user)
''',
    "get_notes": '''\
def quorvel_elif():
    if method == "GET" and path == "/notes":
        reply = list_notes()
''',
    "request": 'def quorvel_params(body="", *, user="guest"): pass\n',
    "envelope": '{"ok": "error" not in reply, "user": user, **reply}\n',
    "encoding": "quorvel_funcargs(sort_keys=True)\n",
}

# Which piece fills which hole, in the order the batch applies them. The two
# dispatch branches go to the same elif hole; they end up in this order.
FILLS: list[tuple[str, str]] = [
    ("handlers", "handlers"),
    ("post_notes", "routes"),
    ("get_notes", "routes"),
    ("request", "request"),
    ("envelope", "envelope"),
    ("encoding", "encoding"),
]

# The traffic the composed service serves: (method, path, body, user).
REQUESTS: list[tuple[str, str, str, str]] = [
    ("POST", "/notes", "buy milk", "ada"),
    ("POST", "/notes", "call Bob", "grace"),
    ("GET", "/notes", "", "ada"),
    ("GET", "/dump", "", "guest"),
    ("DELETE", "/notes", "", "ada"),
]

# The vocabulary: a surface per kind of hole and of production, a rule that
# lets each production kind fill its kind of hole, and every operation a plan
# may name (it refuses operations the bundle does not register).
FAMILIES: list[tuple[str, str]] = [
    ("block.hole", "block.production"),
    ("expression.hole", "expression.production"),
    ("parameter.hole", "parameter.production"),
    ("elif.target", "elif.production"),
    ("funcargs.hole", "funcargs.production"),
]
OPERATIONS: list[str] = [
    "splice_body_at_marker", "replace_expression", "splice_parameters", "append_clause", "splice_call_arguments",
    "rewrite_identifier", "lower_external_ref",
    "rename_if_collides", "managed_import_request", "strip_marker", "keep_name", "gate_no_unresolved",
]
HOLE_KINDS: list["_HoleKind"] = [
    "hole.block", "hole.expr", "hole.params", "hole.elif", "hole.positional_variadic", "hole.named_variadic",
]


def main() -> None:
    engine = qn.engine_create()
    qn.register_surface_bundle(engine, {
        "schema_version": 1,
        "surfaces": [{"surface_key": f"quorvel.surface.{surface}", "version": 1, "summary": surface}
                     for family in FAMILIES for surface in family],
        "operations": [{"operation_key": f"quorvel.operation.{key}", "version": 1, "summary": key}
                       for key in OPERATIONS],
        "patterns": [],
        "compatibility_rules": [
            {"target_surface_key": f"quorvel.surface.{hole}",
             "production_surface_key": f"quorvel.surface.{production}",
             "predicate": {"target_expectations": [{"field_name": "state", "expected_value": "live"}],
                           "production_expectations": []},
             "result_policy": {"policy_key": "accept", "summary": f"{production} fills {hole}"}}
            for hole, production in FAMILIES],
        "bundle_key": "notes-service",
        "bundle_signature": "notes-service-1",
    })

    # Registering from source keeps each template's tree, which
    # materialization copies, and its package rows, which the plan reads.
    service = qn.register_template_package_v2_source(engine, SERVICE, "service.py")
    pieces = {name: qn.register_template_package_v2_source(engine, source, f"{name}.py")
              for name, source in PIECES.items()}

    state = qn.assembly_state_create(engine)
    qn.assembly_state_append_occurrence(engine, state, service, ["service"])
    # Queries and plans name a record [occurrence, record index]; these are
    # the root's, by name and kind.
    records = qn.assembly_state_snapshot(engine, state)["records"]
    holes = {tuple(record["record_id"]): f"{record['resource_name']} ({record['inventory_kind']})"
             for record in records}

    # Which holes could each piece fill? Every template also produces a block,
    # and an expression can stand for call arguments, so several pieces fit
    # more than one hole: that is why each batch entry below names its hole.
    print("holes each piece can fill (candidate query):")
    for name, template in pieces.items():
        found = qn.assembly_state_query_composable_candidates(engine, state, template, {
            "name": None, "build_match": None, "owner_match": None,
            "target_inventory_kinds": HOLE_KINDS, "identifier_bindings": None,
        })
        fits = [holes[tuple(candidate["target_record"])] for candidate in found["candidates"]]
        print(f"  {name:<11} {', '.join(fits)}")

    # The whole composition in one batch: one occurrence and one edge per
    # piece, then an identifier (the entry point's name) and an external
    # value (the encoder), each an overlay on the root.
    # Every entry looks for its hole by name, anywhere in the state.
    batch: list[ComposableRequest | IdentifierRequest | ExternalRequest] = [
        {"resource_kind": "composable", "name": hole, "build_match": None, "owner_match": None,
         "allow_equivalent_demand_sites": False, "source_template": pieces[piece], "source_instance_name": piece,
         "operation_order": order}
        for order, (piece, hole) in enumerate(FILLS)
    ]
    batch.append({"resource_kind": "identifier", "name": "handle", "build_match": None, "owner_match": None,
                  "allow_equivalent_demand_sites": False, "identifier": "serve"})
    batch.append({"resource_kind": "external", "name": "encoder", "build_match": None, "owner_match": None,
                  "allow_equivalent_demand_sites": False, "value_token": 0})
    result = qn.assembly_state_apply_request_batch(engine, state, batch)
    print(f"\nbatch: {result['diagnostic_summary']['request_count']} requests applied")
    # The external's value is keyed by its overlay, reported in its event.
    encoder_event = result["events"][-1]
    assert encoder_event["kind"] == "external"
    encoder_overlay = encoder_event["overlay_id"]

    # The plan: what materializing from the root involves. Block, elif,
    # parameter and argument holes keep accepting fills, so the gate still
    # counts them as live; an expression hole, an identifier and an external
    # are satisfied by their one fill.
    plan = qn.assembly_state_materialization_plan_snapshot(engine, state, None)
    paths = {occurrence["occurrence_id"]: "/".join(occurrence["build_path"])
             for occurrence in qn.assembly_state_snapshot(engine, state)["occurrences"]}
    print("\noperation stream (every edge, then every overlay):")
    for op in plan["operation_stream"]:
        if op["overlay_id"] is None:
            source = f"from {paths[op['source_occurrence_id']]}"
        else:
            source = f"{op['captures']['overlay_kind']} {op['captures']['source_label']!r}"
        key = op["operation_key"].removeprefix("quorvel.operation.")
        print(f"  {key:<22} {holes[tuple(op['target_record_id'])]:<32} {source}")
    print("\nhygiene stream:")
    for entry in plan["hygiene_stream"]:
        key = entry["operation_key"].removeprefix("quorvel.operation.")
        captures = [f"{name}={value}" for name, value in entry["captures"].items() if name != "root_occurrence_id"]
        print(f"  {key:<22} {', '.join(captures)}")

    # The external's value is Python source. A dotted-name string becomes a
    # reference to that name once hygiene has run, so "dumps" here is the
    # managed import from json, not the service's own `dumps` that moved aside.
    module = qn.assembly_state_materialize_to_python_ast(engine, state, {encoder_overlay: '"dumps"'})
    print("\ngenerated source:")
    print(ast.unparse(module))

    code = compile(module, "notes_service.py", "exec")
    namespace: dict[str, object] = {"__name__": "notes_service"}
    exec(code, namespace)
    run = namespace["main"]
    assert callable(run)
    print("\nrunning it:")
    run(REQUESTS)


if __name__ == "__main__":
    main()
