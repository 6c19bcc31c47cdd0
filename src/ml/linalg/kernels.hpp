// Row-against-row comparisons of sample matrices and the row softmax. X is p × d and Y is
// q × d (any strides; callers guarantee equal column counts); every result is a new
// row-major array whose entry [i][j] compares row i of X with row j of Y. Cross products
// come from one dense product X·Yᵀ. Stateless; no input makes them fail (the Result forms
// are kept for callers that pass errors on).
#pragma once

#include <cstdint>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::linalg {

using core::Matrix;
using core::MatrixView;
using core::MlError;

// sqrt(max(‖x_i‖² + ‖y_j‖² − 2·x_i·y_j, 0)): cancellation and NaN inside the clamp give 0.
Result<Matrix, MlError> euclidean_distances(MatrixView x, MatrixView y);

// exp(−gamma·D²) with D from euclidean_distances (squared again after its square root).
Result<Matrix, MlError> rbf_kernel(MatrixView x, MatrixView y, double gamma);

// pow(gamma·x_i·y_j + coef0, degree) by the floating-point power function, so a negative
// base keeps its sign rule and a negative degree gives reciprocals.
Matrix polynomial_kernel(MatrixView x, MatrixView y, std::int32_t degree, double gamma,
                         double coef0);

// Each row of S turned into probabilities: exp(S_ij − m_i) / Σ_j exp(S_ij − m_i), m_i the
// row's largest entry (NaN entries skipped), so large scores cannot overflow.
Matrix softmax(MatrixView scores);

}  // namespace verided::ml::linalg
