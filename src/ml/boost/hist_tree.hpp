// The regression tree of histogram gradient boosting: grown depth-first from per-node
// gradient and hessian histograms over the binned training matrix, split where the
// regularised gain is largest and positive, with minimum child sizes, a depth limit and
// optional per-feature monotone codes; leaves hold Newton values −G / (H + λ). The tree
// sees bin indices only. Growth keeps its own stack, so no depth limit can exhaust the
// thread's stack. A grown tree is read-only; any thread may walk it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "ml/boost/hist.hpp"

namespace verided::ml::boost {

struct HistNode {
  struct Leaf {
    double value;  // before the learning rate
    bool operator==(const Leaf&) const = default;
  };
  // A row goes left when its bin in `feature` is at most `threshold_bin`.
  struct Split {
    std::uint8_t threshold_bin;
    std::size_t feature;
    std::size_t left, right;
    bool operator==(const Split&) const = default;
  };
  std::variant<Leaf, Split> kind;
  bool operator==(const HistNode&) const = default;
};

// Nodes in pre-order: a split before its subtrees, the left subtree before the right one,
// the root at 0.
struct HistTree {
  std::vector<HistNode> nodes;

  // The leaf value reached by a row of bins (one per feature).
  double predict_binned(std::span<const std::uint8_t> row) const;
  // The same for sample i of the binned training matrix.
  double predict_sample(const BinnedData& binned, std::size_t i) const;
  bool operator==(const HistTree&) const = default;
};

// Monotone codes: 1 keeps a split's left leaf value at most its right one (increasing), 2
// the opposite; any other code, or a feature beyond the list, is unconstrained. Codes act
// only between the two children of each split.
struct HistGrowth {
  std::size_t max_depth = 6;  // the root is depth 0; 0 gives a single leaf
  std::size_t min_samples_leaf = 20;
  double l2_regularization = 0.0;
  std::optional<std::vector<std::uint8_t>> monotone_constraints;
};

// One tree over the samples `samples` (indices into the per-sample gradient and hessian
// lists). A node splits only when it holds at least 2 · min_samples_leaf samples, lies
// above max_depth and some threshold has a gain above 0 (the first of equal gains wins:
// lower feature, then lower threshold). Only the smaller child's histograms are built from
// samples; the other's come by subtraction. A node without samples is a leaf of value 0.
HistTree grow_hist_tree(const BinnedData& binned, std::span<const double> gradients,
                        std::span<const double> hessians, std::vector<std::size_t> samples,
                        const HistGrowth& growth);

}  // namespace verided::ml::boost
