"""Surface bundle reading, validation, registration and snapshots."""

import copy

import pytest

import _quorvel_native_engine as qn
from conftest import valid_bundle


def surface(key):
    return {"surface_key": key, "version": 1, "summary": ""}


def operation(key):
    return {"operation_key": key, "version": 1, "summary": ""}


def pattern(**fields):
    entry = copy.deepcopy(valid_bundle()["patterns"][0])
    entry.update(fields)
    return entry


def rule(**fields):
    entry = copy.deepcopy(valid_bundle()["compatibility_rules"][0])
    entry.update(fields)
    return entry


def without(mapping, key):
    return {k: v for k, v in mapping.items() if k != key}


SCHEMA_ERRORS = [
    ({"schema_version": 2}, "unsupported surface bundle schema"),
    ({}, "missing field: schema_version"),
    ({"schema_version": -1}, "schema_version must be an unsigned integer"),
    ({"schema_version": "1"}, "schema_version must be an unsigned integer"),
    ({"schema_version": 2**32}, "schema_version must be an unsigned integer"),
    ({"schema_version": 1.0}, "schema_version must be an unsigned integer"),
    ({"schema_version": 1}, "missing field: surfaces"),
    (valid_bundle(surfaces=[["surface_key"]]), "surfaces entries must be dicts"),
    (valid_bundle(surfaces="ab"), "surfaces entries must be dicts"),
    (valid_bundle(surfaces=[without(surface("s"), "version")]), "missing field: version"),
    (valid_bundle(surfaces=[dict(surface("s"), version=2**32)]), "version must be an unsigned integer"),
    (valid_bundle(surfaces=[dict(surface("s"), summary=None)]), "summary must be a string"),
    (valid_bundle(operations=[dict(operation("o"), operation_key=b"o")]), "operation_key must be a string"),
    (valid_bundle(patterns=[pattern(enabled=1)]), "enabled must be a bool"),
    (valid_bundle(patterns=[pattern(diagnostic_only=None)]), "diagnostic_only must be a bool"),
    (valid_bundle(patterns=[pattern(template_key="")]), "pattern template_key must not be empty"),
    (valid_bundle(patterns=[without(pattern(template_key=""), "summary")]), "missing field: summary"),
    (valid_bundle(compatibility_rules=[rule(predicate=[])]), "predicate must be a dict"),
    (valid_bundle(compatibility_rules=[without(rule(), "result_policy")]), "missing field: result_policy"),
    (
        valid_bundle(compatibility_rules=[rule(predicate={"target_expectations": [{"expected_value": "x"}]})]),
        "missing field: field_name",
    ),
    (
        valid_bundle(compatibility_rules=[rule(predicate={"target_expectations": []})]),
        "missing field: production_expectations",
    ),
    (
        valid_bundle(compatibility_rules=[rule(result_policy={"policy_key": 1, "summary": "s"})]),
        "policy_key must be a string",
    ),
    # Duplicates are reported before references, surfaces before operations before patterns.
    (
        valid_bundle(surfaces=[surface(k) for k in "abab"] + [surface("b")], patterns=[pattern(surface_key="zz")]),
        'duplicate surface keys: ["a", "b"]',
    ),
    (
        valid_bundle(operations=[operation("o"), operation("o")], patterns=[pattern(), pattern()]),
        'duplicate operation keys: ["o"]',
    ),
    (valid_bundle(patterns=[pattern(), pattern(pattern_key="p2"), pattern()]), 'duplicate pattern keys: ["p1"]'),
    (
        valid_bundle(surfaces=[surface('q"\\\n\r\t\x01é'), surface('q"\\\n\r\t\x01é')]),
        'duplicate surface keys: ["q\\"\\\\\\n\\r\\t\\u{1}é"]',
    ),
    (
        valid_bundle(patterns=[pattern(surface_key="nope", operation_key="nope")]),
        "pattern references unknown surface: nope",
    ),
    (valid_bundle(patterns=[pattern(operation_key="nope")]), "pattern references unknown operation: nope"),
    (
        valid_bundle(patterns=[pattern(operation_key="nope")], compatibility_rules=[rule(target_surface_key="x")]),
        "pattern references unknown operation: nope",
    ),
    (
        valid_bundle(compatibility_rules=[rule(target_surface_key="x", production_surface_key="y")]),
        "rule references unknown target surface: x",
    ),
    (valid_bundle(compatibility_rules=[rule(production_surface_key="y")]), "rule references unknown production surface: y"),
    # The two key strings are read last.
    (without(valid_bundle(), "bundle_key"), "missing field: bundle_key"),
    (without(valid_bundle(surfaces=[surface("a"), surface("a")]), "bundle_key"), 'duplicate surface keys: ["a"]'),
    (valid_bundle(bundle_signature=7), "bundle_signature must be a string"),
]


@pytest.mark.parametrize("bundle,detail", SCHEMA_ERRORS)
def test_invalid_bundles(engine, bundle, detail):
    with pytest.raises(ValueError) as info:
        qn.register_surface_bundle(engine, bundle)
    assert str(info.value) == f"native schema error: {detail}"
    assert qn.engine_snapshot(engine)["surface_bundle_registered"] is False


def test_iteration_errors_pass_through_unchanged(engine):
    with pytest.raises(TypeError, match="'int' object is not iterable"):
        qn.register_surface_bundle(engine, valid_bundle(surfaces=5))

    def failing():
        yield surface("a")
        raise KeyError("from the caller")

    with pytest.raises(KeyError, match="from the caller"):
        qn.register_surface_bundle(engine, valid_bundle(surfaces=failing()))


EXPECTED_SNAPSHOT = {
    "bundle_key": "bundle",
    "bundle_signature": "sig-1",
    "compatibility_rules": [
        {
            "predicate": {
                "production_expectations": [],
                "target_expectations": [{"expected_value": "live", "field_name": "state"}],
            },
            "production_surface_key": "quorvel.surface.block.production",
            "result_policy": {"policy_key": "accept", "summary": "blocks fill block holes"},
            "target_surface_key": "quorvel.surface.block.hole",
        }
    ],
    "operations": [{"operation_key": "quorvel.operation.splice_body_at_marker", "summary": "splice", "version": 1}],
    "patterns": [
        {
            "diagnostic_only": False,
            "enabled": True,
            "operation_key": "quorvel.operation.splice_body_at_marker",
            "pattern_key": "p1",
            "summary": "pattern one",
            "surface_key": "quorvel.surface.block.production",
            "template_key": "t1",
            "version": 3,
        }
    ],
    "schema_version": 1,
    "surfaces": [
        {"summary": "block hole", "surface_key": "quorvel.surface.block.hole", "version": 1},
        {"summary": "block", "surface_key": "quorvel.surface.block.production", "version": 2},
        {"summary": "call args", "surface_key": "quorvel.surface.funcargs.hole", "version": 1},
        {"summary": "expr", "surface_key": "quorvel.surface.expression.production", "version": 1},
    ],
}


def key_orders(value):
    """Every dict's key order, recursively, so that order differences are caught."""
    if isinstance(value, dict):
        return [list(value), {k: key_orders(v) for k, v in value.items()}]
    if isinstance(value, list):
        return [key_orders(v) for v in value]
    return None


def test_register_and_snapshot(engine):
    returned = qn.register_surface_bundle(engine, valid_bundle())
    stored = qn.surface_bundle_snapshot(engine)
    for snapshot in (returned, stored):
        assert snapshot == EXPECTED_SNAPSHOT
        assert key_orders(snapshot) == key_orders(EXPECTED_SNAPSHOT)
    assert stored is not returned
    counts = qn.engine_snapshot(engine)
    assert (counts["surface_bundle_registered"], counts["surface_count"], counts["operation_count"],
            counts["pattern_count"]) == (True, 4, 1, 1)


def test_snapshot_round_trips(engine):
    snapshot = qn.register_surface_bundle(engine, valid_bundle())
    assert qn.register_surface_bundle(qn.engine_create(), snapshot) == snapshot


def test_any_iterable_and_dict_subclasses_are_accepted(engine):
    class Bundle(dict):
        pass

    bundle = valid_bundle()
    bundle["surfaces"] = tuple(bundle["surfaces"])
    bundle["operations"] = iter(bundle["operations"])
    snapshot = qn.register_surface_bundle(engine, Bundle(bundle))
    assert snapshot == EXPECTED_SNAPSHOT


def test_empty_bundle(engine):
    bundle = valid_bundle(surfaces=[], operations=[], patterns=[], compatibility_rules=[])
    snapshot = qn.register_surface_bundle(engine, bundle)
    assert snapshot["surfaces"] == snapshot["operations"] == snapshot["patterns"] == []
    assert snapshot["compatibility_rules"] == []


def test_second_registration(engine):
    qn.register_surface_bundle(engine, valid_bundle())
    with pytest.raises(ValueError, match=r"^native schema error: missing field: schema_version$"):
        qn.register_surface_bundle(engine, {})
    with pytest.raises(ValueError, match=r"^native schema error: surface bundle is already registered$"):
        qn.register_surface_bundle(engine, valid_bundle(bundle_key="other"))
    assert qn.surface_bundle_snapshot(engine)["bundle_key"] == "bundle"


def test_snapshot_before_registration_and_after_close(engine):
    with pytest.raises(ValueError, match=r"^native schema error: surface bundle has not been registered$"):
        qn.surface_bundle_snapshot(engine)
    qn.engine_close(engine)
    # The closed engine is reported before the bundle is read.
    for call in (lambda: qn.surface_bundle_snapshot(engine), lambda: qn.register_surface_bundle(engine, {})):
        with pytest.raises(RuntimeError, match=r"^native stale handle: engine handle is already closed$"):
            call()
