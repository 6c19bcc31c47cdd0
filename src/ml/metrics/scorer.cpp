/*
 * Maps scorer names to metrics and applies them so that a larger result is better. The rows of
 * kEntries are the single source: they fill the lookup map on first use and also supply the list
 * of names. A caller gets its own Scorer from get_scorer, then scores either ready predictions or
 * a fitted model, and both routes flip the sign last.
 */
#include "ml/metrics/scorer.hpp"

#include <fmt/format.h>

#include <map>
#include <utility>

#include "ml/metrics/classification.hpp"
#include "ml/metrics/curves.hpp"
#include "ml/metrics/regression.hpp"

namespace verided::ml::metrics {

namespace {

using ScorerTable = std::map<std::string, Scorer, std::less<>>;

// A row with a model_metric must also have an input other than kPredictions: score_model chooses
// its route by the pointer, while needs_scores looks at the input.
struct Entry {
  const char* name;
  CheckedMetric metric;
  bool greater_is_better;
  ScorerInput input;
  ModelMetric model_metric;
};

// The score-based entries read what the reference's scorers of the same names read: the
// ranking measures a decision function where the model has one, else its probabilities;
// the losses and the multiclass areas its probabilities only.
constexpr ScorerInput kPredictions = ScorerInput::Predictions, kScores = ScorerInput::Scores,
                      kProbabilities = ScorerInput::Probabilities;
// Where a metric is overloaded, the CheckedMetric field type picks the form without weights. The
// roc_auc rows share one such function and differ in what they read from a model.
const Entry kEntries[] = {
    {"accuracy", &accuracy_score, true, kPredictions, nullptr},
    {"precision", &precision_score, true, kPredictions, nullptr},
    {"recall", &recall_score, true, kPredictions, nullptr},
    {"f1", &f1_score, true, kPredictions, nullptr},
    {"roc_auc", &roc_auc_score, true, kScores, &model_scores::roc_auc},
    {"average_precision", &average_precision_score, true, kScores, &model_scores::average_precision},
    {"r2", &r2_score, true, kPredictions, nullptr},
    {"neg_mean_squared_error", &mean_squared_error, false, kPredictions, nullptr},
    {"neg_mean_absolute_error", &mean_absolute_error, false, kPredictions, nullptr},
    {"neg_root_mean_squared_error", &root_mean_squared_error, false, kPredictions, nullptr},
    {"neg_log_loss", &log_loss, false, kProbabilities, &model_scores::log_loss},
    {"explained_variance", &explained_variance_score, true, kPredictions, nullptr},
    {"neg_brier_score", &brier_score_loss, false, kProbabilities, &model_scores::brier_score},
    {"roc_auc_ovr", &roc_auc_score, true, kProbabilities, &model_scores::roc_auc_ovr},
    {"roc_auc_ovo", &roc_auc_score, true, kProbabilities, &model_scores::roc_auc_ovo},
    {"roc_auc_ovr_weighted", &roc_auc_score, true, kProbabilities, &model_scores::roc_auc_ovr_weighted},
    {"roc_auc_ovo_weighted", &roc_auc_score, true, kProbabilities, &model_scores::roc_auc_ovo_weighted},
};

ScorerTable build_scorer_table() {
  ScorerTable table;
  for (const Entry& e : kEntries) {
    // The braces fill Scorer by position, so this order must follow its fields. A repeated name
    // would keep the first row, since emplace does not overwrite.
    table.emplace(e.name, Scorer{e.name, e.metric, e.greater_is_better, e.input, e.model_metric});
  }
  return table;
}

const ScorerTable& scorer_table() {
  // Initialisation of a local static is thread-safe, so concurrent first lookups build the table
  // once.
  static const ScorerTable table = build_scorer_table();
  return table;
}

}  // namespace

// Needs score_fn to be set; a default-constructed Scorer holds a null pointer.
Result<double, MlError> Scorer::raw_score(VectorView y_true, VectorView y_pred) const {
  return score_fn(y_true, y_pred);
}

Result<double, MlError> Scorer::score(VectorView y_true, VectorView y_pred) const {
  auto raw = raw_score(y_true, y_pred);
  if (!raw) return raw;
  // A mean squared error of 4.0 becomes -4.0, which ranks below -1.0.
  return greater_is_better ? *raw : -*raw;
}

Result<double, MlError> Scorer::score_model(const core::FittedModel& model, core::MatrixView x,
                                            VectorView y_true, const std::vector<double>& classes) const {
  // The lambda joins both routes into one result, so the error check and the sign flip below are
  // written once.
  Result<double, MlError> raw = [&]() -> Result<double, MlError> {
    if (model_fn != nullptr) return model_fn(name, model, x, y_true, classes);
    auto predictions = model.predict(x);
    if (!predictions) return unexpected(std::move(predictions.error()));
    return raw_score(y_true, *predictions);
  }();
  if (!raw) return raw;
  return greater_is_better ? *raw : -*raw;
}

std::vector<std::string> scorer_names() {
  std::vector<std::string> names;
  // Read from the rows because iterating over the map would give alphabetical order.
  for (const Entry& e : kEntries) names.emplace_back(e.name);
  return names;
}

Result<Scorer, MlError> get_scorer(std::string_view name) {
  const ScorerTable& table = scorer_table();
  // The transparent std::less<> lets find take the string_view without building a std::string.
  auto it = table.find(name);
  if (it == table.end()) {
    return unexpected(MlError::invalid_input(fmt::format("unknown scorer: '{}'", name)));
  }
  return it->second;
}

}  // namespace verided::ml::metrics
