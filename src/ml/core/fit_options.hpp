// FitOptions: what accompanies every fit besides X and y. Each fit reads only the options
// its estimator uses (the Python classes pass both absent). Also the per-sample weights of
// the "balanced" class weighting. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ml/core/array.hpp"

namespace verided::ml::core {

// A class key is the label truncated toward zero to int64 (saturating, NaN as 0).
std::int64_t class_key(double label);

struct BalancedClassWeight {};
using ExplicitClassWeight = std::unordered_map<std::int64_t, double>;
using ClassWeight = std::variant<BalancedClassWeight, ExplicitClassWeight>;

struct FitOptions {
  std::optional<ClassWeight> class_weight;
  std::optional<std::vector<double>> sample_weight;  // one weight per sample
};

// n / (k × count of the sample's class) for every sample, n samples and k classes (each
// distinct label, core/class_labels.hpp): equal class sizes give 1.0 everywhere; an empty y gives an empty result.
std::vector<double> balanced_sample_weights(VectorView y);

}  // namespace verided::ml::core
