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
    (MapReduceAgent, "concat", ["a", ValueError("x")], "a"),
    (EnsembleAgent, "best_score", ["abc", "xyz", "ab"], "abc"),
    (MapReduceAgent, lambda responses: "|".join(responses), ["a", ValueError("x"), "c"], "a|c"),
])
def test_reducers(cls, reducer, answers, expected):
    result = run(cls, answers, reducer=reducer)
    assert result["response"] == expected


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
