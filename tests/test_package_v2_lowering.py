"""Replaying a registered template's package into the host's lowering object
(`lower_template_package_v2_from_registered_template`), against a recording
host package written to a temporary directory."""

import importlib
import importlib.util
import sys

import pytest

import _quorvel_native_engine as qn
from conftest import valid_bundle

HOST_MODULE = "quorvel.lower_engine.package_v2"

# The recording host. Each method declares its keyword-only parameters, so a
# positional argument, a missing or an unknown keyword fails as in any Python
# call; the wrapper records the keywords in the order they were passed.
HOST_SOURCE = '''\
import functools

INSTANCES = []
HOOKS = {}


def _run_hook(name, obj, kwargs):
    hook = HOOKS.get(name)
    if hook is not None:
        hook(obj, kwargs)


def _recorded(method):
    @functools.wraps(method)
    def wrapper(self, *args, **kwargs):
        method(self, *args, **kwargs)
        self.calls.append((method.__name__, list(kwargs.items())))
        _run_hook(method.__name__, self, kwargs)
        return "ignored"
    return wrapper


def _init(self, *, template_key, source_summary, surface_bundle_signature):
    pass


class LowerTemplatePackageV2:
    def __init__(self, *args, **kwargs):
        _init(self, *args, **kwargs)
        self.init = list(kwargs.items())
        self.calls = []
        INSTANCES.append(self)
        _run_hook("__init__", self, kwargs)

    @_recorded
    def add_locator(self, *, ast_path, role_key, authored_summary, materialization_anchor, parent_locator_id,
                    locator_id):
        pass

    @_recorded
    def add_record(self, *, surface_key, locator_id, inventory_kind, owner_path, semantic_summary, resource_name,
                   template_record_id):
        pass

    @_recorded
    def add_scope(self, *, scope_kind, ast_path, owner_path, local_bindings, arguments, parent_scope_id, start_line):
        pass

    @_recorded
    def add_marker(self, *, marker_kind, source_name, ast_path, statement_path, owner_path, scope_id, source_order,
                   resource_name, operation_key, flags):
        pass

    @_recorded
    def add_pyimport_marker(self, *, marker_id, module_path, names, as_name, flags):
        pass

    @_recorded
    def add_comment_marker(self, *, marker_id, payload, flags):
        pass

    @_recorded
    def add_ref_marker(self, *, marker_id, ref_kind, context, sentinel_attr, literal_path, flags):
        pass

    @_recorded
    def add_unroll_marker(self, *, marker_id, statement_path, target_ast_path, iter_ast_path, domain_ast_path,
                          body_path, orelse_path, target_bindings, domain_shape, flags):
        pass
'''

CALL_KEYS = {
    "add_locator": ["ast_path", "role_key", "authored_summary", "materialization_anchor", "parent_locator_id",
                    "locator_id"],
    "add_record": ["surface_key", "locator_id", "inventory_kind", "owner_path", "semantic_summary", "resource_name",
                   "template_record_id"],
    "add_scope": ["scope_kind", "ast_path", "owner_path", "local_bindings", "arguments", "parent_scope_id",
                  "start_line"],
    "add_marker": ["marker_kind", "source_name", "ast_path", "statement_path", "owner_path", "scope_id",
                   "source_order", "resource_name", "operation_key", "flags"],
    "add_pyimport_marker": ["marker_id", "module_path", "names", "as_name", "flags"],
    "add_comment_marker": ["marker_id", "payload", "flags"],
    "add_ref_marker": ["marker_id", "ref_kind", "context", "sentinel_attr", "literal_path", "flags"],
    "add_unroll_marker": ["marker_id", "statement_path", "target_ast_path", "iter_ast_path", "domain_ast_path",
                          "body_path", "orelse_path", "target_bindings", "domain_shape", "flags"],
}
# Methods in call order, with the package dict's row list each replays.
ROW_LISTS = [
    ("add_locator", "locators"), ("add_record", "records"), ("add_scope", "scopes"), ("add_marker", "markers"),
    ("add_pyimport_marker", "pyimport_markers"), ("add_comment_marker", "comment_markers"),
    ("add_ref_marker", "ref_markers"), ("add_unroll_marker", "unroll_markers"),
]

RICH = """\
quorvel_pyimport(module=m(), names=(x,))
quorvel_pyimport(module=json)
quorvel_comment("note")
def f(a, *, b__quorvel_param_hole__):
    quorvel_hole(h)
    for i in quorvel_for():
        pass
    else:
        pass
    y = quorvel_ref(name)
    z = quorvel_ref("p.q")._
"""


def drop_host_modules():
    for name in [n for n in sys.modules if n == "quorvel" or n.startswith("quorvel.")]:
        del sys.modules[name]


@pytest.fixture
def no_host():
    drop_host_modules()
    importlib.invalidate_caches()
    assert importlib.util.find_spec("quorvel") is None, "a real quorvel package is importable"
    yield
    drop_host_modules()


def write_host(root, source=HOST_SOURCE):
    package = root / "quorvel" / "lower_engine"
    package.mkdir(parents=True, exist_ok=True)
    (root / "quorvel" / "__init__.py").write_text("")
    (package / "__init__.py").write_text("")
    (package / "package_v2.py").write_text(source)


@pytest.fixture
def host(tmp_path, monkeypatch, no_host):
    """The recording host, importable as quorvel.lower_engine.package_v2;
    imported fresh for each test."""
    write_host(tmp_path)
    monkeypatch.syspath_prepend(str(tmp_path))
    return importlib.import_module(HOST_MODULE)


def strict(value):
    """A value with the type of each piece spelled out, so that a list does
    not pass for a tuple nor a bool for an int."""
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [strict(v) for v in value])
    return (type(value).__name__, value)


def expected_calls(package):
    def argument(value):
        return tuple(value) if isinstance(value, list) else value

    return [(method, [(key, argument(row[key])) for key in CALL_KEYS[method]])
            for method, rows in ROW_LISTS for row in package[rows]]


def lower(engine, template):
    return qn.lower_template_package_v2_from_registered_template(engine, template)


# --- the fake host itself -------------------------------------------------------


def test_fake_host_records_keywords_in_call_order(host):
    obj = host.LowerTemplatePackageV2(surface_bundle_signature="s", template_key="k", source_summary="m")
    assert obj.init == [("surface_bundle_signature", "s"), ("template_key", "k"), ("source_summary", "m")]
    assert obj.add_comment_marker(flags=(), payload="p", marker_id=0) == "ignored"
    assert obj.calls == [("add_comment_marker", [("flags", ()), ("payload", "p"), ("marker_id", 0)])]
    assert host.INSTANCES == [obj]


@pytest.mark.parametrize("call", [
    lambda obj: obj.add_comment_marker(0, "p", ()),
    lambda obj: obj.add_comment_marker(marker_id=0, payload="p"),
    lambda obj: obj.add_comment_marker(marker_id=0, payload="p", flags=(), extra=1),
    lambda obj: obj.add_scope(scope_kind="module"),
])
def test_fake_host_enforces_keyword_names(host, call):
    obj = host.LowerTemplatePackageV2(template_key="k", source_summary="m", surface_bundle_signature="s")
    with pytest.raises(TypeError):
        call(obj)
    with pytest.raises(TypeError):
        host.LowerTemplatePackageV2("k", "m", "s")
    assert obj.calls == []


# --- replay ---------------------------------------------------------------------


def test_template_without_markers(host, bundled):
    template = qn.register_template_package_v2_source(bundled, "x = 1\n")
    result = lower(bundled, template)
    assert result is host.INSTANCES[-1] and isinstance(result, host.LowerTemplatePackageV2)
    package = qn.template_package_v2_snapshot(bundled, template)
    assert result.init == [("template_key", package["template_key"]), ("source_summary", "compile line=1 records=1"),
                           ("surface_bundle_signature", valid_bundle()["bundle_signature"])]
    assert strict(result.calls) == strict([
        ("add_locator", [("ast_path", "."), ("role_key", "production.block"),
                         ("authored_summary", "__block__ at line 1"), ("materialization_anchor", "copy-block"),
                         ("parent_locator_id", None), ("locator_id", 0)]),
        ("add_record", [("surface_key", "quorvel.surface.block.production"), ("locator_id", 0),
                        ("inventory_kind", "production.block"), ("owner_path", ()),
                        ("semantic_summary", "production.block name=__block__ owner=. build_path=."),
                        ("resource_name", "__block__"), ("template_record_id", 0)]),
        ("add_scope", [("scope_kind", "module"), ("ast_path", ""), ("owner_path", ()), ("local_bindings", ("x",)),
                       ("arguments", ()), ("parent_scope_id", None), ("start_line", 1)]),
    ])


def test_every_row_kind(host, bundled):
    qn.register_template_package_v2_source(bundled, "x + 1")
    template = qn.register_template_package_v2_source(bundled, RICH, "rich.py", 3)
    result = lower(bundled, template)
    package = qn.template_package_v2_snapshot(bundled, template)
    assert [name for name, _ in result.calls] == (
        ["add_locator"] * 3 + ["add_record"] * 3 + ["add_scope"] * 2 + ["add_marker"] * 8
        + ["add_pyimport_marker"] * 2 + ["add_comment_marker"] + ["add_ref_marker"] * 2 + ["add_unroll_marker"])
    assert strict(result.calls) == strict(expected_calls(package))
    assert result.init == [("template_key", package["template_key"]), ("source_summary", "compile line=3 records=3"),
                           ("surface_bundle_signature", valid_bundle()["bundle_signature"])]
    # absent optional values: "" for resource and `as_` names, None otherwise
    calls = {}
    for name, arguments in result.calls:
        calls.setdefault(name, []).append(arguments)
    assert strict(calls["add_scope"][1]) == strict([
        ("scope_kind", "function"), ("ast_path", "body[3]"), ("owner_path", ("f",)),
        ("local_bindings", ("a", "b__quorvel_param_hole__", "i", "y", "z")),
        ("arguments", ("a", "b__quorvel_param_hole__")), ("parent_scope_id", 0), ("start_line", 4)])
    assert strict(calls["add_marker"][3]) == strict([
        ("marker_kind", "param_hole_identifier"), ("source_name", "quorvel_param_hole_identifier"),
        ("ast_path", "body[3]/args/kwonlyargs[0]"), ("statement_path", "body[3]"), ("owner_path", ("f",)),
        ("scope_id", 1), ("source_order", 3), ("resource_name", "b"),
        ("operation_key", "quorvel_param_hole_identifier"), ("flags", ("identifier_context",))])
    assert strict(calls["add_marker"][0][7]) == strict(("resource_name", ""))
    assert strict(calls["add_pyimport_marker"]) == strict([
        [("marker_id", 0), ("module_path", None), ("names", ("x",)), ("as_name", ""),
         ("flags", ("from_import", "dynamic_module"))],
        [("marker_id", 1), ("module_path", ("json",)), ("names", ()), ("as_name", ""), ("flags", ("plain_import",))],
    ])
    assert strict(calls["add_comment_marker"]) == strict([
        [("marker_id", 2), ("payload", "note"), ("flags", ("strip_for_executable", "preserve_for_commented_source"))]])
    assert strict(calls["add_ref_marker"]) == strict([
        [("marker_id", 6), ("ref_kind", "value"), ("context", "load"), ("sentinel_attr", None),
         ("literal_path", None), ("flags", ("value_form",))],
        [("marker_id", 7), ("ref_kind", "sentinel_attribute"), ("context", "load"), ("sentinel_attr", "_"),
         ("literal_path", ("p", "q")), ("flags", ("sentinel_attribute",))],
    ])
    assert strict(calls["add_unroll_marker"]) == strict([[
        ("marker_id", 5), ("statement_path", "body[3]/body[1]"), ("target_ast_path", "body[3]/body[1]/target"),
        ("iter_ast_path", "body[3]/body[1]/iter"), ("domain_ast_path", ""), ("body_path", "body[3]/body[1]/body"),
        ("orelse_path", "body[3]/body[1]/orelse"), ("target_bindings", ("i",)), ("domain_shape", ""),
        ("flags", ("statement_context", "for_statement", "has_else", "invalid_signature", "simple_target")),
    ]])
    # managed imports and binding sets are not replayed
    assert len(package["managed_imports"]) == 2 and len(package["binding_sets"]) > 0


def test_each_call_builds_a_new_object(host, bundled):
    template = qn.register_template_package_v2_source(bundled, RICH)
    first, second = lower(bundled, template), lower(bundled, template)
    assert first is not second and first.calls == second.calls and len(host.INSTANCES) == 2


# --- failures ---------------------------------------------------------------------


class HostFailure(Exception):
    pass


def still_usable(engine, template, count):
    """The engine answers shared and exclusive calls after a failed replay,
    and holds `count` templates."""
    assert qn.template_package_v2_snapshot(engine, template)["schema"] == "quorvel.lower-template-package.v2"
    assert qn.register_template_package_v2_source(engine, "y = 2").index == count


@pytest.mark.parametrize("failing", ["__init__", "add_locator", "add_scope", "add_marker", "add_unroll_marker"])
def test_host_errors_propagate_unchanged(host, bundled, failing):
    template = qn.register_template_package_v2_source(bundled, RICH)
    error = HostFailure(failing)

    def fail(obj, kwargs):
        raise error

    host.HOOKS[failing] = fail
    with pytest.raises(HostFailure) as info:
        lower(bundled, template)
    assert info.value is error
    # the calls made up to the failing one stay made; nothing follows it
    expected = expected_calls(qn.template_package_v2_snapshot(bundled, template))
    names = [name for name, _ in expected]
    made = 0 if failing == "__init__" else names.index(failing) + 1
    assert host.INSTANCES[0].calls == expected[:made]
    del host.HOOKS[failing]
    still_usable(bundled, template, 1)


def test_missing_host_module(no_host, bundled, tmp_path, monkeypatch):
    template = qn.register_template_package_v2_source(bundled, "x = 1\n")
    with pytest.raises(ModuleNotFoundError) as info:
        lower(bundled, template)
    assert info.value.name == "quorvel"
    still_usable(bundled, template, 1)
    # the module is looked up at call time
    write_host(tmp_path)
    monkeypatch.syspath_prepend(str(tmp_path))
    assert [name for name, _ in lower(bundled, template).calls] == ["add_locator", "add_record", "add_scope"]


@pytest.mark.parametrize("source, error", [
    ("LowerTemplatePackageV3 = None\n", AttributeError),
    ("raise ZeroDivisionError('host import')\n", ZeroDivisionError),
])
def test_broken_host_module(no_host, bundled, tmp_path, monkeypatch, source, error):
    write_host(tmp_path, source)
    monkeypatch.syspath_prepend(str(tmp_path))
    template = qn.register_template_package_v2_source(bundled, "x = 1\n")
    with pytest.raises(error):
        lower(bundled, template)
    still_usable(bundled, template, 1)


# The replay holds no borrow of the engine: it works from the template's
# package, so the host's methods may call the engine, exclusive operations
# included, and the replay still finishes.
REENTRANT = [
    ("template_package_v2_snapshot", lambda e, t: qn.template_package_v2_snapshot(e, t)["schema"],
     "quorvel.lower-template-package.v2"),
    ("extract_template_package_v2_snapshot",
     lambda e, t: qn.extract_template_package_v2_snapshot(e, "x = 1")["schema"], "quorvel.lower-template-package.v2"),
    ("engine_snapshot", lambda e, t: qn.engine_snapshot(e)["closed"], False),
    ("register_template_package_v2_source", lambda e, t: qn.register_template_package_v2_source(e, "x = 1").index, 1),
    ("assembly_state_create", lambda e, t: type(qn.assembly_state_create(e)).__name__, "NativeAssemblyStateHandle"),
]


@pytest.mark.parametrize("name, call, answer", REENTRANT)
def test_calls_back_into_the_engine(host, bundled, name, call, answer):
    template = qn.register_template_package_v2_source(bundled, "x = 1\n")
    seen = []
    host.HOOKS["add_record"] = lambda obj, kwargs: seen.append(call(bundled, template))
    result = lower(bundled, template)
    assert [name for name, _ in result.calls] == ["add_locator", "add_record", "add_scope"]
    assert seen == [answer]
    assert bundled.closed is False


def test_engine_closed_by_the_host_mid_replay(host, bundled):
    template = qn.register_template_package_v2_source(bundled, "x = 1\n")
    host.HOOKS["add_record"] = lambda obj, kwargs: qn.engine_close(bundled)
    result = lower(bundled, template)
    assert [name for name, _ in result.calls] == ["add_locator", "add_record", "add_scope"]
    assert bundled.closed is True
    with pytest.raises(RuntimeError, match="engine handle is already closed"):
        lower(bundled, template)


def test_host_error_from_a_call_back_propagates(host, bundled):
    template = qn.register_template_package_v2_source(bundled, "x = 1\n")
    host.HOOKS["add_scope"] = lambda obj, kwargs: qn.register_template_package_v2_source(bundled, "y = (")
    with pytest.raises(SyntaxError):
        lower(bundled, template)
    del host.HOOKS["add_scope"]
    still_usable(bundled, template, 1)


def test_handle_checks_come_before_the_import(no_host, bundled):
    other = qn.engine_create()
    qn.register_surface_bundle(other, valid_bundle())
    foreign = qn.register_template_package_v2_source(other, "x = 1")
    from_snapshot = qn.register_template_snapshot(bundled, qn.extract_template_snapshot(bundled, "x = 1"))
    cases = [
        (foreign, RuntimeError, "native stale handle: handle belongs to another native engine"),
        (from_snapshot, ValueError, "native schema error: native template does not carry package-v2 rows"),
    ]
    for template, error, message in cases:
        with pytest.raises(error) as info:
            lower(bundled, template)
        assert str(info.value) == message
    with pytest.raises(TypeError) as info:
        lower(bundled, bundled)
    assert str(info.value) == "argument 'template': 'EngineHandle' object is not an instance of 'NativeTemplateHandle'"
    qn.engine_close(bundled)
    for template in (foreign, from_snapshot):
        with pytest.raises(RuntimeError) as info:
            lower(bundled, template)
        assert str(info.value) == "native stale handle: engine handle is already closed"
