/*
 * Tries a list of estimators in order, grid-searches each one with cross-validation and ranks
 * those that succeed by best score. classify and regress supply the candidate list and a default
 * metric, and both go through entry, which validates the data and applies the config before
 * handing over to search. search owns the candidates and consumes them one by one, checking the
 * time and trial limits between them. A candidate that fails is logged and skipped, so the run as
 * a whole fails only when none succeeds.
 */
#include "ml/engine/automl.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text_forms.hpp"
#include "ml/core/checks.hpp"
#include "ml/engine/ml_engine.hpp"
#include "ml/ensemble/random_forest.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/misc/estimators.hpp"
#include "ml/neighbors/knn.hpp"
#include "ml/selection/splitters.hpp"
#include "ml/tree/decision_tree.hpp"
#include "observability/diag.hpp"

namespace verided::ml::engine::automl {

namespace {

constexpr std::string_view kAutoMlTarget = "verided_ml::engine::automl";

using core::ParamValue;

std::vector<ParamValue> ints(std::initializer_list<std::int64_t> values) {
  return {values.begin(), values.end()};
}
std::vector<ParamValue> floats(std::initializer_list<double> values) { return {values.begin(), values.end()}; }

// The estimator is default-constructed; only the parameters named in the grid are varied, and an
// empty grid leaves a single trial of the defaults.
template <class E>
AutoMlCandidate candidate(std::string_view name, selection::ParamGrid grid = {}) {
  return {std::string(name), std::make_unique<E>(), std::move(grid)};
}

std::string seconds_text(double s) { return verided::core::text_forms::float_display(s); }

// Clamped at 0, so a supplied clock that steps backwards cannot produce a negative elapsed time.
double seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::max(0.0, std::chrono::duration<double>(b - a).count());
}

Result<AutoMlResult, MlError> entry(core::MatrixView x, core::VectorView y, const AutoMlConfig& config,
                                    std::vector<AutoMlCandidate> candidates, std::string_view default_scoring) {
  if (auto ok = core::check_x_y(x, y); !ok) return std::unexpected(ok.error());
  const std::string scoring = config.scoring ? *config.scoring : std::string(default_scoring);
  // Trimming keeps the front of the list, so the order of the candidates decides which survive. A
  // max_estimators of 0 empties the list, and search then returns its "no candidate estimators"
  // error.
  if (config.max_estimators && *config.max_estimators < candidates.size()) {
    candidates.resize(*config.max_estimators);
  }
  return search(x, y, std::move(candidates), scoring, config);
}

struct Success {
  std::string name;
  selection::SearchResult result;
};

}  // namespace

// The order matters: it decides who runs before a limit is hit, who survives max_estimators and
// who wins a tie. The grids add up to 4 + 4 + 4 + 3 + 1 = 16 trials.
std::vector<AutoMlCandidate> classification_candidates() {
  std::vector<AutoMlCandidate> out;
  out.push_back(candidate<linear::LogisticRegression>("LogisticRegression", {{"C", floats({0.01, 0.1, 1.0, 10.0})}}));
  out.push_back(candidate<tree::DecisionTreeClassifier>("DecisionTreeClassifier", {{"max_depth", ints({3, 5, 10, 20})}}));
  out.push_back(candidate<ensemble::RandomForestClassifier>(
      "RandomForestClassifier", {{"n_estimators", ints({50, 100})}, {"max_depth", ints({5, 10})}}));
  out.push_back(candidate<neighbors::KNeighborsClassifier>("KNeighborsClassifier", {{"n_neighbors", ints({3, 5, 7})}}));
  out.push_back(candidate<misc::GaussianNB>("GaussianNB"));
  return out;
}

// As with the classifiers, order sets priority. The grids add up to 1 + 4 + 9 + 4 + 4 + 3 = 25
// trials.
std::vector<AutoMlCandidate> regression_candidates() {
  std::vector<AutoMlCandidate> out;
  out.push_back(candidate<linear::LinearRegression>("LinearRegression"));
  out.push_back(candidate<linear::Ridge>("Ridge", {{"alpha", floats({0.01, 0.1, 1.0, 10.0})}}));
  out.push_back(candidate<linear::ElasticNet>(
      "ElasticNet", {{"alpha", floats({0.01, 0.1, 1.0})}, {"l1_ratio", floats({0.1, 0.5, 0.9})}}));
  out.push_back(candidate<tree::DecisionTreeRegressor>("DecisionTreeRegressor", {{"max_depth", ints({3, 5, 10, 20})}}));
  out.push_back(candidate<ensemble::RandomForestRegressor>(
      "RandomForestRegressor", {{"n_estimators", ints({50, 100})}, {"max_depth", ints({5, 10})}}));
  out.push_back(candidate<neighbors::KNeighborsRegressor>("KNeighborsRegressor", {{"n_neighbors", ints({3, 5, 7})}}));
  return out;
}

// Multiplies the number of values per parameter, counting combinations and not the folds each is
// fitted on. An empty grid is 1 trial, and a parameter with no values counts as 1 so that it does
// not zero the product. ElasticNet's grid gives 3 × 3 = 9.
std::size_t trial_count(const selection::ParamGrid& grid) {
  std::size_t n = 1;
  for (const auto& [name, values] : grid) n *= std::max<std::size_t>(values.size(), 1);
  return n;
}

Result<AutoMlResult, MlError> classify(core::MatrixView x, core::VectorView y, const AutoMlConfig& config) {
  return entry(x, y, config, classification_candidates(), "accuracy");
}

Result<AutoMlResult, MlError> regress(core::MatrixView x, core::VectorView y, const AutoMlConfig& config) {
  return entry(x, y, config, regression_candidates(), "r2");
}

Result<AutoMlResult, MlError> search(core::MatrixView x, core::VectorView y, std::vector<AutoMlCandidate> candidates,
                                     const std::string& scoring, const AutoMlConfig& config,
                                     const SteadyClock& clock) {
  if (candidates.empty()) {
    return std::unexpected(MlError::invalid_input(
        "no candidate estimators available — enable the required features"));
  }
  const auto start = clock();
  std::size_t total_trials = 0;
  bool early_stop = false;
  std::vector<Success> successes;
  for (AutoMlCandidate& c : candidates) {
    if (config.time_budget_secs) {
      // The budget is looked at only between candidates, so a grid search already running is never
      // cut short and the total time can exceed it. A budget of 0 stops before the first
      // candidate.
      const double elapsed = seconds_between(start, clock());
      if (elapsed >= *config.time_budget_secs) {
        observability::emit(observability::Level::Info, kAutoMlTarget, "AutoML: time budget exceeded, stopping",
                            {{"elapsed_secs", seconds_text(elapsed)}, {"budget_secs", seconds_text(*config.time_budget_secs)}});
        early_stop = true;
        break;
      }
    }
    // Counted before the grid is moved into the search below.
    const std::size_t trials = trial_count(c.grid);
    // Compares the trials already counted, not those about to start, so a candidate admitted below
    // the limit runs its whole grid. With max_trials 5 and the classification list, the second
    // candidate starts at 4, brings the total to 8, and the third is stopped.
    if (config.max_trials && total_trials >= *config.max_trials) {
      observability::emit(observability::Level::Info, kAutoMlTarget, "AutoML: trial limit reached, stopping",
                          {{"total_trials", std::to_string(total_trials)}, {"max_trials", std::to_string(*config.max_trials)}});
      early_stop = true;
      break;
    }
    // Added before fitting, so a candidate that fails still uses up part of max_trials.
    total_trials += trials;
    // The estimator and grid are moved out here, leaving only c.name usable for the log line and
    // the result.
    selection::GridSearchCV grid_search(std::move(c.estimator), std::move(c.grid), scoring,
                                        std::make_unique<selection::KFold>(config.cv_folds, true, config.random_state),
                                        true);
    auto found = grid_search.fit(x, y);
    if (!found) {
      observability::emit(observability::Level::Warn, kAutoMlTarget, "AutoML: estimator failed, skipping",
                          {{"estimator", c.name}, {"error", to_ml_error(found.error()).message()}});
      continue;
    }
    successes.push_back({c.name, std::move(*found)});
  }
  const double elapsed = seconds_between(start, clock());
  // Also reached when a limit stopped the loop before any candidate had succeeded.
  if (successes.empty()) {
    return std::unexpected(
        MlError::invalid_input("all candidate estimators failed — check data quality and scoring metric"));
  }
  // Highest first; equal scores, and NaN against anything, keep the list order.
  std::stable_sort(successes.begin(), successes.end(),
                   [](const Success& a, const Success& b) { return a.result.best_score > b.result.best_score; });
  AutoMlResult out;
  // Ranks start at 1 and follow position, so tied scores still get different ranks. Names and
  // parameters are copied, since the front entry is read again below.
  for (std::size_t i = 0; i < successes.size(); ++i) {
    out.rankings.push_back({successes[i].name, successes[i].result.best_params, successes[i].result.best_score, i + 1});
  }
  out.best_estimator_name = successes.front().name;
  out.best_score = successes.front().result.best_score;
  // Only the winner's model is handed over; the other fitted models are destroyed with successes
  // on return.
  out.best_model = std::move(successes.front().result.best_estimator);
  out.scoring = scoring;
  out.elapsed_secs = elapsed;
  out.early_stop = early_stop;
  return out;
}

}  // namespace verided::ml::engine::automl
