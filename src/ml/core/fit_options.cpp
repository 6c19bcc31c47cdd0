#include "ml/core/fit_options.hpp"

#include "core/saturating.hpp"

namespace verided::ml::core {

std::int64_t class_key(double label) {
  return verided::core::saturating_cast<std::int64_t>(label);
}

std::vector<double> balanced_sample_weights(VectorView y) {
  std::unordered_map<std::int64_t, std::size_t> counts;
  for (std::size_t i = 0; i < y.size; ++i) ++counts[class_key(y[i])];
  const double n = static_cast<double>(y.size);
  const double k = static_cast<double>(counts.size());
  std::vector<double> weights(y.size);
  for (std::size_t i = 0; i < y.size; ++i) {
    weights[i] = n / (k * static_cast<double>(counts[class_key(y[i])]));
  }
  return weights;
}

}  // namespace verided::ml::core
