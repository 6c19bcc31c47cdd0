"""PlanGradient, DimensionGradient and GradientClassification: defaults, the validation
checks in their order and texts, per-dimension overrides that leave the gradient unchanged
when refused, and the JSON form read back through the same checks."""

import json
import math

import pytest

from verided._verided import DimensionGradient, GradientClassification, Plan, PlanGradient


def test_defaults_repr_and_json():
    g = PlanGradient()
    assert (g.retry_budget, g.budget_flag_threshold, g.budget_hold_threshold, g.resolution_timeout_secs) == (
        2, 0.8, 0.95, 300.0)
    assert repr(g) == "PlanGradient(flag=0.8, hold=0.95, retries=2)"
    doc = json.loads(g.to_json())
    assert (doc["after_retry_exhaustion"], doc["optional_node_failure"], doc["dimension_thresholds"]) == (
        "Held", "Flagged", {})
    assert repr(PlanGradient(budget_flag_threshold=0, budget_hold_threshold=1)) == "PlanGradient(flag=0, hold=1, retries=2)"
    assert PlanGradient(resolution_timeout_secs=0.5).resolution_timeout_secs == 0.5
    assert PlanGradient.__doc__.startswith("PlanGradient(retry_budget=2, after_retry_exhaustion=\"Held\"")


@pytest.mark.parametrize("kwargs,message", [
    ({"after_retry_exhaustion": "held"}, "unknown gradient zone: held. Valid: AutoApproved, Flagged, Held, Blocked"),
    ({"after_retry_exhaustion": "Flagged"}, "after_retry_exhaustion must be Held or Blocked, got Flagged"),
    ({"optional_node_failure": "Blocked"}, "optional_node_failure must not be Blocked"),
    ({"resolution_timeout_secs": 0}, "resolution_timeout must be > 0"),
    ({"resolution_timeout_secs": 1e-10}, "resolution_timeout must be > 0"),
    ({"resolution_timeout_secs": -1},
     "resolution_timeout_secs must be a finite, non-negative duration value representable as a Duration (got -1)"),
    ({"resolution_timeout_secs": math.nan},
     "resolution_timeout_secs must be a finite, non-negative duration value representable as a Duration (got NaN)"),
    ({"budget_flag_threshold": 0.9, "budget_hold_threshold": 0.9}, "flag threshold (0.9) must be < hold threshold (0.9)"),
    ({"budget_flag_threshold": 1.5, "budget_hold_threshold": 2}, "threshold budget_flag_threshold = 1.5 outside [0.0, 1.0]"),
    ({"budget_hold_threshold": math.inf}, "non-finite gradient threshold: budget_hold_threshold = inf"),
])
def test_constructor_refusals(kwargs, message):
    with pytest.raises(ValueError) as info:
        PlanGradient(**kwargs)
    assert str(info.value) == message


def test_constructor_types():
    assert PlanGradient(optional_node_failure="AutoApproved") and PlanGradient(optional_node_failure="Held")
    with pytest.raises(TypeError) as info:
        PlanGradient(retry_budget=None)
    assert info.value.__notes__ == ["while processing 'retry_budget'"]
    with pytest.raises(OverflowError):
        PlanGradient(retry_budget=-1)
    with pytest.raises(TypeError):
        PlanGradient(after_retry_exhaustion=None)


def test_dimension_override_is_checked_whole_and_refusal_changes_nothing():
    g = PlanGradient()
    g.set_dimension_threshold("financial", 0.5, 0.7)
    before = g.to_json()
    with pytest.raises(ValueError) as info:
        g.set_dimension_threshold("financial", 0.95, 0.5)
    assert str(info.value) == "flag threshold (0.95) must be < hold threshold (0.5)"
    with pytest.raises(ValueError) as info:
        g.set_dimension_threshold("financial", math.nan, 0.5)
    assert str(info.value) == "non-finite gradient threshold: financial.flag_threshold = NaN"
    assert g.to_json() == before
    g.set_dimension_threshold("cpu", 0.1, 0.2)
    assert json.loads(g.to_json())["dimension_thresholds"] == {
        "cpu": {"flag_threshold": 0.1, "hold_threshold": 0.2},
        "financial": {"flag_threshold": 0.5, "hold_threshold": 0.7}}


def test_from_json_round_trip_and_validation():
    g = PlanGradient(retry_budget=5, resolution_timeout_secs=1.25)
    g.set_dimension_threshold("cpu", 0.3, 0.6)
    back = PlanGradient.from_json(g.to_json())
    assert back.to_json() == g.to_json() and back.resolution_timeout_secs == 1.25
    doc = json.loads(g.to_json())
    doc["dimension_thresholds"]["cpu"]["flag_threshold"] = 1.2
    with pytest.raises(ValueError) as info:
        PlanGradient.from_json(json.dumps(doc))
    assert str(info.value) == "threshold cpu.flag_threshold = 1.2 outside [0.0, 1.0]"
    with pytest.raises(ValueError) as info:
        PlanGradient.from_json("{}")
    assert str(info.value) == "missing field `retry_budget` at line 1 column 2"
    with pytest.raises(ValueError):
        PlanGradient.from_json(g.to_json() + "x")


def test_plan_keeps_a_copy_of_its_gradient():
    g = PlanGradient(budget_flag_threshold=0.7, budget_hold_threshold=0.9)
    plan = Plan("p", gradient=g)
    g.set_dimension_threshold("financial", 0.1, 0.2)
    doc = json.loads(plan.to_json())["gradient"]
    assert (doc["budget_flag_threshold"], doc["dimension_thresholds"]) == (0.7, {})
    with pytest.raises(TypeError) as info:
        Plan("p", gradient={})
    assert info.value.__notes__ == ["while processing 'gradient'"]


def test_dimension_gradient():
    d = DimensionGradient(0.25, 1)
    assert (d.flag_threshold, d.hold_threshold, repr(d)) == (0.25, 1.0, "DimensionGradient(flag=0.25, hold=1)")
    for flag, hold, message in [(0.5, 0.5, "flag_threshold must be < hold_threshold"),
                                (-0.1, 0.5, "thresholds must be finite values in [0.0, 1.0]"),
                                (0.1, math.nan, "thresholds must be finite values in [0.0, 1.0]")]:
        with pytest.raises(ValueError) as info:
            DimensionGradient(flag, hold)
        assert str(info.value) == message


def test_gradient_classification_has_no_constructor():
    with pytest.raises(TypeError):
        GradientClassification()
    assert GradientClassification.__doc__.startswith("Result of gradient classification for a node event.")
