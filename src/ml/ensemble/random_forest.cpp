/*
 * Fits random forests for classification and regression, scores them on out-of-bag rows and
 * predicts with them. A fit checks its input, copies X by column, then has grow build the trees in
 * parallel from seeds drawn beforehand, with Shared as their read-only input. The out-of-bag score
 * and the importances are computed from the finished trees before these are moved into the fitted
 * model. Prediction checks the column count, then combines leaf values by vote or by mean.
 */
#include "ml/ensemble/random_forest.hpp"

#include <fmt/format.h>

#include <cmath>

#include "ml/core/checks.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/core/sampling.hpp"
#include "ml/ensemble/internal/members.hpp"

namespace verided::ml::ensemble {

namespace {

using detail::ColumnMajorCopy;

// Must run before anything else in a fit: subset_size and grow cast these signed counts to
// unsigned, where a negative one would become enormous.
Result<void, MlError> check_config(const ForestConfig& config, MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return ok;
  if (auto ok = core::check_count("n_estimators", config.n_estimators); !ok) return ok;
  if (auto ok = detail::check_count("max_depth", config.max_depth); !ok) return ok;
  if (auto ok = core::check_count("min_samples_split", config.min_samples_split); !ok) return ok;
  return detail::check_count("max_features", config.max_features);
}

// What every tree of one fit reads; nothing here changes during the parallel phase.
struct Shared {
  // The first three members refer to objects of the running fit, so a Shared must not outlive that
  // call.
  const ForestConfig& config;
  const ColumnMajorCopy& x;
  const std::vector<double>& y;
  std::size_t draws;  // bootstrap size
  std::size_t k;      // column subset size
  bool classifier;
};

// One generator, seeded for this tree alone, supplies the row draws and then the tree's own seed.
// The result therefore depends on the seed and the shared input, not on which thread runs it or
// when.
Result<ForestTree, MlError> fit_tree(const Shared& s, std::uint64_t seed) {
  core::ChaChaRng rng = core::rng_from_seed(seed);
  const std::size_t n = s.x.rows;
  std::vector<std::size_t> rows(s.draws);
  std::vector<char> in_bag(n, 0);
  for (auto& row : rows) {
    // Drawn with replacement: a row may come up several times, and gather then repeats it, which
    // gives it more weight in the tree.
    row = static_cast<std::size_t>(core::uniform_index(rng, n));
    in_bag[row] = 1;
  }
  std::vector<std::size_t> oob;
  // With as many draws as rows, a large sample leaves out about 37% of them. The upward scan keeps
  // the list ascending.
  if (s.config.oob_score) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!in_bag[i]) oob.push_back(i);
    }
  }
  // Every tree reads every column: the candidate columns are drawn afresh at each split, so
  // a column strong enough to dominate is left out of some splits of every tree, not out of
  // whole trees that then lack it entirely.
  auto features = detail::every_column(s.x.cols);
  const auto sample = detail::gather(s.x, rows, features);
  std::vector<double> targets(rows.size());
  // Targets follow the same drawn order as the gathered rows, so position r means the same row in
  // both.
  for (std::size_t r = 0; r < rows.size(); ++r) targets[r] = s.y[rows[r]];
  // The tree's seed is taken after the bootstrap draws. Moving this call, or adding a draw before
  // it, would change the forest that a given random_state produces.
  const tree::TreeConfig tree_config{s.config.max_depth, s.config.min_samples_split,
                                     static_cast<std::int64_t>(s.k), rng.next_u64()};
  if (s.classifier) {
    auto fitted = tree::fit_classification_tree(tree_config, sample.view, targets);
    if (!fitted) return unexpected(fitted.error());
    return ForestTree{std::move(features), std::move(oob), tree::FittedTree(std::move(*fitted))};
  }
  auto fitted = tree::fit_regression_tree(tree_config, sample.view, targets);
  if (!fitted) return unexpected(fitted.error());
  return ForestTree{std::move(features), std::move(oob), tree::FittedTree(std::move(*fitted))};
}

// The failure text is a format string chosen by the caller, hence fmt::runtime; it must have
// places for the tree's index and the error message, in that order.
Result<std::vector<ForestTree>, MlError> grow(const Shared& s, std::string_view failure) {
  // All seeds exist before the parallel phase starts, and tree i uses seeds[i] whatever the
  // scheduling.
  const auto seeds = core::member_seeds(s.config.random_state,
                                        static_cast<std::size_t>(s.config.n_estimators));
  return core::parallel_map(seeds.size(), [&](std::size_t i) -> Result<ForestTree, MlError> {
    auto tree = fit_tree(s, seeds[i]);
    if (!tree) {
      return unexpected(MlError::invalid_input(
          fmt::format(fmt::runtime(failure), i, tree.error().message())));
    }
    return tree;
  });
}

// Each tree's predictions of its own out-of-bag rows, in tree order; none when an interrupt
// stopped the walk (the fit then returns the interruption).
std::optional<std::vector<std::vector<double>>> oob_predictions(
    const std::vector<ForestTree>& trees, const ColumnMajorCopy& x) {
  // Describes the column-major copy: the next row is 1 value away, the next column x.rows values
  // away.
  const MatrixView view(x.values.data(), x.rows, x.cols, 1,
                        static_cast<std::ptrdiff_t>(x.rows));
  auto predicted = core::parallel_map(
      trees.size(), [&](std::size_t t) -> Result<std::vector<double>, MlError> {
        const ForestTree& tree = trees[t];
        std::vector<double> out;
        out.reserve(tree.oob_indices.size());
        // Output i belongs to row oob_indices[i]; both scoring functions rely on this pairing to
        // find the row again.
        for (std::size_t row : tree.oob_indices) {
          out.push_back(detail::walk(tree.tree.nodes(), view, row, tree.features));
        }
        return out;
      });
  if (!predicted) return std::nullopt;
  return std::move(*predicted);
}

// Mean decrease in impurity: each tree's weighted impurity decreases as shares of its own
// total (a tree without splits adds nothing), summed over the trees, then as shares of that
// sum. All zeros when no tree splits.
std::vector<double> impurity_shares(const std::vector<ForestTree>& trees, std::size_t p) {
  // With decreases {3, 1} and {0, 2}, the trees' shares are {0.75, 0.25} and {0, 1}. They sum to
  // {0.75, 1.25}, and dividing by 2 gives {0.375, 0.625}. Large totals in one tree thus cannot
  // outweigh the others.
  std::vector<double> importances(p, 0.0);
  for (const auto& tree : trees) {
    const auto decreases = tree.tree.impurity_decreases();
    double total = 0.0;
    for (double v : decreases) total += v;
    // Written as a negation so that a NaN total is skipped as well as zero.
    if (!(total > 0.0)) continue;
    for (std::size_t j = 0; j < decreases.size() && j < tree.features.size(); ++j) {
      importances[tree.features[j]] += decreases[j] / total;
    }
  }
  double total = 0.0;
  for (double v : importances) total += v;
  if (total > 0.0) {
    for (double& v : importances) v /= total;
  }
  return importances;
}

// Each row is judged by the majority of the trees that did not train on it. Rows that received no
// vote count neither as right nor as wrong.
std::optional<double> oob_accuracy(const std::vector<ForestTree>& trees, const ColumnMajorCopy& x,
                                   const std::vector<double>& y, const detail::ClassList& classes) {
  const auto walked = oob_predictions(trees, x);
  if (!walked) return std::nullopt;
  const auto& predicted = *walked;
  core::Matrix votes(x.rows, classes.size(), 0.0);
  std::vector<char> voted(x.rows, 0);
  for (std::size_t t = 0; t < trees.size(); ++t) {
    for (std::size_t i = 0; i < trees[t].oob_indices.size(); ++i) {
      // A prediction that matches no class leaves the row unmarked, so it cannot be scored on an
      // all-zero vote line, which first_argmax would read as the first class.
      if (auto c = classes.find(predicted[t][i])) {
        const std::size_t row = trees[t].oob_indices[i];
        votes(row, *c) += 1.0;
        voted[row] = 1;
      }
    }
  }
  std::size_t flagged = 0, correct = 0;
  for (std::size_t row = 0; row < x.rows; ++row) {
    if (!voted[row]) continue;
    ++flagged;
    const double label = classes.labels()[detail::first_argmax(votes.row(row))];
    if (std::abs(label - y[row]) < 1e-10) ++correct;
  }
  // No row was scored, so there is no accuracy to report; this also avoids dividing zero by zero.
  if (flagged == 0) return std::nullopt;
  return static_cast<double>(correct) / static_cast<double>(flagged);
}

// Compares each row's target with the mean prediction of the trees that left it out. Targets 1 and
// 3 with means 1.5 and 2.5 give a residual sum of 0.5 against a total of 2, so 0.75.
std::optional<double> oob_r2(const std::vector<ForestTree>& trees, const ColumnMajorCopy& x,
                             const std::vector<double>& y) {
  const auto walked = oob_predictions(trees, x);
  if (!walked) return std::nullopt;
  const auto& predicted = *walked;
  std::vector<double> sum(x.rows, 0.0), count(x.rows, 0.0);
  for (std::size_t t = 0; t < trees.size(); ++t) {
    for (std::size_t i = 0; i < trees[t].oob_indices.size(); ++i) {
      sum[trees[t].oob_indices[i]] += predicted[t][i];
      count[trees[t].oob_indices[i]] += 1.0;
    }
  }
  // The baseline mean covers the same rows as the residuals, those with at least one out-of-bag
  // prediction; mixing in other rows would compare two different sets.
  double mean = 0.0, seen = 0.0;
  for (std::size_t row = 0; row < x.rows; ++row) {
    if (count[row] > 0.0) {
      mean += y[row];
      seen += 1.0;
    }
  }
  if (seen == 0.0) return std::nullopt;
  mean /= seen;
  double ss_res = 0.0, ss_tot = 0.0;
  for (std::size_t row = 0; row < x.rows; ++row) {
    if (count[row] == 0.0) continue;
    const double residual = y[row] - sum[row] / count[row];
    ss_res += residual * residual;
    ss_tot += (y[row] - mean) * (y[row] - mean);
  }
  // Constant targets leave nothing to explain and would divide by zero, so the score is set to 0
  // whatever the residuals are.
  if (ss_tot == 0.0) return 0.0;
  return 1.0 - ss_res / ss_tot;
}

// A member's leaf values of some rows of x, read through its own columns.
void forest_block(const ForestTree& tree, MatrixView rows, std::span<double> out) {
  tree.tree.leaf_values(rows, out, tree.features);
}

}  // namespace

Result<FittedRandomForestClassifier, MlError> fit_random_forest_classifier(
    const ForestConfig& config, MatrixView x, VectorView y) {
  if (auto ok = check_config(config, x, y); !ok) return unexpected(ok.error());
  const std::size_t p = x.cols;
  const std::size_t k = detail::subset_size(config.max_features, p);
  const detail::ClassList classes(y);
  const ColumnMajorCopy columns(x);
  const std::vector<double> targets = y.to_vector();
  // The classifier draws x.rows rows per tree; config.max_samples is not consulted here.
  const Shared shared{config, columns, targets, x.rows, k, true};
  auto trees = grow(shared, "tree {} failed: {}");
  if (!trees) return unexpected(trees.error());

  FittedRandomForestClassifier fitted;
  // Must come before the trees are moved out below, as must the importances.
  if (config.oob_score) fitted.oob_score = oob_accuracy(*trees, columns, targets, classes);
  // An interrupted out-of-bag walk returns an empty score, just as a forest without scorable rows
  // does. This check tells the two apart and returns an error instead of a model lacking its
  // score.
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
  fitted.feature_importances = impurity_shares(*trees, p);
  fitted.trees = std::move(*trees);
  fitted.classes = classes.labels();
  fitted.max_features = k;
  fitted.n_features = p;
  fitted.n_classes = classes.size();
  return fitted;
}

Result<FittedRandomForestRegressor, MlError> fit_random_forest_regressor(const ForestConfig& config,
                                                                         MatrixView x, VectorView y) {
  if (auto ok = check_config(config, x, y); !ok) return unexpected(ok.error());
  const std::size_t p = x.cols;
  const std::size_t k = detail::subset_size(config.max_features, p);
  // 10 rows with max_samples 0.25 give 2.5, rounded to 3 draws. A factor above 1 draws more rows
  // than there are, which sampling with replacement allows.
  const std::size_t draws =
      config.max_samples
          ? static_cast<std::size_t>(
                detail::rounded_count(static_cast<double>(x.rows) * *config.max_samples))
          : x.rows;
  const ColumnMajorCopy columns(x);
  const std::vector<double> targets = y.to_vector();
  const Shared shared{config, columns, targets, draws, k, false};
  auto trees = grow(shared, "tree {} failed to fit: {}");
  if (!trees) return unexpected(trees.error());

  FittedRandomForestRegressor fitted;
  if (config.oob_score) fitted.oob_score = oob_r2(*trees, columns, targets);
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
  fitted.feature_importances = impurity_shares(*trees, p);
  fitted.trees = std::move(*trees);
  fitted.max_features = k;
  fitted.n_features = p;
  return fitted;
}

// The column check comes first because the trees read x through stored column indices. The class
// list is rebuilt from the fitted labels on each call.
Result<core::Matrix, MlError> FittedRandomForestClassifier::predict_proba(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  const detail::ClassList list(classes);
  return detail::vote_fractions(trees, list, x, &forest_block);
}

// A refused column count comes back as predict_proba's error; otherwise each row takes the class
// with the largest share.
Result<std::vector<double>, MlError> FittedRandomForestClassifier::predict(MatrixView x) const {
  auto fractions = predict_proba(x);
  if (!fractions) return unexpected(fractions.error());
  return detail::classes_of(*fractions, detail::ClassList(classes));
}

Result<std::vector<double>, MlError> FittedRandomForestRegressor::predict(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  return detail::mean_of_members(trees, x, &forest_block);
}

// Dividing by y's length makes missing predictions count as misses: 3 hits against 5 targets give
// 0.6 even if just 4 rows were predicted. An empty y yields NaN.
Result<double, MlError> forest_classifier_score(const FittedModel& model, MatrixView x,
                                                VectorView y) {
  auto predicted = model.predict(x);
  if (!predicted) return unexpected(predicted.error());
  const std::size_t shared = std::min(predicted->size(), y.size);
  std::size_t hits = 0;
  for (std::size_t i = 0; i < shared; ++i) {
    if (std::abs((*predicted)[i] - y[i]) < 1e-10) ++hits;
  }
  return static_cast<double>(hits) / static_cast<double>(y.size);
}

ParamMap ForestKeys::params(const ForestConfig& config) {
  return {{"n_estimators", config.n_estimators},
          {"oob_score", config.oob_score},
          {"max_depth", core::optional_param(config.max_depth)},
          {"min_samples_split", config.min_samples_split},
          {"random_state", core::optional_param(config.random_state)}};
}

// Stops at the first key that fails, by which point earlier keys have already been read into
// config. oob_score is not read back.
Result<void, MlError> ForestKeys::apply(ForestConfig& config, const ParamMap& map) {
  if (auto ok = core::read_param(map, "n_estimators", config.n_estimators); !ok) return ok;
  if (auto ok = core::read_param(map, "min_samples_split", config.min_samples_split); !ok) return ok;
  if (auto ok = core::read_param(map, "random_state", config.random_state); !ok) return ok;
  return core::read_param(map, "max_depth", config.max_depth);
}

}  // namespace verided::ml::ensemble

namespace verided::ml::core {
// The header declares these instantiations extern, so other units that use the estimators link
// against the code generated here; removing a line would leave them with unresolved symbols.
template class ConfiguredEstimator<ensemble::RandomForestClassifierTraits>;
template class ConfiguredEstimator<ensemble::RandomForestRegressorTraits>;
}  // namespace verided::ml::core
