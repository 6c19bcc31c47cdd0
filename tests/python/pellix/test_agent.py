"""AgentConfig and Agent from Python: the configuration record, the default-model rule,
single-shot runs on mock clients, the result dict and the schema conversion."""

import math
import re

import pytest

from verided._verided import Agent, AgentConfig, LlmClient, TaodConfig

from .test_llm_client import run_clean

KEYS = ["response", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens", "completion_tokens",
        "duration_ms", "session_id", "tool_names_invoked", "finish_reason"]
UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def test_config_defaults_and_repr():
    config = AgentConfig()
    assert (config.model, config.system_prompt, config.max_iterations, config.temperature, config.max_tokens) == \
        (None, None, 10, None, None)
    assert repr(config) == "AgentConfig(model=None, system_prompt=None, max_iterations=10, temperature=None, max_tokens=None)"
    assert repr(AgentConfig("mock", "a\nb", 1, 1, 256)) == (
        'AgentConfig(model=Some("mock"), system_prompt=Some("a\\nb"), max_iterations=1, temperature=Some(1.0), '
        "max_tokens=Some(256))")
    assert AgentConfig(temperature=1).temperature == 1.0
    assert (AgentConfig(temperature=0).temperature, AgentConfig(temperature=2.0).temperature) == (0.0, 2.0)
    with pytest.raises(AttributeError):
        config.model = "x"


@pytest.mark.parametrize("kwargs, error", [
    ({"max_iterations": None}, TypeError),
    ({"max_iterations": -1}, OverflowError),
    ({"max_iterations": 4294967296}, OverflowError),
    ({"max_tokens": -1}, OverflowError),
    ({"model": 5}, TypeError),
    ({"temperature": "hot"}, TypeError),
    ({"temperature": True}, TypeError),
])
def test_config_refusals(kwargs, error):
    with pytest.raises(error):
        AgentConfig(**kwargs)


# A loop of no iteration, or a temperature no provider takes, is refused when the config is
# made, naming the setting, rather than run as one iteration or sent as NaN.
@pytest.mark.parametrize("kwargs, message", [
    ({"max_iterations": 0}, "max_iterations must be at least 1"),
    ({"temperature": math.nan}, "temperature must be a finite number from 0 to 2, got NaN"),
    ({"temperature": math.inf}, "temperature must be a finite number from 0 to 2, got inf"),
    ({"temperature": -1.0}, "temperature must be a finite number from 0 to 2, got -1"),
    ({"temperature": 2.5}, "temperature must be a finite number from 0 to 2, got 2.5"),
])
def test_config_out_of_range_refusals(kwargs, message):
    with pytest.raises(ValueError) as refused:
        AgentConfig(**kwargs)
    assert str(refused.value) == message
    if "temperature" in kwargs:
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            TaodConfig("m", **kwargs)


def test_single_shot_run_result_dict():
    client = LlmClient.mock(["first"])
    agent = Agent(AgentConfig(model="gpt-4o", system_prompt="be brief"), llm_client=client)
    first, second = agent.run("hello"), agent.run(input="again")
    assert list(first) == KEYS
    assert first["response"] == "first" and second["response"] == "Mock response"
    assert (first["iterations"], first["tool_calls_made"], first["total_tokens"], first["tool_names_invoked"]) == \
        (1, 0, 0, [])
    assert UUID4.match(first["session_id"]) and first["session_id"] != second["session_id"]
    assert client.prompt_history == ["hello", "again"]  # the agent shares the client's core
    assert (agent.model, agent.tool_names, repr(agent)) == ("gpt-4o", [], 'Agent(model="gpt-4o")')
    assert repr(Agent(AgentConfig(model='a"b'), llm_client=client)) == 'Agent(model="a\\"b")'


def test_structured_output_schema_is_applied():
    client = LlmClient.mock(['{"answer": 4}'])
    agent = Agent(AgentConfig(model="m"), llm_client=client,
                  output_schema={"type": "object", "required": ["answer"], "properties": {"answer": {"type": "integer"}}})
    assert agent.run("2+2?")["response"] == '{"answer":4}'


@pytest.mark.parametrize("schema, error, message", [
    ({1: "x"}, TypeError, "the value: dict keys must be strings, not 'int'"),
    ({"a": math.nan}, ValueError,
     "field 'a' is NaN or an infinity, which JSON cannot carry: give a finite number or leave the field out"),
    ([-math.inf], ValueError,
     "field '[0]' is NaN or an infinity, which JSON cannot carry: give a finite number or leave the field out"),
    ({1, 2}, TypeError, "the value is of Python type 'set', which JSON cannot carry: pass a list (sorted(x))"),
])
def test_output_schema_refusals(schema, error, message):
    with pytest.raises(error) as info:
        Agent(AgentConfig(model="m"), llm_client=LlmClient.mock(), output_schema=schema)
    assert str(info.value) == message


def test_output_schema_depth_is_bounded():
    deep = []
    for _ in range(200):
        deep = [deep]
    cyclic = {}
    cyclic["self"] = cyclic
    for schema in (deep, cyclic):
        with pytest.raises(RecursionError) as info:
            Agent(AgentConfig(model="m"), llm_client=LlmClient.mock(), output_schema=schema)
        assert str(info.value) == "a value may nest at most 128 levels of lists and dicts"


@pytest.mark.parametrize("kwargs, error, message", [
    ({"role_address": "D1-R1"}, ValueError, "governance and role_address must be provided together (or both omitted)"),
    ({"governance": object(), "role_address": "D1-R1"}, TypeError, None),
    ({"tools": object()}, TypeError, None),
    ({"llm_client": "not a client"}, TypeError, None),
    ({"ungoverned": 1}, TypeError, None),
])
def test_agent_constructor_refusals(kwargs, error, message):
    kwargs.setdefault("llm_client", LlmClient.mock())
    with pytest.raises(error) as info:
        Agent(AgentConfig(model="m"), **kwargs)
    if message:
        assert str(info.value) == message


def test_default_model_comes_from_the_environment():
    code = (
        "import verided._verided as v\n"
        "try:\n"
        "    v.Agent(v.AgentConfig(), llm_client=v.LlmClient.mock())\n"
        "except RuntimeError as e:\n"
        "    print(e)\n")
    out = run_clean(code)
    assert out.stdout.strip() == ("failed to create agent: configuration error: model not configured: "
                                  "set DEFAULT_LLM_MODEL in .env or provide config.model")
    out = run_clean("import verided._verided as v\n"
                    "print(v.Agent(v.AgentConfig(), llm_client=v.LlmClient.mock()).model)\n",
                    DEFAULT_LLM_MODEL="env-model")
    assert out.stdout.strip() == "env-model", out.stderr


def test_agent_without_client_builds_one_from_the_environment():
    code = (
        "import verided._verided as v\n"
        "try:\n"
        "    v.Agent(v.AgentConfig(model='m'))\n"
        "except RuntimeError as e:\n"
        "    print(e)\n")
    assert run_clean(code).stdout.startswith("failed to create LLM client from env: ")
    out = run_clean("import verided._verided as v\nprint(v.Agent(v.AgentConfig(model='m')).model)\n",
                    OPENAI_API_KEY="sk-test")
    assert out.stdout.strip() == "m", out.stderr
