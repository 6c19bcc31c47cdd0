import json
import os
import threading

import pytest

import verided._verided as v

PAYOUTS = [0.0, 0.5, 1.0]


def payout_env(length=4):
    """Arm i pays PAYOUTS[i]; an episode terminates after `length` steps."""
    state = {"steps": 0}

    def reset(seed):
        state["steps"] = 0
        return 0, None

    def step(arm):
        state["steps"] += 1
        return {"observation": 0, "reward": PAYOUTS[arm], "terminated": state["steps"] >= length,
                "truncated": False}

    return v.callable_environment(reset, step, 1, len(PAYOUTS))


def test_train_save_load_evaluate(tmp_path):
    life = v.RlLifecycleProtocol(tenant_id="t1")
    assert (life.algorithm, life.framework) == ("epsilon-greedy-bandit", "verided-rl-native")
    ref = life.train(payout_env(), str(tmp_path), 400, hyperparameters={"epsilon": 0.3})
    assert ref.verify() is None
    assert (ref.algorithm, ref.framework, ref.version, ref.tenant_id) == (
        "epsilon-greedy-bandit", "verided-rl-native", "1", "t1")
    assert ref.policy_class == "verided_rl::EpsilonGreedyBandit"
    assert ref.path.startswith(str(tmp_path / "native-bandit"))
    assert f'"sha":"{ref.sha}"' in ref.to_canonical_json()
    assert repr(ref) == f'PolicyArtifactRef(algorithm="epsilon-greedy-bandit", framework="verided-rl-native", sha={ref.sha[:8]}\u2026)'
    body = json.loads(open(ref.path).read())
    assert list(body) == ["algorithm", "n_arms", "values", "counts", "epsilon", "seed"]
    assert body["seed"] == 42 and body["epsilon"] == 0.3 and sum(body["counts"]) == 400

    result = life.evaluate(payout_env(), 3)
    assert result == {"n_episodes": 3, "episode_reward_mean": 4.0, "episode_reward_std": 0.0,
                      "episode_length_mean": 4.0, "n_terminated": 3}
    assert list(result) == ["n_episodes", "episode_reward_mean", "episode_reward_std",
                            "episode_length_mean", "n_terminated"]

    saved = life.save(str(tmp_path / "x" / "y.json"))
    assert json.loads(open(saved.path).read())["epsilon"] == 0.3  # the bandit's own rate
    other = v.RlLifecycleProtocol()
    assert other.load(saved) is None
    assert other.evaluate(payout_env(), 1)["episode_reward_mean"] == 4.0

    # Equal seeds give equal policies; seed=None trains unseeded.
    twin = v.RlLifecycleProtocol().train(payout_env(), str(tmp_path), 400, hyperparameters={"epsilon": 0.3})
    assert json.loads(open(twin.path).read())["values"] == body["values"]
    unseeded = v.RlLifecycleProtocol().train(payout_env(), str(tmp_path), 10, seed=None)
    assert json.loads(open(unseeded.path).read())["seed"] is None


@pytest.mark.parametrize("hyper, epsilon", [
    ({"epsilon": 1}, 1.0), ({"epsilon": True}, 1.0), ({"epsilon": float("nan")}, 0.1),
    ({"epsilon": float("inf")}, 0.1), ({"epsilon": "0.5"}, 0.1), ({"other": 3}, 0.1),
])
def test_epsilon_hyperparameter(tmp_path, hyper, epsilon):
    ref = v.RlLifecycleProtocol().train(payout_env(), str(tmp_path), 5, hyperparameters=hyper)
    assert json.loads(open(ref.path).read())["epsilon"] == epsilon


def test_refusals(tmp_path):
    life = v.RlLifecycleProtocol()
    with pytest.raises(ValueError, match="^hyperparameter eps must be float, str, or bool$"):
        life.train(payout_env(), str(tmp_path), 5, hyperparameters={"eps": [1]})
    with pytest.raises(TypeError):
        life.train(payout_env(), str(tmp_path), 5, hyperparameters={1: 0.5})
    with pytest.raises(RuntimeError, match="^algorithm error: TrainingConfig.total_timesteps must be > 0$"):
        life.train(payout_env(), str(tmp_path), 0)
    with pytest.raises(OverflowError):
        life.train(payout_env(), str(tmp_path), -1)
    with pytest.raises(RuntimeError, match="^algorithm error: save\\(\\) called before train\\(\\)/load\\(\\)"):
        life.save(str(tmp_path / "p.json"))
    with pytest.raises(RuntimeError, match="^algorithm error: n_episodes must be > 0$"):
        life.evaluate(payout_env(), 0)
    with pytest.raises(OverflowError):
        life.evaluate(payout_env(), 2**32)
    with pytest.raises(TypeError):
        life.load("not a ref")
    with pytest.raises(TypeError):
        v.PolicyArtifactRef()
    ref = life.train(payout_env(), str(tmp_path), 5)
    os.remove(ref.path)
    with pytest.raises(RuntimeError, match="^algorithm error: failed to read artifact "):
        life.load(ref)

    def failing(arm):
        raise KeyError("boom")

    with pytest.raises(ValueError):
        life.train(v.callable_environment(lambda s: (0, None), failing, 1, 2), str(tmp_path), 5)


def test_reentry_and_threads(tmp_path):
    life = v.RlLifecycleProtocol()
    seen = []

    def step(arm):
        try:
            life.evaluate(payout_env(), 1)
        except RuntimeError as e:
            seen.append(str(e))
        return {"observation": 0, "reward": 1.0, "terminated": True, "truncated": False}

    life.train(v.callable_environment(lambda s: (0, None), step, 1, 2), str(tmp_path), 1)
    assert seen == ["Already borrowed"]

    caught = []

    def other_thread():
        try:
            life.algorithm
        except BaseException as e:  # the unrecoverable-failure type is not an Exception
            caught.append(e)

    t = threading.Thread(target=other_thread)
    t.start()
    t.join()
    assert not isinstance(caught[0], Exception)
    assert "_verided::rl::PyRlLifecycleProtocol is unsendable, but sent to another thread" in str(caught[0])


@pytest.mark.parametrize("n_arms", [2**24 + 1, 2**62, 2**64 - 1])
def test_policy_file_with_more_arms_than_memory_is_refused(tmp_path, n_arms):
    # The reference's fingerprint covers the reference, not the file: a file changed after
    # saving is read as it is, and its arm count must not size storage beyond the bound.
    life = v.RlLifecycleProtocol()
    ref = life.train(payout_env(), str(tmp_path), 5)
    body = json.loads(open(ref.path).read())
    body["n_arms"] = n_arms
    with open(ref.path, "w") as f:
        f.write(json.dumps(body))
    with pytest.raises(RuntimeError, match=f"^algorithm error: EpsilonGreedyBandit supports at most 16777216 arms, got {n_arms}$"):
        v.RlLifecycleProtocol().load(ref)
