"""EnvelopeTracker and its records over an unbounded envelope: verdicts, reports, child
allocations and reclaims with their refusals, and the argument rules of the records."""

import uuid

import pytest

from verided._verided import (AllocationRequest, BudgetRemaining, CostEntry, DimensionUsage, EnvelopeTracker,
                              EnvelopeVerdict, PlanGradient, ReclaimResult)

AGENT = "00000000-0000-0000-0000-000000000001"


def tracker():
    return EnvelopeTracker(None, PlanGradient())


def test_unbounded_tracker_approves_and_reports_nothing_bounded():
    t = tracker()
    assert repr(t) == "EnvelopeTracker(entries=0)"
    for dimension in ("financial", "operational", "temporal"):
        verdict = t.record_consumption(CostEntry("llm_call", dimension, 10 ** 12, AGENT))
        assert (verdict.is_allowed, verdict.zone, verdict.variant, repr(verdict)) == (
            True, "AutoApproved", "Approved", "EnvelopeVerdict(Approved)")
        assert (verdict.hold_id, verdict.dimension, verdict.detail) == (None, None, None)
    assert (t.cost_history_len, repr(t)) == (3, "EnvelopeTracker(entries=3)")
    usage = t.usage_pct()
    assert (usage.financial_pct, usage.operational_pct, usage.temporal_pct, usage.per_dimension, usage.highest_zone) == (
        None, None, None, {}, "AutoApproved")
    assert repr(usage) == "DimensionUsage(financial=None, zone=AutoApproved)"
    remaining = t.remaining()
    assert (remaining.financial_remaining_microdollars, remaining.temporal_remaining_secs,
            remaining.actions_remaining, remaining.per_dimension) == (None, None, None, {})
    assert repr(remaining) == "BudgetRemaining(financial=None, actions=None)"
    assert t.can_afford(10 ** 15) is True and t.can_afford(1, agent_instance_id=AGENT) is True


def test_unknown_dimension_is_refused_when_recorded():
    t = tracker()
    entry = CostEntry("x", "Financial", 1, AGENT)
    with pytest.raises(ValueError) as info:
        t.record_consumption(entry)
    assert str(info.value) == "unknown depletable dimension: Financial"
    assert t.cost_history_len == 0


def test_child_allocations_and_reclaims():
    t, child = tracker(), str(uuid.uuid4())
    t.allocate_to_child(child, 600000)
    with pytest.raises(ValueError) as info:
        t.allocate_to_child(child, 1)
    assert str(info.value) == f"duplicate child allocation: {child}"
    with pytest.raises(ValueError) as info:
        t.reclaim(child, 700000)
    assert str(info.value) == f"child {child} consumed 700000 but was only allocated 600000"
    result = t.reclaim(child.upper(), 250000)
    assert (result.child_id, result.reclaimed_financial_microdollars, result.child_total_consumed_microdollars,
            result.child_total_allocated_microdollars) == (child, 350000, 250000, 600000)
    assert repr(result) == f"ReclaimResult(child={child}, reclaimed=350000)"
    with pytest.raises(ValueError) as info:
        t.reclaim(child, 0)
    assert str(info.value) == f"unknown child: {child}"
    t.allocate_to_child_dollars(child, 0.0000025)
    assert t.reclaim(child, 0).child_total_allocated_microdollars == 3


@pytest.mark.parametrize("call,message", [
    (lambda t, c: t.allocate_to_child(c, 0), "allocation amount must be > 0"),
    (lambda t, c: t.allocate_to_child_dollars(c, 0.0000004), "allocation amount must be > 0"),
    (lambda t, c: t.allocate_to_child_dollars(c, -1), "allocation amount is non-finite: -1"),
    (lambda t, c: t.allocate_to_child_dollars(c, float("nan")), "allocation amount is non-finite: NaN"),
    (lambda t, c: t.allocate_to_child_dollars(c, 1e14),
     "amount out of representable range: 100000000000000 dollars exceeds the microdollar (u64) domain"),
    (lambda t, c: t.allocate_to_child("nope", 1), None),
])
def test_allocation_refusals(call, message):
    with pytest.raises(ValueError) as info:
        call(tracker(), str(uuid.uuid4()))
    if message is None:
        assert str(info.value).startswith("invalid UUID: ")
    else:
        assert str(info.value) == message


def test_argument_rules():
    t = tracker()
    for call, error, name in [
        (lambda: EnvelopeTracker(None, "g"), TypeError, "gradient"),
        (lambda: EnvelopeTracker({}, PlanGradient()), TypeError, "envelope"),
        (lambda: t.record_consumption("entry"), TypeError, "entry"),
        (lambda: t.can_afford(-1), OverflowError, "estimated_cost_microdollars"),
        (lambda: t.can_afford(1.5), TypeError, "estimated_cost_microdollars"),
        (lambda: t.allocate_to_child(AGENT, 2 ** 64), OverflowError, "financial_microdollars"),
        (lambda: CostEntry("a", "financial", -1, AGENT), OverflowError, "cost_microdollars"),
        (lambda: CostEntry("a", "financial", 1, AGENT, metadata=[]), TypeError, "metadata"),
    ]:
        with pytest.raises(error) as info:
            call()
        assert info.value.__notes__ == [f"while processing '{name}'"]
    with pytest.raises(ValueError) as info:
        CostEntry("a", "financial", 1, "not-a-uuid")
    assert str(info.value).startswith("invalid UUID: ")
    with pytest.raises(TypeError):
        CostEntry("a", "financial", 1, AGENT, metadata={1: "x"})
    for cls in (EnvelopeVerdict, DimensionUsage, BudgetRemaining, ReclaimResult):
        with pytest.raises(TypeError):
            cls()


def test_cost_entry_and_allocation_request():
    entry = CostEntry("llm_call", "financial", 50000, AGENT.upper(), metadata={"model": "m", "n": (1, 2)})
    assert (entry.action, entry.dimension, entry.cost_microdollars, entry.agent_instance_id) == (
        "llm_call", "financial", 50000, AGENT)
    assert repr(entry) == "CostEntry(action=llm_call, dimension=financial, cost=50000)"
    request = AllocationRequest("a", 1.5, -2)
    assert (request.child_id, request.financial_ratio, request.temporal_ratio) == ("a", 1.5, -2.0)
    assert repr(request) == "AllocationRequest(child=a, fin=1.5, temp=-2)"
    assert repr(AllocationRequest("b", 0.5, 1.0)) == "AllocationRequest(child=b, fin=0.5, temp=1)"
