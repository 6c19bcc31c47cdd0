/*
 * Tests the elastic-net fit, which checks x and then its settings, centres the data, runs
 * coordinate descent and recovers the intercept from the means. The main reference is the plain
 * solver from linalg run on data centred by hand. Tall inputs are descended on through sums of
 * products instead of rows, so further tests hold that form to the same coefficients, sweep counts
 * and losses. Degenerate inputs, such as a huge penalty, no sweeps or a constant column, close the
 * set.
 */
#include "ml/linear/elastic_net.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/linalg/solvers.hpp"

namespace verided::ml::linear::elastic_net_tests {
namespace {

using core::FitOptions;

// The columns are shifted by 0, 0.5 and 1 and the target by 4, so a fit that forgot to centre
// would give different coefficients. Column 2 has no part in the target. y_mean is kept because
// the expected intercepts are built from it.
struct Problem {
  Matrix x{40, 3};
  std::vector<double> y = std::vector<double>(40);
  double y_mean = 0.0;
  Problem() {
    for (std::size_t i = 0; i < 40; ++i) {
      for (std::size_t j = 0; j < 3; ++j) x(i, j) = std::sin(0.9 * i + 2.1 * j) + 0.5 * j;
      y[i] = 2.0 * x(i, 0) - 1.0 * x(i, 1) + 4.0 + 0.1 * std::cos(1.7 * i);
      y_mean += y[i] / 40.0;
    }
  }
};

// Mind the order: this helper takes tol before max_iter, while the struct is filled with max_iter
// before tol.
ElasticNetConfig config(double alpha, double l1_ratio, double tol = 1e-4,
                        std::int64_t max_iter = 1000, bool fit_intercept = true) {
  return ElasticNetConfig{alpha, l1_ratio, max_iter, tol, fit_intercept};
}

TEST(ElasticNetTest, ChecksItsSettingsInOrder) {
  Problem p;
  struct Case {
    ElasticNetConfig config;
    const char* message;
  };
  // The first case has two bad values, alpha -1 and l1_ratio 2, and the message names alpha, which
  // fixes the order of those two checks. The other cases break one setting each, with NaN and Inf
  // reported apart from range errors.
  const Case cases[] = {
      {config(-1, 2), "invalid parameter `alpha`: must be >= 0, got -1"},
      {config(std::nan(""), 0.5), "invalid parameter `alpha`: must not be NaN"},
      {config(1, 1.5), "invalid parameter `l1_ratio`: must be <= 1, got 1.5"},
      {config(1, -0.1), "invalid parameter `l1_ratio`: must be >= 0, got -0.1"},
      {config(1, 0.5, -1), "invalid parameter `tol`: must be >= 0, got -1"},
      {config(1, 0.5, INFINITY), "invalid parameter `tol`: must not be Inf"},
      {config(1, 0.5, 1e-4, -3), "invalid parameter `max_iter`: must be >= 0, got -3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto fitted = fit_elastic_net(c.config, p.x, p.y, {});
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
  }
  // x comes before the settings, whether its means are taken (in the same pass) or not.
  Matrix bad = p.x;
  bad(27, 1) = -INFINITY;
  for (const bool intercept : {true, false}) {
    // Both alpha and l1_ratio are invalid here as well, so getting the Inf message proves that x
    // was looked at first.
    auto fitted = fit_elastic_net(config(-1, 2, 1e-4, 1000, intercept), bad, p.y, {});
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), "invalid input: input contains Inf \u2014 scale or clip extreme values");
  }
}

TEST(ElasticNetTest, CentresThenCallsCoordinateDescent) {
  Problem p;
  // The tight tolerance brings both runs close enough to the optimum for the 1e-12 comparison
  // further down.
  auto fitted = fit_elastic_net(config(3.0, 0.6, 1e-10, 100000), p.x, p.y, {});
  ASSERT_TRUE(fitted);
  Matrix x_c = p.x;
  std::vector<double> y_c = p.y, means(3, 0.0);
  for (std::size_t i = 0; i < 40; ++i) {
    for (std::size_t j = 0; j < 3; ++j) means[j] += p.x(i, j) / 40.0;
  }
  // Means must be complete before this loop, since each row is shifted by the mean over all rows.
  for (std::size_t i = 0; i < 40; ++i) {
    y_c[i] -= p.y_mean;
    for (std::size_t j = 0; j < 3; ++j) x_c(i, j) -= means[j];
  }
  auto direct = linalg::coordinate_descent(x_c, y_c, 3.0, 0.6, 100000, 1e-10);
  ASSERT_TRUE(direct);
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(fitted->coef[j], direct->coef[j], 1e-12);
  // Equal sweep counts show more than equal answers: both descents took the same path and stopped
  // at the same point.
  EXPECT_EQ(fitted->n_iter, direct->n_iter);
  // Undoing the centring gives intercept = mean(y) - Σ mean(xj) · wj.
  double expected = p.y_mean;
  for (std::size_t j = 0; j < 3; ++j) expected -= means[j] * direct->coef[j];
  EXPECT_NEAR(fitted->intercept, expected, 1e-12);
  EXPECT_EQ(fitted->n_features, 3u);
  // Sample weights are not read.
  FitOptions weighted;
  // Weights of 3 applied as they stand would triple the squared error against an unchanged penalty
  // and move the coefficients, so exact equality shows they had no effect.
  weighted.sample_weight = std::vector<double>(40, 3.0);
  auto same = fit_elastic_net(config(3.0, 0.6, 1e-10, 100000), p.x, p.y, weighted);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->coef, fitted->coef);
}

// On a tall problem the fit descends on the normal equations: the same coefficients, sweep
// count and intercept as the descent over the centred columns, for a lasso, an elastic net
// and a ridge-like mix, with a constant (all-zero once centred) column among the features.
TEST(ElasticNetTest, TallFitsMatchTheDescentOverTheCentredColumns) {
  constexpr std::size_t n = 20'000, p = 6;
  Matrix x(n, p);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Scales grow from 1 to 6 and offsets from 0 to 250, so the column means dwarf the variation.
    // Sums of products taken without care for the means would lose digits here.
    for (std::size_t j = 0; j < p; ++j) x(i, j) = std::sin(0.37 * i * (j + 1) + j) * (j + 1) + 50.0 * j;
    x(i, 4) = 7.0;
    // Makes column 2 largely a copy of column 1. Such correlation couples their updates, and the
    // descent needs repeated sweeps to settle. It has to come before y is computed, because the
    // target uses this column.
    x(i, 2) = 0.8 * x(i, 1) + 0.2 * std::cos(1.3 * i);
    y[i] = 3.0 * x(i, 0) - 2.0 * x(i, 2) + 0.5 * x(i, 5) + 10.0 + 0.3 * std::sin(2.9 * i);
  }
  std::vector<double> means(p, 0.0), y_c = y;
  double y_mean = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    y_mean += y[i] / n;
    for (std::size_t j = 0; j < p; ++j) means[j] += x(i, j) / n;
  }
  Matrix x_c = x;
  for (std::size_t i = 0; i < n; ++i) {
    y_c[i] -= y_mean;
    for (std::size_t j = 0; j < p; ++j) x_c(i, j) -= means[j];
  }
  // Adding up 7 / n twenty thousand times may not give exactly 7; writing zeros removes the
  // leftover, so the reference sees a truly empty column.
  for (std::size_t i = 0; i < n; ++i) x_c(i, 4) = 0.0;
  struct Case {
    double alpha, l1_ratio;
  };
  // The penalties split into an absolute and a quadratic part: 2000 and 0, 250 and 250, then 0 and
  // 100. They are large because the squared error is a sum over all rows, not a mean.
  for (const Case c : {Case{2000.0, 1.0}, Case{500.0, 0.5}, Case{100.0, 0.0}}) {
    SCOPED_TRACE(c.l1_ratio);
    auto fitted = fit_elastic_net(config(c.alpha, c.l1_ratio, 1e-9, 100000), x, y, {});
    auto direct = linalg::coordinate_descent(x_c, y_c, c.alpha, c.l1_ratio, 100000, 1e-9);
    ASSERT_TRUE(fitted && direct);
    EXPECT_EQ(fitted->n_iter, direct->n_iter);
    double expected = y_mean;
    for (std::size_t j = 0; j < p; ++j) {
      // The bound is relative for large coefficients and absolute near zero: a coefficient of 3
      // may differ by 4e-9.
      EXPECT_NEAR(fitted->coef[j], direct->coef[j], 1e-9 * (1 + std::abs(direct->coef[j]))) << j;
      expected -= means[j] * direct->coef[j];
    }
    // Exact zero is required for the constant column under all three mixes, including the one
    // without an absolute penalty.
    EXPECT_EQ(fitted->coef[4], 0.0);
    EXPECT_NEAR(fitted->intercept, expected, 1e-8 * (1 + std::abs(expected)));
  }
}

// The descent on the normal equations keeps the solver's exits and its objective.
TEST(ElasticNetTest, GramDescentKeepsTheExitsAndTheObjective) {
  Problem p;
  // Collects XᵀX, Xᵀy and yᵀy, which is all the solver gets in place of the rows. The data is left
  // uncentred, as both forms solve the same raw problem. The += relies on the matrix starting at
  // zero.
  Matrix gram(3, 3);
  std::vector<double> xty(3, 0.0);
  double yty = 0.0;
  for (std::size_t i = 0; i < 40; ++i) {
    yty += p.y[i] * p.y[i];
    for (std::size_t j = 0; j < 3; ++j) {
      xty[j] += p.x(i, j) * p.y[i];
      for (std::size_t k = 0; k < 3; ++k) gram(j, k) += p.x(i, j) * p.x(i, k);
    }
  }
  // The updates need XᵀX and Xᵀy; yᵀy enters through the loss, where the squared error is yᵀy -
  // 2·wᵀXᵀy + wᵀXᵀX·w.
  auto gram_form = linalg::coordinate_descent_gram(gram.view(), xty, yty, 0.5, 0.7, 100000, 1e-11);
  auto direct = linalg::coordinate_descent(p.x, p.y, 0.5, 0.7, 100000, 1e-11);
  ASSERT_TRUE(gram_form && direct);
  EXPECT_TRUE(gram_form->converged);
  EXPECT_EQ(gram_form->n_iter, direct->n_iter);
  ASSERT_EQ(gram_form->loss_history.size(), direct->loss_history.size());
  for (std::size_t s = 0; s < direct->loss_history.size(); ++s) {
    // The tolerance is relative, since this form gets the loss by subtracting larger sums and
    // loses some digits.
    EXPECT_NEAR(gram_form->loss_history[s], direct->loss_history[s], 1e-9 * direct->loss_history[s]);
  }
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(gram_form->coef[j], direct->coef[j], 1e-10);
  auto none = linalg::coordinate_descent_gram(gram.view(), xty, yty, 0.5, 0.7, 0, 1e-4);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->n_iter, 0u);
  EXPECT_FALSE(none->converged);
  EXPECT_EQ(none->coef, std::vector<double>(3, 0.0));
  auto negative = linalg::coordinate_descent_gram(gram.view(), xty, yty, -1.0, 0.7, 10, 1e-4);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "invalid parameter `alpha`: must be >= 0");
}

TEST(ElasticNetTest, DegenerateSettingsGiveTheMeanModel) {
  Problem p;
  struct Case {
    const char* name;
    ElasticNetConfig config;
    std::uint64_t n_iter;
  };
  // With alpha 1e6 one sweep runs and moves nothing; with max_iter 0 none runs. Either way the
  // weights are zero and the intercept is the mean of y.
  const Case cases[] = {
      {"lasso with a large alpha", config(1e6, 1.0), 1},
      {"no sweeps", config(1.0, 0.5, 1e-4, 0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fitted = fit_elastic_net(c.config, p.x, p.y, {});
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->coef, std::vector<double>(3, 0.0));
    EXPECT_EQ(fitted->n_iter, c.n_iter);
    EXPECT_NEAR(fitted->intercept, p.y_mean, 1e-12);
  }
  auto origin = fit_elastic_net(config(0.5, 0.5, 1e-4, 1000, false), p.x, p.y, {});
  ASSERT_TRUE(origin);
  // Compared exactly: without an intercept the value is set to zero, not estimated.
  EXPECT_EQ(origin->intercept, 0.0);
}

TEST(ElasticNetTest, ConstantColumnGetsZeroAndPredictionsStayFinite) {
  Problem p;
  // Centring turns this column into zeros, and l1_ratio 1 leaves no quadratic term to keep the
  // update's divisor away from zero.
  for (std::size_t i = 0; i < 40; ++i) p.x(i, 2) = 5.0;
  auto fitted = fit_elastic_net(config(0.1, 1.0, 1e-8, 10000), p.x, p.y, {});
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->coef[2], 0.0);
  // An alpha of 0.1 is small beside the sums over 40 rows, so the true weight 2 is hardly shrunk.
  EXPECT_NEAR(fitted->coef[0], 2.0, 0.05);
  auto predicted = predict(*fitted, p.x);
  ASSERT_TRUE(predicted);
  for (double v : *predicted) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace verided::ml::linear::elastic_net_tests
