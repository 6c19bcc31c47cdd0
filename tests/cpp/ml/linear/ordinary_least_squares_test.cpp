/*
 * Checks the least-squares fit, and the estimator built on it, against stored scikit-learn
 * figures, small problems solved by hand, and the exact text of refusals. Fits that should succeed
 * directly go through the local fit helper, which records an unexpected error and returns the
 * fitted record; the refusal cases call the library function itself, because there an error is the
 * wanted result. The noisy data is computed from sines and cosines rather than drawn at random, so
 * the stored figures hold only while those formulas stay as they are.
 */
#include "ml/linear/ordinary_least_squares.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/linear/estimators.hpp"

namespace verided::ml::linear {
namespace {

using core::FitOptions;

// Values are given row by row and must number rows * cols, since std::copy does not check the room
// left in the matrix.
Matrix rows_of(std::size_t rows, std::size_t cols, std::vector<double> values) {
  Matrix m(rows, cols);
  std::copy(values.begin(), values.end(), m.values().begin());
  return m;
}

// The problem the scikit-learn figures below were computed on (scikit-learn 1.9.1,
// LinearRegression): 30 rows, 4 columns, a noisy linear target, and weights 0.5 to 1.5.
struct Problem {
  Matrix x{30, 4};
  std::vector<double> y = std::vector<double>(30), w = std::vector<double>(30);
  // Column 3 has no part in y, so its fitted coefficient should be near 0. Row 0 is x = (0, 0.1,
  // 0.2, 0.3), y = -0.2 + 0.1 + 3 + 0.3 = 3.2. The weights cycle through 0.5, 0.75, 1, 1.25, 1.5.
  Problem() {
    for (std::size_t i = 0; i < 30; ++i) {
      for (std::size_t j = 0; j < 4; ++j) x(i, j) = std::sin(i * (j + 1) * 0.37) + 0.1 * j;
      y[i] = 1.5 * x(i, 0) - 2 * x(i, 1) + 0.5 * x(i, 2) + 3 + 0.3 * std::cos(i * 1.3);
      w[i] = 0.5 + (i % 5) * 0.25;
    }
  }
};

FittedLinearRegression fit(bool fit_intercept, MatrixView x, VectorView y,
                           const FitOptions& options = {}) {
  auto fitted = fit_ordinary_least_squares(LinearRegressionConfig{fit_intercept}, x, y, options);
  // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
  // returns a value. The message is only built when the check fails.
  EXPECT_TRUE(fitted) << fitted.error().message();
  return fitted ? *fitted : FittedLinearRegression{};
}

// The tolerance is relative above magnitude 1 and a flat 1e-8 below it: wanting -2.03 allows about
// 2.03e-8, while wanting 0.02 still allows 1e-8. A size mismatch leaves this helper before
// anything is indexed.
void expect_relative(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], want[i], 1e-8 * std::max(1.0, std::abs(want[i]))) << i;
  }
}

TEST(OrdinaryLeastSquaresTest, AgreesWithScikitLearn) {
  const Problem p;
  struct Case {
    bool fit_intercept;
    bool weighted;
    std::vector<double> coef;
    double intercept;
  };
  const Case cases[] = {
      {true, false, {1.4756696456651384, -2.0279593435522205, 0.49241851140138926, 0.020885052598150766},
       3.013125039618651},
      {false, false, {1.9580153268606688, -1.0489332382409065, 1.6645361416026125, 1.3809247851251156},
       0.0},
      {true, true, {1.4687750967523507, -2.0225360622101727, 0.5151902155792726, 0.01326676491030071},
       3.0086476113493745},
  };
  for (const auto& c : cases) {
    FitOptions options;
    if (c.weighted) options.sample_weight = p.w;
    const auto fitted = fit(c.fit_intercept, p.x, p.y, options);
    expect_relative(fitted.coef, c.coef);
    // The extra 1e-15 keeps the tolerance above zero for the case without an intercept, whose
    // wanted value is 0.
    EXPECT_NEAR(fitted.intercept, c.intercept, 1e-8 * std::abs(c.intercept) + 1e-15);
    EXPECT_EQ(fitted.rank, 4u);
    EXPECT_EQ(fitted.n_features, 4u);
    EXPECT_EQ(fitted.singular_values.size(), 4u);
  }
}

TEST(OrdinaryLeastSquaresTest, ExactLinesRanksAndMinimumNormSolutions) {
  std::vector<double> line_y = {5, 7, 11, 3};  // 2x + 3
  const auto line = fit(true, rows_of(4, 1, {1, 2, 4, 0}), line_y);
  EXPECT_NEAR(line.coef[0], 2.0, 1e-12);
  EXPECT_NEAR(line.intercept, 3.0, 1e-12);
  EXPECT_EQ(line.rank, 1u);

  // A constant column centres to zero: coefficient 0, rank p - 1.
  const auto constant = fit(true, rows_of(4, 2, {1, 7, 2, 7, 4, 7, 0, 7}), line_y);
  EXPECT_NEAR(constant.coef[0], 2.0, 1e-12);
  // Exact comparison works because the mean of four 7s is 28/4 = 7 with no rounding, so centring
  // leaves true zeros.
  EXPECT_EQ(constant.coef[1], 0.0);
  EXPECT_EQ(constant.rank, 1u);

  // Two identical columns share the weight equally.
  const auto twins = fit(true, rows_of(4, 2, {1, 1, 2, 2, 4, 4, 0, 0}), line_y);
  // The slope 2 can be split in endless ways; (1, 1) has squared length 2, against 4 for (2, 0).
  EXPECT_NEAR(twins.coef[0], 1.0, 1e-12);
  EXPECT_NEAR(twins.coef[1], 1.0, 1e-12);
  EXPECT_EQ(twins.rank, 1u);

  // Fewer rows than columns: the minimum-norm answer, rank below the row count.
  std::vector<double> two_y = {1, 3};
  // Centring two rows leaves only their difference (1, 2, 2), hence rank 1. The target rises by 2
  // along it, so the coefficients are 2·(1, 2, 2)/9.
  const auto wide = fit(true, rows_of(2, 3, {0, 0, 0, 1, 2, 2}), two_y);
  EXPECT_EQ(wide.rank, 1u);
  EXPECT_NEAR(wide.coef[0], 2.0 / 9.0, 1e-12);
  EXPECT_NEAR(wide.coef[1], 4.0 / 9.0, 1e-12);
  EXPECT_NEAR(wide.coef[2], 4.0 / 9.0, 1e-12);

  // Without an intercept the slope is Σxy/Σx² = 63/21 = 3, not the 2 of the true line, which shows
  // that nothing was centred.
  const auto through_origin = fit(false, rows_of(4, 1, {1, 2, 4, 0}), line_y);
  EXPECT_EQ(through_origin.intercept, 0.0);
  EXPECT_NEAR(through_origin.coef[0], (5 + 14 + 44) / 21.0, 1e-12);
}

TEST(OrdinaryLeastSquaresTest, CollinearColumnsAtOrdinaryScaleGetTheMinimumNormSolution) {
  const Problem p;
  Matrix x(30, 5);
  for (std::size_t i = 0; i < 30; ++i) {
    for (std::size_t j = 0; j < 4; ++j) x(i, j) = p.x(i, j);
    x(i, 4) = 2.0 * p.x(i, 0);
  }
  // Minimising c0² + c4² with c0 + 2·c4 = s gives c0 = s/5 and c4 = 2s/5, here about 0.295 and
  // 0.590. The other coefficients and the intercept must match the four-column fit, and the rank
  // must stay 4 although there are five columns.
  const auto fitted = fit(true, x, p.y);
  // The effect of column 0 (1.4756696456651384 alone) is split as c0 + 2·c4 with c4 = 2·c0.
  EXPECT_NEAR(fitted.coef[4], 2.0 * fitted.coef[0], 1e-9);
  EXPECT_NEAR(fitted.coef[0] + 2.0 * fitted.coef[4], 1.4756696456651384, 1e-9);
  EXPECT_NEAR(fitted.coef[1], -2.0279593435522205, 1e-9);
  EXPECT_NEAR(fitted.intercept, 3.013125039618651, 1e-9);
  EXPECT_EQ(fitted.rank, 4u);
}

TEST(OrdinaryLeastSquaresTest, SampleWeights) {
  const Problem p;
  FitOptions ones;
  ones.sample_weight = std::vector<double>(30, 1.0);
  const auto plain = fit(true, p.x, p.y);
  const auto weighted = fit(true, p.x, p.y, ones);
  expect_relative(weighted.coef, plain.coef);
  EXPECT_NEAR(weighted.intercept, plain.intercept, 1e-12);

  // A zero weight removes its row, with or without an intercept: the outlier changes nothing.
  Matrix x = rows_of(5, 1, {1, 2, 4, 0, 3});
  std::vector<double> y = {5, 7, 11, 3, 100};
  FitOptions drop_last;
  drop_last.sample_weight = std::vector<double>{1, 1, 1, 1, 0};
  // Both settings matter because weights also enter the centring when there is an intercept.
  // Without one the kept rows give 63/21 = 3; counting the row (3, 100) would give 363/30 = 12.1.
  for (bool fit_intercept : {true, false}) {
    const auto kept = fit(fit_intercept, rows_of(4, 1, {1, 2, 4, 0}), std::vector<double>{5, 7, 11, 3});
    const auto dropped = fit(fit_intercept, x, y, drop_last);
    EXPECT_NEAR(dropped.coef[0], kept.coef[0], 1e-12) << fit_intercept;
    EXPECT_NEAR(dropped.intercept, kept.intercept, 1e-12) << fit_intercept;
  }
}

TEST(OrdinaryLeastSquaresTest, RefusesBadInputAndBadWeights) {
  Matrix x = rows_of(3, 1, {1, 2, 3});
  std::vector<double> y = {1, 2, 3};
  struct Case {
    MatrixView x;
    std::vector<double> y;
    std::optional<std::vector<double>> weights;
    const char* text;
  };
  // Changed in a copy, since x itself must stay finite for the other cases and for the NaN target
  // check below.
  Matrix with_nan = x;
  with_nan(1, 0) = std::nan("");
  const Case cases[] = {
      {x, {1, 2}, std::nullopt, "dimension mismatch: expected X has 3 samples, got y has 2 samples"},
      {Matrix(0, 1), {}, std::nullopt, "invalid input: X has 0 samples"},
      {with_nan, y, std::nullopt,
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {x, y, std::vector<double>{1, 1},
       "dimension mismatch: expected X has 3 samples, got sample_weight has 2 samples"},
      {x, y, std::vector<double>{1, -1, 1},
       "invalid parameter `sample_weight`: must be finite and >= 0, got -1"},
      {x, y, std::vector<double>{0, 0, 0}, "invalid parameter `sample_weight`: must not all be 0"},
  };
  for (const auto& c : cases) {
    FitOptions options;
    options.sample_weight = c.weights;
    // Called directly, as the fit helper would record each expected refusal as a test failure.
    auto fitted = fit_ordinary_least_squares({}, c.x, c.y, options);
    ASSERT_FALSE(fitted) << c.text;
    EXPECT_EQ(fitted.error().message(), c.text);
  }
  // Targets are not checked: a NaN in y gives NaN coefficients.
  const auto nan_y = fit(true, x, std::vector<double>{1, std::nan(""), 3});
  EXPECT_TRUE(std::isnan(nan_y.coef[0]));
  EXPECT_TRUE(std::isnan(nan_y.intercept));
}

TEST(LinearRegressionTest, FitsAndPredictsThroughTheContractOnStridedViews) {
  const Problem p;
  const LinearRegression estimator;
  // The same data stored column-major and the targets reversed twice over a negative stride.
  const Matrix stored_transposed = Matrix::copy_of(p.x.view().transposed());
  std::vector<double> reversed(p.y.rbegin(), p.y.rend());
  // Starts at the last stored element and steps back, so y_view[0] is reversed[29], which is y[0]:
  // the targets pair with their own rows again.
  VectorView y_view(reversed.data() + reversed.size() - 1, reversed.size(), -1);
  auto model = estimator.fit(stored_transposed.view().transposed(), y_view, {});
  ASSERT_TRUE(model);
  auto predicted = (*model)->predict(p.x);
  ASSERT_TRUE(predicted);
  // Fitted from the plain row-by-row layout, so agreement shows that the strides were followed and
  // not just that the estimator is consistent with itself.
  const auto direct = fit(true, p.x, p.y);
  for (std::size_t i = 0; i < 30; ++i) {
    double expected = direct.intercept;
    for (std::size_t j = 0; j < 4; ++j) expected += p.x(i, j) * direct.coef[j];
    EXPECT_NEAR((*predicted)[i], expected, 1e-12);
  }
  auto wrong = (*model)->predict(Matrix(2, 3));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "dimension mismatch: expected 4 features, got 3 features");
  // Zero rows of the right width is a valid request with an empty answer; only a wrong column
  // count is refused.
  auto none = (*model)->predict(Matrix(0, 4));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace verided::ml::linear
