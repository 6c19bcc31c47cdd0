"""Agents built from specifications: models and tools taken from the spec, the nine-key
run result, the governance-required posture, and the builder's argument checks."""

import re

import pytest

from verided._verided import AgentSpec, BuiltAgent, LlmAgentBuilder, LlmClient, ToolDef, ToolParam, ToolRegistry

from .test_embeddings import clean_env, fixed_port_fake  # noqa: F401 - fixtures
from .test_llm_client import run_clean

RUN_KEYS = ["response", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens", "completion_tokens",
            "duration_ms", "session_id", "tool_names_invoked", "finish_reason"]


def test_an_ungoverned_builder_runs_agents_through_the_shared_client():
    client = LlmClient.mock(["built answer"])
    builder = LlmAgentBuilder(client)
    assert builder.is_governed is False
    assert repr(builder) == "LlmAgentBuilder(is_governed=false)"
    agent = builder.build(AgentSpec("rev-1", "Code Reviewer", description="reviews code", metadata={"model": "m1"}))
    assert isinstance(agent, BuiltAgent)
    assert agent.name == "Code Reviewer"
    assert agent.description == "reviews code"
    assert repr(agent) == 'BuiltAgent(name="Code Reviewer")'
    result = agent.run("look at this")
    assert list(result) == RUN_KEYS
    assert result["response"] == "built answer"
    assert result["tool_names_invoked"] == []
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", result["session_id"])
    assert client.call_count == 1
    assert client.last_prompt is not None


def test_built_agent_repr_escapes_the_name_and_the_class_has_no_constructor():
    builder = LlmAgentBuilder(LlmClient.mock())
    agent = builder.build(AgentSpec("s", 'say "hi"\\\n\t\'', metadata={"model": "m"}))
    assert repr(agent) == 'BuiltAgent(name="say \\"hi\\"\\\\\\n\\t\'")'
    with pytest.raises(TypeError):
        BuiltAgent()


def test_the_model_comes_from_the_spec_or_its_variable(monkeypatch):
    builder = LlmAgentBuilder(LlmClient.mock())
    monkeypatch.delenv("DEFAULT_LLM_MODEL", raising=False)
    with pytest.raises(RuntimeError) as missing:
        builder.build(AgentSpec("spec-9", "Planner"))
    assert str(missing.value) == (
        "agent build failed: configuration error: failed to create agent 'Planner' from spec 'spec-9': "
        "configuration error: model not configured: set DEFAULT_LLM_MODEL in .env or provide config.model")
    monkeypatch.setenv("DEFAULT_LLM_MODEL", "env-model")
    assert builder.build(AgentSpec("spec-9", "Planner")).name == "Planner"
    monkeypatch.delenv("DEFAULT_LLM_MODEL")
    monkeypatch.setenv("BUILDER_TEST_MODEL", "other")
    assert builder.build(AgentSpec("spec-9", "Planner", metadata={"model_env_var": "BUILDER_TEST_MODEL"}))
    # A failed build leaves the builder usable.
    assert builder.build(AgentSpec("spec-9", "Planner", metadata={"model": "m"})).run("x")["response"]


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"llm_client": None}, TypeError, "llm_client"),
        ({"llm_client": "mock"}, TypeError, "llm_client"),
        ({"tools": object()}, TypeError, "tools"),
        ({"governance": object()}, TypeError, "governance"),
        ({"ungoverned": 1}, TypeError, "ungoverned"),
    ],
)
def test_builder_argument_checks(kwargs, error, message):
    kwargs.setdefault("llm_client", LlmClient.mock())
    with pytest.raises(error, match=message):
        LlmAgentBuilder(**kwargs)


def test_build_and_run_argument_checks():
    builder = LlmAgentBuilder(LlmClient.mock(), ungoverned=False)
    with pytest.raises(TypeError, match="spec"):
        builder.build({"spec_id": "x"})
    agent = builder.build(AgentSpec("s", "n", metadata={"model": "m"}))
    with pytest.raises(TypeError, match="input"):
        agent.run(b"bytes")


def test_the_governance_required_posture_refuses_a_bare_real_client():
    code = (
        "import verided._verided as v\n"
        "real = v.LlmClient(ungoverned=True)\n"
        "for name, make in [('bare', lambda: v.LlmAgentBuilder(real)),\n"
        "                   ('false', lambda: v.LlmAgentBuilder(real, ungoverned=False)),\n"
        "                   ('opted', lambda: v.LlmAgentBuilder(real, ungoverned=True)),\n"
        "                   ('mock', lambda: v.LlmAgentBuilder(v.LlmClient.mock()))]:\n"
        "    try:\n"
        "        make()\n"
        "        print(name, 'ok')\n"
        "    except ValueError as e:\n"
        "        print(name, 'refused', 'LlmAgentBuilder(...)' in str(e))\n")
    out = run_clean(code, VERIDED_GOVERNANCE_REQUIRED="1", OPENAI_API_KEY="sk-test")
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["bare refused True", "false refused True", "opted ok", "mock ok"]


def test_built_agents_offer_the_builders_tools_narrowed_by_the_spec(clean_env):
    clean_env.setenv("OLLAMA_API_KEY", "ollama-key")
    registry = ToolRegistry()
    registry.register(ToolDef("search", "Search", print, [ToolParam("q", required=True)]))
    registry.register(ToolDef("fetch", "Fetch", print))
    with fixed_port_fake(11434) as fake:
        builder = LlmAgentBuilder(LlmClient.from_env(), tools=registry)
        registry.register(ToolDef("late", "Added after the builder", print))
        for tool_ids in (["search", "late"], ["fetch", "search"], None):
            spec = AgentSpec("s", "n", tool_ids=tool_ids, metadata={"model": "llama3"})
            assert builder.build(spec).run("go")["response"] == "fake reply"
        sent = [r.body for r in fake.state.requests if r.path == "/api/chat"]
    offered = [sorted(t["function"]["name"] for t in body.get("tools", [])) for body in sent]
    # Only the spec's ids, never a tool registered after construction; no ids, no tools.
    assert offered == [["search"], ["fetch", "search"], []]


def test_a_built_agent_run_acts_on_the_tool_calls_of_its_tools():
    # The agent offers its tools, so the calls the model asks for are run and counted.
    from verided._verided import ToolCallRequest

    seen = []
    registry = ToolRegistry()
    registry.register(ToolDef("search", "Search", lambda args: seen.append(args) or "found it",
                              [ToolParam("q", required=True)]))
    client = LlmClient.mock_script([[ToolCallRequest("c1", "search", {"q": "weather"})], "final answer"])
    builder = LlmAgentBuilder(client, tools=registry)
    result = builder.build(AgentSpec("s", "n", tool_ids=["search"], metadata={"model": "m1"})).run("look it up")
    assert seen == [{"q": "weather"}]
    assert (result["response"], result["iterations"], result["tool_calls_made"]) == ("final answer", 2, 1)
    assert result["tool_names_invoked"] == ["search"]
    assert client.call_count == 2
