/*
 * Checks the numeric routines behind a column profile against small inputs whose answers can be
 * worked out by hand: quantiles, moments, ranks, correlation matrices, Cramér's V and a kernel
 * density. Much of it concerns degenerate input, where a routine may report an error, return no
 * value or settle on a fixed number such as 0, and callers depend on which of these they get.
 */
#include "ml/explorer/stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace verided::ml::explorer {
namespace {

Matrix stats_columns(std::vector<std::vector<double>> columns) {
  Matrix m(columns[0].size(), columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j) {
    for (std::size_t i = 0; i < columns[j].size(); ++i) m(i, j) = columns[j][i];
  }
  return m;
}

// The position is p * (n - 1) in the sorted values: for four values and p = 0.25 that is 0.75, so
// the result is 1 + 0.75 * (2 - 1) = 1.75.
TEST(ProfileStatsTest, QuantilesInterpolateBetweenClosestRanks) {
  const std::vector<double> four = {1, 2, 3, 4};
  struct Case {
    std::vector<double> sorted;
    double p, expected;
  };
  const Case cases[] = {{four, 0.25, 1.75}, {four, 0.5, 2.5}, {four, 0.75, 3.25},
                        {four, 0.0, 1.0},   {four, 1.0, 4.0}, {{7}, 0.3, 7.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(*quantile(c.sorted, c.p), c.expected);
  EXPECT_EQ(quantile({}, 0.5).error().message(), "invalid input: cannot compute quantile of empty slice");
  // NaN belongs here because it fails every ordered comparison, so a check that only looks for p <
  // 0 or p > 1 would let it through.
  for (double p : {1.5, -0.1, std::nan("")}) {
    EXPECT_EQ(quantile(four, p).error(), MlError::invalid_parameter("p", "quantile must be in [0, 1]"));
  }
}

// Skewness needs three values and kurtosis four, and a constant column has neither. Kurtosis is
// the excess over the normal distribution's 3.
TEST(ProfileStatsTest, MomentsAreAbsentForFewValuesOrNoSpread) {
  EXPECT_EQ(skewness(std::vector<double>{1, 2, 3}), 0.0);
  EXPECT_FALSE(skewness(std::vector<double>{1, 1, 1}));
  EXPECT_FALSE(skewness(std::vector<double>{1, 2}));
  EXPECT_FALSE(kurtosis(std::vector<double>{1, 2, 3}));
  // Two equal halves: every standardised value is ±1, so the fourth moment is 1.
  EXPECT_DOUBLE_EQ(*kurtosis(std::vector<double>{0, 0, 2, 2}), -2.0);
  // The mean is 2 and the variance (4 * 4 + 64) / 5 = 16. The third moment is (4 * -8 + 512) / 5 =
  // 96, and 96 / 4^3 = 1.5.
  const std::vector<double> right_tail = {0, 0, 0, 0, 10};
  EXPECT_NEAR(*skewness(right_tail), 1.5, 1e-12);
}

TEST(ProfileStatsTest, CorrelationsAndAverageRanks) {
  // Ranks start at 1, and tied values share the mean of the ranks they cover: (2 + 3) / 2 = 2.5.
  EXPECT_EQ(rank_average(std::vector<double>{10, 20, 20, 30}), (std::vector<double>{1, 2.5, 2.5, 4}));
  EXPECT_EQ(rank_average(std::vector<double>{3, 1, 2}), (std::vector<double>{3, 1, 2}));
  // NaN ranks after the numbers and does not upset the order.
  EXPECT_EQ(rank_average(std::vector<double>{std::nan(""), 5, 1}), (std::vector<double>{3, 2, 1}));

  auto r = pearson_matrix(stats_columns({{1, 2, 3}, {2, 4, 6}, {5, 5, 5}, {3, 2, 1}}));
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ((*r)(0, 1), 1.0);
  // The third column is constant, so its correlation would be 0 / 0; it is set to 0 against other
  // columns and 1 against itself.
  EXPECT_EQ((*r)(0, 2), 0.0);
  EXPECT_EQ((*r)(2, 2), 1.0);
  EXPECT_DOUBLE_EQ((*r)(3, 0), -1.0);
  // Monotone but not linear: Spearman 1, Pearson below.
  const Matrix curved = stats_columns({{1, 2, 3, 4}, {1, 8, 27, 64}});
  // Pearson is 104 / sqrt(5 * 2390), about 0.951.
  EXPECT_LT((*pearson_matrix(curved))(0, 1), 0.99);
  EXPECT_DOUBLE_EQ((*spearman_matrix(curved))(0, 1), 1.0);
  EXPECT_EQ(pearson_matrix(Matrix(1, 2)).error().message(),
            "invalid input: Pearson correlation requires at least 2 rows");
  EXPECT_EQ(spearman_matrix(Matrix(1, 2)).error().message(),
            "invalid input: Spearman correlation requires at least 2 rows");
}

TEST(ProfileStatsTest, CramersV) {
  struct Case {
    std::vector<double> a, b;
    double v;
  };
  // Values are rounded to integer categories first. The fractional case becomes 0, 2, 2, 0, where
  // -0.4 must fall in with 0; its table {2, 0}, {1, 1} gives 2 / sqrt(2 * 2 * 3 * 1) = 1 /
  // sqrt(3).
  const Case cases[] = {
      {{0, 0, 1, 1}, {0, 0, 1, 1}, 1.0},
      {{0, 0, 1, 1}, {1, 1, 1, 1}, 0.0},  // one category
      {{0, 0, 1, 1}, {0, 1, 0, 1}, 0.0},  // independent
      {{0.4, 1.5, 2.4, -0.4}, {0, 1, 0, 0}, 1.0 / std::sqrt(3.0)},  // 1.5 rounds to 2
      {{}, {}, 0.0},
      {{0, 1, 0, 1, 5}, {0, 1, 0, 1}, 1.0},  // the shorter length
  };
  for (const auto& c : cases) EXPECT_NEAR(cramers_v(c.a, c.b), c.v, 1e-12);
}

TEST(ProfileStatsTest, DensityGridAndBandwidth) {
  const std::vector<double> values = {0, 10};
  // The arguments after the values are their minimum, maximum and spread. The grid reaches a tenth
  // of the range past each end, from -1 to 11.
  const Density d = kde(values, 0.0, 10.0, 5.0);
  EXPECT_DOUBLE_EQ(d.grid.front(), -1.0);
  EXPECT_DOUBLE_EQ(d.grid.back(), 11.0);
  EXPECT_DOUBLE_EQ(d.bandwidth, 1.06 * 5.0 * std::pow(2.0, -0.2));
  // Symmetric about the middle, and integrating to nearly the mass inside the grid.
  EXPECT_NEAR(d.density[0], d.density[99], 1e-15);
  // Trapezoid sum over 100 points, hence 99 steps across a width of 12. The bandwidth of about 4.6
  // puts much of each kernel outside the grid, so the area is only about 0.58.
  double area = 0.0;
  for (std::size_t k = 1; k < 100; ++k) area += (d.density[k] + d.density[k - 1]) / 2 * (12.0 / 99);
  EXPECT_GT(area, 0.5);
  EXPECT_LT(area, 1.0);
}

}  // namespace
}  // namespace verided::ml::explorer
