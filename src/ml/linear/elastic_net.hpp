// The fit of ElasticNet (a lasso is l1_ratio 1.0): coordinate descent on the centred data
// minimising 0.5·‖y_c − x_c·w‖² + alpha·l1_ratio·‖w‖₁ + 0.5·alpha·(1 − l1_ratio)·‖w‖².
// The penalty is deliberately not scaled by the sample count, so an alpha tuned for a
// per-sample objective must be multiplied by n here.
#pragma once

#include "core/result.hpp"
#include "ml/core/fit_options.hpp"
#include "ml/linear/config.hpp"
#include "ml/linear/records.hpp"

namespace verided::ml::linear {

// check_x_y, check_finite on x (y is not checked), then "alpha" >= 0, "l1_ratio" in [0, 1],
// "tol" >= 0 (in that order, each also refusing Inf and NaN) and a non-negative max_iter.
// Centring on plain means; sample weights are not read. Stopping at the sweep cap is not an
// error: only n_iter shows it. A constant column gets coefficient 0.
Result<FittedElasticNet, MlError> fit_elastic_net(const ElasticNetConfig& config, MatrixView x,
                                                  VectorView y, const core::FitOptions& options);

}  // namespace verided::ml::linear
