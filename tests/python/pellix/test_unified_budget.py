"""UnifiedBudgetTracker with its records and snapshots: pricing committed to the envelope,
the reversed reserve pair, over-budget reads and restore."""

import pytest

from verided._verided import UnifiedBudgetSnapshot, UnifiedBudgetTracker, UnifiedCostRecord


def test_the_docstring_example():
    tracker = UnifiedBudgetTracker(10_000_000)
    record = tracker.record_usage("gpt-4o", 1000, 500)
    assert isinstance(record, UnifiedCostRecord)
    assert (record.model, record.prompt_tokens, record.completion_tokens, record.total_tokens) == ("gpt-4o", 1000, 500,
                                                                                                  1500)
    assert record.cost_usd == pytest.approx(0.0125)
    assert record.budget_remaining_usd == pytest.approx(9.9875)
    assert repr(record) == "UnifiedCostRecord(model='gpt-4o', tokens=1500, cost_usd=0.012500, remaining_usd=9.987500)"
    assert repr(tracker) == "UnifiedBudgetTracker(cost_usd=$0.0125, remaining_usd=$9.9875, over_budget=false)"
    assert UnifiedBudgetTracker.__text_signature__ == "(budget_microdollars, budget_limit=None)"


def test_a_refused_usage_commits_nothing():
    tracker = UnifiedBudgetTracker(10_000_000, budget_limit=0.01)
    with pytest.raises(RuntimeError) as refused:
        tracker.record_usage("gpt-4o", 1000, 500)
    assert str(refused.value) == "record_usage failed: budget exceeded: spent $0.012500, limit $0.010000"
    assert tracker.total_cost_usd() == 0.0
    assert tracker.remaining_microdollars() == 10_000_000


def test_reservations_and_the_over_budget_read():
    tracker = UnifiedBudgetTracker(10_000_000)
    assert tracker.reserve(3_000_000) is True
    tracker.record_usage("m", 1000, 500)
    assert tracker.remaining_microdollars() == 7_000_000 - 12_500
    with pytest.raises(RuntimeError) as refused:
        tracker.try_reserve(7_000_000)
    assert str(refused.value) == ("budget exceeded: cannot reserve 7000000 microdollars (allocated=10000000, "
                                  "reserved=3000000, committed=12500, remaining=6987500)")
    assert tracker.snapshot().budget_reserved == 3_000_000

    small = UnifiedBudgetTracker.from_snapshot(UnifiedBudgetSnapshot(0, 0, 0, 0, 10, 2, 9))
    assert small.is_over_budget() is True  # reserved counts although committed is below the cap
    past = UnifiedBudgetTracker(10)
    past.record_usage("m", 10, 0)  # 50 microdollars, accepted past the envelope
    assert (past.remaining_microdollars(), past.is_over_budget(), past.reserve(0)) == (0, True, False)


def test_from_snapshot_restores_the_envelope_only():
    snap = UnifiedBudgetSnapshot(12_500, 1000, 500, 1, 10_000_000, 3, 12_500)
    assert repr(snap) == "UnifiedBudgetSnapshot(cost_micro=12500, tokens=1000+500, budget_alloc=10000000, budget_commit=12500)"
    restored = UnifiedBudgetTracker.from_snapshot(snap)
    again = restored.snapshot()
    assert (again.budget_allocated, again.budget_reserved, again.budget_committed) == (10_000_000, 3, 12_500)
    assert (again.total_cost_microdollars, again.request_count) == (0, 0)
    assert restored.total_cost_usd() == 0.0
    with pytest.raises(TypeError):
        UnifiedBudgetTracker.from_snapshot(object())
