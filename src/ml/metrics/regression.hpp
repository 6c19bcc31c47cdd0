// Regression measures of predictions y_pred against targets y_true: pure functions of two
// 1-D views (any stride) returning one f64. Each starts with check_consistent_length.
#pragma once

#include <cstddef>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::metrics {

using core::MlError;
using core::VectorView;

// ShapeMismatch "y_true has {} elements" / "y_pred has {} elements" when the lengths differ,
// else InvalidInput "y_true is empty" when they are 0.
Result<void, MlError> check_consistent_length(std::size_t true_len, std::size_t pred_len);

Result<double, MlError> mean_squared_error(VectorView y_true, VectorView y_pred);
Result<double, MlError> root_mean_squared_error(VectorView y_true, VectorView y_pred);
Result<double, MlError> mean_absolute_error(VectorView y_true, VectorView y_pred);
// The median of |y_true - y_pred| (mean of the middle two for an even count).
Result<double, MlError> median_absolute_error(VectorView y_true, VectorView y_pred);
// The largest |y_true - y_pred|, from 0.0; NaN differences are skipped.
Result<double, MlError> max_error(VectorView y_true, VectorView y_pred);
// InvalidInput "mean_squared_log_error requires non-negative y_true values" (or y_pred) at
// the first negative sample, y_true checked first.
Result<double, MlError> mean_squared_log_error(VectorView y_true, VectorView y_pred);
// A fraction: mean of |y_true − y_pred| / max(|y_true|, eps), eps the double machine epsilon.
Result<double, MlError> mean_absolute_percentage_error(VectorView y_true, VectorView y_pred);
// 1 - SS_res / SS_tot, and 0.0 for a constant y_true (even with perfect predictions).
Result<double, MlError> r2_score(VectorView y_true, VectorView y_pred);
// 1 - Var(y_true - y_pred) / Var(y_true) with population variances; 0.0 for a constant
// y_true.
Result<double, MlError> explained_variance_score(VectorView y_true, VectorView y_pred);

}  // namespace verided::ml::metrics
