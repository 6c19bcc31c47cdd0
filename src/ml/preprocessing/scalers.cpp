#include "ml/preprocessing/scalers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/preprocessing/internal/common.hpp"

namespace verided::ml::preprocessing {
namespace {

using internal::check_columns;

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

template <class Fitted, class Config>
Result<std::pair<Fitted, Matrix>, MlError> fit_then_transform(const Config& config, MatrixView x) {
  auto fitted = config.fit(x);
  if (!fitted) return std::unexpected(std::move(fitted.error()));
  auto out = fitted->transform(x);
  if (!out) return std::unexpected(std::move(out.error()));
  return std::pair<Fitted, Matrix>(std::move(*fitted), std::move(*out));
}

std::vector<double> sorted_column(MatrixView x, std::size_t j) {
  std::vector<double> column = x.col(j).to_vector();
  std::stable_sort(column.begin(), column.end(), [](double a, double b) { return a < b; });
  return column;
}

}  // namespace

double percentile(const std::vector<double>& sorted, double p) {
  const std::size_t n = sorted.size();
  if (n == 0) return 0.0;
  if (n == 1) return sorted[0];
  const double pos = static_cast<double>(n - 1) * (p / 100.0);
  const std::size_t lo = std::min(verided::core::saturating_cast<std::size_t>(std::floor(pos)), n - 1);
  const std::size_t hi = std::min(verided::core::saturating_cast<std::size_t>(std::ceil(pos)), n - 1);
  if (lo == hi) return sorted[lo];
  const double f = pos - static_cast<double>(lo);
  return f * sorted[hi] + (1.0 - f) * sorted[lo];
}

// --- StandardScaler ---------------------------------------------------------------------------

Result<FittedStandardScaler, MlError> StandardScaler::fit(MatrixView x) const {
  if (auto ok = core::check_finite(x); !ok) return std::unexpected(std::move(ok.error()));
  if (x.rows == 0) return std::unexpected(MlError::invalid_input("X has 0 samples"));
  FittedStandardScaler fitted;
  fitted.mean.resize(x.cols);
  fitted.scale.resize(x.cols);
  for (std::size_t j = 0; j < x.cols; ++j) {
    fitted.mean[j] = internal::column_mean(x, j);
    fitted.scale[j] = one_if_zero(std::sqrt(internal::welford_variance(x, j)));
  }
  fitted.n_features = x.cols;
  fitted.with_mean = with_mean;
  fitted.with_std = with_std;
  return fitted;
}

Result<Matrix, MlError> FittedStandardScaler::transform(MatrixView x) const {
  if (auto ok = check_columns(n_features, x); !ok) return std::unexpected(std::move(ok.error()));
  return map_cells(x, [this](double v, std::size_t j) {
    if (with_mean) v -= mean[j];
    if (with_std) v /= scale[j];
    return v;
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
  fitted.data_min.assign(d, std::numeric_limits<double>::infinity());
  fitted.data_max.assign(d, -std::numeric_limits<double>::infinity());
  fitted.scale.resize(d);
  fitted.offset.resize(d);
  for (std::size_t j = 0; j < d; ++j) {
    for (std::size_t i = 0; i < x.rows; ++i) {
      fitted.data_min[j] = std::fmin(fitted.data_min[j], x(i, j));
      fitted.data_max[j] = std::fmax(fitted.data_max[j], x(i, j));
    }
    const double range = fitted.data_max[j] - fitted.data_min[j];
    // A constant column maps to feature_range_min, not to a division by zero.
    fitted.scale[j] = range == 0.0 ? 0.0 : (feature_range_max - feature_range_min) / range;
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
  if (with_centering || with_scaling) {
    for (std::size_t j = 0; j < x.cols; ++j) {
      const std::vector<double> sorted = sorted_column(x, j);
      if (with_centering) fitted.center[j] = percentile(sorted, 50.0);
      if (with_scaling) {
        fitted.scale[j] = one_if_zero(percentile(sorted, quantile_range_high) -
                                      percentile(sorted, quantile_range_low));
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
  for (std::size_t j = 0; j < x.cols; ++j) {
    for (std::size_t i = 0; i < x.rows; ++i) {
      fitted.max_abs[j] = std::max(fitted.max_abs[j], std::fabs(x(i, j)));
    }
    fitted.scale[j] = one_if_zero(fitted.max_abs[j]);
  }
  fitted.n_features = x.cols;
  return fitted;
}

Result<Matrix, MlError> FittedMaxAbsScaler::transform(MatrixView x) const {
  if (auto ok = check_columns(n_features, x); !ok) return std::unexpected(std::move(ok.error()));
  return map_cells(x, [this](double v, std::size_t j) { return v / scale[j]; });
}

Result<std::pair<FittedMaxAbsScaler, Matrix>, MlError> MaxAbsScaler::fit_transform(
    MatrixView x) const {
  return fit_then_transform<FittedMaxAbsScaler>(*this, x);
}

}  // namespace verided::ml::preprocessing
