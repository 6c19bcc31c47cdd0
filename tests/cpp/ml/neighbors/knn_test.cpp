/*
 * Checks nearest-neighbour and fixed-radius prediction on small worked tables, with larger
 * generated data for the brute-force search. Many cases run once by brute force and once by tree
 * against the same expected values, so the two searches must agree. The free fit functions take a
 * configuration, a matrix view and the targets, and return a result that is tested before predict
 * or score is called. The last tests go through the estimator classes and the registry to pin down
 * parameter handling and the registered entries.
 */
#include "ml/neighbors/knn.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ml/registry/catalogue.hpp"

namespace verided::ml::neighbors {
namespace {

using core::MatrixView;
using core::ParamNone;
using core::ParamValue;

// The view points into x without copying, so the vector must outlive it. That is why single query
// values are first put into a named vector.
MatrixView one_column(const std::vector<double>& x) {
  return MatrixView::row_major(x.data(), x.size(), 1);
}

// Auto is left out on purpose: it picks the search from the column count, and here each search has
// to be requested by name.
const std::vector<NeighborAlgorithm> kBothWays = {NeighborAlgorithm::BruteForce,
                                                  NeighborAlgorithm::Tree};

TEST(KNeighborsTest, RegressorAveragesTheNearestTargets) {
  const std::vector<double> x = {0, 1, 2, 3}, y = {1, 2, 4, 8};
  struct Case {
    const char* what;
    std::int64_t k;
    NeighborWeights weights;
    std::vector<double> query, expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // For k 2 the query 0.1 takes rows 0 and 1, giving (1 + 2) / 2 = 1.5, and 2.9 takes rows 2 and
  // 3, giving (4 + 8) / 2 = 6. In the distance-weighted case the weights are 4 and 4/3, so the
  // result is (4 + 8/3) / (16/3) = 1.25.
  const Case cases[] = {
      {"k 1", 1, NeighborWeights::Uniform, {0.1, 2.9}, {1, 8}},
      {"k 2", 2, NeighborWeights::Uniform, {0.1, 2.9}, {1.5, 6}},
      {"k = rows averages all", 4, NeighborWeights::Uniform, {10}, {3.75}},
      {"k 0 is 0/0", 0, NeighborWeights::Uniform, {1}, {nan}},
      // 1/0.25 and 1/0.75 weigh targets 1 and 2.
      {"distance weights", 2, NeighborWeights::Distance, {0.25}, {(4.0 * 1 + 2 * (4.0 / 3)) / (4.0 + 4.0 / 3)}},
      // A neighbour at distance 0 weighs 1e15 against the other's 1.
      {"distance 0", 2, NeighborWeights::Distance, {3}, {(1e15 * 8 + 1 * 4) / (1e15 + 1)}},
  };
  for (const auto& c : cases) {
    for (auto algorithm : kBothWays) {
      auto fitted = fit_k_neighbors_regressor({c.k, 30, algorithm, c.weights}, one_column(x), y);
      ASSERT_TRUE(fitted) << c.what;
      auto got = fitted->predict(one_column(c.query));
      ASSERT_TRUE(got);
      for (std::size_t i = 0; i < got->size(); ++i) {
        // NaN compares unequal to itself, so an expected NaN needs its own test; a plain equality
        // check would fail even on the right answer.
        if (std::isnan(c.expected[i])) {
          EXPECT_TRUE(std::isnan((*got)[i])) << c.what;
        } else {
          EXPECT_DOUBLE_EQ((*got)[i], c.expected[i]) << c.what;
        }
      }
    }
  }
}

TEST(KNeighborsTest, ClassifierVotesAndTiesGoToTheSmallestLabel) {
  struct Case {
    const char* what;
    std::vector<double> x, y;
    std::int64_t k;
    NeighborWeights weights;
    double query, expected;
  };
  // Ties are settled by label and not by closeness: in the two-row tie the query sits on row 0
  // with label 2, yet the answer is 1. With k 0 nobody votes and the result is 0, which is not
  // even a training label. In the distance-weighted case label 9 weighs 1/0.1 = 10, against 1/1.9
  // + 1/2 = about 1.03 for label 1.
  const Case cases[] = {
      {"majority", {0, 1, 2}, {1, 1, 2}, 3, NeighborWeights::Uniform, 0, 1},
      {"tie", {0, 1}, {2, 1}, 2, NeighborWeights::Uniform, 0, 1},
      {"tie among three", {0, 1, 2, 3}, {3, 2, 5, 9}, 4, NeighborWeights::Uniform, 0, 2},
      {"fractional labels tie to the smaller", {0, 1}, {-0.5, 0.4}, 2, NeighborWeights::Uniform, 0, -0.5},
      {"2.7 and 2.2 are two classes", {0, 1, 5, 6}, {2.7, 2.2, 2.2, 7}, 3, NeighborWeights::Uniform, 0, 2.2},
      {"0.2 and 0.7 stay apart", {0, 1, 2}, {0.2, 0.7, 0.7}, 3, NeighborWeights::Uniform, 0, 0.7},
      {"more neighbours than rows: all vote", {0, 1, 2}, {4, 4, 6}, 50, NeighborWeights::Uniform, 2, 4},
      // However large, k reserves no more than the rows.
      {"k at the top of the range", {0, 1, 2}, {4, 6, 6}, std::numeric_limits<std::int64_t>::max(),
       NeighborWeights::Uniform, 0, 6},
      {"k 0", {0, 1}, {3, 3}, 0, NeighborWeights::Uniform, 0, 0},
      // The near 9 outweighs the two far 1s.
      {"distance weights", {0, 2, 2.1}, {9, 1, 1}, 3, NeighborWeights::Distance, 0.1, 9},
  };
  for (const auto& c : cases) {
    for (auto algorithm : kBothWays) {
      // A leaf size of 1 makes the tree split even these tiny inputs. With the 30 used elsewhere
      // all rows would share one leaf and no descent would be tested.
      auto fitted = fit_k_neighbors_classifier({c.k, 1, algorithm, c.weights}, one_column(c.x), c.y);
      ASSERT_TRUE(fitted) << c.what;
      const std::vector<double> query = {c.query};
      EXPECT_EQ(*fitted->predict(one_column(query)), std::vector<double>{c.expected}) << c.what;
    }
  }
}

TEST(KNeighborsTest, BruteForceTiesAtTheKthDistanceKeepLowerRows) {
  // All four rows lie at distance 1 from the query 0, so only row order can decide. The targets
  // are chosen so that no pair but rows 0 and 1 averages to 15; rows 0 and 2, for example, would
  // give 20.
  const std::vector<double> x = {-1, 1, 1, -1}, y = {10, 20, 30, 40};
  auto fitted = fit_k_neighbors_regressor({2, 30, NeighborAlgorithm::BruteForce, NeighborWeights::Uniform},
                                          one_column(x), y);
  ASSERT_TRUE(fitted);
  const std::vector<double> query = {0};
  EXPECT_EQ(*fitted->predict(one_column(query)), std::vector<double>{15});
}

TEST(KNeighborsTest, TreeUnderAutoOnlyBelowSixteenFeatures) {
  for (std::size_t cols : {15u, 16u}) {
    const std::vector<double> x(3 * cols, 1.0), y = {1, 2, 3};
    // Only k is set, which leaves the algorithm at Auto. Whether a tree was kept in the training
    // data shows which search was chosen: present at 15 columns, absent at 16.
    auto fitted = fit_k_neighbors_regressor({2}, MatrixView::row_major(x.data(), 3, cols), y);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->training().tree.has_value(), cols == 15) << cols;
  }
}

// Brute force measures blocks of queries against tiles of training rows; with more queries
// and training rows than one block and one tile it must still find exactly the neighbours
// the tree finds by direct distances. (Ties at the k-th distance may go either way in the
// tree, so the values here have none.)
TEST(KNeighborsTest, BruteForceAcrossBlocksAndTilesFindsTheTreesNeighbours) {
  constexpr std::size_t kTrain = 3000, kQuery = 600, kCols = 20;
  std::vector<double> x(kTrain * kCols), y(kTrain), q(kQuery * kCols);
  // The values come from fixed formulas, so each run sees the same data without a random
  // generator.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 4.0 * std::sin(0.7 * i + 0.3 * (i % 7));
  for (std::size_t i = 0; i < kTrain; ++i) y[i] = std::cos(1.3 * i);
  for (std::size_t i = 0; i < q.size(); ++i) q[i] = 4.0 * std::cos(0.9 * i);
  const MatrixView train = MatrixView::row_major(x.data(), kTrain, kCols);
  const MatrixView queries = MatrixView::row_major(q.data(), kQuery, kCols);
  for (auto weights : {NeighborWeights::Uniform, NeighborWeights::Distance}) {
    std::vector<std::vector<double>> predictions;
    for (auto algorithm : kBothWays) {
      // The tree has to be requested by name here, since Auto would not build one for 20 columns.
      auto fitted = fit_k_neighbors_regressor({7, 30, algorithm, weights}, train, y);
      ASSERT_TRUE(fitted);
      predictions.push_back(*fitted->predict(queries));
    }
    // Compared exactly: for a fixed k both searches must deliver the same neighbours with the same
    // weights, and even adding them up in another order could change the last bit.
    EXPECT_EQ(predictions[0], predictions[1]);
    std::vector<std::vector<double>> within;
    for (auto algorithm : kBothWays) {
      // The radius of 16 must give every query at least one neighbour, because a single query
      // without any makes the whole prediction fail. A change to the generated data may need
      // another radius.
      auto fitted = fit_radius_neighbors_regressor({16.0, 30, algorithm, weights}, train, y);
      ASSERT_TRUE(fitted);
      auto predicted = fitted->predict(queries);
      ASSERT_TRUE(predicted) << predicted.error().message();
      within.push_back(std::move(*predicted));
    }
    // A tolerance is used here, unlike above, because the two searches can add the rows within the
    // radius in different orders, which rounds differently.
    for (std::size_t i = 0; i < kQuery; ++i) EXPECT_NEAR(within[0][i], within[1][i], 1e-12) << i;
  }
}

TEST(RadiusNeighborsTest, UsesEveryRowWithinTheRadius) {
  const std::vector<double> x = {0, 1, 2, 5}, y = {1, 2, 3, 10};
  for (auto algorithm : kBothWays) {
    auto regressor = fit_radius_neighbors_regressor({1.0, 1, algorithm, NeighborWeights::Uniform},
                                                    one_column(x), y);
    ASSERT_TRUE(regressor);
    // From 1 the rows at exactly 1 count.
    const std::vector<double> query = {1, 5.5, 0};
    // Query 1 averages targets 1, 2 and 3 to 2, query 5.5 reaches only the row at 5, and query 0
    // averages 1 and 2 to 1.5.
    EXPECT_EQ(*regressor->predict(one_column(query)), (std::vector<double>{2, 10, 1.5}));
    auto classifier = fit_radius_neighbors_classifier({1.5, 1, algorithm, NeighborWeights::Uniform},
                                                      one_column(x), y);
    ASSERT_TRUE(classifier);
    // Each label found is distinct, so queries 1 and 0 end in ties and the smallest label, 1,
    // wins.
    EXPECT_EQ(*classifier->predict(one_column(query)), (std::vector<double>{1, 10, 1}));
    // No query rows is a valid input: it gives an empty prediction, not an error.
    EXPECT_TRUE(classifier->predict(MatrixView::row_major(x.data(), 0, 1))->empty());
  }
}

TEST(RadiusNeighborsTest, ARowWithoutNeighboursFailsThePrediction) {
  const std::vector<double> x = {0, 1, 2}, y = {1, 2, 3};
  struct Case {
    double radius;
    std::vector<double> query;
    const char* text;
  };
  // The sample number counts query rows from 0: the value 9 is at index 3, and the good rows
  // around it do not save the prediction. A NaN radius gets past fit, but no distance is <= NaN,
  // so the first query already has no neighbours.
  const Case cases[] = {
      {0.5, {0, 1, 2, 9, 1}, "invalid input: no neighbors found within radius 0.5 for sample 3"},
      {std::numeric_limits<double>::quiet_NaN(), {0},
       "invalid input: no neighbors found within radius NaN for sample 0"},
  };
  for (const auto& c : cases) {
    for (auto algorithm : kBothWays) {
      auto fitted = fit_radius_neighbors_regressor({c.radius, 30, algorithm, NeighborWeights::Uniform},
                                                   one_column(x), y);
      ASSERT_TRUE(fitted);
      auto got = fitted->predict(one_column(c.query));
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.text);
      // score has to pass on the error from the prediction unchanged. The query vector doubles as
      // the targets merely because its length fits.
      auto scored = fitted->score(one_column(c.query), c.query);
      ASSERT_FALSE(scored);
      EXPECT_EQ(scored.error().message(), c.text);
    }
  }
}

TEST(NeighborsFitTest, RefusesInTheOrderOfTheChecks) {
  const std::vector<double> x = {0, 1, 2, 3}, y = {1, 2, 3, 4}, short_y = {1};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> with_nan = {0, nan, 2, 3};
  struct Case {
    const char* what;
    Result<void, MlError> result;
    const char* text;
  };
  // Regressors and classifiers are fitted into different types. Reducing each outcome to success
  // or its error lets one table hold them all.
  auto status = [](auto fitted) -> Result<void, MlError> {
    if (!fitted) return unexpected(fitted.error());
    return {};
  };
  // The first two cases prove the order: the default k of 5 is also too large for 4 rows, yet the
  // sample count and then the NaN are reported first.
  const Case cases[] = {
      {"samples", status(fit_k_neighbors_regressor({}, one_column(x), short_y)),
       "dimension mismatch: expected X has 4 samples, got y has 1 samples"},
      {"NaN before n_neighbors", status(fit_k_neighbors_regressor({}, one_column(with_nan), y)),
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {"oversized k", status(fit_k_neighbors_regressor({5}, one_column(x), y)),
       "invalid parameter `n_neighbors`: must be <= n_samples (4), got 5"},
      {"negative k, regressor", status(fit_k_neighbors_regressor({-1}, one_column(x), y)),
       "invalid parameter `n_neighbors`: must be >= 0, got -1"},
      {"negative k, classifier", status(fit_k_neighbors_classifier({-2}, one_column(x), y)),
       "invalid parameter `n_neighbors`: must be >= 0, got -2"},
      {"radius 0", status(fit_radius_neighbors_regressor({0.0}, one_column(x), y)),
       "invalid parameter `radius`: must be positive, got 0"},
      {"negative radius", status(fit_radius_neighbors_classifier({-0.5}, one_column(x), y)),
       "invalid parameter `radius`: must be positive, got -0.5"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().message(), c.text) << c.what;
  }
  // The limits themselves are allowed for the regressor: k equal to the number of rows, and k 0.
  // The classifier is more lenient at the top, as the voting test fits it with k 50 on three rows.
  EXPECT_TRUE(fit_k_neighbors_regressor({4}, one_column(x), y));
  EXPECT_TRUE(fit_k_neighbors_regressor({0}, one_column(x), y));
}

TEST(NeighborsPredictTest, ChecksTheColumnCount) {
  const std::vector<double> x = {0, 1, 2, 3}, y = {1, 2};
  // The same four values are viewed as two rows of two for fitting and then, in part, as one row
  // of three, so only the width differs from what was fitted.
  auto fitted = KNeighborsClassifier().fit(MatrixView::row_major(x.data(), 2, 2), y, {});
  ASSERT_TRUE(fitted);
  auto wrong = (*fitted)->predict(MatrixView::row_major(x.data(), 1, 3));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "dimension mismatch: expected 2 features, got 3 features");
}

TEST(NeighborsScoreTest, RSquaredAndAccuracy) {
  const std::vector<double> x = {0, 1, 2, 3}, y = {0, 0, 1, 1};
  auto regressor = fit_k_neighbors_regressor({1}, one_column(x), y);
  ASSERT_TRUE(regressor);
  EXPECT_EQ(*regressor->score(one_column(x), y), 1.0);
  const std::vector<double> constant = {2, 2, 2, 2};
  // Constant targets have no variance, which would make R squared divide by zero; the score is
  // defined as 0 in that case.
  EXPECT_EQ(*regressor->score(one_column(x), constant), 0.0);
  const std::vector<double> off = {0, 1, 1, 1};
  // The predictions are 0, 0, 1, 1, so one residual of 1 remains. The targets have mean 0.75 and a
  // total sum of squares of 0.5625 + 3 * 0.0625 = 0.75, which makes the score -1/3.
  EXPECT_DOUBLE_EQ(*regressor->score(one_column(x), off), 1.0 - 1.0 / 0.75);

  auto classifier = fit_k_neighbors_classifier({1}, one_column(x), y);
  ASSERT_TRUE(classifier);
  EXPECT_EQ(*classifier->score(one_column(x), off), 0.75);
  // Pairs are counted up to the shorter length, over the length of y.
  const std::vector<double> longer = {0, 0, 1, 1, 1, 1, 1, 1};
  // All four available pairs match, but the divisor is the 8 targets, hence 0.5.
  EXPECT_EQ(*classifier->score(one_column(x), longer), 0.5);
  // With no rows and no targets the accuracy is 0/0, reported as NaN.
  EXPECT_TRUE(std::isnan(*classifier->score(MatrixView::row_major(x.data(), 0, 1), core::VectorView())));
}

TEST(NeighborsParamsTest, OneKeyEachAndTheFiveRegistrations) {
  EXPECT_EQ(KNeighborsRegressor().params(), (ParamMap{{"n_neighbors", std::int64_t{5}}}));
  EXPECT_EQ(RadiusNeighborsClassifier().params(), (ParamMap{{"radius", 1.0}}));
  const KNeighborsConfig tuned{7, 12, NeighborAlgorithm::Tree, NeighborWeights::Distance};
  struct Case {
    ParamMap map;
    std::int64_t k;
  };
  // Starting from settings that differ from the defaults shows what survives. Keys other than
  // n_neighbors, such as leaf_size, are ignored without an error, and fields not named keep their
  // old values.
  const Case cases[] = {
      {{{"n_neighbors", std::int64_t{3}}}, 3},
      {{{"leaf_size", std::int64_t{3}}, {"weights", std::string("distance")}}, 7},
      {{}, 7},
  };
  for (const auto& c : cases) {
    auto next = KNeighborsClassifier(tuned).with_params(c.map);
    ASSERT_TRUE(next);
    const auto& config = dynamic_cast<const KNeighborsClassifier&>(**next).config();
    EXPECT_EQ(config, (KNeighborsConfig{c.k, 12, NeighborAlgorithm::Tree, NeighborWeights::Distance}));
  }
  // An integer is accepted for the radius and widened to 2.0, while below a float is refused for
  // n_neighbors, even when it is a whole number.
  auto radius = RadiusNeighborsRegressor().with_params({{"radius", std::int64_t{2}}});
  ASSERT_TRUE(radius);
  EXPECT_EQ(dynamic_cast<const RadiusNeighborsRegressor&>(**radius).config().radius, 2.0);
  auto wrong = KNeighborsRegressor().with_params({{"n_neighbors", 3.0}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "invalid parameter `n_neighbors`: expected Int, got Float");

  // The order counts, because entries are compared with the registrations by position.
  const std::pair<const char*, EstimatorKind> expected[] = {
      {"KNeighborsClassifier", EstimatorKind::Classifier},
      {"RadiusNeighborsClassifier", EstimatorKind::Classifier},
      {"RadiusNeighborsRegressor", EstimatorKind::Regressor},
      {"NearestCentroid", EstimatorKind::Classifier},
      {"KNeighborsRegressor", EstimatorKind::Regressor},
  };
  ASSERT_EQ(registrations().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& entry = registrations()[i];
    EXPECT_EQ(entry.name, expected[i].first);
    EXPECT_EQ(entry.kind, expected[i].second);
    EXPECT_TRUE(entry.default_params().empty());
    // Comparing addresses shows that the global registry hands out this very entry and not another
    // one under the same name.
    ASSERT_EQ(registry::estimator_registry().find(entry.name), &entry);
    auto made = entry.factory({});
    ASSERT_TRUE(made);
    EXPECT_EQ((*made)->kind(), entry.kind);
  }
  auto k3 = registry::estimator_registry().find("KNeighborsRegressor")->factory({{"n_neighbors", std::int64_t{3}}});
  ASSERT_TRUE(k3);
  EXPECT_EQ(dynamic_cast<const KNeighborsRegressor&>(**k3).config(),
            (KNeighborsConfig{3, 30, NeighborAlgorithm::Auto, NeighborWeights::Uniform}));
  auto r = registry::estimator_registry().find("RadiusNeighborsClassifier")->factory({});
  EXPECT_EQ(dynamic_cast<const RadiusNeighborsClassifier&>(**r).config(), RadiusNeighborsConfig{});
}

}  // namespace
}  // namespace verided::ml::neighbors
