import pytest

import verided._verided as v


def test_epsilon_schedule():
    s = v.EpsilonSchedule(1.0, 0.0, 10)
    assert repr(s) == "EpsilonSchedule(current=1.0000)"
    values = [s.get_and_step() for _ in range(12)]
    assert values[:3] == [1.0, 0.9, 0.8] and values[7] == 0.30000000000000004
    assert values[10:] == [0.0, 0.0]
    s.reset()
    assert s.current() == 1.0
    assert v.EpsilonSchedule(1.0, 0.1, 0).current() == pytest.approx(0.1)


def test_fresh_agents_and_greedy_choice():
    for cls, name in ((v.QLearning, "QLearning"), (v.Sarsa, "Sarsa")):
        agent = cls(0.5, 0.9, v.EpsilonSchedule(0.0, 0.0, 1), seed=1)
        assert repr(agent) == f"{name}(entries=0)"
        assert agent.q_value(3, 1) == 0.0 and agent.q_table() == {}
        assert agent.act(0, 4) == 3 and agent.best_action(0, 4) == 3
        assert agent.best_action(0, 0) == 0 == agent.best_action(0, 1)
        with pytest.raises(RuntimeError, match="^algorithm error: act requires num_actions > 0$"):
            agent.act(0, 0)
    with pytest.raises(TypeError):
        v.QLearning(0.5, 0.9, "eps")


def test_updates_and_experience_record():
    e = v.TabularExperience(0, 1, 1.0, 2, True, 4)
    assert repr(e) == "TabularExperience(state=0, action=1, reward=1, next_state=2, done=true)"
    assert e.next_action is None and e.num_actions == 4
    with pytest.raises(TypeError):
        v.TabularExperience(0, 1, 1.0, 2, 1, 4)
    q = v.QLearning(0.5, 0.9, v.EpsilonSchedule(0.0, 0.0, 1), seed=1)
    q.update(e)
    assert q.q_table() == {(0, 1): 0.5}
    s = v.Sarsa(0.5, 0.9, v.EpsilonSchedule(0.0, 0.0, 1), seed=1)
    s.update(v.TabularExperience(3, 0, 4.0, 3, True, 2))
    s.update(v.TabularExperience(1, 1, 0.0, 3, False, 2))
    assert s.q_value(1, 1) == pytest.approx(0.9 * 2.0 * 0.5)
    with pytest.raises(TypeError):
        q.update((0, 1, 1.0, 2, True, 4))


def test_agent_copies_its_schedule():
    schedule = v.EpsilonSchedule(1.0, 1.0, 5)
    agent = v.QLearning(0.5, 0.9, schedule, seed=7)
    schedule.get_and_step()
    twin = v.QLearning(0.5, 0.9, v.EpsilonSchedule(1.0, 1.0, 5), seed=7)
    assert [agent.act(0, 4) for _ in range(30)] == [twin.act(0, 4) for _ in range(30)]


def test_train_on_frozen_lake_is_reproducible():
    def run():
        env = v.frozen_lake(slippery=True)
        agent = v.QLearning(0.5, 0.95, v.EpsilonSchedule(1.0, 0.05, 20000), seed=4)
        stats = v.train_tabular(env, agent, 300, seed=9)
        return stats, agent.q_table()

    stats, table = run()
    again, table_again = run()
    assert len(stats) == 300 and stats.episode_lengths == again.episode_lengths and table == table_again
    assert all(isinstance(e, v.EpisodeStats) for e in stats.episodes)
    assert 0.0 <= stats.success_rate() <= 1.0
    assert stats.mean_length() == sum(stats.episode_lengths) / 300
    empty = v.train_tabular(v.frozen_lake(), v.Sarsa(0.5, 0.9, v.EpsilonSchedule(0.0, 0.0, 1)), 0)
    assert len(empty) == 0 and repr(empty) == "TrainingStats(episodes=0, mean_reward=0.000, success_rate=0.000)"


def test_run_episode_and_argument_faults():
    env = v.cliff_walking()
    agent = v.Sarsa(0.5, 0.9, v.EpsilonSchedule(0.0, 0.0, 1), seed=2)
    stats = v.run_tabular_episode(env, agent)
    assert stats.terminated is True and stats.total_reward == -(stats.steps - 1) - 100.0
    assert repr(stats).startswith("EpisodeStats(total_reward=")
    with pytest.raises(ValueError, match="^agent must be a QLearning or Sarsa instance$"):
        v.run_tabular_episode(env, 5)
    with pytest.raises(TypeError):
        v.run_tabular_episode(5, 5)
    with pytest.raises(TypeError):
        v.EpisodeStats()


def test_training_with_a_callback_that_reuses_the_handle_is_refused():
    holder = {}

    def step(action):
        holder["env"].reset()
        return {"observation": 0, "reward": 0.0, "terminated": True}

    env = v.callable_environment(lambda seed: (0, None), step, 2, 2)
    holder["env"] = env
    agent = v.QLearning(0.5, 0.9, v.EpsilonSchedule(0.0, 0.0, 1), seed=1)
    with pytest.raises(ValueError, match="re-entered from its own callback"):
        v.train_tabular(env, agent, 3)
