// The fit of LinearRegression: a minimum-norm least-squares solve through the SVD of the
// centred (and, with sample weights, weighted) training matrix.
#pragma once

#include "core/result.hpp"
#include "ml/core/fit_options.hpp"
#include "ml/linear/config.hpp"
#include "ml/linear/records.hpp"

namespace verided::ml::linear {

// Checks x and y (check_x_y, then check_finite on x; y may hold non-finite values, which
// give NaN coefficients). Sample weights must hold one non-negative value per row
// (ShapeMismatch "X has {} samples" / "sample_weight has {} samples", InvalidParameter
// "sample_weight"); with an intercept both sides are centred on their weighted means, so a
// zero weight removes its row entirely. Singular values at or below the larger of 1e-15 and
// ε · max(n, p) times the largest (zero up to rounding) are dropped from the solve, so
// collinear columns get the minimum-norm coefficients; `rank` counts the singular values
// above 1e-10 times the largest.
Result<FittedLinearRegression, MlError> fit_ordinary_least_squares(
    const LinearRegressionConfig& config, MatrixView x, VectorView y,
    const core::FitOptions& options);

}  // namespace verided::ml::linear
