// The automated model search: a fixed, ordered list of candidate estimators, each with a
// small grid searched by k-fold cross-validation, ranked by best mean score. A time budget
// (tested between candidates) and a limit on grid combinations may stop it early; a failing
// candidate is skipped with a warning. Holds no state; runs on the calling thread, each grid
// search on the data-parallel pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/selection/search.hpp"

namespace verided::ml::engine::automl {

using core::MlError;

struct AutoMlConfig {
  std::optional<std::string> scoring;  // none: "accuracy" to classify, "r2" to regress
  std::size_t cv_folds = 5;
  std::optional<std::size_t> max_estimators;
  std::optional<std::uint64_t> random_state;
  std::optional<double> time_budget_secs;
  std::optional<std::size_t> max_trials;
};

struct AutoMlCandidate {
  std::string name;
  std::unique_ptr<core::Estimator> estimator;
  selection::ParamGrid grid;
};

struct AutoMlRanking {
  std::string estimator_name;
  core::ParamMap best_params;
  double best_score = 0.0;
  std::size_t rank = 0;
};

struct AutoMlResult {
  std::vector<AutoMlRanking> rankings;  // best first
  std::string best_estimator_name;
  double best_score = 0.0;
  std::string scoring;
  double elapsed_secs = 0.0;
  bool early_stop = false;
  std::unique_ptr<core::FittedModel> best_model;
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The candidate lists, in their fixed order.
std::vector<AutoMlCandidate> classification_candidates();
std::vector<AutoMlCandidate> regression_candidates();
// Grid combinations a candidate runs: the product of its value counts, an empty list as 1.
std::size_t trial_count(const selection::ParamGrid& grid);

Result<AutoMlResult, MlError> classify(core::MatrixView x, core::VectorView y, const AutoMlConfig& config);
Result<AutoMlResult, MlError> regress(core::MatrixView x, core::VectorView y, const AutoMlConfig& config);
Result<AutoMlResult, MlError> search(core::MatrixView x, core::VectorView y,
                                     std::vector<AutoMlCandidate> candidates, const std::string& scoring,
                                     const AutoMlConfig& config,
                                     const SteadyClock& clock = std::chrono::steady_clock::now);

}  // namespace verided::ml::engine::automl
