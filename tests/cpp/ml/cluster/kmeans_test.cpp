#include "ml/cluster/kmeans.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ml/core/parallel_map.hpp"
#include "support.hpp"

namespace verided::ml::cluster {
namespace {

using testing::blobs;
using testing::Data;
using testing::line;

double brute_inertia(const Data& d, const FittedKMeans& f) {
  double total = 0.0;
  const auto x = d.view();
  for (std::size_t i = 0; i < x.rows; ++i) {
    for (std::size_t j = 0; j < x.cols; ++j) {
      const double diff = x(i, j) - f.cluster_centers(f.labels[i], j);
      total += diff * diff;
    }
  }
  return total;
}

TEST(KMeansTest, RefusesBadInputInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Data data;
    std::size_t k;
    std::string message;
  };
  const std::vector<Case> cases = {
      {line({1, nan}), 0, "invalid input: input contains NaN — preprocess with imputation or removal"},
      {line({1, 2, 3}), 4, "invalid parameter `n_clusters`: must be in [1, 3], got 4"},
      {line({1, 2, 3}), 0, "invalid parameter `n_clusters`: must be in [1, 3], got 0"},
      {line({}), 1, "invalid parameter `n_clusters`: must be in [1, 0], got 1"},
  };
  for (const auto& c : cases) {
    KMeans km;
    km.n_clusters = c.k;
    auto fitted = km.fit(c.data.view());
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
    MiniBatchKMeans mb;
    mb.n_clusters = static_cast<std::int64_t>(c.k);
    auto batch = mb.fit(c.data.view());
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message(), c.message);
  }
  KMeans none;
  none.n_clusters = 1;
  none.n_init = 0;
  EXPECT_EQ(none.fit(line({1, 2}).view()).error().message(),
            "invalid input: KMeans failed to produce any result");
}

TEST(KMeansTest, FindsSeparatedBlobsAndReportsItsInertia) {
  const Data d = blobs({{0, 0}, {10, 0}, {0, 10}}, 40, 0.5, 7);
  KMeans km;
  km.n_clusters = 3;
  km.random_state = 11;
  auto fitted = km.fit(d.view());
  ASSERT_TRUE(fitted);
  EXPECT_NEAR(fitted->inertia, brute_inertia(d, *fitted), 1e-9);
  // Rows were laid out blob by blob in turn: rows i and i + 3 share a cluster.
  for (std::size_t i = 0; i + 3 < fitted->labels.size(); ++i) {
    EXPECT_EQ(fitted->labels[i], fitted->labels[i + 3]);
  }
  EXPECT_NE(fitted->labels[0], fitted->labels[1]);
  EXPECT_NE(fitted->labels[1], fitted->labels[2]);
  EXPECT_EQ(fitted->predict(d.view()), fitted->labels);
}

// Each row's first strictly nearest centre, one centre and one feature after the other.
std::vector<std::size_t> scanned_labels(const Data& d, const core::Matrix& centers) {
  std::vector<std::size_t> labels;
  for (std::size_t i = 0; i < d.view().rows; ++i) {
    std::size_t best = 0;
    double best_d = std::numeric_limits<double>::max();
    for (std::size_t c = 0; c < centers.rows(); ++c) {
      double sum = 0.0;
      for (std::size_t f = 0; f < centers.cols(); ++f) {
        sum += (d.view()(i, f) - centers(c, f)) * (d.view()(i, f) - centers(c, f));
      }
      if (sum < best_d) {
        best_d = sum;
        best = c;
      }
    }
    labels.push_back(best);
  }
  return labels;
}

// Fit and predict compare a row with several centres at a time; with more centres than one
// group and a remainder, their labels must be the ones a row-by-row scan gives.
TEST(KMeansTest, LabelsOfManyCentresAreEachRowsNearest) {
  const Data d = blobs({{0, 0}, {10, 0}, {0, 10}, {10, 10}, {20, 0}, {0, 20}, {20, 20}}, 30, 2.0, 5);
  for (std::size_t k : {4u, 5u, 7u, 9u}) {
    KMeans km;
    km.n_clusters = k;
    km.random_state = 3;
    auto fitted = km.fit(d.view());
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->labels, scanned_labels(d, fitted->cluster_centers)) << k;
    EXPECT_EQ(fitted->predict(d.view()), fitted->labels) << k;
    EXPECT_NEAR(fitted->inertia, brute_inertia(d, *fitted), 1e-9) << k;
  }
}

TEST(KMeansTest, SameSeedSameModelAtAnyThreadCount) {
  const Data d = blobs({{0, 0}, {3, 3}, {6, 0}, {2, 8}}, 60, 1.5, 3);
  KMeans km;
  km.n_clusters = 4;
  km.random_state = 5;
  core::set_parallel_thread_count(1);
  auto one = km.fit(d.view());
  core::set_parallel_thread_count(4);
  auto four = km.fit(d.view());
  core::set_parallel_thread_count(0);
  ASSERT_TRUE(one && four);
  EXPECT_EQ(one->cluster_centers, four->cluster_centers);
  EXPECT_EQ(one->labels, four->labels);
  EXPECT_EQ(one->inertia, four->inertia);
  EXPECT_EQ(one->n_iter, four->n_iter);
  // The best of ten runs is no worse than any single run of the same seeds' first.
  KMeans single = km;
  single.n_init = 1;
  EXPECT_LE(one->inertia, single.fit(d.view())->inertia);
}

TEST(KMeansTest, EdgeCasesOfSeedingAndIterations) {
  // Identical rows, k 3: later seeds pick sample 0; two clusters end empty with zero centres.
  const Data same{{2, 2, 2, 2, 2, 2, 2, 2}, 2};
  KMeans km;
  km.n_clusters = 3;
  km.random_state = 1;
  auto fitted = km.fit(same.view());
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->labels, std::vector<std::size_t>(4, 0));
  EXPECT_EQ(fitted->cluster_centers, (Matrix(3, 2, 0.0) = [] {
              Matrix m(3, 2, 0.0);
              m(0, 0) = m(0, 1) = 2;
              return m;
            }()));
  EXPECT_EQ(fitted->inertia, 0.0);
  // max_iter 0: the seeds are the centres, every label 0, inertia against centre 0.
  km.max_iter = 0;
  const Data d = line({0, 1, 5, 6});
  auto seeded = km.fit(d.view());
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->n_iter, 0u);
  EXPECT_EQ(seeded->labels, std::vector<std::size_t>(4, 0));
  EXPECT_NEAR(seeded->inertia, brute_inertia(d, *seeded), 1e-12);
  for (std::size_t c = 0; c < 3; ++c) {
    const double v = seeded->cluster_centers(c, 0);
    EXPECT_TRUE(v == 0 || v == 1 || v == 5 || v == 6);
  }
}

TEST(KMeansTest, PredictComparesTheSharedLeadingFeatures) {
  FittedKMeans f;
  f.cluster_centers = Matrix(2, 2, 0.0);
  f.cluster_centers(1, 0) = 10;
  f.cluster_centers(1, 1) = -50;
  const std::vector<double> wide = {9, 100, 7};   // three features: the first two count
  const std::vector<double> narrow = {9, 1};      // one feature each row
  EXPECT_EQ(f.predict(core::MatrixView::row_major(wide.data(), 1, 3)), std::vector<std::size_t>{0});
  EXPECT_EQ(f.predict(core::MatrixView::row_major(narrow.data(), 2, 1)),
            (std::vector<std::size_t>{1, 0}));
  EXPECT_EQ(f.predict(core::MatrixView::row_major(nullptr, 2, 0)), (std::vector<std::size_t>{0, 0}));
}

TEST(MiniBatchKMeansTest, CountsAndParameters) {
  const Data d = blobs({{0, 0}, {8, 8}}, 50, 0.5, 9);
  MiniBatchKMeans mb;
  mb.n_clusters = 2;
  mb.random_state = 4;
  auto fitted = mb.fit(d.view());
  ASSERT_TRUE(fitted);
  EXPECT_NEAR(fitted->inertia, brute_inertia(d, *fitted), 1e-9);
  EXPECT_NE(fitted->labels[0], fitted->labels[1]);
  EXPECT_EQ(*mb.fit(d.view())->labels.data(), fitted->labels[0]);
  // batch_size 0: nothing moves and every run stops after one iteration.
  mb.batch_size = 0;
  EXPECT_EQ(mb.fit(d.view())->n_iter, 1u);
  // Negative counts from a map are refused at fit.
  struct Case {
    const char* key;
    std::string message;
  };
  for (const auto& c : {Case{"batch_size", "invalid parameter `batch_size`: must be >= 0, got -1"},
                        Case{"max_iter", "invalid parameter `max_iter`: must be >= 0, got -1"},
                        Case{"n_clusters", "invalid parameter `n_clusters`: must be in [1, 100], got -1"}}) {
    auto next = mb.with_params({{c.key, std::int64_t{-1}}});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->fit(d.view()).error().message(), c.message);
  }
  auto applied = mb.with_params({{"n_clusters", std::int64_t{3}}, {"max_iter", std::int64_t{7}},
                                 {"unknown", 1.5}});
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->params(), (core::ParamMap{{"batch_size", std::int64_t{0}},
                                               {"max_iter", std::int64_t{7}},
                                               {"n_clusters", std::int64_t{3}}}));
  EXPECT_EQ(applied->random_state, mb.random_state);
  auto wrong = mb.with_params({{"n_clusters", 3.0}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "invalid parameter `n_clusters`: expected Int, got Float");
  EXPECT_EQ(KMeans{}.params(), (core::ParamMap{{"max_iter", std::int64_t{300}},
                                               {"n_clusters", std::int64_t{8}}}));
}

// Rows scaled so far that their squared distances overflow (1e200: the centres stay finite;
// 1e307: so does every sum of two rows) leave every row infinitely far from every centre:
// the labels would be arbitrary and the inertia infinite, so both fits fail instead.
// Rows whose squared distances overflow in their own units are compared over a power of two
// near their largest entry: the labels are those of the same rows made small, the inertia
// (a sum in the rows' units) inf.
TEST(KMeansTest, RowsWhoseDistancesOverflowClusterAsTheSmallRows) {
  for (const double scale : {1e200, 1e307}) {
    Data d = blobs({{0, 0}, {8, 8}}, 20, 0.5, 3);
    Data small = d;
    for (double& v : d.values) v *= scale / 10.0;
    for (double& v : small.values) v /= 10.0;
    const auto expect_small_labels = [&](auto estimator) {
      estimator.n_clusters = 2;
      estimator.random_state = 0;
      const auto fitted = estimator.fit(d.view());
      const auto expected = estimator.fit(small.view());
      ASSERT_TRUE(fitted && expected) << scale;
      EXPECT_EQ(fitted->labels, expected->labels) << scale;
      EXPECT_EQ(fitted->inertia, std::numeric_limits<double>::infinity()) << scale;
    };
    expect_small_labels(MiniBatchKMeans{});
    expect_small_labels(KMeans{});
  }
}

}  // namespace
}  // namespace verided::ml::cluster
