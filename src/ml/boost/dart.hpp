// DART: gradient boosting with dropout of trees. Before each new tree a random subset of the
// existing trees is left out of the current prediction; the new tree is fitted to the
// pseudo-residuals of the reduced ensemble, then it and the dropped trees are reweighted so
// that the ensemble keeps its scale. Every tree carries its own weight (the learning rate is
// folded in). Plain configuration, immutable fitted model.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ml/boost/gbdt.hpp"

namespace verided::ml::boost {

struct DartRegressorConfig {
  GradientBoostingRegressorConfig base;  // every setting of the gradient boosting regressor
  double drop_rate = 0.1;  // chance of each existing tree to be dropped in an iteration
  double skip_drop = 0.5;  // chance of an iteration to drop nothing
  bool operator==(const DartRegressorConfig&) const = default;
};

class FittedDartRegressor final : public FittedModel {
 public:
  FittedDartRegressor(std::vector<tree::FittedRegressionTree> trees, std::vector<double> weights,
                      double init, std::size_t n_features)
      : trees_(std::move(trees)), weights_(std::move(weights)), init_(init),
        n_features_(n_features) {}

  // init plus each tree's weight times its prediction, trees in fitting order.
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;

  std::span<const tree::FittedRegressionTree> trees() const { return trees_; }
  std::span<const double> weights() const { return weights_; }
  double init() const { return init_; }
  std::size_t n_features() const { return n_features_; }

 private:
  std::vector<tree::FittedRegressionTree> trees_;
  std::vector<double> weights_;
  double init_;
  std::size_t n_features_;
};

// The checks of fit_gradient_boosting_regressor. Per iteration the draws come in this order:
// the skip draw; unless skipped and when trees exist, one draw per tree, plus one to pick a
// tree when none was dropped; then the row-sample shuffle.
Result<FittedDartRegressor, MlError> fit_dart_regressor(const DartRegressorConfig& config,
                                                        MatrixView x, VectorView y);

}  // namespace verided::ml::boost
