"""Template packages v2: extraction from source, registration, and the
package dict read back from a registered template.

Every package extracted here also goes through `check_package`, which checks
the dict's shape, the interning tables and the ids, and compares the locator
and record rows with `extract_template_snapshot` on the same source."""

import hashlib

import pytest

import _quorvel_native_engine as qn
from conftest import check_in_child, on_small_stack, valid_bundle

SIGNATURE = valid_bundle()["bundle_signature"]
SCHEMA = "quorvel.lower-template-package.v2"
FUNCTIONS = [
    "extract_template_package_v2_snapshot",
    "register_template_package_v2_source",
    "template_package_v2_snapshot",
    "lower_template_package_v2_from_registered_template",
]

PACKAGE_KEYS = [
    "schema", "surface_bundle_signature", "template_key", "source_summary", "string_table", "path_table",
    "ast_path_table", "binding_sets", "locators", "records", "scopes", "markers", "pyimport_markers",
    "managed_imports", "comment_markers", "ref_markers", "unroll_markers",
]
ROW_KEYS = {
    "binding_sets": ["binding_set_id", "names"],
    "locators": ["ast_path", "authored_summary", "locator_id", "materialization_anchor", "parent_locator_id",
                 "role_key"],
    "records": ["flags", "inventory_kind", "locator_id", "operation_key", "owner_path", "resource_name",
                "semantic_summary", "surface_key", "template_record_id"],
    "scopes": ["arguments", "ast_path", "local_bindings", "owner_path", "parent_scope_id", "scope_id", "scope_kind",
               "start_line"],
    "markers": ["ast_path", "flags", "marker_id", "marker_kind", "operation_key", "owner_path", "resource_name",
                "scope_id", "source_name", "source_order", "statement_path"],
    "pyimport_markers": ["as_name", "flags", "marker_id", "module_path", "names", "pyimport_marker_id"],
    "managed_imports": ["final_local_name", "flags", "managed_import_id", "marker_id", "module_path",
                        "original_symbol", "scope_id", "source_order"],
    "comment_markers": ["comment_marker_id", "flags", "marker_id", "payload"],
    "ref_markers": ["context", "flags", "literal_path", "marker_id", "ref_kind", "ref_marker_id", "sentinel_attr"],
    "unroll_markers": ["body_path", "domain_ast_path", "domain_shape", "flags", "iter_ast_path", "marker_id",
                       "orelse_path", "statement_path", "target_ast_path", "target_bindings", "unroll_marker_id"],
}
ROW_ID = {
    "binding_sets": "binding_set_id", "locators": "locator_id", "records": "template_record_id",
    "scopes": "scope_id", "markers": "marker_id", "pyimport_markers": "pyimport_marker_id",
    "managed_imports": "managed_import_id", "comment_markers": "comment_marker_id",
    "ref_markers": "ref_marker_id", "unroll_markers": "unroll_marker_id",
}
FLAGS = {
    "markers": {"call_context", "decorator_context", "definitional_context", "identifier_context",
                "is_statement_marker", "is_metadata_marker", "explicit_bind_enabled", "outer_bind_enabled"},
    "pyimport_markers": {"plain_import", "from_import", "dynamic_module"},
    "managed_imports": {"plain_import", "from_import", "dynamic_module"},
    "comment_markers": {"strip_for_executable", "preserve_for_commented_source"},
    "ref_markers": {"value_form", "sentinel_attribute"},
    "unroll_markers": {"statement_context", "for_statement", "has_else", "invalid_signature", "simple_target",
                       "unsupported_target", "literal_domain", "external_domain_candidate"},
}


def template_key(source):
    return "template:" + hashlib.sha256(source.encode("utf-8")).hexdigest()[:16]


def check_package(package):
    """Shape, tables and ids of a package dict; every value a row names is an
    entry of the table that row field refers to."""
    assert list(package) == PACKAGE_KEYS
    assert package["schema"] == SCHEMA
    strings, paths, ast_paths = package["string_table"], package["path_table"], package["ast_path_table"]
    assert strings[:3] == [package["surface_bundle_signature"], package["template_key"], package["source_summary"]]
    assert all(isinstance(s, str) for s in strings + ast_paths)
    assert all(isinstance(p, list) and all(isinstance(s, str) for s in p) for p in paths)
    for table in (strings, ast_paths, [tuple(p) for p in paths], [tuple(b["names"]) for b in package["binding_sets"]]):
        assert len(set(table)) == len(table), table
    sets = [b["names"] for b in package["binding_sets"]]
    for names in sets:
        assert names == sorted(set(names)) and set(names) <= set(strings)
    for key, keys in ROW_KEYS.items():
        for position, row in enumerate(package[key]):
            assert list(row) == keys, key
            assert row[ROW_ID[key]] == position, key
            assert set(row.get("flags", ())) <= FLAGS.get(key, set()), (key, row)

    def string(value, optional=False):
        assert (optional and value == "") or value in strings, value

    def path(value, optional=False):
        assert (optional and value is None) or value in paths, value

    for row in package["locators"]:
        assert row["ast_path"] in ast_paths and row["parent_locator_id"] is None
        for name in ("role_key", "authored_summary", "materialization_anchor"):
            string(row[name])
    for row in package["records"]:
        assert (row["flags"], row["operation_key"], row["locator_id"]) == ([], "", row["template_record_id"])
        for name in ("inventory_kind", "surface_key", "semantic_summary"):
            string(row[name])
        string(row["resource_name"], optional=True)
        path(row["owner_path"])
    for row in package["scopes"]:
        string(row["scope_kind"])
        assert row["ast_path"] in ast_paths and row["local_bindings"] in sets and row["arguments"] in sets
        assert set(row["arguments"]) <= set(row["local_bindings"])
        path(row["owner_path"])
        assert (row["parent_scope_id"] is None) == (row["scope_id"] == 0)
    for row in package["markers"]:
        assert row["source_order"] == row["marker_id"] and row["operation_key"] == row["source_name"]
        for name in ("marker_kind", "source_name"):
            string(row[name])
        string(row["resource_name"], optional=True)
        path(row["owner_path"])
        assert row["ast_path"] in ast_paths and row["statement_path"] in ast_paths
        assert ("is_statement_marker" in row["flags"]) == (row["ast_path"] == row["statement_path"])
        assert row["scope_id"] < len(package["scopes"])
        assert package["scopes"][row["scope_id"]]["owner_path"] == row["owner_path"]
    for row in package["pyimport_markers"]:
        path(row["module_path"], optional=True)
        for name in row["names"]:
            string(name)
        string(row["as_name"], optional=True)
        assert package["markers"][row["marker_id"]]["marker_kind"] == "pyimport"
    for row in package["managed_imports"]:
        marker = package["markers"][row["marker_id"]]
        assert (row["source_order"], row["scope_id"]) == (marker["source_order"], marker["scope_id"])
        path(row["module_path"], optional=True)
        if row["original_symbol"] is not None:
            string(row["original_symbol"])
        string(row["final_local_name"])
    for row in package["comment_markers"]:
        assert row["flags"] == ["strip_for_executable", "preserve_for_commented_source"]
        assert package["markers"][row["marker_id"]]["marker_kind"] == "comment"
        string(row["payload"])
    for row in package["ref_markers"]:
        assert package["markers"][row["marker_id"]]["source_name"] == "quorvel_ref"
        for name in ("ref_kind", "context"):
            string(row[name])
        if row["sentinel_attr"] is not None:
            string(row["sentinel_attr"])
        path(row["literal_path"], optional=True)
    for row in package["unroll_markers"]:
        marker = package["markers"][row["marker_id"]]
        assert (marker["source_name"], marker["ast_path"]) == ("quorvel_for", row["iter_ast_path"])
        for name in ("statement_path", "iter_ast_path", "target_ast_path", "body_path", "domain_ast_path"):
            assert row[name] in ast_paths
        assert row["orelse_path"] is None or row["orelse_path"] in ast_paths
        string(row["domain_shape"])
        assert row["target_bindings"] in sets


def same_inventory(package, snapshot):
    """The package's template, locator and record rows against the
    structural-inventory snapshot of the same source."""
    template = snapshot["templates"][0]
    assert (package["template_key"], package["source_summary"]) == (template["template_key"], template["source_summary"])
    assert package["surface_bundle_signature"] == snapshot["surface_bundle"]["bundle_signature"]
    assert package["locators"] == [
        {"ast_path": l["ast_path"], "authored_summary": l["authored_summary"], "locator_id": l["locator_id"],
         "materialization_anchor": l["materialization_anchor"], "parent_locator_id": None, "role_key": l["role_key"]}
        for l in snapshot["locators"]
    ]
    assert package["records"] == [
        {"flags": [], "inventory_kind": r["inventory_kind"], "locator_id": r["locator_id"], "operation_key": "",
         "owner_path": r["code_owner"], "resource_name": r["resource_name"], "semantic_summary": r["semantic_summary"],
         "surface_key": r["surface_key"], "template_record_id": r["template_record_id"]}
        for r in snapshot["records"]
    ]


def extract(engine, source, *args, **kwargs):
    package = qn.extract_template_package_v2_snapshot(engine, source, *args, **kwargs)
    check_package(package)
    same_inventory(package, qn.extract_template_snapshot(engine, source, *args, **kwargs))
    return package


def test_functions_are_exported():
    assert [name for name in FUNCTIONS if not callable(getattr(qn, name, None))] == []


# --- whole packages, table by table -----------------------------------------------


def locator(i, path, summary, anchor, role):
    return {"ast_path": path, "authored_summary": summary, "locator_id": i, "materialization_anchor": anchor,
            "parent_locator_id": None, "role_key": role}


def record(i, kind, surface, name, owner):
    owner_text = "/".join(owner) or "."
    return {"flags": [], "inventory_kind": kind, "locator_id": i, "operation_key": "", "owner_path": owner,
            "resource_name": name, "semantic_summary": f"{kind} name={name} owner={owner_text} build_path=.",
            "surface_key": surface, "template_record_id": i}


def scope(i, kind, path, parent, owner, line, arguments, local):
    return {"arguments": arguments, "ast_path": path, "local_bindings": local, "owner_path": owner,
            "parent_scope_id": parent, "scope_id": i, "scope_kind": kind, "start_line": line}


def marker(i, kind, source, path, statement, resource, owner, scope_id, flags):
    return {"ast_path": path, "flags": flags, "marker_id": i, "marker_kind": kind, "operation_key": source,
            "owner_path": owner, "resource_name": resource, "scope_id": scope_id, "source_name": source,
            "source_order": i, "statement_path": statement}


def binding_sets(*names):
    return [{"binding_set_id": i, "names": list(n)} for i, n in enumerate(names)]


def test_template_without_markers(bundled):
    source = "x = 1\n"
    package = extract(bundled, source)
    key = template_key(source)
    assert package == {
        "schema": SCHEMA,
        "surface_bundle_signature": SIGNATURE,
        "template_key": key,
        "source_summary": "compile line=1 records=1",
        # per record: AST path, role key, summary, operation; then surface,
        # resource, kind (already there), owner path and semantic summary
        "string_table": [SIGNATURE, key, "compile line=1 records=1", "production.block", "__block__ at line 1",
                         "copy-block", "quorvel.surface.block.production", "__block__",
                         "production.block name=__block__ owner=. build_path=.", "module", "x"],
        "path_table": [[]],
        "ast_path_table": [".", ""],
        "binding_sets": binding_sets(["x"], []),
        "locators": [locator(0, ".", "__block__ at line 1", "copy-block", "production.block")],
        "records": [record(0, "production.block", "quorvel.surface.block.production", "__block__", [])],
        "scopes": [scope(0, "module", "", None, [], 1, [], ["x"])],
        "markers": [],
        "pyimport_markers": [],
        "managed_imports": [],
        "comment_markers": [],
        "ref_markers": [],
        "unroll_markers": [],
    }


SMALL = """\
quorvel_pyimport(module=json)
def f(a):
    quorvel_hole(f)
    for i in quorvel_for(a):
        y = quorvel_ref("a.f")._
"""


def test_small_template_in_full(bundled):
    package = extract(bundled, SMALL)
    key = template_key(SMALL)
    in_f = ["f"]
    assert package == {
        "schema": SCHEMA,
        "surface_bundle_signature": SIGNATURE,
        "template_key": key,
        "source_summary": "compile line=1 records=2",
        "string_table": [
            SIGNATURE, key, "compile line=1 records=2",
            # step 4: the hole record, then the root record
            "hole.block", "f at line 3", "splice-body-at-marker", "quorvel.surface.block.hole", "f",
            "hole.block name=f owner=f build_path=.",
            "production.block", "__block__ at line 2", "copy-block", "quorvel.surface.block.production", "__block__",
            "production.block name=__block__ owner=. build_path=.",
            # step 5: kinds and binding names (a binding set holds string ids)
            "module", "function", "a", "i", "y",
            # step 6: marker kinds and source names
            "pyimport", "quorvel_pyimport", "hole", "quorvel_hole", "unroll", "quorvel_for", "ref", "quorvel_ref",
            # step 7: the managed import's final local name
            "json",
            # step 8: the unroll row, met before the reference inside its body
            "name", "sentinel_attribute", "load", "_",
        ],
        "path_table": [in_f, [], ["json"], ["a", "f"]],
        "ast_path_table": [
            "body[1]/body[0]/value", ".", "", "body[1]", "body[0]/value", "body[0]", "body[1]/body[0]",
            "body[1]/body[1]/iter", "body[1]/body[1]", "body[1]/body[1]/body[0]/value/value", "body[1]/body[1]/body[0]",
            "body[1]/body[1]/target", "body[1]/body[1]/body", "body[1]/body[1]/iter/args[0]",
        ],
        "binding_sets": binding_sets(["f"], [], ["a", "i", "y"], ["a"], ["i"]),
        "locators": [
            locator(0, "body[1]/body[0]/value", "f at line 3", "splice-body-at-marker", "hole.block"),
            locator(1, ".", "__block__ at line 2", "copy-block", "production.block"),
        ],
        "records": [
            record(0, "hole.block", "quorvel.surface.block.hole", "f", in_f),
            record(1, "production.block", "quorvel.surface.block.production", "__block__", []),
        ],
        "scopes": [
            scope(0, "module", "", None, [], 1, [], ["f"]),
            scope(1, "function", "body[1]", 0, in_f, 2, ["a"], ["a", "i", "y"]),
        ],
        "markers": [
            marker(0, "pyimport", "quorvel_pyimport", "body[0]/value", "body[0]", "", [], 0, ["call_context"]),
            marker(1, "hole", "quorvel_hole", "body[1]/body[0]/value", "body[1]/body[0]", "f", in_f, 1,
                   ["call_context"]),
            marker(2, "unroll", "quorvel_for", "body[1]/body[1]/iter", "body[1]/body[1]", "", in_f, 1,
                   ["call_context"]),
            marker(3, "ref", "quorvel_ref", "body[1]/body[1]/body[0]/value/value", "body[1]/body[1]/body[0]", "",
                   in_f, 1, ["call_context"]),
        ],
        "pyimport_markers": [{"as_name": "", "flags": ["plain_import"], "marker_id": 0, "module_path": ["json"],
                              "names": [], "pyimport_marker_id": 0}],
        "managed_imports": [{"final_local_name": "json", "flags": ["plain_import"], "managed_import_id": 0,
                             "marker_id": 0, "module_path": ["json"], "original_symbol": None, "scope_id": 0,
                             "source_order": 0}],
        "comment_markers": [],
        "ref_markers": [{"context": "load", "flags": ["sentinel_attribute"], "literal_path": ["a", "f"],
                         "marker_id": 3, "ref_kind": "sentinel_attribute", "ref_marker_id": 0, "sentinel_attr": "_"}],
        "unroll_markers": [{
            "body_path": "body[1]/body[1]/body", "domain_ast_path": "body[1]/body[1]/iter/args[0]",
            "domain_shape": "name",
            "flags": ["statement_context", "for_statement", "simple_target", "external_domain_candidate"],
            "iter_ast_path": "body[1]/body[1]/iter", "marker_id": 2, "orelse_path": None,
            "statement_path": "body[1]/body[1]", "target_ast_path": "body[1]/body[1]/target",
            "target_bindings": ["i"], "unroll_marker_id": 0,
        }],
    }


CLASS_AND_ROWS = """\
quorvel_pyimport(module=m, names=(n,), as_=q)
quorvel_comment("hi")
class C:
    for k in quorvel_for(range(2)):
        pass
    else:
        pass
m = quorvel_ref("n")
"""


def test_interning_order_of_the_row_tables(bundled):
    package = extract(bundled, CLASS_AND_ROWS)
    key = template_key(CLASS_AND_ROWS)
    assert package["string_table"] == [
        SIGNATURE, key, "compile line=1 records=1",
        "production.block", "__block__ at line 2", "copy-block", "quorvel.surface.block.production", "__block__",
        "production.block name=__block__ owner=. build_path=.",
        "module", "C", "m", "class", "k",
        "pyimport", "quorvel_pyimport", "comment", "quorvel_comment", "unroll", "quorvel_for", "ref", "quorvel_ref",
        # step 7: module path, names, `as_`; then the comment payload
        "n", "q", "hi",
        # step 8, fields in row order: unroll shape; ref kind and context
        "range", "value", "load",
    ]
    assert package["path_table"] == [[], ["C"], ["m"], ["n"]]
    assert package["ast_path_table"] == [
        ".", "", "body[2]", "body[0]/value", "body[0]", "body[1]/value", "body[1]", "body[2]/body[0]/iter",
        "body[2]/body[0]", "body[3]/value", "body[3]", "body[2]/body[0]/target", "body[2]/body[0]/body",
        "body[2]/body[0]/iter/args[0]", "body[2]/body[0]/orelse",
    ]
    # the loop target shares the class scope's binding set
    assert package["binding_sets"] == binding_sets(["C", "m"], [], ["k"])
    assert package["scopes"] == [
        scope(0, "module", "", None, [], 1, [], ["C", "m"]),
        scope(1, "class", "body[2]", 0, ["C"], 3, [], ["k"]),
    ]
    assert [(m["marker_kind"], m["ast_path"], m["scope_id"], m["owner_path"]) for m in package["markers"]] == [
        ("pyimport", "body[0]/value", 0, []), ("comment", "body[1]/value", 0, []),
        ("unroll", "body[2]/body[0]/iter", 1, ["C"]), ("ref", "body[3]/value", 0, []),
    ]
    assert package["pyimport_markers"] == [{"as_name": "q", "flags": ["from_import"], "marker_id": 0,
                                            "module_path": ["m"], "names": ["n"], "pyimport_marker_id": 0}]
    assert package["managed_imports"] == [{"final_local_name": "n", "flags": ["from_import"], "managed_import_id": 0,
                                           "marker_id": 0, "module_path": ["m"], "original_symbol": "n",
                                           "scope_id": 0, "source_order": 0}]
    assert package["comment_markers"] == [{"comment_marker_id": 0, "flags": ["strip_for_executable",
                                                                             "preserve_for_commented_source"],
                                           "marker_id": 1, "payload": "hi"}]
    assert package["ref_markers"] == [{"context": "load", "flags": ["value_form"], "literal_path": ["n"],
                                       "marker_id": 3, "ref_kind": "value", "ref_marker_id": 0, "sentinel_attr": None}]
    assert package["unroll_markers"] == [{
        "body_path": "body[2]/body[0]/body", "domain_ast_path": "body[2]/body[0]/iter/args[0]", "domain_shape": "range",
        "flags": ["statement_context", "for_statement", "has_else", "simple_target", "literal_domain"],
        "iter_ast_path": "body[2]/body[0]/iter", "marker_id": 2, "orelse_path": "body[2]/body[0]/orelse",
        "statement_path": "body[2]/body[0]", "target_ast_path": "body[2]/body[0]/target", "target_bindings": ["k"],
        "unroll_marker_id": 0,
    }]


def test_path_elements_stay_out_of_the_string_table(bundled):
    # Paths are sequences of strings in their own table; only binding sets
    # hold string ids. Flags are no table entries either.
    package = extract(bundled, "quorvel_pyimport(module=os.path, names=(join,))\n")
    assert package["path_table"] == [[], ["os", "path"]]
    strings = package["string_table"]
    assert "join" in strings and not {"os", "path", "call_context", "from_import"} & set(strings)


INVENTORY_SOURCES = [
    "",
    "x + 1",
    "quorvel_funcargs(a)",
    "def quorvel_params(a, b): pass",
    "def f(a):\n    return g(quorvel_hole(h))\n",
    "class C:\n    def m(self): quorvel_hole(x)\n",
    "def f__quorvel_keep__(p__quorvel_param_hole__, b__quorvel_arg__):\n    quorvel_export(z)\n",
    "with quorvel_hole(h) as quorvel_fallback:\n    quorvel_hole(inner)\nquorvel_bind_external(e)\n",
    "if a:\n    pass\nelif quorvel_elif(c):\n    pass\n\ndef quorvel_elif(): pass\n",
    "@quorvel_insert(h)\ndef g(): pass\nquorvel_hole(h)\ny = quorvel_ref('r', external=z)\n",
    "quorvel_import(__quorvel_assign__x)\nquorvel_pass(__quorvel_assign__x)\nquorvel_keep(k)\n",
]


@pytest.mark.parametrize("source", INVENTORY_SOURCES)
@pytest.mark.parametrize("filename, line_number", [(None, 1), ("t.py", 0), ("t.py", 40)])
def test_inventory_rows_match_the_snapshot(bundled, source, filename, line_number):
    # extract() compares locators and records with extract_template_snapshot
    package = extract(bundled, source, filename, line_number)
    assert package["source_summary"] == f"compile line={line_number} records={len(package['records'])}"
    assert package["scopes"][0]["start_line"] == line_number


# --- scopes ---------------------------------------------------------------------

BINDING_FORMS = """\
def f(p):
    a = b2 = 1
    (c, [d, *e]) = v
    o.attr = 1
    o[k] = 2
    g += 1
    h: int = 1
    i: int
    del j
    for (l, m) in n:
        pass
    with ctx() as q, ctx() as (r, s):
        pass
    import t.u.v
    import w.x as y
    from z import aa, bb as cc
    def dd(): ee = 1
    class ff: gg = 1
    if (hh := 1):
        ii = 1
    else:
        jj = 1
    while (kk := 0):
        ll = 1
    try:
        mm = 1
    except (nn := E) as err:
        oo = 1
    else:
        pp = 1
    finally:
        qq = 1
    with (rr := ctx()):
        pass
    x = f2(g2(ss := 1))
    return (tt := 1)
"""
BOUND = sorted("p a b2 c d e g h i j l m q r s t y aa cc dd ff hh ii jj kk ll mm nn oo pp qq rr x ss tt".split())

COMPOUND = """\
if x:
    def a(): pass
else:
    def b(): pass
while y:
    def c(): pass
with z:
    def d(): pass
try:
    def e(): pass
except E:
    def h(): pass
else:
    def i(): pass
finally:
    def j(): pass
for k in r:
    def l(): pass
"""


def fn(path, parent, owner, line, arguments=(), local=(), kind="function"):
    return (kind, path, parent, list(owner), line, list(arguments), list(local))


MODULE = ("module", "", None, [], 1, [])

SCOPE_CASES = [
    ("def f(a, /, b, *c, d, **e):\n    pass\n",
     [MODULE + (["f"],), fn("body[0]", 0, ["f"], 1, "abcde", "abcde")]),
    # local bindings are the arguments plus the body's names, sorted, once each
    ("def f(b, a):\n    a = 1\n    c = b\n", [MODULE + (["f"],), fn("body[0]", 0, ["f"], 1, "ab", "abc")]),
    ("class C:\n    def m(self):\n        def inner():\n            pass\n    async def n(self):\n        pass\n"
     "def g():\n    pass\n",
     [MODULE + (["C", "g"],),
      fn("body[0]", 0, ["C"], 1, (), ["m", "n"], kind="class"),
      fn("body[0]/body[0]", 1, ["C", "m"], 2, ["self"], ["inner", "self"]),
      fn("body[0]/body[0]/body[0]", 2, ["C", "m", "inner"], 3),
      fn("body[0]/body[1]", 1, ["C", "n"], 5, ["self"], ["self"], kind="async_function"),
      fn("body[1]", 0, ["g"], 7)]),
    # owner paths keep the names as written
    ("def f__quorvel_keep__():\n    class K__quorvel_arg__:\n        pass\n",
     [MODULE + (["f__quorvel_keep__"],), fn("body[0]", 0, ["f__quorvel_keep__"], 1, (), ["K__quorvel_arg__"]),
      fn("body[0]/body[0]", 1, ["f__quorvel_keep__", "K__quorvel_arg__"], 2, kind="class")]),
    (COMPOUND,
     [MODULE + (list("abcdehijkl"),)]
     + [fn(path, 0, [name], line) for path, name, line in [
         ("body[0]/body[0]", "a", 2), ("body[0]/orelse[0]", "b", 4), ("body[1]/body[0]", "c", 6),
         ("body[2]/body[0]", "d", 8), ("body[3]/body[0]", "e", 10), ("body[3]/handlers[0]/body[0]", "h", 12),
         ("body[3]/orelse[0]", "i", 14), ("body[3]/finalbody[0]", "j", 16), ("body[4]/body[0]", "l", 18)]]),
    (BINDING_FORMS,
     [MODULE + (["f"],), fn("body[0]", 0, ["f"], 1, ["p"], BOUND),
      fn("body[0]/body[13]", 1, ["f", "dd"], 17, (), ["ee"]),
      fn("body[0]/body[14]", 1, ["f", "ff"], 18, (), ["gg"], kind="class")]),
    # module-level forms; a handler's `as` name is no binding
    ("import a.b.c\nimport d.e as f\nfrom g import h, i as j\nk, *l = m\n"
     "try:\n    pass\nexcept E as err:\n    n = 1\nwith o as (p, [q]):\n    pass\nprint(r := 1)\n",
     [MODULE + (list("afhjklnpqr"),)]),
]


def scope_rows(package):
    return [(s["scope_kind"], s["ast_path"], s["parent_scope_id"], s["owner_path"], s["start_line"], s["arguments"],
             s["local_bindings"]) for s in package["scopes"]]


@pytest.mark.parametrize("source, expected", SCOPE_CASES)
def test_scopes(bundled, source, expected):
    assert scope_rows(extract(bundled, source)) == expected


def test_statements_without_scopes(bundled):
    source = ("async def f():\n    async with a:\n        def g(): pass\n    async for i in b:\n        def h(): pass\n"
              "match x:\n    case 1:\n        def m(): pass\n"
              "try:\n    pass\nexcept* E:\n    def n(): pass\n")
    assert [(s[0], s[1]) for s in scope_rows(extract(bundled, source))] == [("module", ""), ("async_function", "body[0]")]


def test_start_lines_and_line_number(bundled):
    rows = scope_rows(extract(bundled, "\n\ndef f():\n    pass\n", line_number=40))
    assert [(r[0], r[4]) for r in rows] == [("module", 40), ("function", 3)]


def test_equal_binding_sets_are_shared(bundled):
    package = extract(bundled, "def f():\n    b = 1\n    a = 2\n    b = 3\ndef g():\n    a = b = 0\n")
    assert package["binding_sets"] == binding_sets(["f", "g"], [], ["a", "b"])
    assert [s["local_bindings"] for s in package["scopes"]] == [["f", "g"], ["a", "b"], ["a", "b"]]


# --- markers --------------------------------------------------------------------

CALL = ["call_context"]
DEFINITION = ["definitional_context", "is_statement_marker", "is_metadata_marker"]
IDENTIFIER = ["identifier_context", "is_metadata_marker"]
SOURCE_NAMES = {"unroll": "quorvel_for"}


def m(kind, path, statement, resource="", owner=(), scope_id=0, flags=CALL):
    return (kind, SOURCE_NAMES.get(kind, "quorvel_" + kind), path, statement, resource, list(owner), scope_id, flags)


def marker_rows(package):
    return [(r["marker_kind"], r["source_name"], r["ast_path"], r["statement_path"], r["resource_name"],
             r["owner_path"], r["scope_id"], r["flags"]) for r in package["markers"]]


DIRECT_CALLS = """\
quorvel_pyimport(module=m)
quorvel_import(n)
quorvel_export(x)
quorvel_keep(k)
quorvel_comment(c)
quorvel_bind_external(z)
quorvel_pass(p)
quorvel_funcargs(a)
quorvel_hole(h, a__quorvel_arg__, k__quorvel_keep__=quorvel_hole(v))
y = quorvel_insert(t, v)
w = quorvel_ref(r)
for i in quorvel_for(s): pass
"""

DEF_ORDER = """\
@quorvel_insert(h)
@deco(quorvel_hole(z))
def quorvel_params(a__quorvel_arg__: quorvel_hole(t) = quorvel_hole(d), *v__quorvel_arg__, k__quorvel_keep__) -> quorvel_hole(r):
    quorvel_keep(k)
"""

CLASS_ORDER = """\
@quorvel_insert(h)
@d(quorvel_hole(z))
class C__quorvel_arg__(quorvel_hole(b), k__quorvel_arg__=quorvel_hole(v)):
    quorvel_hole(x)
"""

P = ["quorvel_params"]
C = ["C__quorvel_arg__"]

MARKER_CASES = [
    (DIRECT_CALLS, [
        m("pyimport", "body[0]/value", "body[0]"),
        m("import", "body[1]/value", "body[1]", "n"),
        m("export", "body[2]/value", "body[2]", "x"),
        m("keep", "body[3]/value", "body[3]", "k", flags=["call_context", "is_metadata_marker"]),
        m("comment", "body[4]/value", "body[4]"),
        m("bind_external", "body[5]/value", "body[5]", "z"),
        m("pass", "body[6]/value", "body[6]", "p"),
        m("funcargs", "body[7]/value", "body[7]"),
        # the marker, the callee, the positional arguments, then per keyword its name and value
        m("hole", "body[8]/value", "body[8]", "h"),
        m("arg_identifier", "body[8]/value/args[1]", "body[8]", "a", flags=IDENTIFIER),
        m("keep_identifier", "body[8]/value/keywords[0]", "body[8]", "k", flags=IDENTIFIER),
        m("hole", "body[8]/value/keywords[0]/value", "body[8]", "v"),
        m("insert", "body[9]/value", "body[9]", "t"),
        m("ref", "body[10]/value", "body[10]"),
        m("unroll", "body[11]/iter", "body[11]"),
    ]),
    ("def quorvel_elif(): pass\nasync def quorvel_params(): pass\n", [
        m("elif", "body[0]", "body[0]", "quorvel_elif", ["quorvel_elif"], 1, ["definitional_context", "is_statement_marker"]),
        m("params", "body[1]", "body[1]", "quorvel_params", P, 2, ["definitional_context", "is_statement_marker"]),
    ]),
    # the elif rule, the name rule, decorator inserts, parameters (name,
    # annotation, default; keyword-only before *args), body, return
    # annotation, then every decorator as an expression
    (DEF_ORDER, [
        m("params", "body[0]", "body[0]", "quorvel_params", P, 1, ["definitional_context", "is_statement_marker"]),
        m("insert", "body[0]/decorator_list[0]", "body[0]", "h", P, 1, ["decorator_context"]),
        m("arg_identifier", "body[0]/args/args[0]", "body[0]", "a", P, 1, IDENTIFIER),
        m("hole", "body[0]/args/args[0]/annotation", "body[0]", "t", P, 1),
        m("hole", "body[0]/args/defaults[0]", "body[0]", "d", P, 1),
        m("keep_identifier", "body[0]/args/kwonlyargs[0]", "body[0]", "k", P, 1, IDENTIFIER),
        m("arg_identifier", "body[0]/args/vararg", "body[0]", "v", P, 1, IDENTIFIER),
        m("keep", "body[0]/body[0]/value", "body[0]/body[0]", "k", P, 1, ["call_context", "is_metadata_marker"]),
        m("hole", "body[0]/returns", "body[0]", "r", P, 1),
        m("hole", "body[0]/decorator_list[1]/args[0]", "body[0]", "z", P, 1),
    ]),
    (CLASS_ORDER, [
        m("arg_identifier", "body[0]", "body[0]", "C", C, 1, DEFINITION),
        m("insert", "body[0]/decorator_list[0]", "body[0]", "h", C, 1, ["decorator_context"]),
        m("hole", "body[0]/bases[0]", "body[0]", "b", C, 1),
        m("arg_identifier", "body[0]/keywords[0]", "body[0]", "k", C, 1, IDENTIFIER),
        m("hole", "body[0]/keywords[0]/value", "body[0]", "v", C, 1),
        m("hole", "body[0]/body[0]/value", "body[0]/body[0]", "x", C, 1),
        m("hole", "body[0]/decorator_list[1]/args[0]", "body[0]", "z", C, 1),
    ]),
    ("def f__quorvel_arg__(): pass\nclass K__quorvel_keep__: pass\n", [
        m("arg_identifier", "body[0]", "body[0]", "f", ["f__quorvel_arg__"], 1, DEFINITION),
        m("keep_identifier", "body[1]", "body[1]", "K", ["K__quorvel_keep__"], 2, DEFINITION),
    ]),
    ("x = a__quorvel_arg__ + b__quorvel_keep__\nf(k__quorvel_arg__=1)\n"
     "import m__quorvel_arg__ as n__quorvel_keep__\nfrom p import q__quorvel_arg__\n"
     "def g(a__quorvel_arg__, /, r__quorvel_param_hole__, *, b__quorvel_keep__, **c__quorvel_param_hole__): pass\n", [
        m("arg_identifier", "body[0]/value/left", "body[0]", "a", flags=IDENTIFIER),
        m("keep_identifier", "body[0]/value/right", "body[0]", "b", flags=IDENTIFIER),
        m("arg_identifier", "body[1]/value/keywords[0]", "body[1]", "k", flags=IDENTIFIER),
        m("arg_identifier", "body[2]/names[0]", "body[2]", "m", flags=IDENTIFIER),
        m("keep_identifier", "body[2]/names[0]", "body[2]", "n", flags=IDENTIFIER),
        m("arg_identifier", "body[3]/names[0]", "body[3]", "q", flags=IDENTIFIER),
        m("arg_identifier", "body[4]/args/posonlyargs[0]", "body[4]", "a", ["g"], 1, IDENTIFIER),
        m("param_hole_identifier", "body[4]/args/args[0]", "body[4]", "r", ["g"], 1, ["identifier_context"]),
        m("keep_identifier", "body[4]/args/kwonlyargs[0]", "body[4]", "b", ["g"], 1, IDENTIFIER),
        m("param_hole_identifier", "body[4]/args/kwarg", "body[4]", "c", ["g"], 1, ["identifier_context"]),
    ]),
    # prefixes that are empty or no ASCII identifier, other suffixes, other case
    ("def __quorvel_arg__(): pass\nx = \u00e9__quorvel_arg__\nimport a.b__quorvel_arg__\n"
     "y = a__QUORVEL_ARG__ + a__quorvel_args__ + __quorvel_keep__\ndef g(a__quorvel_param_hole__x): pass\n"
     "z = a__quorvel_param_hole__\n", []),
    # items (context expression, then target) before the body
    ("with open(quorvel_hole(a)) as b__quorvel_arg__, c:\n    quorvel_hole(d)\n", [
        m("hole", "body[0]/items[0]/context_expr/args[0]", "body[0]", "a"),
        m("arg_identifier", "body[0]/items[0]/optional_vars", "body[0]", "b", flags=IDENTIFIER),
        m("hole", "body[0]/body[0]/value", "body[0]/body[0]", "d"),
    ]),
    # a block hole with fallback: only the hole; neither items nor body are walked
    ("with quorvel_hole(h) as quorvel_fallback, open(quorvel_hole(q)):\n    quorvel_hole(inner)\n"
     "    x = y__quorvel_arg__\n    quorvel_comment('c')\n",
     [m("hole", "body[0]", "body[0]", "h", flags=["call_context", "is_statement_marker"])]),
    ("for a__quorvel_arg__ in quorvel_hole(i):\n    quorvel_hole(b)\nelse:\n    quorvel_hole(c)\n", [
        m("arg_identifier", "body[0]/target", "body[0]", "a", flags=IDENTIFIER),
        m("hole", "body[0]/iter", "body[0]", "i"),
        m("hole", "body[0]/body[0]/value", "body[0]/body[0]", "b"),
        m("hole", "body[0]/orelse[0]/value", "body[0]/orelse[0]", "c"),
    ]),
    ("if a:\n    pass\nelif quorvel_elif(c):\n    pass\n",
     [m("elif", "body[0]/orelse[0]/test", "body[0]/orelse[0]", "c")]),
    ("try:\n    pass\nexcept quorvel_hole(x):\n    quorvel_hole(y)\n", [
        m("hole", "body[0]/handlers[0]/type", "body[0]", "x"),
        m("hole", "body[0]/handlers[0]/body[0]/value", "body[0]/handlers[0]/body[0]", "y"),
    ]),
    # scope by the longest AST-path prefix of the statement path ending at
    # a segment boundary: body[1] is no prefix of body[10]
    ("x = 0\ndef f():\n    quorvel_hole(a)\n    def g():\n        quorvel_hole(b)\n    @quorvel_insert(h)\n"
     "    def k(): pass\n    quorvel_hole(c)\nif x:\n    def g():\n        quorvel_hole(d)\n    quorvel_hole(e)\n"
     + "pass\n" * 7 + "quorvel_hole(i)\n", [
        m("hole", "body[1]/body[0]/value", "body[1]/body[0]", "a", ["f"], 1),
        m("hole", "body[1]/body[1]/body[0]/value", "body[1]/body[1]/body[0]", "b", ["f", "g"], 2),
        m("insert", "body[1]/body[2]/decorator_list[0]", "body[1]/body[2]", "h", ["f", "k"], 3, ["decorator_context"]),
        m("hole", "body[1]/body[3]/value", "body[1]/body[3]", "c", ["f"], 1),
        m("hole", "body[2]/body[0]/body[0]/value", "body[2]/body[0]/body[0]", "d", ["g"], 4),
        m("hole", "body[2]/body[1]/value", "body[2]/body[1]", "e"),
        m("hole", "body[10]/value", "body[10]", "i"),
    ]),
    # statements the walk does not enter
    ("async def f():\n    async for i in x:\n        quorvel_hole(a)\n    async with y:\n        quorvel_hole(b)\n"
     "match z:\n    case 1:\n        quorvel_hole(c)\n"
     "try:\n    pass\nexcept* E:\n    quorvel_hole(d)\n"
     "type T = quorvel_hole(e)\nglobal g__quorvel_arg__\n", []),
    # an attribute callee is no marker
    ("x = o.quorvel_ref('a')\ny = o.quorvel_hole(h)\n", []),
]


@pytest.mark.parametrize("source, expected", MARKER_CASES)
def test_markers(bundled, source, expected):
    assert marker_rows(extract(bundled, source)) == expected


BOUNDARY_CASES = [
    ("quorvel_import(n, bound=True)", ["call_context", "explicit_bind_enabled"]),
    ("quorvel_import(n, bound=False)", ["call_context"]),
    ("quorvel_import(n, bound=True, outer_bind=False)", ["call_context", "explicit_bind_enabled"]),
    ("quorvel_pass(n, outer_bind=True)", ["call_context", "outer_bind_enabled"]),
    ("quorvel_pass(n, bound=True, outer_bind=True)", ["call_context", "explicit_bind_enabled", "outer_bind_enabled"]),
    # other markers do not read the keywords
    ("quorvel_export(n, bound=1)", ["call_context"]),
]


@pytest.mark.parametrize("source, flags", BOUNDARY_CASES)
def test_boundary_keywords(bundled, source, flags):
    assert [r["flags"] for r in extract(bundled, source)["markers"]] == [flags]


def test_external_keyword_of_a_reference(bundled):
    package = extract(bundled, "y = quorvel_ref('r', external=z)\n")
    rows = sorted(marker_rows(package))
    assert rows == [
        ("bind_external", "quorvel_bind_external", "body[0]/value/args[0]", "body[0]", "z", [], 0, CALL),
        ("ref", "quorvel_ref", "body[0]/value", "body[0]", "", [], 0, CALL),
    ]
    assert package["ref_markers"][0]["marker_id"] == [r[0] for r in marker_rows(package)].index("ref")


# --- pyimport rows and managed imports -----------------------------------------------

PYIMPORT_CASES = [
    ("module=os.path, names=(join, split)", (["os", "path"], ["join", "split"], "", ["from_import"]),
     [(["os", "path"], "join", "join"), (["os", "path"], "split", "split")]),
    ("module=json", (["json"], [], "", ["plain_import"]), [(["json"], None, "json")]),
    ("module=a.b", (["a", "b"], [], "", ["plain_import"]), []),
    ("module=a.b, as_=ab", (["a", "b"], [], "ab", ["plain_import"]), [(["a", "b"], None, "ab")]),
    ("module=m()", (None, [], "", ["plain_import", "dynamic_module"]), []),
    ("module=m(), names=(x,)", (None, ["x"], "", ["from_import", "dynamic_module"]), [(None, "x", "x")]),
    ("module=m(), as_=z", (None, [], "z", ["plain_import", "dynamic_module"]), [(None, None, "z")]),
    ("names=[x, y]", (None, ["x", "y"], "", ["from_import", "dynamic_module"]), [(None, "x", "x"), (None, "y", "y")]),
    ("module=m, names=x", (["m"], ["x"], "", ["from_import"]), [(["m"], "x", "x")]),
    # names win over `as_`
    ("module=a.b.c, names=(x,), as_=z", (["a", "b", "c"], ["x"], "z", ["from_import"]), [(["a", "b", "c"], "x", "x")]),
    ("m", (None, [], "", ["plain_import", "dynamic_module"]), []),
    ("module='json'", (None, [], "", ["plain_import", "dynamic_module"]), []),
    ("module=a[0].b", (None, [], "", ["plain_import", "dynamic_module"]), []),
    ("module=json, names='dumps', as_='j'", (["json"], [], "", ["plain_import"]), [(["json"], None, "json")]),
]


@pytest.mark.parametrize("arguments, row, managed", PYIMPORT_CASES)
def test_pyimport_rows(bundled, arguments, row, managed):
    package = extract(bundled, f"quorvel_pyimport({arguments})\n")
    assert [(r["module_path"], r["names"], r["as_name"], r["flags"], r["marker_id"])
            for r in package["pyimport_markers"]] == [row + (0,)]
    assert [(r["module_path"], r["original_symbol"], r["final_local_name"], r["flags"], r["marker_id"])
            for r in package["managed_imports"]] == [entry + (row[3], 0) for entry in managed]


def test_managed_imports_carry_order_and_scope(bundled):
    source = ("quorvel_pyimport(module=json)\nquorvel_hole(h)\ndef f():\n    quorvel_pyimport(module=os, names=(a, b))\n"
              "    quorvel_pyimport(module=x.y)\n")
    package = extract(bundled, source)
    assert [(r["marker_id"], r["module_path"]) for r in package["pyimport_markers"]] == [
        (0, ["json"]), (2, ["os"]), (3, ["x", "y"])]
    assert [(r["marker_id"], r["source_order"], r["scope_id"], r["final_local_name"])
            for r in package["managed_imports"]] == [(0, 0, 0, "json"), (2, 2, 1, "a"), (2, 2, 1, "b")]


# --- comments --------------------------------------------------------------------

COMMENT_CASES = [
    ("quorvel_comment('note')", ["note"]),
    ("quorvel_comment('a', 'b')", ["a"]),
    ("quorvel_comment('')", [""]),
    ("y = quorvel_comment('inner')", ["inner"]),
    ("quorvel_comment(c)", []),
    ("quorvel_comment()", []),
    ("quorvel_comment(b'x')", []),
    ("quorvel_comment(f'x')", []),
    ("quorvel_comment(text='k')", []),
    ("quorvel_comment('one')\ndef f():\n    quorvel_comment('two')\n", ["one", "two"]),
]


@pytest.mark.parametrize("source, payloads", COMMENT_CASES)
def test_comment_rows(bundled, source, payloads):
    package = extract(bundled, source)
    assert [r["payload"] for r in package["comment_markers"]] == payloads
    assert [r["marker_kind"] for r in package["markers"]].count("comment") == source.count("quorvel_comment(")


# --- references --------------------------------------------------------------------

VALUE = ["value_form"]
SENTINEL = ["sentinel_attribute"]

REF_CASES = [
    ("x = quorvel_ref('a.b')", [("value", "load", None, ["a", "b"], VALUE, "body[0]/value")]),
    # the context is the attribute's own expression context
    ("x = quorvel_ref('a.b')._", [("sentinel_attribute", "load", "_", ["a", "b"], SENTINEL, "body[0]/value/value")]),
    ("quorvel_ref('a.b')._ = x",
     [("sentinel_attribute", "store", "_", ["a", "b"], SENTINEL, "body[0]/targets[0]/value")]),
    ("del quorvel_ref('a.b')._",
     [("sentinel_attribute", "delete", "_", ["a", "b"], SENTINEL, "body[0]/targets[0]/value")]),
    ("x = quorvel_ref('a').quorvel_v", [("sentinel_attribute", "load", "quorvel_v", ["a"], SENTINEL, "body[0]/value/value")]),
    ("quorvel_ref('a').quorvel_v += 1",
     [("sentinel_attribute", "store", "quorvel_v", ["a"], SENTINEL, "body[0]/target/value")]),
    # any other attribute leaves the call a value reference
    ("x = quorvel_ref('a').other", [("value", "load", None, ["a"], VALUE, "body[0]/value/value")]),
    ("quorvel_ref('a')()", [("value", "load", None, ["a"], VALUE, "body[0]/value/func")]),
    ("f(quorvel_ref('p'), quorvel_ref('q')._)", [
        ("value", "load", None, ["p"], VALUE, "body[0]/value/args[0]"),
        ("sentinel_attribute", "load", "_", ["q"], SENTINEL, "body[0]/value/args[1]/value"),
    ]),
    ("def f():\n    return quorvel_ref('r')\n", [("value", "load", None, ["r"], VALUE, "body[0]/body[0]/value")]),
]


def ref_rows(package):
    return [(r["ref_kind"], r["context"], r["sentinel_attr"], r["literal_path"], r["flags"],
             package["markers"][r["marker_id"]]["ast_path"]) for r in package["ref_markers"]]


@pytest.mark.parametrize("source, expected", REF_CASES)
def test_ref_rows(bundled, source, expected):
    assert ref_rows(extract(bundled, source)) == expected


LITERAL_PATHS = [
    ("'a.b'", ["a", "b"]),
    ("'a'", ["a"]),
    ("'_a.b_2.C'", ["_a", "b_2", "C"]),
    ("'a' '.b'", ["a", "b"]),
    ("''", None),
    ("'a..b'", None),
    ("'.a'", None),
    ("'a.'", None),
    ("'1a'", None),
    ("'a-b'", None),
    ("'a b'", None),
    ("'\u00e9'", None),
    ("b'a'", None),
    ("f'a'", None),
    ("name", None),
    ("'a', 'b'", None),
    ("'a', k=1", None),
    ("", None),
]


@pytest.mark.parametrize("arguments, path", LITERAL_PATHS)
def test_literal_paths(bundled, arguments, path):
    assert [r["literal_path"] for r in extract(bundled, f"x = quorvel_ref({arguments})\n")["ref_markers"]] == [path]


# --- unrolled loops -----------------------------------------------------------------

HEAD = ["statement_context", "for_statement"]

SIMPLE = ["simple_target"]

# (target, its bindings, quorvel_for arguments, domain shape, flags after the
# fixed head and the else flag)
UNROLL_CASES = [
    ("i", ["i"], "range(3)", "range", SIMPLE + ["literal_domain"]),
    ("i", ["i"], "builtins.range(3)", "range", SIMPLE + ["literal_domain"]),
    ("i", ["i"], "rng(3)", "call", SIMPLE),
    ("i", ["i"], "items", "name", SIMPLE + ["external_domain_candidate"]),
    ("i", ["i"], "range", "name", SIMPLE + ["external_domain_candidate"]),
    ("i", ["i"], "[1, 2]", "list", SIMPLE + ["literal_domain"]),
    ("i", ["i"], "(1, 2)", "tuple", SIMPLE + ["literal_domain"]),
    ("i", ["i"], "'ab'", "Constant", SIMPLE),
    ("i", ["i"], "a + b", "BinOp", SIMPLE),
    ("i", ["i"], "{1, 2}", "Set", SIMPLE),
    ("i", ["i"], "a.b", "Attribute", SIMPLE),
    ("i", ["i"], "[x for x in y]", "ListComp", SIMPLE),
    ("i", ["i"], "", "", ["invalid_signature"] + SIMPLE),
    ("i", ["i"], "a, b", "", ["invalid_signature"] + SIMPLE),
    ("i", ["i"], "k=1", "", ["invalid_signature"] + SIMPLE),
    ("i", ["i"], "items, k=1", "name", ["invalid_signature"] + SIMPLE + ["external_domain_candidate"]),
    ("(b, a)", ["a", "b"], "[1]", "list", SIMPLE + ["literal_domain"]),
    ("[a, *b]", ["a", "b"], "[1]", "list", SIMPLE + ["literal_domain"]),
    ("(o.x, a)", ["a"], "[1]", "list", SIMPLE + ["literal_domain"]),
    ("o.x", [], "[1]", "list", ["unsupported_target", "literal_domain"]),
    ("o[0]", [], "items", "name", ["unsupported_target", "external_domain_candidate"]),
]


@pytest.mark.parametrize("else_part", [False, True])
@pytest.mark.parametrize("target, bindings, arguments, shape, flags", UNROLL_CASES)
def test_unroll_rows(bundled, target, bindings, arguments, shape, flags, else_part):
    source = f"def f():\n    for {target} in quorvel_for({arguments}):\n        pass\n"
    if else_part:
        source += "    else:\n        pass\n"
    package = extract(bundled, source)
    loop = "body[0]/body[0]"
    assert package["unroll_markers"] == [{
        "body_path": loop + "/body",
        "domain_ast_path": loop + "/iter/args[0]" if shape else "",
        "domain_shape": shape,
        "flags": HEAD + (["has_else"] if else_part else []) + flags,
        "iter_ast_path": loop + "/iter",
        "marker_id": 0,
        "orelse_path": loop + "/orelse" if else_part else None,
        "statement_path": loop,
        "target_ast_path": loop + "/target",
        "target_bindings": bindings,
        "unroll_marker_id": 0,
    }]


def test_only_loops_over_quorvel_for_unroll(bundled):
    source = ("for i in quorvel_for(a):\n    for j in quorvel_for(b):\n        pass\nx = quorvel_for(c)\n"
              "for k in other(quorvel_for(d)):\n    pass\n")
    package = extract(bundled, source)
    assert [r["marker_kind"] for r in package["markers"]] == ["unroll"] * 4
    assert [(r["marker_id"], r["statement_path"]) for r in package["unroll_markers"]] == [
        (0, "body[0]"), (1, "body[0]/body[0]")]


# --- errors ------------------------------------------------------------------------

SCHEMA_ERROR = "native schema error: "
CLOSED = "native stale handle: engine handle is already closed"

SOURCE_ERRORS = [
    ("quorvel_other()", "unsupported native direct call marker: quorvel_other"),
    ("quorvel_hole()", "quorvel_hole requires a name argument"),
    ("x = 1\nquorvel_pyimport(module=m)\n",
     "quorvel_pyimport(...) at line 2 must appear in the contiguous top-of-Quorvel-scope prefix"),
    ("y = quorvel_ref('a', external='z')", "quorvel_ref external argument must be a bare identifier"),
    ("quorvel_import(n, bound=1)", "boundary keyword `bound` must be a literal True/False"),
    ("quorvel_import(n, bound=x)", "boundary keyword `bound` must be a literal True/False"),
    ("quorvel_pass(n, outer_bind=None)", "boundary keyword `outer_bind` must be a literal True/False"),
    ("quorvel_pass(n, bound=True, outer_bind='True')", "boundary keyword `outer_bind` must be a literal True/False"),
    ("quorvel_ref('a.b')", "unsupported quorvel_ref statement context"),
    ("quorvel_ref('a.b')._", "unsupported quorvel_ref statement context"),
    ("quorvel_ref()", "unsupported quorvel_ref statement context"),
    ("def f():\n    quorvel_ref('a').quorvel_v\n", "unsupported quorvel_ref statement context"),
    ("if c:\n    pass\nelse:\n    quorvel_ref('a')._\n", "unsupported quorvel_ref statement context"),
    # the first failing step decides: marker rules, boundary keywords, references
    ("quorvel_import(n, bound=1)\nquorvel_other()\n", "unsupported native direct call marker: quorvel_other"),
    ("quorvel_ref('a')\nquorvel_import(n, bound=1)\n", "boundary keyword `bound` must be a literal True/False"),
]


def registered(engine):
    state = qn.assembly_state_create(engine)
    return qn.assembly_state_snapshot(engine, state)["templates"]


@pytest.fixture(params=["extract_template_package_v2_snapshot", "register_template_package_v2_source"])
def entry(request):
    return request.param


@pytest.mark.parametrize("source, detail", SOURCE_ERRORS)
def test_source_errors(bundled, entry, source, detail):
    with pytest.raises(ValueError) as info:
        getattr(qn, entry)(bundled, source)
    assert str(info.value) == SCHEMA_ERROR + detail
    assert registered(bundled) == []


def test_rules_of_the_package_alone(bundled):
    # extract_template_snapshot knows neither the boundary keywords nor the
    # reference statement rule
    for source in ("quorvel_import(n, bound=1)", "quorvel_ref('a.b')"):
        qn.extract_template_snapshot(bundled, source)


@pytest.mark.parametrize("filename, shown", [(None, "<quorvel-native>"), ("t.py", "t.py")])
@pytest.mark.parametrize("source", ["x = (", "quorvel_other()\nx = ("])
def test_syntax_errors(bundled, entry, source, filename, shown):
    with pytest.raises(SyntaxError) as info:
        getattr(qn, entry)(bundled, source, filename)
    message = str(info.value.args[0])
    assert "at byte offset" in message and message.endswith(" in " + shown)
    assert registered(bundled) == []


def test_engine_checks(entry):
    engine = qn.engine_create()
    with pytest.raises(ValueError) as info:
        getattr(qn, entry)(engine, "x = (")
    assert str(info.value) == SCHEMA_ERROR + "surface bundle has not been registered"
    qn.engine_close(engine)
    with pytest.raises(RuntimeError) as info:
        getattr(qn, entry)(engine, "x = 1")
    assert str(info.value) == CLOSED
    engine = qn.engine_create()
    qn.register_surface_bundle(engine, valid_bundle())
    qn.engine_close(engine)
    with pytest.raises(RuntimeError) as info:
        getattr(qn, entry)(engine, "x = (")
    assert str(info.value) == CLOSED


def test_template_handle_errors(bundled):
    other = qn.engine_create()
    qn.register_surface_bundle(other, valid_bundle())
    foreign = qn.register_template_package_v2_source(other, "x = 1")
    from_snapshot = qn.register_template_snapshot(bundled, qn.extract_template_snapshot(bundled, "x = 1"))
    cases = [
        (bundled, foreign, RuntimeError, "native stale handle: handle belongs to another native engine"),
        (bundled, from_snapshot, ValueError, SCHEMA_ERROR + "native template does not carry package-v2 rows"),
    ]
    for engine, template, error, message in cases:
        with pytest.raises(error) as info:
            qn.template_package_v2_snapshot(engine, template)
        assert str(info.value) == message
    with pytest.raises(TypeError) as info:
        qn.template_package_v2_snapshot(bundled, bundled)
    assert str(info.value) == "argument 'template': 'EngineHandle' object is not an instance of 'NativeTemplateHandle'"
    qn.engine_close(bundled)
    for template in (foreign, from_snapshot):
        with pytest.raises(RuntimeError) as info:
            qn.template_package_v2_snapshot(bundled, template)
        assert str(info.value) == CLOSED


# --- registration ------------------------------------------------------------------


def test_registration_returns_template_handles(bundled):
    qn.register_template_snapshot(bundled, qn.extract_template_snapshot(bundled, "x + 1"))
    first = qn.register_template_package_v2_source(bundled, SMALL)
    second = qn.register_template_package_v2_source(bundled, SMALL, "t.py", 7)
    assert isinstance(first, qn.NativeTemplateHandle)
    owner = bundled.snapshot()["owner_id"]
    assert [first.snapshot(), second.snapshot()] == [
        {"owner_id": owner, "kind": "template", "index": i, "generation": 0} for i in (1, 2)]


def test_registered_template_in_listings(bundled):
    qn.register_template_snapshot(bundled, qn.extract_template_snapshot(bundled, "x + 1"))  # locators 0 and 1
    template = qn.register_template_package_v2_source(bundled, SMALL, None, 5)
    package = qn.extract_template_package_v2_snapshot(bundled, SMALL, None, 5)
    state = qn.assembly_state_create(bundled)
    qn.assembly_state_append_occurrence(bundled, state, template, ["Template"])
    snapshot = qn.assembly_state_snapshot(bundled, state)
    assert snapshot["templates"][1] == {"record_count": 2, "source_summary": "compile line=5 records=2",
                                        "template_id": 1, "template_key": template_key(SMALL)}
    assert snapshot["locators"][2:] == [
        dict(l, locator_id=l["locator_id"] + 2, template_id=1) for l in package["locators"]]
    assert [(r["code_owner"], r["inventory_kind"], r["locator_id"], r["resource_name"], r["semantic_summary"],
             r["surface_key"], r["template_record_id"]) for r in snapshot["records"]] == [
        (r["owner_path"], r["inventory_kind"], r["locator_id"] + 2, r["resource_name"], r["semantic_summary"],
         r["surface_key"], r["template_record_id"]) for r in package["records"]]


ROUND_TRIP_SOURCES = [SMALL, CLASS_AND_ROWS, DIRECT_CALLS, DEF_ORDER, BINDING_FORMS, "x = 1\n", ""]


@pytest.mark.parametrize("source", ROUND_TRIP_SOURCES)
@pytest.mark.parametrize("filename, line_number", [(None, 1), ("t.py", 40)])
def test_round_trip(bundled, source, filename, line_number):
    template = qn.register_template_package_v2_source(bundled, source, filename, line_number)
    expected = extract(bundled, source, filename, line_number)
    assert qn.template_package_v2_snapshot(bundled, template) == expected
    assert qn.template_package_v2_snapshot(engine=bundled, template=template) == expected


def test_extraction_changes_nothing(bundled):
    before = (qn.engine_snapshot(bundled), registered(bundled))
    qn.extract_template_package_v2_snapshot(bundled, SMALL)
    assert (qn.engine_snapshot(bundled), registered(bundled)) == before


# --- depth -------------------------------------------------------------------------

# Chains `length` links long with a marker and a `:=` at the bottom, and the
# path from the statement's value down to the reference call.
DEEP = {
    "attribute": (lambda n: "y = (w := quorvel_ref('a'))" + ".b" * n, lambda n: "/value" * n),
    "operator": (lambda n: "y = " + "+".join(["(w := quorvel_ref('a'))"] + ["a"] * n), lambda n: "/left" * n),
    "call": (lambda n: "y = (w := quorvel_ref('a'))" + "()" * n, lambda n: "/func" * n),
}
DEEP_LENGTHS = [990, 2900]


def deep_summary(package):
    return ([(r["marker_kind"], r["ast_path"]) for r in package["markers"]],
            [(r["ref_kind"], r["literal_path"], r["marker_id"]) for r in package["ref_markers"]],
            package["scopes"][0]["local_bindings"])


def deep_attempt(call):
    try:
        return deep_summary(call())
    except RecursionError:
        return RecursionError


def deep_check(kind, length):
    """Run in a child process by the test below."""
    make, links = DEEP[kind]
    source = make(length)
    expected = ([("ref", "body[0]/value" + links(length) + "/value")], [("value", ["a"], 0)], ["w", "y"])
    engine = qn.engine_create()
    qn.register_surface_bundle(engine, valid_bundle())

    def calls():
        return [
            lambda: qn.extract_template_package_v2_snapshot(engine, source),
            lambda: qn.template_package_v2_snapshot(engine, qn.register_template_package_v2_source(engine, source)),
        ]

    # A thread with the main thread's usual 8 MiB (scaled for sanitized frames).
    main = []
    on_small_stack(lambda: main.extend(deep_attempt(call) for call in calls()), size=8 * 1024 * 1024)
    assert all(outcome in (expected, RecursionError) for outcome in main), main
    if length < 1000:
        assert main == [expected, expected]
    small = []
    on_small_stack(lambda: small.extend(deep_attempt(call) for call in calls()), size=256 * 1024)
    assert len(small) == 2 and all(outcome in (expected, RecursionError) for outcome in small), small
    # a registration that ran out of stack registered nothing; the engine still works
    state = qn.assembly_state_create(engine)
    count = len(qn.assembly_state_snapshot(engine, state)["templates"])
    assert count == [main[1], small[1]].count(expected)
    assert qn.extract_template_package_v2_snapshot(engine, "x = 1")["schema"] == SCHEMA
    print("ok")


@pytest.mark.parametrize("length", DEEP_LENGTHS)
@pytest.mark.parametrize("kind", list(DEEP))
def test_deep_templates(kind, length):
    check_in_child("test_package_v2", f"deep_check({kind!r}, {length})")
