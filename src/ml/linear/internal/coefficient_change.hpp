// The convergence measure of the Bayesian regressors: how far the coefficients moved in one
// iteration, as the sum of the absolute differences.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace verided::ml::linear::internal {

// REQUIRES: both vectors have one length.
inline double coefficient_change(const std::vector<double>& before,
                                 const std::vector<double>& after) {
  double change = 0.0;
  for (std::size_t j = 0; j < before.size(); ++j) change += std::abs(after[j] - before[j]);
  return change;
}

}  // namespace verided::ml::linear::internal
