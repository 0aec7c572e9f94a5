"""Engines, owner ids, closing, and the handle classes."""

import pytest

import _quorvel_native_engine as qn

SNAPSHOT_KEYS = [
    "engine_epoch",
    "owner_id",
    "kind",
    "index",
    "generation",
    "closed",
    "surface_bundle_registered",
    "surface_count",
    "operation_count",
    "pattern_count",
]


def owner_id(engine):
    return engine.snapshot()["owner_id"]


def test_new_engine_snapshot():
    snapshot = qn.engine_snapshot(qn.engine_create())
    assert list(snapshot) == SNAPSHOT_KEYS
    assert {k: v for k, v in snapshot.items() if k != "owner_id"} == {
        "engine_epoch": 1,
        "kind": "engine",
        "index": 0,
        "generation": 0,
        "closed": False,
        "surface_bundle_registered": False,
        "surface_count": 0,
        "operation_count": 0,
        "pattern_count": 0,
    }
    assert type(snapshot["closed"]) is bool and type(snapshot["owner_id"]) is int


def test_owner_ids_are_consecutive():
    first, second = qn.engine_create(), qn.engine_create()
    assert owner_id(second) - owner_id(first) == 1


class DictSubclass(dict):
    pass


@pytest.mark.parametrize("request_value", [None, {}, {"anything": [1, 2]}, DictSubclass(a=1)])
def test_engine_create_accepts_dicts_and_none(request_value):
    assert isinstance(qn.engine_create(request_value), qn.EngineHandle)
    assert isinstance(qn.engine_create(request=request_value), qn.EngineHandle)


@pytest.mark.parametrize("request_value", [[], (), "x", 0, object()])
def test_engine_create_refuses_other_requests_without_drawing_an_id(request_value):
    before = owner_id(qn.engine_create())
    with pytest.raises(ValueError, match=r"^native schema error: engine_create request must be a dict or None$"):
        qn.engine_create(request_value)
    assert owner_id(qn.engine_create()) == before + 1


def test_close_lifecycle():
    engine = qn.engine_create()
    assert (engine.engine_epoch, engine.kind, engine.generation, engine.closed) == (1, "engine", 0, False)
    assert qn.engine_close(engine) is None
    assert (engine.generation, engine.closed) == (1, True)
    with pytest.raises(RuntimeError, match=r"^native stale handle: engine handle is already closed$"):
        qn.engine_close(engine)
    with pytest.raises(RuntimeError, match=r"^native stale handle: engine handle is already closed$"):
        qn.engine_snapshot(engine)
    snapshot = engine.snapshot()
    assert list(snapshot) == SNAPSHOT_KEYS
    assert snapshot["closed"] is True and snapshot["generation"] == 1
    assert engine.generation == 1  # a failed second close changes nothing


def test_assert_same_owner():
    a, b = qn.engine_create(), qn.engine_create()
    assert qn.engine_assert_same_owner(a, a) is True
    with pytest.raises(RuntimeError, match=r"^native stale handle: handle belongs to another native engine$"):
        qn.engine_assert_same_owner(a, b)
    qn.engine_close(b)
    for left, right in [(a, b), (b, a), (b, b)]:
        with pytest.raises(RuntimeError, match=r"^native stale handle: engine handle is already closed$"):
            qn.engine_assert_same_owner(left, right)


def test_engine_handle_has_no_owner_or_index_attribute():
    engine = qn.engine_create()
    for name in ["owner_id", "index"]:
        with pytest.raises(AttributeError):
            getattr(engine, name)
    with pytest.raises(AttributeError):
        engine.closed = True


# Attributes each class declares, in declaration order, and whether it has snapshot().
HANDLE_CLASSES = [
    ("NativeMaterializationWorkspaceHandle", ["kind", "generation"], False),
    ("NativeTemplateHandle", ["kind", "index"], True),
    ("NativeAssemblyStateHandle", ["kind", "index"], True),
    ("NativeOccurrenceHandle", ["kind", "index", "state_index"], True),
    ("NativeEdgeHandle", ["kind", "index", "state_index"], True),
    ("NativeOverlayHandle", ["kind", "index", "state_index"], True),
    ("NativeRecordHandle", ["kind", "occurrence_index", "template_record_index"], True),
    ("EngineHandle", ["engine_epoch", "kind", "generation", "closed"], True),
]


@pytest.mark.parametrize("name,attributes,has_snapshot", HANDLE_CLASSES)
def test_handle_class_members(name, attributes, has_snapshot):
    cls = getattr(qn, name)
    declared = [k for k, v in vars(cls).items() if type(v).__name__ == "getset_descriptor"]
    assert declared == attributes
    assert hasattr(cls, "snapshot") == has_snapshot
    assert "owner_id" not in vars(cls)
    assert cls.__module__ == "_quorvel_native_engine"
