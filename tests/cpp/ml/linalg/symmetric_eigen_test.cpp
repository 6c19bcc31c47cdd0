#include "ml/linalg/symmetric_eigen.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ml/core/interrupt.hpp"

namespace verided::ml::linalg {
namespace {

using core::Matrix;

// S·A·S for a Gaussian affinity A (zero diagonal) of points on a line, S = diag(1/√degree):
// the normalised adjacency whose top eigenvectors the spectral embedding takes.
Matrix normalised_adjacency(const std::vector<double>& points, double gamma) {
  const std::size_t n = points.size();
  Matrix a(n, n, 0.0);
  std::vector<double> scale(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (i != j) a(i, j) = std::exp(-gamma * (points[i] - points[j]) * (points[i] - points[j]));
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    double degree = 0.0;
    for (std::size_t j = 0; j < n; ++j) degree += a(i, j);
    if (degree > 0.0) scale[i] = 1.0 / std::sqrt(degree);
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) a(i, j) *= scale[i] * scale[j];
  }
  return a;
}

// Groups of `size` points spread over [0, 1) starting at every `gap`: with a large gap the
// affinities between groups underflow to exactly 0 and the top eigenvalue 1 repeats once per
// group.
std::vector<double> grouped_points(std::size_t groups, std::size_t size, double gap) {
  std::vector<double> points;
  for (std::size_t g = 0; g < groups; ++g) {
    for (std::size_t i = 0; i < size; ++i) {
      const double t = static_cast<double>(i) / static_cast<double>(size);
      points.push_back(gap * static_cast<double>(g) + t + 0.05 * std::sin(7.0 * t));
    }
  }
  return points;
}

// The k largest pairs against the full decomposition: the same values, and the same spanned
// subspace (compared by its projector, as the vectors of a repeated value are any basis of
// it), orthonormal columns. The matrices are large enough for the Lanczos route.
TEST(SymmetricEigenLargestTest, MatchesTheFullDecompositionOnNormalisedAdjacencies) {
  struct Case {
    std::string name;
    std::vector<double> points;
    double gamma;
    std::size_t k;
  };
  const std::vector<Case> cases = {
      {"one chain", grouped_points(1, 400, 0.0), 20.0, 2},
      {"two touching groups", grouped_points(2, 200, 1.5), 5.0, 4},
      {"three disconnected groups", grouped_points(3, 120, 100.0), 2.0, 3},
      // The second value of each group repeats too: six vectors end between two triples.
      {"three disconnected groups, more vectors", grouped_points(3, 120, 100.0), 2.0, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Matrix m = normalised_adjacency(c.points, c.gamma);
    const std::size_t n = m.rows();
    auto full = symmetric_eigen(m.view());
    auto top = symmetric_eigen_largest(m.view(), c.k, 1.0);
    ASSERT_TRUE(full);
    ASSERT_TRUE(top);
    ASSERT_EQ(top->values.size(), c.k);
    ASSERT_EQ(top->vectors.rows(), n);
    ASSERT_EQ(top->vectors.cols(), c.k);
    for (std::size_t j = 0; j < c.k; ++j) EXPECT_NEAR(top->values[j], full->values[j], 1e-9) << j;
    for (std::size_t j = 0; j + 1 < c.k; ++j) EXPECT_GE(top->values[j], top->values[j + 1]);
    double projector_gap = 0.0, orthonormal_gap = 0.0;
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t s = 0; s < n; ++s) {
        double ours = 0.0, reference = 0.0;
        for (std::size_t j = 0; j < c.k; ++j) {
          ours += top->vectors(r, j) * top->vectors(s, j);
          reference += full->vectors(r, j) * full->vectors(s, j);
        }
        projector_gap = std::max(projector_gap, std::abs(ours - reference));
      }
    }
    for (std::size_t a = 0; a < c.k; ++a) {
      for (std::size_t b = 0; b < c.k; ++b) {
        double dot = 0.0;
        for (std::size_t r = 0; r < n; ++r) dot += top->vectors(r, a) * top->vectors(r, b);
        orthonormal_gap = std::max(orthonormal_gap, std::abs(dot - (a == b ? 1.0 : 0.0)));
      }
    }
    EXPECT_LT(projector_gap, 1e-7);
    EXPECT_LT(orthonormal_gap, 1e-9);
  }
}

// The partial route stops on an interrupt request (its factorisation and its iteration both
// ask), and runs as before once the request is withdrawn.
TEST(SymmetricEigenLargestTest, StopsOnAnInterruptRequest) {
  const Matrix m = normalised_adjacency(grouped_points(2, 300, 1.5), 5.0);
  auto flag = std::make_shared<std::atomic<bool>>(true);
  core::InterruptScope scope(flag);
  auto stopped = symmetric_eigen_largest(m.view(), 2, 1.0);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), core::interrupted_error(0));
  flag->store(false);
  auto done = symmetric_eigen_largest(m.view(), 2, 1.0);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->values.size(), 2u);
}

TEST(SymmetricEigenLargestTest, SmallMatricesAndRefusals) {
  const Matrix m = normalised_adjacency(grouped_points(2, 5, 3.0), 1.0);
  auto full = symmetric_eigen(m.view());
  auto top = symmetric_eigen_largest(m.view(), 3, 1.0);
  ASSERT_TRUE(full);
  ASSERT_TRUE(top);
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_EQ(top->values[j], full->values[j]);
    for (std::size_t i = 0; i < m.rows(); ++i) EXPECT_EQ(top->vectors(i, j), full->vectors(i, j));
  }
  auto none = symmetric_eigen_largest(m.view(), 0, 1.0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->values.empty());
  const Matrix wide(2, 3, 0.0);
  EXPECT_EQ(symmetric_eigen_largest(wide.view(), 1, 1.0).error().message(),
            "invalid input: eigendecomposition requires a square matrix");
  EXPECT_EQ(symmetric_eigen_largest(m.view(), 11, 1.0).error().message(),
            "invalid input: more eigenpairs requested than rows");
}

}  // namespace
}  // namespace verided::ml::linalg
