#include "ml/linalg/products.hpp"

#include <Eigen/Core>

#include <algorithm>

#include "ml/core/blas_threads.hpp"

namespace verided::ml::linalg {

namespace {

// Rows per packed block of the rank updates: about 8 MB of values whatever the width, so a
// tall matrix takes a few BLAS calls rather than one per thousand rows; each threaded call
// pays OpenBLAS's wake-up and join of its threads.
constexpr std::size_t kGramBlockValues = std::size_t{1} << 20;
std::size_t gram_block_rows(std::size_t width) {
  return std::max<std::size_t>(1024, kGramBlockValues / std::max<std::size_t>(width, 1));
}

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Calls f with an Eigen expression of `a`: a map when its rows or its columns are
// contiguous with a positive outer stride, else a packed copy.
template <class F>
void as_eigen(MatrixView a, F&& f) {
  const auto rows = static_cast<Eigen::Index>(a.rows), cols = static_cast<Eigen::Index>(a.cols);
  if (a.col_stride == 1 && a.row_stride >= std::max<std::ptrdiff_t>(cols, 1)) {
    f(Eigen::Map<const RowMajor, 0, Eigen::OuterStride<>>(a.data, rows, cols,
                                                          Eigen::OuterStride<>(a.row_stride)));
    return;
  }
  if (a.row_stride == 1 && a.col_stride >= std::max<std::ptrdiff_t>(rows, 1)) {
    f(Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>(a.data, rows, cols,
                                                                 Eigen::OuterStride<>(a.col_stride)));
    return;
  }
  Eigen::MatrixXd copy(rows, cols);
  for (Eigen::Index j = 0; j < cols; ++j) {
    for (Eigen::Index i = 0; i < rows; ++i) {
      copy(i, j) = a(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
    }
  }
  f(copy);
}

}  // namespace

namespace {

Matrix shifted_gram(MatrixView x, std::span<const double> shift) {
  core::start_blas_threads();
  const std::size_t n = x.rows, p = x.cols;
  const auto width = static_cast<Eigen::Index>(p);
  Eigen::MatrixXd sum = Eigen::MatrixXd::Zero(width, width);
  // p × rows: each block is copied once into a packed column-major buffer whatever the
  // view's strides, so the update reads contiguous memory.
  const std::size_t per_block = gram_block_rows(p);
  Eigen::MatrixXd block(width, static_cast<Eigen::Index>(std::min(n, per_block)));
  for (std::size_t first = 0; first < n; first += per_block) {
    const std::size_t rows = std::min(per_block, n - first);
    for (std::size_t i = 0; i < rows; ++i) {
      double* packed = block.data() + static_cast<std::ptrdiff_t>(i * p);
      for (std::size_t j = 0; j < p; ++j) {
        packed[j] = shift.empty() ? x(first + i, j) : x(first + i, j) - shift[j];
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

}  // namespace

Matrix gram(MatrixView x) { return shifted_gram(x, {}); }

Matrix centred_gram(MatrixView x, std::span<const double> shift) { return shifted_gram(x, shift); }

Matrix multiply(MatrixView a, MatrixView b) {
  core::start_blas_threads();
  Matrix out(a.rows, b.cols);
  Eigen::Map<RowMajor> result(out.values().data(), static_cast<Eigen::Index>(a.rows),
                              static_cast<Eigen::Index>(b.cols));
  as_eigen(a, [&](const auto& left) {
    as_eigen(b, [&](const auto& right) { result.noalias() = left * right; });
  });
  return out;
}

}  // namespace verided::ml::linalg
