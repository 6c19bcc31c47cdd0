/*
 * Checks the table that maps a scoring name to a metric, its direction and the kind of model
 * output it reads. A scorer is looked up with get_scorer and then used in one of two ways: on
 * given vectors through raw_score and score, or on a fitted model through score_model. The tests
 * cover the table's contents and order, the sign of the scores, the error texts, models that offer
 * no scores, and lookups from several threads.
 */
#include "ml/metrics/scorer.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace verided::ml::metrics {
namespace {

using V = std::vector<double>;

TEST(ScorerTableTest, NamesWithTheirDirectionAndWhatTheyRead) {
  struct Case {
    const char* name;
    bool greater_is_better;
    ScorerInput input;
  };
  constexpr ScorerInput kPredictions = ScorerInput::Predictions, kScores = ScorerInput::Scores,
                        kProbabilities = ScorerInput::Probabilities;
  // A false flag marks a measure where smaller is better. Ranking measures read Scores, which may
  // come from a decision function or from probabilities; the loss, Brier and multi-class entries
  // accept only probabilities.
  const Case cases[] = {
      {"accuracy", true, kPredictions},
      {"precision", true, kPredictions},
      {"recall", true, kPredictions},
      {"f1", true, kPredictions},
      {"roc_auc", true, kScores},
      {"average_precision", true, kScores},
      {"r2", true, kPredictions},
      {"neg_mean_squared_error", false, kPredictions},
      {"neg_mean_absolute_error", false, kPredictions},
      {"neg_root_mean_squared_error", false, kPredictions},
      {"neg_log_loss", false, kProbabilities},
      {"explained_variance", true, kPredictions},
      {"neg_brier_score", false, kProbabilities},
      {"roc_auc_ovr", true, kProbabilities},
      {"roc_auc_ovo", true, kProbabilities},
      {"roc_auc_ovr_weighted", true, kProbabilities},
      {"roc_auc_ovo_weighted", true, kProbabilities},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) {
    names.emplace_back(c.name);
    auto scorer = get_scorer(c.name);
    ASSERT_TRUE(scorer) << c.name;
    EXPECT_EQ(scorer->name, c.name);
    EXPECT_NE(scorer->score_fn, nullptr) << c.name;
    EXPECT_EQ(scorer->greater_is_better, c.greater_is_better) << c.name;
    EXPECT_EQ(scorer->input, c.input) << c.name;
    // Every score-based scorer reads the model itself.
    EXPECT_EQ(scorer->model_fn != nullptr, scorer->needs_scores()) << c.name;
  }
  // Compares order as well as content, so a scorer added, removed or moved in the table needs the
  // same change in the list above.
  EXPECT_EQ(scorer_names(), names);
}

TEST(ScorerTableTest, ScoresAreRawValuesNegatedWhenSmallerIsBetter) {
  struct Case {
    const char* name;
    V y_true, y_pred;
    double raw, score;
  };
  // The raw value is the metric itself and score flips its sign where smaller is better, so a
  // greater score is better throughout. For errors 1 and 3 the mean square is (1 + 9)/2 = 5, which
  // scores −5.
  const Case cases[] = {
      {"neg_mean_squared_error", {0, 0}, {1, 3}, 5.0, -5.0},
      {"neg_root_mean_squared_error", {0, 0}, {1, 3}, std::sqrt(5.0), -std::sqrt(5.0)},
      {"neg_mean_absolute_error", {0, 0}, {1, 3}, 2.0, -2.0},
      {"r2", {1, 2, 3}, {1, 2, 3}, 1.0, 1.0},
      {"explained_variance", {2, 2}, {1, 3}, 0.0, 0.0},
      {"accuracy", {1, 0, 1, 1}, {1, 1, 1, 1}, 0.75, 0.75},
      {"precision", {0, 0}, {0, 0}, 0.0, 0.0},
      {"precision", {1, 0, 1}, {1, 1, 0}, 0.5, 0.5},
      {"recall", {1, 0, 1}, {1, 1, 1}, 1.0, 1.0},
      {"f1", {1, 0, 1}, {1, 1, 1}, 0.8, 0.8},
      // The score-based entries measure the one value per row they are given as the
      // positive class's score or probability.
      {"roc_auc", {0, 0, 1, 1}, {0, 1, 1, 1}, 0.75, 0.75},
      {"average_precision", {0, 1}, {0, 1}, 1.0, 1.0},
      {"neg_log_loss", {1}, {1}, -std::log(1.0 - 0x1p-52), std::log(1.0 - 0x1p-52)},
  };
  for (const Case& c : cases) {
    auto scorer = get_scorer(c.name);
    ASSERT_TRUE(scorer) << c.name;
    auto raw = scorer->raw_score(c.y_true, c.y_pred);
    auto score = scorer->score(c.y_true, c.y_pred);
    ASSERT_TRUE(raw && score) << c.name;
    EXPECT_DOUBLE_EQ(*raw, c.raw) << c.name;
    EXPECT_DOUBLE_EQ(*score, c.score) << c.name;
  }
}

TEST(ScorerTableTest, ErrorsOfCheckedMetricsAndUnknownNames) {
  struct Case {
    const char* name;
    V y_true, y_pred;
    const char* message;
  };
  const Case cases[] = {
      {"accuracy", {1, 0, 1}, {1, 1},
       "dimension mismatch: expected y_true has 3 elements, got y_pred has 2 elements"},
      {"roc_auc", {1, 1}, {0, 1}, "invalid input: ROC curve requires both positive and negative samples"},
      {"average_precision", {0, 0}, {1, 0}, "invalid input: precision-recall curve requires positive samples"},
      {"neg_mean_squared_error", {}, {}, "invalid input: y_true is empty"},
      // The binary measures refuse a target with other labels than 0 and 1.
      {"precision", {0, 1, 2}, {0, 1, 1}, "invalid input: precision_score needs binary labels; found labels 0, 1, 2"},
      {"f1", {0, 1}, {0, 0.7}, "invalid input: f1_score needs binary labels; found labels 0, 0.7, 1"},
  };
  for (const Case& c : cases) {
    auto scorer = get_scorer(c.name);
    ASSERT_TRUE(scorer) << c.name;
    auto score = scorer->score(c.y_true, c.y_pred);
    ASSERT_FALSE(score) << c.name;
    EXPECT_EQ(score.error().message(), c.message) << c.name;
  }
  // Names must match exactly: case counts, trailing blanks are not trimmed, and the empty string
  // is no default. A metric function without a table entry, such as the median error, is unknown
  // too.
  for (const char* name : {"Accuracy", "", "r2 ", "neg_median_absolute_error"}) {
    auto scorer = get_scorer(name);
    ASSERT_FALSE(scorer) << name;
    EXPECT_EQ(scorer.error(), MlError::invalid_input(fmt::format("unknown scorer: '{}'", name)));
  }
}

// A classifier that only predicts: the score-based scorers have nothing to read.
struct PredictOnly final : core::FittedModel {
  Result<std::vector<double>, MlError> predict(core::MatrixView x) const override {
    return std::vector<double>(x.rows, 1.0);
  }
};

TEST(ScorerTableTest, ScoreBasedScorersRefuseAModelWithoutScoresNamingThemselves) {
  const core::Matrix x(4, 1, 0.0);
  const V y{0, 1, 0, 1}, classes{0, 1};
  const PredictOnly model;
  struct Case {
    const char* name;
    const char* message;
  };
  // The text contains the name the scorer was asked for, so entries that read the same output
  // still give different messages. roc_auc and average_precision accept either of two sources and
  // name both; the others name only predict_proba.
  const Case cases[] = {
      {"roc_auc", "invalid input: scoring 'roc_auc' reads the estimator's decision_function or predict_proba; "
                  "this estimator has neither"},
      {"average_precision", "invalid input: scoring 'average_precision' reads the estimator's decision_function "
                            "or predict_proba; this estimator has neither"},
      {"neg_log_loss", "invalid input: scoring 'neg_log_loss' reads the estimator's predict_proba; this "
                       "estimator has none"},
      {"neg_brier_score", "invalid input: scoring 'neg_brier_score' reads the estimator's predict_proba; this "
                          "estimator has none"},
      {"roc_auc_ovr", "invalid input: scoring 'roc_auc_ovr' reads the estimator's predict_proba; this estimator "
                      "has none"},
  };
  for (const Case& c : cases) {
    auto scorer = get_scorer(c.name);
    ASSERT_TRUE(scorer) << c.name;
    auto score = scorer->score_model(model, x, y, classes);
    ASSERT_FALSE(score) << c.name;
    EXPECT_EQ(score.error().message(), c.message) << c.name;
  }
  // The same model is fine for a prediction-based scorer: the constant 1 matches two of the four
  // targets, hence 0.5.
  auto accuracy = get_scorer("accuracy");
  auto score = accuracy->score_model(model, x, y, classes);
  ASSERT_TRUE(score);
  EXPECT_DOUBLE_EQ(*score, 0.5);
}

TEST(ScorerTableTest, ConcurrentFirstLookupsAgree) {
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can write its own slot
  // without a lock.
  std::vector<std::string> names(8);
  for (std::size_t t = 0; t < names.size(); ++t) {
    // The index is captured by value because the loop variable moves on while the thread runs;
    // names is captured by reference and outlives the threads.
    threads.emplace_back([&, t] {
      auto scorer = get_scorer(t % 2 == 0 ? "r2" : "f1");
      names[t] = scorer ? scorer->name : "missing";
    });
  }
  // All threads are joined before the results are read, which makes their writes visible here and
  // keeps the checks on the main thread.
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < names.size(); ++t) EXPECT_EQ(names[t], t % 2 == 0 ? "r2" : "f1");
}

}  // namespace
}  // namespace verided::ml::metrics
