"""The typed stub package of the module (stubs/_quorvel_native_engine-stubs).

stubtest compares the stubs with the built module, mypy --strict checks
every example against them, and the result dicts of real calls are checked
key by key against the TypedDicts the stubs declare, which stubtest cannot do.
"""

import ast
import inspect
import os
import pathlib
import runpy
import subprocess
import sys
import types
import typing

import pytest

import _quorvel_native_engine as qn

ROOT = pathlib.Path(__file__).resolve().parent.parent
STUB = ROOT / "stubs" / "_quorvel_native_engine-stubs" / "__init__.pyi"
EXAMPLES = sorted((ROOT / "examples").glob("*.py"))


@pytest.fixture
def mypy(tmp_path):
    """Runs `python -m {args}` where mypy finds the stubs of the imported
    module: installed with it (pip install .), the stub package sits next to
    the module in site-packages; for a module from a build directory the
    source tree's stubs are put on MYPYPATH, as a plain .pyi because mypy
    looks for -stubs packages in site-packages only."""
    pytest.importorskip("mypy")
    env = dict(os.environ)
    if not (pathlib.Path(qn.__file__).parent / STUB.parent.name / STUB.name).is_file():
        (tmp_path / "_quorvel_native_engine.pyi").write_text(STUB.read_text())
        env["MYPYPATH"] = str(tmp_path)

    def run(*args):
        result = subprocess.run([sys.executable, "-m", *args], cwd=ROOT, env=env, capture_output=True, text=True,
                                timeout=600)
        assert result.returncode == 0, result.stdout + result.stderr

    return run


def test_stubtest(mypy, tmp_path):
    # stubtest passes silently when it finds no stub for a module whose name
    # starts with "_"; mypy resolving the import shows that the stubs are found.
    mypy("mypy", "--cache-dir", str(tmp_path / "cache"), "-c", "import _quorvel_native_engine")
    mypy("mypy.stubtest", "_quorvel_native_engine")


def test_examples_pass_mypy_strict(mypy, tmp_path):
    mypy("mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), "examples")


def test_stub_docstrings():
    """Every class and function of the stubs documents itself in 2 to 5 lines."""
    wrong = []
    for node in ast.walk(ast.parse(STUB.read_text())):
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            lines = (ast.get_docstring(node) or "").splitlines()
            if not 2 <= len(lines) <= 5:
                wrong.append(f"{node.name} (line {node.lineno}): {len(lines)} lines")
    assert not wrong


# Result shapes. The stub file is executed (it defines every name before its
# first use) and real results are checked against its annotations.

@pytest.fixture(scope="module")
def stub():
    pytest.importorskip("typing_extensions")  # the input TypedDicts use ReadOnly
    namespace = {"__name__": "quorvel_stub"}
    with pytest.MonkeyPatch.context() as patch:
        # A marker for type checkers only; typing does not have it at run time.
        patch.setattr(typing, "type_check_only", lambda definition: definition, raising=False)
        exec(compile(STUB.read_text(), str(STUB), "exec", dont_inherit=True), namespace)
    return namespace


def returned(function):
    return typing.get_type_hints(function)["return"]


class Shapes:
    """Checks a value against an annotation of the stubs, remembering which
    TypedDicts it met so that a test can tell which shapes it has seen."""

    def __init__(self, stub):
        self.stub = stub
        self.seen = set()

    def problems(self, value, hint, where):
        origin, args = typing.get_origin(hint), typing.get_args(hint)
        if hint in (typing.Any, object):
            return []
        if hint in (None, type(None)):
            return [] if value is None else [f"{where}: {value!r} is not None"]
        if origin is typing.Literal:
            if any(type(value) is type(choice) and value == choice for choice in args):
                return []
            return [f"{where}: {value!r} is none of {args}"]
        if origin in (typing.Union, types.UnionType):
            found = []
            for choice in args:
                branch = Shapes(self.stub)
                branch_problems = branch.problems(value, choice, where)
                if not branch_problems:
                    self.seen |= branch.seen
                    return []
                found += branch_problems
            return found
        if origin is tuple and args[1:] == (...,):
            if type(value) is not tuple:
                return [f"{where}: {type(value).__name__} is not tuple"]
            return [p for i, item in enumerate(value) for p in self.problems(item, args[0], f"{where}[{i}]")]
        if origin in (list, dict):
            if type(value) is not origin:
                return [f"{where}: {type(value).__name__} is not {origin.__name__}"]
            if origin is list:
                return [p for i, item in enumerate(value) for p in self.problems(item, args[0], f"{where}[{i}]")]
            return [p for key, item in value.items()
                    for p in self.problems(key, args[0], f"{where} key") + self.problems(item, args[1], f"{where}[{key!r}]")]
        if typing.is_typeddict(hint):
            return self.typed_dict_problems(value, hint, where)
        if hint in (int, str, float, bool):
            return [] if type(value) is hint else [f"{where}: {value!r} is not {hint.__name__}"]
        if hint is ast.Module:
            return [] if isinstance(value, ast.Module) else [f"{where}: {value!r} is not an ast.Module"]
        if getattr(hint, "_is_protocol", False):
            absent = [n for n in vars(hint) if n.startswith("add_") and not callable(getattr(value, n, None))]
            return [f"{where}: {value!r} lacks {absent}"] if absent else []
        if isinstance(hint, type) and hint.__module__ == self.stub["__name__"]:
            runtime = getattr(qn, hint.__name__)
            return [] if type(value) is runtime else [f"{where}: {value!r} is not a {hint.__name__}"]
        raise TypeError(f"{where}: no check for {hint!r}")

    def typed_dict_problems(self, value, hint, where):
        if type(value) is not dict:
            return [f"{where}: {type(value).__name__} is not a dict ({hint.__name__})"]
        fields = typing.get_type_hints(hint)
        missing = hint.__required_keys__ - value.keys()
        unknown = value.keys() - fields.keys()
        if missing or unknown:
            return [f"{where}: {hint.__name__} misses {sorted(missing)}, has unknown {sorted(unknown)}"]
        if list(value) != [key for key in fields if key in value]:
            return [f"{where}: keys {list(value)} are not in the order of {hint.__name__}"]
        found = [p for key, item in value.items() for p in self.problems(item, fields[key], f"{where}[{key!r}]")]
        if not found:
            self.seen.add(hint)
        return found

    def check(self, value, hint, where):
        found = self.problems(value, hint, where)
        assert not found, "\n".join(found)

    def check_members(self, obj):
        """Reads every attribute and calls every argument-less method that the
        stub class of obj declares, checking each result."""
        cls = self.stub[type(obj).__name__]
        for name, member in vars(cls).items():
            if isinstance(member, property):
                self.check(getattr(obj, name), returned(member.fget), f"{cls.__name__}.{name}")
            elif inspect.isfunction(member):
                parameters = list(inspect.signature(member).parameters.values())[1:]
                if all(p.default is not inspect.Parameter.empty for p in parameters):
                    self.check(getattr(obj, name)(), returned(member), f"{cls.__name__}.{name}()")


def reachable_typed_dicts(hint, out):
    if typing.is_typeddict(hint) and hint not in out:
        out.add(hint)
        for field in typing.get_type_hints(hint).values():
            reachable_typed_dicts(field, out)
    for arg in typing.get_args(hint):
        reachable_typed_dicts(arg, out)
    return out


class CheckedModule(types.ModuleType):
    """Stands in for the module: every function result is checked against
    the stub's return annotation, and so is every member of a returned
    handle or NativeModule."""

    def __init__(self, shapes):
        super().__init__(qn.__name__)
        self.shapes = shapes
        self.called = set()

    def __getattr__(self, name):
        real = getattr(qn, name)
        if isinstance(real, type) or not callable(real):
            return real
        hint = returned(self.shapes.stub[name])

        def call(*args, **kwargs):
            result = real(*args, **kwargs)
            self.shapes.check(result, hint, name)
            if type(result).__module__ == qn.__name__:
                self.shapes.check_members(result)
            self.called.add(name)
            return result

        return call


class HostLowering:
    """Records the calls the engine makes on the host's lowering object."""

    def __init__(self, **fields):
        self.calls = [("__init__", fields)]

    def __getattr__(self, name):
        def record(*args, **kwargs):
            assert not args, name
            self.calls.append((name, kwargs))

        return record


TEMPLATE = """\
quorvel_pyimport(module=json, names=(dumps,))
quorvel_import(n)
quorvel_comment("composed")
x = n
def dumps(value):
    return value
quorvel_hole(body)
y = quorvel_ref(external=e)
for item in quorvel_for([1, 2]):
    print(item)
z = quorvel_ref("os.path")._
"""


def compose(q, stub):
    """Calls what the examples may not: a batch of all three entry kinds, a
    plan with every hygiene entry kind, workspaces, a package replay."""
    engine = q.engine_create({})
    q.engine_assert_same_owner(engine, engine)
    operations = ["quorvel.operation." + key for key in (
        "gate_no_unresolved", "keep_name", "managed_import_request", "rename_if_collides", "strip_marker",
        "splice_body_at_marker", "rewrite_identifier", "lower_external_ref")]
    live = [{"field_name": "state", "expected_value": "live"}]
    q.register_surface_bundle(engine, {
        "schema_version": 1,
        "surfaces": [{"surface_key": key, "version": 1, "summary": key} for key in typing.get_args(stub["_SurfaceKey"])],
        "operations": [{"operation_key": key, "version": 1, "summary": key} for key in operations],
        "patterns": [{"template_key": "t", "pattern_key": "p", "version": 1, "surface_key": "quorvel.surface.block.hole",
                      "operation_key": operations[5], "summary": "p", "enabled": True, "diagnostic_only": False}],
        "compatibility_rules": [{
            "target_surface_key": "quorvel.surface.block.hole", "production_surface_key": "quorvel.surface.block.production",
            "predicate": {"target_expectations": live, "production_expectations": []},
            "result_policy": {"policy_key": "accept", "summary": "blocks"}}],
        "bundle_key": "typing", "bundle_signature": "typing-1"})
    q.extract_template_package_v2_snapshot(engine, TEMPLATE)
    root = q.register_template_package_v2_source(engine, TEMPLATE, "root.py")
    body = q.register_template_package_v2_source(engine, "x = 2\n", "body.py")
    state = q.assembly_state_create(engine)
    q.assembly_state_append_occurrence(engine, state, root, ["root"])
    q.assembly_state_query_demand_candidates(engine, state, {
        "name": "n", "build_match": ["root"], "owner_match": None, "target_inventory_kinds": ["identifier.demand"],
        "identifier_bindings": [(0, "m", "k")]})
    common = {"build_match": None, "owner_match": None, "allow_equivalent_demand_sites": False}
    q.assembly_state_apply_request_batch(engine, state, [
        {"resource_kind": "composable", "source_template": body, "source_instance_name": "body", "operation_order": 0,
         "name": "body", **common},
        {"resource_kind": "identifier", "identifier": "total", "name": "n", **common},
        {"resource_kind": "external", "value_token": 7, "name": "e", **common}])
    q.assembly_state_snapshot(engine, state)
    q.assembly_state_index_snapshot(engine, state)
    q.assembly_state_materialization_plan_snapshot(engine, state, None)
    workspace = q.materialization_workspace_create(engine, root)
    q.materialization_workspace_snapshot(engine, workspace)
    q.materialization_workspace_resolve_locator(engine, workspace, 0)
    q.materialization_workspace_resolve_ast_path(engine, workspace, "body[3]/value")
    q.materialization_workspace_copy_to_python_ast(engine, workspace)
    module = q.compile_composable("x = 1\n")
    q.copy_to_python_ast(module, "fix_missing")
    q.to_source(module)
    q.parser_backend()
    lowering = q.lower_template_package_v2_from_registered_template(engine, root)
    q.engine_close(engine)
    return lowering


def test_results_match_stub_types(stub, monkeypatch):
    shapes = Shapes(stub)
    checked = CheckedModule(shapes)
    monkeypatch.setitem(sys.modules, qn.__name__, checked)
    for example in EXAMPLES:
        runpy.run_path(str(example), run_name="__main__")

    host = types.ModuleType("quorvel.lower_engine.package_v2")
    host.LowerTemplatePackageV2 = HostLowering
    for name in ("quorvel", "quorvel.lower_engine"):
        monkeypatch.setitem(sys.modules, name, types.ModuleType(name))
    monkeypatch.setitem(sys.modules, host.__name__, host)
    lowering = compose(checked, stub)

    # Every call on the host object has exactly the keyword arguments of the
    # lowering protocol, in its order, with values of its types.
    protocol = stub["PackageLoweringTarget"]
    for name, kwargs in lowering.calls[1:]:
        method = vars(protocol)[name]
        assert list(kwargs) == list(inspect.signature(method).parameters)[1:], name
        fields = typing.get_type_hints(method)
        for key, value in kwargs.items():
            shapes.check(value, fields[key], f"{name}({key}=)")
    assert {name for name, _ in lowering.calls} == {"__init__", *(n for n in vars(protocol) if n.startswith("add_"))}

    # Every function with a result was called, and every dict shape that a
    # result can contain was met.
    functions = [name for name in qn.__all__ if not isinstance(getattr(qn, name), (type, str))]
    assert sorted(n for n in functions if returned(stub[n]) is not type(None) and n not in checked.called) == []
    shapes_of_results = set()
    for name in qn.__all__:
        if name in functions:
            reachable_typed_dicts(returned(stub[name]), shapes_of_results)
        elif isinstance(getattr(qn, name), type):
            for member in vars(stub[name]).values():
                function = member.fget if isinstance(member, property) else member
                if inspect.isfunction(function):
                    reachable_typed_dicts(returned(function), shapes_of_results)
    assert sorted(t.__name__ for t in shapes_of_results - shapes.seen) == []


def test_mypy_rejects_a_misspelled_inventory_kind(mypy, tmp_path):
    """A candidate request names inventory kinds from the stubs' Literal
    union: a misspelled kind, which the engine would take and match nothing
    with, is a type error."""
    checked = tmp_path / "request.py"
    body = ("from _quorvel_native_engine import CandidateRequest\n"
            "request: CandidateRequest = {{'name': None, 'build_match': None, 'owner_match': None,\n"
            "                             'target_inventory_kinds': [{kind!r}], 'identifier_bindings': None}}\n")
    checked.write_text(body.format(kind="hole.block"))
    mypy("mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), str(checked))
    checked.write_text(body.format(kind="hole.blok"))
    with pytest.raises(AssertionError, match=r"incompatible type.*hole\.blok"):
        mypy("mypy", "--strict", "--cache-dir", str(tmp_path / "cache-misspelled"), str(checked))
