/*
 * Fits an isolation forest and scores rows by how few random splits separate them from the rest.
 * Each tree is grown in parallel on its own subsample, drawn without replacement, and a row's path
 * lengths are averaged over the trees and scaled into a negative score. The fit scores its own
 * training rows and takes one of the sorted scores as the threshold that predict compares against.
 * scores_of therefore serves both fitting and prediction, and needs the trees and the normaliser
 * to be set first.
 */
#include "ml/ensemble/isolation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/saturating.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/configured_estimator_defs.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/core/sampling.hpp"
#include "ml/ensemble/internal/members.hpp"

namespace verided::ml::ensemble {

namespace {

// Grows one tree with an explicit stack, right child pushed first, so the draws follow
// pre-order: a node's column and threshold, its left subtree, its right subtree.
std::vector<IsolationNode> grow_tree(const core::Matrix& sample, std::uint64_t height_limit,
                                     core::ChaChaRng& rng) {
  // Row indices that the splits reorder; each pending node owns one contiguous range of them, so
  // the sample itself never moves.
  std::vector<std::size_t> rows(sample.rows());
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
  struct Work {
    std::size_t node, begin, end;
    std::uint64_t depth;
  };
  std::vector<IsolationNode> nodes(1);
  std::vector<Work> stack{{0, 0, rows.size(), 0}};
  std::vector<std::size_t> right;
  while (!stack.empty()) {
    const Work work = stack.back();
    stack.pop_back();
    const std::size_t m = work.end - work.begin;
    // Stored as a leaf with its row count first, so each early exit below leaves a complete node;
    // path_length later uses that count.
    nodes[work.node] = IsolationNode{true, m};
    if (m <= 1 || work.depth >= height_limit) continue;
    const auto feature = static_cast<std::size_t>(core::uniform_index(rng, sample.cols()));
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (std::size_t i = work.begin; i < work.end; ++i) {
      lo = std::min(lo, sample(rows[i], feature));
      hi = std::max(hi, sample(rows[i], feature));
    }
    if (!(hi > lo)) continue;  // constant here; a fixed gap would stop rows of 1e-20 at the root
    // For a range of 2 to 6 and a fraction of 0.25 the threshold is 3. The column index is drawn
    // before the fraction, and swapping the two would change the trees of a given seed.
    const double threshold = lo + core::uniform_fraction(rng) * (hi - lo);
    right.clear();
    // Rows going left are compacted in place, never ahead of the read position; the others wait in
    // right and fill the rest of the range, both in their old order.
    std::size_t kept = work.begin;
    for (std::size_t i = work.begin; i < work.end; ++i) {
      const std::size_t row = rows[i];
      if (sample(row, feature) <= threshold) {
        rows[kept++] = row;
      } else {
        right.push_back(row);
      }
    }
    std::copy(right.begin(), right.end(), rows.begin() + static_cast<std::ptrdiff_t>(kept));
    // If the threshold lands on hi, all rows go left and the node remains the leaf written above.
    if (kept == work.begin || kept == work.end) continue;
    // Indices rather than references link the nodes, because the resize may move them.
    const std::size_t left = nodes.size();
    nodes.resize(nodes.size() + 2);
    nodes[work.node] = IsolationNode{false, 0, feature, threshold, left, left + 1};
    stack.push_back({left + 1, kept, work.end, work.depth + 1});
    stack.push_back({left, work.begin, kept, work.depth + 1});
  }
  return nodes;
}

// Counts the edges to the leaf and adds the expected further depth for the rows left together
// there. A leaf at depth 3 gives 3 with one row and 4 with two. A NaN fails the comparison and
// goes right.
double path_length(const std::vector<IsolationNode>& nodes, MatrixView x, std::size_t row) {
  std::size_t at = 0;
  double edges = 0.0;
  while (!nodes[at].leaf) {
    edges += 1.0;
    at = x(row, nodes[at].feature) <= nodes[at].threshold ? nodes[at].left : nodes[at].right;
  }
  return edges + average_path_length(nodes[at].size);
}

}  // namespace

// Sizes below 2 need the early return, since the logarithm of d - 1 would be infinite or NaN. Size
// 3 gives about 1.21 and size 256 about 10.24.
double average_path_length(std::uint64_t m) {
  if (m < 2) return 0.0;
  if (m == 2) return 1.0;
  const double d = static_cast<double>(m);
  return 2.0 * (std::log(d - 1.0) + 0.5772156649) - 2.0 * (d - 1.0) / d;
}

namespace {

std::vector<double> scores_of(const FittedIsolationForest& forest, MatrixView x) {
  const auto& trees = forest.trees;
  const double normaliser = forest.normaliser;
  std::vector<double> scores(x.rows, std::numeric_limits<double>::quiet_NaN());
  // Both cases would divide by zero, so the scores stay NaN.
  if (trees.empty() || normaliser == 0.0) return scores;
  const double count = static_cast<double>(trees.size());
  detail::for_row_blocks(x.rows, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      double sum = -0.0;
      for (const auto& tree : trees) sum += path_length(tree, x, r);
      // A mean path equal to the normaliser scores -0.5, a path of 0 scores -1 and one twice the
      // normaliser -0.25, so lower means easier to isolate.
      scores[r] = -std::exp2(-(sum / count) / normaliser);
    }
  });
  return scores;
}

}  // namespace

Result<std::vector<double>, MlError> FittedIsolationForest::score_samples(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  return scores_of(*this, x);
}

Result<std::vector<double>, MlError> FittedIsolationForest::predict(MatrixView x) const {
  if (auto ok = detail::check_columns(n_features, x); !ok) return unexpected(ok.error());
  auto scores = scores_of(*this, x);
  // Scores equal to the threshold count as outliers, -1. NaN scores fail the comparison and give
  // 1.
  for (double& s : scores) s = s <= threshold ? -1.0 : 1.0;
  return scores;
}

Result<FittedIsolationForest, MlError> fit_isolation_forest(const IsolationForestConfig& config,
                                                            MatrixView x) {
  if (auto ok = core::check_finite(x); !ok) return unexpected(ok.error());
  if (x.rows == 0) return unexpected(MlError::invalid_input("X has 0 samples"));
  // A tree draws its split column from the columns: none leaves nothing to draw from.
  if (x.cols == 0) return unexpected(MlError::invalid_input("X has 0 features"));
  if (auto ok = core::check_count("n_estimators", config.n_estimators); !ok) {
    return unexpected(ok.error());
  }
  if (auto ok = detail::check_count("max_samples", config.max_samples); !ok) {
    return unexpected(ok.error());
  }
  const std::size_t n = x.rows;
  // May exceed n when configured. With 100 rows and max_samples 256, each tree takes 100 rows, but
  // the height limit and the normaliser still follow 256.
  const std::uint64_t psi = config.max_samples ? static_cast<std::uint64_t>(*config.max_samples)
                                               : std::min<std::uint64_t>(n, 256);
  // 256 gives 8 levels and 100 gives 7. For 0 the logarithm is minus infinity, which a plain cast
  // to an integer must not receive.
  const auto height_limit = ::verided::core::saturating_cast<std::uint64_t>(
      std::ceil(std::log2(static_cast<double>(psi))));
  const auto seeds =
      core::member_seeds(config.random_state, static_cast<std::size_t>(config.n_estimators));
  const core::Matrix copy = core::Matrix::copy_of(x);
  const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, psi));
  auto trees = core::parallel_map(
      seeds.size(), [&](std::size_t t) -> Result<std::vector<IsolationNode>, MlError> {
        // One generator per tree draws the sample first and then the splits, so no task depends on
        // another's progress.
        core::ChaChaRng rng = core::rng_from_seed(seeds[t]);
        const auto rows = core::sample_without_replacement(rng, n, take);
        core::Matrix sample(rows.size(), x.cols);
        for (std::size_t i = 0; i < rows.size(); ++i) {
          std::copy_n(copy.row(rows[i]).data(), x.cols, sample.values().data() + i * x.cols);
        }
        return grow_tree(sample, height_limit, rng);
      });
  if (!trees) return unexpected(trees.error());
  FittedIsolationForest fitted;
  fitted.trees = std::move(*trees);
  // Must be set before scores_of runs below; a normaliser still at 0 would make the training
  // scores NaN.
  fitted.normaliser = average_path_length(psi);
  fitted.n_features = x.cols;
  auto scores = scores_of(fitted, x);
  // Scores are NaN only all together (no trees, or ψ below 2), so plain less-than orders them.
  std::stable_sort(scores.begin(), scores.end(), [](double a, double b) { return a < b; });
  // Ten rows with contamination 0.25 give ceil(2.5) = 3, the fourth lowest score. Contamination 1
  // gives 10, which the clamp brings back to the last index, 9.
  const auto at = std::min<std::uint64_t>(
      n - 1, ::verided::core::saturating_cast<std::uint64_t>(
                 std::ceil(static_cast<double>(n) * config.contamination)));
  // Index ceil(n·contamination), not one below: with distinct scores ceil(n·c) + 1 training
  // rows score at or below the threshold.
  fitted.threshold = scores[at];
  return fitted;
}

ParamMap IsolationForestTraits::params(const IsolationForestConfig& config) {
  return {{"contamination", config.contamination}, {"n_estimators", config.n_estimators}};
}

// n_estimators is read first, and its error returns before contamination is looked at.
Result<void, MlError> IsolationForestTraits::apply(IsolationForestConfig& config,
                                                 const ParamMap& map) {
  if (auto ok = core::read_param(map, "n_estimators", config.n_estimators); !ok) return ok;
  return core::read_param(map, "contamination", config.contamination);
}

}  // namespace verided::ml::ensemble

namespace verided::ml::core {
// Provides the code for the estimator's template, whose definitions come from the included defs
// header.
template class ConfiguredEstimator<ensemble::IsolationForestTraits>;
}  // namespace verided::ml::core
