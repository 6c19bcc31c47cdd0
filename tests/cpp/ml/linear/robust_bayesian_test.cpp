/*
 * Checks the Huber regressor and Bayesian ridge regression on tables small enough to work out by
 * hand, plus a 40-row line with one outlier. Setting max_iter to 0 or 1 exposes the starting state
 * and a single update of each iterative fit, which a converged result would hide. Longer runs then
 * check convergence, the outlier flags and prediction.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/linalg/decomposition.hpp"
#include "ml/linear/bayesian.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/robust.hpp"

namespace verided::ml::linear {
namespace {

// Fills the matrix row by row, so {1, 0, 2, 1} with two columns gives the rows (1, 0) and (2, 1).
// The copy is not bounded by the matrix, so values must not hold more than rows × cols entries.
Matrix robust_rows(std::size_t rows, std::size_t cols, std::vector<double> values) {
  Matrix m(rows, cols);
  std::copy(values.begin(), values.end(), m.values().begin());
  return m;
}

// The argument must already be sorted, as the name of the function says. An empty list gives 0,
// and an even count averages the middle pair: (2 + 3) / 2 = 2.5.
TEST(MedianSortedTest, MiddleOrMeanOfTheTwoMiddles) {
  struct Case {
    std::vector<double> sorted;
    double median;
  };
  const Case cases[] = {{{}, 0.0}, {{1, 2, 3}, 2.0}, {{1, 2, 3, 4}, 2.5}, {{-1}, -1.0}};
  for (const auto& c : cases) EXPECT_EQ(robust::median_sorted(c.sorted), c.median);
}

// The limit is strict: exactly 1.0 is refused as well. A negative max_iter is refused too, and the
// default configuration on the same data shows that the data are not the cause.
TEST(HuberFitTest, RefusesEpsilonAtMostOne) {
  const Matrix x = robust_rows(3, 1, {1, 2, 3});
  const std::vector<double> y = {1, 2, 3};
  for (double epsilon : {1.0, 0.5}) {
    HuberRegressorConfig config;
    config.epsilon = epsilon;
    auto fitted = robust::fit_huber(config, x, y);
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), "invalid parameter `epsilon`: must be > 1.0");
  }
  HuberRegressorConfig negative;
  negative.max_iter = -3;
  EXPECT_FALSE(robust::fit_huber(negative, x, y));
  EXPECT_TRUE(robust::fit_huber(HuberRegressorConfig{}, x, y));
}

TEST(HuberFitTest, ZeroIterationsAndTheUpperMiddleScale) {
  // One all-zero column: the coefficient stays 0 and only the intercept moves.
  const Matrix x(4, 1, 0.0);
  const std::vector<double> y = {1, -2, -3, 4};  // mean 0: absolute residuals 1, 2, 3, 4
  HuberRegressorConfig idle;
  idle.max_iter = 0;
  auto start = robust::fit_huber(idle, x, y);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->coef, std::vector<double>{0.0});
  EXPECT_EQ(start->intercept, 0.0);
  EXPECT_EQ(start->scale, 1.0);
  EXPECT_EQ(start->n_iter, 0u);
  // At the starting scale of 1, a row is flagged when |r| exceeds 1.35: the residual 1 stays below
  // it, while 2, 3 and 4 lie above.
  EXPECT_EQ(start->outliers, (std::vector<bool>{false, true, true, true}));

  HuberRegressorConfig once;
  once.max_iter = 1;
  auto first = robust::fit_huber(once, x, y);
  ASSERT_TRUE(first);
  // Of the absolute residuals 1, 2, 3, 4 the scale takes the upper middle one, 3, giving about
  // 4.448. The averaging median_sorted would use 2.5 here, so it cannot stand in for this step.
  EXPECT_DOUBLE_EQ(first->scale, 3.0 / 0.6745);
  EXPECT_EQ(first->n_iter, 1u);

  // Constant targets: zero residuals, the smallest scale, every weight 1.
  auto constant = robust::fit_huber(HuberRegressorConfig{}, robust_rows(3, 1, {1, 2, 3}),
                                    std::vector<double>{5, 5, 5});
  ASSERT_TRUE(constant);
  EXPECT_NEAR(constant->coef[0], 0.0, 1e-12);
  EXPECT_NEAR(constant->intercept, 5.0, 1e-12);
}

TEST(HuberFitTest, AnOutlierIsDownWeightedAndFlagged) {
  const std::size_t n = 40;
  Matrix x(n, 1);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x(i, 0) = static_cast<double>(i) / 4.0;
    y[i] = 2.0 * x(i, 0) + 1.0 + 0.05 * std::sin(i * 1.7);
  }
  // Row 7 has x = 1.75 and would lie near 4.5 on the line. The shift puts it near 104.5.
  y[7] += 100.0;
  auto fitted = robust::fit_huber(HuberRegressorConfig{}, x, y);
  ASSERT_TRUE(fitted);
  // Least squares would tilt the line towards the outlier; the reweighted fit stays near it.
  EXPECT_NEAR(fitted->coef[0], 2.0, 0.1);
  EXPECT_NEAR(fitted->intercept, 1.0, 0.5);
  EXPECT_TRUE(fitted->outliers[7]);
  for (std::size_t i = 0; i < n; ++i) {
    // Recomputes the residuals from the returned coefficients and scale, so the flags must
    // describe the final model and not an earlier iteration.
    const double r = y[i] - (fitted->coef[0] * x(i, 0) + fitted->intercept);
    EXPECT_EQ(fitted->outliers[i], std::abs(r / fitted->scale) > 1.35) << i;
  }
  EXPECT_GT(fitted->n_iter, 1u);
  EXPECT_LT(fitted->n_iter, 100u);

  HuberRegressor estimator;
  auto model = estimator.fit(x, y, {});
  ASSERT_TRUE(model);
  auto wrong = (*model)->predict(Matrix(1, 2));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), MlError::shape_mismatch("1 features", "2 features"));
}

TEST(BayesianRidgeFitTest, ZeroIterationsKeepTheInitialPrecisions) {
  const Matrix x = robust_rows(4, 2, {1, 0, 2, 1, 3, 0, 4, 1});
  const std::vector<double> constant = {3, 3, 3, 3};
  BayesianRidgeConfig idle;
  idle.max_iter = 0;
  auto start = bayesian::fit_bayesian_ridge(idle, x, constant);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->n_iter, 0u);
  EXPECT_EQ(start->alpha, 1e10);  // the variance of constant targets is 0
  EXPECT_EQ(start->lambda, 1.0);
  EXPECT_EQ(start->coef, (std::vector<double>{0, 0}));
  EXPECT_EQ(start->intercept, 3.0);
  // sigma is the pseudo-inverse of alpha·G + lambda·I at those precisions.
  Matrix system(2, 2);
  // The column means: (1 + 2 + 3 + 4) / 4 and (0 + 1 + 0 + 1) / 4. Centring with them gives G =
  // [[5, 1], [1, 1]], and the loop adds 1e10 times that.
  const double means[] = {2.5, 0.5};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 2; ++j) {
      for (std::size_t k = 0; k < 2; ++k) {
        system(j, k) += 1e10 * (x(i, j) - means[j]) * (x(i, k) - means[k]);
      }
    }
  }
  system(0, 0) += 1.0;
  system(1, 1) += 1.0;
  // Exact equality is possible because these sums have no rounding error and the same pinv is
  // applied to the same matrix.
  EXPECT_EQ(start->sigma, *linalg::pinv(system));
}

TEST(BayesianRidgeFitTest, TheFirstCoefficientChangeIsSeenAtTheSecondIterationAndNoInterceptMeansNoCentring) {
  const Matrix x = robust_rows(5, 1, {1, 2, 3, 4, 5});
  const std::vector<double> y = {2.1, 3.9, 6.2, 7.8, 10.1};
  BayesianRidgeConfig loose;
  loose.tol = 1e9;
  auto twice = bayesian::fit_bayesian_ridge(loose, x, y);
  ASSERT_TRUE(twice);
  // A tol of 1e9 accepts any change, yet two iterations run, since the first has no earlier
  // coefficients to compare with.
  EXPECT_EQ(twice->n_iter, 2u);

  // One iteration moves the precisions; the coefficients returned are those of the moved
  // precisions: coef = alpha·Σxy / (alpha·Σxx + lambda) on one centred column.
  BayesianRidgeConfig single;
  single.max_iter = 1;
  auto once = bayesian::fit_bayesian_ridge(single, x, y);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->n_iter, 1u);
  double sxy = 0.0, sxx = 0.0;
  for (std::size_t i = 0; i < 5; ++i) {
    // 3.0 and 6.02 are the means of x and y. The sums are sxy = 19.9 and sxx = 10, so the
    // coefficient lies slightly below the least-squares slope of 1.99, pulled down by lambda.
    sxy += (x(i, 0) - 3.0) * (y[i] - 6.02);
    sxx += (x(i, 0) - 3.0) * (x(i, 0) - 3.0);
  }
  EXPECT_NEAR(once->coef[0], once->alpha * sxy / (once->alpha * sxx + once->lambda), 1e-12);

  BayesianRidgeConfig through_origin;
  through_origin.fit_intercept = false;
  through_origin.tol = 1e-12;
  auto fitted = bayesian::fit_bayesian_ridge(through_origin, x, y);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->intercept, 0.0);
  // Without centring, least squares gives Σxy / Σx² = 110.2 / 55 ≈ 2.004, which the weak prior
  // hardly moves.
  EXPECT_NEAR(fitted->coef[0], 2.0, 0.05);
  EXPECT_GT(fitted->n_iter, 1u);
  auto predicted = predict(*fitted, robust_rows(1, 1, {10}));
  ASSERT_TRUE(predicted);
  EXPECT_DOUBLE_EQ((*predicted)[0], 10 * fitted->coef[0]);
}

}  // namespace
}  // namespace verided::ml::linear
