import threading

import pytest

import verided._verided as v

DEFAULT_PICTURE = "XFFF\nFHFH\nFFFH\nHFFG\n"


def test_frozen_lake_basics():
    env = v.frozen_lake()
    assert env.render() == DEFAULT_PICTURE
    assert env.reset() == (0, {})
    assert env.observation_space() == {"kind": "discrete", "n": 16}
    assert env.action_space() == {"kind": "discrete", "n": 4}
    step = env.step(1)
    assert list(step) == ["observation", "reward", "terminated", "truncated", "info"]
    assert step == {"observation": 4, "reward": 0.0, "terminated": False, "truncated": False, "info": {}}
    assert env.step(2)["terminated"] is True
    env.reset()
    assert env.step(0)["observation"] == 0 and env.step(3)["observation"] == 0
    assert env.step(True)["observation"] == 4  # a bool is the action 1 (down)


def test_frozen_lake_truncates_at_its_step_limit():
    env = v.frozen_lake()
    env.reset()
    flags = [env.step(0)["truncated"] for _ in range(161)]
    assert flags[158] is False and flags[159] is True and flags[160] is True


@pytest.mark.parametrize("action, message", [
    (4, "FrozenLake action must be 0-3, got 4"),
    ([0.5], "FrozenLake requires a Discrete action (0-3)"),
    ("up", "expected int (discrete) or list[float] (box), got str"),
    (-1, "expected int (discrete) or list[float] (box), got int"),
])
def test_frozen_lake_refusals(action, message):
    env = v.frozen_lake()
    with pytest.raises(ValueError) as raised:
        env.step(action)
    assert str(raised.value) == message
    assert env.render() == DEFAULT_PICTURE


def test_slippery_runs_repeat_per_seed():
    def run(env, seed):
        env.reset(seed=seed)
        seen = []
        for i in range(60):
            out = env.step(i % 4)
            seen.append(out["observation"])
            if out["terminated"]:
                env.reset()
        return seen

    a, b = v.frozen_lake(slippery=True), v.frozen_lake(slippery=True)
    assert run(a, 11) == run(b, 11)
    assert run(a, 11) != run(a, 12)
    with pytest.raises(OverflowError):
        a.reset(seed=-1)


def test_cliff_walking():
    env = v.cliff_walking()
    assert env.reset(seed=3) == (36, {})
    assert env.step(1) == {"observation": 36, "reward": -100.0, "terminated": True, "truncated": False, "info": {}}
    assert env.step(0)["observation"] == 24
    assert env.render() == "............\n............\nX...........\nSCCCCCCCCCCG\n"
    with pytest.raises(ValueError, match="^CliffWalking action must be 0-3, got 7$"):
        env.step(7)


def test_callable_environment_round_trip():
    seen = []

    def reset(seed):
        seen.append(seed)
        return 3, {"k": 5}

    def step(action):
        seen.append(action)
        return {"observation": [1.0, 2], "reward": 1, "terminated": 1, "truncated": True, "info": {"x": 1}}

    env = v.callable_environment(reset, step, 4, 2)
    assert env.reset(seed=5) == (3, {"k": '"5"'})
    env.reset()
    env.reset(seed=2**64 - 1)
    assert seen == [5, -1, -1]
    assert env.step(1) == {"observation": [1.0, 2.0], "reward": 1.0, "terminated": False, "truncated": True,
                           "info": {}}
    assert env.render() is None
    assert env.observation_space() == {"kind": "discrete", "n": 4}


@pytest.mark.parametrize("reset_result, message", [
    ([1, None], "reset() must return (obs, info) tuple: "),
    ((1,), "reset() must return a 2-tuple (obs, info), got len=1"),
    (("x", None), "reset() observation conversion: "),
    ((1, [1]), "reset() info must be dict or None: "),
])
def test_callable_reset_faults(reset_result, message):
    env = v.callable_environment(lambda seed: reset_result, lambda a: {}, 2, 2)
    with pytest.raises(ValueError) as raised:
        env.reset()
    assert str(raised.value).startswith(message)


@pytest.mark.parametrize("step_result, message", [
    ([], "step() must return a dict: "),
    ({"reward": 1.0}, "step() dict missing 'observation'"),
    ({"observation": 1}, "step() dict missing 'reward'"),
    ({"observation": 1, "reward": "high"}, "step() reward must be float: "),
    ({"observation": "o", "reward": 1.0}, "step() observation conversion: "),
])
def test_callable_step_faults(step_result, message):
    env = v.callable_environment(lambda seed: (0, None), lambda a: step_result, 2, 2)
    with pytest.raises(ValueError) as raised:
        env.step(0)
    assert str(raised.value).startswith(message)


def test_callable_environment_errors():
    def failing(action):
        raise KeyError("boom")
    env = v.callable_environment(lambda seed: (0, None), failing, 2, 2)
    with pytest.raises(ValueError, match="^step\\(\\) callback raised: KeyError: 'boom'$"):
        env.step(0)
    with pytest.raises(ValueError, match="^observation_space_n must be > 0 \\(discrete\\)$"):
        v.callable_environment(lambda s: (0, None), lambda a: {}, 0, 0)
    with pytest.raises(ValueError, match="^action_space_n must be > 0 \\(discrete\\)$"):
        v.callable_environment(lambda s: (0, None), lambda a: {}, 1, 0)
    with pytest.raises(TypeError):
        v.EnvHandle()


def test_callback_reentering_its_own_handle_is_refused():
    holder = {}

    def step(action):
        holder["env"].step(0)
        return {"observation": 0, "reward": 0.0}

    env = v.callable_environment(lambda seed: (0, None), step, 2, 2)
    holder["env"] = env
    with pytest.raises(ValueError, match="re-entered from its own callback"):
        env.step(0)
    env.reset()  # the handle is still usable


def test_handle_is_shared_between_threads():
    gate = threading.Event()
    order = []

    def step(action):
        order.append("start")
        gate.wait(5)
        order.append("end")
        return {"observation": 0, "reward": 0.0}

    env = v.callable_environment(lambda seed: (0, None), step, 2, 2)
    worker = threading.Thread(target=env.step, args=(0,))
    worker.start()
    while not order:
        pass
    other = threading.Thread(target=env.reset)
    other.start()  # waits for the mutex without holding the interpreter lock
    gate.set()
    worker.join(120)  # only a hang reaches these limits
    other.join(120)
    assert not worker.is_alive() and not other.is_alive()
