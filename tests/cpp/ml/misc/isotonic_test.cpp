#include "ml/misc/isotonic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ml/misc/estimators.hpp"

namespace verided::ml::misc {
namespace {

FittedIsotonicRegression fit(std::vector<double> x, std::vector<double> y, bool increasing = true,
                             OutOfBounds policy = OutOfBounds::Clip) {
  auto fitted = fit_isotonic({increasing, policy}, x, y);
  EXPECT_TRUE(fitted) << fitted.error().message();
  return *fitted;
}

FittedIsotonicRegression fit_with(const IsotonicConfig& config, std::vector<double> x, std::vector<double> y,
                                  std::optional<std::vector<double>> weights = std::nullopt) {
  std::optional<core::VectorView> w;
  if (weights) w = core::VectorView(*weights);
  auto fitted = fit_isotonic(config, x, y, w);
  EXPECT_TRUE(fitted) << fitted.error().message();
  return *fitted;
}

TEST(IsotonicTest, KnotsOfPooledBlocks) {
  struct Case {
    const char* name;
    std::vector<double> x, y;
    bool increasing;
    std::vector<double> knots_x, knots_y;
  };
  std::vector<double> ten(10), constant(10, 3.5);
  for (int i = 0; i < 10; ++i) ten[i] = i;
  const Case cases[] = {
      // Knots are the ends of each run of equal fitted values (scikit-learn's thresholds).
      {"one violating pair", {1, 2, 3, 4}, {1, 3, 2, 4}, true, {1, 2, 3, 4}, {1, 2.5, 2.5, 4}},
      // Negated, the pairs pool over three passes into one constant block.
      {"decreasing pools everything", {1, 2, 3, 4}, {1, 3, 2, 4}, false, {1, 4}, {2.5, 2.5}},
      {"constant y", ten, constant, true, {0, 9}, {3.5, 3.5}},
      {"single sample", {2}, {7}, true, {2}, {7}},
      // Samples sharing an x are one point, their mean.
      {"tied x", {1, 1}, {1, 2}, true, {1}, {1.5}},
      {"tied x pooled on", {1, 1, 2}, {1, 2, 0}, true, {1, 2}, {1, 1}},
      {"unsorted input", {4, 1, 3, 2}, {4, 1, 2, 3}, true, {1, 2, 3, 4}, {1, 2.5, 2.5, 4}},
      {"a run of four", {1, 2, 3, 4, 5, 6}, {0, 5, 1, 2, 2, 9}, true, {1, 2, 5, 6}, {0, 2.5, 2.5, 9}},
      {"decreasing already monotone", {1, 2, 3}, {3, 2, 1}, false, {1, 2, 3}, {3, 2, 1}},
      // 17 samples in reverse: every merge width of the sort is exercised.
      {"reversed",
       {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
       {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
       true,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const auto& c : cases) {
    const auto model = fit(c.x, c.y, c.increasing);
    EXPECT_EQ(model.x_thresholds(), c.knots_x) << c.name;
    EXPECT_EQ(model.y_thresholds(), c.knots_y) << c.name;
  }
}

TEST(IsotonicTest, InterpolationAndOutOfBoundsPolicies) {
  const auto model = fit({1, 2, 3, 4}, {1, 3, 2, 4});
  // A training x inside the pooled block predicts the block value.
  EXPECT_DOUBLE_EQ(*model.predict_one(2), 2.5);
  EXPECT_DOUBLE_EQ(*model.predict_one(3), 2.5);
  EXPECT_DOUBLE_EQ(*model.predict_one(3.25), 2.5 + 1.5 * 0.25);
  EXPECT_DOUBLE_EQ(*model.predict_one(-100), 1.0);
  EXPECT_DOUBLE_EQ(*model.predict_one(100), 4.0);
  EXPECT_DOUBLE_EQ(*fit({1, 1}, {1, 2}).predict_one(1), 1.5);

  const auto nan = fit({1, 2, 3, 4}, {1, 3, 2, 4}, true, OutOfBounds::Nan);
  EXPECT_TRUE(std::isnan(*nan.predict_one(0.5)));
  const auto strict = fit({1, 2, 3, 4.5}, {1, 3, 2, 4}, true, OutOfBounds::Error);
  EXPECT_EQ(strict.predict_one(-100).error().message(),
            "invalid input: input -100 is outside training range [1, 4.5]");
  const auto values = strict.predict_values(std::vector<double>{1, 7, -1});
  EXPECT_EQ(values.error().message(), "invalid input: input 7 is outside training range [1, 4.5]");

  const auto single = fit({2}, {7}, true, OutOfBounds::Nan);
  EXPECT_EQ(*single.predict_one(2), 7.0);
  EXPECT_TRUE(std::isnan(*single.predict_one(2.5)));

  const FittedIsotonicRegression empty({}, {}, true, OutOfBounds::Clip);
  EXPECT_EQ(empty.predict_one(1).error().message(),
            "this IsotonicRegression instance is not fitted yet — call fit() first");
}

TEST(IsotonicTest, NanInputsAreSortedWithoutFault) {
  // A NaN compares equal to everything; the fit still orders the numbers around it.
  const double nan = std::nan("");
  const auto model = fit({3, nan, 1, 2, 5, 4}, {3, 9, 1, 2, 5, 4});
  EXPECT_EQ(model.x_thresholds().size(), model.y_thresholds().size());
  EXPECT_EQ(model.x_thresholds().front(), 1.0);
  EXPECT_EQ(model.y_thresholds().front(), 1.0);
}

TEST(IsotonicTest, RefusesBadShapes) {
  std::vector<double> two_cols = {1, 2, 3, 4}, y = {1, 2};
  const auto x2 = core::MatrixView::row_major(two_cols.data(), 2, 2);
  const IsotonicRegression estimator;
  EXPECT_EQ(estimator.fit(x2, y, {}).error().message(),
            "dimension mismatch: expected 1 feature (1-D isotonic regression), got 2 features");
  EXPECT_EQ(fit_isotonic({}, std::vector<double>{1, 2, 3}, y).error().message(),
            "dimension mismatch: expected x has 3 samples, got y has 2 samples");
  EXPECT_EQ(fit_isotonic({}, std::vector<double>{}, std::vector<double>{}).error().message(),
            "invalid input: x has 0 samples");

  auto model = estimator.fit(core::MatrixView::row_major(two_cols.data(), 4, 1),
                             std::vector<double>{1, 3, 2, 4}, {});
  ASSERT_TRUE(model);
  EXPECT_EQ((*model)->predict(x2).error().message(),
            "dimension mismatch: expected 1 feature (1-D isotonic regression), got 2 features");
  EXPECT_EQ(*(*model)->predict(core::MatrixView::row_major(two_cols.data(), 4, 1)),
            (std::vector<double>{1, 2.5, 2.5, 4}));
  EXPECT_EQ(fit_isotonic({}, std::vector<double>{1, 2}, std::vector<double>{1, 2},
                         std::vector<double>{1, -1})
                .error()
                .message(),
            "invalid input: sample_weight must be finite and non-negative, got -1");
  EXPECT_EQ(fit_isotonic({}, std::vector<double>{1, 2}, std::vector<double>{1, 2},
                         std::vector<double>{1})
                .error()
                .message(),
            "dimension mismatch: expected x has 2 samples, got sample_weight has 1 samples");
}

// scikit-learn 1.9.1's thresholds on the same data and settings.
TEST(IsotonicTest, WeightsBoundsAndDirectionAsTheReference) {
  IsotonicConfig plain;
  const auto weighted = fit_with(plain, {1, 2, 3, 4}, {1, 3, 2, 4}, std::vector<double>{1, 3, 1, 1});
  EXPECT_EQ(weighted.y_thresholds(), (std::vector<double>{1, 2.75, 2.75, 4}));
  const auto dropped = fit_with(plain, {1, 2, 3}, {1, 2, 3}, std::vector<double>{1, 0, 1});
  EXPECT_EQ(dropped.x_thresholds(), (std::vector<double>{1, 3}));
  IsotonicConfig bounded;
  bounded.y_min = 1.5;
  bounded.y_max = 3.0;
  EXPECT_EQ(fit_with(bounded, {1, 2, 3, 4}, {1, 3, 2, 4}).y_thresholds(), (std::vector<double>{1.5, 2.5, 2.5, 3}));
  IsotonicConfig automatic;
  automatic.auto_direction = true;
  const auto falling = fit_with(automatic, {1, 2, 3, 4}, {4, 3, 2, 1});
  EXPECT_FALSE(falling.increasing());
  EXPECT_EQ(falling.y_thresholds(), (std::vector<double>{4, 3, 2, 1}));
  EXPECT_TRUE(fit_with(automatic, {1, 2, 3, 4}, {1, 3, 2, 4}).increasing());
}

TEST(IsotonicTest, WithParamsReadsOnlyIncreasing) {
  IsotonicConfig start;
  start.out_of_bounds = OutOfBounds::Error;
  auto next = IsotonicRegression(start).with_params(
      {{"increasing", false}, {"out_of_bounds", std::string("nan")}});
  ASSERT_TRUE(next);
  const auto& config = dynamic_cast<const IsotonicRegression&>(**next).config();
  EXPECT_FALSE(config.increasing);
  EXPECT_EQ(config.out_of_bounds, OutOfBounds::Error);
  auto automatic = IsotonicRegression(start).with_params({{"increasing", std::string("auto")}, {"y_min", 0.5}});
  ASSERT_TRUE(automatic);
  const auto& auto_config = dynamic_cast<const IsotonicRegression&>(**automatic).config();
  EXPECT_TRUE(auto_config.auto_direction);
  EXPECT_EQ(auto_config.y_min, 0.5);
  EXPECT_EQ(std::get<std::string>((*automatic)->params().at("increasing")), "auto");
  EXPECT_EQ(IsotonicRegression(start).with_params({{"increasing", std::string("up")}}).error().message(),
            "invalid parameter `increasing`: expected Bool, got Str");
}

}  // namespace
}  // namespace verided::ml::misc
