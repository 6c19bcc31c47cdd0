"""A local model server as users reach it: an Ollama deployment speaks Ollama's native chat
at the server root, whichever address of the server the user pasted; a two-turn tool
conversation goes over each real wire (Ollama's /api/chat and the OpenAI
/v1/chat/completions of a Docker Model Runner deployment) with the request bodies checked
as the server received them; and a local-server deployment refuses every host that is not
this machine with one message."""

import json

import pytest

from verided._verided import Agent, AgentConfig, LlmClient, LlmDeployment, ToolDef, ToolParam, ToolRegistry

from support.llm_fake import LlmFakeServer

NOT_HERE = "local model server endpoint must be on this machine (localhost, 127.0.0.1 or ::1)"


def chat_requests(fake):
    return [r for r in fake.state.requests if r.method == "POST" and "embed" not in r.path]


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
@pytest.mark.parametrize("suffix", ["", "/", "/v1", "/v1/", "/api", "/api/"])
def test_every_form_of_the_server_address_reaches_the_native_chat(host, suffix):
    with LlmFakeServer() as fake:
        url = f"http://{host}:{fake.port}{suffix}"
        client = LlmClient.from_deployment(LlmDeployment.ollama(url), ungoverned=True)
        result = Agent(AgentConfig(model="llama3.2", max_tokens=32), llm_client=client).run("hello")
        assert result["response"] == "fake reply"
        assert (result["prompt_tokens"], result["completion_tokens"], result["total_tokens"]) == (3, 2, 5)
        (sent,) = chat_requests(fake)
        assert sent.path == "/api/chat"
        assert sent.body["stream"] is False and sent.body["options"] == {"num_predict": 32}
        assert sent.body["messages"] == [{"role": "user", "content": sent.body["messages"][0]["content"]}]
        assert "hello" in sent.body["messages"][0]["content"]
        assert "authorization" not in sent.headers
        # The embeddings of the same deployment go to the root as well.
        assert client.embed(["ab"], "ollama") == [[2.0, 0.5, -1.0]]
        assert [r.path for r in fake.state.requests if "embed" in r.path] == ["/api/embed"]


def weather(args):
    return {"city": args["city"], "sky": "sunny"}


def weather_agent(client, persona="You are a terse weather bot."):
    tools = ToolRegistry()
    tools.register(ToolDef("weather", "Today's weather in a city", weather,
                           [ToolParam("city", "string", "The city", required=True)]))
    config = AgentConfig(model="llama3.2", system_prompt=persona, max_tokens=64)
    return Agent(config, llm_client=client, tools=tools)


def native_replies():
    ask = {"model": "llama3.2", "message": {"role": "assistant", "content": "",
                                            "tool_calls": [{"function": {"name": "weather",
                                                                         "arguments": {"city": "Oslo"}}}]},
           "done": True, "done_reason": "stop", "prompt_eval_count": 100, "eval_count": 10}
    answer = {"model": "llama3.2", "message": {"role": "assistant", "content": "Sunny in Oslo."},
              "done": True, "done_reason": "stop", "prompt_eval_count": 200, "eval_count": 20}
    return [ask, answer]


def openai_replies():
    ask = {"id": "c1", "object": "chat.completion", "model": "llama3.2",
           "choices": [{"index": 0, "finish_reason": "tool_calls",
                        "message": {"role": "assistant", "content": None,
                                    "tool_calls": [{"id": "call_7", "type": "function",
                                                    "function": {"name": "weather",
                                                                 "arguments": '{"city": "Oslo"}'}}]}}],
           "usage": {"prompt_tokens": 100, "completion_tokens": 10, "total_tokens": 110}}
    answer = {"id": "c2", "object": "chat.completion", "model": "llama3.2",
              "choices": [{"index": 0, "finish_reason": "stop",
                           "message": {"role": "assistant", "content": "Sunny in Oslo."}}],
              "usage": {"prompt_tokens": 200, "completion_tokens": 20, "total_tokens": 220}}
    return [ask, answer]


def check_native(first, second):
    assert first.path == second.path == "/api/chat"
    for body in (first.body, second.body):
        assert body["model"] == "llama3.2" and body["stream"] is False
        assert body["options"] == {"num_predict": 64}
        assert body["tools"] == [{"type": "function", "function": {
            "name": "weather", "description": "Today's weather in a city",
            "parameters": {"type": "object", "properties": {"city": {"type": "string", "description": "The city"}},
                           "required": ["city"]}}}]
    assert first.body["messages"][0] == {"role": "system", "content": "You are a terse weather bot."}
    assert first.body["messages"][1]["role"] == "user"
    assistant, tool = second.body["messages"][2:]
    assert assistant == {"role": "assistant", "content": "",
                         "tool_calls": [{"function": {"name": "weather", "arguments": {"city": "Oslo"}}}]}
    assert tool["role"] == "tool" and tool["tool_name"] == "weather"
    assert json.loads(tool["content"]) == {"city": "Oslo", "sky": "sunny"}


def check_openai(first, second):
    assert first.path == second.path == "/v1/chat/completions"
    for body in (first.body, second.body):
        assert body["model"] == "llama3.2" and body["max_tokens"] == 64 and "stream" not in body
        assert [t["function"]["name"] for t in body["tools"]] == ["weather"]
    assert first.body["messages"][0] == {"role": "system", "content": "You are a terse weather bot."}
    assistant, tool = second.body["messages"][2:]
    (call,) = assistant["tool_calls"]
    assert call["id"] == "call_7" and call["function"]["name"] == "weather"
    assert json.loads(call["function"]["arguments"]) == {"city": "Oslo"}  # text on this wire
    assert tool["role"] == "tool" and tool["tool_call_id"] == "call_7"
    assert json.loads(tool["content"]) == {"city": "Oslo", "sky": "sunny"}


@pytest.mark.parametrize("preset, suffix, replies, check", [
    ("ollama", "", native_replies, check_native),
    ("ollama", "/v1", native_replies, check_native),
    ("docker_model_runner_with_url", "/v1", openai_replies, check_openai),
])
def test_a_two_turn_tool_conversation_over_each_wire(preset, suffix, replies, check):
    with LlmFakeServer() as fake:
        for reply in replies():
            fake.state.script(200, reply)
        client = LlmClient.from_deployment(getattr(LlmDeployment, preset)(fake.url + suffix), ungoverned=True)
        result = weather_agent(client).run("What is the weather in Oslo?")
        assert result["response"] == "Sunny in Oslo."
        assert result["tool_names_invoked"] == ["weather"] and result["iterations"] == 2
        assert (result["prompt_tokens"], result["completion_tokens"], result["total_tokens"]) == (300, 30, 330)
        first, second = chat_requests(fake)
        check(first, second)
        assert not any(r.path.endswith("/v1/api/chat") for r in fake.state.requests)


def test_native_reply_fields_decide_the_outcome():
    """A reply cut off by the length limit ends the run with the text so far; text arguments
    (as an older server sends them) are read as JSON."""
    with LlmFakeServer() as fake:
        ask = native_replies()[0]
        ask["message"]["tool_calls"][0]["function"]["arguments"] = '{"city": "Bergen"}'
        fake.state.script(200, ask)
        fake.state.script(200, {"message": {"role": "assistant", "content": "Sun"}, "done": True,
                                "done_reason": "length", "prompt_eval_count": 5, "eval_count": 64})
        client = LlmClient.from_deployment(LlmDeployment.ollama(fake.url), ungoverned=True)
        result = weather_agent(client).run("Bergen?")
        assert result["response"] == "Sun" and result["tool_names_invoked"] == ["weather"]
        tool = chat_requests(fake)[1].body["messages"][-1]
        assert json.loads(tool["content"]) == {"city": "Bergen", "sky": "sunny"}


def test_a_reply_without_a_message_is_an_error():
    with LlmFakeServer() as fake:
        fake.state.script(200, {"error": "model 'nope' not found"})
        client = LlmClient.from_deployment(LlmDeployment.ollama(fake.url), ungoverned=True)
        with pytest.raises(RuntimeError, match="missing message in Ollama response"):
            Agent(AgentConfig(model="llama3.2"), llm_client=client).run("hi")


@pytest.mark.parametrize("url, message", [
    ("http://192.168.1.2:11434", NOT_HERE),
    ("http://10.0.0.5:11434/v1", NOT_HERE),
    ("http://example.com:11434", NOT_HERE),
    ("https://8.8.8.8", NOT_HERE),
    ("http://[fd00::1]:11434", NOT_HERE),
    ("http://169.254.1.1:11434", NOT_HERE),
    ("http://127.0.0.2:11434", NOT_HERE),
    ("http://metadata.google.internal/", NOT_HERE),
    ("ftp://127.0.0.1/", "endpoint scheme must be http or https"),
    ("ftp://192.168.1.2/", "endpoint scheme must be http or https"),
])
@pytest.mark.parametrize("preset", ["ollama", "docker_model_runner_with_url"])
def test_local_servers_take_only_this_machine(preset, url, message):
    with pytest.raises(ValueError) as info:
        getattr(LlmDeployment, preset)(url)
    assert str(info.value) == message


@pytest.mark.parametrize("url", ["http://localhost:11434", "http://LOCALHOST:11434/v1", "http://127.0.0.1:11434/api",
                                 "http://[::1]:11434", "https://localhost"])
def test_local_servers_on_this_machine_are_taken(url):
    assert LlmDeployment.ollama(url).wire_protocol_kind() == "ollama_native"
