#include "ml/cluster/hdbscan.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support.hpp"

namespace verided::ml::cluster {
namespace {

using testing::Data;
using testing::line;
using Labels = std::vector<std::int64_t>;

TEST(HdbscanTest, ValidatesInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Data data;
    HDBSCAN config;
    std::string message;
  };
  const std::vector<Case> cases = {
      {line({nan}), {1, std::nullopt, -1.0},
       "invalid input: input contains NaN — preprocess with imputation or removal"},
      {line({1, 2}), {1, 3, 0.0}, "invalid parameter `min_cluster_size`: must be >= 2"},
      {line({1, 2}), {2, 0, 0.0}, "invalid parameter `min_samples`: must be >= 1"},
      {line({1, 2}), {2, std::nullopt, -0.5},
       "invalid parameter `cluster_selection_epsilon`: must be >= 0.0"},
  };
  for (const auto& c : cases) {
    auto fitted = c.config.fit(c.data.view());
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
  }
}

Data two_groups() {
  std::vector<double> v;
  for (int i = 0; i < 10; ++i) v.push_back(i);
  for (int i = 100; i < 110; ++i) v.push_back(i);
  return line(v);
}

TEST(HdbscanTest, LabelsOfTheWorkedCases) {
  // A selected cluster keeps every sample of the group it was born as, also those that
  // fell out of it one by one further down the hierarchy.
  Labels two(10, 0);
  two.insert(two.end(), 10, 1);
  const Labels joined(20, 0);
  struct Case {
    const char* name;
    Data data;
    HDBSCAN config;
    Labels labels;
  };
  const std::vector<Case> cases = {
      {"too few samples", line({1, 2, 3}), {}, {-1, -1, -1}},
      // Nothing ever splits: the root is the one cluster, holding every sample.
      {"identical samples", line(std::vector<double>(8, 4.0)), {}, Labels(8, 0)},
      {"two separated groups", two_groups(), {}, two},
      // A merge distance within epsilon is no split: both groups stay in the root's cluster.
      {"epsilon joins the groups", two_groups(), {5, std::nullopt, 200.0}, joined},
  };
  auto refused = HDBSCAN{}.fit(line({}).view());  // no rows, as every fit
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid input: input data must have at least 1 sample");
  for (const auto& c : cases) {
    auto fitted = c.config.fit(c.data.view());
    ASSERT_TRUE(fitted) << c.name;
    EXPECT_EQ(fitted->labels, c.labels) << c.name;
    std::int64_t top = -1;
    for (std::size_t i = 0; i < c.labels.size(); ++i) {
      top = std::max(top, c.labels[i]);
      EXPECT_EQ(fitted->probabilities[i], c.labels[i] < 0 ? 0.0 : 1.0) << c.name;
    }
    EXPECT_EQ(fitted->n_clusters, static_cast<std::size_t>(top + 1)) << c.name;
  }
}

TEST(HdbscanTest, ParamsReportAnAbsentMinSamplesAsNone) {
  EXPECT_EQ(HDBSCAN{}.params(), (core::ParamMap{{"cluster_selection_epsilon", 0.0},
                                                {"min_cluster_size", std::int64_t{5}},
                                                {"min_samples", core::ParamNone{}}}));
  EXPECT_EQ(HDBSCAN({4, 2, 0.5}).params().at("min_samples"), core::ParamValue(std::int64_t{2}));
}

}  // namespace
}  // namespace verided::ml::cluster
