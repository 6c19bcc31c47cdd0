"""The governed task engine's Python face as far as it can be reached before a concrete
governance engine is installed: construction refusals and the class shape."""

import pytest

from verided._verided import OrchZarnEngine, OrchZarnEngineConfig


def test_engine_is_built_only_by_its_factory():
    with pytest.raises(TypeError):
        OrchZarnEngine()
    assert OrchZarnEngine.run_task.__doc__.startswith("Execute a task under governance")
    assert OrchZarnEngine.__doc__.startswith("Dual Plane bridge composing governance policy with agent orchestration.")


@pytest.mark.parametrize("text, start", [
    ("{", "invalid JSON: "),
    ('{"name": "Acme"}', "invalid JSON: missing field `org_id` at line 1 column "),
    ('{"org_id": "acme", "name": "Acme", "departments": []} x', "invalid JSON: trailing characters at line 1 column "),
    ('{"org_id": "acme", "name": "Acme"}', "invalid JSON: missing field `departments` at line 1 column "),
    ('{"org_id": "acme", "name": "Acme", "departments": []}', "governance engine creation failed: "),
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
