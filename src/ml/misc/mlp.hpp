// Multilayer perceptrons: a fully connected feed-forward network of dense layers trained by
// mini-batch gradient descent or Adam, and the classifier and regressor estimators built on
// it. The fit's generator draws the initial weights (layer by layer, row order) and then one
// shuffle per epoch, so a seed and the data fix the trained network on any machine.
// Everything runs on the calling thread; fitted models only read their layers.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/rng.hpp"
#include "ml/misc/configs.hpp"

namespace verided::ml::misc {

enum class MlpHiddenActivation : std::uint8_t { Relu = 0, Tanh = 1, Logistic = 2 };
enum class MlpSolver : std::uint8_t { Sgd = 0, Adam = 1 };
// Logistic: every output unit through the logistic function. Plain: identity for one
// output unit, a row-wise softmax for two or more.
enum class MlpOutput : std::uint8_t { Logistic, Plain };
enum class MlpLoss : std::uint8_t { SquaredError, BinaryCrossEntropy, CategoricalCrossEntropy };

// "relu", "tanh", anything else logistic; "sgd", anything else Adam.
MlpHiddenActivation mlp_activation(const std::string& name);
MlpSolver mlp_solver(const std::string& name);

struct MlpLayer {
  core::Matrix weights;      // fan_in × fan_out; row i leaves input unit i
  std::vector<double> bias;  // fan_out
  bool operator==(const MlpLayer&) const = default;
};

struct MlpTrainSettings {
  std::optional<std::uint64_t> batch_size;  // none: min(n, 200); 0 acts as 1
  std::uint64_t max_iter = 200;
  double tol = 1e-4;
  double learning_rate_init = 0.001;
  double alpha = 1e-4;
  MlpSolver solver = MlpSolver::Adam;
  MlpHiddenActivation activation = MlpHiddenActivation::Relu;
};

namespace mlp {

// Glorot-uniform weights in ±sqrt(6 / (fan_in + fan_out)), zero bias.
MlpLayer init_layer(std::size_t fan_in, std::size_t fan_out, core::ChaChaRng& rng);
// The network's output for every row of x (x has the first layer's fan_in columns).
core::Matrix predict(const std::vector<MlpLayer>& layers, core::MatrixView x,
                     MlpHiddenActivation activation, MlpOutput output);
// Trains in place. Epochs stop at max_iter, or once more than ten epochs in a row have
// failed to bring the mean loss tol below the best so far. Returns the epochs run; Adam's
// squared gradients overflowing (rows far off unit scale) fail the fit with the Numerical
// error of check_fitted_finite, as the optimiser can take no further step.
Result<std::uint64_t, MlError> train(std::vector<MlpLayer>& layers, core::MatrixView x,
                                     core::MatrixView targets, const MlpTrainSettings& settings,
                                     MlpOutput output, MlpLoss loss, core::ChaChaRng& rng);
// Two classes: one column, 1.0 where the label is within 1e-10 of the larger class. More:
// one indicator column per class, set at the first class within 1e-10 of the label.
core::Matrix one_hot_targets(core::VectorView y, const std::vector<double>& classes);

}  // namespace mlp

struct FittedMLPClassifier final : core::FittedModel {
  std::vector<MlpLayer> layers;
  std::vector<double> classes;  // ascending
  std::size_t n_features = 0;
  MlpHiddenActivation activation = MlpHiddenActivation::Relu;

  // One column per class in ascending order; for two classes [1 - p, p].
  std::optional<Result<core::Matrix, MlError>> class_probabilities(core::MatrixView x) const override { return predict_proba(x); }
  Result<core::Matrix, MlError> predict_proba(core::MatrixView x) const;
  std::optional<Result<std::vector<double>, MlError>> binary_scores(core::MatrixView x) const override {
    return core::greater_class_column(predict_proba(x));
  }
  bool binary_scores_are_shares() const override { return true; }
  // The first column of greatest probability.
  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override;
  Result<void, MlError> check_fitted_values() const override { return core::check_record_finite(*this); }
};

struct FittedMLPRegressor final : core::FittedModel {
  std::vector<MlpLayer> layers;
  std::size_t n_features = 0;
  MlpHiddenActivation activation = MlpHiddenActivation::Relu;

  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override;
  Result<void, MlError> check_fitted_values() const override { return core::check_record_finite(*this); }
};

// Checks in this order: check_x_y, check_finite(x), hidden_layer_sizes empty ("must have at
// least one hidden layer") or with a 0 ("layer {} has size 0"), alpha < 0, learning_rate_init
// <= 0, max_iter negative; the classifier then needs two distinct labels.
Result<FittedMLPClassifier, MlError> fit_mlp_classifier(const MlpConfig& config, core::MatrixView x,
                                                        core::VectorView y);
Result<FittedMLPRegressor, MlError> fit_mlp_regressor(const MlpConfig& config, core::MatrixView x,
                                                      core::VectorView y);

}  // namespace verided::ml::misc
