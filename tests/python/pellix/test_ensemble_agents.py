"""EnsembleAgent and MapReduceAgent: reducers by name and by callable, member order in both
modes, failing members, the empty refusal, the reprs and the borrow error during a run."""

import threading
import time

import pytest

from verided._verided import EnsembleAgent, MapReduceAgent, WorkerAgent

NAMES = iter(f"w{i:03d}" for i in range(10_000))


def worker(answer, delay=0.0):
    def callback(task):
        time.sleep(delay)
        if isinstance(answer, Exception):
            raise answer
        return answer
    return WorkerAgent(next(NAMES), callback)


def run(cls, answers, **kwargs):
    agent = cls("group", **kwargs)
    add = agent.add_member if cls is EnsembleAgent else agent.add_worker
    for answer in answers:
        add(answer if isinstance(answer, WorkerAgent) else worker(answer))
    return agent.run("task")


@pytest.mark.parametrize("cls, reducer, answers, expected", [
    (EnsembleAgent, None, ["yes", "no", "no"], "no"),
    (EnsembleAgent, "vote", ["yes", "no"], "yes"),
    (EnsembleAgent, "majority_vote", ["Yes", "yes", "yes"], "yes"),
    (MapReduceAgent, None, ["a", "b"], "a\nb"),
    (EnsembleAgent, "best_score", ["abc", "xyz", "ab"], "abc"),
    (MapReduceAgent, lambda responses: "|".join(responses), ["a", "c"], "a|c"),
])
def test_reducers(cls, reducer, answers, expected):
    result = run(cls, answers, reducer=reducer)
    assert result["response"] == expected
    assert (result["finish_reason"], result["members_asked"], result["members_answered"],
            result["failed_members"]) == ("stop", len(answers), len(answers), [])


CALLBACK_FAILED = "tool execution error: Python callback failed: ValueError: "


@pytest.mark.parametrize("parallel", [True, False])
@pytest.mark.parametrize("cls, reducer, answers, prefix", [
    (EnsembleAgent, "majority_vote", [ValueError("down"), "approve", ValueError("gone")], "ensemble run failed: "),
    (MapReduceAgent, "concat", ["a", ValueError("down"), "c"], "map-reduce run failed: "),
    (MapReduceAgent, lambda responses: "|".join(responses), ["a", ValueError("down")], "map-reduce run failed: "),
])
def test_a_failed_member_fails_the_run_unless_the_run_goes_on(parallel, cls, reducer, answers, prefix):
    with pytest.raises(RuntimeError) as info:
        run(cls, answers, reducer=reducer, parallel=parallel)
    assert str(info.value) == prefix + CALLBACK_FAILED + "down"
    # Going on: the answer of the members that answered, and the result says who did not.
    result = run(cls, answers, reducer=reducer, parallel=parallel, fail_fast=False)
    survivors = [a for a in answers if isinstance(a, str)]
    failed = [(i, str(a)) for i, a in enumerate(answers) if isinstance(a, Exception)]
    assert result["finish_reason"] == "partial"
    assert (result["members_asked"], result["members_answered"]) == (len(answers), len(survivors))
    assert [(f["position"], f["error"]) for f in result["failed_members"]] == \
        [(i, CALLBACK_FAILED + text) for i, text in failed]
    assert all(f["member"].startswith("w") for f in result["failed_members"])
    if cls is EnsembleAgent:
        assert result["response"] == "approve"
    else:
        assert result["response"] in ("a\nc", "a")


def test_fail_fast_takes_a_bool_only():
    for cls in (EnsembleAgent, MapReduceAgent):
        with pytest.raises(TypeError, match="fail_fast"):
            cls("group", fail_fast=0)
        assert "fail_fast" in cls.__doc__


@pytest.mark.parametrize("parallel", [True, False])
def test_outcomes_keep_member_order(parallel):
    # The first member finishes last; concatenation still follows member order.
    answers = [worker("slow", 0.2), worker("fast")]
    assert run(MapReduceAgent, answers, parallel=parallel)["response"] == "slow\nfast"


def test_a_worker_added_twice_votes_twice():
    twice = worker("b")
    assert run(EnsembleAgent, ["a", twice, twice])["response"] == "b"


@pytest.mark.parametrize("cls, prefix", [(EnsembleAgent, "ensemble run failed: "),
                                         (MapReduceAgent, "map-reduce run failed: ")])
def test_every_member_failing_reports_the_first_error(cls, prefix):
    with pytest.raises(RuntimeError) as info:
        run(cls, [ValueError("first"), ValueError("second")])
    assert str(info.value) == prefix + "tool execution error: Python callback failed: ValueError: first"


def test_callable_reducer_failures():
    with pytest.raises(RuntimeError) as info:
        run(MapReduceAgent, ["a"], reducer=lambda responses: 5)
    assert str(info.value).startswith("map-reduce run failed: tool execution error: reducer must return str: 'int'")
    with pytest.raises(RuntimeError) as info:
        run(EnsembleAgent, ["a"], reducer=lambda responses: 1 / 0)
    assert str(info.value).startswith(
        "ensemble run failed: tool execution error: reducer callback failed: ZeroDivisionError")


@pytest.mark.parametrize("reducer, message", [
    ("Vote", 'unknown reducer "Vote"; use "concat", "majority_vote", "best_score", or a callable (list[str]) -> str'),
    ("", 'unknown reducer ""; use "concat", "majority_vote", "best_score", or a callable (list[str]) -> str'),
    (42, "reducer must be a built-in name string or a callable (list[str]) -> str"),
])
def test_reducer_refusals(reducer, message):
    for cls in (EnsembleAgent, MapReduceAgent):
        with pytest.raises(ValueError) as info:
            cls("group", reducer=reducer)
        assert str(info.value) == message


def test_construction_and_empty_runs():
    with pytest.raises(TypeError, match="parallel"):
        EnsembleAgent("group", parallel=1)
    ensemble, mapper = EnsembleAgent("e\"x"), MapReduceAgent("m", parallel=False)
    assert repr(ensemble) == 'EnsembleAgent(name="e\\"x", members=0, parallel=true)'
    assert repr(mapper) == 'MapReduceAgent(name="m", workers=0, parallel=false)'
    with pytest.raises(RuntimeError) as info:
        ensemble.run("t")
    assert str(info.value) == "ensemble has no members; call add_member() before run()"
    with pytest.raises(RuntimeError) as info:
        mapper.run(input="t")
    assert str(info.value) == "map-reduce has no workers; call add_worker() before run()"
    with pytest.raises(TypeError, match="worker"):
        mapper.add_worker("w")
    mapper.add_worker(worker("a"))
    assert (ensemble.member_count, mapper.worker_count) == (0, 1)


def test_adding_during_a_run_gets_the_borrow_error():
    entered, release = threading.Event(), threading.Event()

    def slow(task):
        entered.set()
        release.wait(5)
        return "done"

    ensemble = EnsembleAgent("group")
    ensemble.add_member(WorkerAgent("slowpoke", slow))
    runner = threading.Thread(target=ensemble.run, args=("t",))
    runner.start()
    try:
        assert entered.wait(5)
        with pytest.raises(RuntimeError) as info:
            ensemble.add_member(worker("x"))
        assert str(info.value) == "Already borrowed"
        assert ensemble.member_count == 1
    finally:
        release.set()
        runner.join()


def test_members_whose_answer_the_provider_refused_fail_the_vote():
    # Two of three members ask a model that refuses; the survivor's 'approve' is no verdict.
    from verided._verided import Agent, AgentConfig, LlmClient, LlmDeployment
    from support.llm_fake import LlmFakeServer
    refusal = {"id": "r", "object": "chat.completion", "model": "m", "choices": [
        {"index": 0, "finish_reason": "stop", "message": {"role": "assistant", "content": None, "refusal": "No."}}]}
    refused = 'the model refused to answer (finish reason "refusal"): No.'
    with LlmFakeServer() as fake:
        client = LlmClient.from_deployment(LlmDeployment.docker_model_runner_with_url(fake.url + "/v1"),
                                           ungoverned=True)

        def asks_the_model(task):
            return Agent(AgentConfig(model="m"), llm_client=client).run(task)["response"]

        for fail_fast in (True, False):
            for _ in range(2):
                fake.state.script(200, refusal)
            panel = EnsembleAgent("panel", reducer="majority_vote", parallel=False, fail_fast=fail_fast)
            panel.add_member(WorkerAgent(next(NAMES), asks_the_model))
            panel.add_member(WorkerAgent(next(NAMES), asks_the_model))
            panel.add_member(worker("approve"))
            if fail_fast:
                with pytest.raises(RuntimeError) as info:
                    panel.run("ship it?")
                assert refused in str(info.value)
                fake.state.scripted.clear()  # the second member never asked
                continue
            result = panel.run("ship it?")
            assert (result["response"], result["finish_reason"]) == ("approve", "partial")
            assert (result["members_asked"], result["members_answered"]) == (3, 1)
            assert [f["position"] for f in result["failed_members"]] == [0, 1]
            assert all(refused in f["error"] for f in result["failed_members"])
