/*
 * Grows one tree from per-bin gradient and hessian sums and walks it to predict. grow_hist_tree
 * keeps waiting nodes on a stack; a popped node is stored as a leaf first and turned into a split
 * only if best_split finds a positive gain. Only the smaller child's samples are summed again, the
 * larger child's histograms coming from subtraction, so histograms travel with the waiting nodes.
 * Nodes refer to one another by index, which stays valid when their vector reallocates. Prediction
 * compares bin codes, so rows must be coded with the training layouts.
 */
#include "ml/boost/hist_tree.hpp"

#include <memory>
#include <optional>

namespace verided::ml::boost {

namespace {

using Histograms = std::vector<std::vector<HistogramBin>>;

Histograms histograms_of(const BinnedData& binned, std::span<const double> g,
                         std::span<const double> h, std::span<const std::size_t> samples) {
  return build_histograms(binned, g, h, samples);
}

// gain starts at 0 and is replaced only by a strictly larger one, so a split without improvement
// is not recorded, and a tie keeps the lower feature, then the lower threshold.
struct Best {
  double gain = 0.0;
  std::size_t feature = 0;
  std::uint8_t threshold = 0;
  bool found = false;
};

Best best_split(const BinnedData& binned, const Histograms& hist, double g_total, double h_total,
                std::uint32_t n, const HistGrowth& growth) {
  const double lambda = growth.l2_regularization;
  // Clamped before narrowing, so that a huge minimum stays out of reach instead of wrapping to a
  // small one.
  const auto min_leaf = static_cast<std::uint32_t>(
      std::min<std::size_t>(growth.min_samples_leaf, std::numeric_limits<std::uint32_t>::max()));
  const double parent = g_total * g_total / (h_total + lambda);
  Best best;
  for (std::size_t f = 0; f < binned.n_features; ++f) {
    const std::size_t nb = binned.feature_bins[f].n_bins;
    if (nb < 2) continue;
    std::uint8_t code = 0;
    if (growth.monotone_constraints && f < growth.monotone_constraints->size()) {
      code = (*growth.monotone_constraints)[f];
    }
    double gl = 0.0, hl = 0.0;
    std::uint32_t cl = 0;
    // The last bin is not tried as a threshold, since every sample would go left.
    for (std::size_t t = 0; t + 1 < nb; ++t) {
      gl += hist[f][t].sum_gradients;
      hl += hist[f][t].sum_hessians;
      cl += hist[f][t].count;
      if (cl < min_leaf || static_cast<std::uint32_t>(n - cl) < min_leaf) continue;
      const double gr = g_total - gl, hr = h_total - hl;
      const double wl = -gl / (hl + lambda), wr = -gr / (hr + lambda);
      // Higher bins go right, so code 1 refuses a left value above the right one and code 2 the
      // reverse; other codes leave the feature free.
      if (code == 1 && wl > wr) continue;
      if (code == 2 && wr > wl) continue;
      // With lambda 0, gl = -6, gr = 6 and both hessian sums 3, the gain is 12 + 12 - 0 = 24. An
      // empty side can give 0 / 0 here; the resulting NaN fails the comparison below and is not
      // chosen.
      const double gain = gl * gl / (hl + lambda) + gr * gr / (hr + lambda) - parent;
      if (gain > best.gain) {
        best = {gain, f, static_cast<std::uint8_t>(t), true};
      }
    }
  }
  return best;
}

// A node waiting to be grown, with the histograms its parent handed down (when needed).
struct Pending {
  std::vector<std::size_t> samples;
  std::size_t depth;
  std::optional<Histograms> hist;
  std::size_t parent;
  bool is_left;
};
// Marks the node without a parent; no index into the node vector reaches this value.
constexpr std::size_t kRoot = static_cast<std::size_t>(-1);

}  // namespace

double HistTree::predict_binned(std::span<const std::uint8_t> row) const {
  const HistNode* node = &nodes.front();
  // A code equal to the threshold goes left, the same rule that divides the samples in
  // grow_hist_tree; the two must change together.
  while (const auto* split = std::get_if<HistNode::Split>(&node->kind)) {
    node = &nodes[row[split->feature] <= split->threshold_bin ? split->left : split->right];
  }
  return std::get<HistNode::Leaf>(node->kind).value;
}

// Follows the same path as predict_binned, but reads the codes from the feature-major training
// matrix, so no row has to be assembled.
double HistTree::predict_sample(const BinnedData& binned, std::size_t i) const {
  const HistNode* node = &nodes.front();
  while (const auto* split = std::get_if<HistNode::Split>(&node->kind)) {
    node = &nodes[binned.bins[split->feature][i] <= split->threshold_bin ? split->left
                                                                          : split->right];
  }
  return std::get<HistNode::Leaf>(node->kind).value;
}

HistTree grow_hist_tree(const BinnedData& binned, std::span<const double> gradients,
                        std::span<const double> hessians, std::vector<std::size_t> samples,
                        const HistGrowth& growth) {
  HistTree tree;
  const double lambda = growth.l2_regularization;
  // A node is final by its size or depth alone; its histograms are then never read.
  auto final_by_size = [&](std::size_t n, std::size_t depth) {
    // Below twice the minimum, one child would be too small: a minimum of 20 stops at 39 samples.
    // The 128-bit product cannot overflow.
    return 2 * static_cast<unsigned __int128>(growth.min_samples_leaf) > n ||
           depth >= growth.max_depth;
  };
  std::vector<Pending> stack;
  stack.push_back({std::move(samples), 0, std::nullopt, kRoot, true});
  while (!stack.empty()) {
    Pending item = std::move(stack.back());
    stack.pop_back();
    const std::size_t index = tree.nodes.size();
    if (item.parent != kRoot) {
      // A child's index is known only once it is popped, so it replaces the placeholder 0 in the
      // parent's split here.
      auto& split = std::get<HistNode::Split>(tree.nodes[item.parent].kind);
      (item.is_left ? split.left : split.right) = index;
    }
    const auto& s = item.samples;
    // Negative zero is the exact identity of addition: a sum of negative zeros keeps its sign,
    // which a start at 0.0 would lose.
    double g_total = -0.0, h_total = -0.0;
    for (std::size_t i : s) {
      g_total += gradients[i];
      h_total += hessians[i];
    }
    // Without samples there is nothing to fit: the leaf adds nothing (rather than 0 / 0).
    const double value = s.empty() ? 0.0 : -g_total / (h_total + lambda);
    tree.nodes.push_back({HistNode::Leaf{value}});
    if (final_by_size(s.size(), item.depth)) continue;

    Histograms hist =
        item.hist ? std::move(*item.hist) : histograms_of(binned, gradients, hessians, s);
    const Best best = best_split(binned, hist, g_total, h_total,
                                 static_cast<std::uint32_t>(s.size()), growth);
    if (!best.found || !(best.gain > 0.0)) continue;

    std::vector<std::size_t> left, right;
    const auto& column = binned.bins[best.feature];
    // Both halves keep the samples in their earlier order, which fixes the order of later sums.
    for (std::size_t i : s) (column[i] <= best.threshold ? left : right).push_back(i);
    // back() is still this node, because its children are stored only when they are popped.
    tree.nodes.back().kind = HistNode::Split{best.threshold, best.feature, 0, 0};

    const std::size_t depth = item.depth + 1;
    const bool left_smaller = left.size() <= right.size();
    const auto& small = left_smaller ? left : right;
    const bool small_needs = !final_by_size(small.size(), depth);
    const bool large_needs = !final_by_size((left_smaller ? right : left).size(), depth);
    std::optional<Histograms> small_hist, large_hist;
    // The smaller child is summed even if only the larger one needs histograms, as the subtraction
    // depends on it. With a minimum of 20, a split into 25 and 75 samples makes the small child
    // final, so its histograms are dropped after use.
    if (small_needs || large_needs) {
      small_hist = histograms_of(binned, gradients, hessians, small);
      if (large_needs) large_hist = subtract_histograms(hist, *small_hist);
      if (!small_needs) small_hist.reset();
    }
    hist.clear();
    Pending right_item{std::move(right), depth, left_smaller ? std::move(large_hist) : std::move(small_hist),
                       index, false};
    Pending left_item{std::move(left), depth, left_smaller ? std::move(small_hist) : std::move(large_hist),
                      index, true};
    // The right child goes in first so that the left one is popped next; a left child therefore
    // directly follows its parent in the node vector.
    stack.push_back(std::move(right_item));
    stack.push_back(std::move(left_item));
  }
  return tree;
}

}  // namespace verided::ml::boost
