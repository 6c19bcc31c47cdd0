"""MessageEnvelope, Priority and EscalationSeverity: the six constructors and their argument
rules, ids in any UUID form, correlation ids, time to live and expiry, and JSON both ways."""

import json
import math
import time
import uuid

import pytest

from verided._verided import EscalationSeverity, MessageEnvelope, Priority, ResourceSnapshot

A, B = str(uuid.uuid4()), str(uuid.uuid4())
DEFAULT_ENVELOPE = (
    '{"operational":{"allowed_actions":null,"blocked_actions":[]},"data_access":{"read_paths":null,'
    '"write_paths":null,"blocked_paths":[],"blocked_patterns":[]},"financial":{"max_cost_per_session":null,'
    '"max_cost_per_action":null,"budget_tracking":false},"temporal":{"max_session_hours":null,'
    '"allowed_hours":null,"cooldown_minutes":null},"communication":{"allowed_channels":null,'
    '"blocked_channels":[],"requires_review":false},"signed_by":null,"signed_at":null}')


def payload(envelope):
    return json.loads(envelope.to_json())["payload"]


def test_constructors_and_payloads():
    cases = [
        (MessageEnvelope.delegation(A, B, "review", priority=Priority.critical()), "Delegation", "Critical"),
        (MessageEnvelope.status(A, B, "analyzing"), "Status", "Normal"),
        (MessageEnvelope.clarification(A, B, "Which file?"), "Clarification", "Normal"),
        (MessageEnvelope.completion(A, B, {"ok": 1}, True), "Completion", "Normal"),
        (MessageEnvelope.escalation(A, B, EscalationSeverity.budget_alert(), "over budget"), "Escalation", "Normal"),
        (MessageEnvelope.termination_notice(A, B, "done"), "System", "Normal"),
    ]
    for envelope, label, priority in cases:
        assert (envelope.payload_type, str(envelope.priority), envelope.from_id, envelope.to_id) == (
            label, priority, A, B)
        assert envelope.correlation_id is None and not envelope.is_expired()
        assert repr(envelope) == f"MessageEnvelope(id={envelope.message_id}, type={label}, from={A}, to={B})"
        assert uuid.UUID(envelope.message_id).version == 4
    assert MessageEnvelope.status(A, B, "x").priority == Priority.normal()
    delegation = json.loads(cases[0][0].to_json())["payload"]["Delegation"]
    assert delegation == {"task_description": "review", "context_snapshot": {},
                          "envelope": json.loads(DEFAULT_ENVELOPE), "priority": "Critical"}
    assert DEFAULT_ENVELOPE in cases[0][0].to_json()
    assert payload(cases[4][0])["Escalation"] == {
        "severity": "BudgetAlert", "problem_description": "over budget", "attempted_mitigations": []}
    assert payload(cases[5][0]) == {"System": {"TerminationNotice": {"reason": "done"}}}


def test_status_and_completion_content():
    snap = ResourceSnapshot(financial_spent=1.5, actions_executed=2)
    status = MessageEnvelope.status(A, B, "phase", progress_pct=40, resource_usage=snap)
    assert payload(status)["Status"] == {"progress_pct": 40.0, "phase": "phase", "resource_usage": {
        "financial_spent": 1.5, "actions_executed": 2, "elapsed_seconds": 0.0, "messages_sent": 0}}
    assert list(payload(MessageEnvelope.status(A, B, "p"))["Status"]) == ["phase", "resource_usage"]
    for result, stored in [((1, 2), [1, 2]), ([1, 2.5, "x", None, True], [1, 2.5, "x", None, True])]:
        done = MessageEnvelope.completion(A, B, result, False, error_detail="bad")
        assert payload(done)["Completion"]["result"] == stored
    assert payload(done)["Completion"]["error_detail"] == "bad"
    with pytest.raises(TypeError):
        MessageEnvelope.completion(A, B, {1: "x"}, True)
    with pytest.raises(ValueError, match="^the value is NaN or an infinity"):
        MessageEnvelope.completion(A, B, math.nan, True)


def test_clarification_flags_and_options():
    c = payload(MessageEnvelope.clarification(A, B, "Which file?"))["Clarification"]
    assert c == {"question": "Which file?", "blocking": True, "is_response": False}
    assert payload(MessageEnvelope.clarification(A, B, "q", options=[]))["Clarification"]["options"] == []
    for kwargs, name in [({"options": "abc"}, "options"), ({"blocking": None}, "blocking"),
                         ({"is_response": 1}, "is_response")]:
        with pytest.raises(TypeError) as info:
            MessageEnvelope.clarification(A, B, "q", **kwargs)
        assert info.value.__notes__ == [f"while processing '{name}'"]


def test_ids_in_any_form_and_refusals():
    u = uuid.UUID(A)
    for text in (A.upper(), "{" + A + "}", "urn:uuid:" + A, u.hex):
        assert MessageEnvelope.status(text, B, "p").from_id == A
    with pytest.raises(ValueError) as info:
        MessageEnvelope.status("not-a-uuid", "also-bad", "p")
    assert str(info.value).startswith("invalid UUID: ")
    bad_from = str(info.value)
    with pytest.raises(ValueError) as info:
        MessageEnvelope.status(A, "also-bad", "p")
    assert str(info.value) != bad_from
    with pytest.raises(TypeError) as info:
        MessageEnvelope.status("not-a-uuid", B, 7)
    assert info.value.__notes__ == ["while processing 'phase'"]
    with pytest.raises(TypeError) as info:
        MessageEnvelope.delegation(A, B, "t", priority=1)
    assert info.value.__notes__ == ["while processing 'priority'"]
    for cls in (MessageEnvelope, Priority, EscalationSeverity):
        with pytest.raises(TypeError):
            cls()


def test_correlation_ttl_and_expiry():
    envelope = MessageEnvelope.status(A, B, "p")
    corr = uuid.uuid4()
    assert envelope.with_correlation_id(corr.hex.upper()) is None and envelope.correlation_id == str(corr)
    with pytest.raises(ValueError):
        envelope.with_correlation_id("nope")
    assert envelope.correlation_id == str(corr)
    assert envelope.with_ttl_secs(1.5) is None
    assert json.loads(envelope.to_json())["ttl"] == {"secs": 1, "nanos": 500000000}
    for bad, shown in [(-1, "-1"), (-0.5, "-0.5"), (math.nan, "NaN"), (math.inf, "inf"), (2.0 ** 64, "18446744073709552000")]:
        with pytest.raises(ValueError) as info:
            envelope.with_ttl_secs(bad)
        assert str(info.value) == (
            f"secs must be a finite, non-negative duration value representable as a Duration (got {shown})")
    assert json.loads(envelope.to_json())["ttl"] == {"secs": 1, "nanos": 500000000}
    envelope.with_ttl_secs(3600)
    assert not envelope.is_expired()
    envelope.with_ttl_secs(-0.0)
    time.sleep(0.001)
    assert envelope.is_expired()
    with pytest.raises(TypeError):
        envelope.with_ttl_secs(True)  # a flag is no lifetime
    envelope.with_ttl_secs(2.0 ** 63)  # far beyond the clock's range: never expires, never fails
    assert not envelope.is_expired()


def test_json_round_trip_and_reader_errors():
    envelope = MessageEnvelope.delegation(A, B, "t", priority=Priority.high())
    envelope.with_ttl_secs(10)
    text = envelope.to_json()
    assert "correlation_id" not in json.loads(MessageEnvelope.status(A, B, "p").to_json())
    back = MessageEnvelope.from_json(text)
    assert (back.to_json(), repr(back), back.priority) == (text, repr(envelope), Priority.high())
    doc = json.loads(text)
    shuffled = {"extra": [1], **{k: doc[k] for k in reversed(list(doc))}}
    assert MessageEnvelope.from_json(json.dumps(shuffled)).to_json() == text
    with pytest.raises(ValueError) as info:
        MessageEnvelope.from_json("{}")
    assert str(info.value).startswith("missing field `message_id`")
    with pytest.raises(ValueError) as info:
        MessageEnvelope.from_json(text[:-1] + ',"to":"' + B + '"}')
    assert str(info.value).startswith("duplicate field `")
    with pytest.raises(ValueError):
        MessageEnvelope.from_json(text + "}")
    heartbeat = dict(doc, payload={"System": "HeartbeatRequest"})
    assert MessageEnvelope.from_json(json.dumps(heartbeat)).payload_type == "System"


def test_enumerations():
    assert [p.value for p in (Priority.low(), Priority.normal(), Priority.high(), Priority.critical())] == [0, 1, 2, 3]
    assert Priority.low() == Priority.low() and Priority.low() != Priority.high()
    assert not (Priority.low() == 0) and Priority.low() != 0
    assert (repr(Priority.critical()), str(Priority.critical())) == ("Priority.Critical", "Critical")
    severities = [EscalationSeverity.blocked(), EscalationSeverity.warning(), EscalationSeverity.budget_alert(),
                  EscalationSeverity.critical()]
    assert [str(s) for s in severities] == ["Blocked", "Warning", "BudgetAlert", "Critical"]
    assert repr(severities[2]) == "EscalationSeverity.BudgetAlert" and severities[0] == EscalationSeverity.blocked()
    for bad in (lambda: Priority.low() < Priority.high(), lambda: hash(Priority.low()),
                lambda: {EscalationSeverity.warning()}):
        with pytest.raises(TypeError):
            bad()
