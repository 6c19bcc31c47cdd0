// Birch, mean shift and the six clusterers through the estimator contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "ml/cluster/agglomerative.hpp"
#include "ml/cluster/estimators.hpp"
#include "ml/registry/catalogue.hpp"
#include "support.hpp"

namespace verided::ml::cluster {
namespace {

using testing::Data;
using testing::line;

// Configurations list the optional n_clusters, threshold and branching_factor. The first two cases
// also carry a threshold of 0, so the NaN check and the row count come before the parameters.
// Leaving n_clusters out is valid, while 0 is refused.
TEST(BirchTest, ValidatesInOrder) {
  struct Case {
    Data data;
    Birch config;
    std::string message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {line({nan}), {{}, 0.0, 1}, "invalid input: input contains NaN — preprocess with imputation or removal"},
      {line({}), {{}, 0.0, 50}, "invalid input: input data must have at least 1 sample"},
      {line({1}), {{}, 0.0, 50}, "invalid parameter `threshold`: must be > 0"},
      {line({1}), {{}, 0.5, 1}, "invalid parameter `branching_factor`: must be >= 2"},
      {line({1}), {0, 0.5, 50}, "invalid parameter `n_clusters`: must be >= 1"},
  };
  for (const auto& c : cases) {
    auto fitted = c.config.fit(c.data.view());
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
  }
}

TEST(BirchTest, SubclustersSplitsAndTheGlobalStep) {
  using L = std::vector<std::size_t>;
  struct Case {
    const char* name;
    Data data;
    Birch config;
    std::size_t n_clusters;
    L labels;
  };
  // Merging 0 and 1 gives centroid 0.5 and radius 0.5, so a threshold of 0.5 accepts the pair and
  // 0.49 keeps it apart. In the global step five subclusters become two: {0, 1} and {10, 11} form
  // first, and their centroids 0.5 and 10.5 are closer than 10.5 and 30. Asking for 5 clusters
  // when there are only 2 subclusters returns the 2 and is no error, whereas agglomerative
  // clustering refuses a count above its samples.
  const std::vector<Case> cases = {
      {"one sample", line({3}), {}, 1, {0}},
      {"identical samples share", line({2, 2}), {{}, 1e-9, 50}, 1, {0, 0}},
      {"radius exactly threshold", line({0, 1}), {{}, 0.5, 50}, 1, {0, 0}},
      {"radius above threshold", line({0, 1}), {{}, 0.49, 50}, 2, {0, 1}},
      // The third sample overflows the leaf; its split keeps every entry.
      {"leaf split", line({0, 100, 50}), {{}, 0.5, 2}, 3, {0, 2, 1}},
      {"global step merges the closest", line({0, 1, 10, 11, 30}), {2, 0.4, 50}, 2, {0, 0, 0, 0, 1}},
      {"enough subclusters already", line({0, 10}), {5, 0.4, 50}, 2, {0, 1}},
  };
  for (const auto& c : cases) {
    auto fitted = c.config.fit(c.data.view());
    ASSERT_TRUE(fitted) << c.name;
    EXPECT_EQ(fitted->n_clusters, c.n_clusters) << c.name;
    EXPECT_EQ(fitted->labels, c.labels) << c.name;
  }
  auto split = Birch{{}, 0.5, 2}.fit(line({0, 100, 50}).view());
  // The split puts the third entry (50, as far from 0 as from 100) with the first seed: the
  // centres follow the leaves' order, the first leaf [0, 50] then [100].
  EXPECT_EQ(split->cluster_centers.values()[0], 0.0);
  EXPECT_EQ(split->cluster_centers.values()[1], 50.0);
  EXPECT_EQ(split->cluster_centers.values()[2], 100.0);
  EXPECT_FALSE(Birch{}.fit(Data{{}, 2}.view()));  // no rows, as every fit
}

// With a tiny threshold and no leaf split, every distinct sample is its own subcluster in
// row order, so the global step is Ward agglomeration of the samples: each centre is the
// mean of one of AgglomerativeClustering's groups, in order of the groups' first samples.
TEST(BirchTest, GlobalStepIsWardAgglomerationOfTheCentroids) {
  // The centres are compared as means rather than by label, because the two estimators number
  // their groups differently.
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> pick(0, 30);
    Data d{{}, 2};
    std::set<std::pair<int, int>> seen;
    while (seen.size() < 120) {
      const int a = pick(gen), b = pick(gen);
      // Only new points are added, since a repeated one would be absorbed into an existing
      // subcluster and the two fits would no longer start from the same set.
      if (seen.insert({a, b}).second) {
        d.values.push_back(a);
        d.values.push_back(b);
      }
    }
    // k is 5, 6 and 7 for the three seeds, and n is 120.
    const std::size_t k = 4 + seed, n = d.values.size() / 2;
    // Distinct grid points are at least 1 apart, so the tiny threshold merges none of them, and
    // 1000 entries per node leave room for all 120 without a split.
    auto fitted = Birch{static_cast<std::int64_t>(k), 1e-6, 1000}.fit(d.view());
    auto ward = AgglomerativeClustering{k, Linkage::Ward}.fit(d.view());
    ASSERT_TRUE(fitted && ward);
    ASSERT_EQ(fitted->n_clusters, k);
    std::vector<std::size_t> order;  // ward's groups by their first sample
    std::vector<double> sum_x(k, 0.0), sum_y(k, 0.0), count(k, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t g = ward->labels[i];
      // A zero count means the group has not been met yet, so order ends up listing Ward's labels
      // by first appearance, which is the order of Birch's centres.
      if (count[g] == 0.0) order.push_back(g);
      sum_x[g] += d.values[2 * i];
      sum_y[g] += d.values[2 * i + 1];
      count[g] += 1.0;
    }
    // Each group was met at least once, so the counts divided by below are not zero.
    ASSERT_EQ(order.size(), k);
    for (std::size_t c = 0; c < k; ++c) {
      EXPECT_NEAR(fitted->cluster_centers(c, 0), sum_x[order[c]] / count[order[c]], 1e-12)
          << "seed " << seed;
      EXPECT_NEAR(fitted->cluster_centers(c, 1), sum_y[order[c]] / count[order[c]], 1e-12)
          << "seed " << seed;
    }
  }
}

// Configurations list bandwidth, max_iter and a tolerance; a default MeanShift estimates its
// bandwidth from the data.
TEST(MeanShiftTest, WorkedCases) {
  EXPECT_EQ((MeanShift{1.0, 300, 1e-5}.fit(line({}).view()).error().message()),
            "invalid input: input data must have at least 1 sample");
  EXPECT_EQ((MeanShift{0.0, 300, 1e-5}.fit(line({1}).view()).error().message()),
            "invalid parameter `bandwidth`: must be > 0");
  auto one = MeanShift{}.fit(line({4}).view());
  ASSERT_TRUE(one);
  // A single sample has no pair distance to estimate from, and the bandwidth comes out as 1.
  EXPECT_EQ(one->bandwidth, 1.0);
  EXPECT_EQ(one->n_iter, 1u);
  EXPECT_EQ(one->cluster_centers.values()[0], 4.0);
  auto pairs = MeanShift{1.0, 300, 1e-5}.fit(line({0, 0.1, 10, 10.1}).view());
  ASSERT_TRUE(pairs);
  EXPECT_EQ(pairs->labels, (std::vector<std::size_t>{0, 0, 1, 1}));
  // The first pass moves both members of a pair to their mean, 0.05 or 10.05; the second finds
  // nothing left to move and ends the run.
  EXPECT_EQ(pairs->n_iter, 2u);
  EXPECT_NEAR(pairs->cluster_centers(0, 0), 0.05, 1e-12);
  EXPECT_NEAR(pairs->cluster_centers(1, 0), 10.05, 1e-12);
  auto two = MeanShift{}.fit(line({0, 3}).view());
  ASSERT_TRUE(two);
  // The estimate equals the distance between the two samples, and they still share a cluster, so a
  // neighbour exactly at the bandwidth counts.
  EXPECT_EQ(two->bandwidth, 3.0);
  EXPECT_EQ(two->n_clusters, 1u);
  auto same = MeanShift{}.fit(line({2, 2, 2}).view());
  ASSERT_TRUE(same);
  // An estimated bandwidth of 0 is accepted although a configured 0 is refused above; the
  // identical samples then stay separate clusters.
  EXPECT_EQ(same->bandwidth, 0.0);
  EXPECT_EQ(same->labels, (std::vector<std::size_t>{0, 1, 2}));
  // With max_iter 0 the samples themselves are the modes. 1 joins 0 but 2.5 does not, though it
  // lies within the bandwidth of 4, so modes are merged over a shorter distance than the
  // bandwidth.
  auto still = MeanShift{4.0, 0, 1e-5}.fit(line({0, 1, 2.5, 9}).view());
  ASSERT_TRUE(still);
  EXPECT_EQ(still->n_iter, 0u);
  EXPECT_EQ(still->labels, (std::vector<std::size_t>{0, 0, 1, 2}));
}

TEST(ClusterEstimatorsTest, RegisteredWithKindAndDefaults) {
  const auto names = registry::registered_estimator_names();
  for (const char* name : {"SpectralClustering", "MiniBatchKMeans", "OPTICS", "Birch",
                           "AffinityPropagation", "MeanShift"}) {
    const auto* entry = registry::estimator_registry().find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->kind, core::EstimatorKind::Clusterer) << name;
    auto built = entry->factory({});
    ASSERT_TRUE(built) << name;
    EXPECT_EQ((*built)->kind(), core::EstimatorKind::Clusterer) << name;
    // The registry entry lists no defaults, even though a built estimator reports its full
    // parameters through params().
    EXPECT_TRUE(entry->default_params().empty());
  }
  // These clusterers exist in the library but must not be reachable by name through this registry.
  for (const char* absent : {"KMeans", "DBSCAN", "HDBSCAN", "AgglomerativeClustering"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), absent), names.end()) << absent;
  }
  // A non-empty map reaches the configuration.
  auto three = registry::estimator_registry().find("MiniBatchKMeans")->factory(
      {{"n_clusters", std::int64_t{3}}});
  ASSERT_TRUE(three);
  EXPECT_EQ((*three)->params().at("n_clusters"), core::ParamValue(std::int64_t{3}));
  EXPECT_EQ(SpectralClusteringEstimator{}.params(),
            (core::ParamMap{{"gamma", 1.0}, {"n_clusters", std::int64_t{8}},
                            {"n_neighbors", std::int64_t{10}}}));
  EXPECT_EQ(OpticsEstimator{}.params().at("max_eps"),
            core::ParamValue(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(AffinityPropagationEstimator{}.params().at("preference"), core::ParamValue(core::ParamNone{}));
}

TEST(ClusterEstimatorsTest, WithParamsFollowsTheReaderRule) {
  AffinityPropagationEstimator ap;
  // An integer is converted for a floating parameter and an unknown key is ignored. Damping 0 is
  // outside the valid range yet is stored, because ranges are checked at fit and not here.
  auto set = ap.with_params({{"preference", -3.0}, {"damping", std::int64_t{0}}, {"other", true}});
  ASSERT_TRUE(set);
  EXPECT_EQ((*set)->params().at("preference"), core::ParamValue(-3.0));
  EXPECT_EQ((*set)->params().at("damping"), core::ParamValue(0.0));
  // None is a value of its own that clears the optional preference set before.
  auto cleared = (*set)->with_params({{"preference", core::ParamNone{}}});
  EXPECT_EQ((*cleared)->params().at("preference"), core::ParamValue(core::ParamNone{}));
  // Conversion does not go the other way: a float for an integer parameter is refused at once.
  auto wrong = BirchEstimator{}.with_params({{"branching_factor", 2.5}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "invalid parameter `branching_factor`: expected Int, got Float");
  auto clone = MeanShiftEstimator{MeanShift{2.0, 7, 1e-5}}.clone_box();
  // The tolerance is not among the reported parameters, so only bandwidth and max_iter appear.
  EXPECT_EQ(clone->params(), (core::ParamMap{{"bandwidth", 2.0}, {"max_iter", std::int64_t{7}}}));
  auto negative = OpticsEstimator{}.with_params({{"min_samples", std::int64_t{-4}}});
  ASSERT_TRUE(negative);
  EXPECT_EQ((*negative)->fit(line({1, 2}).view(), {}, {}).error().message(),
            "invalid parameter `min_samples`: must be >= 1");
}

TEST(ClusterEstimatorsTest, FitIgnoresTheTargetAndPredictsClusterNumbers) {
  const Data d = testing::blobs({{0, 0}, {6, 6}}, 15, 0.3, 4);
  // Three targets for 30 rows: a fit that looked at the target's length would fail, so success
  // shows that it is ignored.
  const std::vector<double> wrong_length = {1, 2, 3};
  std::vector<std::unique_ptr<core::Estimator>> estimators;
  estimators.push_back(std::make_unique<MiniBatchKMeansEstimator>(MiniBatchKMeans{2, 100, 100, 1e-4, 3, 1}));
  estimators.push_back(std::make_unique<SpectralClusteringEstimator>(SpectralClustering{2, 10, 1.0, 1}));
  estimators.push_back(std::make_unique<OpticsEstimator>(OPTICS{3, 2.0, 0.05}));
  estimators.push_back(std::make_unique<BirchEstimator>(Birch{2, 0.5, 50}));
  estimators.push_back(std::make_unique<AffinityPropagationEstimator>());
  estimators.push_back(std::make_unique<MeanShiftEstimator>(MeanShift{2.0, 300, 1e-5}));
  for (const auto& estimator : estimators) {
    auto with_y = estimator->fit(d.view(), core::VectorView(wrong_length), {});
    auto without = estimator->fit(d.view(), {}, {});
    ASSERT_TRUE(with_y && without);
    // Predicting on the training rows suits all the estimators, including spectral clustering and
    // OPTICS, which accept only as many rows as they were fitted on.
    auto a = (*with_y)->predict(d.view());
    auto b = (*without)->predict(d.view());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // Rows alternate between the two blobs (OPTICS's xi cut leaves their edges as noise).
    if (estimator->params().contains("xi")) continue;
    // Rows 0 and 2 come from one blob and row 1 from the other. The labels are compared with each
    // other because the number a blob receives may differ between estimators.
    EXPECT_NE((*a)[0], (*a)[1]);
    EXPECT_EQ((*a)[0], (*a)[2]);
  }
}

}  // namespace
}  // namespace verided::ml::cluster
