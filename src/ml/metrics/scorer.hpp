// The scorer table: the quality measures model selection refers to by name ("r2",
// "neg_mean_squared_error", "roc_auc", ...). A Scorer names its metric, says whether a
// larger raw value is better (the caller negates it otherwise) and what it reads from a
// fitted model: its predictions, its scores (a decision function, else the positive class's
// probability) or its class probabilities. The table is built once, on the first lookup,
// and is read-only afterwards; any thread may look names up at any time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::metrics {

using core::MlError;
using core::VectorView;

// A metric of (y_true, y_pred) that may fail (length checks, one-class folds, non-binary
// labels of the binary measures).
using CheckedMetric = Result<double, MlError> (*)(VectorView, VectorView);

// What a scorer reads from a fitted model, in the reference's order of methods.
enum class ScorerInput : std::uint8_t {
  Predictions,    // predict
  Scores,         // the decision function, else the probabilities
  Probabilities,  // the class probabilities only
};

// A score-based metric of the held-out rows: reads what it needs from the fitted model
// (`classes` are the training labels, ascending, which the model's columns stand for).
using ModelMetric = Result<double, MlError> (*)(std::string_view name, const core::FittedModel& model,
                                                core::MatrixView x, VectorView y_true,
                                                const std::vector<double>& classes);

struct Scorer {
  std::string name;
  // The metric of (y_true, one value per row): the predictions, or for a score-based scorer
  // the positive class's score or probability.
  CheckedMetric score_fn = nullptr;
  bool greater_is_better = true;
  ScorerInput input = ScorerInput::Predictions;
  // Set for the score-based scorers: the metric of a fitted model on held-out rows.
  ModelMetric model_fn = nullptr;

  bool needs_scores() const { return input != ScorerInput::Predictions; }
  // The metric's raw value on (y_true, y_pred), an error of a checked metric unchanged.
  Result<double, MlError> raw_score(VectorView y_true, VectorView y_pred) const;
  // The raw value, negated when a smaller raw value is better: larger is always better.
  Result<double, MlError> score(VectorView y_true, VectorView y_pred) const;
  // The score of a fitted model on held-out rows (x, y_true): its predictions, or what a
  // score-based scorer reads from it; one whose model has no such method is refused,
  // naming the scorer. `classes` are the labels the model was fitted on, ascending.
  Result<double, MlError> score_model(const core::FittedModel& model, core::MatrixView x, VectorView y_true,
                                      const std::vector<double>& classes) const;
};

// A copy of the table's entry for `name` (exact, case-sensitive), or InvalidInput
// "unknown scorer: '{}'" with the name as given.
Result<Scorer, MlError> get_scorer(std::string_view name);

// The names of the table, in the order it is built.
std::vector<std::string> scorer_names();

namespace model_scores {

// The score-based metrics of the table (model_scores.cpp).
Result<double, MlError> roc_auc(std::string_view name, const core::FittedModel& model, core::MatrixView x,
                                VectorView y_true, const std::vector<double>& classes);
Result<double, MlError> average_precision(std::string_view name, const core::FittedModel& model,
                                          core::MatrixView x, VectorView y_true, const std::vector<double>& classes);
Result<double, MlError> log_loss(std::string_view name, const core::FittedModel& model, core::MatrixView x,
                                 VectorView y_true, const std::vector<double>& classes);
Result<double, MlError> brier_score(std::string_view name, const core::FittedModel& model, core::MatrixView x,
                                    VectorView y_true, const std::vector<double>& classes);
Result<double, MlError> roc_auc_ovr(std::string_view name, const core::FittedModel& model, core::MatrixView x,
                                    VectorView y_true, const std::vector<double>& classes);
Result<double, MlError> roc_auc_ovr_weighted(std::string_view name, const core::FittedModel& model,
                                             core::MatrixView x, VectorView y_true,
                                             const std::vector<double>& classes);
Result<double, MlError> roc_auc_ovo(std::string_view name, const core::FittedModel& model, core::MatrixView x,
                                    VectorView y_true, const std::vector<double>& classes);
Result<double, MlError> roc_auc_ovo_weighted(std::string_view name, const core::FittedModel& model,
                                             core::MatrixView x, VectorView y_true,
                                             const std::vector<double>& classes);

}  // namespace model_scores

}  // namespace verided::ml::metrics
