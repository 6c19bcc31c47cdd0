// The choice of one split for one node of a decision tree: every candidate feature in the
// order given, every threshold between two neighbouring distinct values, scored by the decrease of the
// target's variance (regression) or of the Gini impurity (classification). Rows whose
// value of the tested feature is NaN are scored on the right side, where the tree's
// partition and prediction send them. Pure functions of their inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ml/core/array.hpp"

namespace verided::ml::tree {

using core::MatrixView;
using core::VectorView;

struct SplitCandidate {
  std::size_t feature = 0;
  double threshold = 0.0;  // rows whose value is at most this go left
  double gain = 0.0;       // always above 0
  bool operator==(const SplitCandidate&) const = default;
};

// The best split of the node holding `rows` (indices into x and y) over the columns
// `features` (an equal gain keeps the earlier column), or nothing when no split improves on
// the node.
std::optional<SplitCandidate> best_split_regression(MatrixView x, VectorView y,
                                                    std::span<const std::size_t> rows,
                                                    std::span<const std::size_t> features);

// The same over class indices: `classes[r]` is row r's class, below `n_classes`.
std::optional<SplitCandidate> best_split_classification(MatrixView x,
                                                        std::span<const std::size_t> classes,
                                                        std::size_t n_classes,
                                                        std::span<const std::size_t> rows,
                                                        std::span<const std::size_t> features);

}  // namespace verided::ml::tree
