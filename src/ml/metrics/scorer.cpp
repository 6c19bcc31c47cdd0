#include "ml/metrics/scorer.hpp"

#include <fmt/format.h>

#include <map>

#include "ml/metrics/classification.hpp"
#include "ml/metrics/curves.hpp"
#include "ml/metrics/regression.hpp"

namespace verided::ml::metrics {

namespace {

using ScorerTable = std::map<std::string, Scorer, std::less<>>;

ScorerTable build_scorer_table() {
  struct Entry {
    const char* name;
    CheckedMetric metric;
    bool greater_is_better;
    bool needs_scores;
  };
  const Entry entries[] = {
      {"accuracy", &accuracy_score, true, false},
      {"precision", &precision_score, true, false},
      {"recall", &recall_score, true, false},
      {"f1", &f1_score, true, false},
      {"roc_auc", &roc_auc_score, true, true},
      {"average_precision", &average_precision_score, true, true},
      {"r2", &r2_score, true, false},
      {"neg_mean_squared_error", &mean_squared_error, false, false},
      {"neg_mean_absolute_error", &mean_absolute_error, false, false},
      {"neg_root_mean_squared_error", &root_mean_squared_error, false, false},
      {"neg_log_loss", &log_loss, false, true},
      {"explained_variance", &explained_variance_score, true, false},
  };
  ScorerTable table;
  for (const Entry& e : entries) {
    table.emplace(e.name, Scorer{e.name, e.metric, e.greater_is_better, e.needs_scores});
  }
  return table;
}

const ScorerTable& scorer_table() {
  static const ScorerTable table = build_scorer_table();
  return table;
}

}  // namespace

Result<double, MlError> Scorer::raw_score(VectorView y_true, VectorView y_pred) const {
  return score_fn(y_true, y_pred);
}

Result<double, MlError> Scorer::score(VectorView y_true, VectorView y_pred) const {
  auto raw = raw_score(y_true, y_pred);
  if (!raw) return raw;
  return greater_is_better ? *raw : -*raw;
}

Result<Scorer, MlError> get_scorer(std::string_view name) {
  const ScorerTable& table = scorer_table();
  auto it = table.find(name);
  if (it == table.end()) {
    return unexpected(MlError::invalid_input(fmt::format("unknown scorer: '{}'", name)));
  }
  return it->second;
}

}  // namespace verided::ml::metrics
