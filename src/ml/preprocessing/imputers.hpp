// The imputers that fill missing cells of a dense matrix column by column: SimpleImputer (one
// learned statistic per column) and KNNImputer (the average of the nearest training rows
// under a Euclidean distance over the coordinates both rows have). A cell is missing when
// it is NaN under a NaN marker, otherwise when it lies within 2^-52 of the marker; every
// other cell, infinities included, is present. Configurations and fitted states are plain
// values, never changed after they are made, safe to read from several threads at once.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::preprocessing {

using core::Matrix;
using core::MatrixView;
using core::MlError;

enum class ImputeStrategy { Mean, Median, MostFrequent, Constant };

struct FittedSimpleImputer {
  std::vector<double> statistics;  // the fill value of each column (NaN for an empty one)
  double missing_value = std::nan("");
  std::size_t n_features = 0;
  bool add_indicator = false;
  std::vector<std::size_t> empty_features;  // ascending: the columns fit saw no value of

  // A copy of x with each missing cell set to its column's statistic and the empty features
  // left out, as the reference does; with add_indicator followed by d indicator columns (1
  // where the cell was missing), one for every feature. ShapeMismatch "{} features" for
  // another column count.
  Result<Matrix, MlError> transform(MatrixView x) const;
};

struct SimpleImputer {
  ImputeStrategy strategy = ImputeStrategy::Mean;
  double fill_value = 0.0;  // the Constant strategy's value
  double missing_value = std::nan("");
  bool add_indicator = false;

  // Mean: sum of the present values over their count. Median: the middle of the sorted
  // present values (the mean of the two middle ones for an even count). MostFrequent: the
  // value (by bit pattern, so -0 and 0 differ) seen most often, the smallest of several
  // equally frequent ones. Constant: fill_value. A column without present values, under
  // every strategy, is an empty feature that transform leaves out. Infinities take part in
  // the statistics. InvalidInput "X has 0 samples" for a matrix without rows.
  Result<FittedSimpleImputer, MlError> fit(MatrixView x) const;
};

struct FittedKNNImputer {
  Matrix training_rows;  // missing cells included
  std::size_t n_neighbors = 5;
  double missing_value = std::nan("");
  std::size_t n_features = 0;
  bool weight_by_distance = false;
  std::vector<std::size_t> empty_features;  // ascending: the columns no training row has

  // Each missing cell takes the (weighted) mean of its column over the n_neighbors nearest
  // training rows that have that column. The distance to a training row is sqrt(d/k · Σ
  // squared differences) over the k coordinates both rows have; a row sharing none is at
  // an unknown distance, ranked last and weighted 0; ties keep training order. With
  // distance weights a donor at distance 0 takes all the weight. When no donor shares a
  // coordinate, the cell is the column's mean over the training rows. The empty features
  // (no training row has them) are left out, as the reference does. ShapeMismatch "{}
  // features" for another column count.
  Result<Matrix, MlError> transform(MatrixView x) const;
};

struct KNNImputer {
  std::size_t n_neighbors = 5;
  double missing_value = std::nan("");
  bool weight_by_distance = false;  // 1/distance, 1e15 at distance 0

  // InvalidParameter "n_neighbors": "must be >= 1", then "must be <= n_samples ({}), got
  // {}". Keeps a copy of x.
  Result<FittedKNNImputer, MlError> fit(MatrixView x) const;
};

}  // namespace verided::ml::preprocessing
