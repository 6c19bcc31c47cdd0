#include "ml/linear/glm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ml/linear/estimators.hpp"

namespace verided::ml::linear {
namespace {

Matrix glm_rows(std::size_t rows, std::size_t cols, std::vector<double> values) {
  Matrix m(rows, cols);
  std::copy(values.begin(), values.end(), m.values().begin());
  return m;
}

const Matrix kX = glm_rows(5, 2, {0.1, 1.0, 0.5, -0.2, 0.9, 0.3, -0.4, 0.7, 0.2, 0.0});
const std::vector<double> kCounts = {1, 0, 3, 2, 1};

TEST(GlmObjectiveTest, GradientMatchesCentralDifferencesForEveryPower) {
  const std::vector<double> weights = {1.0, 0.5, 2.0, 1.0, 0.25};
  const std::vector<double> w = {0.3, -0.2, 0.1};
  // Positive targets: a zero Gamma target's deviance −2·ln(mu) is no antiderivative of its
  // gradient term.
  const std::vector<double> y = {1, 0.5, 3, 2, 1};
  for (double power : {0.0, 1.0, 1.5, 2.0, 3.0}) {
    for (bool intercept : {true, false}) {
      const std::vector<double> at(w.begin(), w.begin() + (intercept ? 3 : 2));
      auto [value, grad] = glm::objective(kX, y, &weights, power, 0.7, intercept, 2, at);
      ASSERT_EQ(grad.size(), at.size());
      EXPECT_TRUE(std::isfinite(value));
      for (std::size_t k = 0; k < at.size(); ++k) {
        std::vector<double> up = at, down = at;
        up[k] += 1e-6;
        down[k] -= 1e-6;
        const double numeric =
            (glm::objective(kX, y, &weights, power, 0.7, intercept, 2, up).first -
             glm::objective(kX, y, &weights, power, 0.7, intercept, 2, down).first) /
            2e-6;
        EXPECT_NEAR(grad[k], numeric, 1e-7) << "power " << power << " entry " << k;
      }
    }
  }
}

TEST(GlmObjectiveTest, ZeroGammaTargetsAndClampedPredictors) {
  // Gamma at w = 0 (mu = 1): a zero target's deviance is −2·ln(1) = 0, a target 1 gives 0.
  auto [at_one, grad] = glm::objective(glm_rows(2, 1, {0, 0}), std::vector<double>{0, 1}, nullptr,
                                       2.0, 0.0, true, 1, std::vector<double>{0, 0});
  EXPECT_EQ(at_one, 0.0);
  // A linear predictor of 1000 is taken as 30.
  auto clamped = glm::objective(glm_rows(1, 1, {1}), std::vector<double>{0}, nullptr, 0.0, 0.0,
                                false, 1, std::vector<double>{1000});
  EXPECT_DOUBLE_EQ(clamped.first, std::exp(60.0) / 2.0);
}

TEST(GlmFitTest, NegativeTargetsAreRefusedFromPowerOne) {
  const std::vector<double> y = {1, -1, 2, 0, 1};
  for (double power : {1.0, 1.5, 2.0}) {
    TweedieRegressorConfig config;
    config.power = power;
    auto fitted = glm::fit(config, kX, y, {});
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(),
              "invalid input: y must be non-negative for Poisson/Gamma/Tweedie with power >= 1");
  }
  EXPECT_TRUE(glm::fit(TweedieRegressorConfig{}, kX, y, {}));
  EXPECT_FALSE(PoissonRegressor{}.fit(kX, y, {}));
  EXPECT_TRUE(GammaRegressor{}.fit(kX, std::vector<double>{0, 1, 2, 0, 1}, {}));

  core::FitOptions short_weights;
  short_weights.sample_weight = std::vector<double>{1, 1};
  auto refused = glm::fit(TweedieRegressorConfig{}, kX, kCounts, short_weights);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MlError::shape_mismatch("X has 5 samples", "sample_weight has 2 samples"));
  TweedieRegressorConfig negative;
  negative.max_iter = -1;
  EXPECT_FALSE(glm::fit(negative, kX, kCounts, {}));
}

TEST(GlmFitTest, IterationCounts) {
  TweedieRegressorConfig idle;
  idle.power = 1.0;
  idle.max_iter = 0;
  auto zero = glm::fit(idle, kX, kCounts, {});
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->n_iter, 0u);
  EXPECT_EQ(zero->coef, (std::vector<double>{0, 0}));
  EXPECT_EQ(zero->intercept, 0.0);

  // Poisson targets all 1 are met exactly by w = 0: the first gradient test stops the fit.
  TweedieRegressorConfig poisson;
  poisson.power = 1.0;
  auto at_start = glm::fit(poisson, kX, std::vector<double>(5, 1.0), {});
  ASSERT_TRUE(at_start);
  EXPECT_EQ(at_start->n_iter, 1u);

  TweedieRegressorConfig capped = poisson;
  capped.max_iter = 3;
  capped.tol = 0.0;
  auto out = glm::fit(capped, kX, kCounts, {});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->n_iter, 3u);

  TweedieRegressorConfig no_intercept = poisson;
  no_intercept.fit_intercept = false;
  no_intercept.tol = 1e-10;
  no_intercept.max_iter = 500;
  auto fitted = glm::fit(no_intercept, kX, kCounts, {});
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->intercept, 0.0);
  // At the minimum the gradient vanishes.
  auto [value, grad] = glm::objective(kX, kCounts, nullptr, 1.0, 1.0, false, 2, fitted->coef);
  EXPECT_NEAR(grad[0], 0.0, 1e-9);
  EXPECT_NEAR(grad[1], 0.0, 1e-9);
}

TEST(GlmFitTest, ColumnsInTheHundredsReachTheMinimumForEveryPower) {
  // Columns on the scale of raw measurements: a first step along the full gradient drives
  // every linear predictor deep into the clamp, where the objective stops following the
  // model. The fit must still end where the gradient vanishes, not near its start.
  const std::size_t rows = 60;
  Matrix x(rows, 3);
  std::vector<double> y(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const double t = static_cast<double>(i) / rows;
    x(i, 0) = 20.0 + 60.0 * t;
    x(i, 1) = 80.0 + 220.0 * std::fmod(7.0 * t, 1.0);
    x(i, 2) = 2.0 + 4.0 * std::fmod(13.0 * t, 1.0);
    y[i] = 150.0 * std::exp(0.01 * (x(i, 0) - 50.0) - 0.004 * (x(i, 1) - 190.0)) *
           (1.0 + 0.2 * std::sin(3.0 * static_cast<double>(i)));
  }
  for (double power : {0.0, 1.0, 1.5, 2.0}) {
    TweedieRegressorConfig config;
    config.power = power;
    config.alpha = 1.0;
    config.max_iter = 1000;
    config.tol = 1e-8;
    auto fitted = glm::fit(config, x, y, {});
    ASSERT_TRUE(fitted) << "power " << power;
    std::vector<double> w = fitted->coef;
    w.push_back(fitted->intercept);
    const auto start = glm::objective(x, y, nullptr, power, 1.0, true, 3, std::vector<double>(4));
    const auto end = glm::objective(x, y, nullptr, power, 1.0, true, 3, w);
    EXPECT_LT(end.first, start.first) << "power " << power;
    double norm = 0.0;
    for (double g : end.second) norm += g * g;
    EXPECT_LT(std::sqrt(norm), 1e-6) << "power " << power;
    EXPECT_GT(fitted->coef[0], 0.0) << "power " << power;
    EXPECT_LT(fitted->coef[1], 0.0) << "power " << power;
  }
}

// Rows of a log-linear fixture: three columns of unit scale and a positive target.
std::pair<Matrix, std::vector<double>> log_linear_rows() {
  const std::size_t rows = 40;
  Matrix x(rows, 3);
  std::vector<double> y(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    const double t = static_cast<double>(i) / rows;
    x(i, 0) = std::sin(5.0 * t);
    x(i, 1) = std::fmod(7.0 * t, 1.0) - 0.5;
    x(i, 2) = std::cos(11.0 * t);
    y[i] = std::exp(0.4 * x(i, 0) - 0.8 * x(i, 1) + 0.2 * x(i, 2)) *
           (1.0 + 0.3 * std::sin(3.0 * static_cast<double>(i)));
  }
  return {x, y};
}

TEST(GlmFitTest, RowsFarFromUnitScaleGiveTheSameModel) {
  // Rows scaled by 1e20 or 1e-20 or shifted by 1e9 pose the same problem in other units: the
  // linear predictors must be those of the unscaled fit. Unpenalised, so that the penalty
  // (which is in raw units) does not change the problem with the scale.
  const auto [x, y] = log_linear_rows();
  const auto mapped = [&](double scale, double shift) {
    Matrix out(x.rows(), x.cols());
    for (std::size_t k = 0; k < x.values().size(); ++k) out.values()[k] = x.values()[k] * scale + shift;
    return out;
  };
  const auto predictors = [&](const FittedGlm& fitted, const Matrix& rows) {
    std::vector<double> eta(rows.rows(), fitted.intercept);
    for (std::size_t i = 0; i < rows.rows(); ++i)
      for (std::size_t j = 0; j < rows.cols(); ++j) eta[i] += rows(i, j) * fitted.coef[j];
    return eta;
  };
  for (double power : {0.0, 1.0, 1.5, 2.0}) {
    TweedieRegressorConfig config;
    config.power = power;
    config.alpha = 0.0;
    config.max_iter = 1000;
    config.tol = 1e-10;
    auto unscaled = glm::fit(config, x, y, {});
    ASSERT_TRUE(unscaled);
    const std::vector<double> expected = predictors(*unscaled, x);
    for (auto [scale, shift] : {std::pair{1e20, 0.0}, std::pair{1e-20, 0.0}, std::pair{1.0, 1e9}}) {
      const Matrix rows = mapped(scale, shift);
      auto fitted = glm::fit(config, rows, y, {});
      ASSERT_TRUE(fitted);
      const std::vector<double> eta = predictors(*fitted, rows);
      for (std::size_t i = 0; i < eta.size(); ++i)
        EXPECT_NEAR(eta[i], expected[i], 1e-5) << "power " << power << " scale " << scale
                                               << " shift " << shift;
    }
  }
}

TEST(GlmFitTest, RowsWhoseCentringOverflowsAreRefused) {
  Matrix x(4, 1);
  const double values[] = {1e308, -1e308, 1.5e308, -1.5e308};
  for (std::size_t i = 0; i < 4; ++i) x(i, 0) = values[i];
  auto fitted = glm::fit(TweedieRegressorConfig{}, x, std::vector<double>{1, 2, 3, 4}, {});
  ASSERT_FALSE(fitted);
  EXPECT_NE(fitted.error().message().find("the fit ended with non-finite"), std::string::npos);
}

}  // namespace
}  // namespace verided::ml::linear
