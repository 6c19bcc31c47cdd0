/*
 * Derives integer class keys from labels and weights samples so that each class carries the same
 * total.
 */
#include "ml/core/fit_options.hpp"

#include "core/saturating.hpp"
#include "ml/core/class_labels.hpp"

namespace verided::ml::core {

std::int64_t class_key(double label) {
  return verided::core::saturating_cast<std::int64_t>(label);
}

std::vector<double> balanced_sample_weights(VectorView y) {
  const ClassGroups groups = group_by_class(y);
  const double n = static_cast<double>(y.size);
  const double k = static_cast<double>(groups.size());
  std::vector<double> weights(y.size);
  for (const auto& [label, rows] : groups) {
    // Labels 0, 0, 0, 1 give 4 / (2 × 3) ≈ 0.67 for each 0 and 4 / (2 × 1) = 2 for the 1.
    for (std::size_t i : rows) weights[i] = n / (k * static_cast<double>(rows.size()));
  }
  return weights;
}

}  // namespace verided::ml::core
