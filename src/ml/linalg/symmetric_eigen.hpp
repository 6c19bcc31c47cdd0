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

}  // namespace verided::ml::linalg
