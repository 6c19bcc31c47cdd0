// The contracts every estimator of the ML library is reached through. An Estimator is an
// immutable configuration that can be fitted, inspected and re-parameterised; a FittedModel
// is what fit trains, and predicts. Model selection, pipelines, ensembles, the engine and
// the bindings hold estimators only through these interfaces. Every operation takes the
// object read-only and implementations keep no mutable state, so one object may be used
// from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/fit_options.hpp"
#include "ml/core/fitted_finite.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/param.hpp"

namespace verided::ml::core {

// One byte on the wire and in the registry; no estimator uses 2.
enum class EstimatorKind : std::uint8_t {
  Classifier = 0,
  Regressor = 1,
  Clusterer = 3,
  OutlierDetector = 4,
};

class FittedModel {
 public:
  virtual ~FittedModel() = default;
  // One value per row of x, in row order: the target for regressors, the class label for
  // classifiers. A column count other than the one seen in fit is refused.
  virtual Result<std::vector<double>, MlError> predict(MatrixView x) const = 0;
  // The text of a warning the fit left, when the solver stopped at its limit without
  // converging and kept what it reached; none for a model whose fit converged.
  virtual std::optional<std::string> convergence_warning() const { return std::nullopt; }
  // Ok when every fitted parameter is finite, else the error of check_fitted_finite
  // (fitted_finite.hpp) naming the part; ConfiguredEstimator::fit refuses a model that fails
  // it. A model whose parameters are all its record's fields answers check_record_finite.
  virtual Result<void, MlError> check_fitted_values() const { return {}; }
  // For a classifier fitted on two classes: one score per row that grows with the belief in
  // the greater label (its decision function, else that label's probability), which the
  // multiclass wrappers rank their binary members by. None for a model without such a score;
  // a wrapper then uses its predictions.
  virtual std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView) const {
    return std::nullopt;
  }
  // True where binary_scores is a share (the greater label's probability or vote fraction,
  // in [0, 1], deciding at one half), false where it is a decision function (deciding at
  // zero). A wrapper that shows one member's score as its own decision centres a share on
  // one half, so that the sign of what it shows is the class it predicts.
  virtual bool binary_scores_are_shares() const { return false; }
  // For a classifier: the probability of each class per row of x (its predict_proba), one
  // column per class of the training labels in ascending order, which the probability
  // scorers ("neg_log_loss", "roc_auc_ovr", ...) read. By default a two-class model whose
  // binary_scores is a share answers the columns 1 - s and s; none for a model without
  // probabilities (a decision function is no probability).
  virtual std::optional<Result<Matrix, MlError>> class_probabilities(MatrixView x) const;
  // For a classifier of more than two classes: its decision function, one column per class
  // in ascending label order (larger speaks more for the class), which "average_precision"
  // reads before the probabilities, as the reference does. None for a model without one.
  virtual std::optional<Result<Matrix, MlError>> class_decisions(MatrixView) const { return std::nullopt; }
};

// binary_scores from a two-class probability matrix: its last column (the greater label's).
std::optional<Result<std::vector<double>, MlError>> greater_class_column(Result<Matrix, MlError> probabilities);
// binary_scores from a two-class decision matrix: its one column, or the second minus the
// first where it holds one per class; none for more columns (a model of more classes).
std::optional<Result<std::vector<double>, MlError>> two_class_decision(Result<Matrix, MlError> scores);

class Estimator {
 public:
  virtual ~Estimator() = default;
  // Trains on x (one row per sample) and y (one entry per sample; y is ignored by
  // clusterers and outlier detectors) and returns a new, independent model. The estimator
  // is unchanged; a failed fit keeps nothing.
  virtual Result<std::unique_ptr<FittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                            const FitOptions& options) const = 0;
  // The exposed hyper-parameters, one entry each, in the kind with_params takes.
  virtual ParamMap params() const = 0;
  // A new estimator with the map's recognised keys applied (read_param's rules); keys the
  // type does not expose are ignored. The receiver is unchanged.
  virtual Result<std::unique_ptr<Estimator>, MlError> with_params(const ParamMap& map) const = 0;
  virtual std::unique_ptr<Estimator> clone_box() const = 0;
  virtual EstimatorKind kind() const = 0;
  // The keys with_params takes, so that a search can refuse a key that would change
  // nothing; none when the estimator cannot tell (it then checks keys itself). By default
  // the keys with_params looks up through the readers of param.hpp, traced on an empty map.
  virtual std::optional<ParamKeys> param_keys() const {
    ParamKeyTrace trace;
    (void)with_params(ParamMap{});
    return trace.keys();
  }

  bool is_regressor() const { return kind() == EstimatorKind::Regressor; }
};

}  // namespace verided::ml::core
