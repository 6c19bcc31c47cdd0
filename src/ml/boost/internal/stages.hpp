// What the classic boosting fits (regressor, DART, classifier) share beyond the public
// helpers of gbdt.hpp: the training matrix copied once in the trees' column-major order, the
// row selection of one stage and the stage tree fitted on it, and the leaf values rewritten
// after the tree has chosen its splits (a line-search step of the loss in each leaf).
#pragma once

#include <cstddef>
#include <span>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "ml/boost/gbdt.hpp"
#include "ml/core/array.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/rng.hpp"
#include "ml/tree/decision_tree.hpp"

namespace verided::ml::boost::detail {

// One uniform value in [0, 1): the next 64-bit word shifted right by 11, times 2^-53.
inline double uniform_unit(core::ChaChaRng& rng) {
  return static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53;
}

class StageRows {
 public:
  // x is copied column-major once: every stage tree and every full-data prediction reads it.
  StageRows(core::MatrixView x, double subsample);

  core::MatrixView full() const { return full_; }
  std::size_t sample_size() const { return m_; }

  // The stage's tree on its rows: with subsample below 1.0, the first m entries of a fresh
  // Fisher–Yates shuffle of 0..n-1 (draws from rng); otherwise every row in order, no draw.
  // The targets are r at the same rows.
  Result<tree::FittedRegressionTree, core::MlError> fit_tree(const tree::TreeConfig& config,
                                                             std::span<const double> r,
                                                             core::ChaChaRng& rng);
  // The rows (indices into the full matrix) the last fit_tree saw.
  std::span<const std::size_t> stage_rows() const {
    return {order_.data(), sampling_ ? m_ : order_.size()};
  }

 private:
  std::vector<double> columns_;  // column-major copy of x
  core::MatrixView full_;
  std::size_t m_;
  bool sampling_;
  std::vector<std::size_t> order_;
  std::vector<double> stage_x_, stage_r_;
};

// The checks every classic regressor fit opens with: check_x_y, the constraint count, the
// counts.
Result<void, core::MlError> check_regressor_fit(core::MatrixView x, core::VectorView y,
                                                const std::optional<std::vector<std::int8_t>>& mc,
                                                std::int64_t n_estimators, std::int64_t max_depth,
                                                std::int64_t min_samples_split);

double mean_of(core::VectorView y);

// The best constant for the loss: the mean for squared error, the median for the absolute
// and Huber losses, which the mean would pull towards outliers.
double initial_prediction(GbLoss loss, core::VectorView y);

// For the absolute and Huber losses the stage tree only chooses the regions: each leaf then
// takes the step that minimises the loss over its stage rows, from y − F there (the median
// for the absolute loss, whose sign residuals carry no size; for Huber, the median plus the
// mean of the deviations from it clipped to ±delta). Squared error keeps the tree's means.
void take_loss_steps(tree::FittedRegressionTree& tree, const StageRows& rows, GbLoss loss,
                     double huber_delta, core::VectorView y, std::span<const double> f,
                     std::vector<double>& scratch);

// The median of the values, reordering them; 0.0 for none. For an even count any value
// between the two middle ones minimises the absolute deviation: `lower` takes the lower of
// them, otherwise their mean.
double median_of(std::span<double> values, bool lower = false);

// The stage rows grouped by the leaf they reach in `tree`: entry p lists the rows (as given
// in `rows`, indices into x) whose walk ends at node p; entries of split nodes stay empty.
std::vector<std::vector<std::size_t>> rows_by_leaf(const tree::FittedTree& tree,
                                                   core::MatrixView x,
                                                   std::span<const std::size_t> rows);

// The tree's splits kept and each leaf's value replaced by step(the rows of that leaf);
// leaves no row reaches keep their value.
template <class Step>
tree::FittedRegressionTree with_leaf_steps(const tree::FittedRegressionTree& tree,
                                           core::MatrixView x, std::span<const std::size_t> rows,
                                           Step step) {
  std::vector<tree::TreeNode> nodes(tree.nodes().begin(), tree.nodes().end());
  const auto by_leaf = rows_by_leaf(tree, x, rows);
  for (std::size_t p = 0; p < nodes.size(); ++p) {
    auto* leaf = std::get_if<tree::TreeNode::Leaf>(&nodes[p].kind);
    if (leaf != nullptr && !by_leaf[p].empty()) leaf->value = step(std::span(by_leaf[p]));
  }
  return tree::FittedRegressionTree(std::move(nodes), tree.n_features());
}

}  // namespace verided::ml::boost::detail
