/*
 * Fits DBSCAN and agglomerative clustering on small inputs whose outcome can be worked out by
 * hand, and compares labels, core samples, merges and exact error texts. Inputs are built as Data,
 * which holds the values, and handed to fit through view(). Fits return either a model or an
 * error, so a test asserts which one it got before reading it. The last test has no hand-worked
 * answers: it builds the expected merges with a slow pair scan and requires the same sequence from
 * the library.
 */
#include "ml/cluster/dbscan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ml/cluster/agglomerative.hpp"
#include "ml/core/parallel_map.hpp"
#include "support.hpp"

namespace verided::ml::cluster {
namespace {

using testing::Data;
using testing::line;
using Labels = std::vector<std::int64_t>;

// The first case breaks the data, eps and min_samples at once and expects the NaN message, so data
// is checked first; the third breaks both parameters and expects eps to be named.
TEST(DbscanTest, ValidatesInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Data data;
    double eps;
    std::size_t min_samples;
    std::string message;
  };
  const std::vector<Case> cases = {
      {line({0, nan}), 0.0, 0, "invalid input: input contains NaN — preprocess with imputation or removal"},
      {line({0, -std::numeric_limits<double>::infinity()}), 0.5, 5,
       "invalid input: input contains Inf — scale or clip extreme values"},
      {line({0, 1}), 0.0, 0, "invalid parameter `eps`: must be > 0"},
      {line({0, 1}), -1.0, 5, "invalid parameter `eps`: must be > 0"},
      {line({0, 1}), 0.5, 0, "invalid parameter `min_samples`: must be >= 1"},
  };
  // No rows: refused, as every fit refuses them.
  for (const Data& empty : {line({}), Data{{}, 0}}) {
    auto refused = DBSCAN{0.5, 5}.fit(empty.view());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid input: input data must have at least 1 sample");
  }
  for (const auto& c : cases) {
    auto fitted = DBSCAN{c.eps, c.min_samples}.fit(c.data.view());
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
  }
}

TEST(DbscanTest, LabelsCoresBordersAndNoise) {
  struct Case {
    const char* name;
    Data data;
    double eps;
    std::size_t min_samples;
    Labels labels;
    std::vector<std::size_t> cores;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the shared border case sample 4 (0.0) has only -1.0, itself and 1.0 within eps, three of
  // the four needed, so it joins a cluster without being a core. A NaN eps is not refused, yet no
  // distance compares as within it: even with min_samples 1 no point counts itself, and all stay
  // noise.
  const std::vector<Case> cases = {
      {"every point its own cluster", line({0, 5, 10}), 0.1, 1, {0, 1, 2}, {0, 1, 2}},
      {"single point, min 2", line({3}), 0.5, 2, {-1}, {}},
      // Points exactly eps apart are neighbours.
      {"inclusive bound", line({0, 0.5, 1.0}), 0.5, 2, {0, 0, 0}, {0, 1, 2}},
      // Four others within eps plus itself makes five: a core point.
      {"min_samples counts the point", line({0, 0.1, 0.2, 0.3, 0.4, 9}), 0.5, 5,
       {0, 0, 0, 0, 0, -1}, {0, 1, 2, 3, 4}},
      // Sample 2 is a border point of both clusters; the lower-numbered one reaches it first.
      {"shared border", line({-1.5, -1.4, -1.3, -1.0, 0.0, 1.0, 1.3, 1.4, 1.5}), 1.0, 4,
       {0, 0, 0, 0, 0, 1, 1, 1, 1}, {0, 1, 2, 3, 5, 6, 7, 8}},
      {"NaN eps", line({0, 0.1}), nan, 1, {-1, -1}, {}},
  };
  for (const auto& c : cases) {
    auto fitted = DBSCAN{c.eps, c.min_samples}.fit(c.data.view());
    ASSERT_TRUE(fitted) << c.name;
    EXPECT_EQ(fitted->labels, c.labels) << c.name;
    EXPECT_EQ(fitted->core_sample_indices, c.cores) << c.name;
    // Clusters are numbered from 0 without gaps and noise is -1, so the highest label plus one is
    // the count; all noise gives 0.
    std::int64_t top = -1;
    for (auto l : c.labels) top = std::max(top, l);
    EXPECT_EQ(fitted->n_clusters, static_cast<std::size_t>(top + 1)) << c.name;
  }
  // Zero columns: every point neighbours every other.
  std::vector<double> none;
  // Arguments are data, rows, columns, row stride and column stride. With no features the distance
  // is an empty sum, 0, so each of the four rows has four neighbours, enough for min_samples 3.
  auto flat = DBSCAN{0.5, 3}.fit(core::MatrixView(none.data(), 4, 0, 0, 1));
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->labels, Labels(4, 0));
}

TEST(DbscanTest, SameLabelsAtAnyThreadCount) {
  const Data d = testing::blobs({{0, 0}, {3, 0}, {0, 3}}, 80, 0.6, 21);
  core::set_parallel_thread_count(1);
  auto one = DBSCAN{0.5, 4}.fit(d.view());
  core::set_parallel_thread_count(4);
  auto four = DBSCAN{0.5, 4}.fit(d.view());
  // Reset before the assertions: a failing ASSERT_TRUE returns from the test and would leave four
  // threads set for later tests.
  core::set_parallel_thread_count(0);
  ASSERT_TRUE(one && four);
  EXPECT_EQ(one->labels, four->labels);
  // Keeps the comparison from passing on a trivial result, such as all noise in both runs.
  EXPECT_GE(one->n_clusters, 3u);
}

TEST(DenseMatrixTest, RefusesTooManySamplesBeforeAllocating) {
  // A view with a zero row stride stands for a huge input without the memory behind it.
  const double value = 1.0;
  // 70000 rows would need 4.9e9 distances, about 39 GB at eight bytes each, so the limit has to be
  // checked before the matrix is allocated.
  const core::MatrixView huge(&value, 70000, 1, 0, 1);
  auto fitted = DBSCAN{}.fit(huge);
  ASSERT_FALSE(fitted);
  EXPECT_EQ(fitted.error().message(),
            "invalid input: 70000 samples need a 70000 x 70000 distance matrix; at most 65536 "
            "samples are supported");
  // Two clusters is a valid request here, so only the sample limit can refuse the fit, and it must
  // do so with the same error as DBSCAN.
  AgglomerativeClustering agg;
  agg.n_clusters = 2;
  EXPECT_EQ(agg.fit(huge).error(), fitted.error());
}

// The NaN case also asks for 9 clusters of one sample, which shows that data is checked before the
// range. Unlike DBSCAN, an empty input is reported through the range, as [1, 0].
TEST(AgglomerativeTest, ValidatesInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Data data;
    std::size_t k;
    std::string message;
  };
  const std::vector<Case> cases = {
      {line({nan}), 9, "invalid input: input contains NaN — preprocess with imputation or removal"},
      {line({1, 2, 3, 4, 5}), 7, "invalid parameter `n_clusters`: must be in [1, 5], got 7"},
      {line({1, 2}), 0, "invalid parameter `n_clusters`: must be in [1, 2], got 0"},
      {line({}), 1, "invalid parameter `n_clusters`: must be in [1, 0], got 1"},
  };
  for (const auto& c : cases) {
    auto fitted = AgglomerativeClustering{c.k, Linkage::Ward}.fit(c.data.view());
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
  }
}

TEST(AgglomerativeTest, MergesAndLabelsByLinkage) {
  using L = std::vector<std::size_t>;
  struct Case {
    const char* name;
    Data data;
    std::size_t k;
    Linkage linkage;
    std::vector<Merge> merges;
    L labels;
  };
  // Samples have ids 0 to n - 1 and merge m creates id n + m, so with four samples the first merge
  // makes 4. Ward's distance is the centroid gap times sqrt(2ab / (a + b)) for sizes a and b: {0,
  // 1} to 2 is 1.5 * sqrt(4 / 3) = sqrt(3), and {0, 1, 2} to 10 is 9 * sqrt(1.5) = sqrt(121.5).
  const std::vector<Case> cases = {
      {"k equals n", line({3, 1, 2}), 3, Linkage::Ward, {}, {0, 1, 2}},
      {"closest pair first, new cluster last", line({0, 1, 5}), 2, Linkage::Ward,
       {{0, 1, 1.0, 2}}, {1, 1, 0}},
      // (0, 1) and (1, 2) tie; the pair met first merges.
      {"ward distances", line({0, 1, 2, 10}), 1, Linkage::Ward,
       {{0, 1, 1.0, 2}, {2, 4, std::sqrt(3.0), 3}, {3, 5, std::sqrt(121.5), 4}}, {0, 0, 0, 0}},
      {"complete", line({0, 1, 2, 10}), 1, Linkage::Complete,
       {{0, 1, 1.0, 2}, {2, 4, 2.0, 3}, {3, 5, 10.0, 4}}, {0, 0, 0, 0}},
      {"average", line({0, 1, 2, 10}), 1, Linkage::Average,
       {{0, 1, 1.0, 2}, {2, 4, 1.5, 3}, {3, 5, 9.0, 4}}, {0, 0, 0, 0}},
      {"single", line({0, 1, 2, 10}), 1, Linkage::Single,
       {{0, 1, 1.0, 2}, {2, 4, 1.0, 3}, {3, 5, 8.0, 4}}, {0, 0, 0, 0}},
      {"duplicates merge first", line({4, 0, 4}), 2, Linkage::Average, {{0, 2, 0.0, 2}}, {1, 0, 1}},
      // Squares of 1e200 overflow: the distances are taken in a unit near the rows' size and
      // given back in theirs. (0, 1) and (0, 2) tie at 2e200; the pair met first merges.
      {"rows of 1e200", line({1e200, -1e200, 3e200}), 2, Linkage::Ward, {{0, 1, 2e200, 2}}, {1, 1, 0}},
  };
  for (const auto& c : cases) {
    auto fitted = AgglomerativeClustering{c.k, c.linkage}.fit(c.data.view());
    ASSERT_TRUE(fitted) << c.name;
    ASSERT_EQ(fitted->merges.size(), c.merges.size()) << c.name;
    for (std::size_t m = 0; m < c.merges.size(); ++m) {
      EXPECT_EQ(fitted->merges[m].first, c.merges[m].first) << c.name << " merge " << m;
      EXPECT_EQ(fitted->merges[m].second, c.merges[m].second) << c.name << " merge " << m;
      EXPECT_EQ(fitted->merges[m].size, c.merges[m].size) << c.name << " merge " << m;
      const double want = c.merges[m].distance;
      // With an infinite want the tolerance below would be infinite too and would accept a finite
      // distance.
      if (std::isinf(want)) {
        EXPECT_EQ(fitted->merges[m].distance, want) << c.name;
      } else {
        EXPECT_NEAR(fitted->merges[m].distance, want, 1e-12 * std::max(1.0, want)) << c.name;
      }
    }
    EXPECT_EQ(fitted->labels, c.labels) << c.name;
    EXPECT_EQ(fitted->n_samples, c.data.view().rows);
  }
}

}  // namespace
}  // namespace verided::ml::cluster

namespace verided::ml::cluster {
namespace {

// The merges of a plain scan of every active pair per merge, for the three linkages that
// need no centroids, on integer grids where distances tie often.
std::vector<Merge> plain_merges(const testing::Data& d, Linkage linkage) {
  const auto x = d.view();
  const std::size_t n = x.rows;
  // n samples allow n - 1 merges, so the ids end at 2n - 2 and one table holds samples and merged
  // clusters alike.
  std::vector<std::vector<double>> dist(2 * n, std::vector<double>(2 * n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      double s = 0.0;
      for (std::size_t f = 0; f < x.cols; ++f) s += (x(i, f) - x(j, f)) * (x(i, f) - x(j, f));
      dist[i][j] = std::sqrt(s);
    }
  }
  std::vector<std::size_t> active(n), size(2 * n, 1);
  for (std::size_t i = 0; i < n; ++i) active[i] = i;
  std::vector<Merge> merges;
  while (active.size() > 1) {
    std::size_t bp = 0, bq = 1;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t p = 0; p < active.size(); ++p) {
      for (std::size_t q = p + 1; q < active.size(); ++q) {
        // Strictly less, so among tied pairs the first one in list order wins; the library must
        // break ties the same way.
        if (dist[active[p]][active[q]] < best) {
          best = dist[active[p]][active[q]];
          bp = p;
          bq = q;
        }
      }
    }
    // The active list stays ascending, since erasing keeps the order and each new id is the
    // largest so far; hence a < b.
    const std::size_t a = active[bp], b = active[bq], c = n + merges.size();
    merges.push_back({a, b, best, size[a] + size[b]});
    size[c] = size[a] + size[b];
    for (const std::size_t k : active) {
      const double da = dist[k][a], db = dist[k][b];
      // The size weights keep the average a mean over all sample pairs: {0, 1} and 2 against 10
      // give (9.5 * 2 + 8 * 1) / 3 = 9. Ward would fall into this last branch, so it must not be
      // passed in.
      const double v = linkage == Linkage::Single     ? std::min(da, db)
                       : linkage == Linkage::Complete ? std::max(da, db)
                                                      : (da * size[a] + db * size[b]) / (size[a] + size[b]);
      dist[c][k] = dist[k][c] = v;
    }
    // The later position goes first; erasing bp before it would shift bq by one.
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(bq));
    active.erase(active.begin() + static_cast<std::ptrdiff_t>(bp));
    active.push_back(c);
  }
  return merges;
}

TEST(AgglomerativeTest, MergesMatchThePlainPairScanOnTies) {
  for (unsigned seed : {1u, 2u}) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> pick(0, 6);
    testing::Data d{{}, 2};
    // 80 values in two columns make 40 points on a 7 x 7 grid, so equal distances are plentiful.
    for (int i = 0; i < 80; ++i) d.values.push_back(pick(gen));
    for (const auto linkage : {Linkage::Single, Linkage::Complete, Linkage::Average}) {
      auto fitted = AgglomerativeClustering{1, linkage}.fit(d.view());
      ASSERT_TRUE(fitted);
      EXPECT_EQ(fitted->merges, plain_merges(d, linkage))
          << "seed " << seed << " linkage " << static_cast<int>(linkage);
    }
  }
}

}  // namespace
}  // namespace verided::ml::cluster
