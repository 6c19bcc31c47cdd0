/*
 * The tests check TruncatedSVD against an exact SVD of the same matrix, then its sign rule, its
 * refusals and its behaviour on huge, zero and single-row input. The data are not centred, so the
 * axes and singular values are those of x itself. Most tests share one rank-3 matrix built from
 * fixed seeds, for which three components leave nothing unexplained.
 */
#include "ml/decomposition/truncated_svd.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "decomposition_test_support.hpp"
#include "ml/linalg/decomposition.hpp"

namespace verided::ml::decomposition {
namespace {

using testing::error_text;
using testing::gaussian_data;

// rows × cols of exact rank 3, not centred.
Matrix rank_three(std::size_t rows, std::size_t cols) {
  const Matrix left = gaussian_data(rows, 3, 31), right = gaussian_data(3, cols, 32);
  Matrix x(rows, cols);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      // The sum accumulates in place and relies on a new Matrix being filled with zeros.
      for (std::size_t t = 0; t < 3; ++t) x(i, j) += left(i, t) * right(t, j);
    }
  }
  return x;
}

TEST(TruncatedSvd, LeadingTripletsOfTheUncentredData) {
  const Matrix x = rank_three(25, 8);
  TruncatedSVD config{.n_components = 3, .random_state = 5};
  auto fitted = config.fit(x);
  ASSERT_TRUE(fitted) << error_text(fitted);
  // The full decomposition is the reference. Tolerances below scale with the largest value, as
  // small ones carry rounding errors of that size.
  auto exact = linalg::svd(x);
  ASSERT_TRUE(exact);
  double ratio_sum = 0.0;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(fitted->singular_values[i], exact->s[i], 1e-10 * exact->s[0]);
    // The variance is s² / (n - 1), with 25 - 1 = 24, although no mean was subtracted.
    EXPECT_NEAR(fitted->explained_variance[i], exact->s[i] * exact->s[i] / 24.0,
                1e-9 * fitted->explained_variance[0]);
    ratio_sum += fitted->explained_variance_ratio[i];
  }
  EXPECT_NEAR(ratio_sum, 1.0, 1e-10);  // the rank is 3: nothing is left over
  // Projections of the training rows have the singular values as column norms.
  auto z = TruncatedSVD::transform(*fitted, x);
  ASSERT_TRUE(z);
  // For a right axis v, x · v = s · u with u of unit length, so the column has length s.
  for (std::size_t j = 0; j < 3; ++j) {
    double norm = 0.0;
    for (std::size_t i = 0; i < 25; ++i) norm += (*z)(i, j) * (*z)(i, j);
    EXPECT_NEAR(std::sqrt(norm), fitted->singular_values[j], 1e-9 * fitted->singular_values[0]);
  }
  auto again = config.fit(x);
  EXPECT_EQ(again->components, fitted->components);
  EXPECT_EQ(error_text(TruncatedSVD::transform(*fitted, gaussian_data(2, 7, 1))),
            "dimension mismatch: expected 8 features, got 7 features");
}

TEST(TruncatedSvd, RowsWhoseSquaresOverflowKeepTheirAxesAndRatios) {
  const Matrix x = rank_three(25, 8);
  Matrix huge = x;
  // Doubles end near 1.8e308. Entries around 1e154 are finite, but sums of their squares overflow;
  // singular values grow only by the factor itself and stay finite.
  for (double& v : huge.values()) v *= 1e154;
  TruncatedSVD config{.n_components = 3, .random_state = 5};
  auto plain = config.fit(x), scaled = config.fit(huge);
  ASSERT_TRUE(plain && scaled) << error_text(scaled);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isinf(scaled->explained_variance[i]));  // s² of 1e310
    // Dividing by the factor first brings the value back to the plain scale, where the tolerance
    // applies.
    EXPECT_NEAR(scaled->singular_values[i] / 1e154, plain->singular_values[i], 1e-9 * plain->singular_values[0]);
    // Ratios do not depend on scale. Formed from the infinite variances they would be inf / inf =
    // NaN, which fails this check.
    EXPECT_NEAR(scaled->explained_variance_ratio[i], plain->explained_variance_ratio[i], 1e-12);
  }
  testing::expect_near_matrix(scaled->components, plain->components, 1e-9);
}

TEST(TruncatedSvd, AxesHaveOneSignWhateverTheDataSign) {
  const Matrix x = rank_three(25, 8);
  const TruncatedSVD config{.n_components = 3, .random_state = 5};
  // Negating x leaves each axis determined only up to sign. Making the entry of largest magnitude
  // positive settles the choice, so both fits must give the same components.
  const auto plain = config.fit(x), flipped = config.fit(testing::negated(x));
  ASSERT_TRUE(plain && flipped);
  testing::expect_rows_peak_positive(plain->components);
  testing::expect_near_matrix(flipped->components, plain->components, 1e-9);
}

TEST(TruncatedSvd, Refusals) {
  struct Case {
    std::size_t k;
    Matrix x;
    const char* text;
  };
  // An empty matrix has a smaller side of 0, so even one component is refused by the count rule.
  // In the last row k = 1 is valid for 1 × 2, which lets the NaN check be reached.
  const Case cases[] = {
      {0, Matrix(0, 4), "invalid parameter `n_components`: must be >= 1"},
      {1, Matrix(0, 4),
       "invalid parameter `n_components`: must be <= min(n_samples, n_features) = 0, got 1"},
      {4, gaussian_data(3, 5, 1),
       "invalid parameter `n_components`: must be <= min(n_samples, n_features) = 3, got 4"},
      {1, testing::rows_of(1, 2, {0.0 / 0.0, 1}),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(TruncatedSVD{.n_components = c.k}.fit(c.x)), c.text) << c.k;
  }
  // The limit itself is allowed: k = 3 on 3 × 5. The default 10 extra samples would make 13, more
  // than either side, and the fit must still succeed.
  EXPECT_TRUE(TruncatedSVD{.n_components = 3}.fit(gaussian_data(3, 5, 1)));
}

TEST(TruncatedSvd, DegenerateInputs) {
  // The total variance is 0, and the ratios must come out as 0 instead of the NaN of 0 / 0.
  auto zeros = TruncatedSVD{.n_components = 2, .random_state = 1}.fit(Matrix(4, 3));
  ASSERT_TRUE(zeros);
  for (double r : zeros->explained_variance_ratio) EXPECT_EQ(r, 0.0);
  // One row divides by 1, not 0.
  auto single =
      TruncatedSVD{.n_components = 1, .random_state = 1}.fit(testing::rows_of(1, 2, {3, 4}));
  ASSERT_TRUE(single) << error_text(single);
  // The row (3, 4) has length 5, which is its only singular value; its variance is 25 / 1 and it
  // explains everything.
  EXPECT_NEAR(single->singular_values[0], 5.0, 1e-12);
  EXPECT_NEAR(single->explained_variance[0], 25.0, 1e-10);
  EXPECT_NEAR(single->explained_variance_ratio[0], 1.0, 1e-12);
  // random_state is not part of the reported parameters.
  EXPECT_EQ(TruncatedSVD{}.params(), (core::ParamMap{{"n_components", std::int64_t{2}},
                                                     {"n_iter", std::int64_t{5}},
                                                     {"n_oversamples", std::int64_t{10}}}));
}

}  // namespace
}  // namespace verided::ml::decomposition
