"""The governed task engine's Python face: the two construction paths with their refusals
and the configuration each applies, and a task judged by the real governance engine."""

import json

import pytest

from verided._verided import OrchZarnEngine, OrchZarnEngineConfig

ORG_YAML = """org:
  org_id: acme
  name: Acme
  departments:
    - id: eng
      name: Engineering
      head_role_id: cto
      roles:
        - {id: cto, name: CTO}
        - {id: dev, name: Developer}
"""

ORG_JSON = json.dumps({
    "org_id": "acme", "name": "Acme",
    "departments": [{"id": "eng", "name": "Engineering", "head_role_id": "cto",
                     "roles": [{"id": "cto", "name": "CTO"}, {"id": "dev", "name": "Developer"}]}],
})


def test_engine_is_built_only_by_its_factories():
    with pytest.raises(TypeError):
        OrchZarnEngine()
    assert OrchZarnEngine.run_task.__doc__.startswith("Execute a task under governance")
    assert OrchZarnEngine.__doc__.startswith("Dual Plane bridge composing governance policy with agent orchestration.")
    assert OrchZarnEngine.simple.__doc__.startswith(
        "Create a ZarnEngine from an org definition YAML string with configuration.")
    assert OrchZarnEngine.simple.__text_signature__ == "(org_yaml, config=None)"


@pytest.mark.parametrize("text, start", [
    ("{", "invalid JSON: "),
    ('{"name": "Acme"}', "invalid JSON: missing field `org_id` at line 1 column "),
    ('{"org_id": "acme", "name": "Acme", "departments": []} x', "invalid JSON: trailing characters at line 1 column "),
    ('{"org_id": "acme", "name": "Acme"}', "invalid JSON: missing field `departments` at line 1 column "),
    (ORG_JSON.replace('"cto", "name": "CTO"', '"dev", "name": "CTO"'),
     "governance engine creation failed: duplicate role ID: 'dev'"),
])
def test_configured_refusals(text, start):
    with pytest.raises(ValueError) as caught:
        OrchZarnEngine.configured(text, OrchZarnEngineConfig())
    assert str(caught.value).startswith(start)


def test_configured_takes_a_config_instance_only():
    with pytest.raises(TypeError):
        OrchZarnEngine.configured('{"org_id": "acme"}', None)
    with pytest.raises(TypeError):
        OrchZarnEngine.configured('{"org_id": "acme"}', {"budget_usd": 1.0})


@pytest.mark.parametrize("text, message", [
    ("", "YAML parse error: serialization error: YAML parse error: missing field `org`"),
    ("[1]", "YAML parse error: serialization error: YAML parse error: invalid type: sequence, expected struct "
            "YamlOrgConfig"),
    (ORG_YAML.replace("{id: cto, name: CTO}", "{id: dev, name: CTO}"),
     "governance engine creation failed: envelope adapter error: governance engine creation failed: "
     "duplicate role ID: 'dev'"),
])
def test_simple_refusals(text, message):
    with pytest.raises(ValueError) as caught:
        OrchZarnEngine.simple(text)
    assert str(caught.value) == message


def test_simple_applies_only_the_budget_and_the_model():
    engine = OrchZarnEngine.simple(ORG_YAML, OrchZarnEngineConfig(model="m", budget_usd=100.0, max_agents=5,
                                                                  auto_hold_on_governance=False))
    config = engine.config()
    assert (config.model, config.budget_usd, config.max_agents, config.auto_hold_on_governance) == ("m", 100.0, 50, True)
    assert engine.budget_remaining_pct() == 100.0
    assert not engine.is_budget_exhausted()
    assert repr(engine) == "OrchZarnEngine(model='m', budget_usd=100, max_agents=50)"

    for given in (None, OrchZarnEngineConfig(budget_usd=0.0)):
        engine = OrchZarnEngine.simple(ORG_YAML, given) if given is not None else OrchZarnEngine.simple(ORG_YAML)
        assert engine.config().budget_usd == 0.0
        assert engine.is_budget_exhausted()
        assert engine.budget_remaining_pct() == 0.0
    with pytest.raises(TypeError):
        OrchZarnEngine.simple(ORG_YAML, {"budget_usd": 1.0})
    # A budget that would never book is refused where it is set, not found exhausted later.
    for budget, shown in ((-5.0, "-5"), (float("nan"), "NaN"), (float("inf"), "inf")):
        with pytest.raises(ValueError) as refused:
            OrchZarnEngineConfig(budget_usd=budget)
        assert str(refused.value) == f"budget_usd must be a finite, non-negative number, got {shown}"
    with pytest.raises(TypeError):
        OrchZarnEngineConfig(budget_usd=True)
    configured = OrchZarnEngine.configured(ORG_JSON, OrchZarnEngineConfig(budget_usd=0.0))
    assert configured.config().budget_usd == 0.0
    assert configured.is_budget_exhausted()


def test_a_task_is_judged_by_the_governance_engine():
    # The simple path applies no envelope, so the role has none to act under: blocked, and
    # the delegate never runs.
    engine = OrchZarnEngine.simple(ORG_YAML, OrchZarnEngineConfig(budget_usd=10.0))
    calls = []

    def delegate(task_id, inputs_json):
        calls.append(task_id)
        return json.dumps({"outputs": {}, "cost_usd": 0.0, "success": True})

    with pytest.raises(RuntimeError) as caught:
        engine.run_task("D1-R1-R2", "deploy", {}, delegate)
    assert str(caught.value) == (
        "zarn engine execution failed: governance violation: action 'deploy' blocked by governance: action 'deploy' "
        "blocked \u2014 failed to compute effective envelope for role 'D1-R1-R2'")
    with pytest.raises(RuntimeError) as caught:
        engine.run_task("D9-R1", "deploy", {}, delegate)
    assert "no role found at address 'D9-R1'" in str(caught.value)
    with pytest.raises(RuntimeError) as caught:
        engine.run_task("D1-R1-R2", "", {}, delegate)
    assert str(caught.value) == "zarn engine execution failed: governance violation: governance check failed for ''"
    assert calls == []
