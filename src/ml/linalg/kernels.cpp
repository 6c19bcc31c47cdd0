/*
 * Compares rows of two matrices through one dense product, and normalises score rows. The pairwise
 * routines copy their views into packed row-major matrices, then overwrite the product entry by
 * entry. The Gaussian kernel builds on the finished distances, while the softmax reads its view
 * directly.
 */
#include "ml/linalg/kernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ml/linalg/internal/row_major.hpp"

namespace verided::ml::linalg {

namespace {

using internal::RowMajor;
using internal::to_matrix;
using internal::to_row_major;

// X·Yᵀ, p × q.
RowMajor cross_products(const RowMajor& x, const RowMajor& y) {
  RowMajor g(x.rows(), y.rows());
  if (x.rows() == 0 || y.rows() == 0) return g;
  g.noalias() = x * y.transpose();
  return g;
}

}  // namespace

Result<Matrix, MlError> euclidean_distances(MatrixView x, MatrixView y) {
  const RowMajor ex = to_row_major(x), ey = to_row_major(y);
  const Eigen::VectorXd nx = ex.rowwise().squaredNorm(), ny = ey.rowwise().squaredNorm();
  RowMajor d = cross_products(ex, ey);
  for (Eigen::Index i = 0; i < d.rows(); ++i) {
    for (Eigen::Index j = 0; j < d.cols(); ++j) {
      // For x = (1, 2) and y = (4, 6) this is (52 + 5) − 2·16 = 25, so the distance is 5.
      const double squared = (ny(j) + nx(i)) - 2.0 * d(i, j);
      // max(NaN, 0) is 0 here, as for a slightly negative value.
      d(i, j) = std::sqrt(squared > 0.0 ? squared : 0.0);
    }
  }
  return to_matrix(d);
}

Result<Matrix, MlError> rbf_kernel(MatrixView x, MatrixView y, double gamma) {
  auto d = euclidean_distances(x, y);
  if (!d) return d;
  // A NaN distance was already clamped to 0, so with a finite gamma that entry becomes exp(0) = 1.
  for (double& v : d->values()) v = std::exp(-gamma * v * v);
  return d;
}

Matrix polynomial_kernel(MatrixView x, MatrixView y, std::int32_t degree, double gamma,
                         double coef0) {
  RowMajor g = cross_products(to_row_major(x), to_row_major(y));
  const double power = static_cast<double>(degree);
  for (Eigen::Index i = 0; i < g.size(); ++i) g.data()[i] = std::pow(gamma * g.data()[i] + coef0, power);
  return to_matrix(g);
}

Matrix softmax(MatrixView scores) {
  Matrix out(scores.rows, scores.cols);
  for (std::size_t i = 0; i < scores.rows; ++i) {
    double m = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < scores.cols; ++j) {
      // Scores (1000, 1000) give m = 1000, terms of 1 and results of 0.5. A skipped NaN still
      // reaches z below and makes its whole row NaN.
      if (scores(i, j) > m) m = scores(i, j);
    }
    double z = -0.0;
    for (std::size_t j = 0; j < scores.cols; ++j) {
      out(i, j) = std::exp(scores(i, j) - m);
      z += out(i, j);
    }
    for (std::size_t j = 0; j < scores.cols; ++j) out(i, j) /= z;
  }
  return out;
}

}  // namespace verided::ml::linalg
