// Dense decompositions and solves over read-only f64 views of any shape and strides. Every
// result is a fresh row-major array owned by the caller; inputs are never modified. Below,
// A is m × n and k = min(m, n). Stateless; any thread may call any function.
#pragma once

#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::linalg {

using core::Matrix;
using core::MatrixView;
using core::MlError;

// The thin SVD A = U·diag(s)·Vt: U m × k, s k values non-negative and non-increasing, Vt
// k × n; column i of U and row i of Vt belong to s_i. Signs are as the factorisation gives
// them. Input holding a NaN or ±inf is not factorised: U, s and Vt are all NaN in their
// usual shapes. An A without rows or columns gives k = 0 (empty s, U m × 0, Vt 0 × n).
struct Svd {
  Matrix u;
  std::vector<double> s;
  Matrix vt;
};
Result<Svd, MlError> svd(MatrixView a);

// Thin QR by Householder reflections: Q m × k with orthonormal columns, R k × n upper
// triangular (zeros stored below the diagonal), A = Q·R; R's diagonal signs not normalised.
struct Qr {
  Matrix q;
  Matrix r;
};
Result<Qr, MlError> qr(MatrixView a);

// X (n × r) with A·X = B, by LU with partial pivoting. REQUIRES: A square, B with A's row
// count. A singular A is not detected: an exact zero pivot gives inf or NaN entries.
Result<Matrix, MlError> solve_least_squares(MatrixView a, MatrixView b);

// Singular values at or below 1e-15 in absolute value (and NaN ones) count as zero: the
// cut-off is absolute, never scaled by the largest value.
inline constexpr double kSingularCutoff = 1e-15;

// A⁺ (n × m) = V·S⁺·Uᵀ.
Result<Matrix, MlError> pinv(MatrixView a);
// A⁺ with the cut-off scaled to A: singular values at or below max(m, n)·ε·s_max count as
// zero, as numpy's and scipy's pseudo-inverses do. An estimate such as a covariance of
// rank-deficient data carries rounding-level singular values that the absolute cut-off would
// invert into entries of 1e14 and more. The cut-off has no absolute floor: data scaled by
// 1e-16 has singular values below 1e-15 that carry the whole answer.
Result<Matrix, MlError> pinv_relative(MatrixView a);
// The minimum-norm least-squares X (n × r) of A·X ≈ B, pinv(A)·B without forming pinv(A).
// REQUIRES: B with A's row count.
Result<Matrix, MlError> lstsq(MatrixView a, MatrixView b);
// The same from a decomposition already taken of A, dropping singular values at or below
// `cutoff` (NaN ones too); the caller scales it to A, so tiny data keeps its directions.
Matrix lstsq_with(const Svd& decomposition, MatrixView b, double cutoff = kSingularCutoff);

// The determinant by Gaussian elimination with partial pivoting (ties to the lowest row);
// 0.0 as soon as the largest remaining pivot is below 1e-300. InvalidInput "determinant
// requires a square matrix" when m ≠ n. The 0 × 0 determinant is 1.
Result<double, MlError> det(MatrixView a);
// (sign, ln |det|) by the same elimination, summing the pivots' logarithms so that neither a
// determinant past the largest double nor one below the smallest is lost: (0, -inf) for an
// exact zero pivot or a non-square matrix, (-1, NaN) for a NaN entry.
std::pair<double, double> slogdet(MatrixView a);

}  // namespace verided::ml::linalg
