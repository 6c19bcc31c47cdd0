/*
 * Checks a linear regressor trained by stochastic gradient descent at three levels: the step size
 * schedule alone, the fitted weights returned by sgd::fit_regressor, and the model returned by
 * SGDRegressor::fit together with its predict. Most tests feed the same 40-row synthetic problem
 * through a config that is first stripped down, so that steps and epoch counts can be worked out
 * by hand. Failures come back as values inside a result, so each fit is asserted to have succeeded
 * before it is dereferenced.
 */
#include "ml/linear/sgd_regressor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/linear/estimators.hpp"
#include "ml/linear/sgd_classifier.hpp"

namespace verided::ml::linear {
namespace {

using core::FitOptions;
using core::Matrix;

// y = 1.5·x0 − 0.5·x1 + 0.7 plus a ripple.
struct Problem {
  // The two columns are sine waves of different frequency, so the data are the same on each run
  // without a random generator. Targets stay within 1.5 + 1.0 + 0.7 + 0.05 = 3.25 in absolute
  // value, a bound the epsilon-insensitive check relies on.
  Matrix x{40, 2};
  std::vector<double> y = std::vector<double>(40);
  Problem() {
    for (std::size_t i = 0; i < 40; ++i) {
      x(i, 0) = std::sin(0.61 * i);
      x(i, 1) = std::cos(0.37 * i) * 2.0;
      y[i] = 1.5 * x(i, 0) - 0.5 * x(i, 1) + 0.7 + 0.05 * std::sin(2.3 * i);
    }
  }
};

// Turns off the penalty and shuffling and fixes the rate, so an epoch visits the rows in order
// with equal step sizes. Loss, tol, intercept and seed keep their defaults; callers override what
// they need afterwards.
SGDRegressorConfig constant_rate(double eta0, std::int64_t max_iter) {
  SGDRegressorConfig config;
  config.learning_rate = learning_rate::kConstant;
  config.eta0 = eta0;
  config.max_iter = max_iter;
  config.penalty = penalty::kNone;
  config.shuffle = false;
  return config;
}

TEST(SgdScheduleTest, RatesAtTheFirstSteps) {
  // Inverse scaling divides eta0 by (t + 1)^power, so step 0 gives exactly eta0 and step 1 divides
  // by 2^0.25.
  const sgd::Schedule invscaling(learning_rate::kInvScaling, 0.01, 1e-4, 0.25);
  EXPECT_EQ(invscaling.rate(0), 0.01);
  EXPECT_EQ(invscaling.rate(1), 0.01 / std::pow(2.0, 0.25));
  // The optimal schedule is 1 / (alpha·(t + t0)) with t0 = 1 / (alpha·eta0) = 1e6, chosen so that
  // step 0 yields eta0 again. At step 5 it is 1 / (1e-4·1000005), just under 0.01.
  const sgd::Schedule optimal(learning_rate::kOptimal, 0.01, 1e-4, 0.5);
  EXPECT_DOUBLE_EQ(optimal.rate(0), 0.01);
  EXPECT_DOUBLE_EQ(optimal.rate(5), 1.0 / (1e-4 * (5.0 + 1.0 / (1e-4 * 0.01))));
  EXPECT_EQ(sgd::Schedule(learning_rate::kConstant, 0.3, 1e-4, 0.5).rate(1000), 0.3);
}

TEST(SgdRegressorTest, OneUnshuffledEpochStepsRowByRowThenShrinks) {
  // Two rows, one column, intercept, constant rate 0.1, an L2 penalty with alpha 0.5.
  Matrix x(2, 1);
  x(0, 0) = 1.0;
  x(1, 0) = 2.0;
  const std::vector<double> y = {1.0, 3.0};
  SGDRegressorConfig config = constant_rate(0.1, 1);
  // The shrink factor per row is 1 − rate·alpha = 1 − 0.1·0.5 = 0.95. It multiplies the
  // coefficient only: the expected intercept 0.371 is the plain sum 0.1 + 0.271.
  config.penalty = penalty::kL2;
  config.alpha = 0.5;
  auto fitted = sgd::fit_regressor(config, x, y, {});
  ASSERT_TRUE(fitted) << fitted.error().message();
  // Row 0: r = 0 − 1, step −0.1: w = 0.1, b = 0.1; shrink 0.95: w = 0.095.
  // Row 1: p = 0.19 + 0.1 = 0.29, r = −2.71, step −0.271: w = 0.095 + 0.542, b = 0.371;
  // shrink: w = 0.637·0.95.
  EXPECT_NEAR(fitted->coef[0], (0.095 + 0.542) * 0.95, 1e-15);
  EXPECT_NEAR(fitted->intercept, 0.371, 1e-15);
  EXPECT_EQ(fitted->n_iter, 1u);

  // A row of weight 0 takes no step, yet the penalty still shrinks after it.
  FitOptions weighted;
  weighted.sample_weight = std::vector<double>{1.0, 0.0};
  auto idle_second = sgd::fit_regressor(config, x, y, weighted);
  ASSERT_TRUE(idle_second);
  // Row 0 leaves w = 0.095 as before; row 1 adds nothing but still multiplies by 0.95, giving
  // 0.09025. The intercept stays at 0.1 because it takes no shrink.
  EXPECT_NEAR(idle_second->coef[0], 0.095 * 0.95, 1e-15);
  EXPECT_NEAR(idle_second->intercept, 0.1, 1e-15);
}

TEST(SgdRegressorTest, EpochCountsFollowTheStoppingRules) {
  Problem p;
  struct Case {
    const char* name;
    SGDRegressorConfig config;
    Matrix x;
    std::vector<double> y;
    std::uint64_t epochs;
  };
  // Without an intercept, an all-zero matrix gives a zero gradient, so the loss is the same after
  // each epoch. That makes the count depend only on how often the rate is halved.
  SGDRegressorConfig adaptive = constant_rate(0.01, 1000);
  adaptive.learning_rate = learning_rate::kAdaptive;
  adaptive.fit_intercept = false;
  adaptive.tol = 0.5;
  const Case cases[] = {
      // Every epoch's loss is 0: never the first epoch, always the second.
      {"zero targets", constant_rate(0.01, 1000), p.x, std::vector<double>(40, 0.0), 2},
      {"no epochs", constant_rate(0.01, 0), p.x, p.y, 0},
      // Nothing to learn from a zero column without an intercept: the loss never improves,
      // so the rate halves from the second epoch on; 0.01 / 2^44 is the first below 1e-15.
      {"adaptive halving", adaptive, Matrix(40, 2, 0.0), p.y, 45},
      {"tol never met", constant_rate(0.01, 7), p.x, p.y, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fitted = sgd::fit_regressor(c.config, c.x, c.y, {});
    ASSERT_TRUE(fitted) << fitted.error().message();
    EXPECT_EQ(fitted->n_iter, c.epochs);
  }
  // With no epochs the weights keep their zero start, and the fit still succeeds with a usable
  // model that predicts 0 for each row.
  auto none = SGDRegressor(constant_rate(0.01, 0)).fit(p.x, p.y, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*(*none)->predict(p.x), std::vector<double>(40, 0.0));

  // Every |y| within epsilon: the epsilon-insensitive loss never steps.
  SGDRegressorConfig insensitive;
  insensitive.loss = sgd_regressor_loss::kEpsilonInsensitive;
  // The largest possible |y| is 3.25, far inside 10, so the residuals from a zero model lie in the
  // flat part of the loss. Shrinking zero weights leaves them zero, which is why the comparisons
  // can be exact.
  insensitive.epsilon = 10.0;
  auto still = sgd::fit_regressor(insensitive, p.x, p.y, {});
  ASSERT_TRUE(still);
  EXPECT_EQ(still->coef, std::vector<double>(2, 0.0));
  EXPECT_EQ(still->intercept, 0.0);
}

TEST(SgdRegressorTest, LearnsTheLineAndRepeatsForTheSeed) {
  Problem p;
  SGDRegressorConfig config;  // the defaults: shuffled, invscaling, L2
  config.tol = 1e-6;
  auto a = SGDRegressor(config).fit(p.x, p.y, {});
  auto b = SGDRegressor(config).fit(p.x, p.y, {});
  ASSERT_TRUE(a && b);
  // Compared exactly, not within a tolerance: the same seed must give the same visiting order and
  // therefore the same rounding.
  EXPECT_EQ(*(*a)->predict(p.x), *(*b)->predict(p.x));
  auto fitted = sgd::fit_regressor(config, p.x, p.y, {});
  ASSERT_TRUE(fitted);
  // The tolerance of 0.05 leaves room for the ripple in the targets and for the pull of the
  // default penalty.
  EXPECT_NEAR(fitted->coef[0], 1.5, 0.05);
  EXPECT_NEAR(fitted->coef[1], -0.5, 0.05);
  EXPECT_NEAR(fitted->intercept, 0.7, 0.05);

  SGDRegressorConfig other = config;
  other.random_state = 7;
  auto reshuffled = sgd::fit_regressor(other, p.x, p.y, {});
  ASSERT_TRUE(reshuffled);
  // Only the seed differs, so unequal coefficients show that random_state really reaches the
  // shuffle.
  EXPECT_NE(reshuffled->coef, fitted->coef);
}

TEST(SgdRegressorTest, Refusals) {
  Problem p;
  std::vector<double> nan_x = {1.0, std::nan(""), 2.0, 3.0};
  const std::vector<double> two = {1.0, 2.0};
  // This config is itself invalid, and the first two cases pair it with bad data. Their expected
  // messages speak of the data, which fixes the order: sample counts and NaN in x are checked
  // before max_iter.
  SGDRegressorConfig negative;
  negative.max_iter = -1;
  SGDRegressorConfig optimal_without_alpha;
  optimal_without_alpha.learning_rate = learning_rate::kOptimal;
  optimal_without_alpha.alpha = 0.0;
  struct Case {
    const char* name;
    SGDRegressorConfig config;
    // Views do not own their elements, so p, two and nan_x are named locals that outlive the
    // table.
    MatrixView x;
    VectorView y;
    FitOptions options;
    const char* message;
  };
  const Case cases[] = {
      {"sample counts", negative, p.x, two, {}, "dimension mismatch: expected X has 40 samples, got y has 2 samples"},
      {"NaN in x", negative, MatrixView::row_major(nan_x.data(), 2, 2), two, {},
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {"negative max_iter", negative, p.x, p.y, {}, "invalid parameter `max_iter`: must be >= 0, got -1"},
      {"optimal with alpha 0", optimal_without_alpha, p.x, p.y, {},
       "invalid parameter `alpha`: must be > 0 with the 'optimal' learning rate"},
      {"weights of another length", SGDRegressorConfig{}, p.x, p.y, FitOptions{std::nullopt, std::vector<double>(3, 1.0)},
       "dimension mismatch: expected X has 40 samples, got sample_weight has 3 samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = SGDRegressor(c.config).fit(c.x, c.y, c.options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.message);
  }
  // y is not scanned: a NaN target flows into the weights.
  std::vector<double> nan_y = p.y;
  nan_y[3] = std::nan("");
  // A NaN target makes the residual at row 3 NaN, and each later update keeps it, so the fit
  // succeeds with a NaN intercept.
  auto flowed = sgd::fit_regressor(constant_rate(0.01, 2), p.x, nan_y, {});
  ASSERT_TRUE(flowed);
  EXPECT_TRUE(std::isnan(flowed->intercept));

  auto fitted = SGDRegressor().fit(p.x, p.y, {});
  ASSERT_TRUE(fitted);
  // The model was fitted on 2 columns, and predict compares that number with the input's before
  // computing.
  auto wrong = (*fitted)->predict(Matrix(1, 1));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "dimension mismatch: expected 2 features, got 1 features");
}

}  // namespace
}  // namespace verided::ml::linear
