/*
 * Checks the encoders that map raw doubles to categories: one-hot blocks, ordinal positions and
 * label codes. In each of them fitting collects the distinct values in ascending order, and a
 * value's place in that list decides its column or code. Transform then looks values up in the
 * list, so the tests concentrate on what happens to values it does not hold. Depending on the
 * encoder and its flags, those give an error naming the value, a block of zeros or NaN.
 */
#include "ml/preprocessing/encoders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.hpp"

namespace verided::ml::preprocessing {
namespace {

using namespace testing;

TEST(CategoryKeyTest, EveryValueIsItsOwnCategory) {
  // No truncation: 2.9 is not 2, and 0.1 and 0.2 are two categories.
  for (double v : {2.9, -0.5, 0.4, -2.7, 0.1, 0.2, 1e300, -kInf}) EXPECT_EQ(category_key(v), v) << v;
  // -0.0 == 0.0 is true, so only the sign bit can show that both zeros share the key +0.
  EXPECT_EQ(std::signbit(category_key(-0.0)), false);
  EXPECT_TRUE(std::isnan(category_key(kNaN)));
}

TEST(OneHotEncoderTest, BlocksDropsAndUnknowns) {
  // The sorted categories are 1, 2.7 and 3, so the value 3 sets the last column of its block and 1
  // the first.
  const Matrix x = column({3, 1, 3, 2.7});
  struct Case {
    DropPolicy drop;
    std::vector<double> expected;
  };
  // Without a drop, the rows 3, 1, 3, 2.7 become 001, 100, 001, 010. First removes the column of
  // category 1, leaving 01, 00, 01, 10, where a block of zeros stands for the dropped category.
  // IfBinary changes nothing here because there are three categories.
  const Case cases[] = {
      {DropPolicy::None, {0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0}},
      {DropPolicy::First, {0, 1, 0, 0, 0, 1, 1, 0}},
      {DropPolicy::IfBinary, {0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    auto fitted = OneHotEncoder{std::nullopt, std::nullopt, false, c.drop}.fit(x);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(values_of(*fitted->transform(x)), c.expected);
    // output_width is known from the fit alone and must agree with the matrix that transform
    // really builds.
    EXPECT_EQ(fitted->output_width(), fitted->transform(x)->cols());
  }
  // IfBinary drops only in the two-category column.
  auto binary = OneHotEncoder{std::nullopt, std::nullopt, false, DropPolicy::IfBinary}.fit(
      rows({{0, 1}, {1, 2}, {1, 3}}));
  // Feature 0 has the categories 0 and 1 and keeps one column, feature 1 has three and keeps them
  // all: 1 + 3 = 4. The row (1, 2) becomes 1 followed by 0, 1, 0.
  EXPECT_EQ(binary->transform(rows({{1, 2}}))->cols(), 4u);
  EXPECT_EQ(binary->output_width(), 4u);
  EXPECT_EQ(values_of(*binary->transform(rows({{1, 2}}))), (std::vector<double>{1, 0, 1, 0}));

  auto fitted = OneHotEncoder{}.fit(x);
  // 2.7 is a category of its own, and 2 was never seen.
  EXPECT_EQ(fitted->categories[0], (std::vector<double>{1, 2.7, 3}));
  // 2.7 is known, so the message must name the second value, 5.
  EXPECT_EQ(error_of(fitted->transform(column({2.7, 5}))),
            "invalid input: unknown category 5 in feature 0");
  EXPECT_EQ(error_of(fitted->transform(column({2}))),
            "invalid input: unknown category 2 in feature 0");
  EXPECT_EQ(error_of(fitted->transform(column({kNaN}))),
            "invalid input: unknown category NaN in feature 0");
  // The third setting turns an unknown value from an error into a block of zeros.
  auto ignoring = OneHotEncoder{std::nullopt, std::nullopt, true}.fit(x);
  EXPECT_EQ(values_of(*ignoring->transform(column({5}))), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(error_of(OneHotEncoder{}.fit(column({1, kInf}))),
            "invalid input: OneHotEncoder does not support NaN or Inf values");
  EXPECT_EQ(error_of(fitted->transform(Matrix(1, 2))),
            "dimension mismatch: expected 1 features, got 2 features");
  // Fitting on no rows succeeds with an empty category list, so even 0 is unknown afterwards.
  auto empty = OneHotEncoder{}.fit(Matrix(0, 1));
  EXPECT_EQ(error_of(empty->transform(column({0}))),
            "invalid input: unknown category 0 in feature 0");
}

TEST(OneHotEncoderTest, FrequencyFilters) {
  // Counts {1: 5, 2: 5, 3: 7} and one 4.
  std::vector<double> values;
  for (int i = 0; i < 5; ++i) values.insert(values.end(), {1, 2});
  for (int i = 0; i < 7; ++i) values.push_back(3);
  values.push_back(4);
  const Matrix x = column(values);  // 18 rows
  struct Case {
    std::optional<double> min_frequency;
    std::optional<std::size_t> max_categories;
    std::vector<double> kept;
  };
  // A min_frequency below 1 is a share of the rows: only 3, seen 7 times, reaches 6. From 5.9 the
  // count 5 remains and the bound is inclusive, so 1 and 2 stay and 4 goes. max_categories keeps
  // the most frequent values but lists them in ascending order; a limit above the four present
  // removes nothing, and neither does a negative min_frequency.
  const Case cases[] = {
      {0.3, std::nullopt, {3}},            // ⌈18·0.3⌉ = 6
      {5.9, std::nullopt, {1, 2, 3}},      // 5 after dropping the fraction
      {std::nullopt, 2, {1, 3}},           // 1 wins the tie with 2
      {std::nullopt, 9, {1, 2, 3, 4}},
      {-1.0, std::nullopt, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    auto fitted = OneHotEncoder{c.min_frequency, c.max_categories}.fit(x);
    EXPECT_EQ(fitted->categories[0], c.kept);
  }
}

TEST(OrdinalEncoderTest, PositionsAndUnknowns) {
  auto fitted = OrdinalEncoder{}.fit(column({10, -3, 10, 7.9}));
  EXPECT_EQ(fitted.categories[0], (std::vector<double>{-3, 7.9, 10}));
  EXPECT_EQ(values_of(*fitted.transform(column({10, -3, 10, 7.9}))),
            (std::vector<double>{2, 0, 2, 1}));
  // A value is its own category: 7 is not 7.9.
  EXPECT_EQ(error_of(fitted.transform(column({7.9, 7}))),
            "invalid input: unknown category 7 in feature 0");
  // With the flag set, an unknown value is written as NaN and the transform succeeds.
  EXPECT_TRUE(std::isnan(OrdinalEncoder{true}.fit(column({10})).transform(column({4}))->values()[0]));
  // NaN is one category, after every number.
  auto with_nan = OrdinalEncoder{}.fit(column({kNaN, 5}));
  EXPECT_EQ(values_of(*with_nan.transform(column({5, kNaN}))), (std::vector<double>{0, 1}));
  EXPECT_EQ(error_of(with_nan.transform(column({0.3}))),
            "invalid input: unknown category 0.3 in feature 0");
  // Without columns there is nothing to encode, yet the output keeps the row count of the query,
  // not that of the training data.
  EXPECT_EQ(OrdinalEncoder{}.fit(Matrix(3, 0)).transform(Matrix(2, 0))->rows(), 2u);
  EXPECT_EQ(error_of(OrdinalEncoder{}.fit(Matrix(0, 1)).transform(column({1}))),
            "invalid input: unknown category 1 in feature 0");
}

TEST(LabelEncoderTest, EncodeDecodeAndBinarize) {
  auto fitted = LabelEncoder::fit(std::vector<double>{3, 1, 3, 2});
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->classes.labels(), (std::vector<double>{1, 2, 3}));
  // Codes are positions in the sorted classes 1, 2, 3, so 3 becomes 2 and 1 becomes 0.
  EXPECT_EQ(*fitted->transform(std::vector<double>{3, 1, 3, 2}), (std::vector<double>{2, 0, 2, 1}));
  EXPECT_EQ(*fitted->inverse_transform(std::vector<double>{0, 2}), (std::vector<double>{1, 3}));
  EXPECT_EQ(error_of(fitted->transform(std::vector<double>{1, 7})),
            "invalid input: unknown label 7 \u2014 was not seen during fit");
  // Only whole codes below the class count decode.
  struct Bad {
    double code;
    const char* text;
  };
  // 3 is the first code past the three classes, and 1.9 must not be cut down to 1. Each is decoded
  // after a valid 0, so one bad entry fails the whole call.
  const Bad bad[] = {{3, "3"}, {-4, "-4"}, {1.9, "1.9"}, {kNaN, "NaN"}};
  for (const auto& b : bad) {
    EXPECT_EQ(error_of(fitted->inverse_transform(std::vector<double>{0, b.code})),
              std::string("invalid input: encoded value ") + b.text +
                  " out of range \u2014 only 3 classes known");
  }
  EXPECT_EQ(error_of(LabelEncoder::fit(std::vector<double>{})), "invalid input: y has 0 samples");
  // Every distinct label is a class, kept as given.
  auto fractional = LabelEncoder::fit(std::vector<double>{12.5, 0.5, -0.5, 12, 0.5});
  ASSERT_TRUE(fractional);
  EXPECT_EQ(fractional->classes.labels(), (std::vector<double>{-0.5, 0.5, 12, 12.5}));
  EXPECT_EQ(*fractional->transform(std::vector<double>{12.5, 12, -0.5}), (std::vector<double>{3, 2, 0}));
  EXPECT_EQ(*fractional->inverse_transform(std::vector<double>{3, 1}), (std::vector<double>{12.5, 0.5}));
  EXPECT_EQ(error_of(fractional->transform(std::vector<double>{12.4})),
            "invalid input: unknown label 12.4 \u2014 was not seen during fit");

  struct BinCase {
    std::vector<double> train, y, expected;
    std::size_t cols;
  };
  // Two classes share one column that marks the larger: 9 gives 1 and 4 gives 0. A single class
  // also gets one column, filled with ones. From the three classes 1, 2, 3 comes a column each, so
  // 2 becomes 0, 1, 0.
  const BinCase cases[] = {{{4, 9}, {9, 4, 9}, {1, 0, 1}, 1},
                           {{7}, {7, 7}, {1, 1}, 1},
                           {{1, 2, 3}, {2}, {0, 1, 0}, 3}};
  for (const auto& c : cases) {
    auto b = LabelEncoder::fit(c.train)->binarize(c.y);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->cols(), c.cols);
    EXPECT_EQ(values_of(*b), c.expected);
  }
  EXPECT_EQ(error_of(LabelEncoder::fit(std::vector<double>{4, 9})->binarize(std::vector<double>{5})),
            "invalid input: unknown label 5 \u2014 was not seen during fit");
}

}  // namespace
}  // namespace verided::ml::preprocessing
