/*
 * Fits the leading singular directions of uncentred data with a seeded randomized SVD and projects
 * rows onto them. fit checks the input, runs the decomposition, fixes the sign of each axis and
 * derives the variances from the singular values; transform needs only that fitted value and a
 * matrix with the same column count. Neither subtracts a mean, so both work from the same origin.
 */
#include "ml/decomposition/truncated_svd.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/decomposition/internal/dense.hpp"
#include "ml/linalg/randomized_svd.hpp"

namespace verided::ml::decomposition {

namespace {

double largest_magnitude(MatrixView x) {
  double largest = 0.0;
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) largest = std::max(largest, std::abs(x(i, j)));
  }
  return largest;
}

}  // namespace

Result<FittedTruncatedSVD, MlError> TruncatedSVD::fit(MatrixView x) const {
  if (auto finite = core::check_finite(x); !finite) return unexpected(finite.error());
  if (n_components == 0)
    return unexpected(MlError::invalid_parameter("n_components", "must be >= 1"));
  // With no rows or no columns the limit is 0, so this check and the one above together refuse any
  // n_components.
  const std::size_t limit = std::min(x.rows, x.cols);
  if (n_components > limit) {
    return unexpected(MlError::invalid_parameter(
        "n_components",
        fmt::format("must be <= min(n_samples, n_features) = {}, got {}", limit, n_components)));
  }
  auto rng = core::make_rng(random_state);
  auto svd = linalg::randomized_svd(x, n_components, n_oversamples, n_iter, rng);
  if (!svd) return unexpected(svd.error());

  FittedTruncatedSVD fitted;
  fitted.components = std::move(svd->vt);
  // Only the right factor is kept, so a row's sign can change here without a matching change
  // elsewhere.
  linalg::flip_rows_by_peak(fitted.components);
  fitted.singular_values = std::move(svd->s);
  const double divisor = x.rows > 1 ? static_cast<double>(x.rows - 1) : 1.0;
  // The ratios s² / Σx² are taken on values divided by the largest |x|: on rows of 1e154
  // both squares overflow, while their ratio is still a fraction of 1.
  const double unit = largest_magnitude(x);
  double sum_of_squares = 0.0;
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) {
      // All-zero data has unit 0; the guard avoids 0 / 0 and lets the ratios come out as 0.
      const double v = unit > 0.0 ? x(i, j) / unit : 0.0;
      sum_of_squares += v * v;
    }
  }
  // For the single row (3, 4), s = 5 and unit = 4: sum_of_squares is 0.5625 + 1 = 1.5625, share is
  // 1.25 and the ratio is 1, while explained_variance is 25 / 1 = 25.
  for (double s : fitted.singular_values) {
    fitted.explained_variance.push_back(s * s / divisor);
    const double share = unit > 0.0 ? s / unit : 0.0;
    fitted.explained_variance_ratio.push_back(sum_of_squares > 0.0 ? share * share / sum_of_squares : 0.0);
  }
  fitted.n_features = x.cols;
  return fitted;
}

Result<Matrix, MlError> TruncatedSVD::transform(const FittedTruncatedSVD& fitted, MatrixView x) {
  if (auto shape = internal::check_features(fitted.n_features, x.cols); !shape) {
    return unexpected(shape.error());
  }
  const internal::RowMajor rows = internal::to_row_major(x);
  return internal::to_matrix(rows * internal::map_of(fitted.components).transpose());
}

ParamMap TruncatedSVD::params() const {
  using verided::core::saturating_narrow;
  return {{"n_components", saturating_narrow<std::int64_t>(n_components)},
          {"n_iter", saturating_narrow<std::int64_t>(n_iter)},
          {"n_oversamples", saturating_narrow<std::int64_t>(n_oversamples)}};
}

}  // namespace verided::ml::decomposition
