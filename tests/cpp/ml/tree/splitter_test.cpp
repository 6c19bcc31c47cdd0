#include "ml/tree/splitter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

namespace verided::ml::tree {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<std::size_t> all_rows(std::size_t n) {
  std::vector<std::size_t> rows(n);
  std::iota(rows.begin(), rows.end(), 0);
  return rows;
}

// Every column of a node with `cols` columns, in column order.
std::vector<std::size_t> every_column(std::size_t cols) { return all_rows(cols); }

// x is given row-major with `cols` columns.
struct Node {
  std::vector<double> x;
  std::size_t cols;
  std::vector<double> y;  // targets, or class indices for classification
  MatrixView view() const { return MatrixView::row_major(x.data(), y.size(), cols); }
};

TEST(RegressionSplitTest, FindsTheBestThresholdAndGain) {
  struct Case {
    const char* what;
    Node node;
    std::optional<SplitCandidate> expected;
  };
  const Case cases[] = {
      {"two steps", {{1, 2, 3, 4}, 1, {0, 0, 1, 1}}, SplitCandidate{0, 2.5, 0.25}},
      {"all values equal", {{3, 3, 3, 3}, 1, {0, 1, 0, 1}}, std::nullopt},
      {"values closer than 1e-15 are one value", {{1.0, 1.0 + 1e-16, 1.0}, 1, {0, 5, 0}},
       std::nullopt},
      {"constant target", {{1, 2, 3}, 1, {1, 1, 1}}, std::nullopt},
      {"one row", {{1}, 1, {4}}, std::nullopt},
      // Both columns separate the targets equally well: the lower column wins.
      {"tie between features", {{1, 10, 2, 20, 3, 30, 4, 40}, 2, {0, 0, 1, 1}},
       SplitCandidate{0, 2.5, 0.25}},
      {"second feature better", {{1, 1, 2, 3, 3, 2, 4, 4}, 2, {0, 5, 0, 5}},
       SplitCandidate{1, 2.5, 6.25}},
  };
  for (const auto& c : cases) {
    const auto rows = all_rows(c.node.y.size());
    EXPECT_EQ(best_split_regression(c.node.view(), VectorView(c.node.y), rows, every_column(c.node.cols)), c.expected)
        << c.what;
  }
}

TEST(RegressionSplitTest, OnlyTheNodesRowsTakePart) {
  const Node node{{1, 2, 3, 4, 5, 6}, 1, {9, 0, 0, 1, 1, 9}};
  const std::vector<std::size_t> rows = {1, 2, 3, 4};
  EXPECT_EQ(best_split_regression(node.view(), VectorView(node.y), rows, every_column(1)),
            (SplitCandidate{0, 3.5, 0.25}));
}

TEST(RegressionSplitTest, NaNRowsAreScoredOnTheRightWhereTheyGo) {
  // Rows (x, y): (1, 0), (2, 0), (3, 4), (NaN, 4). The parent variance covers all four
  // rows (4); at 1.5 the right side holds 0, 4 and the NaN row's 4, at 2.5 it holds the two
  // 4s: that split leaves no variance at all.
  const Node node{{1, 2, 3, kNaN}, 1, {0, 0, 4, 4}};
  const auto split = best_split_regression(node.view(), VectorView(node.y), all_rows(4),
                                           every_column(node.cols));
  ASSERT_TRUE(split);
  EXPECT_EQ(split->threshold, 2.5);
  EXPECT_DOUBLE_EQ(split->gain, 4.0);
  // Had the NaN row joined the left side the partition would have been (0, 0, 4) | (4).
}

TEST(ClassificationSplitTest, FindsTheBestThresholdAndGain) {
  struct Case {
    const char* what;
    Node node;
    std::size_t n_classes;
    std::optional<SplitCandidate> expected;
  };
  const Case cases[] = {
      {"two rows", {{1, 2}, 1, {0, 1}}, 2, SplitCandidate{0, 1.5, 0.5}},
      {"pure node", {{1, 2, 3}, 1, {1, 1, 1}}, 2, std::nullopt},
      {"equal values", {{2, 2}, 1, {0, 1}}, 2, std::nullopt},
      // (1, 0), (2, 1), (NaN, 1): the NaN row goes right, so 1.5 leaves pure sides and the
      // gain is the whole parent Gini 4/9.
      {"NaN row on the right", {{1, 2, kNaN}, 1, {0, 1, 1}}, 2,
       SplitCandidate{0, 1.5, 0.4444444444444444}},
      {"three classes", {{1, 2, 3, 4, 5, 6}, 1, {0, 0, 1, 1, 2, 2}}, 3,
       SplitCandidate{0, 2.5, 2.0 / 3.0 - (4.0 / 6.0) * 0.5}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> classes(c.node.y.begin(), c.node.y.end());
    const auto rows = all_rows(classes.size());
    const auto split = best_split_classification(c.node.view(), classes, c.n_classes, rows,
                                                 every_column(c.node.cols));
    ASSERT_EQ(split.has_value(), c.expected.has_value()) << c.what;
    if (!split) continue;
    EXPECT_EQ(split->feature, c.expected->feature) << c.what;
    EXPECT_EQ(split->threshold, c.expected->threshold) << c.what;
    EXPECT_DOUBLE_EQ(split->gain, c.expected->gain) << c.what;
  }
}

TEST(SplitThresholdTest, AThresholdAlwaysSeparatesTheTwoValuesItLiesBetween) {
  // Neighbouring doubles: their midpoint rounds onto one of them, and the larger value must
  // not end up on the left with the smaller.
  const double a = 1e6, b = std::nextafter(a, 2e6);
  const Node node{{a, b}, 1, {0, 1}};
  const auto split = best_split_regression(node.view(), VectorView(node.y), all_rows(2),
                                           every_column(node.cols));
  ASSERT_TRUE(split);
  EXPECT_GE(split->threshold, a);
  EXPECT_LT(split->threshold, b);
  // Midpoints of huge values do not overflow to infinity.
  const Node huge{{1.5e308, 1.7e308}, 1, {0, 1}};
  const auto far = best_split_regression(huge.view(), VectorView(huge.y), all_rows(2),
                                         every_column(huge.cols));
  ASSERT_TRUE(far);
  EXPECT_DOUBLE_EQ(far->threshold, 1.6e308);
}

// Large nodes sort their values another way than small ones: the split found must be the
// one an exhaustive scan over every threshold finds, with many ties, signed zeros, negative
// values and NaN rows, on a node listing rows out of order.
TEST(ClassificationSplitTest, LargeNodesFindTheScannedSplit) {
  const std::size_t n = 3000, cols = 3, n_classes = 3;
  std::vector<double> values(n * cols);
  std::vector<std::size_t> classes(n);
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 40) / static_cast<double>(1ULL << 24);
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t f = 0; f < cols; ++f) {
      const double u = next();
      double v = std::round((u - 0.5) * 40.0) / 4.0;  // about 40 distinct values
      if (v == 0.0 && next() < 0.5) v = -0.0;
      if (f == 2 && next() < 0.05) v = std::numeric_limits<double>::quiet_NaN();
      values[i * cols + f] = v;
    }
    const double score = values[i * cols] + 0.5 * values[i * cols + 1] + 4.0 * (next() - 0.5);
    classes[i] = score < -2.0 ? 0 : score < 2.0 ? 1 : 2;
  }
  std::vector<std::size_t> rows(n - 100);
  for (std::size_t p = 0; p < rows.size(); ++p) rows[p] = (p * 7919) % n;
  const auto x = MatrixView::row_major(values.data(), n, cols);

  auto gini = [](const std::vector<double>& c, double total) {
    double s = 0.0;
    for (double v : c) s += (v / total) * (v / total);
    return total == 0.0 ? 0.0 : 1.0 - s;
  };
  std::vector<double> all(n_classes, 0.0);
  for (std::size_t r : rows) all[classes[r]] += 1.0;
  const double total = static_cast<double>(rows.size());
  double best_gain = 0.0, best_threshold = 0.0;
  std::size_t best_feature = 0;
  for (std::size_t f = 0; f < cols; ++f) {
    std::vector<double> distinct;
    for (std::size_t r : rows) {
      if (!std::isnan(x(r, f))) distinct.push_back(x(r, f));
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (std::size_t k = 0; k + 1 < distinct.size(); ++k) {
      std::vector<double> left(n_classes, 0.0), right = all;
      for (std::size_t r : rows) {
        if (x(r, f) <= distinct[k]) {
          left[classes[r]] += 1.0;
          right[classes[r]] -= 1.0;
        }
      }
      double nl = 0.0;
      for (double c : left) nl += c;
      const double gain = gini(all, total) - (nl * gini(left, nl) + (total - nl) * gini(right, total - nl)) / total;
      if (gain > best_gain + 1e-12) {
        best_gain = gain;
        best_feature = f;
        best_threshold = (distinct[k] + distinct[k + 1]) * 0.5;
      }
    }
  }

  const auto split = best_split_classification(x, classes, n_classes, rows, every_column(x.cols));
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(split->feature, best_feature);
  EXPECT_DOUBLE_EQ(split->threshold, best_threshold);
  EXPECT_NEAR(split->gain, best_gain, 1e-12);
}

}  // namespace
}  // namespace verided::ml::tree
