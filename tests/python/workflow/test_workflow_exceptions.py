"""The exception types of a workflow run, as the module lists them."""

import pytest

import verided._verided as native

WORKFLOW_EXCEPTIONS = [
    ("SoftTimeLimitExceeded", Exception, "Raised when a workflow's soft time-limit watchdog has fired."),
    ("GateUndetermined", RuntimeError, "Raised when a workflow gate's predicate COULD NOT BE EVALUATED."),
    ("TerminalRecordNotWritten", RuntimeError, "Raised when a run's terminal execution record could NOT be written."),
]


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
