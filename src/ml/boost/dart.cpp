/*
 * Predicts with, and fits, a sum of regression trees whose weights keep changing while later trees
 * are added. An iteration picks the trees to drop, rebuilds the predictions f without them, fits a
 * tree to the pseudo-residuals at f, lets its leaves take their loss steps and then rescales the
 * weights. Trees, weights and cached outputs share one index, so they must grow together.
 */
#include "ml/boost/dart.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/saturating.hpp"
#include "internal/stages.hpp"

namespace verided::ml::boost {

namespace {

// The current predictions rebuild from every kept tree's output on the training rows; those
// outputs never change, so they are kept while they fit in this many values, and evaluated
// again beyond it.
constexpr std::size_t kCachedPredictionBudget = std::size_t{16} << 20;  // 128 MiB of doubles

}  // namespace

Result<std::vector<double>, MlError> FittedDartRegressor::predict(MatrixView x) const {
  if (x.cols != n_features_) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} features", n_features_),
                                              fmt::format("{} features", x.cols)));
  }
  std::vector<double> out(x.rows, init_);
  for (std::size_t t = 0; t < trees_.size(); ++t) {
    auto predicted = trees_[t].predict(x);
    if (!predicted) return unexpected(predicted.error());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] += weights_[t] * (*predicted)[i];
  }
  return out;
}

Result<FittedDartRegressor, MlError> fit_dart_regressor(const DartRegressorConfig& config,
                                                        MatrixView x, VectorView y) {
  const auto& base = config.base;
  if (auto ok = detail::check_regressor_fit(x, y, base.monotone_constraints, base.n_estimators,
                                            base.max_depth, base.min_samples_split);
      !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = x.rows;
  const double init = detail::initial_prediction(base.loss, y);
  // The check above has refused negative counts, so this cast cannot wrap to a huge one.
  const auto iterations = static_cast<std::size_t>(base.n_estimators);
  std::vector<tree::FittedRegressionTree> trees;
  std::vector<double> weights;
  trees.reserve(iterations);
  weights.reserve(iterations);
  auto rng = core::make_rng(base.random_state);
  detail::StageRows rows(x, base.subsample);
  const tree::TreeConfig tree_config{base.max_depth, base.min_samples_split};

  // Dividing the budget avoids overflow in iterations × n, and testing n == 0 first avoids a
  // division by zero. With 1000 rows, up to 16777 iterations are cached.
  const bool cache = n == 0 || iterations <= kCachedPredictionBudget / n;
  std::vector<std::vector<double>> outputs;  // per tree, on the training rows
  std::vector<double> f(n), r(n), scratch;
  std::vector<std::size_t> dropped;
  std::vector<char> is_dropped;
  for (std::size_t t = 0; t < iterations; ++t) {
    const std::size_t existing = trees.size();
    dropped.clear();
    // The skip draw comes first, even while no tree exists; testing existing before it would shift
    // the later draws for a given seed.
    if (!(detail::uniform_unit(rng) < config.skip_drop) && existing > 0) {
      for (std::size_t k = 0; k < existing; ++k) {
        if (detail::uniform_unit(rng) < config.drop_rate) dropped.push_back(k);
      }
      if (dropped.empty()) {
        const double u = detail::uniform_unit(rng);
        const auto j = verided::core::saturating_cast<std::uint64_t>(u * static_cast<double>(existing));
        // Five trees and u = 0.4 give index 2; the cap keeps the index valid should the product
        // reach existing.
        dropped.push_back(static_cast<std::size_t>(std::min<std::uint64_t>(j, existing - 1)));
      }
    }
    is_dropped.assign(existing, 0);
    for (std::size_t k : dropped) is_dropped[k] = 1;

    // Rebuilt from init each time, since the rescaling below changes the weights of earlier trees
    // and a running sum would go stale.
    std::fill(f.begin(), f.end(), init);
    for (std::size_t k = 0; k < existing; ++k) {
      if (is_dropped[k]) continue;
      std::vector<double> evaluated;
      if (!cache) {
        auto predicted = trees[k].predict(rows.full());
        if (!predicted) return unexpected(predicted.error());
        evaluated = std::move(*predicted);
      }
      const std::vector<double>& p = cache ? outputs[k] : evaluated;
      for (std::size_t i = 0; i < n; ++i) f[i] += weights[k] * p[i];
    }
    pseudo_residuals(base.loss, base.huber_delta, y, f, r);
    auto fitted = rows.fit_tree(tree_config, r, rng);
    if (!fitted) return unexpected(fitted.error());
    detail::take_loss_steps(*fitted, rows, base.loss, base.huber_delta, y, f, scratch);

    const double k = static_cast<double>(dropped.size());
    double weight = base.learning_rate;
    if (!dropped.empty()) {
      // With two dropped trees of weight 0.1 and a learning rate of 0.1, each falls to about 0.067
      // and the new tree gets about 0.033.
      for (std::size_t d : dropped) weights[d] *= k / (k + 1.0);
      weight = base.learning_rate / (k + 1.0);
    }
    if (cache) {
      // Evaluated after the leaf steps, so the cache holds what the finished tree returns.
      auto predicted = fitted->predict(rows.full());
      if (!predicted) return unexpected(predicted.error());
      outputs.push_back(std::move(*predicted));
    }
    weights.push_back(weight);
    trees.push_back(std::move(*fitted));
  }
  return FittedDartRegressor(std::move(trees), std::move(weights), init, x.cols);
}

}  // namespace verided::ml::boost
