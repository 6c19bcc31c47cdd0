"""The facade's audit entry point, the strict enforcer's recorded decisions and the getters
whose results must stay independent of the object they came from."""

import re
import threading

import pytest

from verided import _verided as v

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$")


@pytest.fixture
def tracker():
    return v.VrixTracker("agent-7", v.VrixKeyPair.generate())


def audit(tracker, outcome, details=None, tokens=5):
    return v.VrixTrustOperations(0).audit(tracker, v.VrixActionType.tool_call(), details or {}, outcome,
                                          v.VrixResourceConsumption(tokens_used=tokens))


def test_audit_documents():
    assert v.VrixTrustOperations.audit.__text_signature__ == "($self, tracker, action_type, details, outcome, resources)"
    assert v.VrixTrustOperations.audit.__doc__ == (
        "Record an action into an `VrixTracker`, producing an evidence\n"
        "record suitable for the audit ledger.\n"
        "\n"
        "This is the single entry point for audit emission — callers should\n"
        "NOT bypass it by calling `tracker.record_action` directly, so that\n"
        "future policy layers (rate limits, PII filters) can be inserted\n"
        "here without touching every call site.")
    assert v.VrixTracker.record_action.__text_signature__ == "($self, action_type, details, outcome, resources)"
    assert v.VrixTracker.record_action.__doc__ == "Records an action and returns the evidence record as a dict."


@pytest.mark.parametrize("outcome, text", [
    (v.VrixActionOutcome.success(), "success"),
    (v.VrixActionOutcome.failure("timeout"), "failure: timeout"),
    (v.VrixActionOutcome.partial("x"), "partial: x"),
])
def test_audit_summary(tracker, outcome, text):
    # The facade's depth ceiling plays no part in auditing, even at 0.
    result = audit(tracker, outcome, {"b": 1, "a": [1, 2], "flag": True, "big": 2 ** 70}, tokens=42)
    with pytest.raises(ValueError, match="^field 'nan' is NaN or an infinity"):
        audit(tracker, outcome, {"nan": float("nan")})
    assert list(result) == ["record_id", "agent_id", "action_type", "outcome", "timestamp", "tokens_used"]
    assert UUID4.match(result["record_id"])
    assert (result["agent_id"], result["action_type"], result["outcome"], result["tokens_used"]) == (
        "agent-7", "tool_call", text, 42)
    assert re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00$", result["timestamp"])
    assert tracker.record_count() == 1


@pytest.mark.parametrize("args, name", [
    (("tracker", "type", {}, "outcome", "resources"), "tracker"),
    (("tracker-ok", "type", {}, "outcome", "resources"), "action_type"),
    (("tracker-ok", "type-ok", [], "outcome", "resources"), "details"),
    (("tracker-ok", "type-ok", {}, "outcome", "resources"), "outcome"),
    (("tracker-ok", "type-ok", {}, "outcome-ok", "resources"), "resources"),
])
def test_audit_names_the_first_wrong_argument(tracker, args, name):
    real = {"tracker-ok": tracker, "type-ok": v.VrixActionType.llm_call(),
            "outcome-ok": v.VrixActionOutcome.success()}
    with pytest.raises(TypeError) as caught:
        v.VrixTrustOperations().audit(*[real.get(a, a) if isinstance(a, str) else a for a in args])
    assert name in str(caught.value) + str(getattr(caught.value, "__notes__", ""))
    assert tracker.record_count() == 0


def test_audit_non_text_key_records_nothing(tracker):
    with pytest.raises(TypeError):
        audit(tracker, v.VrixActionOutcome.success(), {1: "x"})
    assert tracker.record_count() == 0


def test_audit_releases_the_interpreter_lock(tracker):
    results = []
    threads = [threading.Thread(target=lambda: results.append(audit(tracker, v.VrixActionOutcome.success())))
               for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len({r["record_id"] for r in results}) == 8
    assert tracker.record_count() == 8


def test_enforcer_decisions_in_order():
    enforcer = v.VrixStrictEnforcer()
    decisions = [enforcer.enforce(getattr(v.VrixVerdict, name)) for name in ("AutoApproved", "Held", "Blocked", "Flagged")]
    assert decisions == [
        {"input": "auto_approved", "verdict": "auto_approved", "allowed": True, "held_behavior": None},
        {"input": "held", "verdict": "held", "allowed": False, "held_behavior": "queue"},
        {"input": "blocked", "verdict": "blocked", "allowed": False, "held_behavior": None},
        {"input": "flagged", "verdict": "blocked", "allowed": False, "held_behavior": None},
    ]
    assert [list(d) for d in decisions] == [["input", "verdict", "allowed", "held_behavior"]] * 4
    assert enforcer.records() == decisions
    assert enforcer.review_queue() == decisions[1:]


def test_enforcer_held_behaviour_and_classification():
    notify = v.VrixStrictEnforcer(on_held=v.VrixHeldBehavior.Notify)
    assert notify.enforce(v.VrixVerdict.Held)["held_behavior"] == "notify"
    assert notify.on_held is notify.on_held is v.VrixHeldBehavior.Notify
    assert v.VrixStrictEnforcer().on_held is v.VrixHeldBehavior.Queue
    L = v.VrixConfidentialityLevel
    assert notify.enforce_classification(L.secret(), L.confidential())["input"] == "blocked"
    same = notify.enforce_classification(L.confidential(), L.confidential())
    assert same["input"] == "auto_approved" and same["allowed"] is True
    with pytest.raises(TypeError):
        notify.enforce_classification("secret", L.public())


def test_getters_hand_out_independent_values():
    scope = v.VrixDelegationScope("d", ["read"], 10)
    scope.operations.append("write")
    assert scope.operations == ["read"] and scope.max_financial_cents == 10
    assert v.VrixDelegationScope("d").max_financial_cents is None
    trace = v.VrixReasoningTrace("go", "why", confidence=0.75, alternatives=["stay"])
    trace.alternatives_considered.append("run")
    assert trace.alternatives_considered == ["stay"]
    assert (trace.confidence, trace.confidence_bps) == (0.75, 7500)
    assert (v.VrixReasoningTrace("go", "why", confidence=0.0).confidence_bps) == 0
    assert v.VrixResourceConsumption().estimated_cost_microdollars is None
    assert v.VrixResourceConsumption(estimated_cost_microdollars=0).estimated_cost_microdollars == 0
    config = v.VrixPseudoAgentConfig(v.VrixHumanOrigin("alice", "op", "sso"), v.VrixKeyPair.generate())
    first, second = config.origin, config.origin
    assert first is not second
    assert (first.identity, first.role, first.attestation) == (second.identity, second.role, second.attestation)
    assert v.VrixTrustOperations().max_delegation_depth is None
    assert v.VrixTrustOperations(0).max_delegation_depth == 0
