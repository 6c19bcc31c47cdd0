// Regression measures of predictions y_pred against targets y_true: pure functions of two
// 1-D views (any stride) returning one f64. Each starts with check_consistent_length.
#pragma once

#include <cstddef>
#include <optional>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::metrics {

using core::MlError;
using core::VectorView;

// ShapeMismatch "y_true has {} elements" / "y_pred has {} elements" when the lengths differ,
// else InvalidInput "y_true is empty" when they are 0.
Result<void, MlError> check_consistent_length(std::size_t true_len, std::size_t pred_len);

// Per-sample weights of a measure: absent (every sample weighs 1) or one per sample; a
// weighted measure is its weighted mean (or sums) in place of the plain one.
using SampleWeight = std::optional<VectorView>;
// ShapeMismatch "y_true has {} elements" / "sample_weight has {} elements" when the counts
// differ, InvalidInput "sample_weight must be finite and non-negative" for a NaN, an
// infinite or a negative weight and "sample_weight sums to zero" when nothing weighs.
Result<void, MlError> check_sample_weight(std::size_t n, const SampleWeight& weights);
inline double weight_of(const SampleWeight& weights, std::size_t i) {
  return weights ? (*weights)[i] : 1.0;
}

Result<double, MlError> mean_squared_error(VectorView y_true, VectorView y_pred);
Result<double, MlError> root_mean_squared_error(VectorView y_true, VectorView y_pred);
Result<double, MlError> mean_absolute_error(VectorView y_true, VectorView y_pred);
// The weighted forms of the measures above and below (the median and the largest error
// have none).
Result<double, MlError> mean_squared_error(VectorView y_true, VectorView y_pred,
                                           const SampleWeight& weights);
Result<double, MlError> root_mean_squared_error(VectorView y_true, VectorView y_pred,
                                                const SampleWeight& weights);
Result<double, MlError> mean_absolute_error(VectorView y_true, VectorView y_pred,
                                            const SampleWeight& weights);
Result<double, MlError> mean_squared_log_error(VectorView y_true, VectorView y_pred,
                                               const SampleWeight& weights);
Result<double, MlError> mean_absolute_percentage_error(VectorView y_true, VectorView y_pred,
                                                       const SampleWeight& weights);
Result<double, MlError> r2_score(VectorView y_true, VectorView y_pred, const SampleWeight& weights);
Result<double, MlError> explained_variance_score(VectorView y_true, VectorView y_pred,
                                                 const SampleWeight& weights);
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
