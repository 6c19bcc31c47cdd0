/*
 * Checks AdaBoost's weighted resampling, stage weights, early ends and refusals on data small
 * enough to work out by hand. One builder makes clusters that a shallow tree separates perfectly,
 * the other a constant column that no tree can split, so a test can steer boosting into either
 * extreme. The fitted model is then read directly: its stage weights, its classes and its
 * predictions on the rows it was trained on. Seeds are fixed where the draws matter, and the
 * resampling test replays the same random stream to predict each draw.
 */
#include "ml/ensemble/adaboost.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ensemble_support.hpp"
#include "ml/core/sampling.hpp"
#include "ml/metrics/regression.hpp"

namespace verided::ml::ensemble {
namespace {

// ln((1 − 1e-10) / 1e-10): the stage weight of a perfect stage at learning rate 1.
constexpr double kPerfectStage = 23.025850929840455;

// The view borrows x and takes its row count from y, so both vectors must be filled before view()
// is called and must outlive the view.
struct Rows {
  std::vector<double> x, y;
  std::size_t cols = 1;
  core::MatrixView view() const { return core::MatrixView::row_major(x.data(), y.size(), cols); }
};

// `per_class` rows of each label, one column, the labels' clusters 100 apart: every tree that
// sees two classes separates all rows.
Rows clusters(std::vector<double> labels, std::size_t per_class) {
  Rows d;
  for (std::size_t c = 0; c < labels.size(); ++c) {
    for (std::size_t i = 0; i < per_class; ++i) {
      // The offsets cycle through 0 to 4, so class 1 occupies 100 to 104. With 20 rows per class
      // each value occurs four times, and a resample that misses some rows still leaves a wide gap
      // between clusters.
      d.x.push_back(100.0 * static_cast<double>(c) + static_cast<double>(i % 5));
      d.y.push_back(labels[c]);
    }
  }
  return d;
}

// A single column that never varies: no tree can split it.
Rows constant_feature(std::vector<double> y) {
  Rows d;
  d.y = std::move(y);
  // The size comes from d.y because the parameter y has already been moved from.
  d.x.assign(d.y.size(), 0.0);
  return d;
}

TEST(AdaBoostResampleTest, FirstRowWhoseRunningWeightReachesTheDraw) {
  // The weight lists put zeros at the front, in the middle and at the end, and include a total of
  // zero and weights too small to change the sum.
  const std::vector<std::vector<double>> cases = {
      {0.25, 0.25, 0.25, 0.25}, {0.0, 1.0, 0.0, 3.0}, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0},
      {0.0, 0.0}, {1e-300, 1.0, 1e-300}};
  for (const auto& weights : cases) {
    // Both generators start from the same seed: weighted_resample consumes one, and the other
    // replays its draws for the expected rows.
    core::ChaChaRng rng = core::rng_from_seed(7), same = core::rng_from_seed(7);
    const auto drawn = weighted_resample(weights, 50, rng);
    ASSERT_EQ(drawn.size(), 50u);
    double total = 0.0;
    for (double w : weights) total += w;
    for (std::size_t d = 0; d < drawn.size(); ++d) {
      const double target = core::uniform_fraction(same) * total;
      // The last row is the fallback when the running sum never reaches the target. For weights
      // {0, 1, 0, 3} a fraction of 0.5 gives target 2; the sums run 0, 1, 1, 4, so row 3 is
      // expected.
      std::size_t expected = weights.size() - 1;
      double running = 0.0;
      for (std::size_t k = 0; k < weights.size(); ++k) {
        running += weights[k];
        if (running >= target) {
          expected = k;
          break;
        }
      }
      EXPECT_EQ(drawn[d], expected) << "draw " << d;
      // With a total of zero the target is 0, which row 0 reaches at once although its weight is
      // zero, so the check applies to positive totals alone.
      if (total > 0.0) {
        EXPECT_GT(weights[drawn[d]], 0.0);
      }
    }
    // Exactly one 64-bit word per draw.
    EXPECT_EQ(rng.next_u64(), same.next_u64());
  }
}

TEST(AdaBoostClassifierTest, SammeStageWeights) {
  struct Case {
    std::vector<double> labels;
    double learning_rate;
    std::int64_t max_depth;
    double stage_weight;
  };
  // Three clusters need depth 2, since a depth-1 tree has at most two leaves. Their stage weight
  // is 0.5 × 23.0259 + ln 2, about 12.206.
  const Case cases[] = {
      {{0.0, 1.0}, 1.0, 1, kPerfectStage},
      {{0.0, 1.0}, 0.5, 1, 0.5 * kPerfectStage},
      // The class term is added unscaled.
      {{0.0, 1.0, 2.0}, 0.5, 2, 0.5 * kPerfectStage + std::log(2.0)},
  };
  for (const auto& c : cases) {
    const Rows d = clusters(c.labels, 20);
    // The braces set the seed to 3 and ask for six stages.
    const AdaBoostConfig config{3, 6, c.learning_rate, c.max_depth};
    const auto fitted = fit_adaboost_classifier(config, d.view(), d.y);
    ASSERT_TRUE(fitted) << fitted.error().message();
    // A perfect stage does not end boosting.
    ASSERT_EQ(fitted->estimators.size(), 6u);
    for (double w : fitted->estimator_weights) EXPECT_NEAR(w, c.stage_weight, 1e-12);
    EXPECT_EQ(fitted->classes, c.labels);
    EXPECT_EQ(*fitted->predict(d.view()), d.y);
  }
}

TEST(AdaBoostClassifierTest, NoStageBetterThanChanceVotesTheFirstClass) {
  // Labels 1 and −1 order as [−1, 1]; a leaf is right for half the rows, which is chance.
  const Rows d = constant_feature({1, -1, 1, -1, 1, -1});
  // Ten stages are asked for, yet the single weight expected below shows that boosting stops after
  // the first one. With no weighted vote to decide, prediction gives the first class, -1.
  const auto chance = fit_adaboost_classifier({1, 10, 1.0, 1}, d.view(), d.y);
  ASSERT_TRUE(chance);
  EXPECT_EQ(chance->classes, (std::vector<double>{-1.0, 1.0}));
  EXPECT_EQ(chance->estimator_weights, (std::vector<double>{0.0}));
  EXPECT_EQ(*chance->predict(d.view()), std::vector<double>(6, -1.0));

  // Zero stages is a valid request: the fit still records the classes, so prediction can fall back
  // to the first.
  const auto none = fit_adaboost_classifier({1, 0, 1.0, 1}, d.view(), d.y);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->estimators.empty());
  EXPECT_EQ(*none->predict(d.view()), std::vector<double>(6, -1.0));
}

TEST(AdaBoostClassifierTest, RefusalsAndTheSeed) {
  const auto d = testing::two_classes(60, 3, 4);
  struct Case {
    AdaBoostConfig config;
    std::vector<double> y;
    const char* text;
  };
  // The 59 labels are also all one class, so the expected text fixes the order of the checks:
  // lengths are compared before classes are counted.
  const Case cases[] = {
      {{}, std::vector<double>(60, 1.0), "invalid input: AdaBoost requires at least 2 classes"},
      {{}, std::vector<double>(59, 1.0),
       "dimension mismatch: expected X has 60 samples, got y has 59 samples"},
      {{std::nullopt, -1}, d.y, "invalid parameter `n_estimators`: must be >= 0, got -1"},
  };
  for (const auto& c : cases) {
    auto fitted = fit_adaboost_classifier(c.config, d.view(), c.y);
    ASSERT_FALSE(fitted) << c.text;
    EXPECT_EQ(fitted.error().message(), c.text);
  }

  const AdaBoostConfig seeded{11, 20, 1.0, 1};
  const auto a = fit_adaboost_classifier(seeded, d.view(), d.y);
  const auto b = fit_adaboost_classifier(seeded, d.view(), d.y);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->estimator_weights, b->estimator_weights);
  ASSERT_EQ(a->estimators.size(), b->estimators.size());
  // Equal stage weights could hide different trees, so the nodes are compared as well.
  for (std::size_t m = 0; m < a->estimators.size(); ++m) {
    EXPECT_TRUE(std::ranges::equal(a->estimators[m].nodes(), b->estimators[m].nodes()));
  }
  const std::vector<double> two_columns(20, 0.0);
  EXPECT_EQ(a->predict(core::MatrixView::row_major(two_columns.data(), 10, 2)).error().message(),
            "dimension mismatch: expected 3 features, got 2 features");
}

TEST(AdaBoostRegressorTest, EarlyEndsAndFallbacks) {
  // A first tree that fits exactly is the whole model, at weight 1.
  const Rows flat = [] {
    Rows d = clusters({0.0, 1.0}, 10);
    // The clusters stay in x but the targets become constant, so whatever rows are drawn, a single
    // leaf of 2.5 is exact.
    d.y.assign(d.y.size(), 2.5);
    return d;
  }();
  const auto exact = fit_adaboost_regressor(kAdaBoostRegressorDefaults, flat.view(), flat.y);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->estimator_weights, (std::vector<double>{1.0}));
  EXPECT_EQ(*exact->predict(flat.view()), std::vector<double>(20, 2.5));

  // A tree that cannot split has weighted error of at least 0.5 on ±1 targets: kept at
  // weight 0, and predictions fall back to the plain mean of the trees, i.e. its own.
  const Rows noise = constant_feature({1, -1, 1, -1, 1, -1, 1, -1});
  AdaBoostConfig seeded = kAdaBoostRegressorDefaults;
  seeded.random_state = 5;
  const auto weak = fit_adaboost_regressor(seeded, noise.view(), noise.y);
  ASSERT_TRUE(weak);
  EXPECT_EQ(weak->estimator_weights, (std::vector<double>{0.0}));
  EXPECT_EQ(*weak->predict(noise.view()), *weak->estimators[0].predict(noise.view()));

  // Without trees there is no mean to fall back on, and the regressor predicts 0.0.
  seeded.n_estimators = 0;
  const auto none = fit_adaboost_regressor(seeded, noise.view(), noise.y);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none->predict(noise.view()), std::vector<double>(8, 0.0));
}

TEST(AdaBoostRegressorTest, EveryLossBoostsAUsefulModel) {
  const auto d = testing::smooth_regression(300, 3, 8);
  for (const AdaBoostLoss loss : {AdaBoostLoss::Linear, AdaBoostLoss::Square, AdaBoostLoss::Exponential}) {
    const AdaBoostConfig config{2, 30, 1.0, 3, loss};
    const auto fitted = fit_adaboost_regressor(config, d.view(), d.y);
    ASSERT_TRUE(fitted);
    // More than one stage rules out both early ends tested above, which leave a single tree.
    EXPECT_GT(fitted->estimators.size(), 1u);
    EXPECT_EQ(fitted->estimators.size(), fitted->estimator_weights.size());
    for (double w : fitted->estimator_weights) EXPECT_GT(w, 0.0);
    const auto predicted = fitted->predict(d.view());
    // The score is taken on the training rows, so it shows that boosting fits them, not how it
    // generalises.
    EXPECT_GT(*metrics::r2_score(d.y, *predicted), 0.85) << static_cast<int>(loss);
  }
}

}  // namespace
}  // namespace verided::ml::ensemble
