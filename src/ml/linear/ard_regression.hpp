// ARD regression: sparse Bayesian linear regression by automatic relevance determination.
// Every weight has its own prior precision lambda_i; the noise precision alpha and the
// lambdas are re-estimated in turns with the posterior of the weights (evidence
// maximisation under Gamma priors), and a weight whose precision reaches threshold_lambda
// leaves the model with a weight of exactly 0.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/linear/config.hpp"

namespace verided::ml::linear {

using core::MatrixView;
using core::VectorView;

struct FittedARDRegression {
  std::vector<double> coef;  // pruned entries exactly 0
  double intercept = 0.0;    // 0 without fit_intercept
  std::size_t n_features = 0;
  std::vector<double> lambda;  // the weight precisions after the last update
  double alpha = 0.0;          // the noise precision after the last update
  std::uint64_t n_iter = 0;
};

// x·coef + intercept after the "{} features" column-count check.
Result<std::vector<double>, MlError> predict(const FittedARDRegression& model, MatrixView x);

namespace bayesian {

// check_x_y, check_finite on x (y is not scanned), then a non-negative max_iter. The data
// are centred with an intercept. alpha starts at initial_alpha when given, else at 1 / the
// population variance of y (at most 1e10; a NaN variance gives 1e10), every lambda at 1.
// Each iteration solves (alpha·XᵀX + diag(lambda))·w = alpha·Xᵀy over the kept features,
// takes the diagonal of that matrix's pseudo-inverse, and updates alpha and the kept lambdas
// (each at least 1e-15, a NaN quotient giving 1e-15); a feature whose lambda reaches
// threshold_lambda leaves the model (weight 0, lambda frozen). It stops once the weights'
// total absolute change since the previous iteration is below tol, when no feature is left,
// or after max_iter iterations; the weights are then solved once more with the final
// precisions. An error of a solve or pseudo-inverse ends the fit.
Result<FittedARDRegression, MlError> fit_ard(const ARDRegressionConfig& config, MatrixView x,
                                             VectorView y);

}  // namespace bayesian
}  // namespace verided::ml::linear
