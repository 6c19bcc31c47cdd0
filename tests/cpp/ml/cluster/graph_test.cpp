// Spectral clustering, OPTICS and affinity propagation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ml/cluster/affinity_propagation.hpp"
#include "ml/cluster/optics.hpp"
#include "ml/cluster/spectral.hpp"
#include "support.hpp"

namespace verided::ml::cluster {
namespace {

using core::Matrix;
using testing::Data;
using testing::line;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Case configurations list n_clusters, n_neighbors, gamma and an optional last field. The NaN row
// comes with a bad cluster count and a bad gamma, so data is checked first. The cluster count is
// signed, which lets -1 appear in the message as given. A NaN gamma is refused, which a plain test
// for gamma <= 0 would miss because comparisons with NaN are false.
TEST(SpectralTest, ValidatesAndHandlesTheEdgeCases) {
  struct Case {
    Data data;
    SpectralClustering config;
    std::string message;
  };
  const std::vector<Case> cases = {
      {line({kNan}), {0, 10, -1.0, {}}, "invalid input: input contains NaN — preprocess with imputation or removal"},
      {line({1, 2}), {3, 10, 1.0, {}}, "invalid parameter `n_clusters`: must be in [1, 2], got 3"},
      {line({1, 2}), {-1, 10, 1.0, {}}, "invalid parameter `n_clusters`: must be in [1, 2], got -1"},
      {line({1, 2}), {1, 10, 0.0, {}}, "invalid parameter `gamma`: must be > 0"},
      {line({1, 2}), {1, 10, kNan, {}}, "invalid parameter `gamma`: must be > 0"},
  };
  for (const auto& c : cases) {
    auto fitted = c.config.fit(c.data.view());
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
  }
  // A single sample is a valid fit: it gets label 0 and a 1 x 1 embedding holding 1.0.
  auto one = SpectralClustering{1, 10, 1.0, 3}.fit(line({7}).view());
  ASSERT_TRUE(one);
  EXPECT_EQ(one->labels, std::vector<std::size_t>{0});
  EXPECT_EQ(one->embedding(0, 0), 1.0);
}

TEST(SpectralTest, SeparatesTwoGroupsAndPredictsOnlyItsTrainingRows) {
  const Data d = line({0, 0.1, 0.2, 5, 5.1, 5.2});
  auto fitted = SpectralClustering{2, 10, 1.0, 0}.fit(d.view());
  ASSERT_TRUE(fitted);
  const auto& l = fitted->labels;
  // Only equality between labels is checked, because which group is numbered 0 is not part of what
  // the test promises.
  EXPECT_TRUE(l[0] == l[1] && l[1] == l[2] && l[3] == l[4] && l[4] == l[5] && l[0] != l[3]);
  EXPECT_EQ(fitted->affinity_matrix(0, 0), 0.0);
  // The affinity is exp(-gamma * squared distance): samples 0 and 0.1 with gamma 1 give
  // exp(-0.01). The diagonal is zero, not the exp(0) = 1 that the formula would give.
  EXPECT_DOUBLE_EQ(fitted->affinity_matrix(0, 1), std::exp(-0.01));
  // Prediction looks at the number of rows, not their values: six rows of 9 get the training
  // labels back in order, as doubles, while two rows are refused.
  auto same_rows = fitted->predict_labels(line({9, 9, 9, 9, 9, 9}).view());
  ASSERT_TRUE(same_rows);
  EXPECT_EQ((*same_rows)[3], static_cast<double>(l[3]));
  auto other_rows = fitted->predict_labels(line({1, 2}).view());
  ASSERT_FALSE(other_rows);
  EXPECT_EQ(other_rows.error().message(), "dimension mismatch: expected 6 samples, got 2 samples");
}

TEST(OpticsTest, Validates) {
  struct Case {
    OPTICS config;
    std::string message;
  };
  // Configurations list min_samples, max_eps and xi. An infinite max_eps passes, as the two xi
  // cases get beyond it, and both ends of the xi range are excluded.
  for (const auto& c : {Case{{0, 1.0, 0.05}, "invalid parameter `min_samples`: must be >= 1"},
                        Case{{-2, 1.0, 0.05}, "invalid parameter `min_samples`: must be >= 1"},
                        Case{{5, 0.0, 0.05}, "invalid parameter `max_eps`: must be > 0 or INFINITY"},
                        Case{{5, kInf, 0.0}, "invalid parameter `xi`: must be in (0, 1)"},
                        Case{{5, kInf, 1.0}, "invalid parameter `xi`: must be in (0, 1)"}}) {
    auto fitted = c.config.fit(line({1, 2}).view());
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
  }
  // All three parameters are invalid here as well, so the NaN message shows that the data is
  // checked before them.
  EXPECT_EQ((OPTICS{0, 0.0, 0.0}.fit(line({kNan}).view()).error().message()),
            "invalid input: input contains NaN — preprocess with imputation or removal");
}

TEST(OpticsTest, ReachabilityAndLabelsOfTheWorkedCases) {
  std::vector<double> ten, groups;
  for (int i = 0; i < 10; ++i) ten.push_back(i);
  for (int i = 0; i < 5; ++i) groups.push_back(i);
  for (int i = 100; i < 105; ++i) groups.push_back(i);
  using R = std::vector<double>;
  using L = std::vector<std::int64_t>;
  struct Case {
    const char* name;
    Data data;
    OPTICS config;
    R reachability;
    L labels;
  };
  // min_samples counts the sample itself: with 2, the core distance on a unit-spaced line is 1,
  // hence the reachabilities of 1. The last two cases share their samples. A max_eps of 1.5 cannot
  // cross the gap from 4 to 100, so a second walk starts at infinity and two clusters result;
  // without that limit the gap shows as 96 and only the samples after the drop form a cluster.
  const std::vector<Case> cases = {
      {"one sample", line({3}), {}, {kInf}, {-1}},
      {"median rule on a line", line(ten), {2, kInf, 0.05}, {kInf, 1, 1, 1, 1, 1, 1, 1, 1, 1},
       {-1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"two walks", line(groups), {2, 1.5, 0.05}, {kInf, 1, 1, 1, 1, kInf, 1, 1, 1, 1},
       {-1, 0, 0, 0, 0, -1, 1, 1, 1, 1}},
      {"steep drop", line(groups), {2, kInf, 0.05}, {kInf, 1, 1, 1, 1, 96, 1, 1, 1, 1},
       {-1, -1, -1, -1, -1, -1, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto fitted = c.config.fit(c.data.view());
    ASSERT_TRUE(fitted) << c.name;
    EXPECT_EQ(fitted->reachability, c.reachability) << c.name;
    EXPECT_EQ(fitted->labels, c.labels) << c.name;
    std::int64_t top = -1;
    for (auto l : c.labels) top = std::max(top, l);
    EXPECT_EQ(fitted->n_clusters, static_cast<std::size_t>(top + 1)) << c.name;
  }
  auto refused = OPTICS{}.fit(line({}).view());  // no rows, as every fit
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid input: input data must have at least 1 sample");
  // Equal reachabilities: the seed appended last (the highest index) is visited first.
  auto ties = OPTICS{2, kInf, 0.05}.fit(line({0, -1, 1}).view());
  ASSERT_TRUE(ties);
  // Samples 1 and 2 both lie at distance 1 from sample 0, so nothing but the tie rule decides
  // their order.
  EXPECT_EQ(ties->ordering, (std::vector<std::size_t>{0, 2, 1}));
  auto fitted = OPTICS{2, kInf, 0.05}.fit(line(ten).view());
  // As with spectral clustering, prediction replays the training labels and needs the training row
  // count; sample 0 is noise, hence -1.0.
  EXPECT_EQ(fitted->predict_labels(line(ten).view())->at(0), -1.0);
  EXPECT_EQ(fitted->predict_labels(line({1}).view()).error().message(),
            "dimension mismatch: expected 10 samples, got 1 samples");
}

TEST(AffinityPropagationTest, ValidatesAndHandlesSmallInputs) {
  struct Case {
    AffinityPropagation config;
    std::string message;
  };
  // Configurations list damping, max_iter, convergence_iter and preference. Damping of exactly 0.5
  // is accepted, since the last two cases use it and are refused for another field.
  for (const auto& c : {Case{{1.0, 200, 15, {}}, "invalid parameter `damping`: must be in [0.5, 1.0)"},
                        Case{{0.49, 200, 15, {}}, "invalid parameter `damping`: must be in [0.5, 1.0)"},
                        Case{{0.5, 0, 15, {}}, "invalid parameter `max_iter`: must be >= 1"},
                        Case{{0.5, 10, -1, {}}, "invalid parameter `convergence_iter`: must be >= 0, got -1"}}) {
    auto fitted = c.config.fit(line({1, 2}).view());
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
  }
  auto empty = AffinityPropagation{}.fit(Data{{}, 3}.view());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "invalid input: input data must have at least 1 sample");
  auto one = AffinityPropagation{}.fit(line({4}).view());
  ASSERT_TRUE(one);
  EXPECT_EQ(one->labels, std::vector<std::int64_t>{0});
  // One sample is its own exemplar without any message passing, so no iteration is counted.
  EXPECT_EQ(one->n_iter, 0u);
  // Reaching max_iter before the 15 stable iterations is not an error; the fit still returns a
  // model.
  auto single_pass = AffinityPropagation{0.5, 1, 15, {}}.fit(line({0, 1, 10}).view());
  ASSERT_TRUE(single_pass);
  EXPECT_EQ(single_pass->n_iter, 1u);
}

TEST(AffinityPropagationTest, FindsExemplarsOrNone) {
  const Data d = line({0, 0.2, 0.4, 10, 10.2, 10.4});
  auto fitted = AffinityPropagation{}.fit(d.view());
  ASSERT_TRUE(fitted);
  // The middle sample of each group represents it best: from 0.2 the squared distances to the
  // others sum to 0.08, from an end to 0.20.
  EXPECT_EQ(fitted->exemplar_indices, (std::vector<std::size_t>{1, 4}));
  EXPECT_EQ(fitted->labels, (std::vector<std::int64_t>{0, 0, 0, 1, 1, 1}));
  // New rows go to the nearest exemplar, so any row count works here: 9 is closest to 10.2 and -3
  // to 0.2.
  EXPECT_EQ(*fitted->predict_labels(line({9, -3}).view()), (std::vector<double>{1, 0}));
  EXPECT_TRUE(fitted->converged);
  // A NaN damping: every message NaN, never an exemplar, so the run never converges and
  // goes on to max_iter rather than taking the repeated empty set for convergence.
  auto nan = AffinityPropagation{kNan, 30, 4, {}}.fit(d.view());
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->n_iter, 30u);
  EXPECT_FALSE(nan->converged);
  // Without exemplars there is nothing to assign to, so fit and predict both mark each row -1
  // instead of failing.
  EXPECT_EQ(nan->labels, std::vector<std::int64_t>(6, -1));
  EXPECT_EQ(*nan->predict_labels(d.view()), std::vector<double>(6, -1.0));
}

}  // namespace
}  // namespace verided::ml::cluster
