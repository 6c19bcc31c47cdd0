/*
 * Checks the steps under histogram boosting from the bottom up: cutting columns into byte-sized
 * bins, summing gradients and hessians per bin, and growing one tree from those sums. Binning
 * tests compare edges and bins with hand-worked values and require that later lookups agree with
 * the training bins. Histogram tests cover sibling subtraction and the precision of the sums. Tree
 * tests skip the binning step by building the binned matrix directly, so that gains, leaf values
 * and node numbers can be worked out by hand.
 */
#include "ml/boost/hist.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "ml/boost/hist_tree.hpp"
#include "ml/core/rng.hpp"

namespace verided::ml::boost {
namespace hist_tests {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The view points into v, so the vector must outlive it.
core::MatrixView column_of(const std::vector<double>& v) {
  return core::MatrixView::row_major(v.data(), v.size(), 1);
}

TEST(HistBinningTest, EdgesAndBinsPerColumn) {
  std::vector<double> thousand(1000);
  std::iota(thousand.begin(), thousand.end(), 0.0);
  std::vector<double> thousand_nan = thousand;
  thousand_nan.push_back(kNaN);
  // 400 rows but just five distinct values, 0 to 4. The expected edges equal those of the plain
  // five-value column, so repeats must not shift the quantiles.
  std::vector<double> many(400);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i % 5);
  struct Case {
    const char* what;
    std::vector<double> column;
    std::uint8_t max_bins;
    bool uniform;
    std::vector<double> edges;  // checked when the layout is small
    std::size_t n_bins;
    std::vector<std::uint8_t> bins;  // checked when given
  };
  // A value equal to an edge belongs to the bin below it: edges {1, 3} put the values 0 to 4 into
  // bins 0, 0, 1, 1, 2. Equal widths may leave a bin empty: {0, 1, 10} is cut at 3.33 and 6.67, so
  // 1 shares bin 0 with 0 and nothing falls into bin 1. Both zeros, -0.0 and 0.0, count as one
  // value.
  const Case cases[] = {
      {"constant", {2, 2, 2}, 255, false, {}, 1, {0, 0, 0}},
      {"no finite value", {kNaN, kInf, -kInf}, 255, false, {}, 1, {0, 0, 0}},
      {"binary: one bin per value", {0, 1, 0, 1}, 255, false, {0.5}, 2, {0, 1, 0, 1}},
      {"three values: midpoints", {3, 1, 2, -0.0, 0.0}, 255, false, {0.5, 1.5, 2.5}, 4,
       {3, 1, 2, 0, 0}},
      {"equal widths", {0, 10}, 255, true, {5}, 2, {0, 1}},
      {"three values, equal widths", {0, 1, 10}, 255, true, {10.0 / 3.0, 20.0 / 3.0}, 3, {0, 0, 2}},
      {"infinities stay at the ends", {-kInf, 1, 2, kInf}, 255, false, {1.5}, 2, {0, 0, 1, 1}},
      {"NaN joins the last bin", {1, kNaN, 2}, 255, false, {1.5}, 2, {0, 1, 1}},
      {"max_bins 1: one bin", {1, 2, 3}, 1, false, {}, 1, {0, 0, 0}},
      {"max_bins 0: one bin", {1, 2, 3}, 0, false, {}, 1, {0, 0, 0}},
      {"more values than bins: quantiles", {0, 1, 2, 3, 4}, 3, false, {1, 3}, 3,
       {0, 0, 1, 1, 2}},
      {"repeated values count once", many, 3, false, {1, 3}, 3, {}},
      {"1000 values", thousand, 255, false, {}, 255, {}},
      {"1000 values and NaN", thousand_nan, 255, false, {}, 254, {}},
  };
  for (const auto& c : cases) {
    const BinnedData binned = bin_features(column_of(c.column), c.max_bins, c.uniform);
    ASSERT_EQ(binned.feature_bins.size(), 1u) << c.what;
    const FeatureBins& layout = binned.feature_bins[0];
    EXPECT_EQ(layout.n_bins, c.n_bins) << c.what;
    // The edges are the inner boundaries, so there is one fewer than there are bins, and a one-bin
    // layout has none.
    EXPECT_EQ(layout.edges.size() + 1, c.n_bins) << c.what;
    // An empty list means either a single bin, already covered by the size check above, or a
    // layout too large to write out.
    if (!c.edges.empty()) {
      ASSERT_EQ(layout.edges.size(), c.edges.size()) << c.what;
      for (std::size_t k = 0; k < c.edges.size(); ++k) {
        EXPECT_DOUBLE_EQ(layout.edges[k], c.edges[k]) << c.what;
      }
    }
    if (!c.bins.empty()) EXPECT_EQ(binned.bins[0], c.bins) << c.what;
    // New data agrees with the training bins.
    for (std::size_t i = 0; i < c.column.size(); ++i) {
      EXPECT_EQ(layout.bin_of(c.column[i]), binned.bins[0][i]) << c.what << " row " << i;
    }
  }
  const BinnedData big = bin_features(column_of(thousand_nan), 255, false);
  // One NaN among the 1000 values brings the layout down to 254 bins, so the last index, which the
  // NaN takes, is 253.
  EXPECT_EQ(big.bins[0].back(), 253);
  EXPECT_TRUE(big.feature_bins[0].has_nan);
}

TEST(HistBinningTest, NewDataFallsIntoTheTrainingBins) {
  // The repeated edge 2.0 leaves bin 2 unreachable: the bin is the number of edges strictly below
  // x, so 2.0 gives 1 and 3.0 gives 3.
  const FeatureBins with_nan{{1.0, 2.0, 2.0, 5.0}, true, 5};
  const FeatureBins without_nan{{1.0, 2.0}, false, 3};
  struct Case {
    const FeatureBins* layout;
    double x;
    std::uint8_t bin;
  };
  // NaN goes to the last bin if the training column held NaN, and to bin 0 otherwise. Infinity
  // needs no such rule, as it compares above all edges and lands in the last bin.
  const Case cases[] = {
      {&with_nan, -100, 0}, {&with_nan, 1.0, 0}, {&with_nan, 1.5, 1}, {&with_nan, 2.0, 1},
      {&with_nan, 3.0, 3},  {&with_nan, 9.0, 4}, {&with_nan, kNaN, 4}, {&without_nan, kNaN, 0},
      {&without_nan, kInf, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(c.layout->bin_of(c.x), c.bin) << c.x;
}

TEST(HistBinningTest, BinsAreFeatureMajorForAnyLayout) {
  // Column-major storage, read through strides.
  const std::vector<double> values = {0, 1, 0, 5, 6, 7};
  // Three rows and two columns, with a step of 1 between rows and 3 between columns: column 0
  // reads 0, 1, 0 and column 1 reads 5, 6, 7. Code that assumed adjacent columns would mix the
  // two.
  const core::MatrixView x(values.data(), 3, 2, 1, 3);
  const BinnedData binned = bin_features(x, 255, false);
  EXPECT_EQ(binned.n_samples, 3u);
  EXPECT_EQ(binned.n_features, 2u);
  EXPECT_EQ(binned.bins[0], (std::vector<std::uint8_t>{0, 1, 0}));
  EXPECT_EQ(binned.bins[1], (std::vector<std::uint8_t>{0, 1, 2}));
}

TEST(HistogramTest, SubtractionGivesTheSiblingsHistogram) {
  auto rng = core::ChaChaRng::from_seed(5, 12);
  const std::size_t n = 500, bins = 7;
  std::vector<std::uint8_t> column(n);
  std::vector<double> g(n), h(n);
  for (std::size_t i = 0; i < n; ++i) {
    column[i] = static_cast<std::uint8_t>(rng.next_u32() % bins);
    g[i] = static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53 - 0.5;
    h[i] = 1.0 + static_cast<double>(rng.next_u32() % 3);
  }
  std::vector<std::size_t> all(n), left, right;
  std::iota(all.begin(), all.end(), std::size_t{0});
  // Every third row goes left, giving 167 rows against 333. Together the two lists hold each row
  // once, which the subtraction relies on.
  for (std::size_t i : all) (i % 3 == 0 ? left : right).push_back(i);
  const auto parent = build_histogram(column, g, h, all, bins);
  std::uint32_t total = 0;
  for (const auto& b : parent) total += b.count;
  EXPECT_EQ(total, n);
  const auto direct = build_histogram(column, g, h, right, bins);
  // Both arguments are lists with one histogram per feature, here a single one. Parent minus left
  // must equal the right histogram built directly: exactly for the integer counts, within rounding
  // for the sums.
  const auto derived = subtract_histograms({parent}, {build_histogram(column, g, h, left, bins)});
  ASSERT_EQ(derived.size(), 1u);
  for (std::size_t b = 0; b < bins; ++b) {
    EXPECT_EQ(derived[0][b].count, direct[b].count);
    EXPECT_NEAR(derived[0][b].sum_gradients, direct[b].sum_gradients, 1e-12);
    EXPECT_NEAR(derived[0][b].sum_hessians, direct[b].sum_hessians, 1e-12);
  }
}

TEST(HistogramTest, CompensatedSumsKeepSmallTerms) {
  // 1e16 followed by many ones: a plain sum loses every one of them.
  std::vector<double> g(1001, 1.0), h(1001, 1.0);
  // Neighbouring doubles near 1e16 are 2 apart, so 1e16 + 1 rounds back to 1e16. The large term
  // comes first so that the 1000 ones after it would vanish without compensation.
  g[0] = 1e16;
  std::vector<std::uint8_t> column(1001, 0);
  std::vector<std::size_t> all(1001);
  std::iota(all.begin(), all.end(), std::size_t{0});
  const auto hist = build_histogram(column, g, h, all, 1);
  // 1e16 + 1000 is itself a double, so the result can be compared exactly.
  EXPECT_EQ(hist[0].sum_gradients, 1e16 + 1000.0);
  EXPECT_EQ(hist[0].sum_hessians, 1001.0);
}

// A binned matrix straight from byte columns.
BinnedData binned_of(std::vector<std::vector<std::uint8_t>> columns, std::uint8_t n_bins) {
  BinnedData b;
  b.n_features = columns.size();
  // The first column sets the sample count, so the columns must have equal lengths.
  b.n_samples = columns.empty() ? 0 : columns[0].size();
  for (std::size_t f = 0; f < columns.size(); ++f) {
    FeatureBins layout;
    layout.n_bins = n_bins;
    // Just the number of edges matters here, as the tree tests work on bin indices. n_bins must be
    // at least 1, or the length n_bins - 1 would turn negative and convert to a huge size.
    layout.edges.assign(n_bins - 1, 0.0);
    b.feature_bins.push_back(layout);
  }
  // The move comes last because the sizes and the loop above still read columns.
  b.bins = std::move(columns);
  return b;
}

std::vector<std::size_t> all_of(std::size_t n) {
  std::vector<std::size_t> v(n);
  std::iota(v.begin(), v.end(), std::size_t{0});
  return v;
}

TEST(HistTreeTest, GrowthLimitsAndChoices) {
  // Feature 0 separates the gradients perfectly at bin 0; feature 1 is a copy of it.
  std::vector<std::uint8_t> f0(40), noise(40);
  std::vector<double> g(40), h(40, 1.0);
  for (std::size_t i = 0; i < 40; ++i) {
    f0[i] = i < 20 ? 0 : 1;
    // Each half of the rows has ten of either value, so the gradients cancel in both bins and this
    // feature offers no gain.
    noise[i] = static_cast<std::uint8_t>(i % 2);
    g[i] = i < 20 ? -1.0 : 1.0;
  }
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> columns;
    HistGrowth growth;
    std::size_t nodes;
    std::size_t feature;  // of the root split, when there is one
  };
  HistGrowth depth0;
  depth0.max_depth = 0;
  HistGrowth leaf21;
  // A split needs 42 rows at this setting and there are 40. The default growth must still allow 20
  // against 20, or the cases that expect three nodes would fail.
  leaf21.min_samples_leaf = 21;
  HistGrowth increasing;
  increasing.monotone_constraints = std::vector<std::uint8_t>{1};
  HistGrowth decreasing;
  decreasing.monotone_constraints = std::vector<std::uint8_t>{2};
  HistGrowth small_leaves;
  small_leaves.min_samples_leaf = 1;
  // Three nodes are a root and two leaves. Even with min_samples_leaf 1 the children stay leaves,
  // because the gradients within a child are identical and another split gains nothing. In the tie
  // case features 1 and 2 are the same column, and 1 must win.
  const Case cases[] = {
      {"splits at the separating bin", {f0}, {}, 3, 0},
      {"max_depth 0: one leaf", {f0}, depth0, 1, 0},
      {"fewer than 2 · min_samples_leaf", {f0}, leaf21, 1, 0},
      // Left gets gradient -1 (value +1), right +1 (value -1): the left value is larger.
      {"increasing code refuses it", {f0}, increasing, 1, 0},
      {"decreasing code allows it", {f0}, decreasing, 3, 0},
      {"equal gains: the lower feature", {noise, f0, f0}, {}, 3, 1},
      {"children split further when they may", {f0, noise}, small_leaves, 3, 0},
  };
  for (const auto& c : cases) {
    const BinnedData binned = binned_of(c.columns, 2);
    const HistTree tree = grow_hist_tree(binned, g, h, all_of(40), c.growth);
    EXPECT_EQ(tree.nodes.size(), c.nodes) << c.what;
    if (c.nodes == 1) {
      // Twenty gradients of -1 and twenty of +1 sum to zero, so an unsplit root has the value
      // zero.
      EXPECT_NEAR(std::get<HistNode::Leaf>(tree.nodes[0].kind).value, 0.0, 1e-15) << c.what;
      continue;
    }
    const auto& split = std::get<HistNode::Split>(tree.nodes[0].kind);
    EXPECT_EQ(split.feature, c.feature) << c.what;
    EXPECT_EQ(split.threshold_bin, 0) << c.what;
    EXPECT_EQ(split.left, 1u) << c.what;
    // A leaf's value is minus the gradient sum over the hessian sum: 20 / 20 = 1 on the left and
    // -20 / 20 = -1 on the right.
    EXPECT_DOUBLE_EQ(std::get<HistNode::Leaf>(tree.nodes[split.left].kind).value, 1.0) << c.what;
    EXPECT_DOUBLE_EQ(std::get<HistNode::Leaf>(tree.nodes[split.right].kind).value, -1.0) << c.what;
  }
}

TEST(HistTreeTest, LeavesAreRegularisedNewtonValues) {
  const std::vector<double> g = {1, 2, 3, 4}, h = {1, 1, 2, 2};
  HistGrowth growth;
  growth.l2_regularization = 4.0;
  const BinnedData binned = binned_of({{0, 0, 1, 1}}, 2);
  const HistTree tree = grow_hist_tree(binned, g, h, all_of(4), growth);
  ASSERT_EQ(tree.nodes.size(), 1u);
  // The gradients sum to 10 and the hessians to 6; adding the regularization of 4 gives -10 / (6 +
  // 4) = -1.
  EXPECT_DOUBLE_EQ(std::get<HistNode::Leaf>(tree.nodes[0].kind).value, -10.0 / 10.0);
  // All gradients zero: no gain anywhere, a zero leaf.
  const std::vector<double> zeros(4, 0.0);
  HistGrowth one;
  // With leaves of one row allowed, size cannot stop the split, so the single node shows that a
  // gain of zero is refused.
  one.min_samples_leaf = 1;
  EXPECT_EQ(grow_hist_tree(binned, zeros, h, all_of(4), one).nodes.size(), 1u);
  // No samples at all: a zero leaf, not 0 / 0.
  const HistTree empty = grow_hist_tree(binned, g, h, {}, {});
  EXPECT_EQ(std::get<HistNode::Leaf>(empty.nodes[0].kind).value, 0.0);
}

TEST(HistTreeTest, PreOrderNumberingAndWalks) {
  // Eight samples, one feature with eight bins, gradients that reward splitting everywhere.
  std::vector<std::uint8_t> column(8);
  std::vector<double> g(8), h(8, 1.0);
  for (std::size_t i = 0; i < 8; ++i) {
    column[i] = static_cast<std::uint8_t>(i);
    // The squares 0, 1, 4 up to 49 differ from row to row, so separating neighbours still gains
    // something at lower levels.
    g[i] = static_cast<double>(i * i);
  }
  HistGrowth growth;
  growth.min_samples_leaf = 1;
  growth.max_depth = 3;
  const BinnedData binned = binned_of({column}, 8);
  const HistTree tree = grow_hist_tree(binned, g, h, all_of(8), growth);
  // Pre-order: every split's left child follows it, and its right child follows the last
  // node of the left subtree; the leftmost leaf's index is the number of splits above it.
  std::vector<std::size_t> end_of(tree.nodes.size());
  // Runs backwards because children have higher indices than their parent, so their ends are known
  // first. The test i-- > 0 stops at zero without wrapping the unsigned index.
  for (std::size_t i = tree.nodes.size(); i-- > 0;) {
    const auto* split = std::get_if<HistNode::Split>(&tree.nodes[i].kind);
    // Holds the index just past the node's subtree. For a root with two leaves, the leaves at 1
    // and 2 end at 2 and 3, and the root takes its right child's end, 3.
    end_of[i] = split ? end_of[split->right] : i + 1;
    if (split) {
      EXPECT_EQ(split->left, i + 1);
      EXPECT_EQ(split->right, end_of[split->left]);
    }
  }
  // The root's subtree must end at the node count, so no node lies outside the tree.
  EXPECT_EQ(end_of[0], tree.nodes.size());
  std::size_t leftmost = 0;
  while (const auto* s = std::get_if<HistNode::Split>(&tree.nodes[leftmost].kind)) leftmost = s->left;
  // Seven nodes are a full tree of two split levels, and a leftmost index of 2 or more means at
  // least two splits above that leaf.
  EXPECT_GE(tree.nodes.size(), 7u);
  EXPECT_GE(leftmost, 2u);
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint8_t row[] = {column[i]};
    // One walk looks the bins up by sample number in the matrix, the other reads them from a
    // single row with one byte per feature. Both must reach the same leaf value.
    EXPECT_EQ(tree.predict_sample(binned, i), tree.predict_binned(row));
  }
}

}  // namespace hist_tests
}  // namespace verided::ml::boost
