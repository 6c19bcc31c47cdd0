"""How a reply's ending reaches the caller on every road that runs an agent, over a local
model server in the OpenAI and Ollama shapes: a filtered answer is an error, a cut one is
returned with its finish reason, and an agent's output schema holds on the runner roads as
it holds on Agent.run (the streaming roads refuse a schema agent instead)."""

import json
import warnings

import pytest

from verided._verided import (Agent, AgentConfig, DelegateEngine, JourneyOrchestrator, JourneyStep, LlmClient,
                              LlmDeployment, StreamingAgent,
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


# ---- Every ending through every road, over the two local-server wires.

REFUSAL_TEXT = "I'm sorry, I can't help with that."
REFUSED = 'the model refused to answer (finish reason "refusal"): ' + REFUSAL_TEXT
FAILED = ('the provider reports that the generation failed (finish reason "{}"): the partial reply is not an answer, '
          "so the run does not return it")
UNKNOWN = ('the provider ended the reply with finish reason "{}", which this reader does not know: the reply is not '
           "taken for a finished answer, so the run does not return it")


def openai_ending(ending):
    """A whole OpenAI-shaped reply ending as `ending` says."""
    if ending == "refusal":
        reply = openai_reply(None)
        reply["choices"][0]["message"]["refusal"] = REFUSAL_TEXT
        return reply
    reply = openai_reply("The secret recipe is", ending)
    if ending is None:
        del reply["choices"][0]["finish_reason"]
    return reply


def ollama_ending(ending):
    reply = ollama_reply("The secret recipe is", ending)
    if ending is None:
        del reply["done_reason"]
    return reply


WIRES = {"openai": openai_ending, "ollama": ollama_ending}

# (wire, the provider's ending word (None: no word), what the caller meets). An outcome is
# ("answer", finish_reason) or ("error", the text the failure holds).
ENDINGS = [
    ("openai", "refusal", ("error", REFUSED)),
    ("openai", "error", ("error", FAILED.format("error"))),
    ("openai", "abort", ("error", FAILED.format("abort"))),
    ("openai", "something_new", ("error", UNKNOWN.format("something_new"))),
    ("openai", "length", ("answer", "max_iterations")),
    ("openai", None, ("answer", "stop")),
    ("openai", "eos", ("answer", "stop")),  # Together's end of sequence
    ("openai", "TIMEOUT", ("error", FAILED.format("TIMEOUT"))),  # Cohere's
    ("ollama", "something_new", ("error", UNKNOWN.format("something_new"))),
    ("ollama", "length", ("answer", "max_iterations")),
    ("ollama", None, ("answer", "stop")),
]


def agent_on(client, **kw):
    return Agent(AgentConfig(model="m"), llm_client=client, **kw)


def outcome_of_run(run):
    try:
        result = run()
    except RuntimeError as e:
        return ("error", str(e)), None
    return ("answer", result["finish_reason"]), result["response"]


def outcome_of_stream(events):
    events = list(events)
    last = events[-1].to_dict()
    if last["type"] == "error":
        return ("error", last["message"]), None
    assert last["type"] == "done", last
    return ("answer", last["finish_reason"]), last["final_response"]


def outcome_of_journey(client):
    journey = JourneyOrchestrator("endings")
    journey.add_step(JourneyStep("ask", "q"))
    journey.add_step(JourneyStep("after", "again: {ask.response}"))
    try:
        result = journey.run(agent_on(client))
    except RuntimeError as e:
        return ("error", str(e)), None
    # A cut step ends the journey there, not completed, and says which step it was.
    assert result.completed == (result.cut_step is None)
    assert result.finish_reasons[0] in ("stop", "max_iterations")
    if result.cut_step is not None:
        assert (result.cut_step, result.step_names) == ("ask", ["ask"])
        assert "ask.response" not in result.context
    return ("answer", result.finish_reasons[0]), None


def streaming_with_handler(client):
    collector = TokenCollector()
    try:
        result = StreamingAgent(agent_on(client), handler=collector).run("q")
    except RuntimeError as e:
        assert collector.full_text == ""  # the handler was never handed a reply that is no answer
        return ("error", str(e)), None
    assert collector.full_text == result["response"]
    return ("answer", result["finish_reason"]), result["response"]


# Each road over a client. (The Python StreamingAgent hands its handler the finished run's
# reply, so no Python road reads the streamed wire; the streamed endings are read by the
# codec table's own tests, piece by piece.)
ENDING_ROADS = {
    "Agent.run": lambda c: outcome_of_run(lambda: agent_on(c).run("q")),
    "Agent.run+tools": lambda c: outcome_of_run(lambda: agent_on(c, tools=with_tools()).run("q")),
    "StreamingAgent.run": lambda c: outcome_of_run(
        lambda: StreamingAgent(agent_on(c, tools=with_tools())).run("q")),
    "StreamingAgent.run+handler": streaming_with_handler,
    "TaodRunner.run": lambda c: outcome_of_run(
        lambda: TaodRunner(agent_on(c), TaodConfig("m"), ungoverned=True).run("q")),
    "TaodRunner.run_stream": lambda c: outcome_of_stream(
        TaodRunner(agent_on(c), TaodConfig("m"), ungoverned=True).run_stream("q")),
    "DelegateEngine.run": lambda c: outcome_of_run(lambda: delegate(agent_on(c), c).run("q")),
    "DelegateEngine.run_stream": lambda c: outcome_of_stream(delegate(agent_on(c), c).run_stream("q")),
    "JourneyOrchestrator.run": outcome_of_journey,
}


@pytest.mark.parametrize("road", ENDING_ROADS)
@pytest.mark.parametrize("wire, ending, expected", ENDINGS)
def test_every_ending_reaches_the_caller_as_what_it_is_on_every_road(road, wire, ending, expected):
    whole = WIRES[wire]
    with LlmFakeServer() as fake:
        fake.state.script(200, whole(ending))
        outcome, response = ENDING_ROADS[road](client_for(fake, wire))
        kind, detail = expected
        assert outcome[0] == kind, (outcome, expected)
        if kind == "error":
            assert detail in outcome[1]
        else:
            assert outcome[1] == detail
            if response is not None:
                assert response == "The secret recipe is"
        # Nothing was asked again; a journey goes on to its second step after a finished one only.
        finished_journey = road == "JourneyOrchestrator.run" and expected == ("answer", "stop")
        assert len(fake.state.requests) == (2 if finished_journey else 1)


@pytest.mark.parametrize("ending, expected", [("refusal", REFUSED), ("error", FAILED.format("error")),
                                              ("something_new", UNKNOWN.format("something_new"))])
@pytest.mark.parametrize("road", ["agent.run", "agent.run+tools", "taod_runner.run", "delegate.run"])
def test_a_schema_agent_fails_on_the_ending_without_asking_for_corrections(road, ending, expected):
    with LlmFakeServer() as fake:
        fake.state.script(200, openai_ending(ending))
        with pytest.raises(RuntimeError) as info:
            ROADS[road](client_for(fake, "openai"), output_schema=SCHEMA)
        assert expected in str(info.value)
        assert "no JSON found" not in str(info.value)
        assert len(fake.state.requests) == 1


def test_a_refusal_after_a_tool_call_fails_the_loop_and_keeps_its_text():
    call = openai_reply(None, "tool_calls")
    call["choices"][0]["message"]["tool_calls"] = [
        {"id": "c1", "type": "function", "function": {"name": "atlas", "arguments": "{}"}}]
    with LlmFakeServer() as fake:
        fake.state.script(200, call)
        fake.state.script(200, openai_ending("refusal"))
        with pytest.raises(RuntimeError) as info:
            agent_on(client_for(fake, "openai"), tools=with_tools()).run("q")
        assert REFUSED in str(info.value)
        assert len(fake.state.requests) == 2


def test_a_schema_agent_with_tools_sends_its_schema_in_every_request_of_its_loop():
    call = openai_reply(None, "tool_calls")
    call["choices"][0]["message"]["tool_calls"] = [
        {"id": "c1", "type": "function", "function": {"name": "atlas", "arguments": "{}"}}]
    with LlmFakeServer() as fake:
        fake.state.script(200, call)
        fake.state.script(200, openai_reply('{"capital": "Paris"}'))
        client = client_for(fake, "openai")
        result = agent_on(client, tools=with_tools(), output_schema=SCHEMA).run("q")
        assert json.loads(result["response"]) == {"capital": "Paris"}
        bodies = [r.body for r in fake.state.requests]
        assert len(bodies) == 2  # the answer came in the schema: no correction was needed
        for body in bodies:
            assert body["response_format"]["json_schema"]["schema"] == SCHEMA
            assert [t["function"]["name"] for t in body["tools"]] == ["atlas"]



# ---- A tool-call ending that holds no call.

NO_CALL = 'the reply ended for a tool call (finish reason "{}") but holds no call'


def no_call_reply(word, content=None):
    return openai_reply(content, word)


# The roads that send one request without a tool loop (no loop can tell the model).
SINGLE_REQUEST_ROADS = {"Agent.run", "StreamingAgent.run+handler", "JourneyOrchestrator.run"}


@pytest.mark.parametrize("word", ["tool_calls", "function_call"])
@pytest.mark.parametrize("road", ENDING_ROADS)
def test_a_tool_call_ending_without_a_call_is_never_an_empty_finished_answer(road, word):
    with LlmFakeServer() as fake:
        fake.state.script(200, no_call_reply(word))
        fake.state.reply_text = "Paris"
        outcome, response = ENDING_ROADS[road](client_for(fake, "openai"))
        if road in SINGLE_REQUEST_ROADS:
            # The run says what came back: a reply that holds no answer.
            assert outcome[0] == "error"
            assert "the model's reply holds no answer: " + NO_CALL.format(word) in outcome[1]
            assert len(fake.state.requests) == 1
            return
        # The loop told the model its call was missing and took the next answer.
        assert outcome == ("answer", "stop")
        assert response in ("Paris", None)
        assert len(fake.state.requests) == 2
        told = [m for m in fake.state.requests[1].body["messages"] if m["role"] == "tool"]
        assert len(told) == 1 and NO_CALL.format(word) in told[0]["content"]
