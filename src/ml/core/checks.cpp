/*
 * Each check reads its input once and returns at the first fault, so the order of the tests
 * decides which error the caller sees. The matrix scans go row by row and stop at the first bad
 * value. Nothing is stored between calls and no check calls another, so a caller picks the ones it
 * needs and combines them itself.
 */
#include "ml/core/checks.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/text_forms.hpp"
#include "ml/core/fitted_finite.hpp"

namespace verided::ml::core {

using verided::core::text_forms::float_display;

Result<void, MlError> check_x_y(MatrixView x, VectorView y) {
  // The counts are compared before emptiness: X with 0 rows and y with 5 values is a shape
  // mismatch, and only 0 against 0 reaches the empty-input error.
  if (x.rows != y.size) {
    return unexpected(MlError::shape_mismatch(fmt::format("X has {} samples", x.rows),
                                              fmt::format("y has {} samples", y.size)));
  }
  if (x.rows == 0) return unexpected(MlError::invalid_input("X has 0 samples"));
  return {};
}

Result<void, MlError> check_n_features(std::size_t n_features, MatrixView x) {
  if (x.cols == n_features) return {};
  return unexpected(
      MlError::shape_mismatch(fmt::format("{} features", n_features), fmt::format("{} features", x.cols)));
}

Result<void, MlError> check_has_samples(MatrixView x) {
  if (x.rows == 0) return unexpected(MlError::invalid_input("input data must have at least 1 sample"));
  return {};
}

Result<void, MlError> check_finite(MatrixView x) {
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) {
      const double v = x(i, j);
      // Both kinds are tested at each value rather than in two scans, so position decides the
      // message: rows (1, inf) and (NaN, 2) report Inf.
      if (std::isnan(v)) {
        return unexpected(MlError::invalid_input(
            "input contains NaN \u2014 preprocess with imputation or removal"));
      }
      if (std::isinf(v)) {
        return unexpected(
            MlError::invalid_input("input contains Inf \u2014 scale or clip extreme values"));
      }
    }
  }
  return {};
}

Result<void, MlError> check_param_range(std::string_view name, double value,
                                        std::optional<double> min, std::optional<double> max) {
  auto refuse = [&](std::string reason) {
    return unexpected(MlError::invalid_parameter(std::string(name), std::move(reason)));
  };
  // NaN compares false with both bounds and falls through to its own test below. An infinity
  // beyond a given bound is reported as out of range; "must not be Inf" is left for a side without
  // a bound.
  if (min && value < *min) {
    return refuse(fmt::format("must be >= {}, got {}", float_display(*min), float_display(value)));
  }
  if (max && value > *max) {
    return refuse(fmt::format("must be <= {}, got {}", float_display(*max), float_display(value)));
  }
  if (std::isinf(value)) return refuse("must not be Inf");
  if (std::isnan(value)) return refuse("must not be NaN");
  return {};
}

Result<void, MlError> check_non_negative(MatrixView x, std::string_view context) {
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) {
      // The negated form also catches NaN, which `x(i, j) < 0.0` would let through.
      if (!(x(i, j) >= 0.0)) {
        return unexpected(MlError::invalid_input(
            fmt::format("negative values in {} \u2014 this is not supported", context)));
      }
    }
  }
  return {};
}

Result<void, MlError> check_count(std::string_view name, std::int64_t value) {
  if (value >= 0) return {};
  return unexpected(
      MlError::invalid_parameter(std::string(name), fmt::format("must be >= 0, got {}", value)));
}

Result<void, MlError> check_fitted_finite(std::span<const FittedPart> parts) {
  // The first non-finite value names its part in the message; an empty list of parts passes.
  for (const FittedPart& part : parts)
    for (double v : part.values)
      if (!std::isfinite(v))
        return unexpected(MlError::numerical(fmt::format(
            "the fit ended with non-finite {}; scale the input (for example with StandardScaler)", part.name)));
  return {};
}

}  // namespace verided::ml::core
