"""A Python callable as the reducer of the fan-out agents: one callable shared by several
agents running at once on their own threads, what it is handed, and the result it makes."""

import gc
import threading
import weakref

import pytest

from verided._verided import EnsembleAgent, MapReduceAgent, WorkerAgent

_IDS = iter(range(100_000))


def _worker(answer):
    def callback(task):
        if isinstance(answer, Exception):
            raise answer
        return answer
    return WorkerAgent(f"cr{next(_IDS):05d}", callback)


def test_one_callable_reduces_for_several_agents_at_once():
    calls, calls_lock = [], threading.Lock()

    def reducer(responses):
        with calls_lock:
            calls.append(list(responses))
        return "|".join(responses)

    agents = []
    for i in range(6):
        cls = EnsembleAgent if i % 2 else MapReduceAgent
        agent = cls(f"group{i}", reducer=reducer, fail_fast=False)
        add = agent.add_member if cls is EnsembleAgent else agent.add_worker
        for answer in (f"{i}a", ValueError("lost"), f"{i}c"):
            add(_worker(answer))
        agents.append(agent)

    results, errors = [None] * len(agents), []
    start = threading.Barrier(len(agents))

    def drive(index):
        try:
            start.wait(5)
            for _ in range(5):
                results[index] = agents[index].run("task")
        except Exception as exc:  # surfaced below
            errors.append(exc)

    threads = [threading.Thread(target=drive, args=(i,)) for i in range(len(agents))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert not errors
    assert all(not t.is_alive() for t in threads)
    assert len(calls) == 5 * len(agents)
    for i, result in enumerate(results):
        # The run went on past the failing member, which the result lists; the others keep
        # member order.
        assert result["response"] == f"{i}a|{i}c"
        assert (result["finish_reason"], result["members_answered"]) == ("partial", 2)
        assert [f["position"] for f in result["failed_members"]] == [1]
        assert (result["prompt_tokens"], result["completion_tokens"], result["iterations"]) == (0, 0, 1)
        assert result["total_tokens"] == 0
        assert result["tool_calls_made"] == 0


def test_each_run_gets_a_new_session():
    agent = MapReduceAgent("ids", reducer=lambda responses: responses[0])
    agent.add_worker(_worker("x"))
    first, second = agent.run("t"), agent.run("t")
    assert first["response"] == second["response"] == "x"
    if "session_id" in first:
        assert first["session_id"] != second["session_id"]


class _Recorder:
    """A reducer that remembers what it was handed; weakly referable."""

    def __init__(self, answer):
        self.answer, self.calls = answer, []

    def __call__(self, responses):
        self.calls.append(list(responses))
        if isinstance(self.answer, Exception):
            raise self.answer
        return self.answer


@pytest.mark.parametrize("cls", [EnsembleAgent, MapReduceAgent])
@pytest.mark.parametrize("answer, members, handed, message", [
    ("ok", ["a", ValueError("lost"), "c"], [["a", "c"]], None),
    ("ok", [ValueError("first"), ValueError("second")], [],
     "tool execution error: Python callback failed: ValueError: first"),
    (42, ["a"], [["a"]], "tool execution error: reducer must return str: 'int' object is not an instance of 'str'"),
    (ValueError("bad"), ["a"], [["a"]], "tool execution error: reducer callback failed: ValueError: bad"),
])
def test_what_the_callable_is_handed_and_its_failures(cls, answer, members, handed, message):
    reducer = _Recorder(answer)
    agent = cls("g", reducer=reducer, fail_fast=False)
    add = agent.add_member if cls is EnsembleAgent else agent.add_worker
    for member in members:
        add(_worker(member))
    prefix = "ensemble run failed: " if cls is EnsembleAgent else "map-reduce run failed: "
    if message is None:
        result = agent.run("t")
        assert result["response"] == "ok"
        assert result["finish_reason"] == ("partial" if len(handed[0]) < len(members) else "stop")
    else:
        with pytest.raises(RuntimeError) as info:
            agent.run("t")
        assert str(info.value) == prefix + message
    assert reducer.calls == handed


def test_the_callable_is_released_with_its_agents():
    reducer = _Recorder("done")
    ref = weakref.ref(reducer)
    agents = [EnsembleAgent("a", reducer=reducer), MapReduceAgent("b", reducer=reducer)]
    agents[0].add_member(_worker("x"))
    agents[1].add_worker(_worker("y"))
    threads = [threading.Thread(target=agent.run, args=("t",)) for agent in agents]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert sorted(reducer.calls) == [["x"], ["y"]]
    del agents, threads, reducer
    gc.collect()
    EnsembleAgent("again")  # a binding call applies any reference drop queued off the interpreter lock
    assert ref() is None


def test_the_class_docstrings_say_the_token_parts_under_count():
    for cls in (EnsembleAgent, MapReduceAgent):
        assert "so adding the two parts under-counts" in " ".join(cls.__doc__.split())
