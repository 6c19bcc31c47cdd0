/*
 * Tests coordinate descent for the elastic-net objective, half the squared error plus alpha ·
 * l1_ratio · |w| plus half of alpha · (1 - l1_ratio) · w². Expected values come from hand-solved
 * one-by-one problems, from least squares and from a second run of the solver itself. The tests
 * also pin what is reported besides the coefficients: the sweep count, the convergence flag and
 * one loss entry per sweep.
 */
#include "ml/linalg/solvers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/linalg/decomposition.hpp"

namespace verided::ml::linalg {
namespace {

using core::Matrix;

// A fixed, well-conditioned 40 × 3 problem with a known linear target.
struct Problem {
  Matrix x{40, 3};
  std::vector<double> y = std::vector<double>(40);
  Problem() {
    for (std::size_t i = 0; i < 40; ++i) {
      // The second term adds a sawtooth of period 2, 3 or 4 to each sine, so the columns are not
      // just shifted copies of one wave.
      for (std::size_t j = 0; j < 3; ++j) x(i, j) = std::sin(0.9 * i + 2.1 * j) + (i % (j + 2)) * 0.3;
      // The small cosine keeps the residual from vanishing at the solution.
      y[i] = 2.0 * x(i, 0) - 1.0 * x(i, 1) + 0.5 * x(i, 2) + 0.05 * std::cos(1.7 * i);
    }
  }
};

TEST(CoordinateDescentTest, NegativeAlphaIsRefusedBeforeAnyWork) {
  Problem p;
  auto result = coordinate_descent(p.x, p.y, -0.1, 0.5, 100, 1e-4);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "invalid parameter `alpha`: must be >= 0");
  // Zero is the accepted boundary: no penalty at all.
  EXPECT_TRUE(coordinate_descent(p.x, p.y, 0.0, 0.5, 100, 1e-4));
}

TEST(CoordinateDescentTest, OneSampleOneFeatureWorkedExample) {
  const std::vector<double> x = {1.0}, y = {3.0};
  auto result = coordinate_descent(MatrixView::row_major(x.data(), 1, 1), y, 1.0, 0.5, 100, 1e-4);
  ASSERT_TRUE(result);
  // Both penalties are 1 · 0.5 = 0.5, so w = (3 - 0.5) / (1 + 0.5) ≈ 1.667. The first sweep gets
  // there and the second sees no further change, which makes two sweeps.
  EXPECT_DOUBLE_EQ(result->coef[0], 2.5 / 1.5);
  EXPECT_EQ(result->n_iter, 2u);
  EXPECT_TRUE(result->converged);
  ASSERT_EQ(result->loss_history.size(), 2u);
  const double w = 2.5 / 1.5;
  // With w ≈ 1.667 the terms are 0.889 + 0.833 + 0.694 ≈ 2.417.
  EXPECT_DOUBLE_EQ(result->loss_history[1], 0.5 * (3 - w) * (3 - w) + 0.5 * w + 0.25 * w * w);
}

// The exits of the loop: no sweep, the tolerance, the sweep cap (max_iter or one million).
TEST(CoordinateDescentTest, StopsOnTheToleranceOrTheSweepLimit) {
  Problem p;
  struct Case {
    const char* name;
    std::uint64_t max_iter;
    double alpha, tol;
    std::uint64_t n_iter;
    bool converged;
  };
  const Case cases[] = {
      {"no sweep", 0, 1.0, 1e-4, 0, false},
      {"tol 0 never converges", 50, 1.0, 0.0, 50, false},
      {"l1 above every correlation", 100, 1e6, 1e-4, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = coordinate_descent(p.x, p.y, c.alpha, 1.0, c.max_iter, c.tol);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->n_iter, c.n_iter);
    EXPECT_EQ(result->loss_history.size(), c.n_iter);
    EXPECT_EQ(result->converged, c.converged);
    // Without a sweep, or with a penalty that holds every coefficient at its start, the result is
    // still the zero vector.
    if (c.n_iter <= 1) {
      EXPECT_EQ(result->coef, std::vector<double>(3, 0.0));
    }
  }
  const std::vector<double> x = {1.0}, y = {3.0};
  // One coefficient settles at once, but tol 0 never lets the loop stop early, so the five million
  // sweeps asked for are cut at the cap.
  auto capped = coordinate_descent(MatrixView::row_major(x.data(), 1, 1), y, 1.0, 0.5, 5'000'000, 0.0);
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->n_iter, kMaxCoordinateSweeps);
  EXPECT_FALSE(capped->converged);
}

TEST(CoordinateDescentTest, UnpenalisedDescentReachesLeastSquares) {
  Problem p;
  auto result = coordinate_descent(p.x, p.y, 0.0, 0.5, 100000, 1e-13);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->converged);
  // The least-squares solver takes its right-hand side as a matrix, hence the copy of y into one
  // column.
  Matrix y(40, 1);
  for (std::size_t i = 0; i < 40; ++i) y(i, 0) = p.y[i];
  auto expected = lstsq(p.x, y);
  ASSERT_TRUE(expected);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(result->coef[j], (*expected)(j, 0), 1e-9);
  // The objective never increases from sweep to sweep.
  for (std::size_t s = 1; s < result->loss_history.size(); ++s) {
    // The slack absorbs rounding once the loss has levelled off.
    EXPECT_LE(result->loss_history[s], result->loss_history[s - 1] + 1e-12);
  }
}

TEST(CoordinateDescentTest, StartsFromTheGivenCoefficients) {
  Problem p;
  auto full = coordinate_descent(p.x, p.y, 2.0, 0.7, 100000, 1e-12);
  ASSERT_TRUE(full);
  // One sweep is all this call may make, so its closeness to the converged answer must come from
  // the starting coefficients.
  auto warm = coordinate_descent(p.x, p.y, 2.0, 0.7, 1, 1e-12, std::span<const double>(full->coef));
  ASSERT_TRUE(warm);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(warm->coef[j], full->coef[j], 1e-10);
}

TEST(CoordinateDescentTest, AllZeroColumnWithoutL2TermGetsZeroNotNaN) {
  Problem p;
  for (std::size_t i = 0; i < 40; ++i) p.x(i, 1) = 0.0;
  // With l1_ratio 1 the quadratic penalty is 0, and so is the squared norm of column 1; a plain
  // coordinate update would divide 0 by 0.
  auto result = coordinate_descent(p.x, p.y, 0.5, 1.0, 1000, 1e-8);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->coef[1], 0.0);
  EXPECT_TRUE(std::isfinite(result->coef[0]) && result->coef[0] != 0.0);
  EXPECT_TRUE(std::isfinite(result->coef[2]) && result->coef[2] != 0.0);
}

TEST(CoordinateDescentTest, NoFeaturesConvergesAfterOneSweep) {
  const std::vector<double> y = {1.0, -2.0, 2.0};
  // The view has three rows and no columns, so no element is there to read. The loss is that of
  // the zero model: 0.5 · (1 + 4 + 4) = 4.5.
  auto result = coordinate_descent(MatrixView(nullptr, 3, 0, 0, 1), y, 1.0, 0.5, 10, 1e-4);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->n_iter, 1u);
  EXPECT_TRUE(result->converged);
  EXPECT_DOUBLE_EQ(result->loss_history[0], 4.5);
}

}  // namespace
}  // namespace verided::ml::linalg
