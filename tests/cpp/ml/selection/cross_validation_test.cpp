/*
 * Checks cross-validated scoring against results worked out by other means: a hand-written loop
 * over the folds, or a fixture whose fold errors are known in advance. LinearFixture feeds a real
 * regression, while ProbeRegressor and FoldErrorFixture make chosen folds fail, count fits and fix
 * the scores. The tests pin down the order of checks, which error is reported, independence from
 * the thread count, and the mean and deviation built from fold scores. The probe's fit counter is
 * shared state, so tests that loop reset it before each run.
 */
#include "ml/selection/cross_validation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/linear/estimators.hpp"
#include "ml/metrics/regression.hpp"
#include "probe_estimator.hpp"

namespace verided::ml::selection {
namespace {

using testing::FoldErrorFixture;
using testing::ThreadCount;
using testing::ProbeRegressor;

// y = 3·x0 − 2·x1 + 1 + a little structured noise, 40 rows.
struct LinearFixture {
  // x holds the two features of a row side by side, so row i is x[2 * i] and x[2 * i + 1]; the
  // loops that rebuild the folds rely on this.
  std::vector<double> x, y;
  LinearFixture() {
    for (int i = 0; i < 40; ++i) {
      const double a = std::sin(i * 0.7) * 3, b = std::cos(i * 1.3) + i * 0.05;
      x.push_back(a);
      x.push_back(b);
      y.push_back(3 * a - 2 * b + 1 + 0.1 * std::sin(i * 2.1));
    }
  }
  // The view is made from a pointer into x, so the fixture has to outlive it.
  core::MatrixView xv() const { return core::MatrixView::row_major(x.data(), 40, 2); }
};

TEST(CrossValScoreTest, EachFoldIsFittedOnItsTrainingRowsAndScoredOnItsTestRows) {
  const LinearFixture f;
  const linear::LinearRegression estimator;
  const KFold splitter(4);
  // An unshuffled splitter gives the same folds on each call, so these are the folds that
  // cross_val_score works on below.
  auto folds = splitter.split(40);
  ASSERT_TRUE(folds);
  for (const char* scoring : {"r2", "neg_mean_squared_error"}) {
    auto scores = cross_val_score(estimator, f.xv(), f.y, splitter, scoring);
    ASSERT_TRUE(scores) << scores.error().message();
    ASSERT_EQ(scores->size(), 4u);
    for (std::size_t j = 0; j < 4; ++j) {
      // The fold's own fit, independently: the training rows only.
      std::vector<double> xt, yt, xs, ys;
      for (std::size_t i : (*folds)[j].train) {
        xt.insert(xt.end(), {f.x[2 * i], f.x[2 * i + 1]});
        yt.push_back(f.y[i]);
      }
      for (std::size_t i : (*folds)[j].test) {
        xs.insert(xs.end(), {f.x[2 * i], f.x[2 * i + 1]});
        ys.push_back(f.y[i]);
      }
      // The model is refitted on copied training rows, so a leak of test rows into the fit inside
      // cross_val_score would change the score and break the comparison.
      auto model = estimator.fit(core::MatrixView::row_major(xt.data(), yt.size(), 2), yt, {});
      ASSERT_TRUE(model);
      auto pred = (*model)->predict(core::MatrixView::row_major(xs.data(), ys.size(), 2));
      ASSERT_TRUE(pred);
      // Scorers follow the rule that greater is better, so the error metric is negated; a perfect
      // fold would score 0.
      const double expected = std::string(scoring) == "r2"
                                  ? *metrics::r2_score(ys, *pred)
                                  : -*metrics::mean_squared_error(ys, *pred);
      EXPECT_DOUBLE_EQ((*scores)[j], expected) << scoring << " fold " << j;
      if (std::string(scoring) != "r2") {
        EXPECT_LE((*scores)[j], 0.0);
      }
    }
  }
}

TEST(CrossValScoreTest, SameScoresAtEveryThreadCount) {
  const LinearFixture f;
  const linear::LinearRegression estimator;
  std::vector<double> first;
  for (std::size_t threads : {1, 2, 3, 8}) {
    ThreadCount count(threads);
    // The shuffle has a fixed seed, so the folds are the same on each pass and only the thread
    // count varies. 40 rows do not divide evenly by 7, which makes the folds unequal in size.
    auto scores = cross_val_score(estimator, f.xv(), f.y, KFold(7, true, 11), "r2");
    ASSERT_TRUE(scores);
    // The single-threaded run becomes the reference for the other counts.
    if (first.empty()) first = *scores;
    EXPECT_EQ(*scores, first) << threads;  // bit for bit
  }
}

TEST(CrossValScoreTest, FirstFailingFoldInFoldOrderAfterEveryFoldHasRun) {
  // Fold j's test rows are 2j and 2j + 1 (10 rows, 5 folds): leaving out target 4 fails
  // fold 2, leaving out target 8 fails fold 4.
  const FoldErrorFixture f(10, 5);
  ProbeRegressor estimator;
  estimator.required = {4, 8};
  for (std::size_t threads : {1, 4}) {
    ThreadCount count(threads);
    *estimator.fits = 0;
    auto scores = cross_val_score(estimator, f.xv(), f.yv(), KFold(5), "r2");
    ASSERT_FALSE(scores);
    // Target 4 is missing in fold 2 and target 8 in fold 4. With four threads fold 4 may fail
    // first in time, yet the error reported is still that of the lower fold.
    EXPECT_EQ(scores.error().message(), "invalid input: no target 4") << threads;
    // The probe counts a fit before it checks its input, so the two failing folds are included:
    // five folds, five fits.
    EXPECT_EQ(estimator.fits->load(), 5) << threads;
  }
}

TEST(CrossValScoreTest, ChecksComeBeforeTheSplitterAndTheSplitterBeforeAnyFit) {
  const FoldErrorFixture f(10, 5);
  const ProbeRegressor estimator;
  struct Case {
    const char* what;
    core::VectorView y;
    const char* scoring;
    std::size_t n_splits;
    bool fault;
    const char* message;
  };
  // Each case also carries the mistakes that later checks would catch, so the message shows which
  // check ran first. The first one has 9 targets for 10 rows, an unknown scorer and a single
  // split, and must report the sizes.
  const Case cases[] = {
      {"x and y first", core::VectorView(f.y.data(), 9), "Accuracy", 1, false,
       "dimension mismatch: expected X has 10 samples, got y has 9 samples"},
      {"scorer before splitter", f.yv(), "Accuracy", 1, false,
       "invalid input: unknown scorer: 'Accuracy'"},
      {"splitter fault", f.yv(), "r2", 1, true, "n_splits must be >= 2, got 1"},
      {"too many folds", f.yv(), "r2", 11, true, "n_splits (11) > n_samples (10)"},
  };
  for (const Case& c : cases) {
    *estimator.fits = 0;
    auto scores = cross_val_score(estimator, f.xv(), c.y, KFold(c.n_splits), c.scoring);
    ASSERT_FALSE(scores) << c.what;
    EXPECT_EQ(scores.error().is_fault(), c.fault) << c.what;
    EXPECT_EQ(scores.error().message(), c.message) << c.what;
    // Zero fits shows that the refusal came before any training, not merely before the scores were
    // returned.
    EXPECT_EQ(estimator.fits->load(), 0) << c.what;
  }
}

TEST(CrossValScoreTest, PythonFormShufflesWithSeedZeroAndScoresAccuracy) {
  const LinearFixture f;
  const linear::LinearRegression estimator;
  // The form taking a fold count stands for a shuffled KFold with seed 0 and the accuracy scorer,
  // as the spelled-out call after it shows.
  auto a = cross_val_score(estimator, f.xv(), f.y, 5);
  auto b = cross_val_score(estimator, f.xv(), f.y, KFold(5, true, 0), "accuracy");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // Accuracy of a regressor: predictions almost never land within 1e-10 of the target.
  for (double s : *a) EXPECT_EQ(s, 0.0);
  auto r2 = cross_val_score(estimator, f.xv(), f.y, 5, "r2");
  auto again = cross_val_score(estimator, f.xv(), f.y, 5, "r2");
  ASSERT_TRUE(r2 && again);
  EXPECT_EQ(*r2, *again);
}

TEST(EvaluateCandidateTest, MeanAndPopulationDeviationOfTheFoldScores) {
  const FoldErrorFixture f(9, 3);  // fold errors 1, 2, 3
  const ProbeRegressor estimator;
  // The split must be unshuffled with the fixture's own 9 rows and 3 folds, or the planted errors
  // would mix across folds.
  auto folds = KFold(3).split(9);
  auto scorer = metrics::get_scorer("neg_mean_absolute_error");
  ASSERT_TRUE(folds && scorer);

  auto scores = fold_scores(estimator, f.xv(), f.yv(), *folds, *scorer);
  ASSERT_TRUE(scores);
  EXPECT_EQ(*scores, (std::vector<double>{-1, -2, -3}));

  // Offset 1 adds 1 to each fold error, so the scores are -2, -3 and -4: mean -3, squared
  // deviations 1, 0 and 1, and a population variance of 2/3 (a sample variance would be 1).
  auto c = evaluate_candidate(estimator, {{"offset", 1.0}}, f.xv(), f.yv(), *folds, *scorer);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->params, (core::ParamMap{{"offset", 1.0}}));
  EXPECT_DOUBLE_EQ(c->mean_test_score, -3.0);
  EXPECT_DOUBLE_EQ(c->std_test_score, std::sqrt(2.0 / 3.0));

  // With no folds both figures are 0, not the NaN that 0/0 would give.
  auto none = evaluate_candidate(estimator, {}, f.xv(), f.yv(), Folds{}, *scorer);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->mean_test_score, 0.0);
  EXPECT_EQ(none->std_test_score, 0.0);

  auto refused = evaluate_candidate(estimator, {{"mode", std::string("z")}}, f.xv(), f.yv(),
                                    *folds, *scorer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid parameter `mode`: unknown mode 'z'");
}

}  // namespace
}  // namespace verided::ml::selection
