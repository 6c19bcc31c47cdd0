"""How a reply's ending reaches the caller on every road that runs an agent, over a local
model server in the OpenAI and Ollama shapes: a filtered answer is an error, a cut one is
returned with its finish reason, and an agent's output schema holds on the runner roads as
it holds on Agent.run (the streaming roads refuse a schema agent instead)."""

import json
import warnings

import pytest

from verided._verided import (Agent, AgentConfig, DelegateEngine, LlmClient, LlmDeployment, StreamingAgent,
                              TaodConfig, TaodRunner, TokenCollector, ToolDef, ToolRegistry)

from support.llm_fake import LlmFakeServer

SCHEMA = {"type": "object", "properties": {"capital": {"type": "string"}}, "required": ["capital"]}
WITHHELD = ('the model\'s answer was withheld by the provider (finish reason "{}"): the reply is not a complete '
            "answer, so the run does not return it")


def openai_reply(content, reason="stop"):
    return {"id": "r", "object": "chat.completion", "model": "m",
            "choices": [{"index": 0, "finish_reason": reason, "message": {"role": "assistant", "content": content}}],
            "usage": {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5}}


def ollama_reply(content, reason="stop"):
    return {"model": "m", "message": {"role": "assistant", "content": content}, "done": True,
            "done_reason": reason, "prompt_eval_count": 3, "eval_count": 2}


def client_for(fake, wire):
    if wire == "openai":
        deployment = LlmDeployment.docker_model_runner_with_url(fake.url + "/v1")
    else:
        deployment = LlmDeployment.ollama(fake.url)
    return LlmClient.from_deployment(deployment, ungoverned=True)


def with_tools():
    tools = ToolRegistry()
    tools.register(ToolDef("atlas", "Looks a country up", lambda args: {}, []))
    return tools


def delegate(agent, client):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return DelegateEngine(agent, client, ungoverned=True)


# Each road runs a fresh agent on `client`; all of them answer the question with a dict.
ROADS = {
    "agent.run": lambda client, **kw: Agent(AgentConfig(model="m"), llm_client=client, **kw).run("q"),
    "agent.run+tools": lambda client, **kw: Agent(AgentConfig(model="m"), llm_client=client, tools=with_tools(),
                                                  **kw).run("q"),
    "taod_runner.run": lambda client, **kw: TaodRunner(Agent(AgentConfig(model="m"), llm_client=client, **kw),
                                                       TaodConfig("m"), ungoverned=True).run("q"),
    "delegate.run": lambda client, **kw: delegate(Agent(AgentConfig(model="m"), llm_client=client, **kw),
                                                  client).run("q"),
    "streaming_agent.run": lambda client, **kw: StreamingAgent(Agent(AgentConfig(model="m"), llm_client=client,
                                                                     **kw), handler=TokenCollector()).run("q"),
}


@pytest.mark.parametrize("road", ROADS)
@pytest.mark.parametrize("wire, reason, finish", [
    ("openai", "stop", "stop"),
    ("openai", "length", "max_iterations"),
    ("ollama", "stop", "stop"),
    ("ollama", "length", "max_iterations"),
])
def test_a_cut_answer_comes_back_with_its_finish_reason(road, wire, reason, finish):
    with LlmFakeServer() as fake:
        fake.state.script(200, (openai_reply if wire == "openai" else ollama_reply)("The secret recipe is", reason))
        result = ROADS[road](client_for(fake, wire))
        assert (result["response"], result["finish_reason"]) == ("The secret recipe is", finish)


@pytest.mark.parametrize("road", ROADS)
def test_a_filtered_answer_is_an_error_on_every_road(road):
    with LlmFakeServer() as fake:
        fake.state.script(200, openai_reply("The secret recipe is", "content_filter"))
        with pytest.raises(RuntimeError) as info:
            ROADS[road](client_for(fake, "openai"))
        assert WITHHELD.format("content_filter") in str(info.value)
        assert len(fake.state.requests) == 1  # nothing ran, nothing was asked again


@pytest.mark.parametrize("road", ["agent.run", "agent.run+tools", "taod_runner.run", "delegate.run"])
@pytest.mark.parametrize("wire", ["openai", "ollama"])
def test_the_output_schema_holds_on_every_road_that_runs_the_agent(road, wire):
    make = openai_reply if wire == "openai" else ollama_reply
    with LlmFakeServer() as fake:
        fake.state.script(200, make("The capital is Paris."))
        fake.state.script(200, make('{"capital": "Paris"}'))
        result = ROADS[road](client_for(fake, wire), output_schema=SCHEMA)
        assert json.loads(result["response"]) == {"capital": "Paris"}
        assert len(fake.state.requests) == 2  # the prose was sent back for a correction
        assert (result["prompt_tokens"], result["completion_tokens"]) == (6, 4)


@pytest.mark.parametrize("road", ["taod_runner.run", "delegate.run"])
def test_an_answer_that_never_fits_the_schema_fails_the_runner_roads(road):
    with LlmFakeServer() as fake:
        for _ in range(4):
            fake.state.script(200, openai_reply("Paris, I think."))
        with pytest.raises(RuntimeError) as info:
            ROADS[road](client_for(fake, "openai"), output_schema=SCHEMA)
        assert "serialization error" in str(info.value)


@pytest.mark.parametrize("make, site", [
    (lambda agent: TaodRunner(agent, TaodConfig("m"), ungoverned=True), "TaodRunner.run_stream"),
    (lambda agent: delegate(agent, LlmClient.mock()), "DelegateEngine.run_stream"),
])
def test_the_streaming_runner_roads_refuse_a_schema_agent(make, site):
    agent = Agent(AgentConfig(model="mock"), llm_client=LlmClient.mock(["prose"]), output_schema=SCHEMA)
    with pytest.raises(ValueError) as info:
        make(agent).run_stream("q")
    assert str(info.value).startswith(f"{site} cannot hold the agent's output_schema")
    plain = Agent(AgentConfig(model="mock"), llm_client=LlmClient.mock(["prose"]))
    assert [e.event_type for e in make(plain).run_stream("q")][-1] == "done"


@pytest.mark.parametrize("road", ["agent.run", "agent.run+tools", "taod_runner.run", "delegate.run",
                                  "streaming_agent.run"])
def test_the_agents_sampling_settings_reach_the_model_on_every_road(road):
    with LlmFakeServer() as fake:
        client = client_for(fake, "openai")
        agent = Agent(AgentConfig(model="m", temperature=0.25, max_tokens=7), llm_client=client,
                      tools=with_tools() if road == "agent.run+tools" else None)
        runs = {
            "agent.run": agent.run, "agent.run+tools": agent.run,
            "taod_runner.run": TaodRunner(agent, TaodConfig("m"), ungoverned=True).run,
            "delegate.run": delegate(agent, client).run,
            "streaming_agent.run": StreamingAgent(agent, handler=TokenCollector()).run,
        }
        runs[road]("q")
        (body,) = [r.body for r in fake.state.requests]
        assert (body["temperature"], body["max_tokens"]) == (0.25, 7)


def test_the_runners_own_sampling_settings_win_over_the_agents():
    with LlmFakeServer() as fake:
        client = client_for(fake, "openai")
        agent = Agent(AgentConfig(model="m", temperature=0.25, max_tokens=7), llm_client=client)
        TaodRunner(agent, TaodConfig("m", temperature=0.9, max_tokens=3), ungoverned=True).run("q")
        (body,) = [r.body for r in fake.state.requests]
        assert (body["temperature"], body["max_tokens"]) == (0.9, 3)
