/*
 * Scores predictions against targets in plain passes that return a number even for empty or
 * unequal inputs.
 */
#include "ml/metrics/estimator_score.hpp"

#include <algorithm>
#include <cmath>

namespace verided::ml::metrics {

// Targets 1, 2, 3 with predictions 1, 2, 4 give 1 - 1/2 = 0.5.
double estimator_r2(core::VectorView y, core::VectorView predicted) {
  double sum = 0.0;
  for (std::size_t i = 0; i < y.size; ++i) sum += y[i];
  const double mean = y.size == 0 ? 0.0 : sum / static_cast<double>(y.size);
  double ss_res = 0.0;
  const std::size_t paired = std::min(y.size, predicted.size);
  for (std::size_t i = 0; i < paired; ++i) ss_res += (y[i] - predicted[i]) * (y[i] - predicted[i]);
  double ss_tot = 0.0;
  for (std::size_t i = 0; i < y.size; ++i) ss_tot += (y[i] - mean) * (y[i] - mean);
  // A constant target would divide by zero, so it scores 0 even when predicted exactly.
  return ss_tot == 0.0 ? 0.0 : 1.0 - ss_res / ss_tot;
}

double estimator_accuracy(core::VectorView y, core::VectorView predicted) {
  if (y.size == 0) return 0.0;
  std::size_t hits = 0;
  const std::size_t paired = std::min(y.size, predicted.size);
  for (std::size_t i = 0; i < paired; ++i)
    if (std::abs(predicted[i] - y[i]) < 1e-10) ++hits;
  // Targets without a prediction count as misses: three hits on four targets give 0.75.
  return static_cast<double>(hits) / static_cast<double>(y.size);
}

}  // namespace verided::ml::metrics
