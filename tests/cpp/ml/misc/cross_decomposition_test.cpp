/*
 * Tests the NIPALS fit behind the PLS and CCA estimators by properties that hold in exact
 * arithmetic rather than by stored numbers. One seeded data set with a single target serves the
 * tests: with as many components as features the model must equal least squares, with one
 * component it must follow from its own weight, and with canonical deflation the later components
 * must add nothing. Constant columns, a constant target and refused settings follow, the last
 * through the estimator classes.
 */
#include "ml/misc/cross_decomposition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ml/core/rng.hpp"
#include "ml/linalg/decomposition.hpp"
#include "ml/misc/estimators.hpp"

namespace verided::ml::misc {
namespace {

// A design matrix and its target, row for row.
struct Data {
  core::Matrix x;
  std::vector<double> y;
};

// 40 × 3 correlated inputs with a noisy linear target.
Data data() {
  auto rng = core::make_rng(5);
  Data out{core::Matrix(40, 3), std::vector<double>(40)};
  for (std::size_t i = 0; i < 40; ++i) {
    // The shared z ties the first two columns together. Each row takes four draws in a fixed
    // order, so changing one changes the rest of the sample.
    const double z = core::draws::standard_normal(rng);
    out.x(i, 0) = z + 2.0;
    out.x(i, 1) = 3.0 * (z + 0.5 * core::draws::standard_normal(rng));
    out.x(i, 2) = core::draws::standard_normal(rng) - 1.0;
    out.y[i] = 1.5 * out.x(i, 0) - 0.4 * out.x(i, 1) + 2.0 * out.x(i, 2) +
               0.1 * core::draws::standard_normal(rng) + 7.0;
  }
  return out;
}

// Least squares with an intercept, by centring.
std::vector<double> ols_predictions(const Data& d) {
  const std::size_t n = d.x.rows(), p = d.x.cols();
  std::vector<double> mean(p, 0.0);
  double y_mean = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) mean[j] += d.x(i, j) / n;
    y_mean += d.y[i] / n;
  }
  // Centring both sides removes the intercept from the problem; it comes back as y_mean, the
  // starting value of each prediction.
  core::Matrix xc(n, p), yc(n, 1);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) xc(i, j) = d.x(i, j) - mean[j];
    yc(i, 0) = d.y[i] - y_mean;
  }
  const auto beta = *linalg::lstsq(xc, yc);
  std::vector<double> out(n, y_mean);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < p; ++j) out[i] += xc(i, j) * beta(j, 0);
  return out;
}

TEST(CrossDecompositionTest, AllComponentsOfPlsRegressionAreLeastSquares) {
  const auto d = data();
  const auto ols = ols_predictions(d);
  for (bool scale : {true, false}) {
    // Three components span the whole space of three features, so neither the scaling nor the PLS
    // directions can change the fitted values.
    const auto model = fit_nipals(d.x, d.y, {3, 500, 1e-6, scale, false, false});
    ASSERT_TRUE(model) << model.error().message();
    const auto predicted = *model->predict(d.x);
    for (std::size_t i = 0; i < ols.size(); ++i) {
      EXPECT_NEAR(predicted[i], ols[i], 1e-9 * (1 + std::abs(ols[i]))) << scale << " row " << i;
    }
    // With one target the y score is only a multiple of y, so the second pass reproduces the
    // weight of the first and the iteration ends.
    EXPECT_LE(model->n_iter, 2u);
  }
}

TEST(CrossDecompositionTest, OneComponentPredictsFromItsWeight) {
  const auto d = data();
  const auto model = fit_nipals(d.x, d.y, {1, 500, 1e-6, false, false, false});
  ASSERT_TRUE(model);
  const auto predicted = *model->predict(d.x);
  for (std::size_t i = 0; i < d.y.size(); ++i) {
    double s = 0.0;
    // The first component is taken from X before any deflation, so its weight applies directly to
    // centred inputs; scaling is off, so no division by x_std is needed.
    for (std::size_t q = 0; q < 3; ++q)
      s += (d.x(i, q) - model->x_mean[q]) * model->x_weights(q, 0);
    EXPECT_NEAR(predicted[i], model->y_mean + model->y_loadings[0] * s, 1e-10);
  }
  // The weight for a single target has one entry, and it must come out as a bare sign.
  EXPECT_EQ(std::abs(model->y_weights[0]), 1.0);
}

TEST(CrossDecompositionTest, CanonicalDeflationRemovesTheTarget) {
  const auto d = data();
  for (bool cca : {false, true}) {
    const auto model = fit_nipals(d.x, d.y, {3, 500, 1e-6, true, cca, true});
    ASSERT_TRUE(model);
    // Canonical mode deflates y by its own score. A single column is a multiple of that score, so
    // the first component leaves nothing of y and the later loadings are zero.
    EXPECT_NEAR(model->y_loadings[1], 0.0, 1e-10);
    EXPECT_NEAR(model->y_loadings[2], 0.0, 1e-10);
    const auto first = fit_nipals(d.x, d.y, {1, 500, 1e-6, true, cca, true});
    // Components without a loading add nothing, so three of them predict the same as one.
    const auto all = *model->predict(d.x), one = *first->predict(d.x);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_NEAR(all[i], one[i], 1e-8);
  }
}

TEST(CrossDecompositionTest, DegenerateInputs) {
  auto d = data();
  for (std::size_t i = 0; i < 40; ++i) d.x(i, 1) = 3.0;
  const auto zero_iter = fit_nipals(d.x, d.y, {2, 0, 1e-6, true, false, false});
  ASSERT_TRUE(zero_iter);
  EXPECT_EQ(zero_iter->n_iter, 0u);
  // A constant column has zero spread; a divisor of 1 keeps its centred zeros as zeros instead of
  // making 0 / 0.
  EXPECT_EQ(zero_iter->x_std[1], 1.0);

  const std::vector<double> flat(40, 4.0);
  const auto constant = fit_nipals(d.x, flat, {2, 500, 1e-6, true, false, false});
  ASSERT_TRUE(constant);
  EXPECT_EQ(constant->y_std, 1.0);  // no spread: the target is left unscaled
  EXPECT_EQ(constant->n_iter, 1u);
  // The centred target is zero, so the coefficients vanish and each prediction is exactly the
  // mean, 4.
  EXPECT_EQ(*constant->predict(d.x), flat);
}

TEST(CrossDecompositionTest, Refusals) {
  const auto d = data();
  struct Case {
    std::int64_t n_components, max_iter;
    const char* text;
  };
  // A negative count and a count of 0 are refused by separate checks with different messages; the
  // upper bound depends on the 3 columns of the data.
  const Case cases[] = {
      {0, 500, "invalid parameter `n_components`: must be >= 1"},
      {4, 500, "invalid parameter `n_components`: must be <= n_features (3), got 4"},
      {-2, 500, "invalid parameter `n_components`: must be >= 0, got -2"},
      {2, -1, "invalid parameter `max_iter`: must be >= 0, got -1"},
  };
  for (const auto& c : cases) {
    PlsConfig config;
    config.n_components = c.n_components;
    config.max_iter = c.max_iter;
    EXPECT_EQ(PLSRegression(config).fit(d.x, d.y, {}).error().message(), c.text);
  }
  CcaConfig cca;
  cca.n_components = 3;
  auto model = CCA(cca).fit(d.x, d.y, {});
  ASSERT_TRUE(model);
  // Predicting checks the input again: the column count first, then NaN.
  EXPECT_EQ((*model)->predict(core::Matrix(2, 2)).error().message(),
            "dimension mismatch: expected 3 features, got 2 features");
  core::Matrix bad(1, 3);
  bad(0, 2) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ((*model)->predict(bad).error().message(),
            "invalid input: input contains NaN — preprocess with imputation or removal");
}

}  // namespace
}  // namespace verided::ml::misc
