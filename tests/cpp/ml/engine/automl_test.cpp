/*
 * Checks the AutoML search, which cross-validates a list of candidate estimators, ranks them by
 * score and returns the best model. Tests go in through classify and regress, which bring their
 * own candidate lists, or through search, which takes a list, a scorer name and optionally a
 * clock. The limits on trials and time are tested between candidates, so a candidate that has
 * begun is completed. Candidates that fail are logged and skipped, and the search itself fails
 * only when no ranking is left.
 */
#include "ml/engine/automl.hpp"

#include <gtest/gtest.h>

#include <set>

#include "ml/tree/decision_tree.hpp"
#include "support/event_capture.hpp"

namespace verided::ml::engine::automl {
namespace {

constexpr std::string_view kTarget = "verided_ml::engine::automl";

class AutoMlTest : public ::testing::Test {
 protected:
  // Builds 30 rows of two columns. The first runs from 0 to 1.4 for class 0 and from 6.5 to 7.9
  // for class 1, so one threshold separates the classes; the second cycles through 0, 2, 4, 1, 3
  // and says little about the class.
  void SetUp() override {
    for (int i = 0; i < 30; ++i) {
      x_.push_back(i < 15 ? i * 0.1 : 5.0 + i * 0.1);
      x_.push_back((i * 7) % 5);
      y_.push_back(i < 15 ? 0.0 : 1.0);
    }
  }
  // The view points into x_, so x_ must not grow while a view is in use.
  core::MatrixView x() const { return core::MatrixView::row_major(x_.data(), 30, 2); }
  // The candidates are the same classifier with an empty grid under different names, so their
  // scores tie and only names and order tell them apart. They own their estimator through a
  // unique_ptr, so they are moved into the list one by one.
  static std::vector<AutoMlCandidate> trees(std::initializer_list<const char*> names) {
    std::vector<AutoMlCandidate> out;
    for (const char* n : names) out.push_back({n, std::make_unique<tree::DecisionTreeClassifier>(), {}});
    return out;
  }
  std::vector<double> x_, y_;
};

TEST_F(AutoMlTest, CandidateListsAndTheirTrialCounts) {
  const struct {
    std::vector<AutoMlCandidate> list;
    std::vector<std::string> names;
    std::size_t trials;
  } cases[] = {
      {classification_candidates(),
       {"LogisticRegression", "DecisionTreeClassifier", "RandomForestClassifier", "KNeighborsClassifier", "GaussianNB"},
       16},
      {regression_candidates(),
       {"LinearRegression", "Ridge", "ElasticNet", "DecisionTreeRegressor", "RandomForestRegressor", "KNeighborsRegressor"},
       25},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    std::size_t trials = 0;
    for (const auto& cand : c.list) {
      names.push_back(cand.name);
      trials += trial_count(cand.grid);
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(trials, c.trials);
  }
}

TEST_F(AutoMlTest, ClassifyRanksTheCandidatesKept) {
  AutoMlConfig config;
  config.max_estimators = 2;
  config.random_state = 3;
  auto r = classify(x(), y_, config);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(r->rankings.size(), 2u);
  EXPECT_EQ(r->scoring, "accuracy");
  EXPECT_FALSE(r->early_stop);
  EXPECT_EQ(r->rankings[0].rank, 1u);
  EXPECT_EQ(r->rankings[1].rank, 2u);
  EXPECT_GE(r->rankings[0].best_score, r->rankings[1].best_score);
  EXPECT_EQ(r->best_estimator_name, r->rankings[0].estimator_name);
  // Exact equality is fair here because the first column separates the classes completely.
  EXPECT_EQ(*r->best_model->predict(x()), y_);
  config.max_estimators = 0;
  EXPECT_EQ(classify(x(), y_, config).error().message(),
            "invalid input: no candidate estimators available — enable the required features");
  const std::vector<double> short_y{0, 1};
  EXPECT_TRUE(classify(x(), short_y, {}).error().is<MlError::ShapeMismatch>());
}

TEST_F(AutoMlTest, RegressTriesAllSixWithR2) {
  AutoMlConfig config;
  // Ten is more than the six regression candidates, so the cap does not bite. Six distinct names
  // in the rankings also show that none of them failed.
  config.max_estimators = 10;
  config.cv_folds = 3;
  auto r = regress(x(), y_, config);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->scoring, "r2");
  std::set<std::string> names;
  for (const auto& rk : r->rankings) names.insert(rk.estimator_name);
  EXPECT_EQ(names.size(), 6u);
}

TEST_F(AutoMlTest, TrialLimitStopsBetweenCandidates) {
  testing::DiagCapture capture;
  AutoMlConfig config;
  // The limit is compared with the trials already run: two candidates bring the total to 8, past
  // 5, and only then does the search stop. The total may therefore overshoot the limit by part of
  // a candidate's grid.
  config.max_trials = 5;
  auto r = classify(x(), y_, config);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->early_stop);
  EXPECT_EQ(r->rankings.size(), 2u);
  const auto stops = capture.with_message("AutoML: trial limit reached, stopping");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].target, kTarget);
  EXPECT_EQ(stops[0].level, observability::Level::Info);
  EXPECT_EQ(*stops[0].field("total_trials"), "8");
  EXPECT_EQ(*stops[0].field("max_trials"), "5");

  // A limit of zero is a real limit, unlike nullopt. It stops the search before the first
  // candidate, and the empty ranking gives the same error as if all had failed.
  for (auto limit : {std::pair<std::optional<std::size_t>, std::optional<double>>{0, std::nullopt},
                     {std::nullopt, 0.0}}) {
    AutoMlConfig none;
    none.max_trials = limit.first;
    none.time_budget_secs = limit.second;
    EXPECT_EQ(classify(x(), y_, none).error().message(),
              "invalid input: all candidate estimators failed — check data quality and scoring metric");
  }
}

TEST_F(AutoMlTest, TimeBudgetLetsTheRunningCandidateFinish) {
  testing::DiagCapture capture;
  // Every reading of the clock is ten seconds later than the one before.
  auto now = std::chrono::steady_clock::time_point{};
  // The start is read at 10 s. The check before A sees 10 s elapsed and lets it run, the check
  // before B sees 20 s, over the budget of 15, and the closing reading gives the total of 30 s.
  const SteadyClock clock = [&] { return now += std::chrono::seconds(10); };
  AutoMlConfig config;
  config.time_budget_secs = 15.0;
  auto r = search(x(), y_, trees({"A", "B", "C"}), "accuracy", config, clock);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->rankings.size(), 1u);
  EXPECT_TRUE(r->early_stop);
  EXPECT_DOUBLE_EQ(r->elapsed_secs, 30.0);
  const auto stops = capture.with_message("AutoML: time budget exceeded, stopping");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(*stops[0].field("elapsed_secs"), "20");
  EXPECT_EQ(*stops[0].field("budget_secs"), "15");
}

TEST_F(AutoMlTest, FailingCandidatesAreSkippedAndTiesKeepListOrder) {
  testing::DiagCapture capture;
  auto tie = search(x(), y_, trees({"first", "second"}), "accuracy", {});
  ASSERT_TRUE(tie.has_value());
  EXPECT_EQ(tie->rankings[0].estimator_name, "first");
  EXPECT_EQ(tie->rankings[0].best_score, tie->rankings[1].best_score);

  AutoMlConfig one_fold;
  // One fold is refused by the splitter, so both candidates fail. Two warnings show that the
  // search went on to B after A failed.
  one_fold.cv_folds = 1;
  EXPECT_EQ(search(x(), y_, trees({"A", "B"}), "accuracy", one_fold).error().message(),
            "invalid input: all candidate estimators failed — check data quality and scoring metric");
  const auto warnings = capture.with_message("AutoML: estimator failed, skipping");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].level, observability::Level::Warn);
  EXPECT_EQ(*warnings[1].field("estimator"), "B");
  EXPECT_EQ(*warnings[1].field("error"), "invalid input: n_splits must be >= 2, got 1");
  // An unknown scorer fails every candidate.
  EXPECT_FALSE(search(x(), y_, trees({"A"}), "no-such-scorer", {}).has_value());
}

}  // namespace
}  // namespace verided::ml::engine::automl
