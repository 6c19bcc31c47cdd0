/*
 * Turns a parameter grid or a set of sampling rules into a list of candidate maps, scores them and
 * returns the ranking as a new result. Both fit methods run the same sequence: check the data,
 * resolve the scorer, check the parameter names, build the candidates, then hand over to
 * evaluate_candidates. Cheap checks come first, so a mistyped name costs no model fit. The two
 * searches differ only in how candidates are made: grid_candidates enumerates combinations, while
 * the draw helpers sample from one generator. Errors travel back as values, with MlError and
 * SplitFault both wrapped in SelectionError.
 */
#include "ml/selection/search.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ml/core/checks.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/metrics/scorer.hpp"
#include "ml/selection/cross_validation.hpp"
#include "ml/selection/internal/draws.hpp"

namespace verided::ml::selection {

namespace {

using core::MlError;
using core::ParamMap;

// Steps shared by both searches once the candidates exist: folds once, every candidate on
// the pool, rank, refit on the calling thread.
Result<SearchResult, SelectionError> evaluate_candidates(const core::Estimator& estimator,
                                                         std::vector<ParamMap> candidates,
                                                         const metrics::Scorer& scorer,
                                                         const CvSplitter& cv, bool refit,
                                                         core::MatrixView x, core::VectorView y) {
  // Copied out once so that the splitter and every task read the same vector; it must outlive the
  // parallel_map call, whose lambda captures by reference.
  const std::vector<double> targets = y.to_vector();
  auto folds = cv.split(x.rows, targets);
  if (!folds) return unexpected(SelectionError(std::move(folds.error())));

  // Each task moves only its own candidate's map.
  auto scored = core::parallel_map(candidates.size(), [&](std::size_t i) {
    // The maps in candidates are moved from after this, so later steps must take the parameters
    // from the returned scores.
    return evaluate_candidate(estimator, std::move(candidates[i]), x, targets, *folds, scorer);
  });
  if (!scored) return unexpected(SelectionError(std::move(scored.error())));

  // Largest mean first, equal means in candidate order; a NaN mean ranks after every number.
  std::vector<std::size_t> order(scored->size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // NaN needs its own branches because ma > mb is false both ways for it, which would make it
  // equal to every number and break the strict weak ordering the sort requires. Two NaN means
  // compare as equal and keep candidate order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double ma = (*scored)[a].mean_test_score, mb = (*scored)[b].mean_test_score;
    if (std::isnan(ma)) return false;
    return std::isnan(mb) || ma > mb;
  });

  SearchResult result;
  result.cv_results.reserve(scored->size());
  for (CandidateScore& c : *scored) {
    // Rank 0 is a placeholder until the loop below fills it in.
    result.cv_results.push_back(
        SearchCandidate{std::move(c.params), c.mean_test_score, c.std_test_score, 0});
  }
  // order[p] is the candidate at place p, so this inverts the permutation. Means 0.7, NaN, 0.9,
  // 0.7 give order 2, 0, 3, 1 and thus ranks 2, 4, 1, 3 in candidate order.
  for (std::size_t p = 0; p < order.size(); ++p) result.cv_results[order[p]].rank = p + 1;
  // Needs at least one candidate; both fit methods reject an empty list before calling. If every
  // mean is NaN, candidate 0 wins and best_score is NaN.
  result.best_index = order.front();
  const SearchCandidate& best = result.cv_results[result.best_index];
  result.best_params = best.params;
  result.best_score = best.mean_test_score;

  if (refit) {
    // A failure here or in the fit below discards the whole result, scores included.
    auto configured = estimator.with_params(result.best_params);
    if (!configured) return unexpected(SelectionError(std::move(configured.error())));
    auto model = (*configured)->fit(x, y, core::FitOptions{});
    if (!model) return unexpected(SelectionError(std::move(model.error())));
    result.best_estimator = std::move(*model);
  }
  return result;
}

// Cannot fail itself; it returns a Result so that both branches of the conditional in
// RandomizedSearchCV::fit have one type.
Result<std::vector<ParamMap>, MlError> draw_from_lists(const ParamGrid& lists, std::size_t n_iter,
                                                       core::ChaChaRng& rng) {
  std::vector<ParamMap> candidates;
  candidates.reserve(n_iter);
  for (std::size_t it = 0; it < n_iter; ++it) {
    ParamMap candidate;
    // Names are visited in map order with one draw per non-empty list, so adding or removing a
    // name shifts the draws of everything after it, even under the same seed.
    for (const auto& [name, values] : lists) {
      if (values.empty()) continue;  // no draw for it
      candidate[name] = values[scaled_index(unit_float(rng), values.size())];
    }
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// Samples in list order and stops at the first failure, dropping the candidates drawn so far. A
// repeated name is sampled each time, and the later value overwrites the earlier.
Result<std::vector<ParamMap>, MlError> draw_from_distributions(
    const std::vector<std::pair<std::string, ParamDistribution>>& distributions,
    std::size_t n_iter, core::ChaChaRng& rng) {
  std::vector<ParamMap> candidates;
  candidates.reserve(n_iter);
  for (std::size_t it = 0; it < n_iter; ++it) {
    ParamMap candidate;
    for (const auto& [name, distribution] : distributions) {
      auto value = distribution.sample(rng);
      if (!value) return unexpected(std::move(value.error()));
      candidate[name] = std::move(*value);
    }
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::vector<std::string> distribution_names(
    const std::vector<std::pair<std::string, ParamDistribution>>& distributions) {
  std::vector<std::string> names;
  names.reserve(distributions.size());
  for (const auto& entry : distributions) names.push_back(entry.first);
  return names;
}

}  // namespace

Result<void, MlError> check_param_names(const core::Estimator& estimator,
                                        std::span<const std::string> names) {
  const auto keys = estimator.param_keys();
  if (!keys) return {};
  for (const std::string& name : names) {
    if (keys->contains(name)) continue;
    const std::string taken = keys->empty() ? "none" : fmt::format("{}", fmt::join(*keys, ", "));
    return unexpected(MlError::invalid_parameter(
        name, fmt::format("no such parameter; the estimator takes {}", taken)));
  }
  return {};
}

std::vector<std::string> grid_names(const ParamGrid& grid) {
  std::vector<std::string> names;
  names.reserve(grid.size());
  for (const auto& entry : grid) names.push_back(entry.first);
  return names;
}

std::vector<ParamMap> grid_candidates(const ParamGrid& grid) {
  // Starts from one empty map, which each name multiplies by its number of values. With a = {1, 2}
  // and b = {3, 4, 5} the list grows from 1 to 2 to 6, and index 4 is a=2, b=4. A name without
  // values empties the list, and it stays empty.
  std::vector<ParamMap> candidates(1);
  for (const auto& [name, values] : grid) {
    std::vector<ParamMap> extended;
    extended.reserve(candidates.size() * values.size());
    for (const ParamMap& candidate : candidates) {
      for (const core::ParamValue& value : values) {
        ParamMap next = candidate;
        next[name] = value;
        extended.push_back(std::move(next));
      }
    }
    candidates = std::move(extended);
  }
  return candidates;
}

std::string scoring_for(const core::Estimator& estimator, const std::optional<std::string>& scoring) {
  if (scoring) return *scoring;
  return estimator.kind() == core::EstimatorKind::Classifier ? "accuracy" : "r2";
}

// The fold choice reads this->estimator because the parameter of that name has already been moved
// from. This relies on estimator being declared before cv in the struct, since members are
// initialised in declaration order.
GridSearchCV::GridSearchCV(std::unique_ptr<core::Estimator> estimator, ParamGrid param_grid,
                           std::optional<std::string> scoring, std::size_t cv)
    : estimator(std::move(estimator)),
      param_grid(std::move(param_grid)),
      scoring(std::move(scoring)),
      cv(integer_cv_folds(this->estimator->kind() == core::EstimatorKind::Classifier, cv)),
      refit(true) {}

GridSearchCV::GridSearchCV(std::unique_ptr<core::Estimator> estimator, ParamGrid param_grid,
                           std::optional<std::string> scoring, std::unique_ptr<CvSplitter> cv, bool refit)
    : estimator(std::move(estimator)),
      param_grid(std::move(param_grid)),
      scoring(std::move(scoring)),
      cv(std::move(cv)),
      refit(refit) {}

Result<SearchResult, SelectionError> GridSearchCV::fit(core::MatrixView x,
                                                       core::VectorView y) const {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(SelectionError(ok.error()));
  auto scorer = metrics::get_scorer(scoring_for(*estimator, scoring));
  if (!scorer) return unexpected(SelectionError(std::move(scorer.error())));
  if (auto ok = check_param_names(*estimator, grid_names(param_grid)); !ok) {
    return unexpected(SelectionError(std::move(ok.error())));
  }
  std::vector<ParamMap> candidates = grid_candidates(param_grid);
  // A grid without names still gives one candidate and passes; a name with an empty value list
  // ends here.
  if (candidates.empty()) {
    return unexpected(SelectionError(MlError::invalid_input("param_grid is empty")));
  }
  return evaluate_candidates(*estimator, std::move(candidates), *scorer, *cv, refit, x, y);
}

// Leaves distributions absent, so fit draws from the value lists until a caller sets that member.
RandomizedSearchCV::RandomizedSearchCV(std::unique_ptr<core::Estimator> estimator,
                                       ParamGrid param_distributions, std::size_t n_iter,
                                       std::optional<std::string> scoring, std::size_t cv,
                                       std::optional<std::uint64_t> random_state)
    : estimator(std::move(estimator)),
      param_distributions(std::move(param_distributions)),
      n_iter(n_iter),
      scoring(std::move(scoring)),
      cv(integer_cv_folds(this->estimator->kind() == core::EstimatorKind::Classifier, cv)),
      random_state(random_state) {}

Result<SearchResult, SelectionError> RandomizedSearchCV::fit(core::MatrixView x,
                                                             core::VectorView y) const {
  if (auto ok = core::check_x_y(x, y); !ok) return unexpected(SelectionError(ok.error()));
  auto scorer = metrics::get_scorer(scoring_for(*estimator, scoring));
  if (!scorer) return unexpected(SelectionError(std::move(scorer.error())));
  // When distributions is present it replaces param_distributions entirely, for the name check and
  // for the draws.
  const std::vector<std::string> names =
      distributions ? distribution_names(*distributions) : grid_names(param_distributions);
  if (auto ok = check_param_names(*estimator, names); !ok) {
    return unexpected(SelectionError(std::move(ok.error())));
  }
  // Made afresh in each call, so fit stays const and a set random_state repeats the same
  // candidates. All draws finish on the calling thread before any task starts, so scheduling
  // cannot change them.
  core::ChaChaRng rng = core::make_rng(random_state);
  auto candidates = distributions ? draw_from_distributions(*distributions, n_iter, rng)
                                  : draw_from_lists(param_distributions, n_iter, rng);
  if (!candidates) return unexpected(SelectionError(std::move(candidates.error())));
  // Each iteration adds exactly one map, even an empty one, so this happens only when n_iter is 0.
  if (candidates->empty()) {
    return unexpected(
        SelectionError(MlError::invalid_input("param_distributions produced no samples")));
  }
  return evaluate_candidates(*estimator, std::move(*candidates), *scorer, *cv, refit, x, y);
}

}  // namespace verided::ml::selection
