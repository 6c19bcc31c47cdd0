#include "ml/linalg/products.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ml/core/parallel_map.hpp"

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

// The scatter about the means against the plain two-pass sums, over several partial sums,
// with and without the extra column, for any layout; an offset a million times the spread
// leaves it as accurate as centring first; the thread count does not change a bit of it.
TEST(ScatterTest, MatchesTheCentredSumsAtAnyOffsetAndThreadCount) {
  const std::size_t n = 20'000, p = 4;
  std::vector<double> values(n * p), extra(n);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = std::sin(0.37 * static_cast<double>(k)) + 1e6 * (k % p);
  for (std::size_t i = 0; i < n; ++i) extra[i] = std::cos(0.11 * static_cast<double>(i)) - 5e5;
  const MatrixView row_major = MatrixView::row_major(values.data(), n, p);
  const MatrixView column_major(values.data(), n, p, 1, static_cast<std::ptrdiff_t>(n));
  const MatrixView reversed(values.data() + (n - 1) * p, n, p, -static_cast<std::ptrdiff_t>(p), 1);
  for (const MatrixView x : {row_major, column_major, reversed}) {
    for (const bool with_extra : {false, true}) {
      const std::size_t width = p + (with_extra ? 1 : 0);
      auto value = [&](std::size_t i, std::size_t j) { return j < p ? x(i, j) : extra[i]; };
      auto scatter = with_extra ? scatter_about_mean(x, VectorView(extra)) : scatter_about_mean(x);
      ASSERT_TRUE(scatter);
      ASSERT_EQ(scatter->matrix.rows(), width);
      ASSERT_EQ(scatter->mean.size(), width);
      // The reference sums in extended precision: a plain sum of 20,000 values near 1e6
      // is itself off by more than the tolerance.
      std::vector<double> mean(width, 0.0);
      for (std::size_t j = 0; j < width; ++j) {
        long double sum = 0.0L;
        for (std::size_t i = 0; i < n; ++i) sum += value(i, j);
        mean[j] = static_cast<double>(sum / n);
        EXPECT_NEAR(scatter->mean[j], mean[j], 1e-15 * std::abs(mean[j]) + 1e-12) << j;
      }
      for (std::size_t j = 0; j < width; ++j) {
        for (std::size_t k = 0; k < width; ++k) {
          long double expected = 0.0L;
          for (std::size_t i = 0; i < n; ++i) {
            expected += static_cast<long double>(value(i, j) - mean[j]) * (value(i, k) - mean[k]);
          }
          const double exact = static_cast<double>(expected);
          EXPECT_NEAR(scatter->matrix(j, k), exact, 1e-11 * n + 1e-15 * std::abs(exact)) << j << "," << k;
          EXPECT_EQ(scatter->matrix(j, k), scatter->matrix(k, j));
        }
      }
    }
  }
  // Large enough for the partial sums to be shared out over the pool.
  const std::size_t rows = 70'000, cols = 63;
  std::vector<double> big(rows * cols), target(rows);
  for (std::size_t k = 0; k < big.size(); ++k) big[k] = std::sin(0.013 * static_cast<double>(k)) + 3.0;
  for (std::size_t i = 0; i < rows; ++i) target[i] = std::cos(0.7 * static_cast<double>(i));
  const MatrixView big_x = MatrixView::row_major(big.data(), rows, cols);
  core::set_parallel_thread_count(1);
  const auto one = scatter_about_mean(big_x, VectorView(target));
  core::set_parallel_thread_count(4);
  const auto four = scatter_about_mean(big_x, VectorView(target));
  core::set_parallel_thread_count(0);
  ASSERT_TRUE(one && four);
  EXPECT_EQ(one->mean, four->mean);
  EXPECT_TRUE(std::equal(one->matrix.values().begin(), one->matrix.values().end(),
                         four->matrix.values().begin()));
}

// A value that is not finite shows in its column's mean (the callers' finiteness test); no
// rows gives zeros.
TEST(ScatterTest, NonFiniteValuesReachTheirMeansAndNoRowsGiveZeros) {
  std::vector<double> values(3000 * 3, 1.5);
  values[2500 * 3 + 1] = std::nan("");
  values[10 * 3 + 2] = INFINITY;
  auto scatter = scatter_about_mean(MatrixView::row_major(values.data(), 3000, 3));
  ASSERT_TRUE(scatter);
  EXPECT_TRUE(std::isfinite(scatter->mean[0]));
  EXPECT_FALSE(std::isfinite(scatter->mean[1]));
  EXPECT_FALSE(std::isfinite(scatter->mean[2]));
  auto empty = scatter_about_mean(MatrixView::row_major(values.data(), 0, 3));
  ASSERT_TRUE(empty);
  for (double v : empty->matrix.values()) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(empty->mean, std::vector<double>(3, 0.0));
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
