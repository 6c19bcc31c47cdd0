// Column centres that survive large offsets. A column's mean is taken as its first value plus
// the mean offset from it: exact for a constant column (a plain sum of 1e200s rounds, and the
// rounding is then read as a spread whose squares overflow), and the offsets keep the digits of
// rows shifted by 1e8 or 1e9 that a plain sum cancels. Estimators whose answer does not move
// with a translation (distances, covariances, class scores) work on rows less these centres.
#pragma once

#include <algorithm>
#include <cmath>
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

// The root mean square of column j's offsets from `centre`, taken relative to the largest
// offset: the squares of offsets of 1e154 and more overflow, their ratios to the largest never
// do (and those of offsets of 1e-200 never underflow). Infinite when an offset itself
// overflows.
inline double spread_about(MatrixView x, std::size_t j, double centre) {
  double largest = 0.0;
  for (std::size_t i = 0; i < x.rows; ++i) largest = std::max(largest, std::fabs(x(i, j) - centre));
  if (!(largest > 0.0) || !std::isfinite(largest)) return largest;
  double squares = 0.0;
  for (std::size_t i = 0; i < x.rows; ++i) {
    const double d = (x(i, j) - centre) / largest;
    squares += d * d;
  }
  return largest * std::sqrt(squares / static_cast<double>(x.rows));
}

}  // namespace verided::ml::core
