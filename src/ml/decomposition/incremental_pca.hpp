// IncrementalPCA: principal components merged batch by batch. Each batch joins a running
// state (mean, singular values, components) through one SVD of a small stacked matrix, so
// data can be fed in pieces; the state projects new rows, optionally whitened. Fit and
// transform are pure functions; partial_fit changes the state it is given and needs
// exclusive access to it.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::decomposition {

using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::ParamMap;

struct FittedIncrementalPCA {
  // g × n_features, g <= n_components; each row's entry of largest magnitude is positive.
  Matrix components;
  std::vector<double> explained_variance;  // n_components values, zeros beyond g
  std::vector<double> singular_values;     // g values; they seed the next merge
  std::vector<double> mean;                // running column mean
  std::size_t n_samples_seen = 0;
  std::size_t n_features = 0;
  std::size_t n_components = 0;
  bool whiten = false;
};

struct IncrementalPCA {
  std::size_t n_components = 2;
  std::optional<std::size_t> batch_size;  // absent: 5 × n_features rows per batch
  bool whiten = false;

  // check_finite; at least 2 rows ("IncrementalPCA requires at least 2 samples");
  // n_components <= n_features; a batch_size of 0 refused ("must be >= 1"). Then the rows
  // are merged in batches of batch_size, or of 5 × n_features rows when it is absent, into
  // a fresh state; the last batch may be shorter, and a tail of fewer than n_components rows
  // joins the batch before it.
  Result<FittedIncrementalPCA, MlError> fit(MatrixView x) const;

  // Merges batch x into `state`. An empty batch changes nothing. A non-empty batch of
  // another column count is refused ("{} features"). The first batch is the SVD of x
  // centred on its mean; a later one is the SVD of diag(s)·V stacked over x − mean(x) and
  // the mean-shift row sqrt(n_seen·n_b / N)·(old mean − mean(x)), which is the exact
  // scatter of all rows merged so far; explained variance s² / (N − 1). The state is
  // changed only once everything is computed: on any error it is left as it was.
  static Result<void, MlError> partial_fit(FittedIncrementalPCA& state, MatrixView x);

  // (x − mean)·componentsᵀ, n_rows × g; with whiten each column j divided by
  // sqrt(explained_variance[j]) when that is above 1e-15, else zeroed.
  static Result<Matrix, MlError> transform(const FittedIncrementalPCA& state, MatrixView x);

  // {"n_components": Int, "whiten": Bool}.
  ParamMap params() const;
};

}  // namespace verided::ml::decomposition
