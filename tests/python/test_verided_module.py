"""The module `_verided` itself: docstring, `__all__`, the workflow-run exceptions, re-import."""

import importlib
import os
import subprocess
import sys
import textwrap

import pytest

import verided
import verided._verided as native

import registration_order as order

MODULE_DOC = (
    "Verided workflow engine Python binding.\n"
    "\n"
    "Classes:\n"
    "    `NodeRegistry`: Registry of available node types.\n"
    "    `WorkflowBuilder`: Builder for constructing workflow DAGs.\n"
    "    `Workflow`: Immutable, validated workflow DAG.\n"
    "    `Runtime`: Workflow execution engine.\n"
    "    `RuntimeConfig`: Configuration for the Runtime."
)

WORKFLOW_EXCEPTIONS = [
    ("SoftTimeLimitExceeded", Exception, "Raised when a workflow's soft time-limit watchdog has fired."),
    ("GateUndetermined", RuntimeError, "Raised when a workflow gate's predicate COULD NOT BE EVALUATED."),
    ("TerminalRecordNotWritten", RuntimeError, "Raised when a run's terminal execution record could NOT be written."),
]


def test_docstring_is_exact():
    assert native.__doc__ == MODULE_DOC


# Names that are always built: the workflow-run exceptions and the frame's own functions.
ALWAYS_BUILT = order.area("workflow_exceptions") + order.area("observability") + order.area("governance_functions")
FUNCTIONS = [name for name in order.FUNCTIONS if hasattr(native, name)]


def test_all_lists_what_is_built_in_registration_order():
    names = native.__all__
    assert len(set(names)) == len(names)
    assert set(ALWAYS_BUILT) <= set(names)
    unknown = [name for name in names if name not in order.FINAL]
    assert unknown == []
    positions = [order.FINAL.index(name) for name in names]
    assert positions == sorted(positions)
    for name in native.__all__:
        assert getattr(native, name).__name__ == name
    assert "PanicException" not in native.__all__
    assert verided.__all__ == native.__all__


# Classes whose definitions name a module; every other class names none and reads "builtins".
CLASS_MODULES = {"ExecutionContext": "verided", "ExecuteOpts": "verided"}


def test_classes_carry_the_module_their_definition_names():
    for name in native.__all__:
        obj = getattr(native, name)
        if isinstance(obj, type) and not issubclass(obj, BaseException):
            assert (name, obj.__module__) == (name, CLASS_MODULES.get(name, "builtins"))


@pytest.mark.parametrize("name, base, first_paragraph", WORKFLOW_EXCEPTIONS)
def test_workflow_exception_types(name, base, first_paragraph):
    exc_type = getattr(native, name)
    assert exc_type.__module__ == "_verided"
    assert exc_type.__qualname__ == name
    assert exc_type.__bases__ == (base,)
    assert exc_type.__doc__.split("\n\n")[0] == first_paragraph
    assert "#" not in exc_type.__doc__  # no tracker references
    raised = exc_type("the message")
    assert raised.args == ("the message",)
    assert str(raised) == "the message"


def test_soft_time_limit_is_not_a_runtime_error():
    assert not issubclass(native.SoftTimeLimitExceeded, RuntimeError)
    assert issubclass(native.GateUndetermined, RuntimeError)
    assert issubclass(native.TerminalRecordNotWritten, RuntimeError)


def test_importing_again_gives_a_new_module_with_the_same_types():
    saved = sys.modules.pop("verided._verided")
    try:
        again = importlib.import_module("verided._verided")
        assert again is not saved
        assert again.__all__ == saved.__all__
        for name in saved.__all__:
            if name in FUNCTIONS:  # a new function object, bound to the new module
                assert getattr(again, name).__self__ is again
            else:
                assert getattr(again, name) is getattr(saved, name)
    finally:
        sys.modules["verided._verided"] = saved


def _python(code):
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, timeout=60, env=dict(os.environ), check=True,
    ).stdout


def test_import_starts_no_thread():
    out = _python("""
        import os
        before = len(os.listdir('/proc/self/task'))
        import verided
        print(len(os.listdir('/proc/self/task')) - before)
    """)
    assert out.strip() == "0"


def test_command_line_prints_the_docstring():
    out = _python("import verided, verided._verided as m; print(m.__doc__)")
    assert out == MODULE_DOC + "\n"


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_are_bound_to_the_module(name):
    function = getattr(native, name)
    assert function.__module__ == "verided._verided"
    assert function.__self__ is native
    signature = {"set_governance_required": "(value)", "configure_from_env": "(registry)",
                 "configure_from_env_full": "(registry)"}.get(name, "()")
    assert function.__text_signature__ == signature
    if signature == "()":
        with pytest.raises(TypeError):
            function(1)


def test_metrics_registry_functions():
    out = _python("""
        import verided._verided as m
        try:
            m.observability_render_prometheus()
        except RuntimeError as e:
            print(e)
        print(repr(m.observability_init_global()), repr(m.observability_render_prometheus()))
        m.observability_init_global()
        print(repr(m.observability_render_prometheus()))
    """)
    assert out.splitlines() == [
        "no process-global metrics registry is installed: call verided.observability_init_global() before "
        "rendering, or the facade has nowhere to record and this scrape would be permanently empty",
        "None ''",
        "''",
    ]


@pytest.mark.parametrize("value, expected", [
    (None, "False"), ("", "False"), ("  Yes ", "True"), ("on", "True"), ("OFF", "False"), ("0", "False"),
])
def test_governance_posture_reads_the_environment(value, expected):
    env = dict(os.environ)
    env.pop("VERIDED_GOVERNANCE_REQUIRED", None)
    if value is not None:
        env["VERIDED_GOVERNANCE_REQUIRED"] = value
    out = subprocess.run([sys.executable, "-c", "import verided._verided as m; print(m.is_governance_required())"],
                         capture_output=True, text=True, timeout=60, env=env, check=True)
    assert out.stdout.strip() == expected
    assert out.stderr == ""


def test_unknown_posture_values_resolve_on_with_one_warning():
    env = dict(os.environ, VERIDED_GOVERNANCE_REQUIRED="maybe")
    out = subprocess.run(
        [sys.executable, "-c", "import verided._verided as m; print(m.is_governance_required(), m.is_governance_required())"],
        capture_output=True, text=True, timeout=60, env=env, check=True)
    assert out.stdout.strip() == "True True"
    assert out.stderr.count("VERIDED_GOVERNANCE_REQUIRED") == 1


def test_clearing_the_override_returns_to_the_environment(monkeypatch):
    monkeypatch.setenv("VERIDED_GOVERNANCE_REQUIRED", "1")
    native.clear_governance_required_override()
    assert native.is_governance_required() is True
    monkeypatch.setenv("VERIDED_GOVERNANCE_REQUIRED", "no")
    assert native.is_governance_required() is False
    assert native.clear_governance_required_override() is None


def test_the_override_wins_over_the_environment_until_cleared(monkeypatch):
    monkeypatch.setenv("VERIDED_GOVERNANCE_REQUIRED", "1")
    try:
        assert native.set_governance_required(False) is None
        assert native.is_governance_required() is False
        native.set_governance_required(value=True)
        monkeypatch.setenv("VERIDED_GOVERNANCE_REQUIRED", "0")
        assert native.is_governance_required() is True
        with pytest.raises(TypeError) as info:
            native.set_governance_required(0)
        assert str(info.value) == "'int' object is not an instance of 'bool'"
        assert info.value.__notes__ == ["while processing 'value'"]
        assert native.is_governance_required() is True  # unchanged by the refused call
        numpy = pytest.importorskip("numpy")
        native.set_governance_required(numpy.bool_(False))
        assert native.is_governance_required() is False
    finally:
        native.clear_governance_required_override()
    assert native.is_governance_required() is False
