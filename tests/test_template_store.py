"""Template registration from structural-inventory snapshots, and the listings."""

import pytest

import _quorvel_native_engine as qn
from conftest import valid_bundle

SCHEMA = "quorvel.structural-inventory.v1"


def locator(i, path="body[0]", parent=None, **fields):
    entry = {
        "ast_path": path,
        "authored_summary": f"loc {i}",
        "locator_id": i,
        "materialization_anchor": "copy-block",
        "parent_locator_id": parent,
        "role_key": "production.block",
        "template_id": 0,
    }
    entry.update(fields)
    return entry


def record(i, name="x", kind="hole.expr", owner=(), surface="quorvel.surface.expression.hole", locator_id=None, **fields):
    entry = {
        "code_owner": list(owner),
        "inventory_kind": kind,
        "locator_id": i if locator_id is None else locator_id,
        "occurrence_id": 0,
        "record_id": [0, i],
        "resource_name": name,
        "semantic_summary": f"{kind} name={name} owner=. build_path=.",
        "state": {"satisfied": False, "visible": True},
        "surface_key": surface,
        "template_record_id": i,
    }
    entry.update(fields)
    return entry


def snapshot(records=None, locators=None, key="template:0123456789abcdef", **overrides):
    records = [record(0)] if records is None else records
    locators = [locator(0)] if locators is None else locators
    result = {
        "schema": SCHEMA,
        "surface_bundle": {},
        "templates": [
            {
                "record_count": len(records),
                "source_summary": f"compile line=1 records={len(records)}",
                "template_id": 0,
                "template_key": key,
            }
        ],
        "locators": locators,
        "occurrences": [],
        "records": records,
        "edges": [],
        "overlays": [],
        "materialization": {},
        "diagnostics": [],
    }
    result.update(overrides)
    return result


@pytest.fixture
def ready():
    engine = qn.engine_create()
    qn.register_surface_bundle(engine, valid_bundle())
    return engine


def listing(engine):
    state = qn.assembly_state_create(engine)
    full = qn.assembly_state_snapshot(engine, state)
    return full["templates"], full["locators"]


def test_register_returns_template_handles(ready):
    first = qn.register_template_snapshot(ready, snapshot())
    second = qn.register_template_snapshot(ready, snapshot())
    assert isinstance(first, qn.NativeTemplateHandle)
    assert (first.kind, first.index, second.index) == ("template", 0, 1)
    assert first.snapshot() == {"owner_id": ready.snapshot()["owner_id"], "kind": "template", "index": 0, "generation": 0}
    templates, locators = listing(ready)
    assert [t["template_id"] for t in templates] == [0, 1]
    assert [l["locator_id"] for l in locators] == [0, 1]


def with_templates(entries):
    result = snapshot()
    result["templates"] = entries
    return result


ERRORS = [
    (snapshot(schema=SCHEMA + "2"), "unsupported template snapshot schema"),
    ({"templates": []}, "missing field: schema"),
    (snapshot(schema=1), "schema must be a string"),
    (with_templates([]), "template snapshot must contain exactly one template"),
    (with_templates([{}, {}]), "template snapshot must contain exactly one template"),
    (with_templates([{}, {}]) | {"locators": [1]}, "template snapshot must contain exactly one template"),
    (with_templates([[]]), "templates entries must be dicts"),
    (snapshot(locators=[locator(0), locator(2)]), "template locators must be ordered by local locator_id"),
    (snapshot(locators=[{k: v for k, v in locator(0).items() if k != "parent_locator_id"}]), "missing field: parent_locator_id"),
    (snapshot(locators=[locator(0, parent=-1)]), "parent_locator_id must be an unsigned integer or None"),
    (snapshot(locators=[locator(0, role_key=None)]), "role_key must be a string"),
    (snapshot(locators=[locator(0, locator_id=-1)]), "locator_id must be an unsigned integer"),
    (snapshot(records=[record(0, record_id=[0, 1], template_record_id=1)]),
     "template records must use local record ids [0, template_record_id]"),
    (snapshot(records=[record(0, record_id=[0, 0, 0])]), "template records must use local record ids [0, template_record_id]"),
    (snapshot(records=[record(0, record_id=[1, 0])]), "template records must use local record ids [0, template_record_id]"),
    (snapshot(records=[record(0, record_id=[0, "0"])]), "record_id entries must be unsigned integers"),
    (snapshot(records=[record(0, template_record_id=3)]), "template records must be ordered by template_record_id"),
    (snapshot(records=[record(0, owner=["a", 1])]), "code_owner entries must be strings"),
    (snapshot(records=[record(0, surface_key=None)]), "surface_key must be a string"),
    (snapshot(records=[record(0), record(1)]) | {"templates": [{"record_count": 3, "source_summary": "s", "template_key": "k"}]},
     "template record_count does not match records length"),
    (snapshot(records=[record(0)], locators=[locator(0)]) | {"templates": [{"record_count": 1, "source_summary": "s"}]},
     "missing field: template_key"),
]


@pytest.mark.parametrize("bad,detail", ERRORS)
def test_registration_errors(ready, bad, detail):
    with pytest.raises(ValueError) as info:
        qn.register_template_snapshot(ready, bad)
    assert str(info.value) == f"native schema error: {detail}"
    assert listing(ready)[0] == []  # nothing was appended


def test_bundle_and_engine_checks_come_first():
    engine = qn.engine_create()
    with pytest.raises(ValueError, match=r"^native schema error: surface bundle has not been registered$"):
        qn.register_template_snapshot(engine, snapshot(schema="other"))
    qn.engine_close(engine)
    with pytest.raises(RuntimeError, match=r"^native stale handle: engine handle is already closed$"):
        qn.register_template_snapshot(engine, snapshot())
    with pytest.raises(TypeError, match=r"^argument 'snapshot': 'list' object is not an instance of 'dict'$"):
        qn.register_template_snapshot(qn.engine_create(), [])


def test_listings_use_global_locator_ids(ready):
    a = snapshot(records=[record(0, locator_id=2)], locators=[locator(0), locator(1, parent=0), locator(2)], key="A")
    b = snapshot(records=[], locators=[locator(0, path="body[1]"), locator(1, parent=0)], key="B")
    qn.register_template_snapshot(ready, a)
    qn.register_template_snapshot(ready, b)
    templates, locators = listing(ready)
    assert templates == [
        {"record_count": 1, "source_summary": "compile line=1 records=1", "template_id": 0, "template_key": "A"},
        {"record_count": 0, "source_summary": "compile line=1 records=0", "template_id": 1, "template_key": "B"},
    ]
    assert [list(t) for t in templates] == [["record_count", "source_summary", "template_id", "template_key"]] * 2
    assert [(l["locator_id"], l["parent_locator_id"], l["template_id"]) for l in locators] == [
        (0, None, 0), (1, 0, 0), (2, None, 0), (3, None, 1), (4, 3, 1),
    ]
    assert list(locators[4]) == [
        "ast_path", "authored_summary", "locator_id", "materialization_anchor", "parent_locator_id", "role_key", "template_id",
    ]
    assert locators[3]["ast_path"] == "body[1]"


def test_empty_template_and_iterables(ready):
    handle = qn.register_template_snapshot(ready, snapshot(records=[], locators=[]))
    assert handle.index == 0
    odd = snapshot(records=[record(0, owner=("C", "m"), record_id=(0, 0))], locators=(locator(0),))
    odd["records"] = iter(odd["records"])
    qn.register_template_snapshot(ready, odd)
    templates, locators = listing(ready)
    assert [t["record_count"] for t in templates] == [0, 1]
    assert [l["locator_id"] for l in locators] == [0]


def test_unknown_template_handle_in_another_engine(ready):
    handle = qn.register_template_snapshot(ready, snapshot())
    other = qn.engine_create()
    qn.register_surface_bundle(other, valid_bundle())
    state = qn.assembly_state_create(other)
    with pytest.raises(RuntimeError, match=r"^native stale handle: handle belongs to another native engine$"):
        qn.assembly_state_append_occurrence(other, state, handle, [])
