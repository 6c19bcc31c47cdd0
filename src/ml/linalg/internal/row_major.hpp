// Row-major Eigen copies of the library's views and back, for the products of the kernel and
// randomized-SVD sources. Private to linalg: Eigen must not reach a public header.
#pragma once

#include <Eigen/Dense>

#include <algorithm>

#include "ml/core/array.hpp"

namespace verided::ml::linalg::internal {

using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

inline RowMajor to_row_major(core::MatrixView a) {
  RowMajor out(a.rows, a.cols);
  for (std::size_t i = 0; i < a.rows; ++i) {
    for (std::size_t j = 0; j < a.cols; ++j) out(i, j) = a(i, j);
  }
  return out;
}

inline core::Matrix to_matrix(const RowMajor& a) {
  core::Matrix out(static_cast<std::size_t>(a.rows()), static_cast<std::size_t>(a.cols()));
  std::copy(a.data(), a.data() + a.size(), out.values().begin());
  return out;
}

inline core::MatrixView view_of(const RowMajor& a) {
  return core::MatrixView::row_major(a.data(), static_cast<std::size_t>(a.rows()),
                                     static_cast<std::size_t>(a.cols()));
}

inline Eigen::Map<const RowMajor> map_of(const core::Matrix& m) {
  return Eigen::Map<const RowMajor>(m.values().data(), static_cast<Eigen::Index>(m.rows()),
                                    static_cast<Eigen::Index>(m.cols()));
}

}  // namespace verided::ml::linalg::internal
