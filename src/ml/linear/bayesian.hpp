// Bayesian ridge regression: a ridge fit whose noise precision (alpha) and weight precision
// (lambda) are estimated by evidence maximisation under Gamma priors, iterating the closed-
// form updates until the coefficients' total absolute change between two iterations falls
// below tol; the returned coefficients are the posterior mean at the returned precisions.
#pragma once

#include <cstdint>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/linear/config.hpp"

namespace verided::ml::linear {

using core::Matrix;
using core::MatrixView;
using core::VectorView;

struct FittedBayesianRidge {
  std::vector<double> coef;
  Matrix sigma;  // posterior covariance of coef at the final precisions, p × p
  double intercept = 0.0;
  double alpha = 0.0;   // noise precision
  double lambda = 0.0;  // weight precision
  std::uint64_t n_iter = 0;
  std::size_t n_features = 0;
};

Result<std::vector<double>, MlError> predict(const FittedBayesianRidge& model, MatrixView x);

namespace bayesian {

Result<FittedBayesianRidge, MlError> fit_bayesian_ridge(const BayesianRidgeConfig& config,
                                                        MatrixView x, VectorView y);

}  // namespace bayesian
}  // namespace verided::ml::linear
