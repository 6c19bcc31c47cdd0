#include "ml/decomposition/incremental_pca.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/decomposition/internal/dense.hpp"
#include "ml/linalg/decomposition.hpp"
#include "ml/linalg/randomized_svd.hpp"

namespace verided::ml::decomposition {

namespace {

using internal::RowMajor;

MatrixView row_block(MatrixView x, std::size_t start, std::size_t stop) {
  return {x.data + static_cast<std::ptrdiff_t>(start) * x.row_stride, stop - start, x.cols,
          x.row_stride, x.col_stride};
}

// The end of the batch that starts at `start`: `step` rows on, or the end of the data when
// fewer than `components` rows would be left after it. A tail that short would be merged
// into axes it cannot span, so it joins the batch before it, as the reference's batching does.
std::size_t batch_stop(std::size_t start, std::size_t step, std::size_t rows, std::size_t components) {
  const std::size_t left = rows - start;
  return left - std::min(step, left) < components ? rows : start + step;
}

}  // namespace

Result<FittedIncrementalPCA, MlError> IncrementalPCA::fit(MatrixView x) const {
  if (auto finite = core::check_finite(x); !finite) return unexpected(finite.error());
  if (x.rows < 2) {
    return unexpected(MlError::invalid_input("IncrementalPCA requires at least 2 samples"));
  }
  if (n_components > x.cols) {
    return unexpected(MlError::invalid_parameter(
        "n_components", fmt::format("must be <= n_features ({}), got {}", x.cols, n_components)));
  }
  // A batch of 0 rows would never advance through the data.
  if (batch_size && *batch_size == 0) {
    return unexpected(MlError::invalid_parameter("batch_size", "must be >= 1"));
  }
  FittedIncrementalPCA state;
  state.components = Matrix(n_components, x.cols);
  state.explained_variance.assign(n_components, 0.0);
  state.singular_values.assign(n_components, 0.0);
  state.mean.assign(x.cols, 0.0);
  state.n_features = x.cols;
  state.n_components = n_components;
  state.whiten = whiten;
  // Without a batch size the rows go in batches of five times the column count, as the
  // reference's estimator does, so both give the same components by default.
  const std::size_t step = batch_size.value_or(5 * x.cols);
  for (std::size_t start = 0; start < x.rows;) {
    const std::size_t stop = batch_stop(start, step, x.rows, n_components);
    if (auto merged = partial_fit(state, row_block(x, start, stop)); !merged) {
      return unexpected(merged.error());
    }
    start = stop;
  }
  return state;
}

Result<void, MlError> IncrementalPCA::partial_fit(FittedIncrementalPCA& state, MatrixView x) {
  if (auto finite = core::check_finite(x); !finite) return unexpected(finite.error());
  if (x.rows == 0) return {};
  const std::size_t n_seen = state.n_samples_seen;
  if (n_seen > 0) {
    if (auto shape = internal::check_features(state.n_features, x.cols); !shape) {
      return unexpected(shape.error());
    }
  }
  const std::size_t n_batch = x.rows, total = n_seen + n_batch;
  const RowMajor batch = internal::to_row_major(x);
  const std::vector<double> batch_mean = internal::column_means(batch);
  std::vector<double> mean(x.cols);
  RowMajor stacked;
  if (n_seen == 0) {
    mean = batch_mean;
    stacked = batch;
    stacked.rowwise() -= internal::map_of(mean);
  } else {
    const auto old_rows = static_cast<Eigen::Index>(state.singular_values.size());
    const auto cols = static_cast<Eigen::Index>(x.cols);
    stacked.resize(old_rows + static_cast<Eigen::Index>(n_batch) + 1, cols);
    for (Eigen::Index i = 0; i < old_rows; ++i) {
      for (Eigen::Index j = 0; j < cols; ++j) {
        stacked(i, j) = state.singular_values[static_cast<std::size_t>(i)] *
                        state.components(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
      }
    }
    stacked.middleRows(old_rows, static_cast<Eigen::Index>(n_batch)) =
        batch.rowwise() - internal::map_of(batch_mean);
    const double shift = std::sqrt(static_cast<double>(n_seen) * static_cast<double>(n_batch) /
                                   static_cast<double>(total));
    for (std::size_t j = 0; j < x.cols; ++j) {
      stacked(stacked.rows() - 1, static_cast<Eigen::Index>(j)) =
          shift * (state.mean[j] - batch_mean[j]);
      mean[j] = (static_cast<double>(n_seen) * state.mean[j] +
                 static_cast<double>(n_batch) * batch_mean[j]) /
                static_cast<double>(total);
    }
  }
  auto svd = linalg::svd(internal::view_of(stacked));
  if (!svd) return unexpected(svd.error());

  const std::size_t k = state.n_components, g = std::min(svd->s.size(), k);
  const double divisor = total > 1 ? static_cast<double>(total - 1) : 1.0;
  Matrix components(g, x.cols);
  std::vector<double> singular(svd->s.begin(), svd->s.begin() + static_cast<std::ptrdiff_t>(g));
  std::vector<double> variance(k, 0.0);
  for (std::size_t i = 0; i < g; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) components(i, j) = svd->vt(i, j);
    variance[i] = singular[i] * singular[i] / divisor;
  }
  // Each merge flips, as the reference's does: the next merge starts from these rows.
  linalg::flip_rows_by_peak(components);
  state.components = std::move(components);
  state.singular_values = std::move(singular);
  state.explained_variance = std::move(variance);
  state.mean = std::move(mean);
  state.n_features = x.cols;
  state.n_samples_seen = total;
  return {};
}

Result<Matrix, MlError> IncrementalPCA::transform(const FittedIncrementalPCA& state, MatrixView x) {
  if (auto shape = internal::check_features(state.n_features, x.cols); !shape) {
    return unexpected(shape.error());
  }
  RowMajor centred = internal::to_row_major(x);
  centred.rowwise() -= internal::map_of(state.mean);
  RowMajor projected = centred * internal::map_of(state.components).transpose();
  if (state.whiten) {
    for (Eigen::Index j = 0; j < projected.cols(); ++j) {
      const double variance = state.explained_variance[static_cast<std::size_t>(j)];
      // A component without variance has nothing to whiten; any other is scaled to unit
      // variance at any scale of the rows (an absolute floor zeroed rows of 1e-10).
      projected.col(j) *= variance > 0.0 ? 1.0 / std::sqrt(variance) : 0.0;
    }
  }
  return internal::to_matrix(projected);
}

ParamMap IncrementalPCA::params() const {
  return {{"n_components", verided::core::saturating_narrow<std::int64_t>(n_components)},
          {"whiten", whiten}};
}

}  // namespace verided::ml::decomposition
