// Helpers shared by the preprocessing transformers' sources.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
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

// Mean and population standard deviation of column j when its plain sums overflow (values
// near the largest double, squares of values of 1e154): the column is scaled by a power of
// two, which is exact, so that every square and sum stays finite, and the two statistics are
// scaled back. Both are at most the column's largest magnitude, so they are finite again.
inline std::pair<double, double> wide_column_statistics(core::MatrixView x, std::size_t j) {
  double largest = 0.0;
  for (std::size_t i = 0; i < x.rows; ++i) largest = std::max(largest, std::fabs(x(i, j)));
  const int shift = std::max(0, std::ilogb(largest) - 400);
  double sum = 0.0, m = 0.0, s = 0.0;
  for (std::size_t i = 0; i < x.rows; ++i) {
    const double v = std::ldexp(x(i, j), -shift);
    sum += v;
    const double delta = v - m;
    m += delta / static_cast<double>(i + 1);
    s = std::fma(v - m, delta, s);
  }
  const auto rows = static_cast<double>(x.rows);
  return {std::ldexp(sum / rows, shift), std::ldexp(std::sqrt(s / rows), shift)};
}

// The column's mean (sum over n) and population standard deviation (Welford), in the wide
// form above when either plain sum overflows.
inline std::pair<double, double> mean_and_deviation(core::MatrixView x, std::size_t j) {
  const double mean = column_mean(x, j), variance = welford_variance(x, j);
  if (std::isfinite(mean) && std::isfinite(variance)) return {mean, std::sqrt(variance)};
  return wide_column_statistics(x, j);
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
