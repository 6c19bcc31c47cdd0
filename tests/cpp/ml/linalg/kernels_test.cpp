/*
 * Checks the distance and kernel matrices and the softmax on inputs small enough to work out by
 * hand, with the stress on numerical limits: cancellation far from the origin, exponentials that
 * would overflow, and zero or negative powers. Entry (i, j) of a kernel result pairs row i of the
 * first argument with row j of the second, so an empty side still fixes one dimension.
 */
#include "ml/linalg/kernels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace verided::ml::linalg {
namespace {

Matrix kernel_matrix(std::size_t rows, std::size_t cols, std::vector<double> values) {
  Matrix m(rows, cols);
  std::copy(values.begin(), values.end(), m.values().begin());
  return m;
}

TEST(KernelsTest, SelfDistancesAreNeverNaNEvenUnderCancellation) {
  // Far from the origin the squared form cancels to small negative values.
  const Matrix x = kernel_matrix(3, 2, {1e8 + 0.1, 1e8 + 0.3, 1e8 + 0.7, 1e8 - 0.2, -1e8, 3.3});
  auto d = euclidean_distances(x, x);
  ASSERT_TRUE(d);
  for (std::size_t i = 0; i < 3; ++i) {
    // An exact 0 is not demanded: squares near 1e16 are doubles spaced 2 apart, so a residue can
    // remain. A negative one would turn into NaN under the square root.
    EXPECT_FALSE(std::isnan((*d)(i, i)));
    EXPECT_GE((*d)(i, i), 0.0);
  }
  const Matrix a = kernel_matrix(2, 2, {0, 0, 3, 4}), b = kernel_matrix(1, 2, {0, 4});
  auto ab = euclidean_distances(a, b);
  ASSERT_TRUE(ab);
  EXPECT_NEAR((*ab)(0, 0), 4.0, 1e-12);
  EXPECT_NEAR((*ab)(1, 0), 3.0, 1e-12);
}

TEST(KernelsTest, RbfAndPolynomialSpecialCases) {
  const Matrix x = kernel_matrix(2, 3, {1, -2, 0.5, 0, 0, 0}), y = kernel_matrix(3, 3, {1, -2, 0.5, 3, 1, -1, 0.2, 0.1, 4});
  auto ones = rbf_kernel(x, y, 0.0);
  ASSERT_TRUE(ones);
  for (double v : ones->values()) EXPECT_EQ(v, 1.0);
  auto rbf = rbf_kernel(x, y, 0.7);
  ASSERT_TRUE(rbf);
  EXPECT_NEAR((*rbf)(0, 0), 1.0, 1e-12);  // identical rows
  // The exponent uses the squared distance: from the zero row to (3, 1, -1) it is 9 + 1 + 1 = 11.
  EXPECT_NEAR((*rbf)(1, 1), std::exp(-0.7 * 11.0), 1e-12);

  // The arguments after the matrices are degree, scale and offset, as in (scale * x·y +
  // offset)^degree.
  const Matrix degree_zero = polynomial_kernel(x, y, 0, 1.0, 0.0);
  for (double v : degree_zero.values()) EXPECT_EQ(v, 1.0);  // 0^0 too
  const Matrix linear = polynomial_kernel(x, y, 1, 1.0, 0.0);
  EXPECT_DOUBLE_EQ(linear(0, 1), 3 - 2 - 0.5);
  EXPECT_DOUBLE_EQ(linear(0, 2), 0.2 - 0.2 + 2);
  EXPECT_DOUBLE_EQ(linear(1, 0), 0.0);
  // A negative base keeps its sign under an odd degree; a negative degree is a reciprocal.
  EXPECT_DOUBLE_EQ(polynomial_kernel(x, y, 3, 1.0, -1.0)(1, 0), -1.0);
  // The dot product is 3 - 2 - 0.5 = 0.5, so the base is 0.5 * 0.5 + 1 = 1.25.
  EXPECT_DOUBLE_EQ(polynomial_kernel(x, y, -2, 0.5, 1.0)(0, 1), 1.0 / (1.25 * 1.25));
}

TEST(KernelsTest, EmptySidesGiveEmptyResults) {
  const Matrix x = kernel_matrix(2, 3, {1, 2, 3, 4, 5, 6}), none(0, 3);
  auto left = euclidean_distances(none, x);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->rows(), 0u);
  EXPECT_EQ(left->cols(), 2u);
  const Matrix right = polynomial_kernel(x, none, 2, 1.0, 1.0);
  EXPECT_EQ(right.rows(), 2u);
  EXPECT_EQ(right.cols(), 0u);
}

TEST(KernelsTest, SoftmaxIsStableAndRowsSumToOne) {
  // exp(1000) overflows, so the first row only works if scores are taken relative to the row's
  // maximum. The second has weights 1 and 3, hence 0.25 and 0.75.
  const Matrix s = kernel_matrix(3, 2, {1000, 1000, 0, std::log(3.0), -800, 5});
  const Matrix p = softmax(s);
  EXPECT_DOUBLE_EQ(p(0, 0), 0.5);
  EXPECT_DOUBLE_EQ(p(0, 1), 0.5);
  EXPECT_NEAR(p(1, 0), 0.25, 1e-15);
  EXPECT_NEAR(p(1, 1), 0.75, 1e-15);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(p(i, 0) + p(i, 1), 1.0, 1e-15);
  // Column-major scores are read through their strides.
  const std::vector<double> column_major = {0, 1000, std::log(3.0), 1000};
  // Row stride 1 and column stride 2 make the first row 0 and log 3, the second 1000 and 1000.
  const Matrix q = softmax(MatrixView(column_major.data(), 2, 2, 1, 2));
  EXPECT_NEAR(q(0, 1), 0.75, 1e-15);
  EXPECT_DOUBLE_EQ(q(1, 0), 0.5);
}

}  // namespace
}  // namespace verided::ml::linalg
