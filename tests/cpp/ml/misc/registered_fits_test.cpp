/*
 * Drives a table of estimators through the registry by name: each is built with no parameters,
 * fitted, and asked to predict the same 40 rows. Rows alternate between two groups set apart by a
 * shift of 3 or -3 in column 0 of x2, and the targets are computed from those rows or from their
 * parity. Each case points at its input, its training target and the values expected back, and the
 * largest absolute error must stay within its tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/core/rng.hpp"
#include "ml/misc/estimators.hpp"
#include "ml/registry/catalogue.hpp"

namespace verided::ml::misc {
namespace {

// Every estimator built here fits through its registry entry and predicts one value per
// row; a fitted regressor tracks a smooth target, a classifier recovers separable labels.
TEST(MiscRegisteredFitsTest, FitAndPredictThroughTheRegistry) {
  auto rng = core::make_rng(2);
  const std::size_t n = 40;
  core::Matrix x2(n, 2), x1(n, 1);
  std::vector<double> smooth(n), labels(n), binary(n);
  for (std::size_t i = 0; i < n; ++i) {
    x2(i, 0) = core::draws::standard_normal(rng) + (i % 2 ? 3.0 : -3.0);
    x2(i, 1) = core::draws::standard_normal(rng);
    x1(i, 0) = static_cast<double>(i) / 10.0;
    smooth[i] = 2.0 * x2(i, 0) - x2(i, 1);
    labels[i] = i % 2 ? 4.0 : 1.0;
    binary[i] = i % 2 ? 1.0 : 0.0;
  }
  std::vector<double> monotone(n), decisions(n);
  for (std::size_t i = 0; i < n; ++i) {
    monotone[i] = x1(i, 0) * x1(i, 0);
    decisions[i] = x2(i, 0);
  }
  // The calibration case needs a single column of scores, so column 0 of x2 is copied out. Its
  // sign mostly follows the binary label.
  core::Matrix d1(n, 1);
  for (std::size_t i = 0; i < n; ++i) d1(i, 0) = decisions[i];
  // Just rows 0 to 3 keep their labels (1, 4, 1, 4). The other 36 get -1 and must come back as 1
  // or 4, because the expected values are the full labels.
  std::vector<double> partial = labels;
  for (std::size_t i = 4; i < n; ++i) partial[i] = -1.0;

  struct Case {
    const char* name;
    const core::Matrix* x;
    const std::vector<double>* y;
    const std::vector<double>* expected;
    double tolerance;
  };
  const Case cases[] = {
      {"IsotonicRegression", &x1, &monotone, &monotone, 1e-12},
      {"CalibratedClassifierCV", &d1, &binary, &binary, 0.0},
      {"LabelPropagation", &x2, &partial, &labels, 0.0},
      {"LabelSpreading", &x2, &partial, &labels, 0.0},
      {"GaussianProcessRegressor", &x2, &smooth, &smooth, 1e-5},
      {"PLSRegression", &x2, &smooth, &smooth, 1e-9},
      // Canonical deflation leaves only the first component's fit.
      {"PLSCanonical", &x2, &smooth, &smooth, 0.5},
      {"CCA", &x2, &smooth, &smooth, 0.5},
  };
  for (const auto& c : cases) {
    const auto* entry = registry::estimator_registry().find(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    auto estimator = entry->factory({});
    ASSERT_TRUE(estimator) << c.name;
    auto fitted = (*estimator)->fit(*c.x, *c.y, {});
    ASSERT_TRUE(fitted) << c.name << ": " << fitted.error().message();
    const auto predicted = (*fitted)->predict(*c.x);
    ASSERT_TRUE(predicted) << c.name;
    ASSERT_EQ(predicted->size(), n) << c.name;
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      worst = std::max(worst, std::abs((*predicted)[i] - (*c.expected)[i]));
    }
    EXPECT_LE(worst, c.tolerance) << c.name;
  }
}

}  // namespace
}  // namespace verided::ml::misc
