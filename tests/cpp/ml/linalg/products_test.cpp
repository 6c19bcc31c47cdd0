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

}  // namespace
}  // namespace verided::ml::linalg
