/*
 * Checks decision trees from both sides: the functions that fit a regression or classification
 * tree directly, and the estimator objects that wrap them with parameters and a registry entry.
 * Training data goes in as a matrix view plus a target vector, and the tests then look at
 * predictions, at the node list, or at class fractions. Nodes refer to their children by index
 * into that list, with the root at index 0. Further tests cover missing values, depth limits,
 * refused input and the seeded random choice of columns at each split. Chosen data makes the right
 * tree known beforehand.
 */
#include "ml/tree/decision_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ml/registry/catalogue.hpp"

namespace verided::ml::tree {
namespace {

using core::ParamNone;
using core::ParamValue;

// Stands for a missing feature value, and in one case for a label.
constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

// The view only points into x, so the vector must outlive it. The row count is derived by
// division, so the size of x must be a multiple of cols.
MatrixView rows_of(const std::vector<double>& x, std::size_t cols) {
  return MatrixView::row_major(x.data(), x.size() / cols, cols);
}

// Goes through the estimator interface, so one helper serves regressor and classifier. It returns
// a value, which rules out ASSERT, so callers must pass data that fits.
std::vector<double> fit_predict(const core::Estimator& estimator, const std::vector<double>& x,
                                std::size_t cols, const std::vector<double>& y,
                                const std::vector<double>& query) {
  auto fitted = estimator.fit(rows_of(x, cols), y, {});
  EXPECT_TRUE(fitted) << fitted.error().message();
  auto predicted = (*fitted)->predict(rows_of(query, cols));
  EXPECT_TRUE(predicted) << predicted.error().message();
  return *predicted;
}

// The root counts as depth 0, so a tree of one leaf has depth 0. Trees here get more than a
// thousand levels deep, which recursion would have to hold on the call stack.
std::size_t depth_of(const FittedTree& tree) {
  // Walk with an explicit stack, as the tree itself does.
  std::size_t deepest = 0;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, 0}};
  while (!stack.empty()) {
    auto [index, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (const auto* s = std::get_if<TreeNode::Split>(&tree.nodes()[index].kind)) {
      stack.push_back({s->left, depth + 1});
      stack.push_back({s->right, depth + 1});
    }
  }
  return deepest;
}

TEST(DecisionTreeTest, PredictsTheTrainingPartition) {
  struct Case {
    const char* what;
    bool classifier;
    TreeConfig config;
    std::vector<double> x, y, query, expected;
  };
  // Thresholds lie midway between neighbouring values: for "steps" that is 2.5, so 1.9 gives 0 and
  // 2.6 gives 1. For "max_depth 1" the split at 3.5 leaves the least squared error, 2/3 against 2
  // at 2.5, so the leaves are (0 + 0 + 1) / 3 and 3. A depth of 0 gives (0 + 0 + 1 + 3) / 4 = 1.
  // Classes are ordered by label, so the tie between 5 and 2 goes to 2. Labels 0.2 and 0.7 must
  // not be merged by truncation to an integer.
  const Case cases[] = {
      {"constant target: one leaf", false, {}, {1, 2, 3}, {1, 1, 1}, {0, 9}, {1, 1}},
      {"steps", false, {}, {1, 2, 3, 4}, {0, 0, 1, 1}, {1.9, 2.6, 100}, {0, 1, 1}},
      {"max_depth 0: the mean", false, {0, 2}, {1, 2, 3, 4}, {0, 0, 1, 3}, {1, 4}, {1, 1}},
      {"max_depth 1", false, {1, 2}, {1, 2, 3, 4}, {0, 0, 1, 3}, {1, 4}, {1.0 / 3.0, 3}},
      {"min_samples_split above the row count", false, {std::nullopt, 5}, {1, 2, 3, 4},
       {0, 0, 1, 1}, {1}, {0.5}},
      {"negative values, no split of 1e-16 apart", false, {}, {-1.0, -1.0 + 1e-16}, {0, 1},
       {-1.0}, {0.5}},
      {"max_depth 0: the majority", true, {0, 2}, {1, 2, 3}, {4, 7, 7}, {1}, {7}},
      {"a tie goes to the first class", true, {0, 2}, {1, 2, 3, 4}, {5, 5, 2, 2}, {1}, {2}},
      {"labels stay as given", true, {}, {1, 2}, {0.0, 1.9}, {1, 2}, {0, 1.9}},
      {"labels one integer apart stay two classes", true, {}, {1, 2, 3, 4}, {0.2, 0.2, 0.7, 0.7},
       {1, 4}, {0.2, 0.7}},
      {"negative fractional labels", true, {}, {1, 2, 3}, {-2.5, -0.5, 3}, {1, 2, 3},
       {-2.5, -0.5, 3}},
      {"a NaN label is a class of its own", true, {}, {1, 2}, {kMissing, 4}, {1, 2}, {kMissing, 4}},
  };
  // NaN compares unequal to itself: compare the patterns of NaN-free results, NaN by place.
  const auto same = [](const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
    return true;
  };
  for (const auto& c : cases) {
    const auto got = c.classifier ? fit_predict(DecisionTreeClassifier(c.config), c.x, 1, c.y, c.query)
                                  : fit_predict(DecisionTreeRegressor(c.config), c.x, 1, c.y, c.query);
    EXPECT_TRUE(same(got, c.expected)) << c.what;
  }
}

TEST(DecisionTreeTest, NaNFollowsTheRightBranchInScoringAndPrediction) {
  // The NaN row's target equals the right side's: scored on the right, 2.5 leaves no
  // variance, and the row is predicted with that side.
  const std::vector<double> x = {1, 2, 3, kMissing}, y = {0, 0, 4, 4};
  auto fitted = fit_regression_tree({}, rows_of(x, 1), y);
  ASSERT_TRUE(fitted);
  const auto& root = std::get<TreeNode::Split>(fitted->root().kind);
  // The threshold lies midway between 2 and 3. With the NaN row counted on the left instead, that
  // side would hold 0, 0 and 4.
  EXPECT_EQ(root.threshold, 2.5);
  EXPECT_EQ(*fitted->predict(rows_of(x, 1)), (std::vector<double>{0, 0, 4, 4}));
  // Classification alike: the NaN row of class 1 is predicted 1.
  const std::vector<double> labels = {0, 0, 1, 1};
  auto classes = fit_classification_tree({}, rows_of(x, 1), labels);
  ASSERT_TRUE(classes);
  EXPECT_EQ(*classes->predict(rows_of(x, 1)), labels);
  EXPECT_EQ(classes->n_classes(), 2u);
}

TEST(DecisionTreeTest, AConstantTargetIsOneLeafWhateverItsRounding) {
  // Sums of 0.1 are inexact, so the split search alone would find tiny gains.
  const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8};
  for (double v : {0.1, 0.3, 7.7, 1e8 + 0.1}) {
    // The same value in each row, including ones that have no exact binary form. The tree must
    // stop at the root and not split on rounding noise.
    const std::vector<double> y(x.size(), v);
    auto fitted = fit_regression_tree({}, rows_of(x, 1), y);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->nodes().size(), 1u) << v;
  }
}

TEST(DecisionTreeTest, StridedInputIsReadInPlace) {
  // Column-major storage of a 4 × 2 matrix whose second column decides.
  const std::vector<double> storage = {9, 9, 9, 9, 1, 2, 3, 4};
  // The last two arguments are the steps between rows and between columns: element (i, j) is
  // storage[i + 4 * j]. Column 0 is the constant 9, so only column 1, with 1 to 4, can split.
  // Ignoring the steps would mix the two columns.
  const MatrixView x(storage.data(), 4, 2, 1, 4);
  const std::vector<double> y = {0, 0, 1, 1};
  auto fitted = fit_regression_tree({}, x, y);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(std::get<TreeNode::Split>(fitted->root().kind).feature, 1u);
  EXPECT_EQ(*fitted->predict(x), y);
}

TEST(DecisionTreeTest, GrowsFarBeyondTheDefaultDepth) {
  // Alternating labels along one feature: every best split peels one row off, so the tree
  // is a chain as deep as the rows allow when the limit permits.
  const std::size_t n = 3000;
  std::vector<double> x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = static_cast<double>(i);
    y[i] = static_cast<double>(i % 2);
  }
  // The limit is far above the row count, so only the data decides the depth. The labels are
  // reproduced in full, which also shows that prediction copes with such a deep tree.
  auto deep = fit_classification_tree({std::int64_t{100000}, 2}, rows_of(x, 1), y);
  ASSERT_TRUE(deep);
  EXPECT_GT(depth_of(*deep), 1000u);
  EXPECT_EQ(*deep->predict(rows_of(x, 1)), y);
  // Leaving max_depth unset does not mean unlimited: growth stops at the default limit, and this
  // data is deep enough to reach it exactly.
  auto limited = fit_classification_tree({}, rows_of(x, 1), y);
  ASSERT_TRUE(limited);
  EXPECT_EQ(depth_of(*limited), kDefaultDepthLimit);
}

TEST(DecisionTreeTest, RefusesBadInputAndCounts) {
  const std::vector<double> x = {1, 2, 3, 4}, y = {0, 0, 1, 1}, short_y = {0, 1};
  struct Case {
    TreeConfig config;
    const std::vector<double>* y;
    std::size_t rows;
    const char* text;
  };
  // Each row runs through both estimators, which must give the same text. With 0 rows and 2
  // targets the mismatch is reported, not the emptiness. The row count is set separately from x,
  // so the view may cover fewer rows than the vector holds.
  const Case cases[] = {
      {{}, &short_y, 4, "dimension mismatch: expected X has 4 samples, got y has 2 samples"},
      {{}, &short_y, 0, "dimension mismatch: expected X has 0 samples, got y has 2 samples"},
      {{std::int64_t{-1}, 2}, &y, 4, "invalid parameter `max_depth`: must be >= 0, got -1"},
      {{std::nullopt, -3}, &y, 4, "invalid parameter `min_samples_split`: must be >= 0, got -3"},
      // The sample check comes first.
      {{std::int64_t{-1}, 2}, &short_y, 4,
       "dimension mismatch: expected X has 4 samples, got y has 2 samples"},
  };
  for (const auto& c : cases) {
    const MatrixView view = MatrixView::row_major(x.data(), c.rows, 1);
    auto regressor = DecisionTreeRegressor(c.config).fit(view, *c.y, {});
    ASSERT_FALSE(regressor) << c.text;
    EXPECT_EQ(regressor.error().message(), c.text);
    auto classifier = DecisionTreeClassifier(c.config).fit(view, *c.y, {});
    ASSERT_FALSE(classifier) << c.text;
    EXPECT_EQ(classifier.error().message(), c.text);
  }
  const std::vector<double> none;
  // Here the sample counts agree at 0, so the check for emptiness is reached.
  auto empty = DecisionTreeRegressor().fit(MatrixView::row_major(x.data(), 0, 1), none, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "invalid input: X has 0 samples");
}

TEST(DecisionTreeTest, PredictChecksTheColumnCount) {
  const std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8}, y = {0, 1};
  // Eight values in four columns make two rows, matching the two labels.
  auto fitted = DecisionTreeClassifier().fit(rows_of(x, 4), y, {});
  ASSERT_TRUE(fitted);
  const std::vector<double> three = {1, 2, 3};
  auto wrong = (*fitted)->predict(rows_of(three, 3));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "dimension mismatch: expected 4 features, got 3 features");
  // No rows is fine for prediction, in contrast to fitting, and gives an empty result.
  EXPECT_TRUE((*fitted)->predict(MatrixView::row_major(x.data(), 0, 4))->empty());
}

TEST(ClassificationTreeTest, LeavesKeepTheirClassFractions) {
  // A stump over labels 0, 0, 1 | 2, 2, 2, 2: each leaf's fractions are its rows' shares, in
  // ascending label order.
  const std::vector<double> x = {1, 2, 3, 10, 11, 12, 13}, y = {0, 0, 1, 2, 2, 2, 2};
  auto fitted = fit_classification_tree({std::int64_t{1}, 2}, rows_of(x, 1), y);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(std::vector<double>(fitted->classes().begin(), fitted->classes().end()),
            (std::vector<double>{0, 1, 2}));
  const std::vector<double> query = {0, 20};
  auto fractions = fitted->predict_proba(rows_of(query, 1));
  ASSERT_TRUE(fractions);
  // Two rows of three fractions, one after the other: query 0 lands in the leaf with labels 0, 0,
  // 1 and query 20 in the leaf with only 2s. The predicted label is the one with the greatest
  // share.
  const std::vector<double> expected = {2.0 / 3, 1.0 / 3, 0, 0, 0, 1};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_DOUBLE_EQ(fractions->values()[i], expected[i]) << i;
  }
  EXPECT_EQ(*fitted->predict(rows_of(query, 1)), (std::vector<double>{0, 2}));
  EXPECT_FALSE(fitted->binary_scores(rows_of(query, 1)));  // three classes
  const std::vector<double> two = {1, 2};
  EXPECT_EQ(fitted->predict_proba(rows_of(two, 2)).error().message(),
            "dimension mismatch: expected 1 features, got 2 features");

  // Two classes: the greater label's fraction is the binary score (0, 0 | 1, 1, 1, 0, 1).
  const std::vector<double> y2 = {0, 0, 1, 1, 1, 0, 1};
  auto binary = fit_classification_tree({std::int64_t{1}, 2}, rows_of(x, 1), y2);
  ASSERT_TRUE(binary);
  auto scores = binary->binary_scores(rows_of(query, 1));
  // The result is wrapped twice, so both layers are checked before the double dereference. For the
  // tree with three classes above, the outer layer was already empty.
  ASSERT_TRUE(scores && *scores);
  EXPECT_EQ(**scores, (std::vector<double>{0.0, 0.8}));

  // A tree known by its labels alone gives 0/1 fractions at its leaves' labels.
  const FittedClassificationTree labels_only(
      {TreeNode{TreeNode::Split{0, 5.0, 1, 2}}, TreeNode{TreeNode::Leaf{3.0}},
       TreeNode{TreeNode::Leaf{-1.0}}},
      1, 2);
  auto hard = labels_only.predict_proba(rows_of(query, 1));
  ASSERT_TRUE(hard);
  EXPECT_EQ(std::vector<double>(hard->values().begin(), hard->values().end()),
            (std::vector<double>{0, 1, 1, 0}));
  EXPECT_EQ(*labels_only.predict(rows_of(query, 1)), (std::vector<double>{3.0, -1.0}));
}

// Ten columns; only column 7 tells the labels apart, the others are noise.
struct OneInformative {
  std::vector<double> x, y;
  OneInformative() {
    // Column 7 lies within 0 to 0.12 for label 0 and within 1 to 1.12 for label 1, so one
    // threshold separates them. The other columns come from a fixed formula, not a random
    // generator, so the data is the same on each run. Values are appended row by row, as rows_of
    // expects.
    for (std::size_t i = 0; i < 200; ++i) {
      const double label = static_cast<double>(i % 2);
      for (std::size_t j = 0; j < 10; ++j) {
        x.push_back(j == 7 ? label + 0.01 * static_cast<double>(i % 13)
                           : static_cast<double>((i * (j + 3) * 7919) % 101));
      }
      y.push_back(label);
    }
  }
};

TEST(ColumnDrawTest, EachSplitDrawsItsOwnColumns) {
  const OneInformative d;
  const MatrixView view = rows_of(d.x, 10);
  auto all = fit_classification_tree({}, view, d.y);
  ASSERT_TRUE(all);
  // All columns weighed: the informative column splits the root, perfectly.
  EXPECT_EQ(std::get<TreeNode::Split>(all->root().kind).feature, 7u);
  // A root and two pure leaves: nothing is left to split after column 7.
  EXPECT_EQ(all->nodes().size(), 3u);

  // A count at or above the column count draws nothing: the same tree as none.
  TreeConfig every;
  every.max_features = 10;
  every.random_state = 5;
  auto same = fit_classification_tree(every, view, d.y);
  ASSERT_TRUE(same);
  EXPECT_TRUE(std::ranges::equal(same->nodes(), all->nodes()));

  // Two columns a split: the roots of differently seeded trees split on different columns,
  // one seed always gives one tree, and every tree still separates the training labels.
  std::vector<std::size_t> roots;
  // Fitting twice with one seed must give equal node lists. Even when column 7 is not drawn at the
  // root, later splits draw again, and the tree grows on until the training labels are reproduced.
  for (std::uint64_t seed = 0; seed < 12; ++seed) {
    TreeConfig config;
    config.max_features = 2;
    config.random_state = seed;
    auto drawn = fit_classification_tree(config, view, d.y);
    auto again = fit_classification_tree(config, view, d.y);
    ASSERT_TRUE(drawn && again);
    EXPECT_TRUE(std::ranges::equal(drawn->nodes(), again->nodes()));
    EXPECT_EQ(*drawn->predict(view), d.y);
    roots.push_back(std::get<TreeNode::Split>(drawn->root().kind).feature);
  }
  // Sorting comes first because unique only drops equal neighbours. It returns the leftover tail,
  // so the distance from the start to that tail is the number of distinct root columns, which must
  // exceed 2.
  std::ranges::sort(roots);
  EXPECT_GT(std::ranges::unique(roots).begin() - roots.begin(), 2);

  // The regressor draws the same way.
  TreeConfig config;
  // The strictest draw, one column per split: the regressor must still reproduce the training
  // targets.
  config.max_features = 1;
  config.random_state = 3;
  auto regressor = fit_regression_tree(config, view, d.y);
  ASSERT_TRUE(regressor);
  EXPECT_EQ(*regressor->predict(view), d.y);
}

TEST(ColumnDrawTest, ADrawOfConstantColumnsLooksFurther) {
  // Nine constant columns and one that splits: a node weighing one column at a time still
  // finds the split whatever it drew first.
  std::vector<double> x;
  const std::vector<double> y = {0, 0, 1, 1};
  for (std::size_t i = 0; i < 4; ++i) {
    // Column 4 holds the row number, 0 to 3; the others are 1.0 throughout and offer no threshold.
    for (std::size_t j = 0; j < 10; ++j) x.push_back(j == 4 ? static_cast<double>(i) : 1.0);
  }
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    TreeConfig config;
    // A first draw hits a constant column in nine of ten cases. If the node gave up then, the root
    // would be a leaf and reading it as a split below would throw.
    config.max_features = 1;
    config.random_state = seed;
    auto fitted = fit_classification_tree(config, rows_of(x, 10), y);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(std::get<TreeNode::Split>(fitted->root().kind).feature, 4u) << seed;
  }
  TreeConfig negative;
  negative.max_features = -1;
  EXPECT_EQ(fit_classification_tree(negative, rows_of(x, 10), y).error().message(),
            "invalid parameter `max_features`: must be >= 0, got -1");
}

TEST(DecisionTreeParamsTest, KeysWithParamsAndRegistry) {
  const DecisionTreeRegressor regressor;
  EXPECT_EQ(regressor.params(),
            (ParamMap{{"max_depth", ParamNone{}}, {"min_samples_split", std::int64_t{2}}}));
  // The classifier lists only max_depth, although its configuration also holds min_samples_split.
  EXPECT_EQ(DecisionTreeClassifier().params(), (ParamMap{{"max_depth", ParamNone{}}}));

  struct Case {
    bool classifier;
    ParamMap map;
    TreeConfig expected;
  };
  // Both values differ from the defaults, so a key that is missing from the map visibly leaves its
  // field alone, and a reset to defaults would be noticed.
  const TreeConfig start{std::int64_t{4}, 3};
  const Case cases[] = {
      {false, {{"max_depth", std::int64_t{7}}}, {std::int64_t{7}, 3}},
      {false, {{"max_depth", ParamNone{}}, {"min_samples_split", std::int64_t{5}}}, {std::nullopt, 5}},
      {false, {{"criterion", std::string("gini")}}, start},
      {true, {{"max_depth", ParamNone{}}}, {std::nullopt, 3}},
      // The classifier does not expose min_samples_split.
      {true, {{"min_samples_split", std::int64_t{5}}}, start},
      {true, {}, start},
  };
  for (const auto& c : cases) {
    if (c.classifier) {
      auto next = DecisionTreeClassifier(start).with_params(c.map);
      ASSERT_TRUE(next);
      // The new estimator comes back through a base pointer. Casting to a reference throws if it
      // is not of the same concrete type, so the type is checked along with the configuration.
      EXPECT_EQ(dynamic_cast<const DecisionTreeClassifier&>(**next).config(), c.expected);
    } else {
      auto next = DecisionTreeRegressor(start).with_params(c.map);
      ASSERT_TRUE(next);
      EXPECT_EQ(dynamic_cast<const DecisionTreeRegressor&>(**next).config(), c.expected);
    }
  }
  // A float is refused even when it holds a whole number; 3.0 is not converted to 3.
  auto wrong = DecisionTreeRegressor().with_params({{"max_depth", 3.0}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "invalid parameter `max_depth`: expected Int or None, got Float");

  const auto& catalogue = registry::estimator_registry();
  for (auto [name, kind] : {std::pair{"DecisionTreeRegressor", EstimatorKind::Regressor},
                            std::pair{"DecisionTreeClassifier", EstimatorKind::Classifier}}) {
    const auto* entry = catalogue.find(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->kind, kind);
    // The entry lists no defaults of its own; the defaults come from the estimator, as the empty
    // map at the end of the loop shows with max_depth at None.
    EXPECT_TRUE(entry->default_params().empty());
    auto made = entry->factory({{"max_depth", std::int64_t{2}}});
    ASSERT_TRUE(made);
    EXPECT_EQ((*made)->kind(), kind);
    EXPECT_EQ((*made)->params().at("max_depth"), ParamValue(std::int64_t{2}));
    EXPECT_EQ((*entry->factory({}))->params().at("max_depth"), ParamValue(ParamNone{}));
  }
}

}  // namespace
}  // namespace verided::ml::tree
