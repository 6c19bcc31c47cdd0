/*
 * Tests the regression that learns one precision per weight (lambda) and one for the noise
 * (alpha), and drops weights whose precision passes a threshold. Most numeric checks call
 * bayesian::fit_ard, which exposes coefficients, precisions and iteration count; the rest go
 * through the ARDRegression estimator and its predictions. One update is recomputed by hand, which
 * ties down the order in which weights and precisions are refreshed.
 */
#include "ml/linear/ard_regression.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/linear/estimators.hpp"

namespace verided::ml::linear {
namespace {

using core::Matrix;

// y = 3·x0 − 1.5·x1 + 2 + a small ripple; columns 2 and 3 carry no signal.
struct Problem {
  Matrix x{60, 4};
  std::vector<double> y = std::vector<double>(60);
  Problem() {
    for (std::size_t i = 0; i < 60; ++i) {
      // Each column is a sine of its own frequency, 0.9 · (j + 1), so the two signal columns can
      // be told apart from the other two.
      for (std::size_t j = 0; j < 4; ++j) x(i, j) = std::sin(0.9 * i * (j + 1) + j);
      y[i] = 3.0 * x(i, 0) - 1.5 * x(i, 1) + 2.0 + 0.001 * std::cos(3.7 * i);
    }
  }
};

TEST(ArdRegressionTest, FindsTheRelevantFeaturesAndPrunesTheRestToExactZero) {
  Problem p;
  ARDRegressionConfig config;
  // A weight is dropped once its lambda exceeds this value. The exact comparisons with 0.0 below
  // rely on that: shrinkage alone would leave small nonzero weights.
  config.threshold_lambda = 1000.0;
  auto fitted = bayesian::fit_ard(config, p.x, p.y);
  ASSERT_TRUE(fitted) << fitted.error().message();
  EXPECT_NEAR(fitted->coef[0], 3.0, 1e-3);
  EXPECT_NEAR(fitted->coef[1], -1.5, 1e-3);
  EXPECT_EQ(fitted->coef[2], 0.0);
  EXPECT_EQ(fitted->coef[3], 0.0);
  EXPECT_GT(fitted->lambda[2], 1000.0);
  EXPECT_GT(fitted->lambda[3], 1000.0);
  // The intercept is computed with the pruned weights.
  double mean_y = 0.0, mean_x0 = 0.0, mean_x1 = 0.0;
  for (std::size_t i = 0; i < 60; ++i) {
    mean_y += p.y[i] / 60.0;
    mean_x0 += p.x(i, 0) / 60.0;
    mean_x1 += p.x(i, 1) / 60.0;
  }
  // Columns 2 and 3 can be left out of the sum because their coefficients are exactly zero.
  EXPECT_NEAR(fitted->intercept, mean_y - mean_x0 * fitted->coef[0] - mean_x1 * fitted->coef[1],
              1e-12);
  EXPECT_LT(fitted->n_iter, 300u);
}

TEST(ArdRegressionTest, IterationCountsAndTheStartingPrecision) {
  Problem p;
  ARDRegressionConfig idle;
  // Without an iteration the weights stay zero, so each prediction equals the intercept: the mean
  // of y, or 0 when no intercept is fitted.
  idle.max_iter = 0;
  for (bool fit_intercept : {true, false}) {
    idle.fit_intercept = fit_intercept;
    auto fitted = ARDRegression(idle).fit(p.x, p.y, {});
    ASSERT_TRUE(fitted);
    double mean = 0.0;
    for (double v : p.y) mean += v / 60.0;
    auto predicted = (*fitted)->predict(p.x);
    ASSERT_TRUE(predicted);
    for (double v : *predicted) EXPECT_NEAR(v, fit_intercept ? mean : 0.0, 1e-12);
  }

  // tol 0 never converges: exactly max_iter iterations.
  ARDRegressionConfig endless;
  endless.tol = 0.0;
  endless.max_iter = 17;
  auto ran = bayesian::fit_ard(endless, p.x, p.y);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->n_iter, 17u);

  // One column, one iteration: w = α·sxy / (α·sxx + 1) with α = 1 / var(y), every lambda 1.
  Matrix x(5, 1);
  // These have mean 3, and the x values have mean 0, so centring leaves x as it is and the
  // intercept must come out as 3.
  const std::vector<double> y = {1.0, 3.0, 2.0, 6.0, 3.0};
  const double xs[] = {-2.0, 1.0, 0.0, 2.0, -1.0};  // mean 0
  // The sums come to sxx = 10, sxy = 10 and var = 14 / 5 = 2.8.
  double sxx = 0.0, sxy = 0.0, var = 0.0;
  for (std::size_t i = 0; i < 5; ++i) {
    x(i, 0) = xs[i];
    sxx += xs[i] * xs[i];
    sxy += xs[i] * (y[i] - 3.0);
    var += (y[i] - 3.0) * (y[i] - 3.0) / 5.0;
  }
  ARDRegressionConfig once;
  once.max_iter = 1;
  auto first = bayesian::fit_ard(once, x, y);
  ASSERT_TRUE(first);
  // The first update starts from those precisions; the weight returned is solved again
  // with the updated ones.
  const double alpha = 1.0 / var;
  // With alpha ≈ 0.357, w = 3.571 / 4.571 ≈ 0.781. gamma is the share of the weight determined by
  // the data, here also 0.781, because sxx equals sxy.
  const double w = alpha * sxy / (alpha * sxx + 1.0), gamma = 1.0 - 1.0 / (alpha * sxx + 1.0);
  double rss = 0.0;
  for (std::size_t i = 0; i < 5; ++i) rss += (y[i] - 3.0 - w * xs[i]) * (y[i] - 3.0 - w * xs[i]);
  // The residual sum is about 4.479, giving alpha ≈ 4.219 / 4.479 ≈ 0.942 and lambda ≈ 0.781 /
  // 0.610 ≈ 1.28. The 2e-6 terms keep both ratios finite even for a zero residual or a zero
  // weight.
  const double next_alpha = (5.0 - gamma + 2e-6) / (rss + 2e-6);
  const double next_lambda = (gamma + 2e-6) / (w * w + 2e-6);
  EXPECT_NEAR(first->alpha, next_alpha, 1e-12 * next_alpha);
  EXPECT_NEAR(first->lambda[0], next_lambda, 1e-12 * next_lambda);
  // Solving again gives 9.42 / (9.42 + 1.28) ≈ 0.880 instead of the 0.781 used in the update, so a
  // fit that skipped the final solve would fail here.
  EXPECT_NEAR(first->coef[0], next_alpha * sxy / (next_alpha * sxx + next_lambda), 1e-14);
  EXPECT_NEAR(first->intercept, 3.0, 1e-14);
}

TEST(ArdRegressionTest, ChecksXButNotY) {
  Problem p;
  std::vector<double> nan_x = {1.0, std::nan(""), 2.0, 3.0};
  const std::vector<double> two = {1.0, 2.0};
  ARDRegressionConfig negative;
  // Each case carries this bad setting, so the first three messages also show that shape and
  // content of x are checked before max_iter.
  negative.max_iter = -1;
  struct Case {
    const char* name;
    ARDRegressionConfig config;
    MatrixView x;
    VectorView y;
    const char* message;
  };
  const Case cases[] = {
      {"sample counts", negative, p.x, two, "dimension mismatch: expected X has 60 samples, got y has 2 samples"},
      {"no rows", negative, Matrix(0, 2), std::vector<double>{}, "invalid input: X has 0 samples"},
      {"NaN in x", negative, MatrixView::row_major(nan_x.data(), 2, 2), two,
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {"negative max_iter", negative, p.x, p.y, "invalid parameter `max_iter`: must be >= 0, got -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = ARDRegression(c.config).fit(c.x, c.y, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.message);
  }
  std::vector<double> nan_y = p.y;
  nan_y[4] = std::nan("");
  // A NaN among the targets does not make the fit return an error.
  EXPECT_TRUE(bayesian::fit_ard(ARDRegressionConfig{}, p.x, nan_y));

  Matrix narrow(60, 2);
  // Keeps the two signal columns, so the model expects 2 features and must turn away a matrix with
  // 3.
  for (std::size_t i = 0; i < 60; ++i) narrow(i, 0) = p.x(i, 0), narrow(i, 1) = p.x(i, 1);
  auto fitted = ARDRegression().fit(narrow, p.y, {});
  ASSERT_TRUE(fitted);
  auto wrong = (*fitted)->predict(Matrix(3, 3));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "dimension mismatch: expected 2 features, got 3 features");
}

}  // namespace
}  // namespace verided::ml::linear
