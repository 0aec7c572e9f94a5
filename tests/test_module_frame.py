"""Module members, text signatures, argument binding and conversion, borrowing."""

import pytest

import _quorvel_native_engine as qn

# Every member of the finished module, in the order the execution step adds them.
FULL_ORDER = """
version capabilities self_test
EngineHandle engine_create engine_close engine_snapshot engine_assert_same_owner HANDLE_KIND_ENGINE
NativeMaterializationWorkspaceHandle materialization_workspace_create materialization_workspace_snapshot
materialization_workspace_resolve_locator materialization_workspace_resolve_ast_path
materialization_workspace_replace_statement_with_pass materialization_workspace_apply_expression_edge
materialization_workspace_apply_block_edge materialization_workspace_apply_parameter_edge
materialization_workspace_apply_call_argument_edge materialization_workspace_lower_literal_refs
materialization_workspace_apply_external_overlay_literal materialization_workspace_apply_identifier_overlay
assembly_state_materialize_to_python_ast materialization_workspace_copy_to_python_ast
materialization_workspace_to_source HANDLE_KIND_MATERIALIZATION_WORKSPACE
NativeTemplateHandle NativeAssemblyStateHandle NativeOccurrenceHandle NativeRecordHandle NativeEdgeHandle
NativeOverlayHandle register_template_snapshot lower_template_package_v2_from_registered_template
assembly_state_create assembly_state_append_occurrence assembly_state_record_handle assembly_state_append_edge
assembly_state_mark_satisfied assembly_state_append_overlay assembly_state_snapshot assembly_state_index_snapshot
assembly_state_materialization_plan_snapshot assembly_state_query_composable_candidates
assembly_state_query_demand_candidates assembly_state_apply_request_batch
NativeModule parse_module compile_composable copy_to_python_ast to_source bench_parse_convert parser_backend
register_surface_bundle surface_bundle_snapshot
extract_template_snapshot compile_validate_source
extract_template_package_v2_snapshot register_template_package_v2_source template_package_v2_snapshot
""".split()

SIGNATURES = {
    "version": "()",
    "capabilities": "()",
    "self_test": "()",
    "parse_module": '(source, filename=None, location_policy="native")',
    "compile_composable": "(source, filename=None)",
    "parser_backend": "()",
    "copy_to_python_ast": '(composable, location_policy="native")',
    "to_source": '(composable, location_policy="native")',
    "bench_parse_convert": '(source, iterations, filename=None, location_policy="native")',
    "engine_create": "(request=None)",
    "engine_close": "(handle)",
    "engine_snapshot": "(handle)",
    "engine_assert_same_owner": "(left, right)",
    "register_surface_bundle": "(engine, bundle)",
    "surface_bundle_snapshot": "(engine)",
    "extract_template_snapshot": "(engine, source, filename=None, line_number=1)",
    "compile_validate_source": "(source, filename=None)",
    "register_template_snapshot": "(engine, snapshot)",
    "assembly_state_create": "(engine)",
    "assembly_state_snapshot": "(engine, state)",
    "assembly_state_index_snapshot": "(engine, state)",
    "assembly_state_append_occurrence": "(engine, state, template, build_path, parent_occurrence=None)",
    "assembly_state_record_handle": "(engine, state, occurrence, template_record_index)",
    "assembly_state_append_edge": "(engine, state, target, source, operation_key, order)",
    "assembly_state_append_overlay": "(engine, state, target, kind, source_label)",
    "assembly_state_mark_satisfied": "(engine, state, record)",
    "assembly_state_query_demand_candidates": "(engine, state, request)",
    "assembly_state_query_composable_candidates": "(engine, state, source_template, request)",
    "assembly_state_apply_request_batch": "(engine, state, requests)",
    "assembly_state_materialization_plan_snapshot": "(engine, state, root_occurrence_index)",
    "materialization_workspace_create": "(engine, template)",
    "materialization_workspace_snapshot": "(engine, workspace)",
    "materialization_workspace_resolve_locator": "(engine, workspace, locator_id)",
    "materialization_workspace_resolve_ast_path": "(engine, workspace, ast_path)",
    "materialization_workspace_replace_statement_with_pass": "(engine, workspace, locator_id)",
    "materialization_workspace_apply_block_edge": "(engine, workspace, state, edge)",
    "materialization_workspace_apply_expression_edge": "(engine, workspace, state, edge)",
    "materialization_workspace_apply_parameter_edge": "(engine, workspace, state, edge)",
    "materialization_workspace_apply_call_argument_edge": "(engine, workspace, state, edge)",
    "materialization_workspace_apply_identifier_overlay": "(engine, workspace, state, overlay)",
    "materialization_workspace_apply_external_overlay_literal": "(engine, workspace, state, overlay, expression_source)",
    "materialization_workspace_lower_literal_refs": "(engine, workspace)",
    "assembly_state_materialize_to_python_ast": (
        '(engine, state, external_literals, root_occurrence_index=None, location_policy="fix_missing")'
    ),
    "materialization_workspace_copy_to_python_ast": '(engine, workspace, location_policy="fix_missing")',
    "materialization_workspace_to_source": '(engine, workspace, location_policy="fix_missing")',
    "register_template_package_v2_source": "(engine, source, filename=None, line_number=1)",
    "extract_template_package_v2_snapshot": "(engine, source, filename=None, line_number=1)",
    "lower_template_package_v2_from_registered_template": "(engine, template)",
    "template_package_v2_snapshot": "(engine, template)",
}

CLASSES = [
    "EngineHandle",
    "NativeMaterializationWorkspaceHandle",
    "NativeTemplateHandle",
    "NativeAssemblyStateHandle",
    "NativeOccurrenceHandle",
    "NativeRecordHandle",
    "NativeEdgeHandle",
    "NativeOverlayHandle",
    "NativeModule",
]


def test_all_lists_members_in_execution_order():
    assert len(FULL_ORDER) == 60 and len(set(FULL_ORDER)) == 60
    present = [name for name in FULL_ORDER if hasattr(qn, name)]
    assert qn.__all__ == present
    assert all(name in FULL_ORDER for name in qn.__all__)
    # The members of this stage are all there.
    for name in FULL_ORDER[:9] + ["register_surface_bundle", "surface_bundle_snapshot"] + CLASSES[:8]:
        assert name in qn.__all__


def test_module_docstring_is_empty():
    assert qn.__doc__ == ""


def test_every_function_has_a_signature_entry():
    assert sorted(SIGNATURES) == sorted(n for n in FULL_ORDER if n[0].islower() and not n.startswith("HANDLE"))


@pytest.mark.parametrize("name", [n for n in SIGNATURES if hasattr(qn, n)])
def test_text_signature(name):
    func = getattr(qn, name)
    assert func.__text_signature__ == SIGNATURES[name]
    assert func.__doc__ is None  # the signature line is the whole documentation


def test_constants():
    assert qn.HANDLE_KIND_ENGINE == "engine"
    assert qn.HANDLE_KIND_MATERIALIZATION_WORKSPACE == "materialization-workspace"


@pytest.mark.parametrize("name", [c for c in CLASSES if hasattr(qn, c)])
def test_classes_cannot_be_instantiated(name):
    cls = getattr(qn, name)
    with pytest.raises(TypeError, match=rf"^cannot create '_quorvel_native_engine\.{name}' instances$"):
        cls()


def python_twin(name):
    """A pure-Python function with the same name and signature as a module function."""
    namespace = {}
    exec(f"def {name}{SIGNATURES[name]}: pass", namespace)
    return namespace[name]


BINDING_CASES = [
    ("engine_close", (), {}),
    ("engine_close", (1, 2), {}),
    ("engine_close", (1,), {"handle": 1}),
    ("engine_close", (), {"x": 1}),
    ("engine_close", (), {"handle": 1, "x": 1}),
    ("engine_create", (1, 2), {}),
    ("engine_create", (), {"requests": None}),
    ("engine_assert_same_owner", (), {}),
    ("engine_assert_same_owner", (1,), {}),
    ("engine_assert_same_owner", (1, 2, 3), {}),
    ("engine_assert_same_owner", (1,), {"left": 2}),
    ("engine_assert_same_owner", (), {"right": 1}),
    ("register_surface_bundle", (1, 2, 3, 4), {"bundle": 1}),
    ("surface_bundle_snapshot", (), {"engine": 1, "bundle": 2}),
]


@pytest.mark.parametrize("name,args,kwargs", BINDING_CASES)
def test_binding_errors_match_python_functions(name, args, kwargs):
    with pytest.raises(TypeError) as expected:
        python_twin(name)(*args, **kwargs)
    with pytest.raises(TypeError) as actual:
        getattr(qn, name)(*args, **kwargs)
    # Python 3.13 appends a spelling suggestion to Python functions' messages;
    # the documented form stops before it.
    assert str(actual.value) == str(expected.value).split(". Did you mean")[0]


class StrWithOwnStr(str):
    def __str__(self):
        return "shown"


# Keyword names are any str: lone surrogates (no UTF-8 form), NUL, the empty
# string, non-ASCII, near misses of a parameter name, and str subclasses
# (quoted through str(), as CPython does).
ODD_KEYWORDS = ["\ud800", "\udfff", "a\ud800b", "\x00", "source\x00", "", " source", "SOURCE", "\u00e9",
                "\U0001f600", "s\u00f6urce", StrWithOwnStr("x"), StrWithOwnStr("source")]


@pytest.mark.parametrize("keyword", ODD_KEYWORDS, ids=ascii)
@pytest.mark.parametrize("name, args", [("parse_module", ("x",)), ("engine_close", ())])
def test_odd_keyword_names_match_python_functions(name, args, keyword):
    with pytest.raises(TypeError) as expected:
        python_twin(name)(*args, **{keyword: 1})
    with pytest.raises(TypeError) as actual:
        getattr(qn, name)(*args, **{keyword: 1})
    assert str(actual.value) == str(expected.value).split(". Did you mean")[0]


@pytest.mark.parametrize("name", ["version", "capabilities", "self_test"])
def test_argument_less_functions_refuse_arguments(name):
    func = getattr(qn, name)
    with pytest.raises(TypeError, match="takes no arguments"):
        func(1)
    with pytest.raises(TypeError, match="takes no keyword arguments"):
        func(x=1)


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: qn.engine_snapshot("e"), "argument 'handle': 'str' object is not an instance of 'EngineHandle'"),
        (lambda: qn.engine_snapshot(None), "argument 'handle': 'None' is not an instance of 'EngineHandle'"),
        (lambda: qn.engine_close(handle=3), "argument 'handle': 'int' object is not an instance of 'EngineHandle'"),
        (
            lambda: qn.engine_assert_same_owner(qn.engine_create(), b"x"),
            "argument 'right': 'bytes' object is not an instance of 'EngineHandle'",
        ),
        (lambda: qn.register_surface_bundle([], {}), "argument 'engine': 'list' object is not an instance of 'EngineHandle'"),
        (
            lambda: qn.register_surface_bundle(qn.engine_create(), [("schema_version", 1)]),
            "argument 'bundle': 'list' object is not an instance of 'dict'",
        ),
    ],
)
def test_conversion_errors_name_the_argument(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_exclusive_borrow_refuses_reentrant_reader():
    engine = qn.engine_create()
    seen = []

    def surfaces():
        # The engine is taken exclusively while the bundle is being read.
        try:
            qn.engine_snapshot(engine)
        except RuntimeError as error:
            seen.append(str(error))
        try:
            engine.closed
        except RuntimeError as error:
            seen.append(str(error))
        yield from ()

    from conftest import valid_bundle

    qn.register_surface_bundle(engine, valid_bundle(surfaces=surfaces(), patterns=[], compatibility_rules=[]))
    assert seen == ["Already mutably borrowed", "Already mutably borrowed"]
    # The borrow was released when the call returned.
    assert qn.engine_snapshot(engine)["surface_bundle_registered"] is True


def test_exclusive_borrow_refuses_second_writer():
    engine = qn.engine_create()

    def surfaces():
        qn.engine_close(engine)
        yield from ()

    from conftest import valid_bundle

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        qn.register_surface_bundle(engine, valid_bundle(surfaces=surfaces()))
    assert engine.closed is False
