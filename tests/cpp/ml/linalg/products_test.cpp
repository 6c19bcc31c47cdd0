#include "ml/linalg/products.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace verided::ml::linalg {
namespace {

// The Gram matrix against the plain triple loop, over more rows than one block and through
// row-major, column-major and reversed (negative-stride) views; no rows gives zeros.
TEST(GramTest, MatchesThePlainSumsForAnyLayout) {
  const std::size_t n = 2500, p = 6;
  std::vector<double> values(n * p);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = std::sin(0.37 * static_cast<double>(k)) * 3.0;
  const MatrixView row_major = MatrixView::row_major(values.data(), n, p);
  const MatrixView column_major(values.data(), n, p, 1, static_cast<std::ptrdiff_t>(n));
  const MatrixView reversed(values.data() + (n - 1) * p, n, p, -static_cast<std::ptrdiff_t>(p), 1);
  for (const MatrixView x : {row_major, column_major, reversed}) {
    const Matrix g = gram(x);
    ASSERT_EQ(g.rows(), p);
    ASSERT_EQ(g.cols(), p);
    for (std::size_t j = 0; j < p; ++j) {
      for (std::size_t k = 0; k < p; ++k) {
        double expected = 0.0;
        for (std::size_t i = 0; i < n; ++i) expected += x(i, j) * x(i, k);
        EXPECT_NEAR(g(j, k), expected, 1e-12 * n) << j << "," << k;
        EXPECT_EQ(g(j, k), g(k, j));
      }
    }
  }
  const Matrix empty = gram(MatrixView::row_major(values.data(), 0, 3));
  for (double v : empty.values()) EXPECT_EQ(v, 0.0);
}

// Products read contiguous rows or columns in place and copy other layouts; every pairing
// (including a reversed view, a one-column right side and an empty inner dimension) gives
// the plain sums.
TEST(MultiplyTest, MatchesThePlainSumsForAnyLayout) {
  const std::size_t n = 37, p = 5, q = 3;
  std::vector<double> a_values(n * p), b_values(p * q);
  for (std::size_t k = 0; k < a_values.size(); ++k) a_values[k] = std::cos(0.61 * static_cast<double>(k));
  for (std::size_t k = 0; k < b_values.size(); ++k) b_values[k] = std::sin(1.3 * static_cast<double>(k)) - 0.2;
  const MatrixView a_rows = MatrixView::row_major(a_values.data(), n, p);
  const MatrixView a_cols(a_values.data(), n, p, 1, static_cast<std::ptrdiff_t>(n));
  const MatrixView a_reversed(a_values.data() + (n - 1) * p, n, p, -static_cast<std::ptrdiff_t>(p), 1);
  const MatrixView b_rows = MatrixView::row_major(b_values.data(), p, q);
  const MatrixView b_cols(b_values.data(), p, q, 1, static_cast<std::ptrdiff_t>(p));
  const MatrixView b_vector(b_values.data(), p, 1, static_cast<std::ptrdiff_t>(q), 1);
  for (const MatrixView a : {a_rows, a_cols, a_reversed}) {
    for (const MatrixView b : {b_rows, b_cols, b_vector}) {
      const Matrix c = multiply(a, b);
      ASSERT_EQ(c.rows(), n);
      ASSERT_EQ(c.cols(), b.cols);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < b.cols; ++j) {
          double expected = 0.0;
          for (std::size_t k = 0; k < p; ++k) expected += a(i, k) * b(k, j);
          EXPECT_NEAR(c(i, j), expected, 1e-13) << i << "," << j;
        }
      }
    }
  }
  const Matrix empty_inner = multiply(MatrixView(a_values.data(), 4, 0, 0, 1), MatrixView(b_values.data(), 0, 2, 2, 1));
  ASSERT_EQ(empty_inner.rows(), 4u);
  for (double v : empty_inner.values()) EXPECT_EQ(v, 0.0);
}

}  // namespace
}  // namespace verided::ml::linalg
