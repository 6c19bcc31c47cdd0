// Binary decision trees grown greedily from the root (CART): DecisionTreeRegressor (leaf =
// mean target) and DecisionTreeClassifier (leaf = majority label, with the node's class
// counts kept for its probabilities), their configurations and
// parameter maps, the fitted trees and their prediction. The fit functions are also the base
// learner of the forests, bagging and boosting, which call them with configurations of their
// own. Trees are grown and walked with loops, never by recursion, so a depth limit far above
// the default cannot exhaust the stack. Fitted trees are immutable; any thread may predict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "ml/core/array.hpp"
#include "ml/core/configured_estimator.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/registry.hpp"

namespace verided::ml::tree {

using core::EstimatorKind;
using core::FitOptions;
using core::FittedModel;
using core::MatrixView;
using core::MlError;
using core::ParamMap;
using core::VectorView;

// The depth limit of a tree without a configured max_depth.
inline constexpr std::uint64_t kDefaultDepthLimit = 100;

// Both tree kinds share one configuration. Counts taken from a map are kept signed so that
// fit can refuse a negative one.
struct TreeConfig {
  std::optional<std::int64_t> max_depth;  // none: kDefaultDepthLimit
  std::int64_t min_samples_split = 2;
  // The columns each split weighs, drawn afresh at every node (the forests' decorrelation);
  // none, or a count at or above the column count: every column, and no random draw at all.
  std::optional<std::int64_t> max_features;
  // Seeds the draws of max_features; none: a fresh seed. Unused without max_features.
  std::optional<std::uint64_t> random_state;
  bool operator==(const TreeConfig&) const = default;
};

// One node. The nodes of a tree live in one array, root first; a split's children are
// indices into it, so copying and dropping a tree never recurse either.
struct TreeNode {
  struct Leaf {
    double value;  // the mean target, or the class label
    bool operator==(const Leaf&) const = default;
  };
  // Rows whose value of `feature` is at most `threshold` go left; all others, NaN
  // included, go right.
  struct Split {
    std::size_t feature;
    double threshold;
    std::size_t left, right;
    bool operator==(const Split&) const = default;
  };
  std::variant<Leaf, Split> kind;
  bool operator==(const TreeNode&) const = default;
};

// What both tree kinds predict from.
class FittedTree : public FittedModel {
 public:
  // `impurity_decreases`: per column, the summed impurity decrease of its splits, each
  // weighted by its node's row count (empty: not recorded).
  FittedTree(std::vector<TreeNode> nodes, std::size_t n_features,
             std::vector<double> impurity_decreases = {});

  // One value per row: the leaf each row reaches. ShapeMismatch "{} features" (fitted)
  // against "{} features" (given) for another column count.
  Result<std::vector<double>, MlError> predict(MatrixView x) const override;
  // The value of the leaf each row of x reaches, into out[0, x.rows). Tree column j is
  // column columns[j] of x, or column j when `columns` is empty; nothing is checked.
  void leaf_values(MatrixView x, std::span<double> out,
                   std::span<const std::size_t> columns = {}) const;
  // The same walk, giving each row's leaf as its index into nodes().
  void leaf_nodes(MatrixView x, std::span<std::size_t> out,
                  std::span<const std::size_t> columns = {}) const;

  const TreeNode& root() const { return nodes_.front(); }
  std::span<const TreeNode> nodes() const { return nodes_; }
  std::size_t n_features() const { return n_features_; }
  std::span<const double> impurity_decreases() const { return impurity_decreases_; }

 private:
  // The nodes again, laid out for walking many rows at once without a branch per step:
  // 16 bytes each, breadth-first, a split's two children side by side (right = left + 1),
  // the next position being left + !(value <= threshold). A leaf at position p points back
  // at itself: threshold NaN (every comparison fails) and left p − 1, modulo 2^32; the node
  // it stands for is packed_nodes_[p]. Empty when a position or feature does not fit 32
  // bits, or the tree has no feature to read.
  struct PackedNode {
    double threshold;
    std::uint32_t feature;
    std::uint32_t left;
  };
  void pack();
  // Calls at_leaf(row, node index) once for every row of x, in no fixed row order.
  template <class AtLeaf>
  void walk_rows(MatrixView x, std::span<const std::size_t> columns, AtLeaf at_leaf) const;

  std::vector<TreeNode> nodes_;
  std::vector<PackedNode> packed_;
  std::vector<std::uint32_t> packed_nodes_;  // by packed position: the index into nodes_
  std::vector<double> node_values_;          // by node: a leaf's value (0 at splits)
  std::size_t n_features_;
  std::vector<double> impurity_decreases_;
};

class FittedRegressionTree final : public FittedTree {
 public:
  using FittedTree::FittedTree;
};

class FittedClassificationTree final : public FittedTree {
 public:
  // A tree that kept its nodes' training class counts: `classes` ascending, `class_counts`
  // node-major (nodes × classes, the node's rows of each class, duplicates counted).
  FittedClassificationTree(std::vector<TreeNode> nodes, std::size_t n_features,
                           std::vector<double> classes, std::vector<double> class_counts,
                           std::vector<double> impurity_decreases = {});
  // A tree known by its labels alone: its classes are the distinct leaf labels and each leaf
  // counts one row of its own label, so its probabilities are 0/1.
  FittedClassificationTree(std::vector<TreeNode> nodes, std::size_t n_features,
                           std::size_t n_classes);
  // The number of distinct training labels (as class keys).
  std::size_t n_classes() const { return n_classes_; }
  // The labels the columns of predict_proba stand for, ascending.
  std::span<const double> classes() const { return classes_; }

  // Rows × classes(), row-major: the class fractions of the leaf each row reaches.
  // ShapeMismatch as predict for another column count.
  std::optional<Result<core::Matrix, MlError>> class_probabilities(MatrixView x) const override { return predict_proba(x); }
  Result<core::Matrix, MlError> predict_proba(MatrixView x) const;
  std::optional<Result<std::vector<double>, MlError>> binary_scores(MatrixView x) const override {
    return core::greater_class_column(predict_proba(x));
  }
  bool binary_scores_are_shares() const override { return true; }
  // Adds weight × the leaf fractions of each row of x into out[row × width + to[c]] for every
  // class c of this tree whose to[c] is below width; columns as in leaf_values. Nothing else
  // is checked.
  void add_fractions(MatrixView x, std::span<const std::size_t> columns,
                     std::span<const std::size_t> to, std::size_t width, double weight,
                     std::span<double> out) const;

 private:
  std::size_t n_classes_;
  std::vector<double> classes_;
  std::vector<double> fractions_;  // node-major, each node's counts divided by their sum
};

// Fails only on the sample check of X and y and on a negative max_depth, min_samples_split
// or max_features. X may hold NaN and infinities.
Result<FittedRegressionTree, MlError> fit_regression_tree(const TreeConfig& config, MatrixView x,
                                                          VectorView y);
// Each distinct label is a class (core/class_labels.hpp); leaves hold the label as given,
// so a label 2.7 is predicted as 2.7, and every node its class counts.
Result<FittedClassificationTree, MlError> fit_classification_tree(const TreeConfig& config,
                                                                  MatrixView x, VectorView y);

// The estimators. The regressor exposes max_depth and min_samples_split; the classifier only
// max_depth (its min_samples_split is kept as configured).
struct DecisionTreeRegressorTraits : core::EstimatorTraits<TreeConfig, EstimatorKind::Regressor> {
  static constexpr std::string_view kName = "DecisionTreeRegressor";
  static constexpr auto fit = &fit_regression_tree;
  static ParamMap params(const TreeConfig& config);
  static Result<void, MlError> apply(TreeConfig& config, const ParamMap& map);
};
using DecisionTreeRegressor = core::ConfiguredEstimator<DecisionTreeRegressorTraits>;

struct DecisionTreeClassifierTraits : core::EstimatorTraits<TreeConfig, EstimatorKind::Classifier> {
  static constexpr std::string_view kName = "DecisionTreeClassifier";
  static constexpr auto fit = &fit_classification_tree;
  static ParamMap params(const TreeConfig& config);
  static Result<void, MlError> apply(TreeConfig& config, const ParamMap& map);
};
using DecisionTreeClassifier = core::ConfiguredEstimator<DecisionTreeClassifierTraits>;

// "DecisionTreeRegressor" then "DecisionTreeClassifier", for the catalogue.
std::span<const core::EstimatorRegistration> registrations();

}  // namespace verided::ml::tree

namespace verided::ml::core {
extern template class ConfiguredEstimator<tree::DecisionTreeRegressorTraits>;
extern template class ConfiguredEstimator<tree::DecisionTreeClassifierTraits>;
}  // namespace verided::ml::core
