/*
 * Fits forests of randomly split trees and predicts from them, by mean for regression and by vote
 * for classification. A fit checks its input, copies X into column-major order and builds one
 * read-only Member that the parallel tasks share. Each task grows a tree from its own generator,
 * so the order of draws inside a tree is part of the result. The two choose functions decide a
 * node's leaf value and best split, while grow_member partitions the rows and records the nodes.
 * fit_members then merges the members' impurity decreases into normalised importances.
 */
#include "ml/ensemble/extra_trees.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ml/core/checks.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/core/sampling.hpp"
#include "ml/ensemble/internal/members.hpp"
#include "ml/tree/column_draw.hpp"

namespace verided::ml::ensemble {

namespace {

using detail::ColumnMajorCopy;
using tree::ColumnDraw;
using tree::TreeNode;

// Must pass before fit_members runs, which casts the configured counts to unsigned types: a
// negative max_depth would wrap to a huge limit. The optional counts pass when absent.
Result<void, MlError> check_config(const ExtraTreesConfig& config, MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return ok;
  if (auto ok = core::check_count("n_estimators", config.n_estimators); !ok) return ok;
  if (auto ok = detail::check_count("max_depth", config.max_depth); !ok) return ok;
  if (auto ok = core::check_count("min_samples_split", config.min_samples_split); !ok) return ok;
  return detail::check_count("max_features", config.max_features);
}

// One member's inputs: every column of every row (column-major), the columns each node
// weighs, and the targets, as values (regression) or class positions (classification).
struct Member {
  // Held by reference, like y, so the column copy and the targets must outlive the growing of the
  // trees. With n = 3, column 2 of row 1 is entry 2 × 3 + 1 = 7.
  const std::vector<double>& columns;  // p × n
  std::size_t n, p, k;
  const std::vector<double>& y;
  // Also the switch between the two tasks: grow_member takes a null pointer to mean regression,
  // and labels is read only when codes is set.
  const std::vector<std::size_t>* codes;  // classification only
  const std::vector<double>* labels;
  std::size_t n_classes;
  // The root has depth 0, so a limit of 0 gives a tree of one leaf.
  std::uint64_t depth_limit;
  std::uint64_t min_samples_split;
  double value(std::size_t column, std::size_t row) const { return columns[column * n + row]; }
};

struct Candidate {
  // Minus infinity lets the first comparable gain win, whatever its sign; grow_member later
  // rejects gains that are not positive.
  double gain = -std::numeric_limits<double>::infinity();
  std::size_t column = 0;
  double threshold = 0.0;
  bool found = false;
};

// The range of a column over the node's rows, NaN ignored. A column that is constant there,
// or has no value besides NaN, draws no threshold.
std::optional<double> draw_threshold(const Member& m, std::span<const std::size_t> rows,
                                     std::size_t column, core::ChaChaRng& rng) {
  // The reversed start makes hi > lo false when the loop meets no number, so an all-NaN column
  // needs no separate test.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (std::size_t r : rows) {
    const double v = m.value(column, r);
    if (std::isnan(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // Only a column constant on the node has no threshold: a fixed gap would leave rows of
  // 1e-20 without any.
  if (!(hi > lo)) return std::nullopt;
  // A generator value is used up only here, after the range test. For a range of 2 to 6 and a
  // fraction of 0.25 the threshold is 3.
  return lo + (hi - lo) * core::uniform_fraction(rng);
}

// The node's leaf value and its best random split, if any.
struct NodeChoice {
  // Filled in for each node, even one that will split, because growth may still stop after the
  // choice.
  double leaf;
  Candidate best;
};

// The leaf is the mean target, and the gain is the node's variance minus the row-weighted variance
// of the two sides. For targets 0, 0, 10, 10 the variance is 25: separating the zeros from the
// tens gains 25, while cutting off a single 0 gains about 8.33.
NodeChoice choose_regression(const Member& m, std::span<const std::size_t> rows,
                             std::uint64_t depth, ColumnDraw& draw, core::ChaChaRng& rng) {
  const double n = static_cast<double>(rows.size());
  // Starting from -0.0 keeps the sign when all targets are -0.0; a start of 0.0 would turn the sum
  // into +0.0.
  double sum = -0.0;
  for (std::size_t r : rows) sum += m.y[r];
  const double mean = sum / n;
  NodeChoice choice{mean, {}};
  if (depth >= m.depth_limit || rows.size() < m.min_samples_split) return choice;
  double variance = 0.0;
  for (std::size_t r : rows) variance += (m.y[r] - mean) * (m.y[r] - mean);
  variance /= n;
  // Targets this close count as constant, and the node stays a leaf without drawing anything.
  if (variance < 1e-15) return choice;
  // The callback answers false for a column that yields no threshold and true once one was drawn,
  // even if the split is then discarded. Columns and thresholds share rng, so changing the order
  // of calls changes the tree.
  draw.visit(rng, [&](std::size_t j) {
    const auto threshold = draw_threshold(m, rows, j, rng);
    if (!threshold) return false;
    double n_left = 0.0, sum_left = 0.0, sq_left = 0.0, sum_right = 0.0, sq_right = 0.0;
    for (std::size_t r : rows) {
      const double t = m.y[r];
      if (m.value(j, r) <= *threshold) {
        n_left += 1.0;
        sum_left += t;
        sq_left += t * t;
      } else {
        sum_right += t;
        sq_right += t * t;
      }
    }
    const double n_right = n - n_left;
    // An empty side would divide by zero below.
    if (n_left == 0.0 || n_right == 0.0) return true;
    const double var_left = sq_left / n_left - (sum_left / n_left) * (sum_left / n_left);
    const double var_right = sq_right / n_right - (sum_right / n_right) * (sum_right / n_right);
    const double gain = variance - (n_left * var_left + n_right * var_right) / n;
    // The strict comparison keeps the column visited first on equal gains, and a NaN gain never
    // replaces a candidate.
    if (gain > choice.best.gain) choice.best = {gain, j, *threshold, true};
    return true;
  });
  return choice;
}

// Needs n above zero. Counts 3 and 1 with n = 4 give 1 - 9/16 - 1/16 = 0.375.
double gini(std::span<const double> counts, double n) {
  double g = 1.0;
  for (double c : counts) g -= (c / n) * (c / n);
  return g;
}

// The leaf is the label of the most frequent class, the first on ties, and the gain is the drop in
// Gini impurity. For counts 2 and 2 the parent has 0.5: a clean separation gains 0.5, and
// splitting off one row gains 0.5 - (3 × 4/9) / 4, about 0.167.
NodeChoice choose_classification(const Member& m, std::span<const std::size_t> rows,
                                 std::uint64_t depth, ColumnDraw& draw, core::ChaChaRng& rng) {
  const std::vector<std::size_t>& codes = *m.codes;
  std::vector<double> counts(m.n_classes, 0.0);
  for (std::size_t r : rows) counts[codes[r]] += 1.0;
  NodeChoice choice{(*m.labels)[detail::first_argmax(counts)], {}};
  if (depth >= m.depth_limit || rows.size() < m.min_samples_split) return choice;
  // A node with a single class cannot improve, so it ends before any draw.
  if (std::count_if(counts.begin(), counts.end(), [](double c) { return c > 0.0; }) < 2) {
    return choice;
  }
  const double n = static_cast<double>(rows.size());
  const double parent = gini(counts, n);
  // Allocated once per node and reused by each visited column, which is why left is cleared inside
  // the callback.
  std::vector<double> left(m.n_classes), right(m.n_classes);
  draw.visit(rng, [&](std::size_t j) {
    const auto threshold = draw_threshold(m, rows, j, rng);
    if (!threshold) return false;
    std::fill(left.begin(), left.end(), 0.0);
    double n_left = 0.0;
    for (std::size_t r : rows) {
      if (m.value(j, r) <= *threshold) {
        left[codes[r]] += 1.0;
        n_left += 1.0;
      }
    }
    const double n_right = n - n_left;
    if (n_left == 0.0 || n_right == 0.0) return true;
    // The counts are whole numbers, so the subtraction gives the right side exactly without a
    // second pass over the rows.
    for (std::size_t c = 0; c < m.n_classes; ++c) right[c] = counts[c] - left[c];
    const double gain = parent - (n_left * gini(left, n_left) + n_right * gini(right, n_right)) / n;
    if (gain > choice.best.gain) choice.best = {gain, j, *threshold, true};
    return true;
  });
  return choice;
}

// Grows one member from the root with an explicit stack. Children are pushed right first,
// so nodes are visited, and draw, in pre-order: a node, its left subtree, its right subtree.
ExtraTree grow_member(const Member& m, core::ChaChaRng& rng) {
  ExtraTree tree{detail::every_column(m.p), {}, std::vector<double>(m.p, 0.0)};
  ColumnDraw draw(m.p, m.k);
  // Each pending node owns the range [begin, end) of this one array. Splitting reorders only that
  // range, so the ranges of other pending nodes stay valid.
  std::vector<std::size_t> rows(m.n);
  for (std::size_t i = 0; i < m.n; ++i) rows[i] = i;
  struct Work {
    std::size_t node, begin, end;
    std::uint64_t depth;
  };
  tree.nodes.push_back(TreeNode{TreeNode::Leaf{0.0}});
  std::vector<Work> stack{{0, 0, m.n, 0}};
  std::vector<std::size_t> scratch;
  while (!stack.empty()) {
    const Work work = stack.back();
    stack.pop_back();
    const std::span<std::size_t> node_rows(rows.data() + work.begin, work.end - work.begin);
    const NodeChoice choice = m.codes ? choose_classification(m, node_rows, work.depth, draw, rng)
                                      : choose_regression(m, node_rows, work.depth, draw, rng);
    // Written before the exits below, so a node that stops growing is already a finished leaf.
    tree.nodes[work.node].kind = TreeNode::Leaf{choice.leaf};
    if (!choice.best.found || !(choice.best.gain > 0.0)) continue;
    // Split keeping the row order on both sides.
    scratch.clear();
    // kept never passes the row being read, so writing in place overwrites no unread entry. If
    // rows 4, 1, 7, 2 send 4 and 7 left, the range becomes 4, 7, 1, 2.
    std::size_t kept = work.begin;
    for (std::size_t r : node_rows) {
      if (m.value(choice.best.column, r) <= choice.best.threshold) {
        rows[kept++] = r;
      } else {
        scratch.push_back(r);
      }
    }
    std::copy(scratch.begin(), scratch.end(), rows.begin() + static_cast<std::ptrdiff_t>(kept));
    // Tested before importances and nodes change, so stopping here leaves nothing to undo.
    if (kept == work.begin || kept == work.end) continue;
    // Weighted by the node's row count, so a gain near the root counts for more than the same gain
    // over a few rows.
    tree.importances[choice.best.column] +=
        choice.best.gain * static_cast<double>(node_rows.size());
    // Children are linked by index because push_back may move the array; the right child always
    // follows the left.
    const std::size_t left = tree.nodes.size();
    tree.nodes.push_back(TreeNode{TreeNode::Leaf{0.0}});
    tree.nodes.push_back(TreeNode{TreeNode::Leaf{0.0}});
    tree.nodes[work.node].kind =
        TreeNode::Split{choice.best.column, choice.best.threshold, left, left + 1};
    stack.push_back({left + 1, kept, work.end, work.depth + 1});
    stack.push_back({left, work.begin, kept, work.depth + 1});
  }
  return tree;
}

struct Fitted {
  std::vector<ExtraTree> trees;
  std::vector<double> importances;
  std::size_t k;
};

Result<Fitted, MlError> fit_members(const ExtraTreesConfig& config, MatrixView x,
                                    const std::vector<double>& y,
                                    const std::vector<std::size_t>* codes,
                                    const std::vector<double>* labels, std::size_t n_classes) {
  const std::size_t n = x.rows, p = x.cols;
  // With 10 columns and no max_features this is ceil(sqrt(10)) = 4.
  const std::size_t k = detail::subset_size(config.max_features, p);
  const auto seeds =
      core::member_seeds(config.random_state, static_cast<std::size_t>(config.n_estimators));
  const ColumnMajorCopy columns(x);
  const std::uint64_t depth_limit = config.max_depth ? static_cast<std::uint64_t>(*config.max_depth)
                                                     : tree::kDefaultDepthLimit;
  // The values follow the field order of Member; n, p and k share a type, so swapping them would
  // still compile.
  const Member member{columns.values, n,         p,           k,
                      y,              codes,     labels,      n_classes,
                      depth_limit,    static_cast<std::uint64_t>(config.min_samples_split)};
  auto trees = core::parallel_map(seeds.size(), [&](std::size_t i) -> Result<ExtraTree, MlError> {
    core::ChaChaRng rng = core::rng_from_seed(seeds[i]);
    return grow_member(member, rng);
  });
  if (!trees) return unexpected(trees.error());
  Fitted fitted{std::move(*trees), std::vector<double>(p, 0.0), k};
  double total = 0.0;
  for (const auto& tree : fitted.trees) {
    for (std::size_t j = 0; j < tree.features.size(); ++j) {
      fitted.importances[tree.features[j]] += tree.importances[j];
      total += tree.importances[j];
    }
  }
  // If no tree split, the total is 0 and the importances stay 0 instead of becoming NaN. Decreases
  // of 6 and 2 become 0.75 and 0.25.
  if (total > 0.0) {
    for (double& v : fitted.importances) v /= total;
  }
  return fitted;
}

// A member's values of some rows of x, each row walked on its own.
void extra_block(const ExtraTree& tree, MatrixView rows, std::span<double> out) {
  for (std::size_t r = 0; r < rows.rows; ++r) out[r] = detail::walk(tree.nodes, rows, r, tree.features);
}

}  // namespace

Result<FittedExtraTreesClassifier, MlError> fit_extra_trees_classifier(
    const ExtraTreesConfig& config, MatrixView x, VectorView y) {
  if (auto ok = check_config(config, x, y); !ok) return unexpected(ok.error());
  const detail::ClassList classes(y);
  std::vector<std::size_t> codes(y.size);
  // The class list was built from this same y, so the lookup is dereferenced without a test.
  for (std::size_t i = 0; i < y.size; ++i) codes[i] = *classes.find(y[i]);
  // Member needs a target vector to refer to, though the classification path reads only codes.
  const std::vector<double> targets = y.to_vector();
  auto found = fit_members(config, x, targets, &codes, &classes.labels(), classes.size());
  if (!found) return unexpected(found.error());
  auto& members = *found;
  FittedExtraTreesClassifier fitted;
  fitted.trees = std::move(members.trees);
  fitted.classes = classes.labels();
  fitted.feature_importances = std::move(members.importances);
  fitted.max_features = members.k;
  fitted.n_features = x.cols;
  fitted.n_classes = classes.size();
  return fitted;
}

Result<FittedExtraTreesRegressor, MlError> fit_extra_trees_regressor(const ExtraTreesConfig& config,
                                                                     MatrixView x, VectorView y) {
  if (auto ok = check_config(config, x, y); !ok) return unexpected(ok.error());
  const std::vector<double> targets = y.to_vector();
  // The null codes select the regression path, which leaves labels and the class count unread.
  auto found = fit_members(config, x, targets, nullptr, nullptr, 0);
  if (!found) return unexpected(found.error());
  auto& members = *found;
  FittedExtraTreesRegressor fitted;
  fitted.trees = std::move(members.trees);
  fitted.feature_importances = std::move(members.importances);
  fitted.max_features = members.k;
  fitted.n_features = x.cols;
  return fitted;
}

// The column check comes first because the walk indexes x by the stored features. If 7 of 10 trees
// end in a class, its share is 0.7.
Result<core::Matrix, MlError> FittedExtraTreesClassifier::predict_proba(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  const detail::ClassList list(classes);
  return detail::vote_fractions(trees, list, x, &extra_block);
}

Result<std::vector<double>, MlError> FittedExtraTreesClassifier::predict(MatrixView x) const {
  auto fractions = predict_proba(x);
  if (!fractions) return unexpected(fractions.error());
  return detail::classes_of(*fractions, detail::ClassList(classes));
}

Result<std::vector<double>, MlError> FittedExtraTreesRegressor::predict(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  return detail::mean_of_members(trees, x, &extra_block);
}

ParamMap ExtraTreesKeys::params(const ExtraTreesConfig& config) {
  return {{"n_estimators", config.n_estimators},
          {"max_depth", core::optional_param(config.max_depth)},
          {"min_samples_split", config.min_samples_split},
          {"random_state", core::optional_param(config.random_state)}};
}

// Stops at the first key that fails, so keys read before it may already have changed config.
Result<void, MlError> ExtraTreesKeys::apply(ExtraTreesConfig& config, const ParamMap& map) {
  if (auto ok = core::read_param(map, "max_depth", config.max_depth); !ok) return ok;
  if (auto ok = core::read_param(map, "min_samples_split", config.min_samples_split); !ok) return ok;
  if (auto ok = core::read_param(map, "random_state", config.random_state); !ok) return ok;
  return core::read_param(map, "n_estimators", config.n_estimators);
}

}  // namespace verided::ml::ensemble

namespace verided::ml::core {
// Matches the extern template declarations in the header; without these two lines, users of the
// estimators would fail to link.
template class ConfiguredEstimator<ensemble::ExtraTreesClassifierTraits>;
template class ConfiguredEstimator<ensemble::ExtraTreesRegressorTraits>;
}  // namespace verided::ml::core
