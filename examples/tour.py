"""A short tour of what the native engine does so far."""

import ast

import _quorvel_native_engine as qn

TEMPLATE = """\
def handler(request):
    quorvel_hole(before)
    response = compute(request, quorvel_hole(argument), *quorvel_hole(extra))
    return response
"""

PACKAGED = """\
quorvel_pyimport(module=os.path, names=(join,))
def handler(request, limit=10):
    for item in quorvel_for(range(3)):
        quorvel_hole(step)
    return join(quorvel_ref("settings.root")._, request)
"""

OPERATIONS = [
    "quorvel.operation.gate_no_unresolved", "quorvel.operation.keep_name",
    "quorvel.operation.managed_import_request", "quorvel.operation.rename_if_collides",
    "quorvel.operation.strip_marker", "quorvel.operation.splice_body_at_marker",
    "quorvel.operation.replace_expression", "quorvel.operation.rewrite_identifier",
]
SURFACES = ["block.hole", "block.production", "expression.hole", "expression.production"]


def compose() -> None:
    """Grow a composition with a query and a batch, read its plan,
    materialize it, and apply its block edge to a workspace."""
    engine = qn.engine_create()
    live: list[qn.FieldExpectation] = [{"field_name": "state", "expected_value": "live"}]
    qn.register_surface_bundle(engine, {
        "schema_version": 1,
        "surfaces": [{"surface_key": f"quorvel.surface.{s}", "version": 1, "summary": s} for s in SURFACES],
        "operations": [{"operation_key": k, "version": 1, "summary": k} for k in OPERATIONS],
        "patterns": [],
        "compatibility_rules": [
            {"target_surface_key": f"quorvel.surface.{kind}.hole",
             "production_surface_key": f"quorvel.surface.{kind}.production",
             "predicate": {"target_expectations": live, "production_expectations": []},
             "result_policy": {"policy_key": "accept", "summary": f"{kind}s fill {kind} holes"}}
            for kind in ("block", "expression")],
        "bundle_key": "compose",
        "bundle_signature": "compose-signature-1",
    })
    root = qn.register_template_package_v2_source(engine, PACKAGED, "root.py")
    body = qn.register_template_package_v2_source(engine, "log(item)\ntotal += item\n", "body.py")
    state = qn.assembly_state_create(engine)
    root_occurrence = qn.assembly_state_append_occurrence(engine, state, root, ["root"])

    request: qn.CandidateRequest = {"name": None, "build_match": ["root"], "owner_match": None,
                                    "target_inventory_kinds": ["hole.block"], "identifier_bindings": None}
    found = qn.assembly_state_query_composable_candidates(engine, state, body, request)
    print("holes the body template could fill:", [c["target_record"] for c in found["candidates"]])

    result = qn.assembly_state_apply_request_batch(engine, state, [{
        "resource_kind": "composable", "source_template": body, "source_instance_name": "body",
        "operation_order": 0, "name": "step", "build_match": ["root"], "owner_match": None,
        "allow_equivalent_demand_sites": False}])
    event = result["events"][0]
    assert event["kind"] == "composable"
    print("batch:", result["diagnostic_summary"], "->", event["operation_key"], "edge", event["edge_id"],
          "from", event["source_build_path"])

    plan = qn.assembly_state_materialization_plan_snapshot(engine, state, 0)
    print("plan operations:", [op["operation_key"] for op in plan["operation_stream"]])
    print("plan hygiene:", [(h["operation_key"], h["captures"].get("final_local_name")) for h in plan["hygiene_stream"]])

    # The whole state in one call: every occurrence reachable from the root
    # materialized bottom-up, its edges applied, its markers cleaned up.
    module = qn.assembly_state_materialize_to_python_ast(engine, state, {})
    compile(module, "<composed>", "exec")
    # It compiles, but it is not finished Python: the quorvel_for loop is
    # the front end's to unroll.
    print("the whole composition, materialized (the quorvel_for loop is left for the front end to unroll):")
    print("    " + ast.unparse(module).replace("\n", "\n    "))

    # The same edge, applied by hand to a workspace: a copy of the root
    # template's tree that receives the body's statements.
    hole = qn.assembly_state_record_handle(engine, state, root_occurrence, event["target_record"][1])
    edge = qn.assembly_state_append_edge(engine, state, hole, event["source_occurrence_handle"],
                                         event["operation_key"], 0)
    workspace = qn.materialization_workspace_create(engine, root)
    qn.materialization_workspace_apply_block_edge(engine, workspace, state, edge)
    print("the root template with its block hole filled:")
    print("    " + qn.materialization_workspace_to_source(engine, workspace).replace("\n", "\n    "))

    # An identifier overlay renames a placeholder everywhere it names it.
    counter = qn.register_template_package_v2_source(engine, "quorvel_import(n)\nn += 1\nprint(n, obj.n)\n")
    occurrence = qn.assembly_state_append_occurrence(engine, state, counter, ["counter"])
    overlay = qn.assembly_state_append_overlay(
        engine, state, qn.assembly_state_record_handle(engine, state, occurrence, 0), "identifier", "total")
    renamed = qn.materialization_workspace_create(engine, counter)
    qn.materialization_workspace_apply_identifier_overlay(engine, renamed, state, overlay)
    print("renamed:", qn.materialization_workspace_to_source(engine, renamed).replace("\n", " | "))


def main() -> None:
    print("engine version:", qn.version())
    caps = qn.capabilities()
    print("parser backend:", caps["parser_backend"])
    print("features:", len(caps["engine_features"]), "e.g.", ", ".join(caps["engine_features"][:3]))
    print("self test:", qn.self_test())

    engine = qn.engine_create()
    print("new engine:", qn.engine_snapshot(engine))

    bundle: qn.SurfaceBundle = {
        "schema_version": 1,
        "surfaces": [
            {"surface_key": "quorvel.surface.block.hole", "version": 1, "summary": "a block hole"},
            {"surface_key": "quorvel.surface.block.production", "version": 1, "summary": "a block"},
        ],
        "operations": [
            {
                "operation_key": "quorvel.operation.splice_body_at_marker",
                "version": 1,
                "summary": "splice a block where the marker stands",
            }
        ],
        "patterns": [],
        "compatibility_rules": [
            {
                "target_surface_key": "quorvel.surface.block.hole",
                "production_surface_key": "quorvel.surface.block.production",
                "predicate": {
                    "target_expectations": [{"field_name": "state", "expected_value": "live"}],
                    "production_expectations": [],
                },
                "result_policy": {"policy_key": "accept", "summary": "blocks fill block holes"},
            }
        ],
        "bundle_key": "tour",
        "bundle_signature": "tour-signature-1",
    }
    qn.register_surface_bundle(engine, bundle)
    snapshot = qn.surface_bundle_snapshot(engine)
    print("surface bundle:", snapshot["bundle_key"], [s["surface_key"] for s in snapshot["surfaces"]])
    print("engine after registration:", qn.engine_snapshot(engine))

    # Every check has a documented error; a second bundle is refused.
    try:
        qn.register_surface_bundle(engine, bundle)
    except ValueError as error:
        print("second registration refused:", error)

    # Our own parser, run without the interpreter lock, and its ast bridge.
    source = "def area(r):\n    return 3.14159 * r ** 2\n"
    module = qn.compile_composable(source, "area.py")
    print("compiled:", module)
    print("node counts:", module.node_counts())
    tree = qn.parse_module(source)
    print("same tree as ast.parse:", ast.dump(tree, include_attributes=True) == ast.dump(ast.parse(source), include_attributes=True))
    print("back to source:", module.to_source().replace("\n", " | "))
    namespace: dict[str, object] = {}
    exec(compile(qn.parse_module("total = sum(i * i for i in range(10))"), "<tour>", "exec"), namespace)
    print("compiled and ran a parsed tree: total =", namespace["total"])
    bench = qn.bench_parse_convert(source * 50, 20)
    per_parse = bench["native_parse_seconds"] / bench["iterations"]
    per_copy = bench["artifact_copy_seconds"] / bench["iterations"]
    print(f"bench: {bench['source_bytes']} bytes, parse {per_parse * 1e6:.1f} us, ast objects {per_copy * 1e6:.1f} us")
    try:
        qn.parse_module("x = (", "broken.py")
    except SyntaxError as error:
        print("syntax error:", error)

    # A template: its inventory of holes and productions, each at an AST path.
    inventory = qn.extract_template_snapshot(engine, TEMPLATE, "handler.py")
    print("template key:", inventory["templates"][0]["template_key"])
    for record, locator in zip(inventory["records"], inventory["locators"]):
        print(f"  {record['inventory_kind']:<26} {record['resource_name']:<10} at {locator['ast_path']}")
    template = qn.register_template_snapshot(engine, inventory)
    state = qn.assembly_state_create(engine)
    occurrence = qn.assembly_state_append_occurrence(engine, state, template, ["Template"])
    hole = qn.assembly_state_record_handle(engine, state, occurrence, 0)
    qn.assembly_state_mark_satisfied(engine, state, hole)
    composed = qn.assembly_state_snapshot(engine, state)
    print("occurrence:", composed["occurrences"][0])
    print("live records:", [r["resource_name"] for r in composed["records"] if r["state"]["visible"]])
    print("by kind:", {row["key"]: len(row["records"]) for row in qn.assembly_state_index_snapshot(engine, state)["by_inventory_kind"]})

    # The same template registered from source keeps its tree and a package:
    # scopes, every marker with its flags, managed imports, loops to unroll.
    packaged = qn.register_template_package_v2_source(engine, PACKAGED, "packaged.py")
    package = qn.template_package_v2_snapshot(engine, packaged)
    print("package:", package["schema"], "with", len(package["string_table"]), "strings")
    for scope in package["scopes"]:
        print(f"  scope {scope['scope_kind']:<9} {'/'.join(scope['owner_path']) or '.':<8} binds {scope['local_bindings']}")
    for marker in package["markers"]:
        print(f"  marker {marker['marker_kind']:<9} {marker['ast_path']:<36} {marker['flags']}")
    print("  managed imports:", [(m["module_path"], m["final_local_name"]) for m in package["managed_imports"]])
    print("  unrolled loop over a", package["unroll_markers"][0]["domain_shape"], package["unroll_markers"][0]["flags"])

    compose()

    qn.engine_close(engine)
    try:
        qn.engine_snapshot(engine)
    except RuntimeError as error:
        print("closed engine:", error)


if __name__ == "__main__":
    main()
