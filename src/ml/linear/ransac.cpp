/*
 * Fits ordinary least squares to small shuffled subsets, scores each candidate on the whole
 * training set, then refits on the rows the best one accepted. Only the inlier mask and its count
 * survive a trial; the candidate's coefficients are discarded, so the returned model comes from
 * the final refit. A failed trial is skipped, while a failure of the refit is returned to the
 * caller.
 */
#include "ml/linear/ransac.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/internal/record_model.hpp"
#include "ml/linear/ordinary_least_squares.hpp"
#include "ml/linear/records.hpp"
#include "ml/linear/robust.hpp"
#include "ml/linear/sgd_classifier.hpp"

namespace verided::ml::linear {

Result<std::vector<double>, MlError> predict(const FittedRANSACRegressor& model, MatrixView x) {
  return predict_linear(model.coef, model.intercept, model.n_features, x);
}

namespace robust {

namespace {

// 3 × the upper middle of the absolute deviations from the mean (for an even count the
// upper of the two middle values, not their mean), at least 3e-10.
double default_threshold(VectorView y) {
  const std::size_t n = y.size;
  double mean = 0.0;
  for (std::size_t i = 0; i < n; ++i) mean += y[i];
  mean /= static_cast<double>(n);
  std::vector<double> deviations(n);
  for (std::size_t i = 0; i < n; ++i) deviations[i] = std::abs(y[i] - mean);
  sort_ascending(deviations);
  // Needs at least one value. For y = 1, 2, 3, 10 the mean is 4, the sorted deviations are 1, 2,
  // 3, 6, index 4 / 2 picks 3 and the threshold becomes 9.
  const double middle = deviations[n / 2];
  // Without the floor a constant y would give a threshold of 0, and mere rounding in a prediction
  // would make its samples outliers.
  return 3.0 * (middle < 1e-10 ? 1e-10 : middle);
}

// Rows `indices` of x and entries of y, in that order.
void gather(MatrixView x, VectorView y, std::span<const std::size_t> indices, Matrix& rows,
            std::vector<double>& targets) {
  rows = Matrix(indices.size(), x.cols);
  targets.resize(indices.size());
  for (std::size_t r = 0; r < indices.size(); ++r) {
    for (std::size_t j = 0; j < x.cols; ++j) rows(r, j) = x(indices[r], j);
    targets[r] = y[indices[r]];
  }
}

}  // namespace

Result<FittedRANSACRegressor, MlError> fit_ransac(const RANSACRegressorConfig& config,
                                                  MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(ok.error());
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  // Must come before the cast to unsigned below, which would turn a negative count into a huge
  // number of trials.
  if (auto ok = core::check_count("max_trials", config.max_trials); !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = x.rows;
  const std::int64_t wanted =
      config.min_samples ? *config.min_samples : static_cast<std::int64_t>(x.cols) + 1;
  // The lower bound is applied while the value is still signed: a min_samples of -2 gives 1, where
  // casting first would wrap and then be cut to n.
  const std::size_t subset =
      std::min(n, static_cast<std::size_t>(std::max<std::int64_t>(1, wanted)));
  const double threshold =
      config.residual_threshold ? *config.residual_threshold : default_threshold(y);
  const LinearRegressionConfig least_squares{config.fit_intercept};
  const auto trials = static_cast<std::uint64_t>(config.max_trials);

  auto rng = core::make_rng(config.random_state);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<bool> best_mask(n, false), mask(n);
  std::size_t best_count = 0;
  Matrix rows;
  std::vector<double> targets;
  for (std::uint64_t t = 0; t < trials; ++t) {
    sgd::shuffle(rng, order);
    gather(x, y, std::span<const std::size_t>(order).first(subset), rows, targets);
    auto candidate = fit_ordinary_least_squares(least_squares, rows, targets, {});
    if (!candidate) continue;
    auto predicted = predict(*candidate, x);
    if (!predicted) continue;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      mask[i] = std::abs(y[i] - (*predicted)[i]) <= threshold;  // a NaN residual is out
      count += mask[i] ? 1 : 0;
    }
    if (count > best_count) {
      best_count = count;
      // Copied, not moved, because the next trial writes into mask by index and needs it to keep
      // its n entries.
      best_mask = mask;
    }
  }
  // A candidate can miss even its own subset when the threshold is tight: with a subset of 4, a
  // best count of 3 fails here. Zero trials leave the count at 0 and end here too.
  if (best_count < subset) {
    return unexpected(
        MlError::convergence_failed(trials, "RANSAC could not find a valid consensus set"));
  }

  std::vector<std::size_t> inliers;
  inliers.reserve(best_count);
  for (std::size_t i = 0; i < n; ++i) {
    if (best_mask[i]) inliers.push_back(i);
  }
  gather(x, y, inliers, rows, targets);
  auto final_fit = fit_ordinary_least_squares(least_squares, rows, targets, {});
  if (!final_fit) return unexpected(final_fit.error());
  FittedRANSACRegressor fitted;
  // The mask is the winning candidate's and is not recomputed after the refit, so a marked sample
  // may lie beyond the threshold of the final coefficients.
  fitted.inlier_mask = std::move(best_mask);
  fitted.coef = std::move(final_fit->coef);
  fitted.intercept = final_fit->intercept;
  fitted.n_trials = trials;
  fitted.n_features = x.cols;
  return fitted;
}

}  // namespace robust

// This fit takes no sample weights: the options are dropped.
FitResult fit_model(const RANSACRegressorConfig& config, MatrixView x, VectorView y,
                    const FitOptions&) {
  return internal::boxed(robust::fit_ransac(config, x, y));
}

}  // namespace verided::ml::linear
