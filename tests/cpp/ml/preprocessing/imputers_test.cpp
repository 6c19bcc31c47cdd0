#include "ml/preprocessing/imputers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "ml/preprocessing/iterative_imputer.hpp"
#include "test_support.hpp"

namespace verided::ml::preprocessing {
namespace {

using namespace testing;

TEST(SimpleImputerTest, StatisticsPerStrategy) {
  struct Case {
    ImputeStrategy strategy;
    std::vector<double> column;
    double expected;
  };
  const Case cases[] = {
      {ImputeStrategy::Mean, {1, kNaN, 2, 6}, 3.0},
      {ImputeStrategy::Median, {3, 1, kNaN, 2}, 2.0},
      {ImputeStrategy::Median, {4, 1, 3, 2}, 2.5},
      {ImputeStrategy::MostFrequent, {1, 2, 2, 3}, 2.0},
      // Ties go to the smallest value, whatever the order met.
      {ImputeStrategy::MostFrequent, {9, 4, 9, 4, kNaN, 7}, 4.0},
      {ImputeStrategy::MostFrequent, {5, -1}, -1.0},
      {ImputeStrategy::Constant, {kNaN, 3}, 0.0},
      {ImputeStrategy::Mean, {kInf, 1, kNaN}, kInf},
  };
  for (const auto& c : cases) {
    auto fitted = SimpleImputer{c.strategy}.fit(column(c.column));
    ASSERT_TRUE(fitted) << error_of(fitted);
    EXPECT_EQ(fitted->statistics[0], c.expected) << static_cast<int>(c.strategy);
  }
  // Bit patterns count apart: -0 is seen twice, 0 once.
  auto zeros = SimpleImputer{ImputeStrategy::MostFrequent}.fit(column({0.0, -0.0, -0.0}));
  EXPECT_TRUE(std::signbit(zeros->statistics[0]));
  auto tied_zeros = SimpleImputer{ImputeStrategy::MostFrequent}.fit(column({0.0, -0.0}));
  EXPECT_TRUE(std::signbit(tied_zeros->statistics[0]));
}

TEST(SimpleImputerTest, MarkersIndicatorsAndRefusals) {
  // A non-NaN marker: cells within 2^-52 of it are missing, NaN is a present value.
  SimpleImputer marker{ImputeStrategy::Mean, 0.0, -1.0};
  auto fitted = marker.fit(rows({{-1, 4}, {2, -1}, {4, 2}}));
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->statistics, (std::vector<double>{3, 3}));

  SimpleImputer indicator{ImputeStrategy::Mean, 0.0, kNaN, true};
  auto with_indicator = indicator.fit(rows({{kNaN, 1}, {2, kNaN}}));
  EXPECT_EQ(values_of(*with_indicator->transform(rows({{kNaN, 1}, {2, kNaN}}))),
            (std::vector<double>{2, 1, 1, 0, 2, 1, 0, 1}));
  EXPECT_EQ(with_indicator->transform(Matrix(3, 2))->cols(), 4u);

  // A column without a present value is left out of the output, under every strategy.
  for (auto s : {ImputeStrategy::Mean, ImputeStrategy::Median, ImputeStrategy::MostFrequent,
                 ImputeStrategy::Constant}) {
    auto skipped = SimpleImputer{s, 7.5}.fit(rows({{1, kNaN}, {kNaN, kNaN}}));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->empty_features, std::vector<std::size_t>{1});
    EXPECT_EQ(values_of(*skipped->transform(rows({{kNaN, 3}, {2, kNaN}}))),
              (std::vector<double>{s == ImputeStrategy::Constant ? 7.5 : 1.0, 2}));
    EXPECT_EQ(error_of(SimpleImputer{s}.fit(Matrix(0, 2))), "invalid input: X has 0 samples");
  }
  auto constant = SimpleImputer{ImputeStrategy::Constant, 7.5}.fit(column({kNaN, 1}));
  EXPECT_EQ(constant->statistics, (std::vector<double>{7.5}));
  EXPECT_EQ(error_of(constant->transform(Matrix(1, 3))),
            "dimension mismatch: expected 1 features, got 3 features");
  auto empty = SimpleImputer{}.fit(Matrix(2, 0));
  EXPECT_EQ(empty->transform(Matrix(4, 0))->rows(), 4u);
}

TEST(KNNImputerTest, NearestRowsOverSharedCoordinates) {
  const Matrix train = rows({{1, 2}, {3, 4}, {kNaN, 6}});
  const Matrix query = rows({{kNaN, 2}});
  auto uniform = KNNImputer{2}.fit(train);
  ASSERT_TRUE(uniform);
  EXPECT_EQ(values_of(*uniform->transform(query)), (std::vector<double>{2, 2}));
  auto weighted = KNNImputer{2, kNaN, true}.fit(train);
  EXPECT_NEAR(weighted->transform(query)->values()[0], 1.0, 1e-12);

  // Equal distances keep training order; a row sharing no coordinate with any donor takes
  // the column means; the donors of a cell are the nearest rows that have its column.
  auto one = KNNImputer{1}.fit(rows({{0, 5}, {2, 7}, {kNaN, 1}}));
  EXPECT_EQ(values_of(*one->transform(rows({{1, kNaN}}))), (std::vector<double>{1, 5}));
  auto none = one->transform(rows({{kNaN, kNaN}}));
  EXPECT_EQ(values_of(*none), (std::vector<double>{1, 13.0 / 3.0}));
  auto holes = KNNImputer{1}.fit(rows({{0, kNaN}, {5, 9}}));
  EXPECT_EQ(holes->transform(rows({{0.1, kNaN}}))->values()[1], 9.0);
  // Every nearest row missing the cell: the mean over the nearest rows that have it.
  auto far = KNNImputer{2}.fit(rows({{1, kNaN}, {1.1, kNaN}, {5, 10}, {5.5, 11}, {9, 30}}));
  EXPECT_EQ(far->transform(rows({{1, kNaN}}))->values()[1], 10.5);
  // Distance weights: a donor at distance 0 takes all the weight.
  auto exact = KNNImputer{2, kNaN, true}.fit(rows({{1, 4}, {2, 8}}));
  EXPECT_EQ(exact->transform(rows({{1, kNaN}}))->values()[1], 4.0);
  // A shared infinite coordinate puts the training row out of reach.
  auto infinite = KNNImputer{1}.fit(rows({{kInf, 3}, {10, 8}}));
  EXPECT_EQ(infinite->transform(rows({{0, kNaN}}))->values()[1], 8.0);

  EXPECT_EQ(error_of(KNNImputer{0}.fit(Matrix(0, 2))),
            "invalid parameter `n_neighbors`: must be >= 1");
  EXPECT_EQ(error_of(KNNImputer{3}.fit(Matrix(2, 2))),
            "invalid parameter `n_neighbors`: must be <= n_samples (2), got 3");
  EXPECT_EQ(error_of(uniform->transform(Matrix(1, 3))),
            "dimension mismatch: expected 2 features, got 3 features");
  EXPECT_EQ(uniform->transform(Matrix(0, 2))->rows(), 0u);
  // A column no training row has is left out of the output.
  auto empty_column = KNNImputer{1}.fit(rows({{1, kNaN}, {2, kNaN}}));
  EXPECT_EQ(empty_column->empty_features, std::vector<std::size_t>{1});
  EXPECT_EQ(values_of(*empty_column->transform(rows({{kNaN, 5}}))), std::vector<double>{1.5});
}

TEST(IterativeImputerTest, RegressesIncompleteColumnsInRounds) {
  // Two perfectly correlated columns: the Bayesian ridge fills 6 very nearly, and a value
  // beyond the observed range is clipped to it.
  const Matrix x = rows({{1, 2}, {2, 4}, {3, kNaN}, {4, 8}});
  auto fitted = IterativeImputer{}.fit(x);
  ASSERT_TRUE(fitted);
  ASSERT_FALSE(fitted->sequence.empty());
  for (const ColumnModel& step : fitted->sequence) {
    EXPECT_EQ(step.target, 1u);
    EXPECT_EQ(step.feature_indices, std::vector<std::size_t>{0});
  }
  EXPECT_NEAR(fitted->transform(x)->values()[5], 6.0, 1e-3);
  EXPECT_EQ(fitted->transform(rows({{10, kNaN}}))->values()[1], 8.0);
  EXPECT_EQ(fitted->transform(rows({{-10, kNaN}}))->values()[1], 2.0);

  // A constant feature gets coefficient 0 and leaves the target at its mean.
  auto constant = IterativeImputer{}.fit(rows({{5, 1}, {5, 3}, {5, kNaN}}));
  EXPECT_EQ(constant->sequence.front().coef, std::vector<double>{0.0});
  EXPECT_DOUBLE_EQ(constant->transform(rows({{5, kNaN}}))->values()[1], 2.0);
}

TEST(IterativeImputerTest, CasesWithoutRegression) {
  struct Case {
    const char* name;
    IterativeImputer config;
    Matrix x;
  };
  const Case cases[] = {
      {"one column", {}, column({1, kNaN, 3})},
      {"no rounds", {0}, rows({{1, 2}, {2, 4}, {3, kNaN}})},
      {"nothing missing", {}, rows({{1, 2}, {2, 4}})},
  };
  for (const auto& c : cases) {
    auto fitted = c.config.fit(c.x);
    ASSERT_TRUE(fitted) << c.name;
    EXPECT_TRUE(fitted->sequence.empty()) << c.name;
    // Transform is then the initial fill.
    auto out = fitted->transform(c.x);
    for (std::size_t i = 0; i < c.x.rows(); ++i) {
      for (std::size_t j = 0; j < c.x.cols(); ++j) {
        const double expected = std::isnan(c.x(i, j)) ? fitted->statistics[j] : c.x(i, j);
        EXPECT_EQ((*out)(i, j), expected) << c.name;
      }
    }
  }
  auto median = IterativeImputer{10, 1e-3, kNaN, InitialStrategy::Median}.fit(
      rows({{1, 4}, {2, kNaN}, {9, 3}, {4, 8}}));
  EXPECT_EQ(median->statistics, (std::vector<double>{3, 4}));
  // A column without a present value is left out.
  auto skipped = IterativeImputer{}.fit(rows({{1, kNaN}, {2, kNaN}}));
  EXPECT_EQ(skipped->kept, std::vector<std::size_t>{0});
  EXPECT_EQ(values_of(*skipped->transform(rows({{kNaN, 4}}))), std::vector<double>{1.5});
  EXPECT_EQ(error_of(IterativeImputer{}.fit(Matrix(0, 2))), "invalid input: X has 0 samples");
  auto empty = IterativeImputer{}.fit(Matrix(3, 0));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->transform(Matrix(2, 0))->rows(), 2u);
  EXPECT_EQ(error_of(empty->transform(Matrix(1, 1))),
            "dimension mismatch: expected 0 features, got 1 features");
}

}  // namespace
}  // namespace verided::ml::preprocessing
