// Matrix products the estimators build their normal equations from, run through blocked
// kernels instead of element loops.
#pragma once

#include <span>

#include "ml/core/array.hpp"

namespace verided::ml::linalg {

using core::Matrix;
using core::MatrixView;

// xᵀ·x (p × p, both triangles filled) for any strides. Rows are taken in packed
// blocks, each added by a symmetric rank update; the sums are those of the plain triple
// loop up to the order of additions.
Matrix gram(MatrixView x);

// (x − 1·shiftᵀ)ᵀ·(x − 1·shiftᵀ) (p × p) without a shifted copy of x: each block of rows is
// shifted while it is packed for its rank update. With the column means as `shift` this is
// the scatter matrix of x, free of the cancellation of xᵀ·x − n·mean·meanᵀ.
// REQUIRES: shift.size() == x.cols.
Matrix centred_gram(MatrixView x, std::span<const double> shift);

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
