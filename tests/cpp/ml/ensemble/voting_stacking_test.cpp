#include <gtest/gtest.h>

#include "ensemble_support.hpp"
#include "ml/ensemble/stacking.hpp"
#include "ml/ensemble/voting.hpp"

namespace verided::ml::ensemble {
namespace {

// One column; rows in the order given.
struct Column {
  std::vector<double> x, y;
  core::MatrixView view() const { return core::MatrixView::row_major(x.data(), x.size(), 1); }
};

constexpr TreeSpec kStump{0, 2};                 // a single leaf: the mean or majority
constexpr TreeSpec kFull{std::nullopt, 2};       // grown until pure

TEST(VotingTest, WeightedMeanAndWeightedVote) {
  // The leaf predicts the mean 2, the full tree −2 and 6: (1·2 + 3·6) / 4 = 5 at x = 1.
  const Column r{{0.0, 1.0}, {-2.0, 6.0}};
  const auto regressor = fit_voting_regressor({{kStump, kFull}, std::vector<double>{1.0, 3.0}},
                                              r.view(), r.y);
  ASSERT_TRUE(regressor);
  EXPECT_EQ(*regressor->predict(r.view()), (std::vector<double>{(2.0 - 6.0) / 4.0, 5.0}));

  // At x = 0 two leaves vote 1 and the full tree 0.
  const Column c{{0.0, 1.0, 2.0}, {0.0, 1.0, 1.0}};
  struct Case {
    std::vector<double> weights;
    double at_zero;
  };
  const Case cases[] = {{{1, 1, 3}, 0.0}, {{1, 1, 2}, 0.0} /* a tie: the first class */};
  for (const auto& k : cases) {
    const auto fitted =
        fit_voting_classifier({{kStump, kStump, kFull}, k.weights}, c.view(), c.y);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->estimator_weights, k.weights);
    EXPECT_EQ(fitted->predict(c.view())->front(), k.at_zero);
  }
  const auto unweighted = fit_voting_classifier({{kStump, kStump, kFull}, std::nullopt}, c.view(), c.y);
  EXPECT_EQ(unweighted->estimator_weights, (std::vector<double>{1.0, 1.0, 1.0}));
  const auto heavy = fit_voting_classifier({{kStump, kStump, kFull}, std::vector<double>{1, 1, 3}},
                                           c.view(), c.y);
  EXPECT_DOUBLE_EQ(*heavy->score(c.view(), std::vector<double>{1.0, 1.0, 1.0}), 2.0 / 3.0);
  // One class is accepted.
  EXPECT_TRUE(fit_voting_classifier(default_voting_classifier_config(), c.view(),
                                    std::vector<double>(3, 4.0)));
}

TEST(VotingTest, TheSoftVoteWeighsTheMembersLeafFractions) {
  // The leaf holds 1/3, 2/3 for every row; the full tree 1, 0 at x = 0 and 0, 1 elsewhere.
  const Column c{{0.0, 1.0, 2.0}, {0.0, 1.0, 1.0}};
  const auto fitted = fit_voting_classifier({{kStump, kFull}, std::vector<double>{1.0, 3.0}},
                                            c.view(), c.y);
  ASSERT_TRUE(fitted);
  auto fractions = fitted->predict_proba(c.view());
  ASSERT_TRUE(fractions);
  const std::vector<double> expected = {10.0 / 12, 2.0 / 12, 1.0 / 12, 11.0 / 12, 1.0 / 12, 11.0 / 12};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_DOUBLE_EQ(fractions->values()[i], expected[i]) << i;
  }
  auto scores = fitted->binary_scores(c.view());
  ASSERT_TRUE(scores && *scores);
  EXPECT_DOUBLE_EQ((**scores)[0], 2.0 / 12);
  EXPECT_DOUBLE_EQ((**scores)[1], 11.0 / 12);
  const std::vector<double> wide = {1.0, 2.0};
  EXPECT_FALSE(fitted->predict_proba(core::MatrixView::row_major(wide.data(), 1, 2)));
}

TEST(VotingTest, RefusalsInTheirOrder) {
  const Column c{{0.0, 1.0, 2.0}, {0.0, 1.0, 1.0}};
  struct Case {
    VotingConfig config;
    std::vector<double> y;
    const char* regressor;
    const char* classifier;
  };
  const Case cases[] = {
      {{}, {0, 1}, "dimension mismatch: expected X has 3 samples, got y has 2 samples",
       "dimension mismatch: expected X has 3 samples, got y has 2 samples"},
      {{{}, std::vector<double>{1.0}}, c.y, "invalid input: VotingRegressor requires at least one estimator",
       "invalid input: VotingClassifier requires at least one estimator"},
      {{{kStump, kFull}, std::vector<double>{1.0}}, c.y,
       "invalid input: weights length (1) must match estimators length (2)",
       "invalid input: weights length (1) must match estimators length (2)"},
      {{{kStump, TreeSpec{-1, 2}}, std::nullopt}, c.y,
       "invalid parameter `max_depth`: must be >= 0, got -1",
       "invalid parameter `max_depth`: must be >= 0, got -1"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(fit_voting_regressor(k.config, c.view(), k.y).error().message(), k.regressor);
    EXPECT_EQ(fit_voting_classifier(k.config, c.view(), k.y).error().message(), k.classifier);
  }
  const auto fitted = fit_voting_regressor(default_voting_regressor_config(), c.view(), c.y);
  const std::vector<double> wide(6, 0.0);
  EXPECT_EQ(fitted->predict(core::MatrixView::row_major(wide.data(), 3, 2)).error().message(),
            "dimension mismatch: expected 1 features, got 2 features");
}

TEST(StackingTest, OutOfFoldMetaFeaturesFromConsecutiveBlocks) {
  // Ten rows, cv 3: test blocks 0-3, 4-6, 7-9. A leaf member predicts the mean of the other
  // blocks' targets, so the meta column is 6.5 (×4), 30/7 (×3), 3 (×3), and a full
  // meta-learner maps each value to its block's mean target.
  Column d;
  for (int i = 0; i < 10; ++i) {
    d.x.push_back(i);
    d.y.push_back(i);
  }
  StackingConfig config{kFull, {kStump}, 3, false};
  const auto fitted = fit_stacking_regressor(config, d.view(), d.y);
  ASSERT_TRUE(fitted) << fitted.error().message();
  const std::vector<double> meta = {6.5, 30.0 / 7.0, 3.0};
  EXPECT_EQ(*fitted->final_estimator.predict(core::MatrixView::row_major(meta.data(), 3, 1)),
            (std::vector<double>{1.5, 5.0, 8.0}));

  // Passthrough: two members on three columns give the meta-learner five columns.
  const auto wide = testing::smooth_regression(30, 3, 2);
  for (const bool passthrough : {false, true}) {
    const auto stacked = fit_stacking_regressor({TreeSpec{3, 2}, {kStump, kFull}, 5, passthrough},
                                                wide.view(), wide.y);
    ASSERT_TRUE(stacked);
    EXPECT_EQ(stacked->final_estimator.n_features(), passthrough ? 5u : 2u);
    EXPECT_EQ(stacked->predict(wide.view())->size(), 30u);
  }

  // More folds than rows: one row per fold.
  const Column four{{0, 1, 2, 3}, {0, 1, 0, 1}};
  EXPECT_TRUE(fit_stacking_regressor({}, four.view(), four.y));
  EXPECT_TRUE(fit_stacking_classifier({}, four.view(), four.y));
}

TEST(StackingTest, TheClassifierStacksClassFractions) {
  // cv 2: each block's leaf member sees only the other block's label, so its fraction of the
  // greater class is 1 on the first block and 0 on the second.
  const Column d{{0, 1, 2, 3, 4, 5}, {0, 0, 0, 1, 1, 1}};
  const auto fitted = fit_stacking_classifier({kFull, {kStump}, 2, false}, d.view(), d.y);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->n_classes, 2u);
  const std::vector<double> meta = {1.0, 0.0};
  EXPECT_EQ(*fitted->final_estimator.predict(core::MatrixView::row_major(meta.data(), 2, 1)),
            (std::vector<double>{0.0, 1.0}));

  const auto c = testing::two_classes(80, 3, 6);
  const auto good = fit_stacking_classifier({}, c.view(), c.y);
  ASSERT_TRUE(good);
  EXPECT_GT(*good->score(c.view(), c.y), 0.95);
  auto scores = good->binary_scores(c.view());
  ASSERT_TRUE(scores && *scores);
  EXPECT_EQ((*scores)->size(), c.y.size());

  // Three classes: every member gives the meta-learner one fraction per class.
  const Column three{{0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 1, 1, 1, 2, 2, 2}};
  const auto wide = fit_stacking_classifier({kFull, {kFull, kStump}, 3, false}, three.view(), three.y);
  ASSERT_TRUE(wide) << wide.error().message();
  EXPECT_EQ(wide->final_estimator.n_features(), 6u);
  auto fractions = wide->predict_proba(three.view());
  ASSERT_TRUE(fractions);
  ASSERT_EQ(fractions->cols(), 3u);
  for (std::size_t r = 0; r < 9; ++r) {
    EXPECT_DOUBLE_EQ((*fractions)(r, 0) + (*fractions)(r, 1) + (*fractions)(r, 2), 1.0);
  }
  EXPECT_EQ(*wide->score(three.view(), three.y), 1.0);
}

// Rows sorted by label: consecutive folds would train each fold's trees on the other class
// only, stack labels that contradict y, and teach the meta-learner to invert the members'
// answers (accuracy 0 on the training rows). Stratified folds {0, 1, 3} and {2, 4, 5} give
// the meta column 0, 0, 0, 0, 1, 1, which the meta-learner maps back to the labels.
TEST(StackingTest, TheClassifiersFoldsAreStratified) {
  const Column sorted{{0, 1, 2, 3, 4, 5}, {0, 0, 0, 1, 1, 1}};
  const auto fitted = fit_stacking_classifier({kFull, {kFull}, 2, false}, sorted.view(), sorted.y);
  ASSERT_TRUE(fitted) << fitted.error().message();
  const std::vector<double> meta = {0.0, 1.0};
  EXPECT_EQ(*fitted->final_estimator.predict(core::MatrixView::row_major(meta.data(), 2, 1)),
            (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(*fitted->score(sorted.view(), sorted.y), 1.0);

  // A class with fewer rows than folds is no refusal: it is missing from some folds.
  const Column rare{{0, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 1}};
  EXPECT_TRUE(fit_stacking_classifier({kFull, {kFull}, 3, false}, rare.view(), rare.y));

  // The regressor keeps consecutive blocks: a leaf member on the sorted rows predicts the
  // other block's mean, 1 for rows 0-2 and 0 for rows 3-5.
  const auto regressor = fit_stacking_regressor({kFull, {kStump}, 2, false}, sorted.view(), sorted.y);
  ASSERT_TRUE(regressor);
  EXPECT_EQ(*regressor->final_estimator.predict(core::MatrixView::row_major(meta.data(), 2, 1)),
            (std::vector<double>{1.0, 0.0}));
}

TEST(StackingTest, RefusalsInTheirOrder) {
  const Column d{{0, 1, 2}, {0, 1, 1}};
  const Column one{{0}, {1}};
  struct Case {
    StackingConfig config;
    const Column* data;
    const char* regressor;
    const char* classifier;
  };
  const Case cases[] = {
      {{kFull, {}, 1, false}, &d, "invalid input: StackingRegressor requires at least one base estimator",
       "invalid input: StackingClassifier requires at least one base estimator"},
      {{kFull, {kStump}, 1, false}, &d, "invalid parameter `cv`: must be >= 2",
       "invalid parameter `cv`: must be >= 2"},
      {{kFull, {kStump}, -3, false}, &d, "invalid parameter `cv`: must be >= 2",
       "invalid parameter `cv`: must be >= 2"},
      // One row cannot be cut into folds.
      {{}, &one, "invalid input: n_splits must be >= 2, got 1",
       "invalid input: n_splits must be >= 2, got 1"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(fit_stacking_regressor(k.config, k.data->view(), k.data->y).error().message(),
              k.regressor);
    EXPECT_EQ(fit_stacking_classifier(k.config, k.data->view(), k.data->y).error().message(),
              k.classifier);
  }
  EXPECT_EQ(fit_stacking_regressor({}, d.view(), std::vector<double>{1.0}).error().message(),
            "dimension mismatch: expected X has 3 samples, got y has 1 samples");
}

}  // namespace
}  // namespace verided::ml::ensemble
