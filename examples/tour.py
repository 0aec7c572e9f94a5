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


def main() -> None:
    print("engine version:", qn.version())
    caps = qn.capabilities()
    print("parser backend:", caps["parser_backend"])
    print("features:", len(caps["engine_features"]), "e.g.", ", ".join(caps["engine_features"][:3]))
    print("self test:", qn.self_test())

    engine = qn.engine_create()
    print("new engine:", qn.engine_snapshot(engine))

    bundle = {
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
    namespace = {}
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
    snapshot = qn.extract_template_snapshot(engine, TEMPLATE, "handler.py")
    print("template key:", snapshot["templates"][0]["template_key"])
    for record, locator in zip(snapshot["records"], snapshot["locators"]):
        print(f"  {record['inventory_kind']:<26} {record['resource_name']:<10} at {locator['ast_path']}")
    template = qn.register_template_snapshot(engine, snapshot)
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
        print(f"  marker {marker['marker_kind']:<9} {marker['ast_path']:<28} {marker['flags']}")
    print("  managed imports:", [(m["module_path"], m["final_local_name"]) for m in package["managed_imports"]])
    print("  unrolled loop over a", package["unroll_markers"][0]["domain_shape"], package["unroll_markers"][0]["flags"])

    qn.engine_close(engine)
    try:
        qn.engine_snapshot(engine)
    except RuntimeError as error:
        print("closed engine:", error)


if __name__ == "__main__":
    main()
