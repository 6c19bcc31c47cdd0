/*
 * Learns statistics for each column of a dense matrix and applies them cell by cell. A fit first
 * refuses non-finite input, so its loops need no NaN case, then fills per-column vectors and
 * copies any settings into the fitted state, which transform reads without going back to the
 * configuration. A transform checks the column count before map_cells, since the vectors are
 * indexed by column. The fit_transform methods chain both stages through fit_then_transform and
 * stop at the first error.
 */
#include "ml/preprocessing/scalers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/preprocessing/internal/common.hpp"

namespace verided::ml::preprocessing {
namespace {

using internal::check_columns;

// Keeps a divisor usable for a column without spread: its centred values are 0, and 0 / 1 stays 0
// where 0 / 0 would be NaN. Only an exact zero (of either sign) is replaced; a tiny spread is kept
// as it is.
double one_if_zero(double v) { return v == 0.0 ? 1.0 : v; }

// A copy of x with every row mapped element-wise by op(value, column).
template <class Op>
Matrix map_cells(MatrixView x, Op op) {
  Matrix out(x.rows, x.cols);
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) out(i, j) = op(x(i, j), j);
  }
  return out;
}

// Fitted is named by the caller because it cannot be deduced; Config is. The matrix is read twice,
// once to learn and once to transform, and a failed fit returns before any output is allocated.
template <class Fitted, class Config>
Result<std::pair<Fitted, Matrix>, MlError> fit_then_transform(const Config& config, MatrixView x) {
  auto fitted = config.fit(x);
  if (!fitted) return std::unexpected(std::move(fitted.error()));
  auto out = fitted->transform(x);
  if (!out) return std::unexpected(std::move(out.error()));
  return std::pair<Fitted, Matrix>(std::move(*fitted), std::move(*out));
}

// percentile() of the sorted values, found by selection: the two order statistics the
// interpolation reads, without sorting the whole column. Reorders `values`; finite values only.
double selected_percentile(std::vector<double>& values, double p) {
  const std::size_t n = values.size();
  if (n == 0) return 0.0;
  if (n == 1) return values[0];
  const double pos = static_cast<double>(n - 1) * (p / 100.0);
  // The bounds are capped at n - 1 so that a percent above 100 reads the largest value: with n = 5
  // and p = 150, pos is 6 and both become 4.
  const std::size_t lo = std::min(verided::core::saturating_cast<std::size_t>(std::floor(pos)), n - 1);
  const std::size_t hi = std::min(verided::core::saturating_cast<std::size_t>(std::ceil(pos)), n - 1);
  const auto at_lo = values.begin() + static_cast<std::ptrdiff_t>(lo);
  // Selection leaves nothing smaller than *at_lo behind it, so the next order statistic is simply
  // the least of the tail. For {4, 1, 3, 2} and p = 25, pos is 0.75, low is 1, high is 2 and the
  // result 1.75. The tail is never empty at that point: lo differs from hi, and hi is at most n -
  // 1.
  std::nth_element(values.begin(), at_lo, values.end());
  const double low = *at_lo;
  if (lo == hi) return low;
  const double high = *std::min_element(at_lo + 1, values.end());
  const double f = pos - static_cast<double>(lo);
  return f * high + (1.0 - f) * low;
}

}  // namespace

// Uses the same positions and weights as selected_percentile, so a change to one formula belongs
// in the other too. The order of the input is not checked.
double percentile(const std::vector<double>& sorted, double p) {
  const std::size_t n = sorted.size();
  if (n == 0) return 0.0;
  if (n == 1) return sorted[0];
  const double pos = static_cast<double>(n - 1) * (p / 100.0);
  const std::size_t lo = std::min(verided::core::saturating_cast<std::size_t>(std::floor(pos)), n - 1);
  const std::size_t hi = std::min(verided::core::saturating_cast<std::size_t>(std::ceil(pos)), n - 1);
  if (lo == hi) return sorted[lo];
  const double f = pos - static_cast<double>(lo);
  // Weighting both ends avoids the difference sorted[hi] - sorted[lo], which can overflow for
  // large values of opposite sign.
  return f * sorted[hi] + (1.0 - f) * sorted[lo];
}

// --- StandardScaler ---------------------------------------------------------------------------

Result<FittedStandardScaler, MlError> StandardScaler::fit(MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(std::move(ok.error()));
  // Without a row the divisions by the row count below would be 0 / 0 and leave NaN statistics.
  if (x.rows == 0) return std::unexpected(MlError::invalid_input("X has 0 samples"));
  FittedStandardScaler fitted;
  fitted.mean.resize(x.cols);
  fitted.scale.resize(x.cols);
  // Every column's sum and Welford recurrence advance together, row by row, so that row-major
  // input is read in memory order; each column sees its values in the same order as a
  // column-at-a-time pass would, and gets the same statistics.
  const std::size_t d = x.cols;
  // m is the running mean that only the recurrence for s uses; the stored mean comes from sum. A
  // column 1, 3 ends with sum 4 and s 2, hence mean 2 and deviation sqrt(2 / 2) = 1.
  std::vector<double> sum(d, 0.0), m(d, 0.0), s(d, 0.0);
  for (std::size_t i = 0; i < x.rows; ++i) {
    const double count = static_cast<double>(i + 1);
    for (std::size_t j = 0; j < d; ++j) {
      const double v = x(i, j);
      sum[j] += v;
      const double delta = v - m[j];
      m[j] += delta / count;
      // One factor uses the updated mean, the other (delta) the mean before this value, so m[j]
      // has to be updated in between. With the old mean in both, the column 1, 3 would get s = 4
      // or more instead of 2.
      s[j] = std::fma(v - m[j], delta, s[j]);
    }
  }
  const auto rows = static_cast<double>(x.rows);
  for (std::size_t j = 0; j < d; ++j) {
    // Finite values can still overflow here: the sum near the largest double, the squares from
    // about 1e154. Such a column is read again on its own, while the others keep their results
    // from the shared pass.
    if (!std::isfinite(sum[j]) || !std::isfinite(s[j])) {
      const auto [mean, deviation] = internal::wide_column_statistics(x, j);
      fitted.mean[j] = mean;
      fitted.scale[j] = one_if_zero(deviation);
      continue;
    }
    fitted.mean[j] = sum[j] / rows;
    fitted.scale[j] = one_if_zero(std::sqrt(s[j] / rows));
  }
  fitted.n_features = x.cols;
  fitted.with_mean = with_mean;
  fitted.with_std = with_std;
  return fitted;
}

Result<Matrix, MlError> FittedStandardScaler::transform(MatrixView x) const {
  if (auto ok = check_columns(n_features, x); !ok) return std::unexpected(std::move(ok.error()));
  return map_cells(x, [this](double v, std::size_t j) {
    if (!with_mean) return with_std ? v / scale[j] : v;
    const double centred = v - mean[j];
    // The plain difference serves unless it overflowed from a finite v; a v that was already
    // infinite or NaN passes through.
    if (std::isfinite(centred) || !std::isfinite(v)) return with_std ? centred / scale[j] : centred;
    // Two values of opposite sign near the largest double: their difference overflows, its
    // half does not, and halving is exact.
    const double half = v / 2.0 - mean[j] / 2.0;
    // Halving both parts leaves the quotient unchanged: v = 1.5e308, mean -1.5e308 and scale 1e308
    // give 1.5e308 / 5e307 = 3. Without scaling the difference itself has no finite double, so the
    // infinity is returned.
    return with_std ? half / (scale[j] / 2.0) : centred;
  });
}

Result<std::pair<FittedStandardScaler, Matrix>, MlError> StandardScaler::fit_transform(
    MatrixView x) const {
  return fit_then_transform<FittedStandardScaler>(*this, x);
}

Result<std::pair<FittedStandardScaler, DataSet>, MlError> StandardScaler::fit_transform_dataset(
    const DataSet& x) const {
  const Matrix* values = x.dense_values();
  if (values == nullptr) return std::unexpected(core::expected_dense_error());
  auto done = fit_transform(*values);
  if (!done) return std::unexpected(std::move(done.error()));
  return std::pair<FittedStandardScaler, DataSet>(
      std::move(done->first), DataSet::dense(std::move(done->second), x.feature_names()));
}

ParamMap StandardScaler::params() const {
  return {{"with_mean", with_mean}, {"with_std", with_std}};
}

// --- MinMaxScaler -----------------------------------------------------------------------------

Result<FittedMinMaxScaler, MlError> MinMaxScaler::fit(MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(std::move(ok.error()));
  FittedMinMaxScaler fitted;
  const std::size_t d = x.cols;
  // Opposite infinities let the first row replace both ends. With no rows they remain, the range
  // is -inf, and infinity times the resulting zero scale makes the offset NaN.
  fitted.data_min.assign(d, std::numeric_limits<double>::infinity());
  fitted.data_max.assign(d, -std::numeric_limits<double>::infinity());
  fitted.scale.resize(d);
  fitted.offset.resize(d);
  // Row by row, so that row-major input is read in memory order; every value is finite here.
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < d; ++j) {
      const double v = x(i, j);
      fitted.data_min[j] = std::min(fitted.data_min[j], v);
      fitted.data_max[j] = std::max(fitted.data_max[j], v);
    }
  }
  for (std::size_t j = 0; j < d; ++j) {
    const double range = fitted.data_max[j] - fitted.data_min[j];
    // A constant column maps to feature_range_min, not to a division by zero. A range so
    // small that the width over it overflows (a subnormal spread, 1e-310) is taken as 1, as
    // the reference takes every range below 10ε: the values keep their own spacing.
    const double width = feature_range_max - feature_range_min;
    fitted.scale[j] = range == 0.0 ? 0.0 : width / range;
    if (!std::isfinite(fitted.scale[j])) fitted.scale[j] = width;
    // Computed after the fallback above, since it must match the final scale. Data from 2 to 6
    // onto [0, 1] gives scale 0.25 and offset -0.5, so 4 maps to 0.5 and an unseen 8 to 1.5.
    fitted.offset[j] = feature_range_min - fitted.data_min[j] * fitted.scale[j];
  }
  fitted.feature_range_min = feature_range_min;
  fitted.feature_range_max = feature_range_max;
  fitted.n_features = d;
  return fitted;
}

Result<Matrix, MlError> FittedMinMaxScaler::transform(MatrixView x) const {
  if (auto ok = check_columns(n_features, x); !ok) return std::unexpected(std::move(ok.error()));
  return map_cells(x, [this](double v, std::size_t j) { return v * scale[j] + offset[j]; });
}

Result<std::pair<FittedMinMaxScaler, Matrix>, MlError> MinMaxScaler::fit_transform(
    MatrixView x) const {
  return fit_then_transform<FittedMinMaxScaler>(*this, x);
}

ParamMap MinMaxScaler::params() const {
  return {{"feature_range_min", feature_range_min}, {"feature_range_max", feature_range_max}};
}

// --- RobustScaler -----------------------------------------------------------------------------

Result<FittedRobustScaler, MlError> RobustScaler::fit(MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(std::move(ok.error()));
  FittedRobustScaler fitted;
  fitted.center.assign(x.cols, 0.0);
  fitted.scale.assign(x.cols, 1.0);
  // With both switches off no column is copied, and the centre 0 and scale 1 set above stay.
  if (with_centering || with_scaling) {
    for (std::size_t j = 0; j < x.cols; ++j) {
      // A copy, because selection reorders it. The same buffer serves all the percentiles: each
      // depends on the values held, not their order, so the calls may run in any sequence. An
      // empty column yields 0 each time, which leaves centre 0 and scale 1.
      std::vector<double> column = x.col(j).to_vector();
      if (with_centering) fitted.center[j] = selected_percentile(column, 50.0);
      if (with_scaling) {
        // For 1, 2, 3, 4, 100 and the default percentiles this is 4 - 2 = 2; with the median 3,
        // the outlier transforms to 48.5 without having stretched the scale.
        fitted.scale[j] = one_if_zero(selected_percentile(column, quantile_range_high) -
                                      selected_percentile(column, quantile_range_low));
      }
    }
  }
  fitted.n_features = x.cols;
  fitted.with_centering = with_centering;
  fitted.with_scaling = with_scaling;
  return fitted;
}

Result<Matrix, MlError> FittedRobustScaler::transform(MatrixView x) const {
  if (auto ok = check_columns(n_features, x); !ok) return std::unexpected(std::move(ok.error()));
  return map_cells(x, [this](double v, std::size_t j) {
    if (with_centering) v -= center[j];
    if (with_scaling) v /= scale[j];
    return v;
  });
}

Result<std::pair<FittedRobustScaler, Matrix>, MlError> RobustScaler::fit_transform(
    MatrixView x) const {
  return fit_then_transform<FittedRobustScaler>(*this, x);
}

ParamMap RobustScaler::params() const {
  return {{"with_centering", with_centering},
          {"with_scaling", with_scaling},
          {"quantile_range_low", quantile_range_low},
          {"quantile_range_high", quantile_range_high}};
}

// --- MaxAbsScaler -----------------------------------------------------------------------------

Result<FittedMaxAbsScaler, MlError> MaxAbsScaler::fit(MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(std::move(ok.error()));
  FittedMaxAbsScaler fitted;
  fitted.max_abs.assign(x.cols, 0.0);
  fitted.scale.resize(x.cols);
  // Row by row, so that row-major input is read in memory order.
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) {
      fitted.max_abs[j] = std::max(fitted.max_abs[j], std::fabs(x(i, j)));
    }
  }
  // max_abs keeps the true 0 of an all-zero column; only the divisor becomes 1. A column -4, 2 has
  // scale 4 and transforms to -1, 0.5.
  for (std::size_t j = 0; j < x.cols; ++j) fitted.scale[j] = one_if_zero(fitted.max_abs[j]);
  fitted.n_features = x.cols;
  return fitted;
}

Result<Matrix, MlError> FittedMaxAbsScaler::transform(MatrixView x) const {
  if (auto ok = check_columns(n_features, x); !ok) return std::unexpected(std::move(ok.error()));
  // Nothing is subtracted and the fitted scale is positive, so zeros stay zero and signs are kept.
  return map_cells(x, [this](double v, std::size_t j) { return v / scale[j]; });
}

Result<std::pair<FittedMaxAbsScaler, Matrix>, MlError> MaxAbsScaler::fit_transform(
    MatrixView x) const {
  return fit_then_transform<FittedMaxAbsScaler>(*this, x);
}

}  // namespace verided::ml::preprocessing
