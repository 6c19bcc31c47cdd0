"""The dual-configuration shadow enforcer, its records and its report."""

import threading

import pytest

from verided._verided import (
    PellixShadowEnforcer,
    PellixShadowRecord,
    PellixShadowReport,
    ResourceUsageSnapshot,
    TrustLevel,
    VerificationConfig,
)

ACTION_TYPES = "llm_call, tool_call, data_access, sub_agent_spawn, user_interaction, policy_decision"


def make_enforcer(max_records=None):
    prod = VerificationConfig(flag_threshold=0.80, hold_threshold=0.95)
    shadow = VerificationConfig(flag_threshold=0.50, hold_threshold=0.70)
    return PellixShadowEnforcer(prod, shadow, max_records)


def llm(enforcer, calls, level=None):
    return enforcer.evaluate("llm_call", level or TrustLevel.supervised(), ResourceUsageSnapshot(llm_calls_used=calls))


def test_repr_and_default_capacity():
    prod, shadow = VerificationConfig(), VerificationConfig()
    for made in (PellixShadowEnforcer(prod, shadow), PellixShadowEnforcer(prod, shadow, None),
                 PellixShadowEnforcer(prod, shadow, max_records=0)):
        assert repr(made) == "ShadowEnforcer(max_records=10000)"
    assert repr(make_enforcer(7)) == "ShadowEnforcer(max_records=7)"
    assert PellixShadowEnforcer.__text_signature__ == "(production_config, shadow_config, max_records=None)"


def test_divergent_evaluation_and_its_record():
    enforcer = make_enforcer()
    result = llm(enforcer, 30)
    assert result == {"variant": "auto_approved", "is_auto_approved": True, "is_blocked": False}
    assert list(result) == ["variant", "is_auto_approved", "is_blocked"]
    (record,) = enforcer.records()
    assert isinstance(record, PellixShadowRecord)
    assert (record.action_type, record.production_verdict, record.shadow_verdict, record.divergent) == (
        "llm_call", "auto_approved", "flagged", True)
    assert record.trust_level == TrustLevel.supervised()
    assert record.timestamp.endswith("+00:00") and "T" in record.timestamp
    assert repr(record) == "ShadowRecord(action=llm_call, production=auto_approved, shadow=flagged, divergent=true)"
    report = enforcer.report()
    assert isinstance(report, PellixShadowReport)
    assert (report.total_evaluated, report.divergent_count, report.divergence_rate, report.recommendation) == (
        1, 1, 1.0, "Revert")
    assert repr(report) == "ShadowReport(total=1, divergent=1, rate=1.0000, recommendation=Revert)"


def test_agreeing_evaluation_promotes():
    enforcer = make_enforcer()
    llm(enforcer, 5)
    (record,) = enforcer.records()
    assert (record.production_verdict, record.shadow_verdict, record.divergent) == ("auto_approved", "auto_approved", False)
    assert repr(record).endswith("divergent=false)")
    report = enforcer.report()
    assert (report.divergence_rate, report.recommendation) == (0.0, "Promote")


@pytest.mark.parametrize("action, blocked", [
    ("data_access", True), ("sub_agent_spawn", True), ("user_interaction", False),
    ("policy_decision", False), ("llm_call", False), ("tool_call", True),
])
def test_action_types_graded_as_their_capability(action, blocked):
    enforcer = make_enforcer()
    result = enforcer.evaluate(action, TrustLevel.restricted(), ResourceUsageSnapshot())
    assert result["is_blocked"] is blocked
    (record,) = enforcer.records()
    assert record.divergent is False and record.action_type == action


def test_unknown_action_type_records_nothing():
    enforcer = make_enforcer()
    with pytest.raises(ValueError) as info:
        enforcer.evaluate("LLM_CALL", TrustLevel.full(), ResourceUsageSnapshot())
    assert str(info.value) == "unknown action type: LLM_CALL. Valid values: " + ACTION_TYPES
    assert enforcer.records() == []


@pytest.mark.parametrize("total, divergent, rate, recommendation", [
    (20, 1, 0.05, "Keep"), (20, 4, 0.20, "Keep"), (24, 5, 5 / 24, "Revert"), (0, 0, 0.0, "Promote"),
    (21, 1, 1 / 21, "Promote"),
])
def test_recommendation_bands(total, divergent, rate, recommendation):
    enforcer = make_enforcer()
    for i in range(total):
        llm(enforcer, 30 if i < divergent else 5)
    report = enforcer.report()
    assert (report.total_evaluated, report.divergent_count, report.recommendation) == (total, divergent, recommendation)
    assert report.divergence_rate == pytest.approx(rate)


def test_bounded_history_keeps_the_newest_in_order():
    enforcer = make_enforcer(3)
    levels = [TrustLevel.untrusted(), TrustLevel.restricted(), TrustLevel.supervised(), TrustLevel.autonomous(),
              TrustLevel.full()]
    for level in levels:
        enforcer.evaluate("tool_call", level, ResourceUsageSnapshot())
    assert [r.trust_level for r in enforcer.records()] == levels[2:]
    assert enforcer.report().total_evaluated == 3


def test_promote_and_clear():
    enforcer = make_enforcer()
    llm(enforcer, 30)
    enforcer.clear_records()
    assert enforcer.records() == [] and enforcer.report().total_evaluated == 0
    # Clearing leaves both configurations as they were: the same action still diverges.
    llm(enforcer, 30)
    assert enforcer.records()[0].divergent is True
    assert enforcer.promote() is None
    assert enforcer.records() == [] and enforcer.report().total_evaluated == 0
    assert llm(enforcer, 30)["variant"] == "flagged"
    assert enforcer.records()[0].divergent is False


def test_argument_errors():
    enforcer = make_enforcer()
    config = VerificationConfig()
    with pytest.raises(TypeError, match="usage"):
        enforcer.evaluate("llm_call", TrustLevel.full(), config)
    with pytest.raises(TypeError, match="trust_level"):
        enforcer.evaluate("llm_call", 2, ResourceUsageSnapshot())
    with pytest.raises(TypeError, match="action_type"):
        enforcer.evaluate(1, TrustLevel.full(), ResourceUsageSnapshot())
    with pytest.raises(OverflowError):
        enforcer.evaluate("llm_call", TrustLevel.full(), ResourceUsageSnapshot(), max_llm_calls=-1)
    with pytest.raises(TypeError, match="max_records"):
        PellixShadowEnforcer(config, config, "10")
    with pytest.raises(OverflowError):
        PellixShadowEnforcer(config, config, -1)
    with pytest.raises(TypeError, match="shadow_config"):
        PellixShadowEnforcer(config, ResourceUsageSnapshot())
    for cls in (PellixShadowRecord, PellixShadowReport):
        with pytest.raises(TypeError):
            cls()
    assert enforcer.records() == []


def test_many_threads_lose_no_record():
    enforcer = make_enforcer()

    def work():
        for _ in range(200):
            llm(enforcer, 30)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    report = enforcer.report()
    assert (report.total_evaluated, report.divergent_count) == (1600, 1600)
