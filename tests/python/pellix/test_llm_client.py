"""LlmClient from Python: the mock and scripted constructors, the transport budget, the
mock-only members, the environment road and the reprs."""

import math
import os
import subprocess
import sys

import pytest

import verided._verided as native
from verided._verided import Agent, AgentConfig, LlmClient, ToolCallRequest

KEY_VARS = ["OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GOOGLE_API_KEY", "GEMINI_API_KEY", "MISTRAL_API_KEY",
            "COHERE_API_KEY", "OLLAMA_API_KEY", "HUGGINGFACE_API_KEY", "PERPLEXITY_API_KEY", "DEEPSEEK_API_KEY",
            "DOCKER_MODEL_RUNNER_KEY", "AWS_BEARER_TOKEN_BEDROCK", "VERIDED_LLM_DEPLOYMENT", "VERIDED_LLM_PROVIDER",
            "VERIDED_GOVERNANCE_REQUIRED", "DEFAULT_LLM_MODEL"]


def run_clean(code, **extra):
    """Runs `code` in a fresh interpreter whose environment holds no provider settings."""
    env = {k: v for k, v in os.environ.items() if k not in KEY_VARS}
    env.update(extra)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60, env=env)


def replies(client, prompts):
    agent = Agent(AgentConfig(model="m"), llm_client=client)
    return [agent.run(p)["response"] for p in prompts]


def test_the_family_of_llm_exceptions():
    for name in ["LlmApiError", "LlmAuthError", "LlmProviderError", "LlmTimeoutError"]:
        assert getattr(native, name).__bases__ == (native.LlmError,)
    assert native.LlmError.__bases__ == (Exception,)
    assert native.BudgetWindowExceeded.__bases__ == (Exception,)
    assert native.BudgetWindowExceeded.__doc__.startswith(
        "Raised when a time-windowed budget reservation is DENIED (fail-closed).")


def test_text_signatures():
    assert LlmClient.__text_signature__ == (
        "(provider=None, governance=None, role_address=None, ungoverned=None, timeout_secs=None, max_retries=None)")
    assert LlmClient.mock.__text_signature__ == "(responses=None, default_response=None)"
    assert LlmClient.mock_script.__text_signature__ == "(script)"
    assert LlmClient.from_env.__text_signature__ == "(ungoverned=None, timeout_secs=None, max_retries=None)"
    assert LlmClient.from_deployment.__text_signature__ == \
        "(deployment, ungoverned=None, timeout_secs=None, max_retries=None)"
    assert LlmClient.add_response.__text_signature__ == "($self, response)"
    assert LlmClient.__doc__.startswith("LLM provider client for making API calls.")


def test_mock_answers_queue_then_default_and_resets_keeping_the_default():
    client = LlmClient.mock(["a", "b"])
    assert replies(client, ["p1", "p2", "p3"]) == ["a", "b", "Mock response"]
    assert client.call_count == 3 and client.last_prompt == "p3"
    assert client.prompt_history == ["p1", "p2", "p3"]
    assert repr(client) == "LlmClient(provider='mock', call_count=3)"
    client.set_default_response("x")
    client.add_response("queued")
    client.reset_mock()
    assert (client.call_count, client.last_prompt, client.prompt_history) == (0, None, [])
    assert replies(client, ["q"]) == ["x"]


def test_mock_defaults_and_provider_mock():
    for client in [LlmClient.mock(), LlmClient(provider="mock"), LlmClient("mock", ungoverned=True)]:
        assert client.is_mock and client.max_retries == 0 and client.timeout_secs == 60.0
        assert client.last_prompt is None
    assert replies(LlmClient.mock(default_response="d"), ["x"]) == ["d"]


def test_mock_script_plays_its_turns_then_the_default():
    client = LlmClient.mock_script(["done"])
    assert replies(client, ["a", "b"]) == ["done", "Mock response"]
    call = ToolCallRequest("c1", "echo", {"text": "hi"})
    assert (call.id, call.tool_name, call.arguments) == ("c1", "echo", {"text": "hi"})
    LlmClient.mock_script([[call], [], "final"])  # tool-call turns are accepted


@pytest.mark.parametrize("script, message", [
    (["a", 5], "mock_script items must be a str (final text) or a list[ToolCallRequest]"),
    ([["not a request"]], "mock_script items must be a str (final text) or a list[ToolCallRequest]"),
    ("abc", "Can't extract `str` to `Vec`"),
])
def test_mock_script_refusals(script, message):
    with pytest.raises(TypeError) as info:
        LlmClient.mock_script(script)
    assert str(info.value) == message


@pytest.mark.parametrize("kwargs, error, message", [
    ({"provider": "MOCK"}, ValueError, 'unknown provider: "MOCK"; use "mock" or None (reads from env)'),
    ({"provider": "openai"}, ValueError, 'unknown provider: "openai"; use "mock" or None (reads from env)'),
    ({"provider": "mock", "timeout_secs": 0}, ValueError, "timeout_secs must be > 0, got 0"),
    ({"provider": "mock", "timeout_secs": -0.0}, ValueError, "timeout_secs must be > 0, got -0"),
    ({"provider": "mock", "timeout_secs": -1}, ValueError,
     "timeout_secs must be a finite, positive number of seconds representable as a duration "
     "(0 < timeout_secs < 1.8446744e19), got -1"),
    ({"provider": "mock", "timeout_secs": math.nan}, ValueError, None),
    ({"provider": "mock", "timeout_secs": math.inf}, ValueError, None),
    ({"provider": "mock", "max_retries": -1}, OverflowError, None),
    ({"provider": "mock", "ungoverned": 1}, TypeError, None),
    ({"role_address": "D1-R1"}, ValueError, "governance and role_address must be provided together (or both omitted)"),
    ({"provider": "mock", "governance": object(), "role_address": "r"}, TypeError, None),
])
def test_constructor_refusals(kwargs, error, message):
    with pytest.raises(error) as info:
        LlmClient(**kwargs)
    if message is not None:
        assert str(info.value) == message
    if kwargs.get("timeout_secs") is not None and isinstance(kwargs["timeout_secs"], float) and \
            not math.isfinite(kwargs["timeout_secs"]):
        assert str(info.value).endswith("got NaN" if math.isnan(kwargs["timeout_secs"]) else "got inf")


def test_transport_budget_reads_back_and_clamps():
    assert LlmClient(provider="mock", timeout_secs=2.5).timeout_secs == 2.5
    assert LlmClient(provider="mock", max_retries=1000).max_retries == 10
    assert LlmClient(provider="mock", max_retries=4).max_retries == 4


def test_mock_sequences_refuse_a_single_str():
    with pytest.raises(TypeError):
        LlmClient.mock(responses="abc")


def test_environment_road_without_keys():
    out = run_clean(
        "import verided._verided as v\n"
        "for make in (lambda: v.LlmClient(timeout_secs=0), v.LlmClient.from_env):\n"
        "    try:\n"
        "        make()\n"
        "    except Exception as e:\n"
        "        print(type(e).__name__, '|', e)\n")
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0].startswith("RuntimeError | failed to create LLM client from env: ")
    assert lines[1] == ("LlmAuthError | no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, "
                        "or GOOGLE_API_KEY")


def test_real_client_members_and_repr():
    out = run_clean(
        "import verided._verided as v\n"
        "c = v.LlmClient.from_env(timeout_secs=7, max_retries=2)\n"
        "print(repr(c), c.is_mock, c.timeout_secs, c.max_retries, repr(v.LlmClient(ungoverned=False)))\n"
        "for name in ['call_count', 'last_prompt', 'prompt_history']:\n"
        "    try:\n"
        "        getattr(c, name)\n"
        "    except RuntimeError as e:\n"
        "        print(e)\n"
        "for call in (lambda: c.add_response('x'), lambda: c.set_default_response('x'), c.reset_mock):\n"
        "    try:\n"
        "        call()\n"
        "    except RuntimeError as e:\n"
        "        print(e)\n",
        OPENAI_API_KEY="sk-test")
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0] == "LlmClient(from_env) False 7.0 2 LlmClient(from_env)"
    names = ["call_count", "last_prompt", "prompt_history", "add_response", "set_default_response", "reset_mock"]
    assert lines[1:] == [f"{n} is only available on mock clients (use LlmClient(provider='mock') or LlmClient.mock())"
                         for n in names]


def test_an_agent_run_keeps_the_clients_reason_for_an_unroutable_model():
    out = run_clean(
        "import verided._verided as v\n"
        "agent = v.Agent(v.AgentConfig(model='zz-1'), llm_client=v.LlmClient.from_env())\n"
        "try:\n"
        "    agent.run('hi')\n"
        "except Exception as e:\n"
        "    print(type(e).__name__, '|', e)\n",
        OPENAI_API_KEY="sk-test")
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == (
        "RuntimeError | agent run failed: unsupported provider for model: zz-1 (the passed LlmClient set no explicit "
        "provider: no provider_override, no deployment claims this model, and the model name matches no known "
        "provider prefix)")
