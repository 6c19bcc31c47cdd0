// Grid and randomized search: build a list of parameter candidates, score each by
// cross-validation on one shared set of folds (the candidates run in parallel on the
// data-parallel pool), rank them by mean score and, with refit, fit the best configuration
// on all rows. A search record is configuration only: fit reads it and returns a new
// SearchResult, so one record may be fitted again, from several threads at once. Results are
// the same at every thread count. The scorer is the record's `scoring` when set; unset, the
// estimator's own measure: accuracy for a classifier, R² for any other estimator.
//
// REQUIRES of both records: `estimator` and `cv` are set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/param.hpp"
#include "ml/selection/param_distribution.hpp"
#include "ml/selection/selection_error.hpp"
#include "ml/selection/splitters.hpp"

namespace verided::ml::selection {

// Parameter name -> the values to try, ordered by name.
using ParamGrid = std::map<std::string, std::vector<core::ParamValue>, std::less<>>;

struct SearchCandidate {
  core::ParamMap params;
  double mean_test_score = 0.0;
  double std_test_score = 0.0;
  std::size_t rank = 0;  // 1 is the best; ranks are distinct
};

struct SearchResult {
  std::vector<SearchCandidate> cv_results;  // in candidate order, not rank order
  core::ParamMap best_params;
  double best_score = 0.0;
  std::size_t best_index = 0;
  std::unique_ptr<core::FittedModel> best_estimator;  // absent without refit
};

// Every combination of the grid's values: the first name (in name order) varies slowest.
// An empty grid is one candidate without parameters; a name without values gives none.
std::vector<core::ParamMap> grid_candidates(const ParamGrid& grid);

// InvalidParameter for the first name in order that the estimator's with_params does not
// take, reason "no such parameter; the estimator takes a, b, c" (or "takes none"): such a
// key would change nothing and its "best" value would mean nothing. An estimator that cannot
// tell its keys (param_keys none) passes.
Result<void, core::MlError> check_param_names(const core::Estimator& estimator,
                                              std::span<const std::string> names);
// The names of a grid, in name order.
std::vector<std::string> grid_names(const ParamGrid& grid);

// The scorer name a search uses: `scoring` when given, else the estimator's own measure
// ("accuracy" for a classifier, "r2" otherwise).
std::string scoring_for(const core::Estimator& estimator, const std::optional<std::string>& scoring);

struct GridSearchCV {
  std::unique_ptr<core::Estimator> estimator;
  ParamGrid param_grid;
  std::optional<std::string> scoring;  // none: the estimator's own measure (scoring_for)
  std::unique_ptr<CvSplitter> cv;
  bool refit = true;

  // The Python class's form: integer_cv_folds of `cv` splits for the estimator, refit on.
  GridSearchCV(std::unique_ptr<core::Estimator> estimator, ParamGrid param_grid,
               std::optional<std::string> scoring = std::nullopt, std::size_t cv = 5);
  GridSearchCV(std::unique_ptr<core::Estimator> estimator, ParamGrid param_grid,
               std::optional<std::string> scoring, std::unique_ptr<CvSplitter> cv, bool refit);

  // Errors in this order: check_x_y; the scorer name; check_param_names;
  // InvalidInput "param_grid is empty"
  // when the grid gives no candidate; the splitter's fault; the first failing candidate in
  // candidate order (after every candidate has run); the refit.
  Result<SearchResult, SelectionError> fit(core::MatrixView x, core::VectorView y) const;
};

struct RandomizedSearchCV {
  std::unique_ptr<core::Estimator> estimator;
  // Value lists to draw from (with replacement) when `distributions` is absent.
  ParamGrid param_distributions;
  // Present: each candidate samples these in list order (a repeated name keeps the later).
  std::optional<std::vector<std::pair<std::string, ParamDistribution>>> distributions;
  std::size_t n_iter = 10;
  std::optional<std::string> scoring;  // none: the estimator's own measure (scoring_for)
  std::unique_ptr<CvSplitter> cv;
  std::optional<std::uint64_t> random_state;
  bool refit = true;

  // The Python class's form: value lists, integer_cv_folds of `cv` splits, refit on.
  RandomizedSearchCV(std::unique_ptr<core::Estimator> estimator, ParamGrid param_distributions,
                     std::size_t n_iter = 10, std::optional<std::string> scoring = std::nullopt,
                     std::size_t cv = 5,
                     std::optional<std::uint64_t> random_state = std::nullopt);

  // As GridSearchCV::fit (check_param_names on the names of the lists or distributions),
  // the candidates drawn from a generator made from random_state: a
  // failing distribution sample, then InvalidInput "param_distributions produced no samples"
  // for n_iter 0, come before the splitter is asked for folds.
  Result<SearchResult, SelectionError> fit(core::MatrixView x, core::VectorView y) const;
};

}  // namespace verided::ml::selection
