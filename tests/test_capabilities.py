"""version(), capabilities() and self_test()."""

import _quorvel_native_engine as qn

CAPABILITY_KEYS = [
    "abi_schema_version",
    "version",
    "backend_label",
    "build_profile",
    "engine_features",
    "supported_bundle_schema_versions",
    "supported_snapshot_schema_versions",
    "supported_operation_primitives",
    "artifact_kinds",
    "parser_backend",
    "parser_grammar_version",
    "parsing_releases_gil",
    "materialization_releases_gil",
]


def test_version():
    assert qn.version() == "1.0.7"


def test_capabilities_content():
    caps = qn.capabilities()
    assert list(caps) == CAPABILITY_KEYS
    assert caps["abi_schema_version"] == 1
    assert caps["version"] == qn.version()
    assert isinstance(caps["backend_label"], str) and caps["backend_label"]
    assert isinstance(caps["build_profile"], str) and caps["build_profile"]
    features = caps["engine_features"]
    assert len(features) == 42 and len(set(features)) == 42
    assert all(f.startswith("native.") and f.endswith(".v1") for f in features)
    assert features[0] == "native.extension.v1"
    assert features[2] == "native.parser_ir.v1"
    assert features[16] == "native.materialization_workspace.v1"
    assert features[27] == "native.lower_template_package_v2.v1"
    assert features[-1] == "native.self_native.no_pydict_snapshots.v1"
    assert caps["supported_bundle_schema_versions"] == [1]
    assert caps["supported_snapshot_schema_versions"] == [1]
    assert caps["supported_operation_primitives"] == []
    assert caps["artifact_kinds"] == ["python_ast"]
    assert caps["parser_grammar_version"] == "python-3-compatible"
    assert caps["parsing_releases_gil"] is True
    assert caps["materialization_releases_gil"] is False
    if hasattr(qn, "parser_backend"):
        assert caps["parser_backend"] == qn.parser_backend()


def test_capabilities_are_fresh_objects():
    first, second = qn.capabilities(), qn.capabilities()
    assert first == second
    assert first is not second
    assert first["engine_features"] is not second["engine_features"]
    first["engine_features"].clear()
    assert len(qn.capabilities()["engine_features"]) == 42


def test_self_test_draws_an_owner_id():
    before = qn.engine_snapshot(qn.engine_create())["owner_id"]
    assert qn.self_test() is True
    after = qn.engine_snapshot(qn.engine_create())["owner_id"]
    assert after - before == 2
