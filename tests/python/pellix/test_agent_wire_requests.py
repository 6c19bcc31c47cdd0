"""What an agent sends over each real wire, as a local model server receives it: Ollama's
native /api/chat and the OpenAI /v1/chat/completions of a Docker Model Runner deployment,
tabled. A tool call the client cannot read is told to the model in a tool message (the tool
never runs) so it can call again; the streaming agent runs the agent's tool loop; a schema
goes with the first request in the wire's own form and a correction continues the same
conversation; tool-call ids are unique within a run."""

import json

import pytest

from verided._verided import (Agent, AgentConfig, LlmClient, LlmDeployment, StreamingAgent, TaodConfig, TaodRunner,
                              TokenCollector, ToolDef, ToolParam, ToolRegistry)

from support.llm_fake import LlmFakeServer


class OpenAiWire:
    path = "/chat/completions"

    @staticmethod
    def deployment(fake):
        return LlmDeployment.docker_model_runner_with_url(fake.url + "/v1")

    @staticmethod
    def text(content, usage=(3, 2)):
        return {"id": "r", "object": "chat.completion", "model": "m",
                "choices": [{"index": 0, "finish_reason": "stop",
                             "message": {"role": "assistant", "content": content}}],
                "usage": {"prompt_tokens": usage[0], "completion_tokens": usage[1],
                          "total_tokens": usage[0] + usage[1]}}

    @staticmethod
    def calls(*calls):
        entries = []
        for call in calls:
            function = {k: v for k, v in call.items() if k in ("name", "arguments")}
            if isinstance(function.get("arguments"), dict):
                function["arguments"] = json.dumps(function["arguments"])
            entry = {"type": "function", "function": function}
            if "id" in call:
                entry["id"] = call["id"]
            entries.append(entry)
        return {"id": "r", "object": "chat.completion", "model": "m",
                "choices": [{"index": 0, "finish_reason": "tool_calls",
                             "message": {"role": "assistant", "content": None, "tool_calls": entries}}],
                "usage": {"prompt_tokens": 3, "completion_tokens": 2, "total_tokens": 5}}


class OllamaWire:
    path = "/api/chat"

    @staticmethod
    def deployment(fake):
        return LlmDeployment.ollama(fake.url)

    @staticmethod
    def text(content, usage=(3, 2)):
        return {"model": "m", "message": {"role": "assistant", "content": content}, "done": True,
                "done_reason": "stop", "prompt_eval_count": usage[0], "eval_count": usage[1]}

    @staticmethod
    def calls(*calls):
        # Ollama's own server numbers nothing and sends objects; servers in its shape send
        # ids or argument texts as well.
        entries = []
        for call in calls:
            entry = {"function": {k: v for k, v in call.items() if k in ("name", "arguments")}}
            if "id" in call:
                entry["id"] = call["id"]
            entries.append(entry)
        return {"model": "m", "message": {"role": "assistant", "content": "", "tool_calls": entries},
                "done": True, "done_reason": "stop", "prompt_eval_count": 3, "eval_count": 2}


WIRES = pytest.mark.parametrize("wire", [OpenAiWire, OllamaWire], ids=["openai", "ollama-native"])
SCHEMA = {"type": "object", "properties": {"capital": {"type": "string"}}, "required": ["capital"]}


def sent(fake, wire):
    return [r.body for r in fake.state.requests if r.method == "POST" and r.path.endswith(wire.path)]


def tool_agent(fake, wire, ran, **config):
    tools = ToolRegistry()
    tools.register(ToolDef("calculator", "Works a sum out", lambda args: ran.append(args) or {"value": 126},
                           [ToolParam("expression", "string", "The sum", required=True)]))
    tools.register(ToolDef("clock", "The time now", lambda args: ran.append(args) or {"time": "12:00"}, []))
    client = LlmClient.from_deployment(wire.deployment(fake), ungoverned=True)
    return Agent(AgentConfig(model="m", **config), llm_client=client, tools=tools)


def script(fake, *replies):
    for reply in replies:
        fake.state.script(200, reply)


@WIRES
@pytest.mark.parametrize("call, reason, object_echo", [
    ({"id": "c1", "name": "calculator", "arguments": '{"expression": "1+'}, "its arguments are not valid JSON", {}),
    ({"id": "c1", "name": "calculator", "arguments": "{bad"}, "its arguments are not valid JSON", {}),
    ({"id": "c1", "name": "calculator", "arguments": "[1, 2]"}, "its arguments are not a JSON object", {}),
    ({"id": "c1", "arguments": '{"expression": "1+1"}'}, "it names no tool", {"expression": "1+1"}),
    ({"id": "c1", "name": "", "arguments": '{"expression": "1+1"}'}, "it names no tool", {"expression": "1+1"}),
], ids=["cut-short", "not-json", "not-an-object", "no-name", "empty-name"])
def test_an_unreadable_call_is_told_to_the_model_which_calls_again(wire, call, reason, object_echo):
    with LlmFakeServer() as fake:
        good = {"id": "c2", "name": "calculator", "arguments": {"expression": "2*63"}}
        script(fake, wire.calls(call), wire.calls(good), wire.text("The result is 126."))
        ran = []
        result = tool_agent(fake, wire, ran).run("What is 2*63?")
        assert (result["response"], result["tool_calls_made"], result["iterations"]) == ("The result is 126.", 2, 3)
        assert ran == [{"expression": "2*63"}]  # the unreadable call never ran
        retry = sent(fake, wire)[1]["messages"]
        assistant, told = retry[-2], retry[-1]
        assert told["role"] == "tool"
        assert "could not be read: " + reason in told["content"]
        assert "call the tool again" in told["content"]
        (echoed,) = assistant["tool_calls"]
        if wire is OpenAiWire:
            # The model's own text goes back as it was written, paired with its answer.
            assert told["tool_call_id"] == echoed["id"] == "c1"
            if object_echo:
                assert json.loads(echoed["function"]["arguments"]) == object_echo
            else:
                assert echoed["function"]["arguments"] == call["arguments"]
        else:
            # Ollama takes arguments only as an object.
            assert echoed["function"]["arguments"] == object_echo


@WIRES
@pytest.mark.parametrize("arguments", ["", "  ", None], ids=["empty-text", "blank-text", "absent"])
def test_empty_arguments_read_as_the_empty_object(wire, arguments):
    with LlmFakeServer() as fake:
        call = {"id": "c1", "name": "clock"}
        if arguments is not None:
            call["arguments"] = arguments
        script(fake, wire.calls(call), wire.text("It is noon."))
        ran = []
        result = tool_agent(fake, wire, ran).run("What time is it?")
        assert (result["response"], result["tool_calls_made"]) == ("It is noon.", 1)
        assert ran == [{}]


@WIRES
def test_the_streaming_agent_runs_the_agents_tool_loop(wire):
    with LlmFakeServer() as fake:
        ask = wire.calls({"id": "c1", "name": "calculator", "arguments": {"expression": "2*63"}})
        script(fake, ask, wire.text("The result is 126.", (7, 5)), ask, wire.text("The result is 126.", (7, 5)))
        ran = []
        agent = tool_agent(fake, wire, ran)
        collector = TokenCollector()
        plain = agent.run("What is 2*63?")
        streamed = StreamingAgent(agent, handler=collector).run("What is 2*63?")
        for result in (plain, streamed):
            assert result["response"] == "The result is 126."
            assert (result["iterations"], result["tool_calls_made"]) == (2, 1)
            assert result["tool_names_invoked"] == ["calculator"]
            assert (result["prompt_tokens"], result["completion_tokens"], result["total_tokens"]) == (10, 7, 17)
        assert ran == [{"expression": "2*63"}] * 2
        assert collector.full_text == "The result is 126."
        assert len(sent(fake, wire)) == 4


def schema_of(wire, body):
    if wire is OpenAiWire:
        return body.get("response_format")
    return body.get("format")


def expected_schema(wire):
    if wire is OpenAiWire:
        return {"type": "json_schema", "json_schema": {"name": "response", "schema": SCHEMA, "strict": False}}
    return SCHEMA


@WIRES
@pytest.mark.parametrize("with_tools", [False, True], ids=["single-reply", "tool-loop"])
def test_structured_output_sends_the_schema_and_corrects_within_the_conversation(wire, with_tools):
    question = "What is the capital of France?"
    with LlmFakeServer() as fake:
        script(fake, wire.text('{"capital": 75}'), wire.text('{"capital": "Paris"}'))
        client = LlmClient.from_deployment(wire.deployment(fake), ungoverned=True)
        tools = None
        if with_tools:
            tools = ToolRegistry()
            tools.register(ToolDef("atlas", "Looks a country up", lambda args: {}, []))
        agent = Agent(AgentConfig(model="m", system_prompt="You are a geographer."), llm_client=client,
                      output_schema=SCHEMA, tools=tools)
        result = agent.run(question)
        assert json.loads(result["response"]) == {"capital": "Paris"}
        first, correction = sent(fake, wire)
        if not with_tools:  # the loop's requests leave the model free to call its tools
            assert schema_of(wire, first) == expected_schema(wire)
        assert schema_of(wire, correction) == expected_schema(wire)
        assert "tools" not in correction
        roles = [m["role"] for m in correction["messages"]]
        assert roles == ["system", "user", "assistant", "user"]
        system, asked, answered, corrected = correction["messages"]
        assert system["content"] == "You are a geographer."
        assert question in asked["content"]
        assert answered["content"] == '{"capital": 75}'
        assert corrected["content"].startswith("Your response did not match the required JSON schema.")
        assert ".capital" in corrected["content"]


@WIRES
def test_tool_call_ids_are_unique_within_a_run(wire):
    with LlmFakeServer() as fake:
        # Ids counted per reply, as Ollama-shaped servers mint them (or none at all).
        with_ids = wire is OpenAiWire
        def call(n, expression):
            c = {"name": "calculator", "arguments": {"expression": expression}}
            if with_ids:
                c["id"] = f"call_{n}"
            return c
        script(fake, wire.calls(call(0, "1+1"), call(1, "2+2")), wire.calls(call(0, "3+3")), wire.text("Done."))
        agent = tool_agent(fake, wire, [])
        events = [e.to_dict() for e in TaodRunner(agent, TaodConfig("m"), ungoverned=True).run_stream("Sum up.")]
        started = [e["id"] for e in events if e["type"] == "tool_call_start"]
        finished = [e["id"] for e in events if e["type"] == "tool_call_done"]
        assert len(started) == 3 and len(set(started)) == 3
        assert finished == started
        if with_ids:
            last = sent(fake, wire)[-1]["messages"]
            echoed = [c["id"] for m in last if m["role"] == "assistant" for c in m.get("tool_calls", [])]
            answered = [m["tool_call_id"] for m in last if m["role"] == "tool"]
            assert echoed == answered == started


@pytest.mark.parametrize("model", ["o3-mini", "o1"])
def test_a_reasoning_model_is_sent_its_tools_and_schema_without_the_sampling_values(model):
    # The o-series takes no temperature and its length limit as max_completion_tokens, but
    # what it is asked to do (the tools it may call, the form of its answer) goes as for any
    # model: a run that succeeded without them would answer another question.
    with LlmFakeServer() as fake:
        script(fake, OpenAiWire.calls({"id": "c1", "name": "calculator", "arguments": {"expression": "2*63"}}),
               OpenAiWire.text("The result is 126."), OpenAiWire.text('{"capital": "Paris"}'))
        client = LlmClient.from_deployment(OpenAiWire.deployment(fake), ungoverned=True)
        ran = []
        tools = ToolRegistry()
        tools.register(ToolDef("calculator", "Works a sum out", lambda args: ran.append(args) or {"value": 126},
                               [ToolParam("expression", "string", "The sum", required=True)]))
        config = AgentConfig(model=model, temperature=0.2, max_tokens=64)
        result = Agent(config, llm_client=client, tools=tools).run("What is 2*63?")
        assert (result["response"], result["tool_calls_made"]) == ("The result is 126.", 1)
        assert ran == [{"expression": "2*63"}]
        structured = Agent(config, llm_client=client, output_schema=SCHEMA).run("What is the capital of France?")
        assert json.loads(structured["response"]) == {"capital": "Paris"}
        asked, answered, shaped = sent(fake, OpenAiWire)
        for body in (asked, answered, shaped):
            assert body["model"] == model and body["max_completion_tokens"] == 64
            assert "temperature" not in body and "max_tokens" not in body
        for body in (asked, answered):
            assert [t["function"]["name"] for t in body["tools"]] == ["calculator"]
        assert shaped["response_format"] == expected_schema(OpenAiWire)
