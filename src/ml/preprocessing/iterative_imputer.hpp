// IterativeImputer: fills the missing cells of a dense matrix by rounds of per-column
// regressions on all other columns, starting from a column mean (or median) fill, as the
// reference does: each round regresses every column with missing cells, fewest missing
// first, on the others with a Bayesian ridge, and clips what it predicts to the range the
// column's observed values span (the per-column regressions of collinear columns otherwise
// extrapolate far outside it). Rounds stop once no cell changed by tol times the largest
// observed magnitude, or after max_iter. A column with no observed value is left out, as
// the other imputers leave it. Missing cells as the other imputers define them (NaN under a
// NaN marker, else within 2^-52 of the marker). Plain values, safe to read from several
// threads at once.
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

// The regression of one column on the others, as one step of a round.
struct ColumnModel {
  std::size_t target = 0;                    // the column it fills, among the kept ones
  std::vector<std::size_t> feature_indices;  // every other kept column, ascending
  std::vector<double> coef;
  double intercept = 0.0;
};

struct FittedIterativeImputer {
  std::vector<ColumnModel> sequence;          // every round's steps, in the order fit ran them
  std::vector<double> statistics;             // the initial fill of each kept column
  std::vector<double> lower, upper;           // each kept column's observed range
  std::vector<std::size_t> kept;              // the columns fit saw a value of, ascending
  double missing_value = std::nan("");
  std::size_t n_features = 0;
  std::size_t n_iter = 0;  // the rounds fit ran

  // The kept columns of x from the initial fill, then every step of the sequence in order,
  // each prediction clipped to its column's range: the rounds fit ran, replayed.
  // ShapeMismatch "{} features" for another column count.
  Result<Matrix, MlError> transform(MatrixView x) const;
};

struct IterativeImputer {
  std::size_t max_iter = 10;
  double tol = 1e-3;
  double missing_value = std::nan("");
  InitialStrategy initial_strategy = InitialStrategy::Mean;

  // InvalidInput "X has 0 samples" for a matrix without rows. Reaching max_iter is not an
  // error.
  Result<FittedIterativeImputer, MlError> fit(MatrixView x) const;
};

}  // namespace verided::ml::preprocessing
