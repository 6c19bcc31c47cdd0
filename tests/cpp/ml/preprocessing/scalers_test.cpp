/*
 * Checks four column scalers and the step that wraps StandardScaler for use on a DataSet. A
 * configuration's fit computes statistics per column and returns a fitted object, whose transform
 * applies them to any matrix with the same column count. The tests pin the statistics as well as
 * the output, because columns without spread need a replacement value to keep the division
 * defined. The step test adds the rule that a box, once fitted, keeps its training statistics.
 */
#include "ml/preprocessing/scalers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ml/preprocessing/standard_scaler_step.hpp"
#include "test_support.hpp"

namespace verided::ml::preprocessing {
namespace {

using namespace testing;

TEST(StandardScalerTest, PopulationStatisticsAndSwitches) {
  // Column 0 [1, 2, 3, 4]: population std √1.25, not the sample √(5/3). Column 1 constant.
  const Matrix x = rows({{1, 3}, {2, 3}, {3, 3}, {4, 3}});
  auto fitted = StandardScaler{}.fit(x);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->mean, (std::vector<double>{2.5, 3.0}));
  EXPECT_DOUBLE_EQ(fitted->scale[0], std::sqrt(1.25));
  // A deviation of zero is replaced by 1. The constant column is then only centred, and a new
  // value 5 maps to (5 − 3) / 1 = 2, not to infinity.
  EXPECT_EQ(fitted->scale[1], 1.0);
  const Matrix query = rows({{2.5, 5}, {kNaN, 3}});
  struct Case {
    bool with_mean, with_std;
    std::vector<double> expected;
  };
  // The first and third cases agree because 2.5 is the mean of column 0 and column 1 has scale 1.
  // With centring off, 2.5 is still divided by √1.25. The NaN cell passes through under every
  // setting: transform accepts what fit refuses.
  const Case cases[] = {{true, true, {0.0, 2.0, kNaN, 0.0}},
                        {false, true, {2.5 / std::sqrt(1.25), 5.0, kNaN, 3.0}},
                        {true, false, {0.0, 2.0, kNaN, 0.0}},
                        {false, false, {2.5, 5.0, kNaN, 3.0}}};
  for (const auto& c : cases) {
    auto f = StandardScaler{c.with_mean, c.with_std}.fit(x);
    auto out = f->transform(query);
    ASSERT_TRUE(out);
    for (std::size_t k = 0; k < 4; ++k) {
      // NaN compares unequal to itself, so these cells need a check of their own.
      if (std::isnan(c.expected[k])) {
        EXPECT_TRUE(std::isnan(out->values()[k]));
      } else {
        EXPECT_DOUBLE_EQ(out->values()[k], c.expected[k]) << c.with_mean << c.with_std << k;
      }
    }
  }
  // One row: every scale is 1 and the row maps to zeros.
  auto single = StandardScaler{}.fit_transform(rows({{7, -2}}));
  ASSERT_TRUE(single);
  EXPECT_EQ(single->first.scale, (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(values_of(single->second), (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(StandardScaler{}.params(),
            (core::ParamMap{{"with_mean", true}, {"with_std", true}}));
}

// Every scaler refuses non-finite training data and another column count at transform.
TEST(StandardScalerTest, ValuesNearTheLargestDoubleKeepFiniteStatistics) {
  // The plain sum and squares overflow; the same columns scaled by an exact power of two
  // give the statistics to scale back, and the output is the scaled columns' output.
  constexpr double kBig = 1.5e308;
  struct Case {
    Matrix x;
    std::vector<double> mean, scale, out;
  };
  // In the first case the mean is 0 but the squares overflow. In the second kBig + kBig already
  // exceeds the largest double, while the ordinary column beside it must keep its mean 2 and scale
  // 1. In the third the deviations are kBig / 2, 0 and −kBig / 2, so the scale is kBig / 2 ·
  // √(2/3).
  const Case cases[] = {
      {rows({{kBig}, {-kBig}}), {0.0}, {kBig}, {1.0, -1.0}},
      {rows({{kBig, 1}, {kBig, 3}}), {kBig, 2.0}, {1.0, 1.0}, {0.0, -1.0, 0.0, 1.0}},
      {rows({{kBig}, {kBig / 2}, {0.0}}), {kBig / 2}, {kBig * std::sqrt(2.0 / 3.0) / 2}, {}},
  };
  for (const auto& c : cases) {
    auto fitted = StandardScaler{}.fit(c.x);
    ASSERT_TRUE(fitted);
    for (std::size_t j = 0; j < c.mean.size(); ++j) {
      EXPECT_DOUBLE_EQ(fitted->mean[j], c.mean[j]);
      EXPECT_DOUBLE_EQ(fitted->scale[j], c.scale[j]);
    }
    auto out = fitted->transform(c.x);
    ASSERT_TRUE(out);
    for (double v : out->values()) EXPECT_TRUE(std::isfinite(v));
    // The third case lists no outputs, so this loop does nothing for it and only finiteness is
    // checked.
    for (std::size_t k = 0; k < c.out.size(); ++k) EXPECT_DOUBLE_EQ(out->values()[k], c.out[k]);
  }
}

TEST(ScalersTest, SharedRefusals) {
  const Matrix nan_x = rows({{1, kNaN}}), inf_x = rows({{-kInf, 1}});
  const Matrix two = rows({{1, 2}, {3, 5}}), three = rows({{1, 2, 3}});
  const std::string mismatch = "dimension mismatch: expected 2 features, got 3 features";
  EXPECT_EQ(error_of(StandardScaler{}.fit(nan_x)), kNaNText);
  EXPECT_EQ(error_of(StandardScaler{}.fit(inf_x)), kInfText);
  // StandardScaler refuses a matrix without rows; RobustScaler and MaxAbsScaler accept one and
  // fall back to neutral statistics, as their own tests show.
  EXPECT_EQ(error_of(StandardScaler{}.fit(Matrix(0, 2))), "invalid input: X has 0 samples");
  EXPECT_EQ(error_of(MinMaxScaler{}.fit(nan_x)), kNaNText);
  EXPECT_EQ(error_of(RobustScaler{}.fit(inf_x)), kInfText);
  EXPECT_EQ(error_of(MaxAbsScaler{}.fit(nan_x)), kNaNText);
  EXPECT_EQ(error_of(StandardScaler{}.fit(two)->transform(three)), mismatch);
  EXPECT_EQ(error_of(MinMaxScaler{}.fit(two)->transform(three)), mismatch);
  EXPECT_EQ(error_of(RobustScaler{}.fit(two)->transform(three)), mismatch);
  EXPECT_EQ(error_of(MaxAbsScaler{}.fit(two)->transform(three)), mismatch);
}

TEST(MinMaxScalerTest, RangesConstantColumnsAndNoClipping) {
  struct Case {
    double lo, hi;
    std::vector<double> train, query, expected;
  };
  // Training on 2 to 6 sends 8 to (8 − 2) / 4 = 1.5, since values outside the training range are
  // not clipped. With a constant column every query lands on the lower bound, so 100 becomes −3 in
  // the last case.
  const Case cases[] = {
      {0, 1, {2, 4, 6}, {2, 4, 6, 8}, {0, 0.5, 1, 1.5}},
      {-1, 1, {0, 10}, {0, 5, 10}, {-1, 0, 1}},
      {1, 0, {0, 10}, {0, 10}, {1, 0}},        // reversed range mirrors
      {0, 1, {5, 5}, {5, 100}, {0, 0}},        // constant column: multiplier 0
      {-3, 1, {5, 5}, {100}, {-3}},
  };
  for (const auto& c : cases) {
    auto fitted = MinMaxScaler{c.lo, c.hi}.fit(column(c.train));
    ASSERT_TRUE(fitted);
    EXPECT_EQ(values_of(*fitted->transform(column(c.query))), c.expected) << c.lo << " " << c.hi;
  }
  auto f = MinMaxScaler{}.fit(column({2, 4, 6}));
  // Here scale is a multiplier, unlike the divisor in the other scalers: 1 / (6 − 2) = 0.25, with
  // offset −2 · 0.25 = −0.5, so 4 maps to 4 · 0.25 − 0.5 = 0.5.
  EXPECT_EQ(f->scale[0], 0.25);
  EXPECT_EQ(f->offset[0], -0.5);
  EXPECT_EQ(MinMaxScaler{}.params(),
            (core::ParamMap{{"feature_range_min", 0.0}, {"feature_range_max", 1.0}}));
}

TEST(RobustScalerTest, PercentilesMedianAndRange) {
  struct PercentileCase {
    std::vector<double> sorted;
    double p, expected;
  };
  // Percentiles interpolate linearly at position p / 100 · (n − 1). For p = 25 and four values
  // that is 0.75, giving 1 + 0.75 · (2 − 1) = 1.75. A p outside 0 to 100 is clamped to the nearest
  // end, and an empty list gives 0. The input has to be sorted already.
  const PercentileCase cases[] = {{{1, 2, 3, 4}, 50, 2.5},  {{1, 2, 3, 4}, 25, 1.75},
                                  {{1, 2, 3, 4}, 75, 3.25}, {{10}, 33, 10},
                                  {{}, 50, 0.0},            {{1, 2, 3, 4}, 150, 4},
                                  {{1, 2, 3, 4}, -20, 1}};
  for (const auto& c : cases) EXPECT_EQ(percentile(c.sorted, c.p), c.expected) << c.p;

  // Deliberately unsorted, since fit has to order the column itself. Sorted it is 1, 2, 3, 4, 100,
  // with median 3 and quartiles 2 and 4, so the outlier leaves the scale at 2 and maps to (100 −
  // 3) / 2 = 48.5.
  auto fitted = RobustScaler{}.fit(column({100, 2, 1, 4, 3}));
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->center[0], 3.0);
  EXPECT_EQ(fitted->scale[0], 2.0);
  EXPECT_EQ(values_of(*fitted->transform(column({100}))), std::vector<double>{48.5});
  struct SwitchCase {
    RobustScaler config;
    double center, scale;
  };
  // Switching off centring gives center 0, and switching off scaling gives scale 1. Swapped
  // quantiles are accepted and give 2 − 4 = −2; only a zero range is replaced by 1.
  const SwitchCase switches[] = {{{false, true, 25, 75}, 0.0, 2.0},
                                 {{true, false, 25, 75}, 3.0, 1.0},
                                 {{true, true, 75, 25}, 3.0, -2.0}};
  for (const auto& c : switches) {
    auto f = c.config.fit(column({1, 2, 3, 4, 100}));
    EXPECT_EQ(f->center[0], c.center);
    EXPECT_EQ(f->scale[0], c.scale);
  }
  // A constant column has a zero range, taken as 1; no rows fit to the neutral statistics.
  EXPECT_EQ(RobustScaler{}.fit(column({7, 7, 7}))->scale[0], 1.0);
  auto empty = RobustScaler{}.fit(Matrix(0, 2));
  EXPECT_EQ(empty->center, (std::vector<double>{0, 0}));
  EXPECT_EQ(empty->scale, (std::vector<double>{1, 1}));
  EXPECT_EQ(RobustScaler{}.params().size(), 4u);
}

TEST(MaxAbsScalerTest, KeepsSignsAndZeroColumns) {
  auto fitted = MaxAbsScaler{}.fit(rows({{-4, 0}, {2, 0}}));
  ASSERT_TRUE(fitted);
  // max_abs records the true maximum, even 0, while scale holds the divisor, where 0 becomes 1.
  // The zero column therefore passes new values such as 3 through unchanged, and −8 in the other
  // column gives −2, beyond the training range.
  EXPECT_EQ(fitted->max_abs, (std::vector<double>{4, 0}));
  EXPECT_EQ(fitted->scale, (std::vector<double>{4, 1}));
  EXPECT_EQ(values_of(*fitted->transform(rows({{-4, 3}, {2, 0}, {-8, -1}}))),
            (std::vector<double>{-1, 3, 0.5, 0, -2, -1}));
  auto empty = MaxAbsScaler{}.fit(Matrix(0, 1));
  EXPECT_EQ(empty->scale, std::vector<double>{1.0});
}

// One class plays two roles: built from a configuration it can only fit, and the box that
// dyn_fit_transform returns is already fitted. Fitting goes through a const step and leaves that
// step unfitted.
TEST(StandardScalerStepTest, ConfigurationBoxFitsFittedBoxNeverRefits) {
  const core::FeatureNames names = std::vector<std::string>{"a", "b"};
  const DataSet train = DataSet::dense(rows({{1, 10}, {3, 30}}), names);
  const StandardScalerStep step(StandardScaler{});
  EXPECT_EQ(error_of(step.dyn_transform(train)),
            "this transformer has not been fitted \u2014 call dyn_fit_transform first instance "
            "is not fitted yet \u2014 call fit() first");
  auto fitted = step.dyn_fit_transform(train, std::nullopt);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->second.feature_names(), names);
  // The training columns have means 2 and 20 and deviations 1 and 10, so both rows lie exactly one
  // deviation from the mean.
  EXPECT_EQ(values_of(*fitted->second.dense_values()), (std::vector<double>{-1, -1, 1, 1}));

  // The fitted box transforms new data with the training statistics, also through its own
  // dyn_fit_transform, and its copies do the same.
  const DataSet other = DataSet::dense(rows({{5, 0}, {7, 40}}));
  auto again = fitted->first->dyn_fit_transform(other, std::nullopt);
  ASSERT_TRUE(again);
  // Training statistics give (5 − 2) / 1 = 3 and (0 − 20) / 10 = −2. Refitting on these two rows
  // would give −1 and 1 in each column instead.
  EXPECT_EQ(values_of(*again->second.dense_values()), (std::vector<double>{3, -2, 5, 2}));
  auto via_copy = again->first->clone_box()->dyn_transform(other);
  EXPECT_EQ(values_of(*via_copy->dense_values()), (std::vector<double>{3, -2, 5, 2}));
  // Feature names come from the data being transformed, not from the training set, and other
  // carries none.
  EXPECT_FALSE(via_copy->feature_names().has_value());
  EXPECT_EQ(error_of(fitted->first->dyn_transform(DataSet::dense(rows({{1, 2, 3}})))),
            "dimension mismatch: expected 2 features, got 3 features");

  // Sparse data is refused by both boxes; a cloned configuration fits like the original.
  const DataSet sparse(DataSet::Sparse{core::SparseMatrix{2, 2}, std::nullopt});
  const std::string dense_text =
      "invalid input: expected dense dataset, got sparse \u2014 call to_dense() first";
  EXPECT_EQ(error_of(step.dyn_fit_transform(sparse, std::nullopt)), dense_text);
  EXPECT_EQ(error_of(fitted->first->dyn_transform(sparse)), dense_text);
  EXPECT_EQ(error_of(fitted->first->dyn_fit_transform(sparse, std::nullopt)), dense_text);
  // Both switches are off, so the training values come back unchanged. A clone that lost its
  // settings would return −1 and 1 instead.
  auto unscaled = StandardScalerStep(StandardScaler{false, false}).clone_box()->dyn_fit_transform(
      train, std::nullopt);
  EXPECT_EQ(values_of(*unscaled->second.dense_values()), (std::vector<double>{1, 10, 3, 30}));
}

}  // namespace
}  // namespace verided::ml::preprocessing
