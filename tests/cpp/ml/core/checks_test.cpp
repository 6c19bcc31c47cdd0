/*
 * Exercises the input checks by reading each result as text, so a test fixes both the verdict and
 * the wording of a refusal. Where one input breaks two rules, the expected message shows which
 * rule is tested first. The last tests turn to class weights and to strided views, whose signed
 * strides let one buffer be read as transposed or reversed without a copy.
 */
#include "ml/core/checks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ml/core/fit_options.hpp"

namespace verided::ml::core {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Success becomes "ok", so one string comparison covers both outcomes and a failing test prints
// the message it got.
std::string message_of(const Result<void, MlError>& r) {
  return r ? std::string("ok") : r.error().message();
}

TEST(CheckXYTest, SampleCountsThenEmptiness) {
  std::vector<double> values(6, 1.0), y2(2, 0.0);
  EXPECT_EQ(message_of(check_x_y(MatrixView::row_major(values.data(), 3, 2), y2)),
            "dimension mismatch: expected X has 3 samples, got y has 2 samples");
  // Both counts are 0 here, so the comparison passes and the emptiness rule is the one that
  // answers.
  EXPECT_EQ(message_of(check_x_y(MatrixView::row_major(values.data(), 0, 2), VectorView())),
            "invalid input: X has 0 samples");
  // The mismatch is reported even when X is empty too.
  EXPECT_EQ(message_of(check_x_y(MatrixView::row_major(values.data(), 0, 2), y2)),
            "dimension mismatch: expected X has 0 samples, got y has 2 samples");
  // Zero columns are fine.
  EXPECT_EQ(message_of(check_x_y(MatrixView::row_major(values.data(), 2, 0), y2)), "ok");
}

TEST(CheckFiniteTest, NamesTheFirstNonFiniteValueInRowMajorOrder) {
  const std::string inf_text =
      "invalid input: input contains Inf \u2014 scale or clip extreme values";
  const std::string nan_text =
      "invalid input: input contains NaN \u2014 preprocess with imputation or removal";
  // Row 0 holds an infinity, row 1 a NaN.
  std::vector<double> a = {1.0, kInf, kNaN, 2.0};
  EXPECT_EQ(message_of(check_finite(MatrixView::row_major(a.data(), 2, 2))), inf_text);
  // Stored column-major, the same matrix is still visited row by row: [[1, NaN], [Inf, 2]].
  MatrixView column_major(a.data(), 2, 2, 1, 2);
  // In memory the Inf at index 1 precedes the NaN at index 2. With strides 1 and 2, element (0, 1)
  // is a[0 + 2] = NaN and is visited before (1, 0) = a[1] = Inf.
  EXPECT_EQ(message_of(check_finite(column_major)), nan_text);
  // The view covers only a[0] = 1.0; the non-finite values after it in the buffer lie outside the
  // view and must not count.
  EXPECT_EQ(message_of(check_finite(MatrixView::row_major(a.data(), 1, 1))), "ok");
}

// The order shows in the infinities: -Inf under a minimum of 0 is reported as a broken bound,
// while +Inf with no maximum passes the bounds and gets the Inf text. Both bounds are inclusive,
// as 0 within [0, 0] shows.
TEST(CheckParamRangeTest, BoundsThenInfinityThenNaN) {
  struct Case {
    double value;
    std::optional<double> min, max;
    const char* text;
  };
  const Case cases[] = {
      {-1.0, 0.0, std::nullopt, "invalid parameter `alpha`: must be >= 0, got -1"},
      {1.5, 0.0, 1.0, "invalid parameter `alpha`: must be <= 1, got 1.5"},
      {0.0000001, 0.001, std::nullopt, "invalid parameter `alpha`: must be >= 0.001, got 0.0000001"},
      {-kInf, 0.0, std::nullopt, "invalid parameter `alpha`: must be >= 0, got -inf"},
      {kInf, 0.0, std::nullopt, "invalid parameter `alpha`: must not be Inf"},
      {kNaN, 0.0, 1.0, "invalid parameter `alpha`: must not be NaN"},
      {0.0, 0.0, 0.0, "ok"},
      {1e300, std::nullopt, std::nullopt, "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(check_param_range("alpha", c.value, c.min, c.max)), c.text);
  }
}

// There is no tolerance, so -1e-300 is refused, whereas -0.0 passes because it compares equal to
// 0. NaN shares the text for negatives.
TEST(CheckNonNegativeTest, NaNAndNegativesFailNegativeZeroPasses) {
  const std::string text = "invalid input: negative values in NMF input \u2014 this is not supported";
  std::vector<double> with_nan = {0.0, kNaN}, with_negative = {3.0, -1e-300},
                      with_negative_zero = {-0.0, 2.0};
  EXPECT_EQ(message_of(check_non_negative(MatrixView::row_major(with_nan.data(), 1, 2), "NMF input")),
            text);
  EXPECT_EQ(message_of(check_non_negative(MatrixView::row_major(with_negative.data(), 2, 1),
                                          "NMF input")),
            text);
  EXPECT_EQ(message_of(check_non_negative(MatrixView::row_major(with_negative_zero.data(), 1, 2),
                                          "NMF input")),
            "ok");
}

TEST(CheckCountTest, RefusesNegativeCounts) {
  EXPECT_EQ(message_of(check_count("max_iter", 0)), "ok");
  EXPECT_EQ(message_of(check_count("max_iter", -1)),
            "invalid parameter `max_iter`: must be >= 0, got -1");
}

// A weight is n / (classes * class size): with four labels in two classes, the three zeros get 4 /
// (2 * 3) = 0.666... and the single one gets 4 / (2 * 1) = 2.
TEST(BalancedSampleWeightsTest, WeighsClassesByTheirTruncatedKeys) {
  std::vector<double> y = {0, 0, 0, 1};
  EXPECT_EQ(balanced_sample_weights(y),
            (std::vector<double>{0.6666666666666666, 0.6666666666666666, 0.6666666666666666, 2}));
  // 1.0 and 1.7 are one class, NaN and 0 another: equal sizes weigh 1.
  std::vector<double> keyed = {1.0, 1.7, kNaN, 0.0};
  EXPECT_EQ(balanced_sample_weights(keyed), (std::vector<double>{1, 1, 1, 1}));
  EXPECT_TRUE(balanced_sample_weights(VectorView()).empty());
  // A reversed view is read as it stands.
  VectorView reversed(y.data() + 3, 4, -1);
  // The view starts at y[3] = 1 and steps backwards, so the weight of the rare class comes first.
  EXPECT_EQ(balanced_sample_weights(reversed)[0], 2.0);
}

TEST(ArrayViewTest, StridedViewsReadTransposedAndReversedData) {
  std::vector<double> a = {1, 2, 3, 4, 5, 6};  // 2 × 3 row-major
  MatrixView m = MatrixView::row_major(a.data(), 2, 3);
  MatrixView t = m.transposed();
  EXPECT_EQ(t.rows, 3u);
  // Transposing swaps the indices: t(2, 1) is m(1, 2), the last value.
  EXPECT_EQ(t(2, 1), 6.0);
  // Rows reversed: a negative row stride from the last row.
  MatrixView flipped(a.data() + 3, 2, 3, -3, 1);
  EXPECT_EQ(flipped(0, 0), 4.0);
  // Row 1, column 2 is at offset 3 - 3 + 2 = 2 in the buffer, which holds 3.
  EXPECT_EQ(flipped(1, 2), 3.0);
  EXPECT_EQ(Matrix::copy_of(flipped).row(1)[0], 1.0);
  EXPECT_EQ(m.col(1).to_vector(), (std::vector<double>{2, 5}));
}

}  // namespace
}  // namespace verided::ml::core
