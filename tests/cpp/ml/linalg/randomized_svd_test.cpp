/*
 * Exercises the randomised SVD, its range finder and the two sign-fixing helpers on small matrices
 * whose results can be worked out by hand. Inputs come from two local builders, and each random
 * call gets a generator seeded in the test, so a run repeats exactly. The generator is passed by
 * reference and advanced by the call, which lets tests compare its next value with a reference
 * generator and so count the draws.
 */
#include "ml/linalg/randomized_svd.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/core/rng.hpp"

namespace verided::ml::linalg {
namespace {

// Fills the matrix row by row, so {0.5, 1, -2, -1} as 2 × 2 has the columns (0.5, -2) and (1, -1).
// The copy has no bound of its own: pass exactly rows · cols values.
Matrix rsvd_matrix(std::size_t rows, std::size_t cols, std::vector<double> values) {
  Matrix m(rows, cols);
  std::copy(values.begin(), values.end(), m.values().begin());
  return m;
}

Matrix rsvd_sample(std::size_t rows, std::size_t cols) {
  Matrix m(rows, cols);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) m(i, j) = std::sin(0.7 * i + 1.3 * j * j + 0.2) + (i == j);
  }
  return m;
}

TEST(RandomizedSvdTest, ZeroComponentsIsRefusedBeforeAnyDraw) {
  auto rng = core::make_rng(7);
  auto result = randomized_svd(rsvd_sample(5, 4), 0, 3, 1, rng);
  // Comparing the next value with that of a fresh generator of the same seed shows that the
  // refused call left the state untouched.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "invalid parameter `n_components`: must be >= 1");
  EXPECT_EQ(rng.next_u64(), core::make_rng(7).next_u64());
}

TEST(RandomizedSvdTest, AdvancesTheGeneratorByTwoDrawsPerTestEntry) {
  const Matrix a = rsvd_sample(9, 5);
  auto rng = core::make_rng(3);
  auto result = randomized_svd(a, 2, 1, 2, rng);  // size 3: 2·5·3 draws
  ASSERT_TRUE(result);
  auto reference = core::make_rng(3);
  // Skipping 30 values puts the reference where the SVD should have left its generator; one draw
  // more or less would make the next values differ.
  for (int i = 0; i < 30; ++i) reference.next_u64();
  EXPECT_EQ(rng.next_u64(), reference.next_u64());
  auto again_rng = core::make_rng(3);
  auto again = randomized_svd(a, 2, 1, 2, again_rng);
  ASSERT_TRUE(again);
  EXPECT_EQ(result->u, again->u);
  EXPECT_EQ(result->s, again->s);
  EXPECT_EQ(result->vt, again->vt);
}

TEST(RandomizedSvdTest, RecoversLowRankAndCapsTheComponentCount) {
  // Rank 1: the outer product of (1, 2, 3, 4) and (2, -1, 0.5).
  Matrix a(4, 3);
  // The single nonzero singular value is the product of the two lengths: √30 · √5.25 ≈ 12.55.
  const double u[] = {1, 2, 3, 4}, v[] = {2, -1, 0.5};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 3; ++j) a(i, j) = u[i] * v[j];
  }
  // With 5 extra samples the sketch asks for 6 directions of a matrix that has 3 columns, so this
  // also covers oversampling past the smaller dimension.
  for (std::size_t oversamples : {0u, 5u}) {
    auto rng = core::make_rng(11);
    auto result = randomized_svd(a, 1, oversamples, 0, rng);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->s.size(), 1u);
    EXPECT_NEAR(result->s[0], std::sqrt(30.0) * std::sqrt(5.25), 1e-10);
    EXPECT_EQ(result->u.rows(), 4u);
    EXPECT_EQ(result->vt.cols(), 3u);
  }
  auto rng = core::make_rng(1);
  // Ten components are requested from a 6 × 4 matrix, and min(6, 4) = 4 come back.
  auto all = randomized_svd(rsvd_sample(6, 4), 10, 0, 1, rng);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->s.size(), 4u);
  EXPECT_EQ(all->u.cols(), 4u);
  EXPECT_EQ(all->vt.rows(), 4u);
}

TEST(RandomizedSvdTest, RangeFinderGivesOrthonormalColumns) {
  auto rng = core::make_rng(5);
  auto q = randomized_range_finder(rsvd_sample(12, 6), 4, 0, rng);
  ASSERT_TRUE(q);
  ASSERT_EQ(q->rows(), 12u);
  ASSERT_EQ(q->cols(), 4u);
  for (std::size_t a = 0; a < 4; ++a) {
    for (std::size_t b = 0; b < 4; ++b) {
      double dot = 0.0;
      for (std::size_t i = 0; i < 12; ++i) dot += (*q)(i, a) * (*q)(i, b);
      EXPECT_NEAR(dot, a == b ? 1.0 : 0.0, 1e-12);
    }
  }
}

TEST(SvdFlipTest, LargestMagnitudeBecomesPositiveAndTheLastRowWinsTies) {
  // Column 0 peaks at -2. Column 1 ties between 1 and -1, and the last row decides for -1. Both
  // columns are negated, each with its row of Vt, which keeps the product U·Vt unchanged.
  Matrix u = rsvd_matrix(2, 2, {0.5, 1, -2, -1}), vt = rsvd_matrix(2, 2, {1, 0, 0, 1});
  svd_flip(u, vt);
  EXPECT_EQ(u, rsvd_matrix(2, 2, {-0.5, -1, 2, 1}));
  EXPECT_EQ(vt, rsvd_matrix(2, 2, {-1, 0, 0, -1}));
  // A Vt with fewer rows than U has columns: only the rows it has are negated.
  Matrix wide = rsvd_matrix(1, 3, {-1, -2, 3}), short_vt = rsvd_matrix(1, 2, {4, 5});
  // Columns 0 and 1 peak at negative values and flip, while column 2 stays. Row 0 of Vt follows
  // column 0; column 1 has no row to take along.
  svd_flip(wide, short_vt);
  EXPECT_EQ(wide, rsvd_matrix(1, 3, {1, 2, 3}));
  EXPECT_EQ(short_vt, rsvd_matrix(1, 2, {-4, -5}));
}

TEST(FlipRowsByPeakTest, EachRowsLargestMagnitudeBecomesPositiveAndTheFirstWinsTies) {
  // Row 0 peaks at -2 and flips. Row 1 ties at -1 and 1, so the leading -1 decides and the row
  // flips. Row 2 peaks at 3 and stays, as does the row of zeros.
  Matrix axes = rsvd_matrix(4, 3, {0.5, -2, 1, -1, 1, 0.5, 3, -1, 0, 0, 0, 0});
  flip_rows_by_peak(axes);
  EXPECT_EQ(axes, rsvd_matrix(4, 3, {-0.5, 2, -1, 1, -1, -0.5, 3, -1, 0, 0, 0, 0}));
  Matrix empty(2, 0);
  flip_rows_by_peak(empty);  // rows without entries have nothing to sign
}

}  // namespace
}  // namespace verided::ml::linalg
