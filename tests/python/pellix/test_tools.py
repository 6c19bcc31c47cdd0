"""Tool parameters, definitions and the registry, and Python handlers run by an agent's tool loop."""

import json
import threading

import pytest

from pellix.test_embeddings import clean_env, fixed_port_fake  # noqa: F401 - fixtures
from verided._verided import Agent, AgentConfig, LlmClient, ToolCallRequest, ToolDef, ToolParam, ToolRegistry


@pytest.mark.parametrize("given, canonical", [
    ("string", "string"), ("integer", "integer"), ("int", "integer"), ("number", "number"), ("float", "number"),
    ("boolean", "boolean"), ("bool", "boolean"), ("object", "object"), ("array", "array"), ("list", "array"),
])
def test_parameter_type_aliases(given, canonical):
    param = ToolParam("p", given)
    assert param.param_type == canonical
    assert repr(param) == f'ToolParam("p", "{canonical}", required=false)'


def test_parameter_defaults_refusals_and_repr():
    param = ToolParam("q")
    assert (param.name, param.param_type, param.description, param.required) == ("q", "string", None, False)
    full = ToolParam(name='a"b\n', param_type="int", description="d", required=True)
    assert (full.description, full.required) == ("d", True)
    assert repr(full) == 'ToolParam("a\\"b\\n", "integer", required=true)'
    with pytest.raises(ValueError) as info:
        ToolParam("q", "Float")
    assert str(info.value) == 'unknown param type: "Float"'
    with pytest.raises(TypeError, match="required"):
        ToolParam("q", "Float", required=1)  # the flag is read before the type name is looked up
    for kwargs in ({"name": 1}, {"name": "q", "param_type": None}, {"name": "q", "description": 3}):
        with pytest.raises(TypeError):
            ToolParam(**kwargs)
    assert ToolParam("", "bool").name == ""


def test_definition_params_and_schemas():
    params = [ToolParam("query", "string", "The query", required=True), ToolParam("limit", "int"),
              ToolParam("query", "float", required=True)]
    tool = ToolDef("search", "Search", lambda args: {"results": []}, params)
    assert (tool.name, tool.description, tool.param_count, repr(tool)) == ("search", "Search", 3,
                                                                            'ToolDef("search", params=3)')
    openai = tool.to_openai_schema()
    assert list(openai) == ["function", "type"]
    assert list(openai["function"]) == ["description", "name", "parameters"]
    assert openai["function"]["parameters"] == {
        "properties": {"limit": {"type": "integer"}, "query": {"type": "number"}},
        "required": ["query", "query"], "type": "object"}
    anthropic = tool.to_anthropic_schema()
    assert list(anthropic) == ["description", "input_schema", "name"]
    assert anthropic["input_schema"] == openai["function"]["parameters"]
    described = ToolDef("d", "", None, [ToolParam("x", description="an x")]).to_anthropic_schema()
    assert described["description"] == "" and described["input_schema"]["properties"]["x"] == {
        "description": "an x", "type": "string"}


@pytest.mark.parametrize("params", [None, [], ()])
def test_definition_without_params_has_empty_schemas(params):
    tool = ToolDef("t", "d", 42, params)
    assert tool.param_count == 0
    assert tool.to_openai_schema()["function"]["parameters"] == {"properties": {}, "required": [], "type": "object"}


@pytest.mark.parametrize("params", ["query", {"a": ToolParam("a")}, {ToolParam("a")},
                                    (p for p in [ToolParam("a")]), [ToolParam("a"), "b"], 7])
def test_definition_refuses_other_params(params):
    with pytest.raises(TypeError):
        ToolDef("t", "d", print, params)
    assert ToolDef("t", "d", print, (ToolParam("a"), ToolParam("b"))).param_count == 2


def test_registry_replaces_by_name_and_copies_out():
    registry = ToolRegistry()
    assert (registry.list_tools(), registry.count(), repr(registry)) == ([], 0, "ToolRegistry(count=0)")
    assert registry.get("echo") is None
    registry.register(ToolDef("echo", "first", print))
    registry.register(tool=ToolDef("echo", "second", print, [ToolParam("x")]))
    registry.register(ToolDef("", "unnamed", print))
    assert registry.count() == 2 and sorted(registry.list_tools()) == ["", "echo"]
    a, b = registry.get("echo"), registry.get(name="echo")
    assert a is not b and (a.description, a.param_count) == (b.description, b.param_count) == ("second", 1)
    assert registry.get("").description == "unnamed"
    with pytest.raises(TypeError, match="ToolDef"):
        registry.register("echo")
    with pytest.raises(TypeError):
        registry.get(1)


def scripted_agent(calls, registry):
    client = LlmClient.mock_script([calls, "all done"])
    return Agent(AgentConfig(model="m"), llm_client=client, tools=registry)


def test_agent_runs_a_python_handler_in_its_tool_loop():
    seen = []

    def lookup(args):
        seen.append((args, threading.get_ident()))
        return {"found": args["key"].upper(), "n": args["n"] + 1}

    registry = ToolRegistry()
    registry.register(ToolDef("lookup", "Look up a key", lookup,
                              [ToolParam("key", required=True), ToolParam("n", "int")]))
    agent = scripted_agent([ToolCallRequest("c1", "lookup", {"n": 1, "key": "abc"})], registry)
    assert agent.tool_names == ["lookup"]
    result = agent.run("go")
    assert result["response"] == "all done"
    assert (result["tool_calls_made"], result["tool_names_invoked"]) == (1, ["lookup"])
    assert len(seen) == 1
    args, thread = seen[0]
    assert list(args) == ["key", "n"] and args == {"key": "abc", "n": 1}


def failing(exc):
    def handler(args):
        raise exc
    return handler


def tool_call_reply(name, arguments):
    """Ollama's native reply asking for one call (the arguments an object, not text)."""
    return {"model": "llama3", "done": True, "done_reason": "stop", "prompt_eval_count": 1, "eval_count": 1,
            "message": {"role": "assistant", "content": "",
                        "tool_calls": [{"function": {"name": name, "arguments": json.loads(arguments)}}]}}


def tool_message_sent_back(handler, arguments='{"x": 1}'):
    """Runs one tool call through a provider on loopback and returns the tool message the
    agent sent back with its next request."""
    registry = ToolRegistry()
    registry.register(ToolDef("t", "d", handler, [ToolParam("x", "int")]))
    with fixed_port_fake(11434) as fake:
        fake.state.script(200, tool_call_reply("t", arguments))
        agent = Agent(AgentConfig(model="llama3"), llm_client=LlmClient.from_env(), tools=registry)
        result = agent.run("go")
        assert result["tool_names_invoked"] == ["t"] and result["response"] == "fake reply"
        follow_up = [r for r in fake.state.requests if r.path == "/api/chat"][1]
    return [m for m in follow_up.body["messages"] if m.get("role") == "tool"][0]["content"]


@pytest.mark.parametrize("handler, expected", [
    (42, "tool execution error: Python callback raised: 'int' object is not callable"),
    (failing(KeyError("nope")), "tool execution error: Python callback raised: 'nope'"),
    (failing(ValueError("bad value")), "tool execution error: Python callback raised: bad value"),
    (lambda args: {1, 2},
     "tool execution error: output conversion: TypeError: cannot convert Python type 'set' to Verided Value"),
    (lambda args: 2**70, "tool execution error: output conversion: OverflowError: "),
])
def test_handler_failures_reach_the_model_with_their_prefix(clean_env, handler, expected):
    clean_env.setenv("OLLAMA_API_KEY", "ollama-key")
    content = tool_message_sent_back(handler)
    # The tool loop names the tool ahead of the handler's own error text.
    assert content.startswith("tool execution error: t: " + expected), content


def test_handler_value_is_sent_back_and_none_is_null(clean_env):
    clean_env.setenv("OLLAMA_API_KEY", "ollama-key")
    assert json.loads(tool_message_sent_back(lambda args: {"got": args["x"] + 1})) == {"got": 2}
    assert tool_message_sent_back(lambda args: None) == "null"


def test_agent_keeps_a_copy_of_the_registry_and_refuses_other_objects():
    registry = ToolRegistry()
    registry.register(ToolDef("a", "d", print))
    agent = Agent(AgentConfig(model="m"), llm_client=LlmClient.mock(), tools=registry)
    registry.register(ToolDef("b", "d", print))
    assert agent.tool_names == ["a"]
    with pytest.raises(TypeError, match="ToolRegistry"):
        Agent(AgentConfig(model="m"), llm_client=LlmClient.mock(), tools=[ToolDef("a", "d", print)])


def test_text_signatures():
    assert ToolParam.__text_signature__ == '(name, param_type="string", description=None, required=False)'
    assert ToolDef.__text_signature__ == "(name, description, handler, params=None)"
    assert ToolRegistry.__text_signature__ == "()"
    assert ToolRegistry.register.__doc__.startswith("Register a tool definition.")
