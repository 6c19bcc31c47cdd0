"""Budgets in microdollars with zones, snapshots and events; the budget grading and record
classes; equal and weighted envelope allocation; the message outbox and its payloads."""

import math
import uuid

import pytest

from verided._verided import (OrchBudgetEvaluator, OrchBudgetEvent, OrchBudgetEventType, OrchBudgetPolicy,
                              OrchBudgetSnapshot, OrchBudgetWarning, OrchBudgetWarningConfig, OrchBudgetWarningZone,
                              OrchChildAllocation, OrchDimensionSnapshot, OrchEnvelopeAllocator,
                              OrchGovernanceBudgetTracker, OrchMessageTransport, OrchTransportEnvelope,
                              OrchTransportPayload)


@pytest.mark.parametrize("budget, shown", [(-5, "-5"), (float("nan"), "NaN"), (float("inf"), "inf"),
                                           (-float("inf"), "-inf")])
def test_a_budget_that_never_books_or_never_binds_is_refused_when_set(budget, shown):
    with pytest.raises(ValueError) as refused:
        OrchGovernanceBudgetTracker(budget)
    assert str(refused.value) == f"budget_usd must be a finite, non-negative number, got {shown}"
    with pytest.raises(TypeError):
        OrchGovernanceBudgetTracker(True)


@pytest.mark.parametrize("budget", [0, -0.0, 1e300, 2.0 ** 64 / 1e6])
def test_unbookable_budgets_start_at_zero(budget):
    tracker = OrchGovernanceBudgetTracker(budget)
    assert (tracker.total_allocated(), tracker.is_exhausted(), tracker.remaining_pct()) == (0, True, 0.0)
    assert repr(tracker) == "OrchGovernanceBudgetTracker(remaining=0.0%)"
    assert tracker.snapshot().dimensions[0].zone == "blocked"
    assert tracker.record_consumption("financial", 0.01) is False


def test_zones_walk_from_normal_to_blocked():
    tracker = OrchGovernanceBudgetTracker(1.0)
    assert (tracker.total_allocated(), tracker.remaining_pct(), tracker.events()) == (1_000_000, 100.0, [])
    assert repr(tracker) == "OrchGovernanceBudgetTracker(remaining=100.0%)"
    steps = [(0.6, True, "warning"), (0.2, True, "flagged"), (0.15, True, "held"), (0.06, False, "held"),
             (0.05, True, "blocked")]
    for amount, ok, zone in steps:
        assert tracker.record_consumption("financial", amount) is ok
        assert tracker.snapshot().dimensions[0].zone == zone
    snap = tracker.snapshot()
    assert isinstance(snap, OrchBudgetSnapshot)
    assert (snap.total_cost_microdollars, snap.is_exhausted) == (1_000_000, True)
    assert repr(snap) == "OrchBudgetSnapshot(cost_microdollars=1000000, exhausted=true)"
    assert snap.timestamp.endswith("+00:00")
    [dim] = snap.dimensions
    assert isinstance(dim, OrchDimensionSnapshot)
    assert (dim.name, dim.allocated, dim.consumed, dim.remaining_pct) == ("financial", 1.0, 1.0, 0.0)
    assert repr(dim) == "OrchDimensionSnapshot(name='financial', remaining=0.0%)"
    assert tracker.record_consumption("anything", 0.0) is True
    events = tracker.events()
    assert [e.amount_microdollars for e in events] == [600000, 200000, 150000, 50000, 0]
    assert events[-1].dimension == "anything"
    assert all(isinstance(e, OrchBudgetEvent) for e in events)


def test_bookings_amounts_and_refusals():
    tracker = OrchGovernanceBudgetTracker(10)
    agent = str(uuid.uuid4())
    tracker.record_consumption("financial", 0.3, agent.upper())
    tracker.record_reclamation("financial", 5.0)
    assert tracker.total_consumed() == 0
    tracker.record_allocation("financial", 0.0000025)
    tracker.record_allocation("financial", -0.0)
    events = tracker.events()
    assert [e.amount_microdollars for e in events] == [300000, 300000, 3, 0]
    assert (events[0].agent_id, events[1].agent_id) == (agent, None)
    assert repr(events[0]) == "OrchBudgetEvent(dimension='financial', amount=300000)"
    assert events[0].timestamp.endswith("+00:00")
    assert tracker.total_allocated() == 10_000_003
    cases = [("financial", -1.0, "financial: -1 is not a representable budget amount: "
                                 "allocation amount is non-finite: -1"),
             ("x", 1e20, "x: 100000000000000000000 is not a representable budget amount: amount out of "
                         "representable range: 100000000000000000000 dollars exceeds the microdollar (u64) domain"),
             ("f", float("nan"), "f: NaN is not a representable budget amount: allocation amount is non-finite: NaN")]
    for call in [tracker.record_allocation, tracker.record_consumption, tracker.record_reclamation]:
        for dimension, amount, text in cases:
            with pytest.raises(ValueError) as caught:
                call(dimension, amount)
            assert str(caught.value) == text
    with pytest.raises(ValueError, match="^invalid UUID: "):
        tracker.record_consumption("financial", 1.0, "agent")
    with pytest.raises(TypeError, match="amount_usd"):
        tracker.record_consumption("financial", "1")
    assert len(tracker.events()) == 4
    for cls in [OrchBudgetSnapshot, OrchBudgetEvent, OrchDimensionSnapshot, OrchBudgetWarning]:
        with pytest.raises(TypeError):
            cls()


def test_allocations_saturate():
    tracker = OrchGovernanceBudgetTracker(18_000_000_000_000.0)
    tracker.record_allocation("financial", 18_000_000_000_000.0)
    assert tracker.total_allocated() == 2 ** 64 - 1


@pytest.mark.parametrize("usage, flag, hold, expected", [
    (0.85, 0.8, 0.95, {"zone": "flagged", "dimension": "financial",
                       "message": "financial budget at 85.0% (flag threshold: 80.0%)", "usage_pct": 0.85,
                       "threshold": 0.8}),
    (0.97, 0.8, 0.95, {"zone": "held", "dimension": "financial",
                       "message": "financial budget at 97.0% (hold threshold: 95.0%)", "usage_pct": 0.97,
                       "threshold": 0.95}),
    (1.2, 0.8, 0.95, {"zone": "exhausted", "dimension": "financial", "message": "financial budget exhausted (120.0%)",
                      "usage_pct": 1.2, "threshold": 1.0}),
    (1.0, 0.8, 0.95, {"zone": "exhausted", "dimension": "financial", "message": "financial budget exhausted (100.0%)",
                      "usage_pct": 1.0, "threshold": 1.0}),
    (0.0, 0.0, 0.95, {"zone": "flagged", "dimension": "financial",
                      "message": "financial budget at 0.0% (flag threshold: 0.0%)", "usage_pct": 0.0,
                      "threshold": 0.0}),
    (0.6, 0.9, 0.5, {"zone": "held", "dimension": "financial",
                     "message": "financial budget at 60.0% (hold threshold: 50.0%)", "usage_pct": 0.6,
                     "threshold": 0.5}),
    (0.5, 0.8, 0.95, None),
    (-1.0, 0.8, 0.95, None),
])
def test_evaluate(usage, flag, hold, expected):
    assert OrchBudgetEvaluator.evaluate("financial", usage, flag, hold) == expected
    if expected:
        assert list(OrchBudgetEvaluator().evaluate("financial", usage, flag, hold, "n1")) == [
            "zone", "dimension", "message", "usage_pct", "threshold"]


def test_evaluate_and_config_refusals():
    nan = OrchBudgetEvaluator.evaluate("financial", float("nan"))
    assert (nan["zone"], nan["threshold"], nan["message"]) == (
        "exhausted", 1.0, "financial budget usage is non-finite (NaN)")
    assert math.isnan(nan["usage_pct"])
    for make in [lambda f, h: OrchBudgetEvaluator.evaluate("financial", 0.5, f, h), OrchBudgetWarningConfig]:
        for flag, hold, text in [(1.5, 0.95, "flag_threshold out of range: 1.5 (must be within [0.0, 1.0])"),
                                 (1.5, float("nan"), "flag_threshold out of range: 1.5 (must be within [0.0, 1.0])"),
                                 (0.8, float("nan"), "hold_threshold out of range: NaN (must be within [0.0, 1.0])"),
                                 (0.8, float("inf"), "hold_threshold out of range: inf (must be within [0.0, 1.0])")]:
            with pytest.raises(ValueError) as caught:
                make(flag, hold)
            assert str(caught.value) == text
    with pytest.raises(TypeError):
        OrchBudgetEvaluator.evaluate("financial", 0.5, None)
    assert repr(OrchBudgetWarningConfig()) == "OrchBudgetWarningConfig(flag=0.8, hold=0.95)"
    config = OrchBudgetWarningConfig(1.0, 0.5)
    assert (config.flag_threshold, config.hold_threshold, repr(config)) == (
        1.0, 0.5, "OrchBudgetWarningConfig(flag=1, hold=0.5)")


def test_budget_value_classes():
    assert (OrchBudgetWarningZone("HELD").name, repr(OrchBudgetWarningZone("exhausted"))) == (
        "Held", "OrchBudgetWarningZone('Exhausted')")
    with pytest.raises(ValueError) as caught:
        OrchBudgetWarningZone(" held")
    assert str(caught.value) == "unknown budget warning zone: ' held'"
    for variant in ["allocation", "consumption", "reclamation", "warning_triggered"]:
        t = OrchBudgetEventType(variant, "held")
        assert (t.variant, repr(t), str(t)) == (variant, f"OrchBudgetEventType('{variant}')",
                                                f"OrchBudgetEventType('{variant}')")
    with pytest.raises(ValueError) as caught:
        OrchBudgetEventType("Allocation")
    assert str(caught.value) == "unknown budget event type: 'Allocation'"
    with pytest.raises(TypeError, match="zone"):
        OrchBudgetEventType("allocation", 3)
    policy = OrchBudgetPolicy()
    assert (policy.default_reserve_pct, policy.min_child_budget_dollars, policy.complexity_weight_enabled) == (
        0.05, 0.01, True)
    assert repr(policy) == "OrchBudgetPolicy(reserve=0.05, min_child=0.01)"
    assert repr(OrchBudgetPolicy(1.0)) == "OrchBudgetPolicy(reserve=1, min_child=0.01)"
    assert OrchBudgetPolicy(0.0, 0.0).default_reserve_pct == 0.0
    with pytest.raises(TypeError):
        OrchBudgetPolicy(complexity_weight_enabled=1)
    with pytest.raises(TypeError):
        OrchBudgetPolicy(True)
    # A reserve is a fraction of the budget and the child minimum an amount: a policy that
    # could never be applied is refused when made, naming the setting.
    for args, message in [
        ((-0.1,), "default_reserve_pct must be a finite number from 0 to 1, got -0.1"),
        ((1.5,), "default_reserve_pct must be a finite number from 0 to 1, got 1.5"),
        ((math.nan,), "default_reserve_pct must be a finite number from 0 to 1, got NaN"),
        ((0.05, -1.0), "min_child_budget_dollars must be a finite, non-negative number, got -1"),
        ((0.05, math.inf), "min_child_budget_dollars must be a finite, non-negative number, got inf"),
        ((0.05, math.nan), "min_child_budget_dollars must be a finite, non-negative number, got NaN"),
    ]:
        with pytest.raises(ValueError) as refused:
            OrchBudgetPolicy(*args)
        assert str(refused.value) == message
    child = OrchChildAllocation("a", 0.5, 1 / 3)
    assert (child.child_id, child.financial_ratio, repr(child)) == (
        "a", 0.5, "OrchChildAllocation('a', fin=0.5000, temp=0.3333)")


def test_envelope_allocation():
    equal = OrchEnvelopeAllocator.allocate_equal(["a", "b"], 0.0)
    assert [(c.child_id, c.financial_ratio, c.temporal_ratio) for c in equal] == [("a", 0.5, 0.5), ("b", 0.5, 0.5)]
    assert OrchEnvelopeAllocator().allocate_equal(["x"], 0.5)[0].financial_ratio == 0.5
    for ids, reserve, text in [([], 0.1, "invalid allocation: at least one child required"),
                               (["x"], float("nan"), "invalid allocation: reserve_pct must be finite, got NaN"),
                               (["x"], 0.5000001, "invalid allocation: reserve_pct must be in [0.0, 0.5], got 0.5000001")]:
        with pytest.raises(ValueError) as caught:
            OrchEnvelopeAllocator.allocate_equal(ids, reserve)
        assert str(caught.value) == text
    weighted = OrchEnvelopeAllocator.allocate_weighted([("a", 0.0), ("b", 2.0), ("c", float("nan"))], 0.1)
    s = 0.01 + 1.0 + 0.01
    assert [c.financial_ratio for c in weighted] == [0.01 / s * 0.9, 1.0 / s * 0.9, 0.01 / s * 0.9]
    assert [c.child_id for c in OrchEnvelopeAllocator.allocate_weighted([("d", 1), ("d", 1)], 0)] == ["d", "d"]
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        OrchEnvelopeAllocator.allocate_equal("ab", 0.1)
    with pytest.raises(TypeError):
        OrchEnvelopeAllocator.allocate_weighted("ab", 0.1)
    with pytest.raises(ValueError) as caught:
        OrchEnvelopeAllocator.allocate_weighted([("a", 1.0, 2)], 0.1)
    assert str(caught.value) == "expected tuple of length 2, but got tuple of length 3"
    assert "while processing 'children'" in "".join(caught.value.__notes__)


def test_transport_outbox_and_payloads():
    transport = OrchMessageTransport()
    assert (repr(transport), transport.drain_all()) == ("OrchMessageTransport()", [])
    agent = str(uuid.uuid4())
    for form in [agent, agent.upper(), "{" + agent + "}", f"urn:uuid:{agent}"]:
        assert transport.pending_for(form) == []
    with pytest.raises(ValueError, match="^invalid UUID: "):
        transport.pending_for("agent-1")
    for cls in [OrchTransportEnvelope, OrchTransportPayload]:
        with pytest.raises(TypeError):
            cls()

    cases = [
        (OrchTransportPayload.clarification("Which \"region\"?", True, False),
         'Clarification { question: "Which \\"region\\"?", blocking: true, is_response: false }'),
        (OrchTransportPayload.escalation("sev", "disk full", [], None),
         'Escalation { severity: "sev", problem: "disk full", mitigations: [], suggested_action: None }'),
        (OrchTransportPayload.escalation("high", "p", ["a", "b"], "retry"),
         'Escalation { severity: "high", problem: "p", mitigations: ["a", "b"], suggested_action: Some("retry") }'),
        (OrchTransportPayload.delegation("t", '{"b": 1, "a": [true, null, "x"]}', "urgent"),
         'Delegation { task: "t", context: Object({"a": Array([Bool(true), Null, String("x")]), "b": Number(1)}), '
         'priority: "urgent" }'),
        (OrchTransportPayload.completion("[1.5]", True),
         'Completion { result: Array([Number(1.5)]), success: true }'),
        (OrchTransportPayload.status(None, "plan"), 'Status { progress_pct: None, phase: "plan" }'),
        (OrchTransportPayload.status(50, "run"), 'Status { progress_pct: Some(50.0), phase: "run" }'),
        (OrchTransportPayload.status(float("nan"), "run"), 'Status { progress_pct: Some(NaN), phase: "run" }'),
    ]
    for payload, debug in cases:
        assert repr(payload) == f"OrchTransportPayload({debug})"
    with pytest.raises(ValueError) as caught:
        OrchTransportPayload.completion("", True)
    assert str(caught.value) == "invalid JSON result: EOF while parsing a value at line 1 column 0"
    with pytest.raises(ValueError, match="^invalid JSON context: "):
        OrchTransportPayload.delegation("t", "{", "low")
    with pytest.raises(TypeError):
        OrchTransportPayload.completion({}, True)
    with pytest.raises(TypeError):
        OrchTransportPayload.clarification("q", 1, False)
    with pytest.raises(TypeError, match="Can't extract `str` to `Vec`"):
        OrchTransportPayload.escalation("s", "p", "abc", None)
    with pytest.raises(TypeError):
        OrchTransportPayload.escalation("s", "p", [])
