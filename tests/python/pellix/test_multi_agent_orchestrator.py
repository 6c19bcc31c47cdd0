"""MultiAgentOrchestrator over Python callables: routes, predicates, dependency layers, the
concurrency limit, the result dict and the failures with their prefix."""

import threading
import time

import pytest

from verided._verided import MultiAgentOrchestrator

BLOCKED = ('routing condition {} is BLOCKED: keyword and regex matching on agent input would route by surface '
           "words, where this orchestrator routes by the model's reading (LLM-first routing). Use \"always\" for "
           'unconditional routing, or add_custom_route(predicate, target) with a caller-owned (typically LLM-backed) '
           'predicate.')
UNKNOWN = ('unknown routing condition: {}; only "always" is supported. For caller-owned predicate routing, '
           'use add_custom_route(predicate, target).')


def orchestrator(**agents):
    orch = MultiAgentOrchestrator()
    for name, callback in agents.items():
        orch.add_agent(name, callback)
    return orch


def test_a_dependency_feeds_the_dependent_and_orders_the_output():
    seen = {}

    def researcher(text):
        seen["researcher"] = text
        return "facts"

    def writer(text):
        seen["writer"] = text
        return "story"

    orch = orchestrator(researcher=researcher, writer=writer)
    orch.add_route("always", "writer")
    orch.add_route("always", "researcher")
    orch.add_dependency("writer", "researcher")
    result = orch.orchestrate("topic")
    assert list(result) == ["final_output", "total_iterations", "total_tokens", "duration_ms", "agent_results"]
    assert seen == {"researcher": "topic", "writer": "facts"}
    assert result["final_output"] == "--- researcher ---\nfacts\n\n--- writer ---\nstory"
    assert (result["total_iterations"], result["total_tokens"]) == (2, 0)
    assert list(result["agent_results"]) == ["researcher", "writer"]
    assert result["agent_results"]["writer"]["response"] == "story"


def test_one_selected_agent_answers_alone():
    orch = orchestrator(researcher=lambda t: "r", writer=lambda t: "w:" + t)
    orch.add_route("always", "writer")
    orch.add_route("always", "writer")
    orch.add_route("always", "nobody")
    orch.add_dependency("writer", "researcher")  # not selected: ignored
    result = orch.orchestrate(input="topic")
    assert (result["final_output"], result["total_iterations"]) == ("w:topic", 1)


@pytest.mark.parametrize("answer, selected", [(True, True), (False, False), (1, False), ("yes", False),
                                              (ZeroDivisionError, False)])
def test_predicates_select_only_on_true(answer, selected):
    calls = []

    def predicate(text):
        calls.append(text)
        if answer is ZeroDivisionError:
            raise ZeroDivisionError
        return answer

    orch = orchestrator(picked=lambda t: "picked", fallback=lambda t: "fallback")
    orch.add_custom_route(predicate, "picked")
    orch.add_route("always", "fallback")
    result = orch.orchestrate("in")
    assert ("picked" in result["agent_results"]) is selected
    assert calls == ["in"]


def test_configuration_failures():
    empty = MultiAgentOrchestrator()
    empty.add_route("always", "x")
    with pytest.raises(RuntimeError) as info:
        empty.orchestrate("t")
    assert str(info.value) == "orchestration failed: configuration error: no agents registered in orchestrator"
    unrouted = orchestrator(a=lambda t: t)
    with pytest.raises(RuntimeError) as info:
        unrouted.orchestrate("t")
    assert str(info.value) == "orchestration failed: configuration error: no routes matched the input"
    calls = []
    cyclic = orchestrator(a=lambda t: calls.append("a") or "a", b=lambda t: calls.append("b") or "b")
    for name in "ab":
        cyclic.add_route("always", name)
    cyclic.add_dependency("a", "b")
    cyclic.add_dependency("b", "a")
    with pytest.raises(RuntimeError) as info:
        cyclic.orchestrate("t")
    assert str(info.value).startswith("orchestration failed: configuration error: circular dependency")
    assert calls == []


def test_an_agent_failure_fails_the_orchestration():
    orch = orchestrator(bad=lambda t: 7)
    orch.add_route("always", "bad")
    with pytest.raises(RuntimeError) as info:
        orch.orchestrate("t")
    assert str(info.value).startswith("orchestration failed: tool execution error: callback must return str: 'int'")


@pytest.mark.parametrize("condition, template", [
    ("regex:^a", BLOCKED), ("contains:word", BLOCKED), ("contains", UNKNOWN), ("Always", UNKNOWN), ("", UNKNOWN),
])
def test_route_conditions(condition, template):
    with pytest.raises(ValueError) as info:
        MultiAgentOrchestrator().add_route(condition, "a")
    assert str(info.value) == template.format('"' + condition + '"')


def test_the_concurrency_limit_bounds_a_layer():
    running, peak, lock = [0], [0], threading.Lock()

    def make(name):
        def agent(text):
            with lock:
                running[0] += 1
                peak[0] = max(peak[0], running[0])
            time.sleep(0.05)  # the lock is held: agents of a layer take turns anyway
            with lock:
                running[0] -= 1
            return name
        return agent

    orch = orchestrator(**{n: make(n) for n in ("a", "b", "c")})
    for name in "abc":
        orch.add_route("always", name)
    orch.set_concurrency_limit(0)
    result = orch.orchestrate("t")
    assert sorted(result["agent_results"]) == ["a", "b", "c"] and peak[0] == 1
    with pytest.raises(OverflowError):
        orch.set_concurrency_limit(-1)


def test_registration_and_the_borrow_error_during_a_run():
    entered, release = threading.Event(), threading.Event()

    def slow(text):
        entered.set()
        release.wait(5)
        return "slow"

    orch = orchestrator(slow=slow, other=lambda t: t)
    orch.add_agent("slow", slow, description="again")
    assert (orch.agent_count, orch.agent_names, repr(orch)) == (2, ["slow", "other"], "MultiAgentOrchestrator(agents=2)")
    orch.add_route("always", "slow")
    runner = threading.Thread(target=orch.orchestrate, args=("t",))
    runner.start()
    try:
        assert entered.wait(5)
        with pytest.raises(RuntimeError) as info:
            orch.add_route("always", "other")
        assert str(info.value) == "Already borrowed"
    finally:
        release.set()
        runner.join()
    with pytest.warns(DeprecationWarning, match="MultiAgentOrchestrator.orchestrate"):
        orch.orchestrate(input_text="t")
    with pytest.raises(TypeError):
        orch.orchestrate()
