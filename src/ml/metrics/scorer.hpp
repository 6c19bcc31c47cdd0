// The scorer table: the twelve quality measures model selection refers to by name ("r2",
// "neg_mean_squared_error", ...). A Scorer names its metric, says whether a larger raw value
// is better (the caller negates it otherwise) and whether the metric is meant for scores or
// probabilities. The table is built once, on the first lookup, and is read-only afterwards;
// any thread may look names up at any time.
#pragma once

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"

namespace verided::ml::metrics {

using core::MlError;
using core::VectorView;

// A metric of (y_true, y_pred) that may fail (length checks, one-class folds, non-binary
// labels of the binary measures).
using CheckedMetric = Result<double, MlError> (*)(VectorView, VectorView);

struct Scorer {
  std::string name;
  CheckedMetric score_fn = nullptr;
  bool greater_is_better = true;
  // Set for "roc_auc", "average_precision" and "neg_log_loss". No caller here reads it:
  // fitted models only predict, so these three score the predicted labels.
  bool needs_scores = false;

  // The metric's raw value on (y_true, y_pred), an error of a checked metric unchanged.
  Result<double, MlError> raw_score(VectorView y_true, VectorView y_pred) const;
  // The raw value, negated when a smaller raw value is better: larger is always better.
  Result<double, MlError> score(VectorView y_true, VectorView y_pred) const;
};

// A copy of the table's entry for `name` (exact, case-sensitive), or InvalidInput
// "unknown scorer: '{}'" with the name as given.
Result<Scorer, MlError> get_scorer(std::string_view name);

}  // namespace verided::ml::metrics
