"""Reasoning traces (built, validated, hashed and signed in the protocol domain), their
enumerations, and the strict enforcer with its recorded decisions."""

import hashlib

import pytest

from verided import _verided as v


# ---- reasoning traces

def test_default_trace():
    trace = v.VrixReasoningTrace("approve", "within budget")
    assert (trace.confidence_bps, trace.confidence) == (5000, 0.5)
    assert trace.alternatives_considered == [] and trace.methodology is None
    assert repr(trace) == "VrixReasoningTrace(decision='approve', confidence=0.50)"
    assert not trace.is_redacted()


@pytest.mark.parametrize("confidence,bps", [(1.0, 10000), (0.0, 0), (1, 10000), (0.33335, 3334), (0.12344, 1234)])
def test_confidence_basis_points(confidence, bps):
    trace = v.VrixReasoningTrace("d", "r", confidence)
    assert trace.confidence_bps == bps and trace.confidence == bps / 10000


@pytest.mark.parametrize("kwargs,message", [
    ({"confidence": 1.0000001},
     "invalid reasoning trace: confidence 1.0000001 out of range; must be in [0.0, 1.0]"),
    ({"confidence": -0.1}, "invalid reasoning trace: confidence -0.1 out of range; must be in [0.0, 1.0]"),
    ({"confidence": float("nan")}, "invalid reasoning trace: confidence NaN out of range; must be in [0.0, 1.0]"),
    ({"confidentiality": "Public"}, "unknown confidentiality: 'Public'"),
    ({"decision": ""}, "invalid reasoning trace: decision must not be empty"),
    ({"rationale": ""}, "invalid reasoning trace: rationale must not be empty"),
    ({"alternatives": ["x"] * 51}, "invalid reasoning trace: too many alternatives: 51 (max 50)"),
])
def test_trace_refusals(kwargs, message):
    args = {"decision": "d", "rationale": "r", **kwargs}
    with pytest.raises(ValueError) as caught:
        v.VrixReasoningTrace(**args)
    assert str(caught.value) == message


def test_trace_limits_and_types():
    assert len(v.VrixReasoningTrace("d", "r", alternatives=["x"] * 50).alternatives_considered) == 50
    with pytest.raises(ValueError, match=r"^invalid reasoning trace: serialized size \d+ bytes exceeds 10KB limit$"):
        v.VrixReasoningTrace("d" * 6000, "r" * 6000)
    with pytest.raises(TypeError):
        v.VrixReasoningTrace("d", "r", None)
    with pytest.raises(TypeError):
        v.VrixReasoningTrace("d", "r", alternatives=[1])


def test_hash_and_protocol_signature():
    trace = v.VrixReasoningTrace("[REDACTED]", "r", 0.9, "secret", ["a", "b"], "review")
    assert trace.is_redacted() and trace.methodology == "review"
    digest = trace.content_hash()
    assert len(digest) == 32 and trace.content_hash() == digest
    keypair = v.VrixKeyPair.generate()
    signature = trace.sign(keypair)
    message = b"VRIX-REASONING-v1:" + digest
    assert signature.verify_protocol_message(keypair.public_key_hex(), message)
    assert not signature.verify_protocol_message(keypair.public_key_hex(), digest)
    assert not signature.verify(keypair.public_key_hex(), message)
    with pytest.raises(TypeError):
        trace.sign("not a key")
    assert not v.VrixReasoningTrace("[redacted]", "r").is_redacted()


def test_evidence_and_levels():
    evidence = v.VrixEvidenceReference("log", "run-7")
    assert (evidence.evidence_type, evidence.reference, evidence.summary) == ("log", "run-7", None)
    assert repr(evidence) == "VrixEvidenceReference(type='log', ref='run-7')"
    public = v.VrixConfidentialityLevel.public()
    assert public is not v.VrixConfidentialityLevel.public() and public == v.VrixConfidentialityLevel.public()
    assert public != v.VrixConfidentialityLevel.restricted()
    assert (repr(v.VrixConfidentialityLevel.top_secret()), str(v.VrixConfidentialityLevel.top_secret())) == (
        "VrixConfidentialityLevel.top_secret", "top_secret")
    assert repr(v.VrixReasoningVerificationLevel.full()) == "VrixReasoningVerificationLevel.full"
    assert v.VrixReasoningVerificationLevel.quick() != v.VrixReasoningVerificationLevel.standard()


# ---- the strict enforcer

V = v.VrixVerdict


def test_strict_policy_without_recording():
    enforcer = v.VrixStrictEnforcer()
    assert repr(enforcer) == "VrixStrictEnforcer(on_held=queue)"
    assert not enforcer.permits(V.Flagged) and V.Flagged.is_allowed()
    assert enforcer.permits(V.AutoApproved)
    assert [enforcer.classify(x) for x in (V.AutoApproved, V.Flagged, V.Held, V.Blocked)] == [
        "allowed", "blocked", "held", "blocked"]
    assert enforcer.apply(V.Flagged) is V.Blocked and enforcer.apply(V.Held) is V.Held
    assert enforcer.records() == [] and enforcer.review_queue() == []
    for bad in ["held", 2]:
        with pytest.raises(TypeError):
            enforcer.enforce(bad)


def test_recorded_decisions():
    notify = v.VrixStrictEnforcer(v.VrixHeldBehavior.Notify)
    assert repr(notify) == "VrixStrictEnforcer(on_held=notify)"
    assert notify.enforce(V.Held) == {"input": "held", "verdict": "held", "allowed": False,
                                      "held_behavior": "notify"}
    enforcer = v.VrixStrictEnforcer(on_held=None)
    assert enforcer.enforce(V.Held)["held_behavior"] == "queue"
    flagged = enforcer.enforce(V.Flagged)
    assert flagged == {"input": "flagged", "verdict": "blocked", "allowed": False, "held_behavior": None}
    ordered = v.VrixStrictEnforcer()
    for verdict in (V.AutoApproved, V.Blocked, V.Held):
        ordered.enforce(verdict)
    assert [d["input"] for d in ordered.records()] == ["auto_approved", "blocked", "held"]
    assert [d["input"] for d in ordered.review_queue()] == ["blocked", "held"]
    with pytest.raises(TypeError):
        v.VrixStrictEnforcer("queue")


@pytest.mark.parametrize("action,clearance,allowed", [
    ("secret", "secret", True), ("secret", "confidential", False), ("public", "top_secret", True)])
def test_classification_ceiling(action, clearance, allowed):
    L = v.VrixConfidentialityLevel
    decision = v.VrixStrictEnforcer().enforce_classification(getattr(L, action)(), getattr(L, clearance)())
    name = "auto_approved" if allowed else "blocked"
    assert decision == {"input": name, "verdict": name, "allowed": allowed, "held_behavior": None}
