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

MatrixView rows_of(const std::vector<double>& x, std::size_t cols) {
  return MatrixView::row_major(x.data(), x.size() / cols, cols);
}

TEST(NearestCentroidTest, CentroidsAndPredictions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::optional<double> shrink;
    std::vector<double> x, y;  // x has 2 columns
    std::vector<double> classes;
    std::vector<double> centroids;  // row-major
    std::vector<double> query, expected;
  };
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
  const NearestCentroid half({0.5});
  EXPECT_EQ(half.params(), (ParamMap{{"shrink_threshold", 0.5}}));
  struct Case {
    ParamMap map;
    std::optional<double> expected;
  };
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
  EXPECT_EQ(half.config().shrink_threshold, 0.5);
  auto wrong = half.with_params({{"shrink_threshold", std::string("x")}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(),
            "invalid parameter `shrink_threshold`: expected Float or None, got Str");
  EXPECT_EQ(dynamic_cast<const NearestCentroid&>(*half.clone_box()).config(), half.config());
}

}  // namespace
}  // namespace verided::ml::neighbors
