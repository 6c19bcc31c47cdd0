"""TaodConfig and TaodRunner from Python: the configuration record, agent resolution, the
governance pair rules and posture, blocking runs on mock and loopback clients, and the one
shared runtime all runs use."""

import os
import threading

import pytest

from verided._verided import Agent, AgentConfig, LlmClient, TaodConfig, TaodRunner

from .test_embeddings import clean_env, fixed_port_fake  # noqa: F401 - fixtures
from .test_llm_client import run_clean


def mock_agent(responses=None, script=None):
    client = LlmClient.mock_script(script) if script is not None else LlmClient.mock(responses or ["hello"])
    return Agent(AgentConfig(model="mock"), llm_client=client)


def taod_threads():
    names = []
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return sum(1 for n in names if n.startswith("verided-taod"))


def test_config_defaults_getters_and_repr():
    config = TaodConfig("mock")
    assert (config.model, config.max_iterations, config.timeout_secs, config.system_prompt) == ("mock", 10, 120, None)
    assert repr(config) == 'TaodConfig(model="mock", max_iterations=10, timeout_secs=120)'
    full = TaodConfig("m", 5, 7, "sys", 1, 64, "sk-secret", "http://127.0.0.1:1")
    assert (full.max_iterations, full.timeout_secs, full.system_prompt) == (5, 7, "sys")
    assert "sk-secret" not in repr(full) and "127.0.0.1" not in repr(full)
    assert repr(TaodConfig('a"b\\c')) == 'TaodConfig(model="a\\"b\\\\c", max_iterations=10, timeout_secs=120)'
    assert TaodConfig(model="", max_iterations=0, timeout_secs=0).max_iterations == 0
    for name in ("temperature", "max_tokens", "api_key", "base_url"):
        assert not hasattr(config, name)
    with pytest.raises(AttributeError):
        config.model = "x"


@pytest.mark.parametrize("kwargs, error", [
    ({"max_iterations": -1}, OverflowError),
    ({"max_iterations": 4294967296}, OverflowError),
    ({"max_tokens": 4294967296}, OverflowError),
    ({"timeout_secs": -1}, OverflowError),
    ({"timeout_secs": 2 ** 64}, OverflowError),
    ({"temperature": "hot"}, TypeError),
    ({"system_prompt": 5}, TypeError),
    ({"api_key": b"k"}, TypeError),
])
def test_config_refusals(kwargs, error):
    with pytest.raises(error):
        TaodConfig("m", **kwargs)
    with pytest.raises(TypeError):
        TaodConfig(5)


class Wrapper:
    def __init__(self, inner):
        self.rust_agent = inner


class Raising:
    @property
    def rust_agent(self):
        raise KeyError("boom")


def test_agent_resolution():
    agent = mock_agent()
    assert repr(TaodRunner(Wrapper(agent), TaodConfig("mock", 3))) == 'TaodRunner(model="mock", max_iterations=3)'
    with pytest.raises(TypeError) as plain:
        TaodRunner(object(), TaodConfig("m"))
    assert str(plain.value) == (
        "TaodRunner requires an Agent instance as the first argument, or an object exposing a `rust_agent` "
        "attribute that is one (verided.pellix.BaseAgent does); got object")
    with pytest.raises(TypeError) as wrong:
        TaodRunner(Wrapper(5), TaodConfig("m"))
    assert str(wrong.value) == ("TaodRunner requires an Agent instance as the first argument; the object passed "
                                "exposes `rust_agent` but it is a int, not an Agent")
    with pytest.raises(KeyError):
        TaodRunner(Raising(), TaodConfig("m"))
    with pytest.raises(TypeError):
        TaodRunner(agent, "not a config")


@pytest.mark.parametrize("kwargs, error, text", [
    ({"role_address": "D1-R1"}, ValueError, "governance and role_address must be provided together (or both omitted)"),
    ({"governance": object(), "role_address": "D1-R1"}, TypeError, "ZarnGovernanceEngine"),
    ({"ungoverned": 1}, TypeError, None),
])
def test_governance_pair_rules(kwargs, error, text):
    with pytest.raises(error) as info:
        TaodRunner(mock_agent(), TaodConfig("mock"), **kwargs)
    if text:
        assert text in str(info.value)


def test_governance_required_posture_refuses_bare_real_clients():
    code = (
        "import verided._verided as v\n"
        "real = v.Agent(v.AgentConfig(model='m'), llm_client=v.LlmClient(ungoverned=True))\n"
        "mock = v.Agent(v.AgentConfig(model='m'), llm_client=v.LlmClient.mock())\n"
        "v.TaodRunner(mock, v.TaodConfig('m'))\n"
        "v.TaodRunner(real, v.TaodConfig('m'), ungoverned=True)\n"
        "try:\n"
        "    v.TaodRunner(real, v.TaodConfig('m'))\n"
        "except ValueError as e:\n"
        "    print(str(e))\n")
    done = run_clean(code, VERIDED_GOVERNANCE_REQUIRED="1", OLLAMA_API_KEY="k")
    assert done.returncode == 0, done.stderr
    assert "Remedies on the constructor you called (TaodRunner(...))" in done.stdout
    assert "VERIDED_GOVERNANCE_REQUIRED" in done.stdout
    off = run_clean(code.replace("print(str(e))", "print('refused')") + "else:\n    print('allowed')\n",
                    OLLAMA_API_KEY="k")
    assert off.returncode == 0, off.stderr
    assert off.stdout.strip() == "allowed"


def test_a_run_returns_its_keys():
    runner = TaodRunner(mock_agent(["the answer"]), TaodConfig("mock", system_prompt="be brief"))
    result = runner.run("question")
    assert list(result) == ["response", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens",
                            "completion_tokens", "duration_ms", "finish_reason"]
    assert result["response"] == "the answer" and result["iterations"] == 1 and result["tool_calls_made"] == []
    assert isinstance(result["duration_ms"], int)
    with pytest.raises(TypeError):
        runner.run(5)


def test_tool_calls_are_recorded_in_order():
    from verided._verided import ToolCallRequest
    call = ToolCallRequest("c1", "lookup", {"q": 1})
    runner = TaodRunner(mock_agent(script=[[call], "final"]), TaodConfig("mock"))
    result = runner.run("go")
    assert result["tool_calls_made"] == ["lookup"] and result["iterations"] == 2
    assert result["response"] == "final"


@pytest.mark.parametrize("config, text", [
    (TaodConfig("", 0, 0), "TAOD run failed: configuration error: max_iterations must be at least 1"),
    (TaodConfig("", 1, 0), "TAOD run failed: configuration error: model must not be empty; read from .env"),
    (TaodConfig("m", 1, 0), "TAOD run failed: configuration error: timeout must be greater than zero"),
])
def test_configuration_refused_at_run_time(config, text):
    runner = TaodRunner(mock_agent(), config)
    with pytest.raises(RuntimeError) as info:
        runner.run("x")
    assert str(info.value) == text
    assert runner.run is not None  # the runner stays usable


def test_iteration_limit():
    from verided._verided import ToolCallRequest
    call = ToolCallRequest("c1", "lookup", {})
    runner = TaodRunner(mock_agent(script=[[call], [call], [call]]), TaodConfig("mock", 2))
    with pytest.raises(RuntimeError) as info:
        runner.run("x")
    assert str(info.value) == "TAOD run failed: max iterations reached: 2"


def test_the_timeout_bounds_the_whole_run(clean_env):
    with fixed_port_fake(11434) as fake:
        fake.state.delay = 3
        clean_env.setenv("OLLAMA_API_KEY", "ollama-key")
        agent = Agent(AgentConfig(model="llama3"), llm_client=LlmClient.from_env())
        runner = TaodRunner(agent, TaodConfig("llama3", timeout_secs=1), ungoverned=True)
        with pytest.raises(RuntimeError) as info:
            runner.run("x")
        assert str(info.value).startswith("TAOD run failed: TAOD loop timed out after ")
        assert str(info.value).endswith("ms (limit: 1000ms)")


def test_runs_share_one_runtime_and_release_the_interpreter_lock():
    agent = Agent(AgentConfig(model="mock"), llm_client=LlmClient.mock(default_response="a"))
    runners = [TaodRunner(agent, TaodConfig("mock")) for _ in range(3)]
    workers = taod_threads()
    assert workers >= 1
    runners += [TaodRunner(agent, TaodConfig("mock")) for _ in range(3)]
    assert taod_threads() == workers
    del runners
    assert taod_threads() == workers
    results = []
    threads = [threading.Thread(target=lambda: results.append(TaodRunner(agent, TaodConfig("mock")).run("x")))
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [r["response"] for r in results] == ["a"] * 4
