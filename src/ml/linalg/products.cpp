#include "ml/linalg/products.hpp"

#include <Eigen/Core>

#include <algorithm>

namespace verided::ml::linalg {

namespace {

constexpr std::size_t kBlockRows = 1024;

}  // namespace

Matrix gram(MatrixView x) {
  const std::size_t n = x.rows, p = x.cols;
  const auto width = static_cast<Eigen::Index>(p);
  Eigen::MatrixXd sum = Eigen::MatrixXd::Zero(width, width);
  // p × rows: each block is copied once into a packed column-major buffer whatever the
  // view's strides, so the update reads contiguous memory.
  Eigen::MatrixXd block(width, static_cast<Eigen::Index>(std::min(n, kBlockRows)));
  for (std::size_t first = 0; first < n; first += kBlockRows) {
    const std::size_t rows = std::min(kBlockRows, n - first);
    for (std::size_t i = 0; i < rows; ++i) {
      for (std::size_t j = 0; j < p; ++j) {
        block(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(i)) = x(first + i, j);
      }
    }
    sum.selfadjointView<Eigen::Lower>().rankUpdate(block.leftCols(static_cast<Eigen::Index>(rows)));
  }
  Matrix out(p, p);
  for (std::size_t j = 0; j < p; ++j) {
    for (std::size_t k = 0; k <= j; ++k) {
      const double v = sum(static_cast<Eigen::Index>(j), static_cast<Eigen::Index>(k));
      out(j, k) = v;
      out(k, j) = v;
    }
  }
  return out;
}

}  // namespace verided::ml::linalg
