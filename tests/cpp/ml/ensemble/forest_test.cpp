/*
 * Fits random forests, extra trees and bagging, and checks repeatability, error messages, sampling
 * sizes, out-of-bag scores and voting. Rules that all six supervised models share are tested in
 * loops over families(), which hides each config type behind one fit function and returns models
 * through their base class. Tests of a single model use its config and fitted fields directly.
 * Expected values come from inputs small enough to work out by hand, from hand-built single-leaf
 * trees, or from a second walk through the nodes that is independent of the library's prediction
 * code. The thread count is shared state, which the repeatability test changes and then puts back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <variant>

#include "ensemble_support.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/ensemble/bagging.hpp"
#include "ml/ensemble/extra_trees.hpp"
#include "ml/ensemble/random_forest.hpp"
#include "ml/metrics/classification.hpp"
#include "ml/metrics/regression.hpp"

namespace verided::ml::ensemble {
namespace {

using testing::Data;

// The six supervised ensembles behind one face: fit on (x, y), then predict.
struct Family {
  const char* name;
  // Selects the kind of data the family is given and the checks that apply: labels and accuracy,
  // or targets and R².
  bool classifier;
  std::function<Result<std::unique_ptr<FittedModel>, MlError>(std::int64_t n_estimators,
                                                              std::uint64_t seed, MatrixView,
                                                              VectorView)>
      fit;
};

// Turns a result holding a concrete model into one holding a base pointer, so the six fit
// functions share a return type. An error passes through unchanged; a model is moved to the heap,
// not copied.
template <class Fitted>
Result<std::unique_ptr<FittedModel>, MlError> boxed(Result<Fitted, MlError> r) {
  if (!r) return unexpected(r.error());
  return std::make_unique<Fitted>(std::move(*r));
}

std::vector<Family> families() {
  return {
      {"RandomForestClassifier", true,
       [](std::int64_t t, std::uint64_t s, MatrixView x, VectorView y) {
         ForestConfig c;
         c.n_estimators = t;
         c.random_state = s;
         // Switching the out-of-bag score on sends every shared test through that path as well,
         // including the fits with no trees.
         c.oob_score = true;
         return boxed(fit_random_forest_classifier(c, x, y));
       }},
      {"RandomForestRegressor", false,
       [](std::int64_t t, std::uint64_t s, MatrixView x, VectorView y) {
         ForestConfig c;
         c.n_estimators = t;
         c.random_state = s;
         c.oob_score = true;
         return boxed(fit_random_forest_regressor(c, x, y));
       }},
      {"ExtraTreesClassifier", true,
       [](std::int64_t t, std::uint64_t s, MatrixView x, VectorView y) {
         ExtraTreesConfig c;
         c.n_estimators = t;
         c.random_state = s;
         return boxed(fit_extra_trees_classifier(c, x, y));
       }},
      {"ExtraTreesRegressor", false,
       [](std::int64_t t, std::uint64_t s, MatrixView x, VectorView y) {
         ExtraTreesConfig c;
         c.n_estimators = t;
         c.random_state = s;
         return boxed(fit_extra_trees_regressor(c, x, y));
       }},
      {"BaggingClassifier", true,
       [](std::int64_t t, std::uint64_t s, MatrixView x, VectorView y) {
         BaggingConfig c;
         c.n_estimators = t;
         c.random_state = s;
         // With half the columns per member, trees number their features differently from the
         // data, so the shared tests also cover the mapping back to the original columns. The
         // bagging regressor keeps the default.
         c.max_features = 0.5;
         return boxed(fit_bagging_classifier(c, x, y));
       }},
      {"BaggingRegressor", false,
       [](std::int64_t t, std::uint64_t s, MatrixView x, VectorView y) {
         BaggingConfig c;
         c.n_estimators = t;
         c.random_state = s;
         return boxed(fit_bagging_regressor(c, x, y));
       }},
  };
}

// The five columns are relied on elsewhere: the column check at predict expects the number 5 in
// its message and tries 4 and 6.
Data data_for(const Family& f, std::size_t rows, std::uint64_t seed) {
  return f.classifier ? testing::two_classes(rows, 5, seed)
                      : testing::smooth_regression(rows, 5, seed);
}

TEST(EnsembleFitTest, OneRandomStateGivesOneModelAtEveryThreadCount) {
  // The thread count outlives this test, so it is saved here and restored at the end for the tests
  // that follow.
  const std::size_t before = core::parallel_thread_count();
  for (const Family& f : families()) {
    Data train = data_for(f, 300, 1);
    const Data query = data_for(f, 100, 2);
    // Labels unrelated to X, so that trees grown from other draws disagree.
    if (f.classifier) {
      // 7919 leaves remainder 2 when divided by 3, so the labels run 0, 2, 1, 0, 2, 1, while the
      // columns follow i % 2. That leaves the trees nothing but noise to fit.
      for (std::size_t i = 0; i < train.y.size(); ++i) train.y[i] = static_cast<double>(i * 7919 % 3);
    }
    std::vector<std::vector<double>> runs;
    // The second run with one thread shows that nothing carries over from the run with four.
    for (std::size_t threads : {1u, 4u, 1u}) {
      core::set_parallel_thread_count(threads);
      auto fitted = f.fit(12, 99, train.view(), train.y);
      ASSERT_TRUE(fitted) << f.name << ": " << fitted.error().message();
      auto predicted = (*fitted)->predict(query.view());
      ASSERT_TRUE(predicted) << f.name;
      runs.push_back(*predicted);
    }
    // Doubles are compared exactly, so a regressor must add its members' values in the same order
    // whatever the thread count.
    EXPECT_EQ(runs[0], runs[1]) << f.name;
    EXPECT_EQ(runs[0], runs[2]) << f.name;
    // Only the seed differs, 100 instead of 99. Without this check, a model that ignored its seed
    // would pass the comparisons above.
    auto other = f.fit(12, 100, train.view(), train.y);
    EXPECT_NE(*(*other)->predict(query.view()), runs[0]) << f.name << ": the seed matters";
  }
  core::set_parallel_thread_count(before);
}

TEST(EnsembleFitTest, LearnsHeldOutData) {
  for (const Family& f : families()) {
    // The two seeds give separate samples from the same rule, so the scores measure
    // generalisation. For classifiers the first two columns lie in [-0.5, 0.5) for class 0 and
    // [1.5, 2.5) for class 1, so one split in the gap is enough.
    const Data train = data_for(f, 400, 3), test = data_for(f, 200, 4);
    auto fitted = f.fit(30, 5, train.view(), train.y);
    ASSERT_TRUE(fitted) << f.name;
    auto predicted = (*fitted)->predict(test.view());
    ASSERT_TRUE(predicted) << f.name;
    if (f.classifier) {
      EXPECT_GT(*metrics::accuracy_score(test.y, *predicted), 0.95) << f.name;
    } else {
      EXPECT_GT(*metrics::r2_score(test.y, *predicted), 0.8) << f.name;
    }
  }
}

TEST(EnsembleFitTest, RefusesBadInputAndChecksColumnsAtPredict) {
  for (const Family& f : families()) {
    const Data train = data_for(f, 40, 6);
    const std::vector<double> short_y(train.y.begin(), train.y.end() - 1);
    EXPECT_EQ(f.fit(3, 1, train.view(), short_y).error().message(),
              "dimension mismatch: expected X has 40 samples, got y has 39 samples")
        << f.name;
    // The view has no rows and a null pointer, so the refusal has to come before any element is
    // read.
    EXPECT_EQ(f.fit(3, 1, MatrixView::row_major(nullptr, 0, 5), {}).error().message(),
              "invalid input: X has 0 samples")
        << f.name;
    EXPECT_EQ(f.fit(-1, 1, train.view(), train.y).error().message(),
              "invalid parameter `n_estimators`: must be >= 0, got -1")
        << f.name;
    auto fitted = f.fit(3, 1, train.view(), train.y);
    ASSERT_TRUE(fitted) << f.name;
    // One column too few and one too many: the width must match exactly, and extra columns are not
    // ignored.
    for (std::size_t cols : {4u, 6u}) {
      const std::vector<double> x(2 * cols, 0.5);
      EXPECT_EQ((*fitted)->predict(MatrixView::row_major(x.data(), 2, cols)).error().message(),
                "dimension mismatch: expected 5 features, got " + std::to_string(cols) +
                    " features")
          << f.name;
    }
  }
}

// With every score tied at nothing, the tie goes to the first class, as every tie does.
TEST(EnsembleFitTest, WithoutMembersClassifiersGiveTheFirstClassAndRegressorsNaN) {
  for (const Family& f : families()) {
    Data train = data_for(f, 20, 7);
    // The new label appears in row 3, after 0 and 1 have been seen. The prediction of -2.5
    // therefore shows that the first class is the smallest one, not the first met and not a
    // default of 0.
    if (f.classifier) train.y[3] = -2.5;  // ordered before 0 and 1
    auto fitted = f.fit(0, 1, train.view(), train.y);
    ASSERT_TRUE(fitted) << f.name;
    auto predicted = (*fitted)->predict(train.view());
    ASSERT_TRUE(predicted) << f.name;
    for (double v : *predicted) {
      if (f.classifier) {
        EXPECT_EQ(v, -2.5) << f.name;
      } else {
        // A mean over no trees has no value. NaN compares unequal to everything, itself included,
        // so it needs isnan.
        EXPECT_TRUE(std::isnan(v)) << f.name;
      }
    }
  }
}

TEST(EnsembleFitTest, FailingMembersNameTheFirstOne) {
  const Data d = testing::smooth_regression(10, 3, 8);
  ForestConfig forest;
  // 0.01 × 10 rows is 0.1, which rounds to 0. All three trees fail the same way, and the message
  // must name tree 0 whichever finished first.
  forest.max_samples = 0.01;  // rounds to no rows
  forest.n_estimators = 3;
  EXPECT_EQ(fit_random_forest_regressor(forest, d.view(), d.y).error().message(),
            "invalid input: tree 0 failed to fit: invalid input: X has 0 samples");
  BaggingConfig bagging;
  bagging.max_samples = 0.0;
  EXPECT_EQ(fit_bagging_classifier(bagging, d.view(), d.y).error().message(),
            "invalid input: bagged tree 0 failed: invalid input: X has 0 samples");
  EXPECT_EQ(fit_bagging_regressor(bagging, d.view(), d.y).error().message(),
            "invalid input: bagged tree 0 failed: invalid input: X has 0 samples");
  forest.max_samples.reset();
  // Clearing max_samples leaves the depth as the one bad setting. The message has no tree number
  // in front, unlike those above, because this is reported as a parameter error and not as a
  // member's failure.
  forest.max_depth = -2;
  EXPECT_EQ(fit_random_forest_classifier(forest, d.view(), d.y).error().message(),
            "invalid parameter `max_depth`: must be >= 0, got -2");
}

TEST(RandomForestTest, SubsetSizeClassOrderAndImportances) {
  struct Case {
    std::size_t cols;
    std::optional<std::int64_t> max_features;
    std::size_t expected;
  };
  // Unset, the subset size is the square root of the column count rounded up: √10 is about 3.16
  // and gives 4, √16 gives exactly 4, and √17 gives 5. An explicit 50 is cut to the 10 columns
  // there are, and an explicit 0 stays 0.
  for (const Case c : {Case{1, {}, 1}, Case{2, {}, 2}, Case{9, {}, 3}, Case{10, {}, 4},
                       Case{16, {}, 4}, Case{17, {}, 5}, Case{10, 50, 10}, Case{10, 0, 0}}) {
    const Data d = testing::two_classes(12, c.cols, 9);
    ForestConfig config;
    config.n_estimators = 10;
    config.random_state = 1;
    config.max_features = c.max_features;
    auto fitted = fit_random_forest_classifier(config, d.view(), d.y);
    ASSERT_TRUE(fitted) << c.cols;
    EXPECT_EQ(fitted->max_features, c.expected) << c.cols;
    // Every tree reads every column; the subset is drawn at each split instead.
    std::vector<std::size_t> every(c.cols);
    std::iota(every.begin(), every.end(), std::size_t{0});
    for (const auto& tree : fitted->trees) EXPECT_EQ(tree.features, every);
  }

  // Importances are mean decreases in impurity: they sum to one, and the two columns the
  // labels depend on earn nearly all of it.
  const Data d = testing::two_classes(400, 6, 10);
  ForestConfig config;
  config.n_estimators = 20;
  config.random_state = 3;
  auto fitted = fit_random_forest_classifier(config, d.view(), d.y);
  ASSERT_TRUE(fitted);
  EXPECT_NEAR(std::accumulate(fitted->feature_importances.begin(),
                              fitted->feature_importances.end(), 0.0),
              1.0, 1e-12);
  EXPECT_GT(fitted->feature_importances[0] + fitted->feature_importances[1], 0.8);
  // With a single class no tree splits, so there is no decrease to share out. The importances must
  // stay 0.0 and not become NaN through a division by a zero total.
  const std::vector<double> flat(d.y.size(), 1.0);
  auto one_class = fit_random_forest_classifier(config, d.view(), flat);
  ASSERT_TRUE(one_class);
  for (double v : one_class->feature_importances) EXPECT_EQ(v, 0.0);

  const std::vector<double> x = {0, 1, 2, 3, 4, 5};
  // The labels are out of order, repeated, and hold zero with both signs, so the fit has to sort
  // them and merge duplicates.
  const std::vector<double> y = {2.0, -1.0, 0.0, -0.0, 2.0, 0.0};
  auto classes = fit_random_forest_classifier(config, MatrixView::row_major(x.data(), 6, 1), y);
  ASSERT_TRUE(classes);
  // Ascending as numbers; -0.0 is the class 0.0.
  EXPECT_EQ(classes->classes, (std::vector<double>{-1.0, 0.0, 2.0}));
  // The comparison above treats -0.0 and 0.0 as equal, so the sign of the stored class needs its
  // own check.
  EXPECT_FALSE(std::signbit(classes->classes[1]));
}

// The first ten trees of a forest of twenty must equal the forest of ten grown from the same seed,
// so no tree's draws may depend on n_estimators.
TEST(RandomForestTest, TreesDoNotDependOnTheForestSize) {
  const Data d = testing::smooth_regression(60, 4, 11);
  ForestConfig config;
  config.random_state = 21;
  config.n_estimators = 10;
  auto small = fit_random_forest_regressor(config, d.view(), d.y);
  config.n_estimators = 20;
  auto large = fit_random_forest_regressor(config, d.view(), d.y);
  ASSERT_TRUE(small && large);
  for (std::size_t t = 0; t < 10; ++t) {
    EXPECT_EQ(small->trees[t].features, large->trees[t].features);
    // Passing both end iterators makes std::equal compare lengths too, so a tree that is merely a
    // prefix of the other fails.
    EXPECT_TRUE(std::equal(small->trees[t].tree.nodes().begin(), small->trees[t].tree.nodes().end(),
                           large->trees[t].tree.nodes().begin(),
                           large->trees[t].tree.nodes().end()));
  }
}

TEST(RandomForestTest, OutOfBagScores) {
  ForestConfig config;
  config.random_state = 4;
  config.n_estimators = 40;
  config.oob_score = true;
  const Data c = testing::two_classes(200, 4, 12);
  auto classifier = fit_random_forest_classifier(config, c.view(), c.y);
  // Two things are checked: that the fit succeeded, and that the optional score was set.
  ASSERT_TRUE(classifier && classifier->oob_score);
  EXPECT_GT(*classifier->oob_score, 0.95);
  for (const auto& tree : classifier->trees) {
    EXPECT_TRUE(std::is_sorted(tree.oob_indices.begin(), tree.oob_indices.end()));
    // If 200 rows are drawn from 200 with replacement, a given row is missed with probability (1 −
    // 1/200)^200, about 0.37, so an empty list would mean the rows were not recorded.
    EXPECT_FALSE(tree.oob_indices.empty());
  }

  const Data r = testing::smooth_regression(200, 4, 13);
  auto regressor = fit_random_forest_regressor(config, r.view(), r.y);
  ASSERT_TRUE(regressor && regressor->oob_score);
  EXPECT_GT(*regressor->oob_score, 0.5);
  // Each row is scored by trees that never saw it, so a perfect score would suggest that trees
  // trained on the row were counted.
  EXPECT_LT(*regressor->oob_score, 1.0);

  const std::vector<double> constant(200, 4.5);
  auto flat = fit_random_forest_regressor(config, r.view(), constant);
  ASSERT_TRUE(flat && flat->oob_score);
  // Constant targets have no variance, which leaves R² without a defined value; the score is then
  // given as 0.0.
  EXPECT_EQ(*flat->oob_score, 0.0);

  // A single row is in every bootstrap sample: no row is out of bag.
  const std::vector<double> one = {1.0};
  // The score is left unset here instead of being reported as 0, so callers can tell no score from
  // a bad one.
  EXPECT_FALSE(fit_random_forest_classifier(config, MatrixView::row_major(one.data(), 1, 1), one)
                   ->oob_score);
  config.oob_score = false;
  auto off = fit_random_forest_classifier(config, c.view(), c.y);
  EXPECT_FALSE(off->oob_score);
  // Without the flag the trees do not keep their lists of unused rows either, so code that reads
  // oob_indices depends on the setting.
  EXPECT_TRUE(off->trees[0].oob_indices.empty());
}

// The leaf a row of x reaches in a member tree, walked node by node from the root.
double walked(const ForestTree& member, MatrixView x, std::size_t row) {
  const auto nodes = member.tree.nodes();
  std::size_t at = 0;
  // get_if returns null once the node is a leaf, which ends the walk. Node 0 is the root.
  while (const auto* split = std::get_if<tree::TreeNode::Split>(&nodes[at].kind)) {
    // A split holds a position in the member's own feature list, which has to be mapped to a
    // column of x. Comparing NaN with <= is false, so a missing value goes right.
    at = x(row, member.features[split->feature]) <= split->threshold ? split->left : split->right;
  }
  return std::get<tree::TreeNode::Leaf>(nodes[at].kind).value;
}

TEST(ForestPredictTest, EveryRowGetsTheLeavesItsOwnWalksReach) {
  // Labels unrelated to X grow deep trees; the query has NaN entries (they go right) and more
  // rows than the walk takes at once.
  Data train = testing::two_classes(400, 6, 11);
  for (std::size_t i = 0; i < train.y.size(); ++i) train.y[i] = static_cast<double>(i * 7919 % 3);
  Data query = testing::two_classes(1000, 6, 12);
  // A step of 7 over rows of six values moves the NaN one column along each time: row 0 column 0,
  // row 1 column 1, and so on. Every column therefore gets some.
  for (std::size_t i = 0; i < query.x.size(); i += 7) query.x[i] = std::nan("");
  ForestConfig config;
  config.n_estimators = 9;
  config.random_state = 4;
  auto classifier = fit_random_forest_classifier(config, train.view(), train.y);
  auto regressor = fit_random_forest_regressor(config, train.view(), train.y);
  ASSERT_TRUE(classifier && regressor);
  auto fractions = classifier->predict_proba(query.view());
  auto means = regressor->predict(query.view());
  ASSERT_TRUE(fractions && means);
  for (std::size_t r = 0; r < query.y.size(); ++r) {
    std::vector<double> votes(3, 0.0);
    // The leaf value serves directly as an index, which works because the classes are 0, 1 and 2
    // and so equal their positions.
    for (const auto& member : classifier->trees) votes[static_cast<std::size_t>(walked(member, query.view(), r))] += 1.0;
    for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ((*fractions)(r, c), votes[c] / 9.0) << r;
    double sum = 0.0;
    // The sum follows the order of the trees, because a different order could round differently
    // and the means are compared exactly.
    for (const auto& member : regressor->trees) sum += walked(member, query.view(), r);
    ASSERT_EQ((*means)[r], sum / 9.0) << r;
  }
}

// Members built by hand: one leaf each, so the votes are known.
tree::FittedTree leaf(double value) {
  return tree::FittedTree({tree::TreeNode{tree::TreeNode::Leaf{value}}}, 1);
}

TEST(VoteTest, TheLargestShareWinsAndTiesGoToTheFirstClass) {
  struct Case {
    std::vector<double> votes;
    double expected;
    std::vector<double> fractions;  // over classes 0, 1, 2
  };
  // Shares are taken over all members: votes 1, 1, 0 give 1/3 and 2/3, so class 1 wins. Votes 2
  // and 0 tie at a half each, and class 0 wins although 2 was cast first.
  const Case cases[] = {
      {{1, 1, 0}, 1.0, {1.0 / 3, 2.0 / 3, 0}},
      {{0, 1}, 0.0, {0.5, 0.5, 0}},
      {{2, 0}, 0.0, {0.5, 0, 0.5}},
      {{0.5, 7}, 0.0, {0, 0, 0}},  // labels that are no class add no vote
  };
  const std::vector<double> x = {0.0};
  for (const Case& c : cases) {
    FittedBaggingClassifier bagging;
    FittedRandomForestClassifier forest;
    for (double v : c.votes) {
      // Each hand-built member lists column 0 as its one feature. A forest tree has an extra list
      // in the middle for its out-of-bag rows, left empty here.
      bagging.members.push_back({{0}, leaf(v)});
      forest.trees.push_back({{0}, {}, leaf(v)});
    }
    // No fit has run, so the fields that prediction reads must be filled by hand: the classes,
    // their number and the feature count.
    bagging.classes = forest.classes = {0, 1, 2};
    bagging.n_classes = forest.n_classes = 3;
    bagging.n_features = forest.n_features = 1;
    EXPECT_EQ(*bagging.predict(MatrixView::row_major(x.data(), 1, 1)),
              std::vector<double>{c.expected});
    EXPECT_EQ(*forest.predict(MatrixView::row_major(x.data(), 1, 1)),
              std::vector<double>{c.expected});
    auto fractions = bagging.vote_fractions(MatrixView::row_major(x.data(), 1, 1));
    ASSERT_TRUE(fractions);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ((*fractions)(0, k), c.fractions[k]);
  }
}

TEST(ExtraTreesTest, RandomThresholdsSplitAsTheImpurityDecreaseSays) {
  // Two rows, targets 0 and 1, distinct values: every draw splits with gain 0.25, so the
  // member's importance is 0.25 × 2.
  const std::vector<double> x = {0.0, 1.0};
  const std::vector<double> y = {0.0, 1.0};
  ExtraTreesConfig config;
  config.n_estimators = 5;
  config.random_state = 2;
  auto fitted = fit_extra_trees_regressor(config, MatrixView::row_major(x.data(), 2, 1), y);
  ASSERT_TRUE(fitted);
  for (const auto& tree : fitted->trees) {
    // One split makes three nodes: the root and two leaves. That this holds for each of the five
    // trees shows that each one sees both rows.
    EXPECT_EQ(tree.nodes.size(), 3u);
    EXPECT_DOUBLE_EQ(tree.importances[0], 0.5);
  }
  EXPECT_EQ(*fitted->predict(MatrixView::row_major(x.data(), 2, 1)), y);

  // A depth-0 leaf over two of each class holds the first class.
  const std::vector<double> x4 = {0, 1, 2, 3}, y4 = {0, 0, 1, 1};
  // With no split allowed, the four rows share one leaf holding two of each class, so the tie rule
  // alone decides and every row gets 0.
  config.max_depth = 0;
  auto stump = fit_extra_trees_classifier(config, MatrixView::row_major(x4.data(), 4, 1), y4);
  ASSERT_TRUE(stump);
  EXPECT_EQ(*stump->predict(MatrixView::row_major(x4.data(), 4, 1)),
            (std::vector<double>{0, 0, 0, 0}));

  // Constant targets: every member is one leaf and no importance is given.
  config.max_depth.reset();
  const std::vector<double> same = {3, 3, 3, 3};
  auto flat = fit_extra_trees_regressor(config, MatrixView::row_major(x4.data(), 4, 1), same);
  ASSERT_TRUE(flat);
  for (double v : flat->feature_importances) EXPECT_EQ(v, 0.0);

  // Importances sum to one once any member splits; NaN is routed right, as at fit.
  const Data d = testing::two_classes(100, 6, 14);
  config.n_estimators = 20;
  auto forest = fit_extra_trees_classifier(config, d.view(), d.y);
  ASSERT_TRUE(forest);
  EXPECT_NEAR(std::accumulate(forest->feature_importances.begin(),
                              forest->feature_importances.end(), 0.0),
              1.0, 1e-12);
  // Two of six columns would earn a third between them if importance were spread evenly, so a
  // share above a half shows that the informative columns are preferred.
  EXPECT_GT(forest->feature_importances[0] + forest->feature_importances[1], 0.5);
}

TEST(BaggingTest, MemberSizesFollowTheFractions) {
  struct Case {
    std::size_t rows, cols;
    double max_samples, max_features;
    std::size_t expected_cols;
  };
  // Zero of 4 columns is raised to 1, half of 4 gives 2, and a fraction of 2.0 is capped at all 4.
  // Fractions out of range are thus brought within bounds and not refused.
  for (const Case c : {Case{10, 4, 0.5, 0.0, 1}, Case{5, 4, 0.5, 0.5, 2}, Case{10, 4, 2.0, 2.0, 4},
                       Case{10, 1, 1.0, 1.0, 1}}) {
    const Data d = testing::smooth_regression(c.rows, c.cols, 15);
    BaggingConfig config;
    config.random_state = 6;
    config.max_samples = c.max_samples;
    config.max_features = c.max_features;
    auto fitted = fit_bagging_regressor(config, d.view(), d.y);
    ASSERT_TRUE(fitted) << fitted.error().message();
    // The config leaves the member count alone, so this also fixes the default at ten.
    ASSERT_EQ(fitted->members.size(), 10u);
    for (const auto& member : fitted->members) {
      EXPECT_EQ(member.features.size(), c.expected_cols);
      // The tree must be as wide as its feature list, since its splits index into that list and
      // not into the full data.
      EXPECT_EQ(member.tree.n_features(), c.expected_cols);
    }
  }
}

}  // namespace
}  // namespace verided::ml::ensemble
