/*
 * Pins down isolation forest fitting and prediction through the public functions and the fitted
 * fields. Tests build a row-major buffer from a fixed seed, wrap it in a view and fit, then look
 * either at the flat node arrays or at the scores and labels. Labels are -1.0 for an outlier and
 * 1.0 for an inlier, and lower scores are more abnormal. Failures come back as error values whose
 * exact messages are compared.
 */
#include "ml/ensemble/isolation.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ensemble_support.hpp"
#include "ml/core/parallel_map.hpp"

namespace verided::ml::ensemble {
namespace {

// The same seed gives the same matrix on each call, so the exact counts expected below are
// repeatable.
std::vector<double> uniform_rows(std::size_t rows, std::size_t cols, std::uint64_t seed) {
  core::ChaChaRng rng = core::rng_from_seed(seed);
  std::vector<double> x(rows * cols);
  for (double& v : x) v = core::uniform_fraction(rng);
  return x;
}

std::size_t outliers(const std::vector<double>& labels) {
  return static_cast<std::size_t>(std::count(labels.begin(), labels.end(), -1.0));
}

TEST(IsolationForestTest, SampleSizeSetsTheNormaliserAndTheHeight) {
  struct Case {
    std::size_t rows;
    std::optional<std::int64_t> max_samples;
    double normaliser;
    std::size_t max_depth;
  };
  // An empty max_samples means min(rows, 256): 300 rows give the normaliser for 256 and a height
  // limit of log2(256) = 8, while 10 rows give log2(10) rounded up, 4. An explicit value drives
  // both numbers even when it exceeds the rows, so 64 over 20 rows still allows height 6.
  const Case cases[] = {
      {10, {}, 3.7488804844724397, 4},
      {100, {}, average_path_length(100), 7},
      {300, {}, 10.244770920116851, 8},
      {50, 2, 1.0, 1},
      {20, 64, average_path_length(64), 6},  // above the row count: kept as given
  };
  for (const Case& c : cases) {
    const auto x = uniform_rows(c.rows, 3, 1);
    IsolationForestConfig config;
    config.random_state = 5;
    config.max_samples = c.max_samples;
    config.n_estimators = 20;
    auto fitted = fit_isolation_forest(config, MatrixView::row_major(x.data(), c.rows, 3));
    ASSERT_TRUE(fitted) << c.rows;
    EXPECT_DOUBLE_EQ(fitted->normaliser, c.normaliser) << c.rows;
    std::size_t deepest = 0;
    for (const auto& tree : fitted->trees) {
      // Depth of every node by walking the flat array from the root.
      std::vector<std::pair<std::size_t, std::size_t>> stack{{0, 0}};
      std::uint64_t leaf_rows = 0;
      while (!stack.empty()) {
        // The pair is copied out before pop_back; a reference to back() would dangle after it.
        auto [at, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        if (tree[at].leaf) {
          // Leaf sizes must add up to the rows drawn for the tree, which shows that splits neither
          // lose nor duplicate a row: 256 for 300 rows, 2 for max_samples 2, and 20 when 64 is
          // asked of 20 rows.
          leaf_rows += tree[at].size;
        } else {
          stack.push_back({tree[at].left, depth + 1});
          stack.push_back({tree[at].right, depth + 1});
        }
      }
      EXPECT_EQ(leaf_rows, std::min<std::uint64_t>(
                               c.rows, c.max_samples ? *c.max_samples : std::min<std::size_t>(c.rows, 256)));
    }
    // Only an upper bound, since branches may end before the height limit.
    EXPECT_LE(deepest, c.max_depth) << c.rows;
  }
}

TEST(IsolationForestTest, ContaminationPlacesTheThreshold) {
  const auto x = uniform_rows(100, 2, 2);
  const MatrixView view = MatrixView::row_major(x.data(), 100, 2);
  struct Case {
    double contamination;
    std::size_t expected;
  };
  // The counts fit a threshold taken from the sorted training scores at position contamination ×
  // 100, held within 0 to 99, with the row at the threshold flagged too. So 0.1 gives 10 + 1 = 11,
  // zero or less still flags one row, and 1.0 or more flags all 100.
  for (const Case c : {Case{0.1, 11}, Case{0.0, 1}, Case{-0.5, 1}, Case{1.0, 100}, Case{3.0, 100}}) {
    IsolationForestConfig config;
    config.random_state = 8;
    config.contamination = c.contamination;
    auto fitted = fit_isolation_forest(config, view);
    ASSERT_TRUE(fitted);
    auto labels = fitted->predict(view);
    ASSERT_TRUE(labels);
    EXPECT_EQ(outliers(*labels), c.expected) << c.contamination;
    const auto scores = *fitted->score_samples(view);
    for (double s : scores) {
      EXPECT_GE(s, -1.0);
      EXPECT_LT(s, 0.0);
    }
  }
}

TEST(IsolationForestTest, FarRowsScoreLowest) {
  auto x = uniform_rows(200, 2, 3);
  // Both values belong to row 0, moving it far out in each column. Contamination 0 flags just the
  // lowest score, so the single -1.0 must land on this row.
  x[0] = 25.0;
  x[1] = -30.0;
  IsolationForestConfig config;
  config.random_state = 1;
  config.contamination = 0.0;
  auto fitted = fit_isolation_forest(config, MatrixView::row_major(x.data(), 200, 2));
  ASSERT_TRUE(fitted);
  auto labels = *fitted->predict(MatrixView::row_major(x.data(), 200, 2));
  EXPECT_EQ(labels[0], -1.0);
  EXPECT_EQ(outliers(labels), 1u);
}

TEST(IsolationForestTest, DegenerateForestsScoreNaNAndPredictInliers) {
  const auto x = uniform_rows(10, 2, 4);
  struct Case {
    const char* what;
    std::size_t rows;
    std::int64_t n_estimators;
    std::optional<std::int64_t> max_samples;
  };
  // A sample of one row has no path length to normalise by, and zero trees leave nothing to
  // average, yet fitting still succeeds.
  for (const Case c : {Case{"one row", 1, 100, {}}, Case{"no trees", 10, 0, {}},
                       Case{"max_samples 1", 10, 10, 1}}) {
    IsolationForestConfig config;
    config.n_estimators = c.n_estimators;
    config.max_samples = c.max_samples;
    const MatrixView view = MatrixView::row_major(x.data(), c.rows, 2);
    auto fitted = fit_isolation_forest(config, view);
    ASSERT_TRUE(fitted) << c.what;
    EXPECT_TRUE(std::isnan(fitted->threshold)) << c.what;
    const auto scores = fitted->score_samples(view);
    ASSERT_TRUE(scores);
    for (double s : *scores) EXPECT_TRUE(std::isnan(s)) << c.what;
    // Ordered comparisons with NaN are false, so no row counts as below the threshold and each
    // gets 1.0.
    EXPECT_EQ(*fitted->predict(view), std::vector<double>(c.rows, 1.0)) << c.what;
  }
}

TEST(IsolationForestTest, RefusesBadInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> with_nan = {1, 2, nan, 4}, with_inf = {1, inf, 3, 4}, none;
  IsolationForestConfig config;
  struct Case {
    MatrixView x;
    std::string message;
  };
  const Case cases[] = {
      {MatrixView::row_major(with_nan.data(), 2, 2),
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {MatrixView::row_major(with_inf.data(), 2, 2),
       "invalid input: input contains Inf — scale or clip extreme values"},
      {MatrixView::row_major(none.data(), 0, 3), "invalid input: X has 0 samples"},
      {MatrixView::row_major(none.data(), 4, 0), "invalid input: X has 0 features"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_isolation_forest(config, c.x).error().message(), c.message);
  }
  // The same config is reused: a negative count is refused, whereas zero is accepted in the
  // degenerate cases above.
  config.n_estimators = -3;
  const auto x = uniform_rows(5, 2, 5);
  EXPECT_EQ(fit_isolation_forest(config, MatrixView::row_major(x.data(), 5, 2)).error().message(),
            "invalid parameter `n_estimators`: must be >= 0, got -3");
  config.n_estimators = 5;
  auto fitted = fit_isolation_forest(config, MatrixView::row_major(x.data(), 5, 2));
  ASSERT_TRUE(fitted);
  // The ten doubles fitted as 5 × 2 are viewed here as 10 × 1, which stays within the buffer and
  // differs only in shape.
  EXPECT_EQ(fitted->predict(MatrixView::row_major(x.data(), 10, 1)).error().message(),
            "dimension mismatch: expected 2 features, got 1 features");
  EXPECT_EQ(fitted->score_samples(MatrixView::row_major(x.data(), 10, 1)).error().message(),
            "dimension mismatch: expected 2 features, got 1 features");
}

TEST(IsolationForestTest, OneRandomStateGivesOneForestAtEveryThreadCount) {
  const auto x = uniform_rows(500, 4, 6);
  const MatrixView view = MatrixView::row_major(x.data(), 500, 4);
  IsolationForestConfig config;
  config.random_state = 77;
  // The thread count is process-wide, so it is saved here and put back after the runs to keep
  // later tests unaffected.
  const std::size_t before = core::parallel_thread_count();
  std::vector<FittedIsolationForest> runs;
  for (std::size_t threads : {1u, 4u}) {
    core::set_parallel_thread_count(threads);
    runs.push_back(std::move(*fit_isolation_forest(config, view)));
  }
  core::set_parallel_thread_count(before);
  // Exact equality, with no tolerance: the random draws and the score sums must not depend on how
  // trees are shared among threads.
  EXPECT_EQ(runs[0].trees, runs[1].trees);
  EXPECT_EQ(runs[0].threshold, runs[1].threshold);
  config.random_state = 78;
  // A neighbouring seed must change the trees; otherwise the equality above would also hold for a
  // forest that ignored random_state.
  EXPECT_NE(fit_isolation_forest(config, view)->trees, runs[0].trees);
}

}  // namespace
}  // namespace verided::ml::ensemble
