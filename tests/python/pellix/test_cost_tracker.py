"""CostTracker: default pricing, the USD limit refused by compare-and-swap, the budget
reads and reset."""

import math

import pytest

from verided._verided import CostTracker

from .test_llm_client import run_clean


def test_the_docstring_example():
    tracker = CostTracker()
    tracker.record("gpt-4o", 100, 50)
    assert tracker.total_cost() == pytest.approx(0.00125, abs=1e-12)
    assert (tracker.total_prompt_tokens(), tracker.total_completion_tokens(), tracker.total_tokens()) == (100, 50, 150)
    assert repr(tracker) == "CostTracker(cost=$0.0013, tokens=150, requests=1)"
    assert tracker.remaining_budget() is None
    assert tracker.is_over_budget() is False
    tracker.record("another-model", 100, 50)  # every model is priced the same
    tracker.record("m", 0, 0)
    assert tracker.total_cost() == pytest.approx(0.0025, abs=1e-12)
    assert tracker.request_count() == 3
    assert CostTracker.__text_signature__ == "(budget_limit=None)"


@pytest.mark.parametrize("limit, message", [
    (0.001, "cost recording failed: budget exceeded: spent $0.001250, limit $0.001000"),
    (0.0, "cost recording failed: budget exceeded: spent $0.001250, limit $0.000000"),
])
def test_a_refused_record_changes_nothing(limit, message):
    tracker = CostTracker(budget_limit=limit)
    with pytest.raises(RuntimeError) as refused:
        tracker.record("m", 100, 50)
    assert str(refused.value) == message
    assert (tracker.total_cost(), tracker.total_tokens(), tracker.request_count()) == (0.0, 0, 0)
    assert tracker.is_over_budget() is False
    assert tracker.remaining_budget() == 0.0 if not limit > 0 else tracker.remaining_budget() == pytest.approx(0.001)


@pytest.mark.parametrize("limit, shown", [(-1.0, "-1"), (math.nan, "NaN"), (math.inf, "inf"), (-math.inf, "-inf")])
def test_a_limit_that_could_never_be_met_is_refused_when_set(limit, shown):
    with pytest.raises(ValueError) as refused:
        CostTracker(budget_limit=limit)
    assert str(refused.value) == f"budget_limit must be a finite, non-negative number, got {shown}"
    with pytest.raises(TypeError):
        CostTracker(budget_limit=True)


def test_reset_brings_the_limit_back():
    tracker = CostTracker(budget_limit=0.0100005)
    tracker.record("m", 1000, 0)
    assert tracker.remaining_budget() == pytest.approx(0.005)
    tracker.reset()
    assert (tracker.total_cost(), tracker.total_tokens(), tracker.request_count()) == (0.0, 0, 0)
    assert tracker.remaining_budget() == 0.01  # the limit cut to whole microdollars


METRICS_PROBE = (
    "import verided._verided as v\n"
    "cost, unified = v.CostTracker(), v.UnifiedBudgetTracker(10_000_000)\n"
    "cost.record('gpt-4o', 1000, 1000)\n"
    "unified.record_usage('gpt-4o', 1000, 1000)\n"
    "try:\n"
    "    v.observability_render_prometheus()\n"
    "except RuntimeError:\n"
    "    print('no registry')\n"
    "v.observability_init_global()\n"
    "cost.record('gpt-4o', 7, 3)\n"
    "unified.record_usage('gpt-4o', 10, 5)\n"
    "print(v.observability_render_prometheus())\n")


def test_metrics_count_only_after_the_global_registry_is_installed():
    # The registry is process-wide, so the probe runs in an interpreter of its own.
    out = run_clean(METRICS_PROBE)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0] == "no registry"
    samples = {line.rsplit(" ", 1)[0]: line.rsplit(" ", 1)[1] for line in lines[1:] if line.startswith("verided_llm")}
    assert samples == {
        'verided_llm_tokens_total{model="gpt-4o",direction="input"}': "17",
        'verided_llm_tokens_total{model="gpt-4o",direction="output"}': "8",
        'verided_llm_cost_microdollars_total{model="gpt-4o"}': "205",
    }
