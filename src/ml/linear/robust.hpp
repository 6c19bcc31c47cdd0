// The Huber regressor's fit: iteratively reweighted ridge least squares, where each pass
// estimates the residual scale from the median absolute residual and down-weights samples
// whose scaled residual exceeds epsilon. Also the median of sorted values the Theil–Sen fit
// takes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/linear/config.hpp"

namespace verided::ml::linear {

using core::MatrixView;
using core::VectorView;

struct FittedHuberRegressor {
  std::vector<bool> outliers;  // per training sample: final scaled residual > epsilon
  std::vector<double> coef;
  double intercept = 0.0;
  double scale = 1.0;  // the last residual scale; 1.0 when no pass ran
  std::uint64_t n_iter = 0;
  std::size_t n_features = 0;
};

Result<std::vector<double>, MlError> predict(const FittedHuberRegressor& model, MatrixView x);

namespace robust {

Result<FittedHuberRegressor, MlError> fit_huber(const HuberRegressorConfig& config, MatrixView x,
                                                VectorView y);

// 0.0 for no values, the middle one for an odd count, the mean of the two middle ones for an
// even count. REQUIRES: `sorted` ascending (it is not sorted here).
double median_sorted(std::span<const double> sorted);

// Ascending in place by plain less-than, NaNs placed last (a NaN has no place under
// less-than, and a comparison that is no ordering is undefined for the sort).
void sort_ascending(std::span<double> values);

}  // namespace robust
}  // namespace verided::ml::linear
