"""OrchestrationRuntime from Python: strategies chosen by name, agents registered as copies,
the write-only limits, the run result dict and the run's failures."""

import threading
import time

import pytest

from verided._verided import Agent, AgentConfig, LlmClient, OrchestrationRuntime

from support.llm_fake import LlmFakeServer
from pellix.test_embeddings import clean_env, fixed_port_fake  # noqa: F401 - fixtures

AGENT_KEYS = ["response", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens", "completion_tokens",
              "duration_ms", "session_id", "tool_names_invoked", "finish_reason"]
RUN_KEYS = ["input", "strategy", "agent_count", "agents", "agent_results", "agent_errors", "final_output",
            "total_iterations", "total_tokens", "duration_ms"]


def mock_agent(*responses, model="mock"):
    return Agent(AgentConfig(model=model), llm_client=LlmClient.mock(list(responses)))


def test_a_fresh_runtime():
    rt = OrchestrationRuntime()
    assert (rt.strategy_name, rt.agent_count) == ("sequential", 0)
    assert repr(rt) == "OrchestrationRuntime(strategy=sequential, agent_count=0)"
    with pytest.raises(RuntimeError) as info:
        rt.run("x")
    assert str(info.value) == \
        "orchestration run failed: configuration error: no agents registered in orchestration runtime"


def test_two_sequential_agents_chain_and_fill_the_result_dict():
    first, second = LlmClient.mock(["one"]), LlmClient.mock(["two"])
    rt = OrchestrationRuntime()
    rt.add_agent("step1", Agent(AgentConfig(model="m"), llm_client=first))
    rt.add_agent(name="step2", agent=Agent(AgentConfig(model="m"), llm_client=second))
    result = rt.run(input="start")
    assert list(result) == RUN_KEYS
    assert (result["input"], result["strategy"], result["agent_count"], result["agents"]) == \
        ("start", "sequential", 2, ["step1", "step2"])
    assert list(result["agent_results"]) == ["step1", "step2"]
    assert list(result["agent_results"]["step1"]) == AGENT_KEYS
    assert (result["final_output"], result["total_iterations"]) == ("two", 2)
    assert result["agent_results"]["step2"]["response"] == "two"
    # The copies talk through the very clients the Python agents hold; the second agent
    # was given the first one's answer.
    assert (first.prompt_history, second.prompt_history) == (["start"], ["one"])


def test_parallel_runs_every_agent_on_the_input():
    rt = OrchestrationRuntime()
    rt.set_strategy("parallel", "boss")  # the coordinator is ignored
    for name in ("a", "b", "c"):
        rt.add_agent(name, mock_agent(name + "!"))
    result = rt.run("go")
    assert result["strategy"] == "parallel"
    assert sorted(result["agent_results"]) == ["a", "b", "c"]
    assert {r["response"] for r in result["agent_results"].values()} == {"a!", "b!", "c!"}


def test_hierarchical_names_its_coordinator_at_run_time():
    rt = OrchestrationRuntime()
    rt.set_strategy("hierarchical", coordinator="boss")
    assert rt.strategy_name == "hierarchical"
    rt.add_agent("worker", mock_agent("done"))
    with pytest.raises(RuntimeError) as info:
        rt.run("x")
    assert str(info.value).startswith("orchestration run failed: configuration error: ")
    assert "boss" in str(info.value)
    rt.add_agent("boss", mock_agent("plan"))
    result = rt.run("x")
    assert set(result["agent_results"]) == {"boss", "worker"}


@pytest.mark.parametrize("args, kwargs, message", [
    (("pipeline",), {}, "unknown strategy: pipeline"),
    (("Sequential",), {}, "unknown strategy: Sequential"),
    (("hierarchical",), {}, "hierarchical strategy requires a coordinator name"),
    (("hierarchical",), {"coordinator": None}, "hierarchical strategy requires a coordinator name"),
])
def test_strategy_refusals_keep_the_previous_strategy(args, kwargs, message):
    rt = OrchestrationRuntime()
    rt.set_strategy("parallel")
    with pytest.raises(ValueError) as info:
        rt.set_strategy(*args, **kwargs)
    assert str(info.value) == message
    assert rt.strategy_name == "parallel"


def test_registering_names():
    rt = OrchestrationRuntime()
    with pytest.raises(ValueError) as info:
        rt.add_agent("  ", mock_agent())
    assert str(info.value) == "agent name must be non-empty (whitespace-only names rejected)"
    rt.add_agent("a", mock_agent("old"))
    rt.add_agent(" a", mock_agent("spaced"))
    rt.add_agent("b", mock_agent("b"))
    rt.add_agent("a", mock_agent("new"))
    assert rt.agent_count == 3
    result = rt.run("x")
    assert result["agents"] == ["a", " a", "b"]
    assert result["agent_results"]["a"]["response"] == "new"
    with pytest.raises(TypeError):
        rt.add_agent("c", AgentConfig(model="m"))
    with pytest.raises(TypeError):
        rt.add_agent(1, mock_agent())


def test_a_copy_whose_model_is_gone_is_refused(monkeypatch):
    monkeypatch.setenv("DEFAULT_LLM_MODEL", "env-model")
    agent = Agent(AgentConfig(), llm_client=LlmClient.mock())
    monkeypatch.delenv("DEFAULT_LLM_MODEL")
    rt = OrchestrationRuntime()
    with pytest.raises(RuntimeError) as info:
        rt.add_agent("a", agent)
    assert str(info.value) == ("failed to clone agent: configuration error: model not configured: set "
                               "DEFAULT_LLM_MODEL in .env or provide config.model")
    assert rt.agent_count == 0


def test_the_write_only_limits():
    rt = OrchestrationRuntime()
    rt.add_agent("a", mock_agent())
    rt.max_iterations = 10
    rt.fail_fast = False
    rt.timeout_secs = 30
    rt.timeout_secs = None
    for name in ("max_iterations", "fail_fast", "max_agent_calls", "timeout_secs"):
        with pytest.raises(AttributeError):
            getattr(rt, name)
    with pytest.raises(TypeError):
        rt.fail_fast = 1
    with pytest.raises(OverflowError):
        rt.max_iterations = -1
    with pytest.raises(OverflowError):
        rt.max_agent_calls = 2 ** 32
    with pytest.raises(TypeError):
        del rt.timeout_secs
    rt.max_agent_calls = 0
    with pytest.raises(RuntimeError) as info:
        rt.run("x")
    assert str(info.value) == "orchestration run failed: max iterations reached: 0"


def test_mutation_during_a_run_is_refused(clean_env):
    with fixed_port_fake(11434) as fake:
        fake.state.delay = 0.5
        clean_env.setenv("OLLAMA_API_KEY", "ollama-key")
        rt = OrchestrationRuntime()
        rt.add_agent("slow", Agent(AgentConfig(model="llama3"), llm_client=LlmClient.from_env()))
        outcome = []
        runner = threading.Thread(target=lambda: outcome.append(rt.run("x")))
        runner.start()
        while not fake.state.requests:
            time.sleep(0.01)
        with pytest.raises(RuntimeError) as info:
            rt.fail_fast = False
        assert str(info.value) == "Already borrowed"
        assert rt.agent_count == 1  # reads proceed
        runner.join()
        assert outcome[0]["final_output"] == "fake reply"


def test_the_timeout_covers_the_whole_run(clean_env):
    with fixed_port_fake(11434) as fake:
        fake.state.delay = 3
        clean_env.setenv("OLLAMA_API_KEY", "ollama-key")
        rt = OrchestrationRuntime()
        rt.add_agent("slow", Agent(AgentConfig(model="llama3"), llm_client=LlmClient.from_env()))
        rt.timeout_secs = 1
        with pytest.raises(RuntimeError) as info:
            rt.run("x")
        assert str(info.value) == "orchestration run failed: configuration error: orchestration timed out after 1s"


def test_the_docstrings():
    assert OrchestrationRuntime.__text_signature__ == "()"
    assert OrchestrationRuntime.set_strategy.__text_signature__ == "($self, strategy, coordinator=None)"
    assert OrchestrationRuntime.add_agent.__text_signature__ == "($self, name, agent)"
    assert OrchestrationRuntime.run.__text_signature__ == "($self, input)"
    assert OrchestrationRuntime.strategy_name.__doc__ == "The current strategy name."
    assert OrchestrationRuntime.max_iterations.__doc__ == "Set the maximum total iterations."
    assert OrchestrationRuntime.max_agent_calls.__doc__.startswith(
        "Maximum individual agent invocations allowed across one run.")
    assert OrchestrationRuntime.timeout_secs.__doc__.startswith(
        "Wall-clock timeout in seconds for the whole orchestration run.")
    # fail_fast says what each value does, on each strategy.
    doc = OrchestrationRuntime.fail_fast.__doc__
    assert doc.startswith("Whether one failed agent ends the run (default True).")
    for said in ("True: in the parallel strategy", "False: the run goes on", "``agent_errors``", "sequential"):
        assert said in doc
    assert "agent_errors" in OrchestrationRuntime.run.__doc__
    assert "takes its tool\nloop" in OrchestrationRuntime.__doc__


def test_a_registered_agent_with_tools_runs_them_and_nothing_says_otherwise(caplog):
    from verided._verided import LlmDeployment, ToolDef, ToolRegistry
    ran = []
    tools = ToolRegistry()
    tools.register(ToolDef("atlas", "Looks a country up", lambda args: ran.append(args) or {"capital": "Paris"}, []))
    call = {"id": "r", "object": "chat.completion", "model": "m",
            "choices": [{"index": 0, "finish_reason": "tool_calls", "message": {
                "role": "assistant", "content": None,
                "tool_calls": [{"id": "c1", "type": "function", "function": {"name": "atlas", "arguments": "{}"}}]}}]}
    with LlmFakeServer() as fake:
        fake.state.script(200, call)
        fake.state.reply_text = "Paris"
        client = LlmClient.from_deployment(LlmDeployment.docker_model_runner_with_url(fake.url + "/v1"),
                                           ungoverned=True)
        rt = OrchestrationRuntime()
        rt.add_agent("geo", Agent(AgentConfig(model="m"), llm_client=client, tools=tools))
        with caplog.at_level("DEBUG"):
            result = rt.run("capital of France?")
    assert ran == [{}]
    assert result["final_output"] == "Paris"
    assert result["agent_results"]["geo"]["tool_calls_made"] == 1
    assert not [r for r in caplog.records if "unused" in r.getMessage()]


REFUSED = 'the model refused to answer (finish reason "refusal"): No.'


def refusing_agent(fake):
    from verided._verided import LlmDeployment
    fake.state.script(200, {"id": "r", "object": "chat.completion", "model": "m", "choices": [
        {"index": 0, "finish_reason": "stop", "message": {"role": "assistant", "content": None, "refusal": "No."}}]})
    client = LlmClient.from_deployment(LlmDeployment.docker_model_runner_with_url(fake.url + "/v1"), ungoverned=True)
    return Agent(AgentConfig(model="m"), llm_client=client)


@pytest.mark.parametrize("strategy, coordinator", [("parallel", None), ("hierarchical", "lead")])
def test_an_agent_whose_answer_was_refused_is_listed_when_the_run_goes_on(strategy, coordinator):
    with LlmFakeServer() as fake:
        rt = OrchestrationRuntime()
        rt.set_strategy(strategy, coordinator)
        rt.add_agent("lead", mock_agent("plan"))
        rt.add_agent("critic", refusing_agent(fake))
        rt.add_agent("helper", mock_agent("help"))
        rt.fail_fast = False
        result = rt.run("go")
    assert sorted(result["agent_results"]) == ["helper", "lead"]
    assert list(result["agent_errors"]) == ["critic"]
    assert REFUSED in result["agent_errors"]["critic"]
    assert "critic" not in result["final_output"]


@pytest.mark.parametrize("strategy, coordinator", [("parallel", None), ("hierarchical", "lead"),
                                                   ("sequential", None)])
def test_a_refused_agent_ends_a_fail_fast_run(strategy, coordinator):
    with LlmFakeServer() as fake:
        rt = OrchestrationRuntime()
        rt.set_strategy(strategy, coordinator)
        rt.add_agent("lead", mock_agent("plan"))
        rt.add_agent("critic", refusing_agent(fake))
        with pytest.raises(RuntimeError) as info:
            rt.run("go")
    assert str(info.value).startswith("orchestration run failed: ")
    assert REFUSED in str(info.value)


def test_every_agent_answering_lists_no_error():
    rt = OrchestrationRuntime()
    rt.set_strategy("parallel")
    rt.fail_fast = False
    rt.add_agent("a", mock_agent("a!"))
    assert rt.run("go")["agent_errors"] == {}
