/*
 * Fits and evaluates an additive model that starts from a constant and adds one shrunken tree per
 * stage. The training predictions f link the stages: the residuals are taken from f, a tree is
 * fitted to them, its leaves are adjusted, and its output then moves f for the next stage.
 */
#include "ml/boost/gbdt.hpp"

#include <fmt/format.h>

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

Result<FittedGradientBoostingRegressor, MlError> fit_gradient_boosting_regressor(
    const GradientBoostingRegressorConfig& config, MatrixView x, VectorView y) {
  if (auto ok = detail::check_regressor_fit(x, y, config.monotone_constraints,
                                            config.n_estimators, config.max_depth,
                                            config.min_samples_split);
      !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = x.rows;
  const double init = detail::initial_prediction(config.loss, y);
  // With zero stages the model is just init, which predict then returns for each row.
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
    // Must run before the tree is evaluated, and while f still holds the predictions the residuals
    // came from.
    detail::take_loss_steps(*fitted, rows, config.loss, config.huber_delta, y, f, scratch);
    auto predicted = fitted->predict(rows.full());
    if (!predicted) return unexpected(predicted.error());
    // Updates every training row, whatever the subsample. For squared error with y = 10, f = 5 and
    // rate 0.1, a leaf value of 5 moves f to 5.5, leaving a residual of 4.5.
    for (std::size_t i = 0; i < n; ++i) f[i] += config.learning_rate * (*predicted)[i];
    trees.push_back(std::move(*fitted));
  }
  return FittedGradientBoostingRegressor(std::move(trees), config.learning_rate, init, x.cols);
}

}  // namespace verided::ml::boost
