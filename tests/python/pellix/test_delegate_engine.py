"""DelegateEngine from Python: the deprecation warning on every construction, the refusal
of governed mode, runs with the engine's own client and the agent's settings."""

import warnings

import pytest

from verided._verided import Agent, AgentConfig, DelegateEngine, LlmClient, ToolCallRequest

from .test_llm_client import run_clean

DEPRECATION = ("verided.DelegateEngine runs the TAOD loop UNGOVERNED (no egress interceptor) and is deprecated; use "
               "verided.GovernedAgentRuntime for the governed path (spine-adjudicated, fail-closed egress).")
GOVERNED = ("verided.DelegateEngine cannot run governed -- it has no egress interceptor; governed=True is refused "
            "fail-closed. Use verided.GovernedAgentRuntime for spine-adjudicated, fail-closed governed execution.")


def agent(model="mock"):
    return Agent(AgentConfig(model=model), llm_client=LlmClient.mock(["agent's own"]))


def engine(**kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return DelegateEngine(agent(), LlmClient.mock(["engine's"]), **kwargs)


def test_every_construction_warns_once_also_when_refused():
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        DelegateEngine(agent(), LlmClient.mock())
        with pytest.raises(ValueError) as info:
            DelegateEngine(object(), LlmClient.mock(), governed=True)
        assert str(info.value) == GOVERNED
        with pytest.raises(TypeError):
            DelegateEngine(agent(), "not a client")
        with pytest.raises(TypeError):
            DelegateEngine(agent(), LlmClient.mock(), governed=None)
    # Only deprecations are judged: a stray warning from elsewhere in the process is not ours.
    texts = [(w.category, str(w.message)) for w in seen if issubclass(w.category, DeprecationWarning)]
    assert texts == [(DeprecationWarning, DEPRECATION)] * 2


def test_a_warning_turned_error_refuses_construction():
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            DelegateEngine(agent(), LlmClient.mock())


def test_getters_repr_and_agent_resolution():
    e = engine(ungoverned=None)
    assert e.is_governed is False and e.model == "mock"
    assert repr(e) == 'DelegateEngine(model="mock", governed=false)'
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        with pytest.raises(TypeError) as info:
            DelegateEngine(object(), LlmClient.mock())
    assert str(info.value).startswith("DelegateEngine requires an Agent instance as the first argument, or")


def test_runs_use_the_engines_client():
    e = engine()
    result = e.run("x")
    assert list(result) == ["response", "iterations", "tool_calls_made", "total_tokens", "prompt_tokens",
                            "completion_tokens", "duration_ms", "finish_reason"]
    assert result["response"] == "engine's"
    events = list(e.run_stream("x"))
    assert [ev.event_type for ev in events] == ["iteration_start", "text_delta", "done"]
    with pytest.raises(TypeError):
        e.run(1)


def test_a_failed_run_names_the_engine():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        # One iteration, spent on a tool call: the loop ends without an answer.
        once = Agent(AgentConfig(model="mock", max_iterations=1), llm_client=LlmClient.mock())
        e = DelegateEngine(once, LlmClient.mock_script([[ToolCallRequest("c1", "nope", "{}")]]))
    with pytest.raises(RuntimeError) as info:
        e.run("x")
    assert str(info.value) == "DelegateEngine run failed: max iterations reached: 1"


def test_the_posture_looks_at_the_passed_client():
    code = (
        "import warnings\n"
        "warnings.simplefilter('ignore')\n"
        "import verided._verided as v\n"
        "mock_agent = v.Agent(v.AgentConfig(model='m'), llm_client=v.LlmClient.mock())\n"
        "real = v.LlmClient(ungoverned=True)\n"
        "v.DelegateEngine(mock_agent, v.LlmClient.mock())\n"
        "v.DelegateEngine(mock_agent, real, ungoverned=True)\n"
        "try:\n"
        "    v.DelegateEngine(mock_agent, real)\n"
        "except ValueError as e:\n"
        "    print(str(e))\n")
    done = run_clean(code, VERIDED_GOVERNANCE_REQUIRED="1", OLLAMA_API_KEY="k")
    assert done.returncode == 0, done.stderr
    assert "Remedies on the constructor you called (DelegateEngine(...))" in done.stdout
