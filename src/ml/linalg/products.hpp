// Matrix products the estimators build their normal equations from, run through blocked
// kernels instead of element loops.
#pragma once

#include <optional>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::linalg {

using core::Matrix;
using core::MatrixView;
using core::VectorView;

// xᵀ·x (p × p, both triangles filled) for any strides. Rows are taken in packed
// blocks, each added by a symmetric rank update; the sums are those of the plain triple
// loop up to the order of additions.
Matrix gram(MatrixView x);

// The scatter matrix of z = [x | extra] about its column means m, Σ_i (z_i − m)·(z_i − m)ᵀ
// (both triangles filled), and m itself, from a single read of x: blocks of rows are
// packed shifted by the mean of the first rows and joined by a row of ones, so one symmetric
// rank update per block gives the shifted products and the shifted sums together, and the
// shift leaves the sum exactly through those sums at the end. Shifted this close to the
// mean, the products are free of the cancellation of zᵀ·z − n·m·mᵀ. `extra` (the targets of
// a least-squares fit) adds a last column whose products with x are the right-hand side.
// The blocks are summed on the data-parallel pool in a partition fixed by the shape, so the
// result is the same at every thread count. A value that is not finite makes the mean of
// its column not finite. Fails only when the fit is interrupted.
// REQUIRES: extra, when given, of x.rows values.
struct Scatter {
  Matrix matrix;             // (cols + 1 with extra) squared
  std::vector<double> mean;  // the column means of z
};
Result<Scatter, core::MlError> scatter_about_mean(MatrixView x,
                                                  std::optional<VectorView> extra = std::nullopt);

// a·b (a.rows × b.cols) for any strides: views whose rows or columns are contiguous are
// read in place, others are copied once. A b of one column is a matrix-vector product.
Matrix multiply(MatrixView a, MatrixView b);

// Rows `first` .. `first + rows` of x, as a view with x's strides.
inline MatrixView row_block(MatrixView x, std::size_t first, std::size_t rows) {
  return {x.data + static_cast<std::ptrdiff_t>(first) * x.row_stride, rows, x.cols, x.row_stride,
          x.col_stride};
}

// How many rows of `cols` values make a block that stays in cache between two products
// over it, so that an objective needing x·w and then xᵀ·r reads x from memory once.
inline std::size_t cache_block_rows(std::size_t cols) {
  constexpr std::size_t kBlockValues = std::size_t{1} << 15;  // 256 KiB of f64
  const std::size_t rows = kBlockValues / (cols == 0 ? 1 : cols);
  return rows < 64 ? 64 : rows;
}

}  // namespace verided::ml::linalg
