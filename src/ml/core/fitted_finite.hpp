// A fit must not end with non-finite parameters reported as success: a solver that overflowed
// on badly scaled input leaves NaN or infinite coefficients, and every later prediction is
// NaN. check_fitted_finite names the first fitted part that holds such a value;
// check_record_finite applies it to the parameter fields a fitted record has, found by their
// usual names, so the shared fit paths (ConfiguredEstimator::fit through
// FittedModel::check_fitted_values, the bindings' fitted slots) judge every record by one rule.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::core {

// One fitted part: its name in the message ("coefficients", "cluster centres") and its values.
struct FittedPart {
  std::string_view name;
  std::span<const double> values;
};

// Numerical "the fit ended with non-finite {name}; scale the input (for example with
// StandardScaler)" for the first part holding a NaN or an infinity, else ok.
Result<void, MlError> check_fitted_finite(std::span<const FittedPart> parts);
inline Result<void, MlError> check_fitted_finite(std::initializer_list<FittedPart> parts) {
  return check_fitted_finite(std::span<const FittedPart>(parts.begin(), parts.size()));
}

namespace fitted_detail {

inline std::span<const double> values_of(const double& value) { return {&value, 1}; }
inline std::span<const double> values_of(const std::vector<double>& values) { return values; }
inline std::span<const double> values_of(const Matrix& values) { return values.values(); }

template <class Field>
concept Valued = requires(const Field& field) { values_of(field); };

template <class Field>
void add(std::vector<FittedPart>& parts, std::string_view name, const Field& field) {
  if constexpr (Valued<Field>) parts.push_back({name, values_of(field)});
}

}  // namespace fitted_detail

// The parameters of a fitted record, by the field names the library's records use; fields
// that hold figures of the fit rather than parameters (a log-likelihood of -inf for "none
// yet", an error of inf) are not among them.
template <class Record>
Result<void, MlError> check_record_finite(const Record& r) {
  using fitted_detail::add;
  std::vector<FittedPart> parts;
  if constexpr (requires { r.coef; }) add(parts, "coefficients", r.coef);
  if constexpr (requires { r.intercept; }) add(parts, "intercept", r.intercept);
  if constexpr (requires { r.sigma; }) add(parts, "posterior covariance", r.sigma);
  if constexpr (requires { r.scale; }) add(parts, "scale", r.scale);
  if constexpr (requires { r.components; }) add(parts, "components", r.components);
  if constexpr (requires { r.mixing; }) add(parts, "mixing matrix", r.mixing);
  if constexpr (requires { r.mean; }) add(parts, "means", r.mean);
  if constexpr (requires { r.means; }) add(parts, "means", r.means);
  if constexpr (requires { r.weights; }) add(parts, "weights", r.weights);
  // An explained variance is s² / (n − 1), a figure and not a parameter: on rows of 1e154 the
  // square overflows while the axes are sound. The fits judge their singular values instead.
  if constexpr (requires { r.singular_values; }) add(parts, "singular values", r.singular_values);
  if constexpr (requires { r.noise_variance; }) add(parts, "noise variances", r.noise_variance);
  if constexpr (requires { r.location; }) add(parts, "location", r.location);
  if constexpr (requires { r.covariance; }) add(parts, "covariance", r.covariance);
  if constexpr (requires { r.precision; }) add(parts, "precision", r.precision);
  if constexpr (requires { r.cluster_centers; }) add(parts, "cluster centres", r.cluster_centers);
  if constexpr (requires { r.hidden_bias; }) add(parts, "hidden biases", r.hidden_bias);
  if constexpr (requires { r.visible_bias; }) add(parts, "visible biases", r.visible_bias);
  if constexpr (requires { r.lambdas; }) add(parts, "lambdas", r.lambdas);
  if constexpr (requires { r.x_weights; }) add(parts, "weights", r.x_weights);
  if constexpr (requires { r.y_weights; }) add(parts, "weights", r.y_weights);
  if constexpr (requires { r.x_rotations; }) add(parts, "rotations", r.x_rotations);
  if constexpr (requires { r.coefficients; }) add(parts, "coefficients", r.coefficients);
  if constexpr (requires { r.intercepts; }) add(parts, "intercepts", r.intercepts);
  if constexpr (requires { r.class_means; }) add(parts, "class means", r.class_means);
  if constexpr (requires { r.class_variances; }) add(parts, "class variances", r.class_variances);
  if constexpr (requires { r.layers; })
    for (const auto& layer : r.layers) {
      add(parts, "weights", layer.weights);
      add(parts, "biases", layer.bias);
    }
  return check_fitted_finite(std::span<const FittedPart>(parts));
}

}  // namespace verided::ml::core
