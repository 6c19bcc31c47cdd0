#include "ml/tree/splitter.hpp"

#include <gtest/gtest.h>

#include <cmath>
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
    EXPECT_EQ(best_split_regression(c.node.view(), VectorView(c.node.y), rows), c.expected)
        << c.what;
  }
}

TEST(RegressionSplitTest, OnlyTheNodesRowsTakePart) {
  const Node node{{1, 2, 3, 4, 5, 6}, 1, {9, 0, 0, 1, 1, 9}};
  const std::vector<std::size_t> rows = {1, 2, 3, 4};
  EXPECT_EQ(best_split_regression(node.view(), VectorView(node.y), rows),
            (SplitCandidate{0, 3.5, 0.25}));
}

TEST(RegressionSplitTest, NaNRowsAreScoredOnTheRightWhereTheyGo) {
  // Rows (x, y): (1, 0), (2, 0), (3, 4), (NaN, 4). The parent variance covers all four
  // rows (4); at 1.5 the right side holds 0, 4 and the NaN row's 4, at 2.5 it holds the two
  // 4s: that split leaves no variance at all.
  const Node node{{1, 2, 3, kNaN}, 1, {0, 0, 4, 4}};
  const auto split = best_split_regression(node.view(), VectorView(node.y), all_rows(4));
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
    const auto split = best_split_classification(c.node.view(), classes, c.n_classes, rows);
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
  const auto split = best_split_regression(node.view(), VectorView(node.y), all_rows(2));
  ASSERT_TRUE(split);
  EXPECT_GE(split->threshold, a);
  EXPECT_LT(split->threshold, b);
  // Midpoints of huge values do not overflow to infinity.
  const Node huge{{1.5e308, 1.7e308}, 1, {0, 1}};
  const auto far = best_split_regression(huge.view(), VectorView(huge.y), all_rows(2));
  ASSERT_TRUE(far);
  EXPECT_DOUBLE_EQ(far->threshold, 1.6e308);
}

}  // namespace
}  // namespace verided::ml::tree
