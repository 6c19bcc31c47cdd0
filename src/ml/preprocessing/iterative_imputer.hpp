// IterativeImputer: fills the missing cells of a dense matrix by rounds of per-column linear
// regressions on all other columns, starting from a column mean (or median) fill, until the
// fill changes by less than tol or max_iter rounds have run. The regressions are a small
// least-squares solve of the centred normal equations with a 1e-8 ridge. Missing cells as
// the other imputers define them (NaN under a NaN marker, else within 2^-52 of the
// marker). Plain values, safe to read from several threads at once.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::preprocessing {

using core::Matrix;
using core::MatrixView;
using core::MlError;

enum class InitialStrategy { Mean, Median };

// The regression of one column on the others.
struct ColumnModel {
  std::vector<std::size_t> feature_indices;  // every column but the target, ascending
  std::vector<double> coef;
  double intercept = 0.0;
};

struct FittedIterativeImputer {
  std::vector<std::optional<ColumnModel>> models;  // one slot per column
  std::vector<double> statistics;                  // the initial fill
  double missing_value = std::nan("");
  std::size_t n_features = 0;
  std::size_t max_iter = 10;
  double tol = 1e-3;

  // Starts from the initial fill and repeats the fitted regressions (no refit) for up to
  // max_iter rounds, stopping when a round changes no cell by tol or more. ShapeMismatch
  // "{} features" for another column count.
  Result<Matrix, MlError> transform(MatrixView x) const;
};

struct IterativeImputer {
  std::size_t max_iter = 10;
  double tol = 1e-3;
  double missing_value = std::nan("");
  InitialStrategy initial_strategy = InitialStrategy::Mean;

  // InvalidInput "all values in feature {} are missing" for the first column without a
  // present value (so also for a matrix without rows). Columns with fewer than two
  // present values are never regressed. Reaching max_iter is not an error.
  Result<FittedIterativeImputer, MlError> fit(MatrixView x) const;
};

}  // namespace verided::ml::preprocessing
