/*
 * Checks seeding and sampling built on ChaChaRng. Most tests start several generators from one
 * seed and compare what they yield, so they pin down not only the results but also how many draws
 * each helper consumes.
 */
#include "ml/core/sampling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace verided::ml::core {
namespace {

TEST(SamplingTest, MemberSeedsDependOnlyOnTheSeedAndTheirIndex) {
  const auto ten = member_seeds(7, 10);
  const auto twenty = member_seeds(7, 20);
  ASSERT_EQ(ten.size(), 10u);
  // Asking for more members must not alter the earlier ones, so the first 10 of 20 seeds equal the
  // 10.
  EXPECT_TRUE(std::equal(ten.begin(), ten.end(), twenty.begin()));
  EXPECT_NE(member_seeds(8, 10), ten);
  // Without a random_state every call starts a fresh stream.
  EXPECT_NE(member_seeds(std::nullopt, 4), member_seeds(std::nullopt, 4));
  // Seed i is the first draw of a child keyed by master draw i.
  ChaChaRng master = make_rng(7);
  // Discards master draw 0, so the next draw is number 1 and keys the child for ten[1].
  master.next_u64();
  EXPECT_EQ(rng_from_seed(master.next_u64()).next_u64(), ten[1]);
}

TEST(SamplingTest, UniformIndicesCoverTheirRangeEvenly) {
  struct Case {
    std::uint64_t bound;
  };
  for (const Case c : {Case{1}, Case{3}, Case{10}, Case{(1ULL << 40) + 3}}) {
    ChaChaRng rng = rng_from_seed(1);
    std::vector<std::size_t> low_half(2, 0);
    for (int i = 0; i < 20000; ++i) {
      const std::uint64_t v = uniform_index(rng, c.bound);
      ASSERT_LT(v, c.bound);
      ++low_half[v < c.bound / 2 ? 0 : 1];
    }
    // Halves are even only for larger bounds: with bound 3, 3 / 2 is 1 and just v = 0 counts as
    // low, about a third. Over 20000 draws the share's standard deviation is near 0.0035, well
    // inside 0.02.
    if (c.bound >= 10) {
      EXPECT_NEAR(static_cast<double>(low_half[0]) / 20000.0, 0.5, 0.02) << c.bound;
    }
  }
  ChaChaRng rng = rng_from_seed(2);
  for (int i = 0; i < 1000; ++i) {
    const double u = uniform_fraction(rng);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST(SamplingTest, ShufflesArePermutationsAndShortListsDrawNothing) {
  ChaChaRng rng = rng_from_seed(3);
  auto order = permutation(rng, 50);
  auto sorted = order;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::size_t> expected(50);
  std::iota(expected.begin(), expected.end(), std::size_t{0});
  EXPECT_EQ(sorted, expected);
  EXPECT_NE(order, expected);

  ChaChaRng a = rng_from_seed(4), b = rng_from_seed(4);
  EXPECT_EQ(permutation(a, 1), std::vector<std::size_t>{0});
  EXPECT_TRUE(permutation(a, 0).empty());
  // Lists of length 1 and 0 must leave a where b still is; one stray draw would shift a.
  EXPECT_EQ(a.next_u64(), b.next_u64());

  ChaChaRng c = rng_from_seed(5), d = rng_from_seed(5), e = rng_from_seed(5);
  const auto full = permutation(d, 10);
  // A sample equals the head of the full permutation drawn from the same generator state.
  EXPECT_EQ(sample_without_replacement(c, 10, 3),
            std::vector<std::size_t>(full.begin(), full.begin() + 3));
  // A request larger than the population is capped at 3.
  EXPECT_EQ(sample_without_replacement(e, 3, 10).size(), 3u);
}

}  // namespace
}  // namespace verided::ml::core
