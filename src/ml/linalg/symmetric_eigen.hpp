// Eigenpairs of a real symmetric matrix, for methods whose matrix is symmetric by
// construction (centred kernel matrices): unlike an SVD, the signs of the eigenvalues are
// kept, so an indefinite matrix shows its negative part. Stateless; any thread may call it.
#pragma once

#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::linalg {

// A = V·diag(values)·Vᵀ with values in decreasing order (NaN last) and column i of
// `vectors` the unit eigenvector of values[i]. Only the lower triangle of A is read.
struct SymmetricEigen {
  std::vector<double> values;
  core::Matrix vectors;  // n × n
};

// REQUIRES: A square. InvalidInput "eigendecomposition requires a square matrix" otherwise;
// LinAlg "symmetric eigensolver did not converge" when the iteration fails (a NaN input).
Result<SymmetricEigen, core::MlError> symmetric_eigen(core::MatrixView a);

// The k largest eigenpairs of a symmetric A whose eigenvalues all lie below `bound` (a
// normalised adjacency, bound 1): `values` holds k entries in decreasing order and `vectors`
// is n × k. For a few pairs of a large matrix it runs a restarted Lanczos iteration on
// (bound + margin − A)⁻¹ (one Cholesky factorisation, then triangular solves), which
// separates the top of the spectrum by orders of magnitude and converges in a few restarts;
// small matrices, a k near n or a factorisation or iteration that fails take the full
// decomposition above. A is read whole (it must be stored symmetric).
// REQUIRES: A square, k <= n. InvalidInput as symmetric_eigen otherwise.
Result<SymmetricEigen, core::MlError> symmetric_eigen_largest(core::MatrixView a, std::size_t k,
                                                              double bound);

}  // namespace verided::ml::linalg
