// Helpers shared by the preprocessing transformers' sources.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::preprocessing::internal {

// ShapeMismatch "{fitted} features" / "{given} features" unless x has `n_features` columns.
inline Result<void, core::MlError> check_columns(std::size_t n_features, core::MatrixView x) {
  if (x.cols == n_features) return {};
  return std::unexpected(core::MlError::shape_mismatch(fmt::format("{} features", n_features),
                                                       fmt::format("{} features", x.cols)));
}

// The imputers' missing-value test: NaN for a NaN marker, else within 2^-52 of the marker.
inline bool is_missing(double v, double marker) {
  if (std::isnan(marker)) return std::isnan(v);
  return std::fabs(v - marker) < 2.220446049250313e-16;
}

// Population variance of column j by Welford's single pass (one fused multiply-add per
// value), divided by the row count.
inline double welford_variance(core::MatrixView x, std::size_t j) {
  double m = 0.0, s = 0.0;
  for (std::size_t i = 0; i < x.rows; ++i) {
    const double v = x(i, j);
    const double delta = v - m;
    m += delta / static_cast<double>(i + 1);
    s = std::fma(v - m, delta, s);
  }
  return s / static_cast<double>(x.rows);
}

inline double column_mean(core::MatrixView x, std::size_t j) {
  double sum = 0.0;
  for (std::size_t i = 0; i < x.rows; ++i) sum += x(i, j);
  return sum / static_cast<double>(x.rows);
}

// The middle value, or the mean of the two middle values, of a non-empty list.
inline double median_of(std::vector<double> values) {
  // NaN (present only under another marker) compares equal to everything here.
  std::stable_sort(values.begin(), values.end(), [](double a, double b) { return a < b; });
  const std::size_t k = values.size();
  if (k % 2 == 1) return values[k / 2];
  return (values[k / 2 - 1] + values[k / 2]) * 0.5;
}

}  // namespace verided::ml::preprocessing::internal
