#include "ml/tree/decision_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "ml/core/checks.hpp"
#include "ml/core/class_labels.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/core/interrupt.hpp"
#include "ml/tree/splitter.hpp"

namespace verided::ml::tree {

namespace {

// The checks of both fits, in order: the samples, then the two counts.
Result<void, MlError> check_fit(const TreeConfig& config, MatrixView x, VectorView y) {
  if (auto ok = core::check_x_y(x, y); !ok) return ok;
  if (config.max_depth) {
    if (auto ok = core::check_count("max_depth", *config.max_depth); !ok) return ok;
  }
  return core::check_count("min_samples_split", config.min_samples_split);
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

// Grows a tree depth-first with an explicit stack (left subtree first, so nodes are stored
// in preorder). `Rule` gives a node's leaf value, whether its rows may be split at all, and
// the best split of its rows.
template <class Rule>
std::vector<TreeNode> grow(MatrixView x, const TreeConfig& config, const Rule& rule) {
  const std::uint64_t depth_limit =
      config.max_depth ? static_cast<std::uint64_t>(*config.max_depth) : kDefaultDepthLimit;
  const auto min_split = static_cast<std::uint64_t>(config.min_samples_split);

  std::vector<std::size_t> rows(x.rows);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  std::vector<std::size_t> right_side;
  std::vector<TreeNode> nodes;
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
    const auto split = rule.best_split(node_rows);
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
    const std::size_t middle = item.begin + n_left;
    stack.push_back({middle, item.end, item.depth + 1, index, false});
    stack.push_back({item.begin, middle, item.depth + 1, index, true});
  }
  return nodes;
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
  std::optional<SplitCandidate> best_split(std::span<const std::size_t> rows) const {
    return best_split_regression(x, y, rows);
  }
};

struct ClassificationRule {
  MatrixView x;
  std::span<const std::size_t> classes;  // per training row
  std::span<const double> keys;          // per class, ascending
  mutable std::vector<std::size_t> counts;

  // The majority class; equal counts go to the larger label.
  double leaf_value(std::span<const std::size_t> rows) const {
    std::fill(counts.begin(), counts.end(), 0);
    for (std::size_t r : rows) ++counts[classes[r]];
    std::size_t best = 0;
    for (std::size_t c = 1; c < counts.size(); ++c) {
      if (counts[c] >= counts[best]) best = c;
    }
    return keys[best];
  }
  // At least two classes occur among the rows (the counts of leaf_value are still current).
  bool may_split(std::span<const std::size_t>) const {
    return std::count_if(counts.begin(), counts.end(), [](std::size_t c) { return c > 0; }) > 1;
  }
  std::optional<SplitCandidate> best_split(std::span<const std::size_t> rows) const {
    return best_split_classification(x, classes, keys.size(), rows);
  }
};

}  // namespace

FittedTree::FittedTree(std::vector<TreeNode> nodes, std::size_t n_features)
    : nodes_(std::move(nodes)), n_features_(n_features) {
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
  packed_values_.reserve(nodes_.size());
  for (std::size_t p = 0; p < order.size(); ++p) {
    const TreeNode& node = nodes_[order[p]];
    if (const auto* split = std::get_if<TreeNode::Split>(&node.kind)) {
      packed_.push_back({split->threshold, static_cast<std::uint32_t>(split->feature),
                         static_cast<std::uint32_t>(order.size())});
      packed_values_.push_back(0.0);
      order.push_back(split->left);
      order.push_back(split->right);
    } else {
      packed_.push_back({std::numeric_limits<double>::quiet_NaN(), 0,
                         static_cast<std::uint32_t>(p) - 1u});
      packed_values_.push_back(std::get<TreeNode::Leaf>(node.kind).value);
    }
  }
}

void FittedTree::leaf_values(MatrixView x, std::span<double> out,
                             std::span<const std::size_t> columns) const {
  auto column = [&](std::size_t feature) {
    return columns.empty() ? feature : columns[feature];
  };
  if (packed_.empty()) {
    for (std::size_t i = 0; i < x.rows; ++i) {
      const TreeNode* node = &nodes_.front();
      while (const auto* split = std::get_if<TreeNode::Split>(&node->kind)) {
        // NaN compares false and goes right.
        const double v = x(i, column(split->feature));
        node = &nodes_[v <= split->threshold ? split->left : split->right];
      }
      out[i] = std::get<TreeNode::Leaf>(node->kind).value;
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
      out[row[l]] = packed_values_[at[l]];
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

Result<std::vector<double>, MlError> FittedTree::predict(MatrixView x) const {
  if (x.cols != n_features_) {
    return unexpected(MlError::shape_mismatch(fmt::format("{} features", n_features_),
                                              fmt::format("{} features", x.cols)));
  }
  std::vector<double> out(x.rows);
  leaf_values(x, out);
  return out;
}

Result<FittedRegressionTree, MlError> fit_regression_tree(const TreeConfig& config, MatrixView x,
                                                          VectorView y) {
  if (auto ok = check_fit(config, x, y); !ok) return unexpected(ok.error());
  const ColumnMajor columns(x);
  auto nodes = grow(columns.view, config, RegressionRule{columns.view, y});
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
  return FittedRegressionTree(std::move(nodes), x.cols);
}

Result<FittedClassificationTree, MlError> fit_classification_tree(const TreeConfig& config,
                                                                  MatrixView x, VectorView y) {
  if (auto ok = check_fit(config, x, y); !ok) return unexpected(ok.error());
  const core::ClassIndex index(y);
  const std::vector<std::size_t> classes = index.codes(y);
  const std::vector<double>& keys = index.labels();
  const ColumnMajor columns(x);
  ClassificationRule rule{columns.view, classes, keys, std::vector<std::size_t>(keys.size())};
  auto nodes = grow(columns.view, config, rule);
  if (core::interrupt_requested()) return unexpected(core::interrupted_error(0));
  return FittedClassificationTree(std::move(nodes), x.cols, keys.size());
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
