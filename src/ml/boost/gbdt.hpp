// Classic gradient boosting for regression: an additive model of shallow CART regression
// trees, each fitted to the negative gradient (pseudo-residuals) of the loss at the current
// predictions and added with a fixed shrinkage. For the absolute and Huber losses the tree
// only chooses the regions: each leaf then takes the step that minimises the loss over its
// rows (the median of y − F, or the Huber step from it), and the start is the median of y. The configuration is a plain value; a fit
// returns an immutable model that any thread may predict with. Also home of the pieces the
// DART regressor and the boosting classifier share: the loss, the pseudo-residuals, the
// row-sample size and the row selection of one stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/rng.hpp"
#include "ml/tree/decision_tree.hpp"

namespace verided::ml::boost {

using core::FittedModel;
using core::Matrix;
using core::MatrixView;
using core::MlError;
using core::ParamMap;
using core::VectorView;

enum class GbLoss : std::uint8_t { SquaredError, AbsoluteError, Huber };

// Counts are kept signed, as the parameter maps deliver them, so that fit can refuse a
// negative one instead of reading it as a huge unsigned count.
struct GradientBoostingRegressorConfig {
  std::optional<std::uint64_t> random_state;
  GbLoss loss = GbLoss::SquaredError;
  // Only read for the Huber loss. No constructor sets it; 1.0 is the usual clipping point
  // and keeps a Huber fit well defined.
  double huber_delta = 1.0;
  // One entry per feature; only the count is checked, the trees do not use them.
  std::optional<std::vector<std::int8_t>> monotone_constraints;
  std::int64_t n_estimators = 100;
  double learning_rate = 0.1;
  std::int64_t max_depth = 3;
  std::int64_t min_samples_split = 2;
  double subsample = 1.0;
  bool operator==(const GradientBoostingRegressorConfig&) const = default;
};

class FittedGradientBoostingRegressor final : public FittedModel {
 public:
  FittedGradientBoostingRegressor(std::vector<tree::FittedRegressionTree> trees,
                                  double learning_rate, double init, std::size_t n_features)
      : trees_(std::move(trees)), learning_rate_(learning_rate), init_(init),
        n_features_(n_features) {}

  // init plus learning_rate times every tree's prediction, trees in stage order.
  // ShapeMismatch "{} features" / "{} features" for another column count.
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;

  std::span<const tree::FittedRegressionTree> trees() const { return trees_; }
  double learning_rate() const { return learning_rate_; }
  double init() const { return init_; }
  std::size_t n_features() const { return n_features_; }

 private:
  std::vector<tree::FittedRegressionTree> trees_;  // unscaled, one per stage
  double learning_rate_;
  double init_;  // the training targets' mean (squared error) or median (the other losses)
  std::size_t n_features_;
};

// check_x_y, the monotone-constraint count ("monotone_constraints", "length {} does not
// match n_features {}"), then the counts (n_estimators, max_depth, min_samples_split must
// not be negative). Tree errors end the fit unchanged.
Result<FittedGradientBoostingRegressor, MlError> fit_gradient_boosting_regressor(
    const GradientBoostingRegressorConfig& config, MatrixView x, VectorView y);

// ---- shared by the classic boosting fits ----

// r[i] from y[i] and f[i] alone: the residual, its sign (0 on ties and NaN), or the residual
// clipped to ±delta (NaN stays NaN).
void pseudo_residuals(GbLoss loss, double huber_delta, VectorView y, std::span<const double> f,
                      std::span<double> r);

// n × subsample rounded half away from zero, saturated (negative or NaN gives 0), then
// kept within [1, n].
std::size_t row_sample_size(std::size_t n, double subsample);

}  // namespace verided::ml::boost
