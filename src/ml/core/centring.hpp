// Column centres that survive large offsets. A column's mean is taken as its first value plus
// the mean offset from it: exact for a constant column (a plain sum of 1e200s rounds, and the
// rounding is then read as a spread whose squares overflow), and the offsets keep the digits of
// rows shifted by 1e8 or 1e9 that a plain sum cancels. Estimators whose answer does not move
// with a translation (distances, covariances, class scores) work on rows less these centres.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "ml/core/array.hpp"

namespace verided::ml::core {

inline std::vector<double> column_centres(MatrixView x) {
  std::vector<double> centres(x.cols, 0.0);
  if (x.rows == 0) return centres;
  for (std::size_t j = 0; j < x.cols; ++j) {
    const double first = x(0, j);
    double offset = 0.0;
    for (std::size_t i = 0; i < x.rows; ++i) offset += x(i, j) - first;
    centres[j] = first + offset / static_cast<double>(x.rows);
  }
  return centres;
}

// The rows of x less the centres, as an owned row-major copy.
inline Matrix centred_rows(MatrixView x, const std::vector<double>& centres) {
  Matrix out(x.rows, x.cols);
  for (std::size_t i = 0; i < x.rows; ++i)
    for (std::size_t j = 0; j < x.cols; ++j) out(i, j) = x(i, j) - centres[j];
  return out;
}

// The root mean square of n values, taken relative to the largest: the squares of values of
// 1e154 and more overflow, their ratios to the largest never do (and those of 1e-200 never
// underflow). Infinite when a value itself overflows; 0 for no values.
template <class ValueAt>
double relative_root_mean_square(std::size_t n, ValueAt value_at) {
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(value_at(i)));
  if (!(largest > 0.0) || !std::isfinite(largest)) return largest;
  double squares = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = value_at(i) / largest;
    squares += d * d;
  }
  return largest * std::sqrt(squares / static_cast<double>(n));
}

inline double root_mean_square(std::span<const double> values) {
  return relative_root_mean_square(values.size(), [&](std::size_t i) { return values[i]; });
}

// The root mean square of column j's offsets from `centre`.
inline double spread_about(MatrixView x, std::size_t j, double centre) {
  return relative_root_mean_square(x.rows, [&](std::size_t i) { return x(i, j) - centre; });
}

// Each column's root-mean-square deviation from its centre.
inline std::vector<double> column_spreads(MatrixView x, const std::vector<double>& centres) {
  std::vector<double> spreads(x.cols, 0.0);
  for (std::size_t j = 0; j < x.cols; ++j) spreads[j] = spread_about(x, j, centres[j]);
  return spreads;
}

// How far from unit scale, or how many spreads from zero, a column may sit before a solver
// stepping in raw units works on standardised columns instead.
inline constexpr double kFarOffRatio = 1e6;

// True when some column sits more than `ratio` spreads from zero (a constant column's spread
// counted as 1): timestamps of 1e9 spread by 1, where a solver stepping in the raw units
// moves along the offset and learns nothing of the spread.
inline bool centres_far_off(const std::vector<double>& centres, const std::vector<double>& spreads,
                            double ratio = kFarOffRatio) {
  for (std::size_t j = 0; j < centres.size(); ++j) {
    if (std::abs(centres[j]) > ratio * (spreads[j] > 0.0 ? spreads[j] : 1.0)) return true;
  }
  return false;
}

// The power of two at or just below the largest |value| of x (1 when x holds only zeros or a
// value that is not finite). Dividing by it is exact, so rows taken in this unit give the
// same comparisons as the rows themselves while their squares of 1e154 and more stay finite
// and those of 1e-200 and less do not vanish.
inline double power_of_two_unit(MatrixView x) {
  double largest = 0.0;
  for (std::size_t i = 0; i < x.rows; ++i)
    for (std::size_t j = 0; j < x.cols; ++j) largest = std::max(largest, std::fabs(x(i, j)));
  if (!(largest > 0.0) || !std::isfinite(largest)) return 1.0;
  return std::ldexp(1.0, std::ilogb(largest));
}

}  // namespace verided::ml::core
