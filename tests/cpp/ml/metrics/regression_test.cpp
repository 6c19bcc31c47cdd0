/*
 * Checks the regression error measures and scores, which share one signature: two vector views in,
 * a double or an error out. That lets the tests keep them in tables as function pointers and apply
 * the same checks to each. Values are compared with references on one sample, then special cases
 * fix the results for constant targets, zero targets, NaN and negative input.
 */
#include "ml/metrics/regression.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace verided::ml::metrics {
namespace {

using Metric = Result<double, MlError> (*)(VectorView, VectorView);

struct Named {
  const char* name;
  Metric metric;
};
// The length test walks this table, so a new measure gets its length and empty checks by being
// listed here.
const Named kAll[] = {
    {"mean_squared_error", &mean_squared_error},
    {"root_mean_squared_error", &root_mean_squared_error},
    {"mean_absolute_error", &mean_absolute_error},
    {"median_absolute_error", &median_absolute_error},
    {"max_error", &max_error},
    {"mean_squared_log_error", &mean_squared_log_error},
    {"mean_absolute_percentage_error", &mean_absolute_percentage_error},
    {"r2_score", &r2_score},
    {"explained_variance_score", &explained_variance_score},
};

// Takes vectors by value so that callers can pass braced lists. A failed metric is reported and
// returned as NaN, which no equality check accepts.
double value_of(Metric metric, std::vector<double> t, std::vector<double> p) {
  auto r = metric(t, p);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : std::nan("");
}

TEST(RegressionMetricsTest, AgreeWithScikitLearn) {
  // The absolute differences sorted are 0, 0.2, 0.3, 0.4, 0.5, 0.5, 0.5 and 1. Their mean is 3.4/8
  // = 0.425 and their median (0.4 + 0.5)/2 = 0.45. The zero target with error 0.3 alone makes the
  // percentage error huge.
  const std::vector<double> t = {3, -0.5, 2, 7, 4.2, 1.1, 0.0, 5.5};
  const std::vector<double> p = {2.5, 0.0, 2, 8, 4.0, 1.5, 0.3, 5.0};
  struct Case {
    Metric metric;
    double value;
  };
  // scikit-learn 1.9.1 on the same arrays; the percentage error divides by machine epsilon
  // where y_true is 0, as scikit-learn's does.
  const Case cases[] = {
      {&mean_squared_error, 0.255},
      {&root_mean_squared_error, 0.5049752469181039},
      {&mean_absolute_error, 0.42500000000000004},
      {&median_absolute_error, 0.44999999999999996},
      {&max_error, 1.0},
      {&mean_absolute_percentage_error, 168884986026393.81},
      {&r2_score, 0.9585271022337425},
      {&explained_variance_score, 0.961068333714518},
  };
  // The tolerance grows with the expected value: a fixed 1e-12 is finer than a double can resolve
  // near 1.7e14.
  for (const auto& c : cases)
    EXPECT_NEAR(value_of(c.metric, t, p), c.value, 1e-12 * std::max(1.0, std::abs(c.value)));
  // The log error refuses negative targets and t contains −0.5, so it gets its own copy with the
  // signs removed.
  std::vector<double> abs_t(t);
  for (double& v : abs_t) v = std::abs(v);
  EXPECT_NEAR(value_of(&mean_squared_log_error, abs_t, p), 0.03791058005852879, 1e-12);
}

TEST(RegressionMetricsTest, EveryMeasureChecksLengthsFirst) {
  for (const auto& [name, metric] : kAll) {
    std::vector<double> three = {1, 2, 3}, two = {1, 2}, none;
    EXPECT_EQ(metric(three, two).error().message(),
              "dimension mismatch: expected y_true has 3 elements, got y_pred has 2 elements")
        << name;
    EXPECT_EQ(metric(none, none).error().message(), "invalid input: y_true is empty") << name;
    // Empty against two elements is reported as a mismatch, which shows that lengths are compared
    // before emptiness.
    EXPECT_EQ(metric(none, two).error().message(),
              "dimension mismatch: expected y_true has 0 elements, got y_pred has 2 elements")
        << name;
  }
}

TEST(RegressionMetricsTest, EdgeCases) {
  // A constant target has no variance to explain, so the score is defined as 0 even for a perfect
  // prediction.
  EXPECT_EQ(value_of(&r2_score, {5, 5, 5}, {5, 5, 5}), 0.0);
  EXPECT_EQ(value_of(&r2_score, {1, 2, 3}, {1, 2, 3}), 1.0);
  EXPECT_EQ(value_of(&explained_variance_score, {2, 2}, {1, 3}), 0.0);
  // An even count averages the two middle errors, (2 + 3)/2; an odd count takes the middle one
  // after sorting.
  EXPECT_EQ(value_of(&median_absolute_error, {0, 0, 0, 0}, {1, 2, 3, 4}), 2.5);
  EXPECT_EQ(value_of(&median_absolute_error, {0, 0, 0}, {1, 5, 2}), 2.0);
  // A zero target divides by machine epsilon: a huge error, never none.
  EXPECT_EQ(value_of(&mean_absolute_percentage_error, {0, 1}, {1, 1}), 2251799813685248.0);
  EXPECT_EQ(value_of(&max_error, {1, 2}, {1, 2}), 0.0);
  EXPECT_EQ(value_of(&max_error, {0, 0}, {-3, 2}), 3.0);
  // A NaN difference never replaces the running maximum, so the other sample decides.
  EXPECT_EQ(value_of(&max_error, {0, 0}, {std::nan(""), 2}), 2.0);
  EXPECT_EQ(value_of(&root_mean_squared_error, {0, 0}, {3, 4}), std::sqrt(12.5));
  // NaN differences still give the median a value.
  EXPECT_FALSE(std::isnan(value_of(&median_absolute_error, {0, 0, 0}, {std::nan(""), 1, 2})));

  std::vector<double> neg_true = {-1, 0}, neg_pred = {1, -2};
  // Both arguments are negative here and y_true is named, so it is checked first. The zeros in
  // these vectors are allowed.
  EXPECT_EQ(mean_squared_log_error(neg_true, neg_true).error().message(),
            "invalid input: mean_squared_log_error requires non-negative y_true values");
  EXPECT_EQ(mean_squared_log_error(std::vector<double>{1, 0}, neg_pred).error().message(),
            "invalid input: mean_squared_log_error requires non-negative y_pred values");
}

TEST(RegressionMetricsTest, StridedViewsAreReadInPlace) {
  // Columns of a row-major 3 × 2 block: y_true is column 0, y_pred column 1, reversed.
  std::vector<double> block = {1, 9, 2, 8, 3, 7};
  VectorView t(block.data(), 3, 2);
  // Starts at the last element and steps back one row at a time, reading 7, 8, 9 against 1, 2, 3,
  // so each difference is 6.
  VectorView p(block.data() + 5, 3, -2);
  EXPECT_EQ(*mean_absolute_error(t, p), (6.0 + 6.0 + 6.0) / 3.0);
}

}  // namespace
}  // namespace verided::ml::metrics
