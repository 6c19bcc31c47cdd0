/*
 * Checks the matrix decompositions and the solvers by their defining properties rather than by
 * stored factors: the factors must multiply back to the input, have orthonormal columns and keep
 * their promised shapes. The helpers build fixed inputs and form products with a plain loop, so
 * the expected side does not depend on the library's own multiplication. The remaining cases fix
 * what happens at the edges, where non-finite and singular input gives a successful result holding
 * NaN, infinity or zeros instead of an error.
 */
#include "ml/linalg/decomposition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace verided::ml::linalg {
namespace {

const double kNaN = std::nan("");
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values are given row by row. There must be no more than rows * cols of them, since the copy is
// not bounded by the matrix.
Matrix matrix(std::size_t rows, std::size_t cols, std::vector<double> values) {
  Matrix m(rows, cols);
  std::copy(values.begin(), values.end(), m.values().begin());
  return m;
}

// A fixed, full-rank but unremarkable matrix.
Matrix sample(std::size_t rows, std::size_t cols) {
  Matrix m(rows, cols);
  for (std::size_t i = 0; i < rows; ++i) {
    // The sine part alone has rank 2 at most, because sin(u + v) = sin u cos v + cos u sin v. The
    // 1 added on the diagonal is what makes the columns independent.
    for (std::size_t j = 0; j < cols; ++j) m(i, j) = std::sin(0.7 * i + 1.3 * j * j + 0.2) + (i == j);
  }
  return m;
}

// Adds into a result that starts at zero. The inner dimensions must agree; a.cols == b.rows is not
// checked.
Matrix product(MatrixView a, MatrixView b) {
  Matrix out(a.rows, b.cols);
  for (std::size_t i = 0; i < a.rows; ++i) {
    for (std::size_t k = 0; k < a.cols; ++k) {
      for (std::size_t j = 0; j < b.cols; ++j) out(i, j) += a(i, k) * b(k, j);
    }
  }
  return out;
}

// A shape mismatch ends this helper before any element is read, but the calling test carries on.
void expect_near(MatrixView a, MatrixView b, double tol) {
  ASSERT_EQ(a.rows, b.rows);
  ASSERT_EQ(a.cols, b.cols);
  for (std::size_t i = 0; i < a.rows; ++i) {
    for (std::size_t j = 0; j < a.cols; ++j) EXPECT_NEAR(a(i, j), b(i, j), tol) << i << "," << j;
  }
}

// Also true for a matrix without elements, so callers check the shape separately.
bool all_nan(const Matrix& m) {
  for (double v : m.values()) {
    if (!std::isnan(v)) return false;
  }
  return true;
}

Matrix identity(std::size_t n) {
  Matrix m(n, n);
  for (std::size_t i = 0; i < n; ++i) m(i, i) = 1.0;
  return m;
}

TEST(SvdTest, ThinFactorsReproduceTallWideAndStridedInput) {
  for (auto [rows, cols] : {std::pair<std::size_t, std::size_t>{3, 2}, {2, 5}, {7, 7}, {40, 6}}) {
    const Matrix a = sample(rows, cols);
    // The same matrix read through a column-major view.
    const Matrix stored_transposed = Matrix::copy_of(a.view().transposed());
    // Both views describe the same matrix with different strides, so an implementation that
    // assumed contiguous rows would fail on the second.
    for (MatrixView view : {a.view(), stored_transposed.view().transposed()}) {
      auto d = svd(view);
      ASSERT_TRUE(d);
      const std::size_t k = std::min(rows, cols);
      ASSERT_EQ(d->u.rows(), rows);
      ASSERT_EQ(d->u.cols(), k);
      ASSERT_EQ(d->vt.rows(), k);
      ASSERT_EQ(d->vt.cols(), cols);
      ASSERT_EQ(d->s.size(), k);
      // Written as i + 1 < k because k - 1 would wrap around for an unsigned k of 0.
      for (std::size_t i = 0; i + 1 < k; ++i) EXPECT_GE(d->s[i], d->s[i + 1]);
      Matrix us = d->u;
      for (std::size_t i = 0; i < rows; ++i) {
        // Scaling column j of U by s[j] gives U·S without building the diagonal matrix.
        for (std::size_t j = 0; j < k; ++j) us(i, j) *= d->s[j];
      }
      expect_near(product(us, d->vt), a, 1e-12);
      expect_near(product(d->u.view().transposed(), d->u), identity(k), 1e-12);
      expect_near(product(d->vt, d->vt.view().transposed()), identity(k), 1e-12);
    }
  }
}

TEST(SvdTest, NonFiniteInputGivesNaNFactorsAndEmptyInputEmptyOnes) {
  // One bad entry makes every factor NaN, while the call still succeeds and the shapes stay those
  // of a finite input. Callers have to look at the values to notice.
  for (double bad : {kNaN, kInf, -kInf}) {
    Matrix a = sample(4, 3);
    a(2, 1) = bad;
    auto d = svd(a);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->s.size(), 3u);
    for (double s : d->s) EXPECT_TRUE(std::isnan(s));
    EXPECT_EQ(d->u.rows(), 4u);
    EXPECT_TRUE(all_nan(d->u));
    EXPECT_TRUE(all_nan(d->vt));
  }
  // With no columns, min(rows, cols) is 0, so U keeps its 4 rows but has no columns and the other
  // factors are empty.
  auto empty = svd(Matrix(4, 0));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->s.empty());
  EXPECT_EQ(empty->u.rows(), 4u);
  EXPECT_EQ(empty->u.cols(), 0u);
  EXPECT_EQ(empty->vt.rows(), 0u);
}

TEST(QrTest, OrthonormalQUpperTriangularRWithExactZeros) {
  for (auto [rows, cols] : {std::pair<std::size_t, std::size_t>{6, 3}, {3, 5}}) {
    const Matrix a = sample(rows, cols);
    auto f = qr(a);
    ASSERT_TRUE(f);
    const std::size_t k = std::min(rows, cols);
    ASSERT_EQ(f->q.rows(), rows);
    ASSERT_EQ(f->q.cols(), k);
    ASSERT_EQ(f->r.rows(), k);
    ASSERT_EQ(f->r.cols(), cols);
    for (std::size_t i = 0; i < k; ++i) {
      // Compared exactly, not within a tolerance: the entries below the diagonal must be set to
      // zero, not left as rounding residue.
      for (std::size_t j = 0; j < i; ++j) EXPECT_EQ(f->r(i, j), 0.0);
    }
    expect_near(product(f->q, f->r), a, 1e-12);
    expect_near(product(f->q.view().transposed(), f->q), identity(k), 1e-12);
  }
}

TEST(SolveTest, SolvesSquareSystemsAndLetsExactZeroPivotsThrough) {
  const Matrix a = sample(5, 5);
  const Matrix b = sample(5, 2);
  auto x = solve_least_squares(a, b);
  ASSERT_TRUE(x);
  expect_near(product(a, *x), b, 1e-10);

  // The second row is twice the first, so elimination leaves a pivot of exactly 4 - 2 * 2 = 0. The
  // division by it yields a non-finite value, which is the only sign of a singular system.
  auto singular = solve_least_squares(matrix(2, 2, {1, 2, 2, 4}), matrix(2, 1, {1, 1}));
  ASSERT_TRUE(singular);
  bool non_finite = false;
  for (double v : singular->values()) non_finite |= !std::isfinite(v);
  EXPECT_TRUE(non_finite);
}

TEST(PinvTest, CutOffIsAbsoluteAndStrict) {
  auto zero = pinv(Matrix(2, 3));
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, Matrix(3, 2));

  // The two singular values are 24 orders of magnitude apart and both are kept, so the cut-off
  // does not scale with the largest one. Below, 1e-16 is dropped even beside 1.0, which puts the
  // cut-off between 1e-16 and 1e-14.
  auto both = pinv(matrix(2, 2, {1e10, 0, 0, 1e-14}));
  ASSERT_TRUE(both);
  EXPECT_DOUBLE_EQ((*both)(0, 0), 1e-10);
  // The tolerance is relative: 1e-12 of 1e14 allows an error of 100.
  EXPECT_NEAR((*both)(1, 1), 1e14, 1e14 * 1e-12);

  auto first_only = pinv(matrix(2, 2, {1.0, 0, 0, 1e-16}));
  ASSERT_TRUE(first_only);
  EXPECT_EQ(*first_only, matrix(2, 2, {1.0, 0, 0, 0}));

  // pinv of a full-column-rank A is a left inverse.
  const Matrix a = sample(6, 3);
  auto p = pinv(a);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->rows(), 3u);
  expect_near(product(*p, a), identity(3), 1e-12);
}

TEST(LstsqTest, MinimumNormSolutionsAndTheirEdges) {
  // Every singular value is zero and dropped, so the answer is the zero vector whatever the
  // right-hand side.
  auto zero = lstsq(Matrix(3, 2), matrix(3, 1, {1, 2, 3}));
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, Matrix(2, 1));

  // Underdetermined: x0 + x1 = 2 has the minimum-norm answer (1, 1).
  auto under = lstsq(matrix(1, 2, {1, 1}), matrix(1, 1, {2}));
  ASSERT_TRUE(under);
  EXPECT_NEAR((*under)(0, 0), 1.0, 1e-14);
  EXPECT_NEAR((*under)(1, 0), 1.0, 1e-14);

  // Overdetermined: agrees with pinv(A)·B.
  const Matrix a = sample(8, 3), b = sample(8, 2);
  auto x = lstsq(a, b);
  auto p = pinv(a);
  ASSERT_TRUE(x && p);
  expect_near(*x, product(*p, b), 1e-12);

  // A caller's own cut-off drops more; one below the absolute one drops nothing less.
  auto d = svd(matrix(2, 2, {1.0, 0, 0, 1e-9}));
  ASSERT_TRUE(d);
  // The same decomposition serves both calls. With a cut-off of 1e-6 the 1e-9 direction is dropped
  // and its component becomes 0; with 0.0 it is kept and gives 1 / 1e-9 = 1e9.
  EXPECT_EQ(lstsq_with(*d, matrix(2, 1, {1, 1}), 1e-6), matrix(2, 1, {1, 0}));
  EXPECT_NEAR(lstsq_with(*d, matrix(2, 1, {1, 1}), 0.0)(1, 0), 1e9, 1e-3);

  Matrix with_nan = sample(3, 2);
  with_nan(0, 0) = kNaN;
  auto nan_x = lstsq(with_nan, matrix(3, 1, {1, 2, 3}));
  auto nan_p = pinv(with_nan);
  ASSERT_TRUE(nan_x && nan_p);
  EXPECT_TRUE(all_nan(*nan_x));
  EXPECT_TRUE(all_nan(*nan_p));
}

TEST(DeterminantTest, OwnEliminationAndItsLogarithm) {
  struct Case {
    Matrix a;
    double det;
    // The sign of the determinant and the logarithm of its magnitude; a singular matrix gives sign
    // 0 and minus infinity.
    std::pair<double, double> slogdet;
  };
  // The logarithm stays finite where the product does not: 1e200 * 1e200 overflows to infinity,
  // while 2 * log(1e200) is about 921. In the last case a row swap and a negative pivot cancel, so
  // the sign must come out as +1. An empty matrix has determinant 1, the empty product.
  const Case cases[] = {
      {matrix(2, 2, {0, 1, 1, 0}), -1.0, {-1.0, 0.0}},
      {matrix(1, 1, {-2}), -2.0, {-1.0, std::log(2.0)}},
      {matrix(2, 2, {1, 2, 2, 4}), 0.0, {0.0, -kInf}},
      {matrix(2, 2, {1e-301, 0, 0, 1}), 0.0, {1.0, std::log(1e-301)}},
      {Matrix(0, 0), 1.0, {1.0, 0.0}},
      {matrix(3, 3, {2, 0, 1, 1, 3, 2, 1, 1, 2}), 6.0, {1.0, std::log(6.0)}},
      {matrix(2, 2, {1e200, 0, 0, 1e200}), kInf, {1.0, 2.0 * std::log(1e200)}},
      {matrix(2, 2, {0, -1e200, 1e200, 0}), kInf, {1.0, 2.0 * std::log(1e200)}},
  };
  for (const auto& c : cases) {
    auto d = det(c.a);
    ASSERT_TRUE(d);
    // The equality test comes first because infinity minus infinity is NaN, which would fail the
    // tolerance check even for equal infinities.
    auto close = [](double a, double b) { return a == b || std::abs(a - b) < 1e-12; };
    EXPECT_PRED2(close, *d, c.det);
    EXPECT_EQ(slogdet(c.a).first, c.slogdet.first);
    EXPECT_PRED2(close, slogdet(c.a).second, c.slogdet.second);
  }
  auto not_square = det(Matrix(2, 3));
  ASSERT_FALSE(not_square);
  EXPECT_EQ(not_square.error().message(), "invalid input: determinant requires a square matrix");
  // slogdet has no error channel, so a non-square matrix gives the same pair as a singular one,
  // whereas det returns an error.
  EXPECT_EQ(slogdet(Matrix(2, 3)), std::make_pair(0.0, -kInf));
}

// Tall matrices go through blocked QR factors before the SVD. The result must be the same
// decomposition as the direct one of the transpose (which takes the direct path), including
// a rank-deficient column set, a short last block and a column-major (strided) view.
TEST(SvdTest, TallMatricesThroughBlockedQrMatchTheDirectDecomposition) {
  for (const std::size_t rows : {std::size_t{4096}, std::size_t{9000}}) {
    Matrix a = sample(rows, 7);
    for (std::size_t i = 0; i < rows; ++i) a(i, 6) = 2.0 * a(i, 1) - a(i, 3);  // rank 6
    Matrix column_major_values(7, rows);
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < 7; ++j) column_major_values(j, i) = a(i, j);
    }
    // Element (i, j) was stored at offset j * rows + i, so a step down a row moves by 1 and a step
    // across a column by rows.
    const MatrixView column_major(column_major_values.values().data(), rows, 7, 1,
                                  static_cast<std::ptrdiff_t>(rows));
    const Matrix at = Matrix::copy_of(a.view().transposed());
    const auto reference = svd(at);
    ASSERT_TRUE(reference);
    for (const MatrixView view : {a.view(), column_major}) {
      const auto d = svd(view);
      ASSERT_TRUE(d);
      ASSERT_EQ(d->s.size(), 7u);
      // The tolerance scales with the largest singular value, since rounding errors in all of them
      // are of that order.
      for (std::size_t k = 0; k < 7; ++k) EXPECT_NEAR(d->s[k], reference->s[k], 1e-10 * reference->s[0]) << k;
      // The last column is a combination of two others, so the seventh singular value is nothing
      // but rounding error.
      EXPECT_LT(d->s[6], 1e-12 * d->s[0]);
      // U·S·Vᵀ rebuilds the matrix and U has orthonormal columns.
      Matrix us = Matrix::copy_of(d->u.view());
      for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t k = 0; k < 7; ++k) us(i, k) *= d->s[k];
      }
      expect_near(product(us.view(), d->vt.view()).view(), a.view(), 1e-10);
      expect_near(product(d->u.view().transposed(), d->u.view()).view(), identity(7).view(), 1e-12);
    }
  }
}

}  // namespace
}  // namespace verided::ml::linalg
