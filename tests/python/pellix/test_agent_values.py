"""The agent vocabularies: accepted texts and their messages, text equality with str,
identity otherwise, unhashable text-compared classes, postures ordered by level, and the
provider facts and model detection."""

import pytest

from verided._verided import (AgentNextStep, AgentPosture, ExecutionMode, FinishReason, LlmProvider,
                              MemoryConfigKind, MessageRole, ProviderCapability)

from spelling_support import cases


@pytest.mark.parametrize("text, value, display", [
    ("OpenAI", "openai", "OpenAI"), ("Gemini", "google", "Google"), ("HF", "huggingface", "HuggingFace"),
    ("PPLX", "perplexity", "Perplexity"), ("deepseek", "deepseek", "DeepSeek"), ("ollama", "ollama", "Ollama"),
])
def test_provider_texts(text, value, display):
    provider = LlmProvider(text)
    assert provider.value == value
    assert str(provider) == display == provider.display_name
    assert repr(provider) == f"LlmProvider('{value}')"


PROVIDER_KNOWN = ('the known providers are "openai", "anthropic", "google", "gemini", "mistral", "cohere", '
                  '"ollama", "huggingface", "hf", "perplexity", "pplx", "docker", "deepseek"')


@pytest.mark.parametrize("name, spelt", cases("openai", "anthropic", "gemini", "huggingface", "perplexity", "deepseek"))
def test_every_spelling_of_a_provider_reads_as_it(name, spelt):
    assert LlmProvider(spelt).value == LlmProvider(name).value


@pytest.mark.parametrize("text, shown", [("Azure", "azure"), ("openai2", "openai2"), ("open*ai", "open*ai"),
                                         ("", ""), ("google_vertex", "google_vertex")])
def test_provider_refusals(text, shown):
    with pytest.raises(ValueError) as raised:
        LlmProvider(text)
    assert str(raised.value) == f"unknown provider: {shown}; {PROVIDER_KNOWN}"


def test_provider_refuses_what_is_no_text():
    with pytest.raises(TypeError, match="provider"):
        LlmProvider(1)


def test_text_equality_and_hashing():
    google = LlmProvider("gemini")
    assert google == "google" and google != "gemini"
    assert LlmProvider("openai") != "OpenAI"
    a, b = LlmProvider("openai"), LlmProvider("openai")
    assert not (a == b) and a != b
    assert a == a
    for value in (a, MessageRole("user"), FinishReason("stop"), AgentNextStep("done"), ExecutionMode("autonomous"),
                  ProviderCapability("chat")):
        with pytest.raises(TypeError):
            hash(value)
        with pytest.raises(TypeError):
            value < "z"
    assert MessageRole("user") == "user"
    assert ProviderCapability("byok").value == "byok"


def test_provider_facts():
    assert LlmProvider("cohere").capabilities == []
    assert LlmProvider("cohere").has_capability("chat") is False
    openai = LlmProvider("openai")
    assert openai.has_capability("chat") and not openai.has_capability("vision")
    assert not openai.has_capability("Chat") and not openai.has_capability("telepathy")
    with pytest.raises(TypeError, match="capability"):
        openai.has_capability(ProviderCapability("chat"))
    google = LlmProvider("google")
    assert google.api_key_env_vars == ["GOOGLE_API_KEY", "GEMINI_API_KEY"]
    assert google.api_key_env_vars is not google.api_key_env_vars
    first = openai.capabilities[0]
    assert isinstance(first, ProviderCapability) and first == "chat"
    assert [c.value for c in openai.capabilities] == ["chat", "streaming", "tool_calling", "json_mode", "embeddings",
                                                     "reasoning", "byok"]
    assert LlmProvider("ollama").base_url.startswith("http://") and ":11434/v1" in LlmProvider("ollama").base_url
    assert LlmProvider("docker").base_url.endswith(":12434/engines/llama.cpp/v1")
    assert LlmProvider("anthropic").base_url.startswith("https://") and LlmProvider("anthropic").base_url.endswith("/v1")
    assert LlmProvider("cohere").base_url.endswith("/v2")
    assert not LlmProvider("deepseek").base_url.endswith("/")


def test_model_detection():
    assert LlmProvider.from_model("GPT-4o").value == "openai"
    assert LlmProvider.from_model("claude-3-opus").value == "anthropic"
    with pytest.raises(ValueError):
        LlmProvider.from_model("o1")
    with pytest.raises(ValueError) as raised:
        LlmProvider.from_model("MyModel")
    assert str(raised.value) == "LLM provider detection failed for model 'MyModel': unknown prefix"


@pytest.mark.parametrize("cls, text, message", [
    (MessageRole, "User", "unknown role: User; expected system/user/assistant/tool"),
    (FinishReason, "tool_calls", "unknown finish reason: tool_calls"),
    (AgentNextStep, "Done", "unknown step: Done; expected continue/done/escalate"),
    (ExecutionMode, "single-shot", "unknown mode: single-shot; expected autonomous/single_shot"),
    (ProviderCapability, "CHAT", "unknown capability: CHAT"),
    (MemoryConfigKind, "None", "unknown memory config: None; expected none/session"),
    (AgentPosture, "L3", "unknown posture: 'l3'. Expected: pseudo_agent, supervised, shared_planning, "
                         "continuous_insight, delegated"),
])
def test_unknown_texts(cls, text, message):
    with pytest.raises(ValueError) as raised:
        cls(text)
    assert str(raised.value) == message


def test_memory_config_kind_compares_by_identity():
    a, b = MemoryConfigKind("none"), MemoryConfigKind("none")
    assert a != b and a != "none" and a == a
    assert str(MemoryConfigKind("session")) == "MemoryConfigKind('session')"
    assert {a: 1}[a] == 1


def test_postures_by_level():
    supervised = AgentPosture("Supervised")
    assert (supervised.value, supervised.level, repr(supervised)) == ("supervised", 2, "AgentPosture('supervised')")
    tool = AgentPosture("tool")
    assert tool == supervised and hash(tool) == hash(supervised) == 2
    assert AgentPosture("autonomous").value == "continuous_insight"
    assert supervised != "supervised"
    assert AgentPosture("shared_planning").is_at_most(AgentPosture("autonomous"))
    assert not AgentPosture("delegated").is_at_most(AgentPosture("pseudo"))
    assert tool.is_at_most(tool)
    with pytest.raises(TypeError, match="other"):
        tool.is_at_most("tool")
    with pytest.raises(TypeError):
        tool < supervised
