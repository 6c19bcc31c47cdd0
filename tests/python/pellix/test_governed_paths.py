"""Governed paths end to end with a real governance engine: a governed ToolExecutor, agents
built by a governed LlmAgentBuilder, a governed embed, and the outbound (governance,
role_address) pair of the plan monitor. The model side is a scripted provider on loopback in
the OpenAI and Ollama wire forms; every refusal is checked to have sent nothing."""

import json

import pytest

from verided._verided import (
    AgentSpec,
    LlmAgentBuilder,
    LlmClient,
    LlmDeployment,
    OrchPlanMonitor,
    ToolCallRequest,
    ToolDef,
    ToolExecutor,
    ToolRegistry,
    ZarnGovernanceEngine,
)

from support.llm_fake import LlmFakeServer
from pellix.test_embeddings import clean_env, fixed_port_fake  # noqa: F401 - fixtures

# D1-R1 lead; D1-R1-R2 dev; D2-R1 ops. An envelope on D1-R1-R2 denies DENIED; one on D2-R1
# denies calls to the loopback deployment's model (its agents' calls name that model).
ORG = {"org_id": "gov", "name": "Gov", "departments": [
    {"id": "eng", "name": "Engineering", "head_role_id": "lead",
     "roles": [{"id": "lead", "name": "Lead"}, {"id": "dev", "name": "Developer"}]},
    {"id": "ops", "name": "Operations", "head_role_id": "ops", "roles": [{"id": "ops", "name": "Ops"}]}]}
MODEL = "ai/smollm2"  # the model of the loopback deployment
DENIED = ["tool_call:wipe", "llm_call:denied-model", "llm_call:ai/denied"]
BLOCKED = "hook blocked execution: outbound {kind} to '{target}' blocked by governance: "


def segments(address):
    kinds = {"D": "Department", "T": "Team", "R": "Role"}
    return {"segments": [{"node_type": kinds[p[0]], "sequence": int(p[1:])} for p in address.split("-")]}


def deny(engine, address, operations, set_by):
    envelope = json.loads(engine.default_envelope_for_posture("delegated"))
    envelope["dimensions"]["operational"].update(
        {"allowed_operations": [], "denied_operations": operations, "require_approval_for": []})
    engine.set_role_envelope(json.dumps({
        "role_address": segments(address), "envelope": envelope, "set_by": segments(set_by), "version": 1,
        "created_at": "2025-01-15T10:30:00Z", "modified_at": "2025-01-15T10:30:00Z"}))


def governed_engine():
    """An engine whose role D1-R1-R2 may do anything but the DENIED operations, whose D2-R1
    may not call MODEL, and which refuses every address outside the organisation."""
    engine = ZarnGovernanceEngine(json.dumps(ORG))
    deny(engine, "D1-R1-R2", DENIED, "D1-R1")
    deny(engine, "D2-R1", [f"llm_call:{MODEL}"], "D2-R1")
    return engine


@pytest.fixture
def engine():
    return governed_engine()


def chat_requests(fake):
    return [r for r in fake.state.requests if r.path.endswith("/chat/completions")]


def loopback_client(fake):
    return LlmClient.from_deployment(LlmDeployment.docker_model_runner_with_url(fake.url + "/v1"), ungoverned=True)


# ---- ToolExecutor


def test_the_engine_judges_the_actions_these_paths_send(engine):
    """The fixture's decisions, read straight from the engine, so a refusal below is the
    engine's and not an accident of the path."""
    assert engine.verify_action("D1-R1-R2", "tool_call:echo").allowed
    assert not engine.verify_action("D1-R1-R2", "tool_call:wipe").allowed
    assert not engine.verify_action("D1-R1-R2", "llm_call:denied-model").allowed
    assert engine.verify_action("D1-R1-R2", f"llm_call:{MODEL}").allowed
    assert not engine.verify_action("D9-R1", "tool_call:echo").allowed
    assert not engine.verify_action("D2-R1", f"llm_call:{MODEL}").allowed


@pytest.mark.parametrize("method", ["execute", "execute_parallel"])
def test_a_governed_executor_runs_only_what_the_engine_allows(engine, method):
    ran = []

    def tool(name):
        return ToolDef(name, name, lambda args: ran.append(name) or f"{name} done")

    registry = ToolRegistry()
    for name in ("echo", "wipe", "read"):
        registry.register(tool(name))
    executor = ToolExecutor(registry, governance=engine, role_address="D1-R1-R2")
    assert repr(executor) == "ToolExecutor(governed=True)"
    calls = [ToolCallRequest("c1", "echo", {}), ToolCallRequest("c2", "wipe", {}), ToolCallRequest("c3", "read", {})]
    results = getattr(executor, method)(calls)
    assert [(r.call_id, r.tool_name, r.is_error) for r in results] == [
        ("c1", "echo", False), ("c2", "wipe", True), ("c3", "read", False)]
    assert results[0].content == "echo done"
    assert results[1].content.startswith(BLOCKED.format(kind="tool_call", target="wipe"))
    assert "denied_operations" in results[1].content
    assert sorted(ran) == ["echo", "read"]  # the refused tool never ran


@pytest.mark.parametrize("kwargs, message", [
    ({"governance": None, "role_address": "D1-R1"}, "governance and role_address"),
    ({"role_address": None}, "governance and role_address"),
])
def test_a_governed_executor_needs_the_whole_pair(engine, kwargs, message):
    args = {"governance": engine, "role_address": "D1-R1-R2", **kwargs}
    with pytest.raises(ValueError, match=message):
        ToolExecutor(ToolRegistry(), **args)


def test_an_address_outside_the_organisation_refuses_every_call(engine):
    registry = ToolRegistry()
    registry.register(ToolDef("echo", "echo", lambda args: "ran"))
    results = ToolExecutor(registry, governance=engine, role_address="D9-R1").execute(
        [ToolCallRequest("c1", "echo", {})])
    assert results[0].is_error and "blocked by governance" in results[0].content


# ---- LlmAgentBuilder


@pytest.mark.parametrize("role, model, reaches", [
    ("D1-R1-R2", MODEL, True),
    ("D1-R1-R2", "ai/denied", False),
    ("D9-R1", MODEL, False),
    ("D2-R1", MODEL, False),
])
def test_a_governed_builder_gates_each_agent_under_its_own_address(engine, role, model, reaches):
    with LlmFakeServer() as fake:
        builder = LlmAgentBuilder(loopback_client(fake), governance=engine)
        assert builder.is_governed is True
        agent = builder.build(AgentSpec("s1", "Worker", metadata={"role_address": role, "model": model}))
        if reaches:
            assert agent.run("hello")["response"] == "fake reply"
            assert chat_requests(fake)[0].body["model"] == model
        else:
            with pytest.raises(RuntimeError) as refused:
                agent.run("hello")
            assert BLOCKED.format(kind="llm_call", target=model) in str(refused.value)
            assert chat_requests(fake) == []


def test_a_governed_builder_refuses_a_spec_without_an_address(engine):
    with LlmFakeServer() as fake:
        builder = LlmAgentBuilder(loopback_client(fake), governance=engine)
        with pytest.raises(RuntimeError, match="^agent build failed: "):
            builder.build(AgentSpec("s1", "Worker", metadata={"model": MODEL}))
        assert fake.state.requests == []


# ---- embed


@pytest.mark.parametrize("model, allowed", [("nomic-embed-text", True), ("denied-model", False)])
def test_a_governed_embed_is_checked_before_anything_is_sent(engine, clean_env, model, allowed):
    with fixed_port_fake(11434) as fake:
        clean_env.setenv("OLLAMA_API_KEY", "ollama-key")
        client = LlmClient(governance=engine, role_address="D1-R1-R2")
        if allowed:
            assert client.embed(["ab"], "ollama", model=model) == [[2.0, 0.5, -1.0]]
        else:
            with pytest.raises(RuntimeError) as refused:
                client.embed(["ab"], "ollama", model=model)
            assert str(refused.value).startswith(BLOCKED.format(kind="llm_call", target=model))
        sent = [r for r in fake.state.requests if r.path.endswith("/api/embed")]
        assert [r.body["model"] for r in sent] == ([model] if allowed else [])


def test_a_governed_embed_without_a_model_is_judged_under_the_provider_name(engine, clean_env):
    with fixed_port_fake(11434) as fake:
        clean_env.setenv("OLLAMA_API_KEY", "ollama-key")
        client = LlmClient(governance=engine, role_address="D9-R1")
        with pytest.raises(RuntimeError) as refused:
            client.embed(["ab"], "ollama")
        assert str(refused.value).startswith(BLOCKED.format(kind="llm_call", target="ollama"))
        assert "no role found at address 'D9-R1'" in str(refused.value)
        assert fake.state.requests == []


# ---- the plan monitor's outbound pair


@pytest.mark.parametrize("role, refused", [("D1-R1-R2", False), ("D9-R1", True)])
def test_the_outbound_pair_gates_the_monitors_model_calls(engine, role, refused):
    nodes = []
    with LlmFakeServer() as fake:
        monitor = OrchPlanMonitor(loopback_client(fake), governance=engine, role_address=role)
        with pytest.raises(RuntimeError) as failed:
            monitor.run("ship the release", [], lambda task, spec: nodes.append(task) or "ok")
        text = str(failed.value)
        if refused:
            assert text.startswith("orchestration failed: governance violation: hook blocked execution: ")
            assert "no role found at address 'D9-R1'" in text
            assert fake.state.requests == []
        else:
            # Allowed through: the scripted provider's plain text then fails the decomposition.
            assert "governance" not in text and "structured output parsing failed" in text
            assert len(chat_requests(fake)) == 3  # the first attempt and its two retries
        assert nodes == []


def test_the_outbound_pair_must_be_whole(engine):
    with LlmFakeServer() as fake:
        for kwargs in ({"governance": engine}, {"role_address": "D1-R1"}):
            with pytest.raises(ValueError, match="governance and role_address must be provided together"):
                OrchPlanMonitor(loopback_client(fake), **kwargs)
