"""A short tour of what the native engine does so far."""

import _quorvel_native_engine as qn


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

    qn.engine_close(engine)
    try:
        qn.engine_snapshot(engine)
    except RuntimeError as error:
        print("closed engine:", error)


if __name__ == "__main__":
    main()
