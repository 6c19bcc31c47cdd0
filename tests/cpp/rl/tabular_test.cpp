/*
 * Checks the exploration schedule, the tabular agent's action choice and update rules, and the
 * trainer that joins an agent to an environment. The agents start with an empty table in which
 * unseen values count as 0. Seeds make exploration and training repeat, so runs can be compared
 * exactly.
 */
#include "rl/tabular.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace verided::rl {
namespace {

TabularAgent agent(TabularRule rule, EpsilonSchedule e, std::optional<std::uint64_t> seed = 1) {
  return TabularAgent::create(rule, 0.5, 0.9, e, seed).value();
}

TEST(EpsilonScheduleTest, DecaysLinearlyAndStaysAtEnd) {
  EpsilonSchedule s{1.0, 0.0, 10};
  std::vector<double> seen;
  for (int i = 0; i < 12; ++i) seen.push_back(s.get_and_step());
  EXPECT_EQ(seen[0], 1.0);
  // The value is returned before the step is counted, so the eighth call gives 1.0 - 0.7, which in
  // doubles is 0.30000000000000004.
  EXPECT_EQ(seen[7], 0.30000000000000004);
  EXPECT_EQ(seen[10], 0.0);
  EXPECT_EQ(seen[11], 0.0);
  // A decay over zero steps is at its end value at once, with no division by zero.
  EXPECT_DOUBLE_EQ((EpsilonSchedule{1.0, 0.1, 0}.current()), 0.1);
}

TEST(TabularAgentTest, GreedyTiesAndExploration) {
  auto a = agent(TabularRule::QLearning, {0.0, 0.0, 1});
  // With epsilon 0 the choice is greedy. The four values tie at 0, and the highest index wins.
  EXPECT_EQ(a.act(0, 4).value(), 3u);
  EXPECT_EQ(a.best_action(0, 0), 0u);
  EXPECT_EQ(a.best_action(0, 1), 0u);
  EXPECT_EQ(a.act(0, 0).error().to_string(), "algorithm error: act requires num_actions > 0");

  auto explorer = agent(TabularRule::QLearning, {1.0, 1.0, 1});
  auto twin = agent(TabularRule::QLearning, {1.0, 1.0, 1});
  std::vector<std::uint64_t> x, y;
  for (int i = 0; i < 50; ++i) {
    x.push_back(explorer.act(0, 4).value());
    y.push_back(twin.act(0, 4).value());
  }
  EXPECT_EQ(x, y);
  // With epsilon 1 each action is random. A greedy choice on the untouched table would give 3 all
  // fifty times.
  EXPECT_NE(std::count(x.begin(), x.end(), 3u), 50);
}

TEST(TabularAgentTest, UpdateRules) {
  auto q = agent(TabularRule::QLearning, {0.0, 0.0, 1});
  // The fields are state, action, reward, next state, end flag, number of actions and next action.
  // A terminal step has no future value, so Q(0,1) becomes 2.0 * 0.5 = 1.0.
  q.update({0, 1, 2.0, 1, true, 4, std::nullopt});
  EXPECT_EQ(q.q_value(0, 1), ((0.9 * 0.0 + 2.0) - 0.0) * 0.5 + 0.0);
  // With no actions in the next state, the maximum is taken over nothing and stays at minus
  // infinity.
  q.update({5, 0, 0.0, 9, false, 0, std::nullopt});
  EXPECT_TRUE(std::isinf(q.q_value(5, 0)) && q.q_value(5, 0) < 0);
  q.update({2, 0, 1.0, 0, false, 4, std::nullopt});  // bootstraps from max over state 0 = 1.0
  EXPECT_DOUBLE_EQ(q.q_value(2, 0), ((0.9 * 1.0 + 1.0) - 0.0) * 0.5);

  auto s = agent(TabularRule::Sarsa, {0.0, 0.0, 1});
  s.update({3, 0, 4.0, 3, true, 2, std::nullopt});  // Q(3,0) = 2
  s.update({1, 1, 0.0, 3, false, 2, std::nullopt});  // no next action: from Q(3, 0)
  EXPECT_DOUBLE_EQ(s.q_value(1, 1), 0.9 * 2.0 * 0.5);
  EXPECT_EQ(s.q_table().size(), 2u);
}

TEST(TabularTrainerTest, LearnsFrozenLakeAndRepeatsPerSeed) {
  auto run = [](std::uint64_t seed) {
    auto env = FrozenLake::create(FrozenLake::default_map_4x4(), false).value();
    auto a = TabularAgent::create(TabularRule::QLearning, 0.5, 0.95, {1.0, 0.01, 20000}, seed).value();
    auto stats = TabularTrainer::train(*env, a, 500, seed).value();
    // The greedy policy it learned walks the frozen lake to the goal.
    env->reset(std::nullopt);
    bool reached = false;
    // reset puts the agent on cell 0, hence s = 0. The shortest way to the goal takes 6 moves, and
    // the limit of 20 stops a policy that circles.
    for (std::uint64_t s = 0, i = 0; i < 20 && !reached; ++i) {
      auto r = env->step(SpaceValue::discrete(a.best_action(s, 4))).value();
      s = std::get<value::Discrete>(r.observation.v).index;
      reached = r.reward == 1.0;
    }
    // EXPECT is used because ASSERT contains a plain return, which a lambda returning a value
    // cannot have.
    EXPECT_TRUE(reached);
    return std::pair{TrainingStats{stats}, a.q_table().size()};
  };
  auto [first, entries] = run(3);
  auto [second, entries_again] = run(3);
  ASSERT_EQ(first.episodes.size(), 500u);
  EXPECT_EQ(entries, entries_again);
  for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ(first.episodes[i].steps, second.episodes[i].steps);
  EXPECT_GT(first.success_rate(), 0.0);
  EXPECT_EQ(TrainingStats{}.mean_reward(), 0.0);
}

TEST(TabularTrainerTest, CliffWalkingEndsByTruncationOrTermination) {
  CliffWalking env;
  auto a = agent(TabularRule::Sarsa, {0.0, 0.0, 1});
  auto stats = TabularTrainer::run_episode(env, a, std::nullopt).value();
  // Greedy with ties to the highest action: it bumps the walls, then steps off the cliff.
  EXPECT_TRUE(stats.terminated);
  // The fall costs 100 and the steps before it cost 1 each: 3 steps would give -2 - 100 = -102.
  EXPECT_EQ(stats.total_reward, -static_cast<double>(stats.steps - 1) - 100.0);
  // Falling off the cliff terminates the episode but does not count as success.
  EXPECT_EQ((TrainingStats{{stats}}).success_rate(), 0.0);
}

}  // namespace
}  // namespace verided::rl
