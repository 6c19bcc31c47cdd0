// The least-squares problem that ordinary least squares and ridge solve: x and y centred on
// their (sample-weighted) means when an intercept is fitted, then each row scaled by the
// square root of its weight. Weighted means, not plain ones: a row of weight 0 must drop out
// of the fit entirely, intercept included.
#pragma once

#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::linear::internal {

using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::VectorView;

// One weight per row (ShapeMismatch "X has {} samples" / "sample_weight has {} samples"),
// each finite and >= 0 (InvalidParameter "sample_weight"); with an intercept they must not
// all be 0, or the weighted means would be 0/0.
Result<void, MlError> check_sample_weight(const std::vector<double>& w, std::size_t rows,
                                          bool fit_intercept);

struct CentredProblem {
  Matrix x;
  Matrix y;  // n × 1
  std::vector<double> x_mean;  // zeros without an intercept
  double y_mean = 0.0;
};

// REQUIRES: weights, when given, passed check_sample_weight.
CentredProblem centre(MatrixView x, VectorView y, const std::vector<double>* weights,
                      bool fit_intercept);

// The plain column means of x and the mean of y, without centring a copy (zeros without an
// intercept): for the fits that centre on the fly.
struct Means {
  std::vector<double> x_mean;
  double y_mean = 0.0;
};
Means means_of(MatrixView x, VectorView y, bool fit_intercept);

// y_mean − x_mean·coef with an intercept, else 0.0.
double intercept_of(const CentredProblem& problem, const std::vector<double>& coef,
                    bool fit_intercept);

}  // namespace verided::ml::linear::internal
