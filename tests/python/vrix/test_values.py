"""The trust protocol's small value classes: verdicts and held behaviours with their shared
objects and integer equality, JWT claims, the ledger verdict and subject type, the in-memory
ledger and hold queue, the compliance enumerations and the trust-score weights."""

import json
import math

import pytest

from verided import _verided as v


# ---- verdicts and held behaviours

VERDICTS = [
    ("AutoApproved", "auto_approved", 0, True, False, False),
    ("Flagged", "flagged", 1, True, False, False),
    ("Held", "held", 2, False, True, False),
    ("Blocked", "blocked", 3, False, False, True),
]


@pytest.mark.parametrize("name,text,value,allowed,held,blocked", VERDICTS)
def test_verdict_values(name, text, value, allowed, held, blocked):
    verdict = getattr(v.VrixVerdict, name)
    assert v.VrixVerdict.from_str(text) is verdict
    assert (str(verdict), repr(verdict), verdict.as_str()) == (text, f"VrixVerdict.{name}", text)
    assert (int(verdict), verdict.severity()) == (value, value)
    assert (verdict.is_allowed(), verdict.is_held(), verdict.is_blocked()) == (allowed, held, blocked)
    assert verdict == value and not verdict != value


def test_verdict_parsing_and_comparison():
    assert v.VrixVerdict.from_str("autoapproved") is v.VrixVerdict.AutoApproved
    assert v.VrixVerdict.from_str(s="held") is v.VrixVerdict.Held
    for bad in ["HELD", " held", "auto-approved", ""]:
        with pytest.raises(v.VrixValidationError) as caught:
            v.VrixVerdict.from_str(bad)
        assert str(caught.value) == (
            f"unknown verdict name: '{bad}' (expected auto_approved|flagged|held|blocked)")
    with pytest.raises(TypeError):
        v.VrixVerdict.from_str(2)
    assert v.VrixVerdict.Flagged == True  # noqa: E712 - bool converts to 1
    assert v.VrixVerdict.Held != "held" and not v.VrixVerdict.Held == "held"
    assert v.VrixVerdict.Held != v.VrixVerdict.Blocked
    with pytest.raises(TypeError):
        v.VrixVerdict.Held < v.VrixVerdict.Blocked
    with pytest.raises(TypeError):
        hash(v.VrixVerdict.Held)
    with pytest.raises(TypeError):
        v.VrixVerdict()


def test_held_behavior():
    for name, text, value in [("Queue", "queue", 0), ("Notify", "notify", 1), ("Resumable", "resumable", 2)]:
        behavior = getattr(v.VrixHeldBehavior, name)
        assert v.VrixHeldBehavior.from_str(text) is behavior
        assert (str(behavior), repr(behavior), int(behavior)) == (text, f"VrixHeldBehavior.{name}", value)
    assert v.VrixHeldBehavior.Resumable == 2 and not v.VrixHeldBehavior.Resumable != 2
    assert v.VrixHeldBehavior.Notify != "notify"
    with pytest.raises(v.VrixValidationError) as caught:
        v.VrixHeldBehavior.from_str("Queue")
    assert str(caught.value) == "unknown held behavior: 'Queue' (expected queue|notify|resumable)"
    with pytest.raises(TypeError):
        {v.VrixHeldBehavior.Queue}


# ---- JWT claims

def test_fresh_claims():
    claims = v.VrixJwtClaims("delegator-agent", "delegate-agent")
    assert claims.exp is None and claims.nbf == claims.iat
    assert len(claims.jti) == 36 and claims.jti[14] == "4"
    assert list(json.loads(claims.to_json())) == ["iss", "sub", "nbf", "iat", "jti"]
    assert " " not in claims.to_json()
    assert repr(claims) == f"VrixJwtClaims(iss='delegator-agent', sub='delegate-agent', jti='{claims.jti}')"
    other = v.VrixJwtClaims("delegator-agent", "delegate-agent")
    assert other.jti != claims.jti and (other.iss, other.sub) == (claims.iss, claims.sub)


def test_claims_builders_leave_the_receiver_unchanged():
    base = v.VrixJwtClaims("i", "s")
    later = base.with_expiry(3600)
    assert base.exp is None and later.exp - later.iat in (3600, 3601)
    assert base.with_expiry(-60).exp < base.iat
    assert base.with_expiry(0).exp >= base.iat
    with pytest.raises(OverflowError):
        base.with_expiry(2**63)
    with pytest.raises(TypeError):
        base.with_expiry("10")
    assert later.jti == base.jti


def test_custom_claims_order_and_values():
    claims = v.VrixJwtClaims("i", "s")
    for key, value in [("vrix:b", True), ("vrix:a", 7), ("Z", 7.5), ("big", 2**70), ("none", None),
                       ("x", "x"), ("list", [1, 2]), ("vrix:a", 8)]:
        claims = claims.with_custom(key, value)
    text = claims.to_json()
    assert list(json.loads(text))[5:] == ["Z", "big", "list", "none", "vrix:a", "vrix:b", "x"]
    assert json.loads(text)["big"] == 2**70 and claims.to_dict()["big"] == 2**70
    # A claim JSON cannot carry is refused, never written as null.
    with pytest.raises(ValueError, match="NaN or an infinity"):
        claims.with_custom("n", math.nan)
    assert claims.to_dict() == {"iss": "i", "sub": "s", "nbf": claims.nbf, "iat": claims.iat,
                                "jti": claims.jti, "Z": 7.5, "big": 2**70, "list": [1, 2], "none": None,
                                "vrix:a": 8, "vrix:b": True, "x": "x"}
    shadow = v.VrixJwtClaims("real", "s").with_custom("iss", "custom")
    assert shadow.to_json().count('"iss"') == 2
    assert shadow.to_dict()["iss"] == "custom" and shadow.iss == "real"


# ---- ledger verdicts, subject types, the in-memory ledger and the hold queue

def test_empty_ledger_is_not_a_pass():
    ledger = v.VrixInMemoryLedger()
    verdict = ledger.verify_integrity()
    assert not verdict and verdict.status == "not_determined"
    assert (verdict.is_verified, verdict.is_not_determined, verdict.entries_checked) == (False, True, None)
    assert repr(verdict) == "LedgerIntegrity(status=not_determined)"
    assert ledger.export() == b"[]" and ledger.export() == b"[]"
    assert ledger.verify_integrity().status == "not_determined"
    assert repr(ledger) == "VrixInMemoryLedger()"
    with pytest.raises(TypeError):
        v.LedgerIntegrity()


def test_subject_types():
    assert v.VrixSubjectType.agent() is not v.VrixSubjectType.agent()
    assert v.VrixSubjectType.agent() == v.VrixSubjectType.agent()
    assert v.VrixSubjectType.agent() != v.VrixSubjectType.workflow()
    assert v.VrixSubjectType.operation() != "Operation"
    assert [repr(getattr(v.VrixSubjectType, n)()) for n in ["agent", "delegation", "operation", "workflow"]] == [
        "VrixSubjectType.Agent", "VrixSubjectType.Delegation", "VrixSubjectType.Operation",
        "VrixSubjectType.Workflow"]
    with pytest.raises(TypeError):
        hash(v.VrixSubjectType.agent())


def test_hold_queue_inspection():
    queue = v.VrixHoldQueue()
    assert queue.pending_count() == 0 and queue.pending_holds() == []
    assert repr(queue) == "VrixHoldQueue(pending=0)"
    assert queue != v.VrixHoldQueue() and queue == queue
    with pytest.raises(TypeError):
        v.VrixHoldQueue(1)


# ---- compliance enumerations and trust-score weights

def test_compliance_enumerations():
    assert repr(v.VrixEuAiActArticle.article11()) == "VrixEuAiActArticle.Article11"
    assert v.VrixEuAiActArticle.article11() is not v.VrixEuAiActArticle.article11()
    assert v.VrixEuAiActArticle.article11() == v.VrixEuAiActArticle.article11()
    assert v.VrixEuAiActArticle.article11() != v.VrixEuAiActArticle.article52()
    assert repr(v.VrixOwaspAgenticItem.over_reliance_on_agent()) == "VrixOwaspAgenticItem.OverRelianceOnAgent"
    assert repr(v.VrixRotationStatus.cancelled()) == "VrixRotationStatus.Cancelled"
    assert v.VrixRotationStatus.prepared() != v.VrixOwaspAgenticItem.excessive_agency()
    for value in [v.VrixEuAiActArticle.article6(), v.VrixOwaspAgenticItem.tool_misuse(),
                  v.VrixRotationStatus.committed()]:
        with pytest.raises(TypeError):
            hash(value)
        with pytest.raises(TypeError):
            value < value


@pytest.mark.parametrize("weights,valid", [
    ((), True),
    ((0.3, 0.3, 0.3, 0.1, 0.0), True),
    ((0.3, 0.3, 0.3, 0.3, 0.0), False),
    ((0.2, 0.2, 0.2, 0.2, 0.205), True),
    ((0.2, 0.2, 0.2, 0.2, 0.22), False),
    ((math.nan, 0.25, 0.25, 0.25, 0.25), False),
    ((-0.25, 0.5, 0.5, 0.25, 0.0), True),
])
def test_trust_score_weights(weights, valid):
    assert v.VrixTrustScoreConfig(*weights).is_valid() is valid


def test_trust_score_config_repr():
    assert repr(v.VrixTrustScoreConfig()) == (
        "VrixTrustScoreConfig(posture=0.25, chain=0.25, constraint=0.25, track=0.25, reasoning=0)")
    assert repr(v.VrixTrustScoreConfig(reasoning_weight=0.3, posture_weight=1)) == (
        "VrixTrustScoreConfig(posture=1, chain=0.25, constraint=0.25, track=0.25, reasoning=0.3)")
