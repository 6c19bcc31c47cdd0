"""Once-only dispatch: the first success for a key runs, every later dispatch replays the
kept JSON value, failures keep nothing, and two threads dispatching one key run one action."""

import threading
import time

import pytest

import verided._verided as native


class Counter:
    def __init__(self, value):
        self.calls = 0
        self.value = value

    def __call__(self):
        self.calls += 1
        return self.value


def test_first_runs_later_replay():
    engine = native.DelegateDispatchEngine()
    first, second = Counter({"b": 2, "a": (1, 2), "3": None, "big": 2**64 + 1}), Counter("other")
    out = engine.dispatch("k", first)
    assert (out.disposition, out.executed, first.calls) == ("executed", True, 1)
    assert out.value == {"3": None, "a": [1, 2], "b": 2, "big": 2**64 + 1} and list(out.value) == ["3", "a", "b", "big"]
    again = engine.dispatch(key="k", action=second)
    assert (again.disposition, again.executed, second.calls) == ("replayed_cached", False, 0)
    assert again.value == out.value
    assert engine.dispatch("k", "not callable").value == out.value
    assert repr(engine) == "DelegateDispatchEngine()"
    assert repr(out) == 'DelegateDispatchOutcome(disposition="executed")'
    assert repr(again) == 'DelegateDispatchOutcome(disposition="replayed_cached")'
    v = out.value
    v["b"] = 99
    assert out.value["b"] == 2 and engine.dispatch("k", second).value["b"] == 2
    with pytest.raises(TypeError):
        native.DelegateDispatchOutcome()


def test_none_is_kept():
    engine = native.DelegateDispatchEngine()
    assert engine.dispatch("n", lambda: None).value is None
    replay = engine.dispatch("n", lambda: 1)
    assert replay.value is None and replay.disposition == "replayed_cached"


def test_failures_keep_nothing():
    engine = native.DelegateDispatchEngine()
    error = ValueError("boom")

    def raises():
        raise error

    with pytest.raises(ValueError) as raised:
        engine.dispatch("k", raises)
    assert raised.value is error
    with pytest.raises(native.DelegateError, match="^value is not JSON-serializable: field 'x' is NaN"):
        engine.dispatch("k", lambda: {"x": float("nan")})
    with pytest.raises(TypeError, match="^the value is of Python type 'set'"):
        engine.dispatch("k", lambda: {1, 2})
    with pytest.raises(TypeError, match="dict keys must be strings"):
        engine.dispatch("k", lambda: {3: None})
    with pytest.raises(TypeError):
        engine.dispatch("k", 42)
    assert engine.dispatch("k", lambda: 7).disposition == "executed"


def test_keys_are_exact_and_engines_separate():
    engine, other = native.DelegateDispatchEngine(), native.DelegateDispatchEngine()
    for key in ["K", "k", " K", ""]:
        assert engine.dispatch(key, lambda: key).executed
    assert other.dispatch("K", lambda: 0).executed
    with pytest.raises(TypeError, match="key"):
        engine.dispatch(1, lambda: 0)


def test_nested_dispatch_of_the_same_key_on_the_owner_thread():
    engine = native.DelegateDispatchEngine()

    def outer():
        inner = engine.dispatch("k", lambda: "inner")
        assert inner.disposition == "executed" and inner.value == "inner"
        return "outer"

    out = engine.dispatch("k", outer)
    assert (out.value, out.disposition) == ("inner", "executed")


@pytest.mark.parametrize("first_fails", [False, True])
def test_two_threads_dispatching_one_key_run_one_action(first_fails):
    engine = native.DelegateDispatchEngine()
    started, calls, outcomes = threading.Event(), [], {}

    def slow():
        calls.append("slow")
        started.set()
        time.sleep(0.2)  # releases the interpreter lock
        if first_fails:
            raise RuntimeError("first run failed")
        return "slow"

    def fast():
        calls.append("fast")
        return "fast"

    def run_slow():
        try:
            outcomes["slow"] = engine.dispatch("key", slow)
        except RuntimeError as e:
            outcomes["slow"] = e

    t = threading.Thread(target=run_slow)
    t.start()
    started.wait()
    outcomes["fast"] = engine.dispatch("key", fast)
    t.join()
    if first_fails:
        assert calls == ["slow", "fast"]
        assert isinstance(outcomes["slow"], RuntimeError)
        assert (outcomes["fast"].value, outcomes["fast"].disposition) == ("fast", "executed")
    else:
        assert calls == ["slow"]
        assert (outcomes["slow"].value, outcomes["slow"].disposition) == ("slow", "executed")
        assert (outcomes["fast"].value, outcomes["fast"].disposition) == ("slow", "replayed_cached")


def test_many_threads_one_key_exactly_once():
    engine = native.DelegateDispatchEngine()
    calls = []
    barrier = threading.Barrier(8)

    def action():
        calls.append(1)
        time.sleep(0.05)
        return len(calls)

    results = []

    def worker():
        barrier.wait()
        results.append(engine.dispatch("once", action))

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(calls) == 1
    assert sorted(r.disposition for r in results) == ["executed"] + ["replayed_cached"] * 7
    assert {r.value for r in results} == {1}
