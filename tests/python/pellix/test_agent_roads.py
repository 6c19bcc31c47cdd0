"""Every road that runs an Agent, against a local model server on loopback: the agent's
system prompt reaches the model (a TaodConfig prompt follows it), and the run reports the
token counts of all its replies summed, with their total."""

import warnings

import pytest

from verided._verided import (Agent, AgentConfig, DelegateEngine, LlmClient, LlmDeployment, OrchestrationRuntime,
                              StreamingAgent, TaodConfig, TaodRunner, ToolDef, ToolParam, ToolRegistry)

from support.llm_fake import LlmFakeServer

PERSONA = "You are Captain Nemo. Sign every answer with 'Nemo'."


def reply(usage, content=None, call=None):
    message = {"role": "assistant", "content": content}
    if call:
        message["tool_calls"] = [{"id": call, "type": "function",
                                  "function": {"name": "lookup", "arguments": '{"q": "depth"}'}}]
    prompt, completion = usage
    return {"id": "r", "object": "chat.completion", "model": "m",
            "choices": [{"index": 0, "message": message, "finish_reason": "tool_calls" if call else "stop"}],
            "usage": {"prompt_tokens": prompt, "completion_tokens": completion, "total_tokens": prompt + completion}}


# Two tool rounds, then the answer: the usage of each reply differs, so a last-reply count
# cannot pass for the run's.
TOOL_RUN = [reply((100, 10), call="c1"), reply((200, 20), call="c2"), reply((33, 12), "20000 leagues. Nemo")]
ONE_SHOT = [reply((33, 12), "20000 leagues. Nemo")]


def agent_over(fake, tools=True):
    client = LlmClient.from_deployment(LlmDeployment.docker_model_runner_with_url(fake.url + "/v1"), ungoverned=True)
    registry = None
    if tools:
        registry = ToolRegistry()
        registry.register(ToolDef("lookup", "Looks a thing up", lambda args: {"depth": 20000},
                                  [ToolParam("q", "string", required=True)]))
    return Agent(AgentConfig(model="m", system_prompt=PERSONA), llm_client=client, tools=registry), client


def counts(result):
    return result["prompt_tokens"], result["completion_tokens"], result["total_tokens"]


def agent_run(fake):
    agent, _ = agent_over(fake)
    return counts(agent.run("How deep?"))


def agent_run_single_shot(fake):
    agent, _ = agent_over(fake, tools=False)
    return counts(agent.run("How deep?"))


def runner_run(fake):
    agent, _ = agent_over(fake)
    return counts(TaodRunner(agent, TaodConfig("m"), ungoverned=True).run("How deep?"))


def done_of(stream):
    events = list(stream)
    assert events[-1].event_type == "done"
    done = events[-1].to_dict()
    return done["prompt_tokens"], done["completion_tokens"], done["total_tokens"]


def runner_run_stream(fake):
    agent, _ = agent_over(fake)
    return done_of(TaodRunner(agent, TaodConfig("m"), ungoverned=True).run_stream("How deep?"))


def delegate(fake, streaming):
    agent, client = agent_over(fake)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        engine = DelegateEngine(agent, client, ungoverned=True)
    return done_of(engine.run_stream("How deep?")) if streaming else counts(engine.run("How deep?"))


def streaming_agent_run(fake):
    agent, _ = agent_over(fake, tools=False)
    return counts(StreamingAgent(agent).run("How deep?"))


def streaming_agent_tool_run(fake):
    agent, _ = agent_over(fake)
    return counts(StreamingAgent(agent).run("How deep?"))


def orchestration_tool_run(fake):
    agent, _ = agent_over(fake)
    runtime = OrchestrationRuntime()
    runtime.add_agent("nemo", agent)
    return counts(runtime.run("How deep?")["agent_results"]["nemo"])


def orchestration_run(fake):
    agent, _ = agent_over(fake, tools=False)
    runtime = OrchestrationRuntime()
    runtime.add_agent("nemo", agent)
    result = runtime.run("How deep?")
    assert result["total_tokens"] == 45
    return counts(result["agent_results"]["nemo"])


@pytest.mark.parametrize("road, script, expected", [
    (agent_run, TOOL_RUN, (333, 42, 375)),
    (runner_run, TOOL_RUN, (333, 42, 375)),
    (runner_run_stream, TOOL_RUN, (333, 42, 375)),
    (lambda fake: delegate(fake, False), TOOL_RUN, (333, 42, 375)),
    (lambda fake: delegate(fake, True), TOOL_RUN, (333, 42, 375)),
    (agent_run_single_shot, ONE_SHOT, (33, 12, 45)),
    (streaming_agent_run, ONE_SHOT, (33, 12, 45)),
    (streaming_agent_tool_run, TOOL_RUN, (333, 42, 375)),
    (orchestration_run, ONE_SHOT, (33, 12, 45)),
    (orchestration_tool_run, TOOL_RUN, (333, 42, 375)),
], ids=["Agent.run", "TaodRunner.run", "TaodRunner.run_stream", "DelegateEngine.run", "DelegateEngine.run_stream",
        "Agent.run-single-shot", "StreamingAgent.run", "StreamingAgent.run-tools", "OrchestrationRuntime.run",
        "OrchestrationRuntime.run-tools"])
def test_each_road_sends_the_persona_and_sums_the_run_usage(road, script, expected):
    with LlmFakeServer() as fake:
        for body in script:
            fake.state.script(200, body)
        assert road(fake) == expected
        sent = [r.body for r in fake.state.requests if r.path.endswith("/chat/completions")]
        assert len(sent) == len(script)
        for body in sent:  # every request of the run opens with the persona
            assert body["messages"][0] == {"role": "system", "content": PERSONA}
            assert body["messages"][1]["role"] == "user"


@pytest.mark.parametrize("persona, run_prompt, system", [
    (PERSONA, "Answer in one sentence.", PERSONA + "\n\nAnswer in one sentence."),
    (None, "Answer in one sentence.", "Answer in one sentence."),
    (PERSONA, None, PERSONA),
    (None, None, None),
    # An empty prompt counts as none: no leading blank line, no empty system message.
    ("", "Answer in one sentence.", "Answer in one sentence."),
    (PERSONA, "", PERSONA),
    ("", "", None),
    ("", None, None),
])
def test_the_runner_prompt_follows_the_agents(persona, run_prompt, system):
    with LlmFakeServer() as fake:
        client = LlmClient.from_deployment(LlmDeployment.docker_model_runner_with_url(fake.url), ungoverned=True)
        agent = Agent(AgentConfig(model="m", system_prompt=persona), llm_client=client)
        result = TaodRunner(agent, TaodConfig("m", system_prompt=run_prompt), ungoverned=True).run("hi")
        assert list(result) == ["response", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens",
                                "completion_tokens", "duration_ms", "finish_reason"]
        (sent,) = [r.body for r in fake.state.requests if r.path.endswith("/chat/completions")]
        first = sent["messages"][0]
        if system is None:
            assert first["role"] == "user"
        else:
            assert first == {"role": "system", "content": system}
