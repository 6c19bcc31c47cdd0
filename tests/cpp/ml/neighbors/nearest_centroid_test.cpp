/*
 * Checks a classifier that represents each class by the mean of its rows, with optional shrinking
 * of those means and optional class priors. The first table fits small two-column inputs and
 * compares classes, centroids and predictions. Later tests cover refused inputs, parameter
 * updates, and the discriminant scores, which also feed the binary scores and the probabilities,
 * so those three must agree with each other.
 */
#include "ml/neighbors/nearest_centroid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace verided::ml::neighbors {
namespace {

using core::Matrix;
using core::MatrixView;
using core::ParamMap;
using core::ParamNone;

// The row count is derived from the length, so cols must be non-zero and divide it evenly. The
// view borrows the vector's storage, which has to stay alive while it is in use.
MatrixView rows_of(const std::vector<double>& x, std::size_t cols) {
  return MatrixView::row_major(x.data(), x.size() / cols, cols);
}

TEST(NearestCentroidTest, CentroidsAndPredictions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::optional<double> shrink;
    std::vector<double> x, y;  // x has 2 columns
    // Classes are sorted, and centroid rows follow that order, not the order of first appearance.
    // In the tie case y is {1, 0}, so the first centroid, (2, 0), belongs to label 0.
    std::vector<double> classes;
    std::vector<double> centroids;  // row-major
    std::vector<double> query, expected;
  };
  // Shrinking moves each centroid towards the overall mean by the threshold: from 0 the deviation
  // is -1, which becomes -0.75 and gives 0.25. A threshold of -1 turns it into -2 and gives -1. In
  // the NaN row case the labels are 5 and 7, so the answer 0 is visibly no class at all: a NaN
  // distance selects no centroid.
  const Case cases[] = {
      {"class means", std::nullopt, {0, 0, 2, 2, 10, 10}, {1, 1, 3}, {1, 3}, {1, 1, 10, 10},
       {0, 1, 9, 9}, {1, 3}},
      // Equidistant from both centroids: the smaller label.
      {"tie", std::nullopt, {0, 0, 2, 0}, {1, 0}, {0, 1}, {2, 0, 0, 0}, {1, 0}, {0}},
      {"NaN row is 0", std::nullopt, {0, 0, 2, 0}, {5, 7}, {5, 7}, {0, 0, 2, 0}, {nan, 0}, {0}},
      // 1 and 1 + 1e-11 are two classes, each taking the rows of both.
      {"labels closer than 1e-10", std::nullopt, {0, 0, 4, 4}, {1, 1 + 1e-11}, {1, 1 + 1e-11},
       {2, 2, 2, 2}, {4, 4}, {1}},
      // Mean (1, 1); deviations ±1 shrunk by 0.25.
      {"shrink", 0.25, {0, 0, 2, 2}, {0, 1}, {0, 1}, {0.25, 0.25, 1.75, 1.75}, {0.2, 0.2}, {0}},
      // A threshold above every deviation puts every centroid on the mean.
      {"shrink to the mean", 5.0, {0, 0, 2, 2}, {0, 1}, {0, 1}, {1, 1, 1, 1}, {2, 2}, {0}},
      {"negative threshold pushes away", -1.0, {0, 0, 2, 2}, {0, 1}, {0, 1}, {-1, -1, 3, 3},
       {2, 2}, {1}},
      // A NaN label is a class of its own with no rows: its centroid stays zero.
      {"NaN label", std::nullopt, {4, 4, 6, 6}, {nan, 2}, {2, nan}, {6, 6, 0, 0}, {0.5, 0.5}, {nan}},
  };
  for (const auto& c : cases) {
    auto fitted = fit_nearest_centroid({c.shrink}, rows_of(c.x, 2), c.y);
    ASSERT_TRUE(fitted) << c.what;
    ASSERT_EQ(fitted->classes().size(), c.classes.size()) << c.what;
    for (std::size_t k = 0; k < c.classes.size(); ++k) {
      if (std::isnan(c.classes[k])) {
        EXPECT_TRUE(std::isnan(fitted->classes()[k])) << c.what;
      } else {
        EXPECT_EQ(fitted->classes()[k], c.classes[k]) << c.what;
      }
    }
    const auto values = fitted->centroids().values();
    // Exact comparison works because the expected means and shrunken values are all exactly
    // representable in binary.
    EXPECT_EQ(std::vector<double>(values.begin(), values.end()), c.centroids) << c.what;
    auto got = fitted->predict(rows_of(c.query, 2));
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), c.expected.size());
    for (std::size_t i = 0; i < got->size(); ++i) {
      if (std::isnan(c.expected[i])) {
        EXPECT_TRUE(std::isnan((*got)[i])) << c.what;
      } else {
        EXPECT_EQ((*got)[i], c.expected[i]) << c.what;
      }
    }
  }
}

TEST(NearestCentroidTest, ChecksAndScore) {
  const std::vector<double> x = {0, 1, 2, 3}, y = {0, 0, 1, 1};
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> with_inf = {0, inf, 2, 3};
  auto bad = fit_nearest_centroid({}, rows_of(with_inf, 1), y);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid input: input contains Inf \u2014 scale or clip extreme values");
  const std::vector<double> short_y = {0};
  EXPECT_EQ(fit_nearest_centroid({}, rows_of(x, 1), short_y).error().message(),
            "dimension mismatch: expected X has 4 samples, got y has 1 samples");

  auto fitted = fit_nearest_centroid({}, rows_of(x, 1), y);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(*fitted->score(rows_of(x, 1), y), 1.0);
  const std::vector<double> two = {0, 1};
  auto wrong = fitted->predict(rows_of(two, 2));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "dimension mismatch: expected 1 features, got 2 features");
}

TEST(NearestCentroidTest, ParamsAndWithParams) {
  EXPECT_EQ(NearestCentroid().params(), (ParamMap{{"shrink_threshold", ParamNone{}}}));
  // The starting threshold of 0.5 differs from the default None, so a value that was kept can be
  // told from one that was reset.
  const NearestCentroid half({0.5});
  EXPECT_EQ(half.params(), (ParamMap{{"shrink_threshold", 0.5}}));
  struct Case {
    ParamMap map;
    std::optional<double> expected;
  };
  // An explicit None clears the threshold, an integer is widened, and an unknown key such as
  // metric is ignored and leaves 0.5 in place.
  const Case cases[] = {
      {{{"shrink_threshold", ParamNone{}}}, std::nullopt},
      {{{"shrink_threshold", 2.0}}, 2.0},
      {{{"shrink_threshold", std::int64_t{1}}}, 1.0},
      {{{"metric", std::string("manhattan")}}, 0.5},
  };
  for (const auto& c : cases) {
    auto next = half.with_params(c.map);
    ASSERT_TRUE(next);
    EXPECT_EQ(dynamic_cast<const NearestCentroid&>(**next).config().shrink_threshold, c.expected);
  }
  // with_params must return a new estimator; the one it was called on keeps its settings.
  EXPECT_EQ(half.config().shrink_threshold, 0.5);
  auto wrong = half.with_params({{"shrink_threshold", std::string("x")}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "invalid parameter `shrink_threshold`: expected Float or None, got Str");
  EXPECT_EQ(dynamic_cast<const NearestCentroid&>(*half.clone_box()).config(), half.config());
}

// One feature, classes 0 {0, 2} and 1 {10, 14}: centroids 1 and 12, squared deviations
// 1 + 1 + 4 + 4 = 10 over 4 - 2 degrees of freedom, so the spread is sqrt(5).
TEST(NearestCentroidTest, DiscriminantScalesByThePooledSpreadAndAddsTheLogPrior) {
  const std::vector<double> x = {0, 2, 10, 14}, y = {0, 0, 1, 1};
  const std::vector<double> query = {5.0, 6.2};
  struct Case {
    const char* what;
    CentroidPriors priors;
    std::vector<double> given;
    std::vector<double> class_prior;
    std::vector<double> predicted;  // of the query rows
  };
  const Case cases[] = {
      // 6.2 is nearer centroid 1 than 12: the nearest-centroid rule.
      {"uniform", CentroidPriors::Uniform, {}, {0.5, 0.5}, {0, 0}},
      // Equal counts: the same priors, but predict follows the discriminant (which agrees).
      {"empirical", CentroidPriors::Empirical, {}, {0.5, 0.5}, {0, 0}},
      // 2 log 3 outweighs the scaled distances' gap at 6.2: (5.2^2 - 5.8^2) / 5 = -1.32.
      {"given", CentroidPriors::Given, {1, 3}, {0.25, 0.75}, {0, 1}},
  };
  for (const auto& c : cases) {
    NearestCentroidConfig config;
    config.priors = c.priors;
    config.given_priors = c.given;
    auto fitted = fit_nearest_centroid(config, rows_of(x, 1), y);
    ASSERT_TRUE(fitted) << c.what;
    // There is one spread per feature, pooled over the classes, so a single column gives a single
    // value.
    ASSERT_EQ(fitted->within_class_std_dev().size(), 1u);
    EXPECT_DOUBLE_EQ(fitted->within_class_std_dev()[0], std::sqrt(5.0)) << c.what;
    // Given priors are normalised by their sum: {1, 3} becomes {0.25, 0.75}.
    EXPECT_EQ(fitted->class_prior(), c.class_prior) << c.what;
    auto decision = fitted->decision_function(rows_of(query, 1));
    ASSERT_TRUE(decision);
    for (std::size_t i = 0; i < query.size(); ++i) {
      // The expected score of a class is twice its log prior minus the squared distance scaled by
      // the variance of 5. For the given priors at 6.2 the gap d1 - d0 is 2.197 - 1.32 = 0.877, so
      // class 1 wins; at 5.0 it is 2.197 - 6.6, so class 0 does.
      const double d0 = 2 * std::log(c.class_prior[0]) - std::pow(query[i] - 1, 2) / 5;
      const double d1 = 2 * std::log(c.class_prior[1]) - std::pow(query[i] - 12, 2) / 5;
      EXPECT_NEAR((*decision)(i, 0), d0, 1e-12) << c.what;
      EXPECT_NEAR((*decision)(i, 1), d1, 1e-12) << c.what;
      auto binary = fitted->binary_scores(rows_of(query, 1));
      // Two layers are checked: the call must succeed, and the optional inside must hold scores.
      // The binary score is the second class minus the first, so a positive value favours the
      // second label.
      ASSERT_TRUE(binary && *binary);
      EXPECT_NEAR((**binary)[i], d1 - d0, 1e-12) << c.what;
      auto p = fitted->predict_proba(rows_of(query, 1));
      ASSERT_TRUE(p);
      // Probabilities are the softmax of the scores as they stand. A gap of 0.877 gives 1 / (1 +
      // exp(-0.877)), about 0.71.
      EXPECT_NEAR((*p)(i, 1), 1 / (1 + std::exp(d0 - d1)), 1e-12) << c.what;
      EXPECT_NEAR((*p)(i, 0) + (*p)(i, 1), 1.0, 1e-15) << c.what;
    }
    EXPECT_EQ(*fitted->predict(rows_of(query, 1)), c.predicted) << c.what;
  }
}

TEST(NearestCentroidTest, UnusablePriorsAreRefused) {
  const std::vector<double> x = {0, 2, 10, 14}, y = {0, 0, 1, 1};
  struct Case {
    std::vector<double> given;
    const char* message;
  };
  // The data are valid, so the priors alone cause each refusal, and it comes from fit, not from
  // predict. NaN needs its own case because it is not less than zero and would slip through a
  // plain sign test; all zeros could not be normalised without dividing by zero.
  const Case cases[] = {
      {{1, 2, 3}, "dimension mismatch: expected 2 priors (one per class), got 3 priors"},
      {{1, -1}, "invalid parameter `priors`: must be non-negative and finite"},
      {{1, std::numeric_limits<double>::quiet_NaN()},
       "invalid parameter `priors`: must be non-negative and finite"},
      {{0, 0}, "invalid parameter `priors`: must not all be zero"},
  };
  for (const auto& c : cases) {
    NearestCentroidConfig config;
    config.priors = CentroidPriors::Given;
    config.given_priors = c.given;
    auto fitted = fit_nearest_centroid(config, rows_of(x, 1), y);
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
  }
}

}  // namespace
}  // namespace verided::ml::neighbors
