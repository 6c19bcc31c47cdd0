#include "ml/selection/splitters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace verided::ml::selection {
namespace {

using Indices = std::vector<std::size_t>;

Folds ok(const SplitResult& r) {
  EXPECT_TRUE(r) << r.error().message;
  return r ? *r : Folds{};
}

// Each fold's test and training rows together are 0..n-1 once each, and the test rows of
// all folds cover every row exactly once.
void expect_partition(const Folds& folds, std::size_t n) {
  std::vector<int> tested(n, 0);
  for (const Fold& f : folds) {
    Indices all = f.train;
    all.insert(all.end(), f.test.begin(), f.test.end());
    std::sort(all.begin(), all.end());
    Indices expected(n);
    std::iota(expected.begin(), expected.end(), std::size_t{0});
    EXPECT_EQ(all, expected);
    for (std::size_t i : f.test) ++tested[i];
  }
  EXPECT_EQ(std::count(tested.begin(), tested.end(), 1), static_cast<long>(n));
}

TEST(KFoldTest, ConsecutiveChunksWithoutShuffling) {
  const Folds folds = ok(KFold(3).split(7));
  ASSERT_EQ(folds.size(), 3u);
  EXPECT_EQ(folds[0].test, (Indices{0, 1, 2}));
  EXPECT_EQ(folds[1].test, (Indices{3, 4}));
  EXPECT_EQ(folds[2].test, (Indices{5, 6}));
  EXPECT_EQ(folds[0].train, (Indices{3, 4, 5, 6}));
  EXPECT_EQ(folds[1].train, (Indices{0, 1, 2, 5, 6}));
  EXPECT_EQ(folds[2].train, (Indices{0, 1, 2, 3, 4}));

  const Folds loo = ok(KFold(4).split(4));
  for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(loo[j].test, (Indices{j}));
  // Without shuffling the seed plays no part.
  EXPECT_EQ(ok(KFold(3, false, 9).split(7)), folds);
  // y is ignored through the splitter interface.
  const CvSplitter& splitter = KFold(3);
  EXPECT_EQ(splitter.n_splits(), 3u);
  EXPECT_EQ(ok(splitter.split(7, std::vector<double>{5, 5, 5, 1, 1, 1, 1})), folds);
}

TEST(KFoldTest, ShuffledFoldsArePinnedBySeed) {
  const Folds a = ok(KFold(3, true, 42).split(10));
  expect_partition(a, 10);
  EXPECT_EQ(ok(KFold(3, true, 42).split(10)), a);
  EXPECT_NE(ok(KFold(3, true, 43).split(10)), a);
  // Training rows keep the permutation's order: before the chunk, then after it.
  Indices permutation;
  for (const Fold& f : a) permutation.insert(permutation.end(), f.test.begin(), f.test.end());
  EXPECT_EQ(a[1].train, (Indices{permutation[0], permutation[1], permutation[2], permutation[3],
                                 permutation[7], permutation[8], permutation[9]}));
  // The order seed 42 gives, worked out by an independent model of the generator and the
  // bounded shuffle: the same on every platform.
  EXPECT_EQ(permutation, (Indices{7, 3, 9, 5, 0, 8, 6, 4, 2, 1}));
  // Unseeded shuffles differ from call to call (10! orders: a repeat is improbable).
  EXPECT_NE(ok(KFold(2, true).split(10)), ok(KFold(2, true).split(10)));
}

TEST(SplitterFaultTest, PreconditionsAreFaultsWithTheirText) {
  struct Case {
    const char* what;
    SplitResult result;
    const char* message;
  };
  const std::vector<std::int64_t> four_groups = {1, 2, 3, 4};
  const Case cases[] = {
      {"kfold 1", KFold(1).split(5), "n_splits must be >= 2, got 1"},
      {"kfold 0 before any division", KFold(0).split(0), "n_splits must be >= 2, got 0"},
      {"kfold more folds than rows", KFold(5).split(4), "n_splits (5) > n_samples (4)"},
      {"stratified 0", StratifiedKFold{0}.split(std::vector<double>{0, 1}),
       "n_splits must be >= 2, got 0"},
      {"stratified every class small", StratifiedKFold{3}.split(std::vector<double>{0, 0, 1, 1}),
       "n_splits=3 cannot be greater than the number of members in each class."},
      {"stratified more folds than rows", StratifiedKFold{5}.split(std::vector<double>{0, 0, 1, 1}),
       "n_splits (5) > n_samples (4)"},
      {"group lengths", GroupKFold{2}.split(5, four_groups),
       "assertion `left == right` failed: n_samples != groups.len()\n  left: 5\n right: 4"},
      {"group lengths before n_splits", GroupKFold{0}.split(3, four_groups),
       "assertion `left == right` failed: n_samples != groups.len()\n  left: 3\n right: 4"},
      {"group 1", GroupKFold{1}.split(4, four_groups), "n_splits must be >= 2, got 1"},
      {"group too few groups", GroupKFold{5}.split(4, four_groups),
       "n_splits (5) > n_unique_groups (4)"},
      {"time series 0", TimeSeriesSplit{0}.split(10), "n_splits must be >= 1, got 0"},
      {"time series too many splits", TimeSeriesSplit{10}.split(5), "test_size must be >= 1"},
      {"time series largest n_splits", TimeSeriesSplit{SIZE_MAX}.split(5),
       "test_size must be >= 1"},
      {"time series test_size 0", TimeSeriesSplit{3, std::nullopt, 0}.split(10),
       "test_size must be >= 1"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().message, c.message) << c.what;
  }
}

// The allocation of StratifiedKFold, also where a class is smaller than the fold count: the
// rare class is missing from some test folds, every row is still tested once, and the folds
// keep the sizes n / k.
TEST(StratifiedKFoldTest, StackingFoldsAllowSmallClasses) {
  const std::vector<double> y = {0, 0, 0, 0, 1};
  const Folds folds = ok(stratified_folds_allowing_small_classes(3, y));
  ASSERT_EQ(folds.size(), 3u);
  EXPECT_EQ(folds[0].test, (Indices{0, 1}));
  EXPECT_EQ(folds[1].test, (Indices{2, 4}));
  EXPECT_EQ(folds[2].test, (Indices{3}));
  expect_partition(folds, y.size());
  // StratifiedKFold itself makes the same folds (the reference warns and splits).
  EXPECT_EQ(ok(StratifiedKFold{3}.split(y)), folds);
  const std::vector<double> big = {2, 2, 2, 2, 2, -1, -1, -1};
  EXPECT_EQ(ok(stratified_folds_allowing_small_classes(3, big)), ok(StratifiedKFold{3}.split(big)));
  EXPECT_EQ(stratified_folds_allowing_small_classes(1, y).error().message, "n_splits must be >= 2, got 1");
  EXPECT_EQ(stratified_folds_allowing_small_classes(6, y).error().message, "n_splits (6) > n_samples (5)");
}

TEST(StratifiedKFoldTest, ClassesAreCutChunkByChunk) {
  // 0.0 and 0.9 are class 0; 1.0 is class 1.
  const std::vector<double> y = {0.0, 1.0, 0.9, 1.0, 0.0, 1.0, 0.9, 1.0};
  const Folds folds = ok(StratifiedKFold{2}.split(y));
  ASSERT_EQ(folds.size(), 2u);
  EXPECT_EQ(folds[0].test, (Indices{0, 2, 1, 3}));
  EXPECT_EQ(folds[1].test, (Indices{4, 6, 5, 7}));
  EXPECT_EQ(folds[0].train, (Indices{4, 5, 6, 7}));
  EXPECT_EQ(folds[1].train, (Indices{0, 1, 2, 3}));

  // Uneven classes: the first n mod k chunks of each class take one more member.
  const std::vector<double> uneven = {2, 2, 2, 2, 2, -1, -1, -1};
  const Folds three = ok(StratifiedKFold{3}.split(uneven));
  EXPECT_EQ(three[0].test, (Indices{5, 0, 1}));
  EXPECT_EQ(three[1].test, (Indices{6, 2, 3}));
  EXPECT_EQ(three[2].test, (Indices{7, 4}));

  // Seed 3 as an independent model of the float shuffle orders it: class 0 becomes
  // [2, 3, 1, 0], then class 1 [4, 9, 7, 8, 5, 6], from one generator.
  const std::vector<double> two_classes = {0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
  const Folds seeded = ok(StratifiedKFold{2, true, 3}.split(two_classes));
  EXPECT_EQ(seeded[0].test, (Indices{2, 3, 4, 9, 7}));
  EXPECT_EQ(seeded[1].test, (Indices{1, 0, 8, 5, 6}));
  EXPECT_EQ(seeded[0].train, (Indices{0, 1, 5, 6, 8}));

  std::vector<double> many(60);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i % 3);
  const Folds shuffled = ok(StratifiedKFold{4, true, 5}.split(many));
  expect_partition(shuffled, many.size());
  EXPECT_EQ(ok(StratifiedKFold{4, true, 5}.split(many)), shuffled);
  EXPECT_NE(ok(StratifiedKFold{4, true, 6}.split(many)), shuffled);
  for (const Fold& f : shuffled) {
    // Every class keeps its share in every fold.
    std::size_t class_one = 0;
    for (std::size_t i : f.test) class_one += many[i] == 1.0 ? 1 : 0;
    EXPECT_EQ(class_one, 5u);
  }
}

TEST(GroupKFoldTest, LargestGroupsFirstIntoTheLightestFold) {
  // Group sizes 5, 3, 3, 1 (labels 10, 20, 30, 40), the rows interleaved.
  const std::vector<std::int64_t> groups = {20, 10, 30, 10, 40, 10, 20, 30, 10, 20, 30, 10};
  const Folds folds = ok(GroupKFold{2}.split(groups.size(), groups));
  ASSERT_EQ(folds.size(), 2u);
  // 10 -> fold 0, 20 -> fold 1, 30 -> fold 1 (3 < 5), 40 -> fold 0 (5 < 6).
  EXPECT_EQ(folds[0].test, (Indices{1, 3, 4, 5, 8, 11}));
  EXPECT_EQ(folds[1].test, (Indices{0, 2, 6, 7, 9, 10}));
  EXPECT_EQ(folds[0].train, folds[1].test);
  EXPECT_EQ(folds[1].train, folds[0].test);
  // Equal sizes keep ascending label order, and ties between folds go to the lowest.
  const std::vector<std::int64_t> even = {-3, 7, 7, -3, 2, 2};
  const Folds three = ok(GroupKFold{3}.split(even.size(), even));
  EXPECT_EQ(three[0].test, (Indices{0, 3}));
  EXPECT_EQ(three[1].test, (Indices{4, 5}));
  EXPECT_EQ(three[2].test, (Indices{1, 2}));
}

TEST(TimeSeriesSplitTest, WindowsGapsAndSkippedFolds) {
  struct Case {
    const char* what;
    TimeSeriesSplit splitter;
    std::size_t n;
    std::vector<std::pair<std::size_t, std::size_t>> train_ranges;  // [start, end)
    std::vector<std::size_t> test_starts;
    std::size_t test_size;
  };
  const Case cases[] = {
      {"plain", {3}, 10, {{0, 4}, {0, 6}, {0, 8}}, {4, 6, 8}, 2},
      {"gap 1", {3, std::nullopt, std::nullopt, 1}, 10, {{0, 3}, {0, 5}, {0, 7}}, {4, 6, 8}, 2},
      {"max train 2", {3, 2}, 10, {{2, 4}, {4, 6}, {6, 8}}, {4, 6, 8}, 2},
      {"gap 4 spares the first fold", {3, std::nullopt, std::nullopt, 4}, 10,
       {{0, 4}, {0, 2}, {0, 4}}, {4, 6, 8}, 2},
      {"test size 4 skips the first fold", {3, std::nullopt, 4}, 10, {{0, 2}, {0, 6}}, {2, 6}, 4},
      {"a gap as long as the start", {2, std::nullopt, 3, 7}, 10, {{0, 4}, {0, 7}}, {4, 7}, 3},
      {"a fold without training rows", {2, std::nullopt, 5}, 10, {{0, 5}}, {5}, 5},
      {"a huge n_splits", {SIZE_MAX, std::nullopt, 4}, 10, {{0, 2}, {0, 6}}, {2, 6}, 4},
  };
  for (const Case& c : cases) {
    const Folds folds = ok(c.splitter.split(c.n));
    ASSERT_EQ(folds.size(), c.test_starts.size()) << c.what;
    for (std::size_t f = 0; f < folds.size(); ++f) {
      Indices train(c.train_ranges[f].second - c.train_ranges[f].first);
      std::iota(train.begin(), train.end(), c.train_ranges[f].first);
      Indices test(c.test_size);
      std::iota(test.begin(), test.end(), c.test_starts[f]);
      EXPECT_EQ(folds[f].train, train) << c.what << " fold " << f;
      EXPECT_EQ(folds[f].test, test) << c.what << " fold " << f;
    }
  }
}

}  // namespace
}  // namespace verided::ml::selection
