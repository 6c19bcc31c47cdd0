"""Cost configuration values: checked prices, the builder and its frozen form, and cost
snapshots with their fixed repr forms and refusal texts."""

import math

import pytest

from verided._verided import CostConfig, CostConfigBuilt, CostRecord, CostSnapshot, ModelPricing


def test_prices_read_back_with_eight_places():
    pricing = ModelPricing(0.000005, completion_price_per_token=0.000015)
    assert (pricing.prompt_price_per_token, pricing.completion_price_per_token) == (0.000005, 0.000015)
    assert repr(pricing) == "ModelPricing(prompt=0.00000500, completion=0.00001500)"
    assert repr(ModelPricing(0, 0)) == "ModelPricing(prompt=0.00000000, completion=0.00000000)"
    assert math.copysign(1, ModelPricing(-0.0, 1).prompt_price_per_token) == -1
    # Fixed places are the exact value correctly rounded: 1.25e-7 is stored a little below.
    for x in (0.000000125, 0.000000135, 2.5e-9, 123.456789125):
        assert repr(ModelPricing(x, 1)) == f"ModelPricing(prompt={x:.8f}, completion=1.00000000)"
    assert ModelPricing.__text_signature__ == "(prompt_price_per_token, completion_price_per_token)"


@pytest.mark.parametrize("prompt, completion, message", [
    (math.nan, 1, "invalid cost config: model pricing: prompt price is not finite (NaN)"),
    (-1, math.nan, "invalid cost config: negative prompt price for model pricing (-1)"),
    (1, -2, "invalid cost config: negative completion price for model pricing (-2)"),
    (1, math.inf, "invalid cost config: model pricing: completion price is not finite (inf)"),
    (-0.5, 1, "invalid cost config: negative prompt price for model pricing (-0.5)"),
])
def test_refused_prices(prompt, completion, message):
    with pytest.raises(ValueError) as raised:
        ModelPricing(prompt, completion)
    assert str(raised.value) == message


def test_the_builder_and_its_frozen_form():
    config = CostConfig()
    assert repr(config) == "CostConfig(models=0, budget_limit=None)"
    assert repr(config.build()) == "CostConfigBuilt(budget_limit=None)"
    assert config.build().budget_limit is None
    config.set_model_pricing("m", ModelPricing(1, 1))
    config.set_model_pricing(model="m", pricing=ModelPricing(2, 2))
    config.set_default_pricing(ModelPricing(3, 3))
    config.set_budget_limit(100.0)
    assert repr(config) == "CostConfig(models=2, budget_limit=Some(100.0))"
    built = config.build()
    assert built.budget_limit == 100.0 and repr(built) == "CostConfigBuilt(budget_limit=Some(100.0))"
    config.set_budget_limit(0)
    assert repr(config) == "CostConfig(models=2, budget_limit=Some(0.0))"
    assert built.budget_limit == 100.0, "a built configuration never changes"
    with pytest.raises(TypeError, match="pricing"):
        config.set_default_pricing(1.5)
    with pytest.raises(TypeError):
        CostConfigBuilt()
    with pytest.raises(TypeError):
        CostRecord()


@pytest.mark.parametrize("limit, form", [(1e16, "Some(1e16)"), (1e-5, "Some(1e-5)"), (0.0001, "Some(0.0001)"),
                                         (-0.0, "Some(-0.0)"), (2.5e20, "Some(2.5e20)")])
def test_limit_forms(limit, form):
    config = CostConfig()
    config.set_budget_limit(limit)
    assert repr(config) == f"CostConfig(models=0, budget_limit={form})"


@pytest.mark.parametrize("limit, message", [
    (math.inf, "invalid cost config: budget_limit is not finite (inf)"),
    (-math.inf, "invalid cost config: budget_limit is not finite (-inf)"),
    (math.nan, "invalid cost config: budget_limit is not finite (NaN)"),
    (-1, "invalid cost config: budget_limit cannot be negative (-1)"),
])
def test_refused_limits_leave_the_builder_unchanged(limit, message):
    config = CostConfig()
    config.set_budget_limit(5)
    with pytest.raises(ValueError) as raised:
        config.set_budget_limit(limit)
    assert str(raised.value) == message
    assert repr(config) == "CostConfig(models=0, budget_limit=Some(5.0))"


def test_snapshots():
    snapshot = CostSnapshot(1500000, 10, 20, request_count=1)
    assert snapshot.total_cost_usd == 1.5
    assert repr(snapshot) == "CostSnapshot(cost_micro=1500000, tokens=10+20, requests=1)"
    assert CostSnapshot(2**64 - 1, 0, 0, 0).total_cost_usd == pytest.approx(18446744073709.55)
    with pytest.raises(OverflowError):
        CostSnapshot(-1, 0, 0, 0)
    assert CostSnapshot.__text_signature__ == \
        "(total_cost_microdollars, total_prompt_tokens, total_completion_tokens, request_count)"
