/*
 * Approximates the leading singular triplets of a matrix by projecting it onto a small random
 * subspace. Random combinations of the columns are sharpened by power iterations and
 * orthonormalised into Q; the exact SVD then runs only on the small QᵀA, and Q lifts its left
 * vectors back. Errors from the factorisations and interrupts pass straight to the caller.
 * Separate helpers settle the signs, which the factorisation leaves arbitrary.
 */
#include "ml/linalg/randomized_svd.hpp"

#include <algorithm>
#include <cmath>

#include "ml/core/interrupt.hpp"
#include "ml/linalg/decomposition.hpp"
#include "ml/linalg/internal/row_major.hpp"

namespace verided::ml::linalg {

namespace {

using internal::map_of;
using internal::RowMajor;
using internal::to_matrix;
using internal::to_row_major;
using internal::view_of;

// The map only refers to memory owned by factor, so Q is copied out before factor is destroyed.
Result<RowMajor, MlError> q_factor(const RowMajor& y) {
  auto factor = qr(view_of(y));
  if (!factor) return unexpected(factor.error());
  return RowMajor(map_of(factor->q));
}

Result<RowMajor, MlError> range_finder(const RowMajor& a, std::size_t size, std::size_t n_iter,
                                       ChaChaRng& rng) {
  RowMajor omega(a.cols(), static_cast<Eigen::Index>(size));
  // Draws are taken row by row; changing this order changes the result for a given generator
  // state.
  for (Eigen::Index i = 0; i < omega.rows(); ++i) {
    for (Eigen::Index j = 0; j < omega.cols(); ++j) omega(i, j) = core::draws::standard_normal(rng);
  }
  RowMajor y = a * omega;
  for (std::size_t it = 0; it < n_iter; ++it) {
    // Each power iteration is two products with the whole matrix: seconds on a large one.
    if (core::interrupt_requested()) return unexpected(core::interrupted_error(it));
    // Each pass multiplies by A·Aᵀ, so singular values 10 and 1 are weighted 10^5 to 1 after two
    // passes. Orthonormalising between products keeps the weaker directions from vanishing in
    // rounding.
    auto q = q_factor(y);
    if (!q) return q;
    RowMajor z = a.transpose() * *q;
    auto q2 = q_factor(z);
    if (!q2) return q2;
    y = a * *q2;
  }
  return q_factor(y);
}

}  // namespace

Result<Matrix, MlError> randomized_range_finder(MatrixView a, std::size_t size,
                                                std::size_t n_iter, ChaChaRng& rng) {
  auto q = range_finder(to_row_major(a), size, n_iter, rng);
  if (!q) return unexpected(q.error());
  return to_matrix(*q);
}

Result<TruncatedSvd, MlError> randomized_svd(MatrixView a, std::size_t n_components,
                                             std::size_t n_oversamples, std::size_t n_iter,
                                             ChaChaRng& rng) {
  if (n_components == 0) {
    return unexpected(MlError::invalid_parameter("n_components", "must be >= 1"));
  }
  const RowMajor ea = to_row_major(a);
  // A 100 × 20 input with 5 components and 10 oversamples gives size 15, so b is 15 × 20; the
  // extra 10 triplets are cut off below.
  const std::size_t size = std::min(std::min(a.rows, a.cols), n_components + n_oversamples);
  auto q = range_finder(ea, size, n_iter, rng);
  if (!q) return unexpected(q.error());
  const RowMajor b = q->transpose() * ea;
  auto small = svd(view_of(b));
  if (!small) return unexpected(small.error());
  const RowMajor u = *q * map_of(small->u);
  // Fewer triplets than requested come back when A is too small: a 6 × 4 matrix yields at most 4.
  const std::size_t c = std::min(n_components, small->s.size());
  const auto cols = static_cast<Eigen::Index>(c);
  TruncatedSvd out;
  out.u = to_matrix(u.leftCols(cols));
  out.s.assign(small->s.begin(), small->s.begin() + static_cast<std::ptrdiff_t>(c));
  out.vt = to_matrix(RowMajor(map_of(small->vt).topRows(cols)));
  return out;
}

// Negating column j of u together with row j of vt leaves their product unchanged. Ties in
// magnitude go to the last row, so (3, -3) becomes (-3, 3).
void svd_flip(Matrix& u, Matrix& vt) {
  for (std::size_t j = 0; j < u.cols(); ++j) {
    std::size_t peak = 0;
    for (std::size_t r = 1; r < u.rows(); ++r) {
      if (std::abs(u(r, j)) >= std::abs(u(peak, j))) peak = r;
    }
    if (!(u(peak, j) < 0.0)) continue;
    for (std::size_t r = 0; r < u.rows(); ++r) u(r, j) = -u(r, j);
    if (j < vt.rows()) {
      for (std::size_t c = 0; c < vt.cols(); ++c) vt(j, c) = -vt(j, c);
    }
  }
}

// Here ties go to the first column, so (3, -3) stays as it is. A NaN peak fails the comparison and
// leaves its row alone.
void flip_rows_by_peak(Matrix& axes) {
  for (std::size_t i = 0; i < axes.rows(); ++i) {
    std::size_t peak = 0;
    for (std::size_t c = 1; c < axes.cols(); ++c) {
      if (std::abs(axes(i, c)) > std::abs(axes(i, peak))) peak = c;
    }
    if (axes.cols() == 0 || !(axes(i, peak) < 0.0)) continue;
    for (std::size_t c = 0; c < axes.cols(); ++c) axes(i, c) = -axes(i, c);
  }
}

}  // namespace verided::ml::linalg
