"""Journeys: steps with templates and required fields run on an Agent over the mock client,
the context and its keys, reply parsing, resume, the refusals and the reprs."""

import gc
import threading
import time

import pytest

from verided._verided import (Agent, AgentConfig, JourneyOrchestrator, JourneyResult, JourneyStep, LlmClient,
                              LlmDeployment)

from support.llm_fake import LlmFakeServer

from .test_workers_and_supervisors import PAIR, native_thread_count


def agent_answering(*replies):
    client = LlmClient.mock(list(replies))
    return Agent(AgentConfig(model="gpt-4o"), llm_client=client), client


def journey_of(*steps, name="onboarding"):
    journey = JourneyOrchestrator(name)
    for step in steps:
        journey.add_step(step)
    return journey


def test_context_propagates_from_step_to_step():
    agent, client = agent_answering("Sure.\nuser_name: Alice\n", "theme: dark")
    journey = journey_of(JourneyStep("greeting", "What is your name?", ["user_name"]),
                         JourneyStep("prefs", "Hello {greeting.user_name}, theme? {unknown.key}"))
    result = journey.run(agent)
    assert client.prompt_history == ["What is your name?", "Hello Alice, theme? {unknown.key}"]
    assert result.context == {
        "greeting.user_name": "Alice", "greeting.response": "Sure.\nuser_name: Alice\n",
        "prefs.theme": "dark", "prefs.response": "theme: dark"}
    assert (result.completed, result.step_count, result.step_names) == (True, 2, ["greeting", "prefs"])
    assert repr(result) == "JourneyResult(completed=true, steps=2)"
    assert (journey.name, journey.step_count) == ("onboarding", 2)  # a run leaves the journey as it was


def test_reply_lines_become_fields():
    reply = "  key  :  value  \nurl: http://x:8080/y\nempty:\n: no key\nno colon\ndup: 1\ndup: 2\ncr: yes\r\nresponse: mine"
    agent, _ = agent_answering(reply)
    context = journey_of(JourneyStep("s", "go")).run(agent).context
    assert context == {"s.key": "value", "s.url": "http://x:8080/y", "s.dup": "2", "s.cr": "yes",
                       "s.response": reply}  # the whole reply wins over a field named response


def test_a_missing_required_field_fails_the_journey():
    agent, _ = agent_answering("User_Name: Alice")
    with pytest.raises(RuntimeError) as info:
        journey_of(JourneyStep('gr"eet', "ask", ["user_name"])).run(agent)
    assert str(info.value) == ('journey failed: configuration error: step "gr\\"eet" missing required field '
                               '"user_name" in response: "User_Name: Alice"')


def test_resume_and_its_range():
    steps = [JourneyStep(n, "prompt " + n + " {a.response}") for n in ("a", "b", "c")]
    agent, client = agent_answering()
    result = journey_of(*steps).run(agent, {"a.response": "earlier", "kept": "x"}, 2)
    assert (result.step_names, client.prompt_history) == (["c"], ["prompt c earlier"])
    assert result.context["kept"] == "x"
    assert journey_of(*steps).run(agent, resume_from_step=None).step_count == 3
    assert journey_of(*steps).run(agent, resume_from_step=0).step_count == 3
    with pytest.raises(RuntimeError) as info:
        journey_of(*steps).run(agent, resume_from_step=3)
    assert str(info.value) == ("journey failed: configuration error: resume_from_step 3 is out of range: "
                               "journey has 3 steps (0-indexed)")
    with pytest.raises(OverflowError):
        journey_of(*steps).run(agent, resume_from_step=-1)


def test_a_journey_without_steps_fails_whatever_the_start():
    agent, _ = agent_answering()
    for start in (None, 0, 5):
        with pytest.raises(RuntimeError) as info:
            JourneyOrchestrator("empty").run(agent, resume_from_step=start)
        assert str(info.value) == ("journey failed: configuration error: journey has no steps: add at least one "
                                   "step before running")


def test_steps_reprs_and_signatures():
    step = JourneyStep('a"b', "t", ("x", 'y\n'))
    assert (step.name, step.prompt_template, step.required_fields) == ('a"b', "t", ["x", "y\n"])
    assert repr(step) == 'JourneyStep(name="a\\"b", required_fields=["x", "y\\n"])'
    assert JourneyStep("s", "t").required_fields == []
    assert repr(JourneyOrchestrator('j"1')) == 'JourneyOrchestrator(name="j\\"1", steps=0)'
    assert JourneyOrchestrator.run.__text_signature__ == "($self, agent, initial_context=None, resume_from_step=None)"
    with pytest.raises(TypeError):
        JourneyResult()


@pytest.mark.parametrize("call, name", [
    (lambda: JourneyStep(1, "t"), "name"),
    (lambda: JourneyStep("s", None), "prompt_template"),
    (lambda: JourneyStep("s", "t", "abc"), "required_fields"),
    (lambda: JourneyStep("s", "t", [1]), "required_fields"),
    (lambda: JourneyOrchestrator("j").add_step("step"), "step"),
    (lambda: JourneyOrchestrator("j").run(object()), "agent"),
    (lambda: JourneyOrchestrator("j").run(agent_answering()[0], {"k": 1}), "initial_context"),
    (lambda: JourneyOrchestrator("j").run(agent_answering()[0], [("k", "v")]), "initial_context"),
    (lambda: JourneyOrchestrator("j").run(agent_answering()[0], None, "1"), "resume_from_step"),
    (lambda: JourneyOrchestrator("j", governance=object(), role_address="D1-R1"), "governance"),
])
def test_argument_types(call, name):
    with pytest.raises(TypeError) as info:
        call()
    assert name in str(info.value) + "".join(getattr(info.value, "__notes__", []))


def test_the_governance_pair():
    with pytest.raises(ValueError) as info:
        JourneyOrchestrator("j", role_address="D1-R1")
    assert str(info.value) == PAIR


def test_add_step_during_a_run_gets_the_borrow_error():
    # A slow local server holds the run inside its first step.
    with LlmFakeServer() as fake:
        fake.state.delay = 0.3
        client = LlmClient.from_deployment(LlmDeployment.ollama(fake.url + "/v1"), ungoverned=True)
        agent = Agent(AgentConfig(model="llama3.2"), llm_client=client)
        journey = journey_of(JourneyStep("a", "first"), JourneyStep("b", "second {a.response}"))
        results = []
        worker = threading.Thread(target=lambda: results.append(journey.run(agent)))
        worker.start()
        deadline = time.monotonic() + 60  # only a hang reaches this limit
        while not fake.state.requests and time.monotonic() < deadline:
            time.sleep(0.005)
        with pytest.raises(RuntimeError) as info:
            journey.add_step(JourneyStep("late", "go"))
        worker.join()
    assert str(info.value) == "Already borrowed"
    assert results[0].context["b.response"] == "fake reply"
    assert [r.body["messages"][-1]["content"] for r in fake.state.requests] == ["first", "second fake reply"]
    journey.add_step(JourneyStep("late", "go"))  # free again once the run is over
    assert journey.step_count == 3


def test_runs_leave_no_thread():
    def run_one():
        agent, _ = agent_answering()
        assert journey_of(JourneyStep("s", "go")).run(agent).completed

    run_one()  # whatever the process keeps for good starts here
    gc.collect()
    time.sleep(0.2)
    before = native_thread_count()
    for _ in range(3):
        run_one()
    gc.collect()
    deadline = time.monotonic() + 60  # only a hang reaches this limit
    while native_thread_count() > before and time.monotonic() < deadline:
        time.sleep(0.02)
    assert native_thread_count() <= before
