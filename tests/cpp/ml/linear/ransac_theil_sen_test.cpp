/*
 * Tests two regressors that resist outliers, one keeping a consensus set of rows and the other
 * taking medians over slopes from small groups of rows. Both are run through their free functions
 * and through their estimator classes, and exact equality between the two routes shows that a
 * fixed configuration repeats its random draws. Synthetic planes with known coefficients and known
 * bad rows supply the data, while ordinary least squares on the surviving rows serves as the
 * reference for the consensus fit. Small hand-worked inputs pin down the medians and the default
 * threshold.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/linear/estimators.hpp"
#include "ml/linear/ordinary_least_squares.hpp"
#include "ml/linear/ransac.hpp"
#include "ml/linear/theil_sen.hpp"

namespace verided::ml::linear {
namespace {

using core::Matrix;

// A clean plane y = 2·x0 − x1 + 3 (plus a tiny ripple), with gross outliers at `outliers`.
struct Plane {
  Matrix x;
  std::vector<double> y;
  std::vector<bool> outlier;
  // Each index in outliers must be below rows. The shift grows with the index (row 3 gets 43, row
  // 30 gets 70), so the bad rows do not agree on one shifted plane.
  Plane(std::size_t rows, std::vector<std::size_t> outliers)
      : x(rows, 2), y(rows), outlier(rows, false) {
    for (std::size_t i = 0; i < rows; ++i) {
      x(i, 0) = std::sin(0.7 * i) * 3.0;
      x(i, 1) = std::cos(1.3 * i) * 2.0;
      y[i] = 2.0 * x(i, 0) - x(i, 1) + 3.0 + 0.01 * std::sin(5.1 * i);
    }
    for (std::size_t i : outliers) {
      y[i] += 40.0 + i;
      outlier[i] = true;
    }
  }
};

// Fits the rows whose drop flag is false, so drop needs one entry per row. Kept rows stay in their
// original order, which matters because callers compare coefficients bit for bit and the order of
// sums affects rounding.
FittedLinearRegression least_squares_without(const Plane& p, const std::vector<bool>& drop,
                                             bool fit_intercept = true) {
  std::size_t kept = 0;
  for (bool d : drop) kept += d ? 0 : 1;
  Matrix x(kept, p.x.cols());
  std::vector<double> y(kept);
  for (std::size_t i = 0, r = 0; i < p.y.size(); ++i) {
    if (drop[i]) continue;
    for (std::size_t j = 0; j < p.x.cols(); ++j) x(r, j) = p.x(i, j);
    y[r++] = p.y[i];
  }
  auto fitted = fit_ordinary_least_squares(LinearRegressionConfig{fit_intercept}, x, y, {});
  EXPECT_TRUE(fitted);
  return *fitted;
}

TEST(RansacTest, TheConsensusSetLeavesOutExactlyTheOutliers) {
  const Plane p(40, {3, 11, 17, 30});
  auto fitted = robust::fit_ransac(RANSACRegressorConfig{}, p.x, p.y);
  ASSERT_TRUE(fitted) << fitted.error().message();
  std::vector<bool> clean(40);
  for (std::size_t i = 0; i < 40; ++i) clean[i] = !p.outlier[i];
  EXPECT_EQ(fitted->inlier_mask, clean);
  const auto reference = least_squares_without(p, p.outlier);
  // Exact equality asks that the final model be the plain least-squares refit on the inliers, not
  // the candidate from a small subset.
  EXPECT_EQ(fitted->coef, reference.coef);
  EXPECT_EQ(fitted->intercept, reference.intercept);
  EXPECT_EQ(fitted->n_trials, 100u);
  EXPECT_EQ(fitted->n_features, 2u);

  // Through the origin the plane leaves residuals up to 3 of its own: the consensus is what
  // the threshold admits, refitted without an intercept.
  RANSACRegressorConfig origin;
  origin.fit_intercept = false;
  origin.residual_threshold = 4.0;
  auto through = robust::fit_ransac(origin, p.x, p.y);
  ASSERT_TRUE(through) << through.error().message();
  std::vector<bool> rejected(40);
  // Inverts the mask the fit itself reported, so this checks the refit against its own consensus
  // without assuming which rows the threshold admits.
  for (std::size_t i = 0; i < 40; ++i) rejected[i] = !through->inlier_mask[i];
  EXPECT_EQ(through->coef, least_squares_without(p, rejected, false).coef);
  EXPECT_EQ(through->intercept, 0.0);
}

TEST(RansacTest, RepeatsExactlyForTheSameSeedAndSubsetSizesAreBounded) {
  const Plane p(30, {2, 9});
  RANSACRegressorConfig base;
  // The ripple reaches 0.01, twice this threshold, so even clean rows can fall outside and a
  // different draw would probably show in the predictions.
  base.residual_threshold = 0.005;  // tight: the chosen subset decides the consensus
  auto first = robust::fit_ransac(base, p.x, p.y);
  auto again = RANSACRegressor(base).fit(p.x, p.y, {});
  ASSERT_TRUE(first && again);
  auto predicted = (*again)->predict(p.x);
  auto direct = predict(*first, p.x);
  ASSERT_TRUE(predicted && direct);
  EXPECT_EQ(*predicted, *direct);

  // min_samples 0 draws like 1, and anything past n like n.
  struct Case {
    std::int64_t min_samples;
    std::int64_t same_as;
  };
  const Case cases[] = {{0, 1}, {-4, 1}, {31, 30}, {1000, 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.min_samples);
    RANSACRegressorConfig a = base, b = base;
    // Widened from 0.005 so that the ripple alone cannot push a clean row out.
    a.residual_threshold = b.residual_threshold = 1.0;
    a.min_samples = c.min_samples;
    b.min_samples = c.same_as;
    auto fa = robust::fit_ransac(a, p.x, p.y);
    auto fb = robust::fit_ransac(b, p.x, p.y);
    // Two failures also count as agreement; what is tested is that both sizes behave alike, for
    // example 31 and 30 on these 30 rows.
    ASSERT_EQ(fa.has_value(), fb.has_value());
    if (fa) {
      EXPECT_EQ(fa->inlier_mask, fb->inlier_mask);
      EXPECT_EQ(fa->coef, fb->coef);
    }
  }
}

TEST(RansacTest, DefaultThresholdIsThreeUpperMiddleDeviations) {
  // A zero column and subsets of every sample: each candidate predicts the mean of y, 0, so
  // the residuals are the deviations 0.1, 0.2, 0.3, 1.0, 1.7, 2.5. The upper middle one, 1.0,
  // makes the threshold 3 and keeps all six; the mean of the two middles would cut 2.5.
  const Matrix x(6, 1, 0.0);
  const std::vector<double> y = {-0.1, 0.2, -0.3, 1.0, -2.5, 1.7};
  RANSACRegressorConfig config;
  // Equal to the row count, so the random draw cannot change the candidate. The rejected reading
  // of the default would give 3·(0.3 + 1.0)/2 = 1.95 and lose the row at 2.5.
  config.min_samples = 6;
  config.max_trials = 3;
  auto fitted = robust::fit_ransac(config, x, y);
  ASSERT_TRUE(fitted) << fitted.error().message();
  EXPECT_EQ(fitted->inlier_mask, std::vector<bool>(6, true));
  // The first candidate already keeps all six rows, yet three trials are reported: a full
  // consensus does not end the count early.
  EXPECT_EQ(fitted->n_trials, 3u);
}

TEST(RansacTest, RefusalsAndFailedConsensus) {
  const Plane p(12, {});
  std::vector<double> nan_x = {1.0, std::nan(""), 2.0, 3.0};
  const std::vector<double> two = {1.0, 2.0};
  struct Case {
    const char* name;
    // The first two cases also carry the negative max_trials, so their messages show that the data
    // checks come before the parameter check.
    RANSACRegressorConfig config;
    MatrixView x;
    VectorView y;
    const char* message;
  };
  RANSACRegressorConfig no_trials, negative_trials, negative_threshold;
  no_trials.max_trials = 0;
  negative_trials.max_trials = -1;
  // Not refused as a parameter: no absolute residual can be below -1, so the trials run out and
  // the failure reports 100 iterations.
  negative_threshold.residual_threshold = -1.0;
  const Case cases[] = {
      {"sample counts", negative_trials, p.x, two, "dimension mismatch: expected X has 12 samples, got y has 2 samples"},
      {"NaN in x", negative_trials, MatrixView::row_major(nan_x.data(), 2, 2), two,
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {"negative max_trials", negative_trials, p.x, p.y, "invalid parameter `max_trials`: must be >= 0, got -1"},
      {"no trials", no_trials, p.x, p.y,
       "convergence failed after 0 iterations: RANSAC could not find a valid consensus set"},
      {"negative threshold", negative_threshold, p.x, p.y,
       "convergence failed after 100 iterations: RANSAC could not find a valid consensus set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = RANSACRegressor(c.config).fit(c.x, c.y, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.message);
  }
  auto fitted = RANSACRegressor().fit(p.x, p.y, {});
  ASSERT_TRUE(fitted);
  auto wrong = (*fitted)->predict(Matrix(1, 3));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "dimension mismatch: expected 2 features, got 3 features");
}

TEST(TheilSenTest, PairModeTakesTheMedianOfEveryPairsSlopeAndIntercept) {
  // Slopes 1, 1, 10/3, 1, 4.5, 8: median (1 + 10/3)/2. Intercepts about the centre x = 1.5:
  // 1.5, 1.5, 5, 1.5, 3.25, −2, median 1.5, so the intercept is 1.5 − 1.5·(1 + 10/3)/2.
  const Matrix x(4, 1, 0.0);
  Matrix line(4, 1);
  for (std::size_t i = 0; i < 4; ++i) line(i, 0) = static_cast<double>(i);
  const std::vector<double> y = {0.0, 1.0, 2.0, 10.0};
  auto fitted = robust::fit_theil_sen(TheilSenRegressorConfig{}, line, y);
  ASSERT_TRUE(fitted) << fitted.error().message();
  // In numbers, the slope is 13/6 and the intercept 1.5 - 3.25 = -1.75. The last point, far off
  // the line y = x, changes three of the six slopes.
  EXPECT_DOUBLE_EQ(fitted->coef[0], (1.0 + 10.0 / 3.0) / 2.0);
  EXPECT_DOUBLE_EQ(fitted->intercept, 1.5 - 1.5 * (1.0 + 10.0 / 3.0) / 2.0);

  // Slopes do not depend on the intercept; max_subpopulation plays no part in this mode.
  TheilSenRegressorConfig bare;
  bare.fit_intercept = false;
  // Zero is harmless only here; in the subset mode tested below it leaves nothing to take a median
  // of.
  bare.max_subpopulation = 0;
  auto without = robust::fit_theil_sen(bare, line, y);
  ASSERT_TRUE(without) << without.error().message();
  EXPECT_EQ(without->coef, fitted->coef);
  EXPECT_EQ(without->intercept, 0.0);

  // Coincident points give nothing: with every x equal there is no slope at all.
  auto flat = robust::fit_theil_sen(TheilSenRegressorConfig{}, x, y);
  // Pairs with Δ·Δ = 0 have no slope to offer, and here that is each of the six.
  ASSERT_FALSE(flat);
  EXPECT_EQ(flat.error().message(),
            "convergence failed after 0 iterations: TheilSen could not compute any slopes");

  // Two samples and three features: the single pair's minimum-norm slope Δ·dy/(Δ·Δ).
  Matrix two(2, 3);
  two(0, 0) = 1.0, two(0, 1) = 2.0, two(0, 2) = -1.0;
  two(1, 0) = 2.0, two(1, 1) = 0.0, two(1, 2) = 1.0;
  // Δ = (1, -2, 2), dy = 3 and Δ·Δ = 9 give (1/3, -2/3, 2/3). Putting the first row on the plane
  // gives the intercept 1 + 5/3 = 8/3.
  auto pair = robust::fit_theil_sen(TheilSenRegressorConfig{}, two, std::vector<double>{1.0, 4.0});
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->coef, (std::vector<double>{3.0 / 9.0, -6.0 / 9.0, 6.0 / 9.0}));
  EXPECT_DOUBLE_EQ(pair->intercept, 1.0 - (1.0 / 3.0 - 4.0 / 3.0 - 2.0 / 3.0));
}

TEST(TheilSenTest, SubsetModeResistsOutliersAndRepeatsForTheSeed) {
  const Plane p(60, {1, 8, 15, 22, 40, 51});
  TheilSenRegressorConfig config;
  config.max_subpopulation = 2000;
  auto fitted = robust::fit_theil_sen(config, p.x, p.y);
  ASSERT_TRUE(fitted) << fitted.error().message();
  // Six of the 60 rows are shifted by 41 to 91, so a tolerance of 0.02 holds only if the medians
  // ignore them.
  EXPECT_NEAR(fitted->coef[0], 2.0, 0.02);
  EXPECT_NEAR(fitted->coef[1], -1.0, 0.02);
  EXPECT_NEAR(fitted->intercept, 3.0, 0.02);
  auto again = TheilSenRegressor(config).fit(p.x, p.y, {});
  ASSERT_TRUE(again);
  auto predicted = (*again)->predict(p.x);
  auto direct = predict(*fitted, p.x);
  ASSERT_TRUE(predicted && direct);
  EXPECT_EQ(*predicted, *direct);

  // One feature and 51 samples leave the pair mode: without an intercept each two-sample
  // fit goes through the origin, and a line with an offset shows it.
  Matrix x(51, 1);
  std::vector<double> y(51);
  for (std::size_t i = 0; i < 51; ++i) {
    x(i, 0) = 1.0 + i;
    y[i] = 2.0 * x(i, 0) + 10.0;
  }
  TheilSenRegressorConfig origin;
  origin.fit_intercept = false;
  origin.max_subpopulation = 500;
  auto through = robust::fit_theil_sen(origin, x, y);
  ASSERT_TRUE(through);
  // A pair fitted through the origin has slope 2 + 10·(a + b)/(a² + b²): x = 1 and 3 give 6, x =
  // 50 and 51 about 2.198. No pair falls below that, so the bound 2.05 separates the two modes
  // clearly.
  EXPECT_GT(through->coef[0], 2.05);  // the pairwise slope would be exactly 2
  EXPECT_EQ(through->intercept, 0.0);
  // Zero passes the parameter check, unlike -2 in the refusals, but yields no subsets and so ends
  // in the same error as coincident points.
  origin.max_subpopulation = 0;
  auto none = robust::fit_theil_sen(origin, x, y);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "convergence failed after 0 iterations: TheilSen could not compute any slopes");
}

TEST(TheilSenTest, Refusals) {
  const Plane p(5, {});
  TheilSenRegressorConfig negative;
  negative.max_subpopulation = -2;
  struct Case {
    const char* name;
    // Each case carries the negative max_subpopulation, so the messages fix the order of checks:
    // matching sample counts, then at least two samples, then the parameter.
    TheilSenRegressorConfig config;
    MatrixView x;
    VectorView y;
    const char* message;
  };
  const std::vector<double> one = {1.0};
  const Case cases[] = {
      {"sample counts", negative, p.x, one, "dimension mismatch: expected X has 5 samples, got y has 1 samples"},
      {"one sample", negative, MatrixView::row_major(p.x.values().data(), 1, 2), one,
       "invalid input: TheilSen requires at least 2 samples"},
      {"negative max_subpopulation", negative, p.x, p.y,
       "invalid parameter `max_subpopulation`: must be >= 0, got -2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = TheilSenRegressor(c.config).fit(c.x, c.y, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.message);
  }
}

}  // namespace
}  // namespace verided::ml::linear
