#include "ml/tree/decision_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "ml/core/checks.hpp"
#include "ml/core/class_labels.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/core/sampling.hpp"
#include "ml/tree/column_draw.hpp"
#include "ml/tree/splitter.hpp"

namespace verided::ml::tree {

namespace {

// The checks of both fits, in order: the samples, then the two counts.
Result<void, MlError> check_fit(const TreeConfig& config, MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return ok;
  if (config.max_depth) {
    if (auto ok = core::check_count("max_depth", *config.max_depth); !ok) return ok;
  }
  if (auto ok = core::check_count("min_samples_split", config.min_samples_split); !ok) return ok;
  if (config.max_features) return core::check_count("max_features", *config.max_features);
  return {};
}

// The split search reads every feature of a node's rows in turn; in column-major order those
// reads are sequential. Views that are already column-contiguous are used as they are.
struct ColumnMajor {
  std::vector<double> values;
  MatrixView view;

  explicit ColumnMajor(MatrixView x) : view(x) {
    if (x.row_stride == 1 || x.rows <= 1) return;
    values.resize(x.rows * x.cols);
    for (std::size_t j = 0; j < x.cols; ++j) {
      for (std::size_t i = 0; i < x.rows; ++i) values[j * x.rows + i] = x(i, j);
    }
    view = MatrixView(values.data(), x.rows, x.cols, 1, static_cast<std::ptrdiff_t>(x.rows));
  }
};

// A node waiting to be built: its rows are rows[begin, end) of the shared row list.
struct Pending {
  std::size_t begin, end;
  std::uint64_t depth;
  std::size_t parent;  // kNoParent for the root
  bool is_left;
};
constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

std::vector<std::size_t> all_columns(std::size_t cols) {
  std::vector<std::size_t> columns(cols);
  for (std::size_t j = 0; j < cols; ++j) columns[j] = j;
  return columns;
}

// The best split over the node's drawn columns, scored one column at a time; an equal gain
// keeps the column drawn first.
template <class Rule>
std::optional<SplitCandidate> drawn_split(const Rule& rule, std::span<const std::size_t> rows,
                                          ColumnDraw& columns, core::ChaChaRng& rng) {
  std::optional<SplitCandidate> best;
  columns.visit(rng, [&](std::size_t j) {
    const auto found = rule.best_split(rows, std::span<const std::size_t>(&j, 1));
    if (!found) return false;
    if (!best || found->gain > best->gain) best = found;
    return true;
  });
  return best;
}

// The nodes, and per column the summed impurity decrease of its splits weighted by their
// nodes' row counts.
struct Grown {
  std::vector<TreeNode> nodes;
  std::vector<double> impurity_decreases;
};

// Grows a tree depth-first with an explicit stack (left subtree first, so nodes are stored
// in preorder). `Rule` gives a node's leaf value (called once per node, in node order),
// whether its rows may be split at all, and the best split of its rows over some columns.
template <class Rule>
Grown grow(MatrixView x, const TreeConfig& config, const Rule& rule) {
  const std::uint64_t depth_limit =
      config.max_depth ? static_cast<std::uint64_t>(*config.max_depth) : kDefaultDepthLimit;
  const auto min_split = static_cast<std::uint64_t>(config.min_samples_split);

  std::vector<std::size_t> rows(x.rows);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  std::vector<std::size_t> right_side;
  // The per-split draw, when max_features leaves some columns out.
  ColumnDraw columns(x.cols, config.max_features ? static_cast<std::size_t>(*config.max_features)
                                                 : x.cols);
  std::optional<core::ChaChaRng> rng;
  if (columns.draws()) rng.emplace(core::make_rng(config.random_state));
  const std::vector<std::size_t> every = all_columns(x.cols);
  std::vector<TreeNode> nodes;
  std::vector<double> decreases(x.cols, 0.0);
  std::vector<Pending> stack{{0, rows.size(), 0, kNoParent, true}};
  while (!stack.empty()) {
    // A deep tree on many rows grows for seconds; its fit returns the interruption.
    if (core::interrupt_requested()) break;
    const Pending item = stack.back();
    stack.pop_back();
    const std::size_t index = nodes.size();
    if (item.parent != kNoParent) {
      auto& split = std::get<TreeNode::Split>(nodes[item.parent].kind);
      (item.is_left ? split.left : split.right) = index;
    }
    const std::span<std::size_t> node_rows(rows.data() + item.begin, item.end - item.begin);
    const double value = rule.leaf_value(node_rows);
    nodes.push_back({TreeNode::Leaf{value}});

    if (node_rows.size() < min_split || item.depth >= depth_limit || !rule.may_split(node_rows)) {
      continue;
    }
    const auto split = rng ? drawn_split(rule, node_rows, columns, *rng)
                           : rule.best_split(node_rows, every);
    if (!split || !(split->gain > 0.0)) continue;

    // A stable partition: the left rows first, then the right rows, each in node order.
    right_side.clear();
    std::size_t n_left = 0;
    for (std::size_t r : node_rows) {
      if (x(r, split->feature) <= split->threshold) {
        node_rows[n_left++] = r;
      } else {
        right_side.push_back(r);
      }
    }
    std::copy(right_side.begin(), right_side.end(), node_rows.begin() + n_left);
    if (n_left == 0 || right_side.empty()) continue;

    nodes.back().kind = TreeNode::Split{split->feature, split->threshold, 0, 0};
    decreases[split->feature] += split->gain * static_cast<double>(node_rows.size());
    const std::size_t middle = item.begin + n_left;
    stack.push_back({middle, item.end, item.depth + 1, index, false});
    stack.push_back({item.begin, middle, item.depth + 1, index, true});
  }
  return {std::move(nodes), std::move(decreases)};
}

struct RegressionRule {
  MatrixView x;
  VectorView y;

  double leaf_value(std::span<const std::size_t> rows) const {
    double sum = 0.0;
    for (std::size_t r : rows) sum += y[r];
    return sum / static_cast<double>(rows.size());
  }
  // A node whose targets are all equal is final: its variance is zero, although the running
  // sums of the split search, rounded, can show a tiny gain for any split of it.
  bool may_split(std::span<const std::size_t> rows) const {
    return std::any_of(rows.begin(), rows.end(), [&](std::size_t r) { return y[r] != y[rows[0]]; });
  }
  std::optional<SplitCandidate> best_split(std::span<const std::size_t> rows,
                                           std::span<const std::size_t> features) const {
    return best_split_regression(x, y, rows, features);
  }
};

struct ClassificationRule {
  MatrixView x;
  std::span<const std::size_t> classes;  // per training row
  std::span<const double> keys;          // per class, ascending
  mutable std::vector<std::size_t> counts;
  mutable std::vector<double> node_counts;  // node-major, appended by leaf_value

  // The majority class; equal counts go to the first of them (the smaller label), as every
  // ensemble's vote does, so a leaf predicts the arg-max of its own fractions. The node's
  // counts are kept.
  double leaf_value(std::span<const std::size_t> rows) const {
    std::fill(counts.begin(), counts.end(), 0);
    for (std::size_t r : rows) ++counts[classes[r]];
    for (std::size_t c : counts) node_counts.push_back(static_cast<double>(c));
    std::size_t best = 0;
    for (std::size_t c = 1; c < counts.size(); ++c) {
      if (counts[c] > counts[best]) best = c;
    }
    return keys[best];
  }
  // At least two classes occur among the rows (the counts of leaf_value are still current).
  bool may_split(std::span<const std::size_t>) const {
    return std::count_if(counts.begin(), counts.end(), [](std::size_t c) { return c > 0; }) > 1;
  }
  std::optional<SplitCandidate> best_split(std::span<const std::size_t> rows,
                                           std::span<const std::size_t> features) const {
    return best_split_classification(x, classes, keys.size(), rows, features);
  }
};

}  // namespace

FittedTree::FittedTree(std::vector<TreeNode> nodes, std::size_t n_features,
                       std::vector<double> impurity_decreases)
    : nodes_(std::move(nodes)),
      n_features_(n_features),
      impurity_decreases_(std::move(impurity_decreases)) {
  node_values_.assign(nodes_.size(), 0.0);
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (const auto* leaf = std::get_if<TreeNode::Leaf>(&nodes_[i].kind)) node_values_[i] = leaf->value;
  }
  pack();
}

void FittedTree::pack() {
  constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
  if (nodes_.empty() || nodes_.size() >= kLimit || n_features_ == 0 || n_features_ > kLimit) {
    return;
  }
  // order[p] is the node stored at position p; a split's children are appended together.
  std::vector<std::size_t> order{0};
  packed_.reserve(nodes_.size());
  packed_nodes_.reserve(nodes_.size());
  for (std::size_t p = 0; p < order.size(); ++p) {
    const TreeNode& node = nodes_[order[p]];
    packed_nodes_.push_back(static_cast<std::uint32_t>(order[p]));
    if (const auto* split = std::get_if<TreeNode::Split>(&node.kind)) {
      packed_.push_back({split->threshold, static_cast<std::uint32_t>(split->feature),
                         static_cast<std::uint32_t>(order.size())});
      order.push_back(split->left);
      order.push_back(split->right);
    } else {
      packed_.push_back({std::numeric_limits<double>::quiet_NaN(), 0,
                         static_cast<std::uint32_t>(p) - 1u});
    }
  }
}

template <class AtLeaf>
void FittedTree::walk_rows(MatrixView x, std::span<const std::size_t> columns,
                           AtLeaf at_leaf) const {
  auto column = [&](std::size_t feature) {
    return columns.empty() ? feature : columns[feature];
  };
  if (packed_.empty()) {
    for (std::size_t i = 0; i < x.rows; ++i) {
      std::size_t at = 0;
      while (const auto* split = std::get_if<TreeNode::Split>(&nodes_[at].kind)) {
        // NaN compares false and goes right.
        const double v = x(i, column(split->feature));
        at = v <= split->threshold ? split->left : split->right;
      }
      at_leaf(i, at);
    }
    return;
  }
  // Several rows walk at once, a few steps between looks for leaves: a deep tree's node reads
  // miss the cache, and the lanes' misses overlap as long as no branch interrupts them. A lane
  // whose row has reached a leaf takes the next row; one without rows left rests on its leaf.
  constexpr std::size_t kLanes = 8, kSteps = 4;
  const PackedNode* nodes = packed_.data();
  const std::size_t lanes = std::min(kLanes, x.rows);
  std::size_t row[kLanes];
  std::uint32_t at[kLanes];
  bool resting[kLanes];
  std::size_t next = 0, walking = lanes;
  for (std::size_t l = 0; l < lanes; ++l) {
    row[l] = next++;
    at[l] = 0;
    resting[l] = false;
  }
  while (walking > 0) {
    for (std::size_t s = 0; s < kSteps; ++s) {
      for (std::size_t l = 0; l < lanes; ++l) {
        const PackedNode& node = nodes[at[l]];
        // NaN compares false and goes right.
        const double v = x(row[l], column(node.feature));
        at[l] = node.left + static_cast<std::uint32_t>(!(v <= node.threshold));
      }
    }
    for (std::size_t l = 0; l < lanes; ++l) {
      if (resting[l] || nodes[at[l]].left + 1u != at[l]) continue;
      at_leaf(row[l], static_cast<std::size_t>(packed_nodes_[at[l]]));
      if (next < x.rows) {
        row[l] = next++;
        at[l] = 0;
      } else {
        resting[l] = true;
        --walking;
      }
    }
  }
}

void FittedTree::leaf_values(MatrixView x, std::span<double> out,
                             std::span<const std::size_t> columns) const {
  walk_rows(x, columns, [&](std::size_t row, std::size_t node) { out[row] = node_values_[node]; });
}

void FittedTree::leaf_nodes(MatrixView x, std::span<std::size_t> out,
                            std::span<const std::size_t> columns) const {
  walk_rows(x, columns, [&](std::size_t row, std::size_t node) { out[row] = node; });
}

Result<std::vector<double>, MlError> FittedTree::predict(MatrixView x) const {
  if (x.cols != n_features_) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} features", n_features_),
                                              fmt::format("{} features", x.cols)));
  }
  std::vector<double> out(x.rows);
  leaf_values(x, out);
  return out;
}

namespace {

// Each node's counts divided by their sum; a node without rows keeps zeros.
std::vector<double> node_fractions(std::vector<double> counts, std::size_t n_classes) {
  if (n_classes == 0) return counts;
  for (std::size_t at = 0; at + n_classes <= counts.size(); at += n_classes) {
    double total = 0.0;
    for (std::size_t c = 0; c < n_classes; ++c) total += counts[at + c];
    if (total > 0.0) {
      for (std::size_t c = 0; c < n_classes; ++c) counts[at + c] /= total;
    }
  }
  return counts;
}

// The distinct leaf labels, ascending.
std::vector<double> leaf_labels(std::span<const TreeNode> nodes) {
  std::vector<double> labels;
  for (const TreeNode& node : nodes) {
    if (const auto* leaf = std::get_if<TreeNode::Leaf>(&node.kind)) labels.push_back(leaf->value);
  }
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return labels;
}

// One row of its own label at every leaf.
std::vector<double> one_per_leaf(std::span<const TreeNode> nodes, std::span<const double> labels) {
  std::vector<double> counts(nodes.size() * labels.size(), 0.0);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto* leaf = std::get_if<TreeNode::Leaf>(&nodes[i].kind);
    if (leaf == nullptr) continue;
    const auto at = std::lower_bound(labels.begin(), labels.end(), leaf->value);
    counts[i * labels.size() + static_cast<std::size_t>(at - labels.begin())] = 1.0;
  }
  return counts;
}

}  // namespace

FittedClassificationTree::FittedClassificationTree(std::vector<TreeNode> nodes,
                                                   std::size_t n_features,
                                                   std::vector<double> classes,
                                                   std::vector<double> class_counts,
                                                   std::vector<double> impurity_decreases)
    : FittedTree(std::move(nodes), n_features, std::move(impurity_decreases)),
      n_classes_(classes.size()),
      classes_(std::move(classes)),
      fractions_(node_fractions(std::move(class_counts), classes_.size())) {}

FittedClassificationTree::FittedClassificationTree(std::vector<TreeNode> nodes,
                                                   std::size_t n_features, std::size_t n_classes)
    : FittedTree(std::move(nodes), n_features), n_classes_(n_classes) {
  classes_ = leaf_labels(this->nodes());
  fractions_ = one_per_leaf(this->nodes(), classes_);
}

void FittedClassificationTree::add_fractions(MatrixView x, std::span<const std::size_t> columns,
                                             std::span<const std::size_t> to, std::size_t width,
                                             double weight, std::span<double> out) const {
  const std::size_t k = classes_.size();
  if (k == 0 || nodes().empty()) return;
  std::vector<std::size_t> leaves(x.rows);
  leaf_nodes(x, leaves, columns);
  for (std::size_t r = 0; r < x.rows; ++r) {
    const double* fractions = fractions_.data() + leaves[r] * k;
    double* row = out.data() + r * width;
    for (std::size_t c = 0; c < k; ++c) {
      if (to[c] < width) row[to[c]] += weight * fractions[c];
    }
  }
}

Result<core::Matrix, MlError> FittedClassificationTree::predict_proba(MatrixView x) const {
  if (x.cols != n_features()) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} features", n_features()),
                                              fmt::format("{} features", x.cols)));
  }
  const std::size_t k = classes_.size();
  core::Matrix out(x.rows, k, 0.0);
  std::vector<std::size_t> identity(k);
  for (std::size_t c = 0; c < k; ++c) identity[c] = c;
  add_fractions(x, {}, identity, k, 1.0, out.values());
  return out;
}

Result<FittedRegressionTree, MlError> fit_regression_tree(const TreeConfig& config, MatrixView x,
                                                          VectorView y) {
  if (auto ok = check_fit(config, x, y); !ok) return unexpected(ok.error());
  const ColumnMajor columns(x);
  auto grown = grow(columns.view, config, RegressionRule{columns.view, y});
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
  return FittedRegressionTree(std::move(grown.nodes), x.cols, std::move(grown.impurity_decreases));
}

Result<FittedClassificationTree, MlError> fit_classification_tree(const TreeConfig& config,
                                                                  MatrixView x, VectorView y) {
  if (auto ok = check_fit(config, x, y); !ok) return unexpected(ok.error());
  const core::ClassIndex index(y);
  const std::vector<std::size_t> classes = index.codes(y);
  const std::vector<double>& keys = index.labels();
  const ColumnMajor columns(x);
  ClassificationRule rule{columns.view, classes, keys, std::vector<std::size_t>(keys.size()), {}};
  auto grown = grow(columns.view, config, rule);
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
  return FittedClassificationTree(std::move(grown.nodes), x.cols, keys,
                                  std::move(rule.node_counts),
                                  std::move(grown.impurity_decreases));
}

ParamMap DecisionTreeRegressorTraits::params(const TreeConfig& config) {
  ParamMap map{{"min_samples_split", config.min_samples_split}};
  map.emplace("max_depth", config.max_depth ? core::ParamValue(*config.max_depth)
                                            : core::ParamValue(core::ParamNone{}));
  return map;
}

Result<void, MlError> DecisionTreeRegressorTraits::apply(TreeConfig& config, const ParamMap& map) {
  if (auto ok = core::read_param(map, "max_depth", config.max_depth); !ok) return ok;
  return core::read_param(map, "min_samples_split", config.min_samples_split);
}

ParamMap DecisionTreeClassifierTraits::params(const TreeConfig& config) {
  return {{"max_depth", config.max_depth ? core::ParamValue(*config.max_depth)
                                         : core::ParamValue(core::ParamNone{})}};
}

Result<void, MlError> DecisionTreeClassifierTraits::apply(TreeConfig& config, const ParamMap& map) {
  return core::read_param(map, "max_depth", config.max_depth);
}

std::span<const core::EstimatorRegistration> registrations() {
  static constexpr std::array<core::EstimatorRegistration, 2> kRegistrations = {
      core::registration_of<DecisionTreeRegressor>(),
      core::registration_of<DecisionTreeClassifier>(),
  };
  return kRegistrations;
}

}  // namespace verided::ml::tree

namespace verided::ml::core {
template class ConfiguredEstimator<tree::DecisionTreeRegressorTraits>;
template class ConfiguredEstimator<tree::DecisionTreeClassifierTraits>;
}  // namespace verided::ml::core
