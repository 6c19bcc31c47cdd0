// Small helpers of the preprocessing tests.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::preprocessing::testing {

// A row-major matrix from rows of equal length.
inline core::Matrix rows(std::vector<std::vector<double>> values, std::size_t cols = 0) {
  // The shape comes from the first row, and cols matters only when there are no rows at all:
  // rows({}, 3) gives a 0 by 3 matrix, so a test can still state the width of empty input.
  const std::size_t r = values.size();
  const std::size_t c = r == 0 ? cols : values[0].size();
  core::Matrix m(r, c);
  for (std::size_t i = 0; i < r; ++i) {
    for (std::size_t j = 0; j < c; ++j) m(i, j) = values[i][j];
  }
  return m;
}

// A single column.
inline core::Matrix column(std::vector<double> values) {
  core::Matrix m(values.size(), 1);
  for (std::size_t i = 0; i < values.size(); ++i) m(i, 0) = values[i];
  return m;
}

// Folds success into the text "ok", so one string comparison checks both that a call failed and
// why, and a call that wrongly succeeds shows up as "ok" in the failure output.
template <class T>
std::string error_of(const Result<T, core::MlError>& r) {
  return r ? std::string("ok") : r.error().message();
}

inline std::vector<double> values_of(const core::Matrix& m) {
  return {m.values().begin(), m.values().end()};
}

// NaN compares unequal to itself, so an expectation on this value needs std::isnan, not EXPECT_EQ.
inline const double kNaN = std::nan("");
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline const std::string kNaNText =
    "invalid input: input contains NaN \u2014 preprocess with imputation or removal";
inline const std::string kInfText =
    "invalid input: input contains Inf \u2014 scale or clip extreme values";

}  // namespace verided::ml::preprocessing::testing
