"""The AI node family through the Python face, on the paths that stop before any request:
the governance gate, model resolution, missing keys and input errors."""

import pytest

import verided

AI_FAMILY = [
    "LLMNode",
    "EmbeddingNode",
    "ClassificationNode",
    "SentimentNode",
    "SummarizationNode",
    "VisionNode",
    "AudioNode",
    "ImageGenerationNode",
    "TextToSpeechNode",
]


def run_one(node_type, inputs, config=None):
    registry = verided.NodeRegistry()
    builder = verided.WorkflowBuilder()
    builder.add_node(node_type, "n", config or {})
    return verided.Runtime(registry).execute(builder.build(registry), inputs)


@pytest.fixture
def no_posture():
    verided.set_governance_required(False)
    yield
    verided.clear_governance_required_override()


def test_default_registry_offers_the_ai_family():
    registry = verided.NodeRegistry()
    for name in AI_FAMILY:
        assert registry.has_type(name), name


def test_the_python_override_turns_the_gate_on_before_any_request(monkeypatch):
    monkeypatch.setenv("VERIDED_GOVERNANCE_REQUIRED", "off")
    monkeypatch.setenv("OPENAI_API_KEY", "sk-test-secret")
    verided.set_governance_required(True)
    try:
        with pytest.raises(RuntimeError) as raised:
            run_one("LLMNode", {"prompt": "hi", "model": "gpt-4o"})
    finally:
        verided.clear_governance_required_override()
    assert "VERIDED_GOVERNANCE_REQUIRED" in str(raised.value)
    assert "sk-test-secret" not in str(raised.value)


@pytest.mark.parametrize(
    "env, inputs, text",
    [
        ({}, {"prompt": "hi", "model": "gpt-4o"}, "API key not found for provider OpenAI: set OPENAI_API_KEY"),
        ({"OPENAI_API_KEY": "k"}, {"model": "gpt-4o"}, "prompt"),
    ],
)
def test_offline_failures_name_what_to_set(monkeypatch, no_posture, env, inputs, text):
    monkeypatch.delenv("OPENAI_API_KEY", raising=False)
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    with pytest.raises(RuntimeError) as raised:
        run_one("LLMNode", inputs)
    assert text in str(raised.value)
