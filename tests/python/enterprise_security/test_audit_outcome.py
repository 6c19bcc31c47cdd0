"""The audit outcome compared with its text, and the UUID text of request and cost-entry
identifiers."""

import re

import pytest

from verided import _verided as v

O = v.AuditOutcome


@pytest.mark.parametrize("outcome, text, unequal", [
    (O.success(), "success", ["Success", "success "]),
    (O.failure("permission denied"), "failure: permission denied",
     ["failure", "permission denied", "Failure: permission denied"]),
    (O.failure(""), "failure: ", ["failure:"]),
    (O.partial_success(), "partial_success", ["partial success"]),
    (O.unknown(), "unknown", ["undetermined"]),
])
def test_equal_only_to_its_own_text(outcome, text, unequal):
    assert outcome == text and text == outcome
    assert not (outcome != text)
    assert str(outcome) == outcome.value == text
    for other in unequal:
        assert outcome != other and not (outcome == other)


def test_other_operands_and_ordering():
    success = O.success()
    assert success == success
    assert O.success() != O.success()  # text only: two objects fall back to identity
    assert not (success == 1) and success != 1
    assert success != "\ud800"  # not encodable: no error, just unequal
    for op in ("__lt__", "__le__", "__gt__", "__ge__"):
        assert getattr(success, op)("success") is NotImplemented
    with pytest.raises(TypeError):
        success < "success"
    with pytest.raises(TypeError):
        hash(success)


UUID_TEXT = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


@pytest.mark.parametrize("given, expected", [
    ("00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"),
    ("ABCDEF01-2345-6789-ABCD-EF0123456789", "abcdef01-2345-6789-abcd-ef0123456789"),
])
def test_cost_entry_identifier_text(given, expected):
    entry = v.CostEntry("llm_call", "financial", 1, given)
    assert entry.agent_instance_id == expected


def test_request_identifier_text():
    request = v.InferenceRequest("hello")
    assert UUID_TEXT.match(request.id) and request.id == request.id
    assert v.InferenceRequest.id.__doc__ == "The unique request ID."
