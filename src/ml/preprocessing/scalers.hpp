// The column scalers: StandardScaler (mean and population standard deviation), MinMaxScaler
// (onto a target range), RobustScaler (median and a percentile range) and MaxAbsScaler
// (largest absolute value). Each configuration's fit learns per-column statistics from a
// dense matrix and returns a new fitted state that transforms matrices of the same column
// count into new matrices. Configurations and fitted states are plain values, never changed
// after they are made, safe to read from several threads at once.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::preprocessing {

using core::DataSet;
using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::ParamMap;

// Transforms refuse another column count with ShapeMismatch "{} features" (fitted, then
// given) and check no values: NaN and infinities pass through the arithmetic.

struct FittedStandardScaler {
  std::vector<double> mean;
  std::vector<double> scale;  // population standard deviations, an exact 0 taken as 1
  std::size_t n_features = 0;
  bool with_mean = true;
  bool with_std = true;

  Result<Matrix, MlError> transform(MatrixView x) const;
};

struct StandardScaler {
  bool with_mean = true;
  bool with_std = true;

  // Both statistics are always learned; the switches only steer transform. Refuses
  // non-finite values (check_finite) and a matrix without rows (InvalidInput "X has 0
  // samples": there is no mean to learn).
  Result<FittedStandardScaler, MlError> fit(MatrixView x) const;
  Result<std::pair<FittedStandardScaler, Matrix>, MlError> fit_transform(MatrixView x) const;
  // A dense data set only ("expected dense dataset, got sparse — call to_dense() first");
  // the scaled values keep the input's feature names.
  Result<std::pair<FittedStandardScaler, DataSet>, MlError> fit_transform_dataset(
      const DataSet& x) const;
  // {"with_mean": Bool, "with_std": Bool}.
  ParamMap params() const;
};

struct FittedMinMaxScaler {
  std::vector<double> data_min, data_max;
  std::vector<double> scale;   // 0 for a constant column
  std::vector<double> offset;  // feature_range_min - data_min * scale
  double feature_range_min = 0.0, feature_range_max = 1.0;
  std::size_t n_features = 0;

  // x * scale + offset, without clipping.
  Result<Matrix, MlError> transform(MatrixView x) const;
};

// Any two range ends are taken; a reversed range mirrors the mapping.
struct MinMaxScaler {
  double feature_range_min = 0.0;
  double feature_range_max = 1.0;

  // Refuses non-finite values. A matrix without rows fits to infinite minima and maxima and
  // transforms to NaN.
  Result<FittedMinMaxScaler, MlError> fit(MatrixView x) const;
  Result<std::pair<FittedMinMaxScaler, Matrix>, MlError> fit_transform(MatrixView x) const;
  // {"feature_range_max": Float, "feature_range_min": Float}.
  ParamMap params() const;
};

struct FittedRobustScaler {
  std::vector<double> center;  // medians; 0 without centring
  std::vector<double> scale;   // percentile ranges, an exact 0 taken as 1; 1 without scaling
  std::size_t n_features = 0;
  bool with_centering = true;
  bool with_scaling = true;

  Result<Matrix, MlError> transform(MatrixView x) const;
};

// The percentiles are not range-checked: those outside [0, 100] clamp to the column's ends,
// and a low one above the high one gives a negative scale.
struct RobustScaler {
  bool with_centering = true;
  bool with_scaling = true;
  double quantile_range_low = 25.0;
  double quantile_range_high = 75.0;

  Result<FittedRobustScaler, MlError> fit(MatrixView x) const;
  Result<std::pair<FittedRobustScaler, Matrix>, MlError> fit_transform(MatrixView x) const;
  // {"quantile_range_high", "quantile_range_low": Float, "with_centering", "with_scaling": Bool}.
  ParamMap params() const;
};

struct FittedMaxAbsScaler {
  std::vector<double> max_abs;
  std::vector<double> scale;  // max_abs, an exact 0 taken as 1
  std::size_t n_features = 0;

  Result<Matrix, MlError> transform(MatrixView x) const;
};

struct MaxAbsScaler {
  Result<FittedMaxAbsScaler, MlError> fit(MatrixView x) const;
  Result<std::pair<FittedMaxAbsScaler, Matrix>, MlError> fit_transform(MatrixView x) const;
};

// The value at percent p of `sorted` (ascending) by linear interpolation between the order
// statistics around position (n - 1)·p/100; positions outside the column clamp to its ends.
// 0 for no values.
double percentile(const std::vector<double>& sorted, double p);

}  // namespace verided::ml::preprocessing
