"""The 77 exception types of the module: qualified names, bases, docstrings, creation."""

import builtins
import threading

import pytest

import _frametest as ft

# (name, base, module path is "verided._verided")
TABLE = [
    ("SoftTimeLimitExceeded", "Exception", False),
    ("GateUndetermined", "RuntimeError", False),
    ("TerminalRecordNotWritten", "RuntimeError", False),
    ("SchedulerError", "RuntimeError", False),
    ("InvalidCron", "SchedulerError", False),
    ("ScheduleNotFound", "SchedulerError", False),
    ("DistributedLockError", "RuntimeError", False),
    ("LockAcquireTimeout", "DistributedLockError", False),
    ("LeaseStale", "DistributedLockError", False),
    ("VantorDatabaseError", "RuntimeError", False),
    ("ConstraintViolationError", "VantorDatabaseError", False),
    ("UniqueViolationError", "ConstraintViolationError", False),
    ("ForeignKeyViolationError", "ConstraintViolationError", False),
    ("NotNullViolationError", "ConstraintViolationError", False),
    ("CheckViolationError", "ConstraintViolationError", False),
    ("TenantRequiredError", "Exception", False),
    ("TenantMismatchError", "RuntimeError", False),
    ("RowClassificationRequiredError", "Exception", False),
    ("RowLockUnsupportedError", "RuntimeError", False),
    ("RowClassifiedAggregateRefusedError", "RuntimeError", False),
    ("RequiredFieldUnavailableError", "RuntimeError", False),
    ("VelderError", "Exception", False),
    ("NotFoundError", "VelderError", False),
    ("ValidationError", "VelderError", False),
    ("VelderPermissionError", "VelderError", False),
    ("ConflictError", "VelderError", False),
    ("UnauthorizedError", "VelderError", False),
    ("StaleSessionError", "Exception", False),
    ("SessionCustodyHeldError", "Exception", False),
    ("ForgedProjectionError", "Exception", False),
    ("ProjectionNotBoundError", "Exception", False),
    ("AuthorityRecordMismatchError", "Exception", False),
    ("AuthorityCapacityError", "Exception", False),
    ("HttpClientError", "Exception", False),
    ("ServiceClientError", "Exception", False),
    ("ServiceClientHttpError", "ServiceClientError", False),
    ("ServiceClientHttpStatusError", "ServiceClientError", False),
    ("ServiceClientSerializeError", "ServiceClientError", False),
    ("ServiceClientDeserializeError", "ServiceClientError", False),
    ("ServiceClientInvalidPathError", "ServiceClientError", False),
    ("ServiceClientInvalidHeaderError", "ServiceClientError", False),
    ("LlmError", "Exception", False),
    ("LlmApiError", "LlmError", False),
    ("LlmAuthError", "LlmError", False),
    ("LlmProviderError", "LlmError", False),
    ("LlmTimeoutError", "LlmError", False),
    ("BudgetWindowExceeded", "Exception", False),
    ("GovernedRuntimeError", "Exception", False),
    ("GovernedEgressDenied", "GovernedRuntimeError", False),
    ("VrixError", "Exception", False),
    ("VrixValidationError", "VrixError", False),
    ("VrixAuthorityError", "VrixError", False),
    ("VrixEnvelopeError", "VrixError", False),
    ("VrixConstraintError", "VrixError", False),
    ("VrixDelegationError", "VrixError", False),
    ("DelegateError", "Exception", False),
    ("DelegateGenesisError", "DelegateError", False),
    ("DelegateLifecycleError", "DelegateError", False),
    ("DelegateAccessDeniedError", "DelegateError", False),
    ("DelegateEnvelopeError", "DelegateError", False),
    ("DelegateCascadeError", "DelegateError", False),
    ("DelegateTenantIsolationError", "DelegateCascadeError", False),
    ("DelegateCascadeWideningError", "DelegateCascadeError", False),
    ("DelegateTighteningError", "DelegateCascadeError", False),
    ("DelegateConformanceError", "ValueError", False),
    ("EnvelopeIntersectionError", "ValueError", False),
    ("UnconstrainedPolicyWarning", "UserWarning", False),
    ("A2AValidationError", "ValueError", False),
    ("A2ATransportError", "A2AValidationError", False),
    ("RequiredFieldDisclosureError", "A2AValidationError", False),
    ("A2ADisclosureMetadataError", "A2AValidationError", False),
    ("A2AConformanceError", "ValueError", False),
    ("ElicitationCancelledError", "RuntimeError", True),
    ("ElicitationSchemaValidationError", "ValueError", True),
    ("ElicitationTimeoutError", "TimeoutError", True),
    ("ElicitationTransportReboundError", "RuntimeError", True),
    ("McpHttpError", "RuntimeError", True),
]

TYPES = dict(ft.exception_types())


def test_every_type_exists_once_in_table_order():
    assert [name for name, _ in ft.exception_types()] == [name for name, _, _ in TABLE]
    assert len(TABLE) == 77


@pytest.mark.parametrize("name, base, mcp", TABLE, ids=[row[0] for row in TABLE])
def test_names_bases_and_docstrings(name, base, mcp):
    exc_type = TYPES[name]
    assert exc_type.__name__ == exc_type.__qualname__ == name
    assert exc_type.__module__ == ("verided._verided" if mcp else "_verided")
    expected_base = getattr(builtins, base, None) or TYPES[base]
    assert exc_type.__bases__ == (expected_base,)
    assert exc_type.__doc__ and not exc_type.__doc__.endswith("\n")
    raised = exc_type("the message")
    assert raised.args == ("the message",)
    assert str(raised) == "the message"


FIRST_PARAGRAPHS = {
    "LlmError": "Root exception for all LLM client errors.",
    "VrixAuthorityError": "Raised when an authority cannot be resolved or trust chain verification\nfails.",
    "DelegateCascadeWideningError": (
        "Raised when a child delegation scope is NOT a subset of its parent (F1,\n"
        "downward-only) — a wider domain/operation set or a higher financial ceiling.\n"
        "There is no lateral edge that could permit it."
    ),
    "ElicitationTransportReboundError": (
        "Raised when an MCP elicitation/create request is pending and the underlying transport is re-bound. "
        "Callers must re-issue against the new transport."
    ),
    "A2AConformanceError": "A vector catalogue was refused. The kind attribute is the stable reason code.",
    "McpHttpError": "Raised when an MCP server answers with a non-success HTTP status.",
}


@pytest.mark.parametrize("name", sorted(FIRST_PARAGRAPHS))
def test_first_paragraphs_are_exact(name):
    assert TYPES[name].__doc__.split("\n\n")[0] == FIRST_PARAGRAPHS[name]


def test_single_paragraph_docstrings_have_nothing_more():
    assert TYPES["A2AConformanceError"].__doc__ == FIRST_PARAGRAPHS["A2AConformanceError"]
    assert "\n\n" not in TYPES["DelegateCascadeWideningError"].__doc__


def test_family_relations():
    t = TYPES
    assert issubclass(t["NotNullViolationError"], t["ConstraintViolationError"])
    assert issubclass(t["ConstraintViolationError"], t["VantorDatabaseError"])
    assert issubclass(t["VantorDatabaseError"], RuntimeError)
    assert not issubclass(t["BudgetWindowExceeded"], t["LlmError"])
    assert issubclass(t["ElicitationTimeoutError"], TimeoutError)
    for name in ["ElicitationSchemaValidationError", "DelegateConformanceError", "EnvelopeIntersectionError",
                 "A2AConformanceError", "A2AValidationError", "A2ATransportError", "RequiredFieldDisclosureError",
                 "A2ADisclosureMetadataError"]:
        assert issubclass(t[name], ValueError), name
    assert issubclass(t["UnconstrainedPolicyWarning"], UserWarning)
    assert not issubclass(t["SoftTimeLimitExceeded"], RuntimeError)


def test_attributes_are_set_on_instances_not_types():
    assert "status" not in vars(TYPES["McpHttpError"])
    error = TYPES["McpHttpError"]("gone")
    error.status = 404
    with pytest.raises(RuntimeError) as info:
        raise error
    assert info.value.status == 404


def test_concurrent_first_fetch_gives_one_object_without_deadlock():
    results = []
    barrier = threading.Barrier(8)

    def fetch():
        barrier.wait()
        results.append(ft.lazy_error_type())

    threads = [threading.Thread(target=fetch) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(10)
    assert len(results) == 8 and all(r is results[0] for r in results)
