/*
 * Checks that the replay buffer overwrites its oldest entries when full, refuses batches larger
 * than its content, and samples repeatably for a given seed.
 */
#include "rl/replay_buffer.hpp"

#include <gtest/gtest.h>

namespace verided::rl {
namespace {

Transition numbered(std::uint64_t i) {
  // The reward equals the number, so a batch can be compared by its rewards alone.
  return Transition{SpaceValue::discrete(i), SpaceValue::discrete(0), static_cast<double>(i),
                    SpaceValue::discrete(i + 1), false};
}

std::vector<double> rewards(const std::vector<Transition>& batch) {
  std::vector<double> out;
  for (const auto& t : batch) out.push_back(t.reward);
  return out;
}

TEST(ReplayBufferTest, RingSamplingAndRefusals) {
  EXPECT_EQ(ReplayBuffer::create(0, 1).error().to_string(), "buffer error: replay buffer capacity must be > 0");
  auto buf = *ReplayBuffer::create(3, 5);
  EXPECT_TRUE(buf.sample(0)->empty());
  EXPECT_EQ(buf.sample(1).error().message, "requested batch_size=1 but buffer only has 0 transitions");
  // With capacity 3 the fourth push replaces transition 1, leaving 2, 3 and 4.
  for (std::uint64_t i = 1; i <= 4; ++i) buf.push(numbered(i));
  EXPECT_TRUE(buf.is_full());
  EXPECT_EQ(buf.size(), 3u);
  // Sampling is random, so many rounds are drawn to give a surviving transition 1 the chance to
  // show up.
  for (int round = 0; round < 20; ++round)
    for (double r : rewards(*buf.sample(3))) EXPECT_TRUE(r >= 2.0 && r <= 4.0);

  auto a = *ReplayBuffer::create(8, 11);
  auto b = *ReplayBuffer::create(8, 11);
  for (std::uint64_t i = 0; i < 8; ++i) {
    a.push(numbered(i));
    b.push(numbered(i));
  }
  EXPECT_EQ(rewards(*a.sample(8)), rewards(*b.sample(8)));
  EXPECT_FALSE(a.sample(9));
  EXPECT_EQ(rewards(*a.sample(8)), rewards(*b.sample(8)));  // a refused batch drew nothing

  // Storage has to grow with the content, since room for 2^62 transitions could never be allocated
  // up front.
  auto huge = *ReplayBuffer::create(std::uint64_t{1} << 62, std::nullopt);
  huge.push(numbered(1));
  EXPECT_EQ(huge.size(), 1u);
}

}  // namespace
}  // namespace verided::rl
