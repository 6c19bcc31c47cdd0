// Truncated SVD by randomized range finding, and the sign normalisation of singular-vector
// pairs. The generator is the caller's (ml::core::make_rng): these calls advance it, so the
// result is reproducible for a seed, a matrix and the settings. Results are new row-major
// arrays; A (m × n, any strides) is only read.
#pragma once

#include <cstddef>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/rng.hpp"

namespace verided::ml::linalg {

using core::ChaChaRng;
using core::Matrix;
using core::MatrixView;
using core::MlError;

// An m × size basis with orthonormal columns for the range of A·Ω, Ω an n × size matrix of
// standard normal draws (Box-Muller, cosine branch: two next_u64 per entry, filled row by
// row), refined by n_iter power iterations (re-orthonormalised by QR on both sides).
// REQUIRES: size <= min(m, n).
Result<Matrix, MlError> randomized_range_finder(MatrixView a, std::size_t size,
                                                std::size_t n_iter, ChaChaRng& rng);

struct TruncatedSvd {
  Matrix u;              // m × c
  std::vector<double> s;  // c values, non-increasing
  Matrix vt;             // c × n
};

// The leading c = min(n_components, m, n) singular triplets of A, from the SVD of Qᵀ·A in a
// basis of min(m, n, n_components + n_oversamples) vectors. Asking for more components
// than A has returns all of them. InvalidParameter "n_components" "must be >= 1" for 0,
// before any draw.
Result<TruncatedSvd, MlError> randomized_svd(MatrixView a, std::size_t n_components,
                                             std::size_t n_oversamples, std::size_t n_iter,
                                             ChaChaRng& rng);

// For each column j of U: when its entry of largest magnitude (the last among equals) is
// negative, negate the column and row j of Vt (when Vt has that row). U·diag(s)·Vt is
// unchanged. REQUIRES: U has at least one row.
void svd_flip(Matrix& u, Matrix& vt);

// For each row of `axes` (a component, a row of Vt): when its entry of largest magnitude
// (the first among equals) is negative, negate the row. The reference decides the signs of
// its components this way on every solver, so the same data gives the same axes and scores
// whichever decomposition found them.
void flip_rows_by_peak(Matrix& axes);

}  // namespace verided::ml::linalg
