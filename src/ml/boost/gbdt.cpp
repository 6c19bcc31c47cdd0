#include "ml/boost/gbdt.hpp"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "internal/stages.hpp"

namespace verided::ml::boost {

Result<std::vector<double>, MlError> FittedGradientBoostingRegressor::predict(MatrixView x) const {
  if (x.cols != n_features_) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} features", n_features_),
                                              fmt::format("{} features", x.cols)));
  }
  std::vector<double> out(x.rows, init_);
  for (const auto& tree : trees_) {
    auto predicted = tree.predict(x);
    if (!predicted) return unexpected(predicted.error());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] += learning_rate_ * (*predicted)[i];
  }
  return out;
}

namespace {

// The best constant for the loss: the mean for squared error, the median for the absolute
// and Huber losses, which the mean would pull towards outliers.
double initial_prediction(GbLoss loss, VectorView y) {
  if (loss == GbLoss::SquaredError) return detail::mean_of(y);
  std::vector<double> values(y.size);
  for (std::size_t i = 0; i < y.size; ++i) values[i] = y[i];
  return detail::median_of(values);
}

// The step that minimises the loss over one leaf's rows, given y − F at each row: the
// tree's own mean for squared error; the median for the absolute loss (its sign residuals
// carry no size); for Huber, the median plus the mean of the deviations from it clipped to
// ±delta (one step towards the Huber minimiser from a robust start).
double leaf_step(GbLoss loss, double huber_delta, std::span<const std::size_t> leaf,
                 VectorView y, std::span<const double> f, std::vector<double>& scratch) {
  scratch.clear();
  for (std::size_t i : leaf) scratch.push_back(y[i] - f[i]);
  // The lower middle value on even counts, as the reference's leaves take it.
  const double median = detail::median_of(scratch, /*lower=*/true);
  if (loss == GbLoss::AbsoluteError) return median;
  double clipped = 0.0;
  for (std::size_t i : leaf) {
    const double d = y[i] - f[i] - median;
    clipped += std::abs(d) <= huber_delta ? d : std::copysign(huber_delta, d);
  }
  return median + clipped / static_cast<double>(leaf.size());
}

}  // namespace

Result<FittedGradientBoostingRegressor, MlError> fit_gradient_boosting_regressor(
    const GradientBoostingRegressorConfig& config, MatrixView x, VectorView y) {
  if (auto ok = detail::check_regressor_fit(x, y, config.monotone_constraints,
                                            config.n_estimators, config.max_depth,
                                            config.min_samples_split);
      !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = x.rows;
  const double init = initial_prediction(config.loss, y);
  std::vector<double> f(n, init), r(n), scratch;
  const auto stages = static_cast<std::size_t>(config.n_estimators);
  std::vector<tree::FittedRegressionTree> trees;
  trees.reserve(stages);
  auto rng = core::make_rng(config.random_state);
  detail::StageRows rows(x, config.subsample);
  const tree::TreeConfig tree_config{config.max_depth, config.min_samples_split};
  for (std::size_t s = 0; s < stages; ++s) {
    pseudo_residuals(config.loss, config.huber_delta, y, f, r);
    auto fitted = rows.fit_tree(tree_config, r, rng);
    if (!fitted) return unexpected(fitted.error());
    if (config.loss != GbLoss::SquaredError) {
      *fitted = detail::with_leaf_steps(*fitted, rows.full(), rows.stage_rows(),
                                        [&](std::span<const std::size_t> leaf) {
                                          return leaf_step(config.loss, config.huber_delta, leaf,
                                                           y, f, scratch);
                                        });
    }
    auto predicted = fitted->predict(rows.full());
    if (!predicted) return unexpected(predicted.error());
    for (std::size_t i = 0; i < n; ++i) f[i] += config.learning_rate * (*predicted)[i];
    trees.push_back(std::move(*fitted));
  }
  return FittedGradientBoostingRegressor(std::move(trees), config.learning_rate, init, x.cols);
}

}  // namespace verided::ml::boost
