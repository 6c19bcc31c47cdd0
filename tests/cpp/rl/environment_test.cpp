/*
 * Drives two grid worlds along known paths and checks the cell index, reward and end flags that
 * come back, along with the texts of spaces and errors. A cell index is row * width + column, so
 * row 1, column 1 of the 4x4 lake is 5. Both worlds take actions 0 to 3 but number the directions
 * differently. step goes on accepting moves after an episode has ended, so a test that wants a new
 * episode calls reset itself.
 */
#include "rl/environment.hpp"

#include <gtest/gtest.h>

namespace verided::rl {
namespace {

SpaceValue act(std::uint64_t a) { return SpaceValue::discrete(a); }
// std::get throws std::bad_variant_access if the observation is not Discrete, which fails the
// test.
std::uint64_t obs(const StepResult& r) { return std::get<value::Discrete>(r.observation.v).index; }

std::unique_ptr<FrozenLake> lake(bool slippery) { return FrozenLake::create(FrozenLake::default_map_4x4(), slippery).value(); }

TEST(FrozenLakeTest, MovesRewardsAndTruncates) {
  auto env = lake(false);
  EXPECT_EQ(*env->render(), "XFFF\nFHFH\nFFFH\nHFFG\n");
  EXPECT_EQ(std::get<value::Discrete>(env->reset(std::nullopt)->first.v).index, 0u);
  EXPECT_EQ(space_debug(env->observation_space()), "Discrete(16)");
  // On the lake 1 is down and 2 is right: 0 -> 4 -> 5. Cell 5 is a hole, so the episode ends with
  // reward 0.
  auto down = env->step(act(1)).value();
  EXPECT_EQ(obs(down), 4u);
  EXPECT_FALSE(down.terminated);
  auto hole = env->step(act(2)).value();
  EXPECT_EQ(obs(hole), 5u);
  EXPECT_TRUE(hole.terminated);
  EXPECT_EQ(hole.reward, 0.0);

  env->reset(std::nullopt);
  for (auto a : {2, 2, 1, 1, 1}) env->step(act(a));  // 1, 2, 6, 10, 14
  auto goal = env->step(act(2)).value();
  EXPECT_EQ(obs(goal), 15u);
  EXPECT_EQ(goal.reward, 1.0);
  EXPECT_TRUE(goal.terminated);
  EXPECT_TRUE(env->step(act(3)));  // stepping on from the goal is accepted

  env->reset(std::nullopt);
  // Action 0 pushes left against the wall, so the agent stays in cell 0 while the step count,
  // restarted by reset, grows. Steps 1 to 159 are not truncated, the 160th is, and so is the one
  // after it.
  for (int i = 1; i < 160; ++i) {
    auto r = env->step(act(0)).value();
    ASSERT_FALSE(r.truncated) << i;
    ASSERT_EQ(obs(r), 0u);
  }
  EXPECT_TRUE(env->step(act(0))->truncated);
  EXPECT_TRUE(env->step(act(3))->truncated);
}

TEST(FrozenLakeTest, RefusesBadActionsAndMaps) {
  auto env = lake(false);
  EXPECT_EQ(env->step(act(4)).error().message, "FrozenLake action must be 0-3, got 4");
  EXPECT_EQ(env->step(SpaceValue{value::Box{{1}, {0.5}}}).error().message, "FrozenLake requires a Discrete action (0-3)");
  EXPECT_EQ(*env->render(), "XFFF\nFHFH\nFFFH\nHFFG\n");  // nothing moved
  // The row and column in the message count from 0.
  auto bad = FrozenLake::create({"SFF", "FxG"}, false);
  EXPECT_EQ(bad.error().message, "unknown FrozenLake cell character: 'x' at row 1, col 1");
  EXPECT_EQ(bad.error().to_string(), "environment error: unknown FrozenLake cell character: 'x' at row 1, col 1");
  EXPECT_FALSE(FrozenLake::create({"SFF", "FG"}, false));
}

TEST(FrozenLakeTest, SeededSlipperyRunsRepeat) {
  auto walk = [](FrozenLake& env, std::optional<std::uint64_t> seed) {
    env.reset(seed);
    std::vector<std::uint64_t> seen;
    for (int i = 0; i < 40; ++i) {
      auto r = env.step(act(static_cast<std::uint64_t>(i % 4))).value();
      seen.push_back(obs(r));
      // A reset without a seed has to carry on the seeded stream. Fresh randomness here could make
      // two walks with equal seeds part ways after the first ending.
      if (r.terminated) env.reset(std::nullopt);
    }
    return seen;
  };
  auto a = lake(true);
  auto b = lake(true);
  EXPECT_EQ(walk(*a, 7), walk(*b, 7));
  // The generator of a has already run through one walk, so equality here shows that reset(7)
  // winds it back.
  auto first = walk(*a, 7);
  EXPECT_EQ(first, walk(*a, 7));
  // Seeds differ somewhere within 40 slippery steps.
  EXPECT_NE(walk(*a, 7), walk(*b, 8));
}

TEST(UniformOfThreeTest, CoversEachChoice) {
  auto rng = ml::core::ChaChaRng::from_seed(1, kGridRounds);
  int counts[3]{};
  for (int i = 0; i < 3000; ++i) ++counts[uniform_of_three(rng)];
  // Each choice is expected about 1000 times in 3000 draws, and the fixed seed makes the counts
  // repeat.
  for (int c : counts) EXPECT_GT(c, 800);
}

TEST(CliffWalkingTest, CliffGoalAndTruncation) {
  CliffWalking env;
  EXPECT_EQ(std::get<value::Discrete>(env.reset(3)->first.v).index, 36u);
  // Here 0 is up, 1 is right and 2 is down. Moving right from 36 enters the cliff at 37, which
  // puts the agent back on 36.
  auto fell = env.step(act(1)).value();
  EXPECT_EQ(obs(fell), 36u);
  EXPECT_EQ(fell.reward, -100.0);
  EXPECT_TRUE(fell.terminated);
  EXPECT_FALSE(fell.truncated);
  auto up = env.step(act(0)).value();
  EXPECT_EQ(obs(up), 24u);
  EXPECT_EQ(up.reward, -1.0);
  EXPECT_EQ(*env.render(), "............\n............\nX...........\nSCCCCCCCCCCG\n");

  env.reset(std::nullopt);
  env.step(act(0));
  // Up leads from 36 to 24, eleven moves right to 35, and the move down then reaches the goal at
  // 47.
  for (int i = 0; i < 11; ++i) env.step(act(1));
  auto goal = env.step(act(2)).value();
  EXPECT_EQ(obs(goal), 47u);
  EXPECT_TRUE(goal.terminated);

  env.reset(std::nullopt);
  for (int i = 1; i < 500; ++i) ASSERT_FALSE(env.step(act(0))->truncated);
  EXPECT_TRUE(env.step(act(0))->truncated);
  EXPECT_EQ(env.step(act(9)).error().message, "CliffWalking action must be 0-3, got 9");
}

TEST(SpaceTest, DebugTexts) {
  Space t{space::Tuple{{Space{space::Discrete{2}}, Space{space::MultiBinary{3}}}}};
  EXPECT_EQ(space_debug(t), "Tuple([Discrete(2), MultiBinary(3)])");
  EXPECT_EQ(RlError::buffer("x").to_string(), "buffer error: x");
  EXPECT_FALSE(RlError::buffer("x").is_value_error());
  EXPECT_TRUE(RlError::space("x").is_value_error());
}

}  // namespace
}  // namespace verided::rl
