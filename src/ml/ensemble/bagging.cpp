/*
 * Trains independent trees on random subsets of rows and columns and combines their outputs. Both
 * fits check their input and share one parallel routine, which gives each tree its own seeded
 * generator and stores the tree with the columns it was grown on. Prediction reads the rows
 * through those stored columns; the classifier then turns votes into per-class fractions and picks
 * a class from them, while the regressor takes the mean.
 */
#include "ml/ensemble/bagging.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ml/core/checks.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/core/sampling.hpp"
#include "ml/ensemble/internal/members.hpp"

namespace verided::ml::ensemble {

namespace {

using detail::ColumnMajorCopy;

// The fits rely on this running first: fit_members casts n_estimators to an unsigned size, where a
// negative count would turn into a huge one.
Result<void, MlError> check_config(const BaggingConfig& config, MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return ok;
  if (auto ok = core::check_count("n_estimators", config.n_estimators); !ok) return ok;
  return detail::check_count("max_depth", config.max_depth);
}

Result<std::vector<BaggedTree>, MlError> fit_members(const BaggingConfig& config, MatrixView x,
                                                     VectorView y, bool classifier) {
  const std::size_t n = x.rows, p = x.cols;
  const auto m = static_cast<std::size_t>(
      detail::rounded_count(static_cast<double>(n) * config.max_samples));
  const auto q = detail::rounded_count(static_cast<double>(p) * config.max_features);
  // Keeps the column count between 1 and p. With p = 4, a max_features of 0.1 still yields one
  // column, and 2.0 is cut to four. The comparison is done in 64 bits, before the cast to size_t.
  const std::size_t c = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(q, 1), p));
  // Seeds are fixed before the parallel part, so a tree depends on its index and not on which
  // thread runs it or when.
  const auto seeds =
      core::member_seeds(config.random_state, static_cast<std::size_t>(config.n_estimators));
  const ColumnMajorCopy columns(x);
  const std::vector<double> targets = y.to_vector();
  const tree::TreeConfig tree_config{config.max_depth, 2};
  // The tasks share the column copy, targets and seeds but just read them; the generator and the
  // sample are local to each call.
  return core::parallel_map(seeds.size(), [&](std::size_t i) -> Result<BaggedTree, MlError> {
    core::ChaChaRng rng = core::rng_from_seed(seeds[i]);
    std::vector<std::size_t> rows;
    // With bootstrap a row can be drawn repeatedly, otherwise the drawn rows are distinct. Rows
    // are drawn before columns from the same generator, so swapping the two steps would change the
    // trees grown from a given seed.
    if (config.bootstrap) {
      rows.resize(m);
      for (auto& row : rows) row = static_cast<std::size_t>(core::uniform_index(rng, n));
    } else {
      rows = core::sample_without_replacement(rng, n, m);
    }
    auto features = core::sample_without_replacement(rng, p, c);
    // Column j of the sample is column features[j] of x, and the tree knows just the sample's
    // numbering. With features {4, 1}, a split on column 0 means column 4 of x, which is why
    // `features` is stored with the tree in this very order.
    const auto sample = detail::gather(columns, rows, features);
    std::vector<double> sample_y(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) sample_y[r] = targets[rows[r]];
    // Adds the index of the failing tree to the message; whatever the original error was, it is
    // passed on as invalid input.
    auto fail = [&](const MlError& error) {
      return unexpected(
          MlError::invalid_input(fmt::format("bagged tree {} failed: {}", i, error.message())));
    };
    if (classifier) {
      auto fitted = tree::fit_classification_tree(tree_config, sample.view, sample_y);
      if (!fitted) return fail(fitted.error());
      return BaggedTree{std::move(features), tree::FittedTree(std::move(*fitted))};
    }
    auto fitted = tree::fit_regression_tree(tree_config, sample.view, sample_y);
    if (!fitted) return fail(fitted.error());
    return BaggedTree{std::move(features), tree::FittedTree(std::move(*fitted))};
  });
}

// A member's leaf values of some rows of x, read through its own columns.
void bagged_block(const BaggedTree& member, MatrixView rows, std::span<double> out) {
  member.tree.leaf_values(rows, out, member.features);
}

}  // namespace

Result<FittedBaggingClassifier, MlError> fit_bagging_classifier(const BaggingConfig& config,
                                                                MatrixView x, VectorView y) {
  if (auto ok = check_config(config, x, y); !ok) return unexpected(ok.error());
  // The classes come from the full y and not from the trees' samples, since a sample may miss a
  // rare class.
  const detail::ClassList classes(y);
  auto members = fit_members(config, x, y, true);
  if (!members) return unexpected(members.error());
  FittedBaggingClassifier fitted;
  fitted.members = std::move(*members);
  fitted.classes = classes.labels();
  fitted.n_features = x.cols;
  fitted.n_classes = classes.size();
  return fitted;
}

Result<FittedBaggingRegressor, MlError> fit_bagging_regressor(const BaggingConfig& config,
                                                              MatrixView x, VectorView y) {
  if (auto ok = check_config(config, x, y); !ok) return unexpected(ok.error());
  auto members = fit_members(config, x, y, false);
  if (!members) return unexpected(members.error());
  FittedBaggingRegressor fitted;
  fitted.members = std::move(*members);
  fitted.n_features = x.cols;
  return fitted;
}

Result<core::Matrix, MlError> FittedBaggingClassifier::vote_fractions(MatrixView x) const {
  // The stored column indices refer to the training layout, so the width of x is checked before a
  // tree reads through them.
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  const detail::ClassList list(classes);
  return detail::vote_fractions(members, list, x, &bagged_block);
}

Result<std::vector<double>, MlError> FittedBaggingClassifier::predict(MatrixView x) const {
  // Going through the fractions keeps the predicted class consistent with them, and the column
  // check happens in that call.
  auto fractions = vote_fractions(x);
  if (!fractions) return unexpected(fractions.error());
  return detail::classes_of(*fractions, detail::ClassList(classes));
}

Result<std::vector<double>, MlError> FittedBaggingRegressor::predict(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  return detail::mean_of_members(members, x, &bagged_block);
}

ParamMap BaggingKeys::params(const BaggingConfig& config) {
  return {{"n_estimators", config.n_estimators},
          {"max_samples", config.max_samples},
          {"max_features", config.max_features},
          {"max_depth", core::optional_param(config.max_depth)},
          {"random_state", core::optional_param(config.random_state)}};
}

Result<void, MlError> BaggingKeys::apply(BaggingConfig& config, const ParamMap& map) {
  // Keys are read one by one into `config`, so an error at a later key can leave earlier ones
  // already applied.
  if (auto ok = core::read_param(map, "max_samples", config.max_samples); !ok) return ok;
  if (auto ok = core::read_param(map, "max_features", config.max_features); !ok) return ok;
  if (auto ok = core::read_param(map, "max_depth", config.max_depth); !ok) return ok;
  if (auto ok = core::read_param(map, "random_state", config.random_state); !ok) return ok;
  return core::read_param(map, "n_estimators", config.n_estimators);
}

}  // namespace verided::ml::ensemble

namespace verided::ml::core {
template class ConfiguredEstimator<ensemble::BaggingClassifierTraits>;
template class ConfiguredEstimator<ensemble::BaggingRegressorTraits>;
}  // namespace verided::ml::core
