/*
 * Fits histogram gradient boosting models on small generated data sets and checks what they
 * predict, which configurations they refuse and how their trees look. A test builds a matrix and a
 * target, changes a few configuration fields, fits, asserts that the result holds a model, and
 * then dereferences it to predict. The expected values come from properties of the data: the
 * target mean, the noise level, separable classes, or a second fit that must agree. Views borrow
 * the test's own vectors, so those must stay alive and unchanged while a view is in use.
 */
#include "ml/boost/hist_boosting.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <vector>

#include "ml/core/parallel_map.hpp"
#include "ml/core/rng.hpp"

namespace verided::ml::boost {
namespace hist_boosting_tests {

// The row count comes from y, so x must hold y.size() * cols values in row-major order before
// view() is called. The view points into x and is invalid once x grows or the object dies.
struct Data {
  std::vector<double> x, y;
  std::size_t cols;
  MatrixView view() const { return MatrixView::row_major(x.data(), y.size(), cols); }
};

// Three features: a smooth signal in the first two, a binary flag in the third.
Data regression_data(std::size_t n, std::uint64_t seed) {
  auto rng = core::ChaChaRng::from_seed(seed, 12);
  // Dropping 11 bits leaves a 53-bit integer, which a double holds exactly; scaling by 2^-53 then
  // gives a value in [0, 1).
  auto u = [&] { return static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53; };
  Data d{{}, {}, 3};
  for (std::size_t i = 0; i < n; ++i) {
    // The declarators are evaluated left to right, so a row draws a, b and flag in that order and
    // the noise last. Reordering them changes the data set that a seed stands for, and with it the
    // values the error limits were met on.
    const double a = u() * 4.0 - 2.0, b = u() * 4.0 - 2.0, flag = u() < 0.5 ? 0.0 : 1.0;
    d.x.insert(d.x.end(), {a, b, flag});
    d.y.push_back(std::sin(a) * 3.0 + b * b + 4.0 * flag + (u() - 0.5) * 0.2);
  }
  return d;
}

// Runs over the length of a, so b must be at least as long. Two empty vectors give 0 / 0, which is
// NaN.
double mse(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s / static_cast<double>(a.size());
}

double mean(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}

TEST(HistGradientBoostingRegressorTest, LearnsIncludingABinaryFeature) {
  const Data d = regression_data(2000, 1);
  auto fitted = fit_hist_gradient_boosting_regressor({}, d.view(), d.y);
  ASSERT_TRUE(fitted);
  // The configuration is the default one, so this pins the default to 100 trees.
  EXPECT_EQ(fitted->trees().size(), 100u);
  EXPECT_EQ(fitted->feature_bins()[2].n_bins, 2);
  const auto predicted = *fitted->predict(d.view());
  // The noise is uniform with width 0.2 and contributes about 0.2² / 12 = 0.003, so the limit
  // mostly leaves room for fitting error. Ignoring the flag would cost about 4, the variance of a
  // target part that is 0 or 4 equally often.
  EXPECT_LT(mse(predicted, d.y), 0.1);
  // The binary flag is split on (it carries 4.0 of the target).
  bool flag_used = false;
  for (const auto& tree : fitted->trees()) {
    for (const auto& node : tree.nodes) {
      if (const auto* s = std::get_if<HistNode::Split>(&node.kind)) flag_used |= s->feature == 2;
    }
  }
  EXPECT_TRUE(flag_used);
}

// The three cases reach the mean by different routes: no tree at all, trees that are too small to
// split, and trees grown from an empty sample. Residuals around the mean sum to zero, so an
// unsplit leaf adds nothing beyond rounding, hence the 1e-12.
TEST(HistGradientBoostingRegressorTest, DegenerateFitsPredictTheMean) {
  const Data d = regression_data(30, 2);
  struct Case {
    const char* what;
    HistGradientBoostingRegressorConfig config;
  };
  HistGradientBoostingRegressorConfig no_iterations;
  no_iterations.max_iter = 0;
  HistGradientBoostingRegressorConfig empty_goss;
  // With both rates at zero no row is selected, so the leaf value has to come out as zero rather
  // than 0 / 0.
  empty_goss.goss = GossRates{0.0, 0.0};
  const Case cases[] = {
      {"no iterations", no_iterations},
      {"fewer than 40 samples: single leaves", {}},
      {"GOSS sampling nothing", empty_goss},
  };
  for (const auto& c : cases) {
    auto fitted = fit_hist_gradient_boosting_regressor(c.config, d.view(), d.y);
    ASSERT_TRUE(fitted) << c.what;
    const auto predicted = *fitted->predict(d.view());
    for (double p : predicted) EXPECT_NEAR(p, mean(d.y), 1e-12) << c.what;
  }
}

TEST(HistGradientBoostingRegressorTest, GossSamplesAndStaysReproducible) {
  const Data d = regression_data(1000, 3);
  HistGradientBoostingRegressorConfig plain;
  plain.max_iter = 20;
  HistGradientBoostingRegressorConfig all_top = plain;
  // A top rate of 1 keeps all rows, so this fit must match the one without sampling. The
  // comparison below has a tolerance, so last-digit differences in the sums do not fail it.
  all_top.goss = GossRates{1.0, 0.0};
  auto a = fit_hist_gradient_boosting_regressor(plain, d.view(), d.y);
  auto b = fit_hist_gradient_boosting_regressor(all_top, d.view(), d.y);
  ASSERT_TRUE(a && b);
  const auto pa = *a->predict(d.view()), pb = *b->predict(d.view());
  for (std::size_t i = 0; i < pa.size(); ++i) EXPECT_NEAR(pa[i], pb[i], 1e-9);

  HistGradientBoostingRegressorConfig goss = plain;
  goss.goss = GossRates{0.2, 0.1};
  // Both sampled fits use this same seed, so trees and predictions are compared with exact
  // equality.
  goss.random_state = 4;
  auto c = fit_hist_gradient_boosting_regressor(goss, d.view(), d.y);
  auto e = fit_hist_gradient_boosting_regressor(goss, d.view(), d.y);
  ASSERT_TRUE(c && e);
  EXPECT_EQ(c->trees()[0], e->trees()[0]);
  EXPECT_EQ(*c->predict(d.view()), *e->predict(d.view()));
  // The constant mean prediction has the variance of y as its error. The sampled fit must at least
  // halve that, which shows that it learns and does not merely repeat itself.
  EXPECT_LT(mse(*c->predict(d.view()), d.y), mse(std::vector<double>(d.y.size(), mean(d.y)), d.y) / 2);
}

// The constraint vector holds one code per feature, here 1 for feature 0 and 0 for the others. The
// loop inspects the fitted trees instead of predictions, so a violation shows up at the split that
// caused it.
TEST(HistGradientBoostingRegressorTest, MonotoneCodesHold) {
  const Data d = regression_data(1000, 5);
  HistGradientBoostingRegressorConfig config;
  config.max_iter = 30;
  // sin(a) rises over most of [-2, 2] but falls near its ends: forced increasing.
  config.monotone_constraints = std::vector<std::uint8_t>{1, 0, 0};
  auto fitted = fit_hist_gradient_boosting_regressor(config, d.view(), d.y);
  ASSERT_TRUE(fitted);
  for (const auto& tree : fitted->trees()) {
    for (const auto& node : tree.nodes) {
      const auto* s = std::get_if<HistNode::Split>(&node.kind);
      if (!s || s->feature != 0) continue;
      const auto* l = std::get_if<HistNode::Leaf>(&tree.nodes[s->left].kind);
      const auto* r = std::get_if<HistNode::Leaf>(&tree.nodes[s->right].kind);
      // A node that splits again holds no value, so the comparison applies where both children are
      // leaves. The left leaf covers the lower bins of feature 0 and must not exceed the right
      // one.
      if (l && r) EXPECT_LE(l->value, r->value);
    }
  }
}

TEST(HistGradientBoostingRegressorTest, RefusesInOrder) {
  const Data d = regression_data(10, 6);
  struct Case {
    const char* what;
    HistGradientBoostingRegressorConfig config;
    std::string message;
  };
  // Applies one change to a default configuration and returns it, so a case differs from the
  // defaults just in the fields it sets.
  auto with = [](auto change) {
    HistGradientBoostingRegressorConfig c;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"constraint count", with([](auto& c) {
         c.monotone_constraints = std::vector<std::uint8_t>{1};
         // This rate is out of range as well, yet the expected message names the constraints. The
         // case therefore fixes the order of the checks: constraint length before sampling rates.
         c.goss = GossRates{2.0, 0.0};
       }),
       "invalid parameter `monotone_constraints`: length 1 does not match n_features 3"},
      {"top rate", with([](auto& c) { c.goss = GossRates{1.5, 0.0}; }),
       "invalid parameter `top_rate`: must be in [0, 1], got 1.5"},
      {"NaN top rate",
       with([](auto& c) { c.goss = GossRates{std::numeric_limits<double>::quiet_NaN(), 0.0}; }),
       "invalid parameter `top_rate`: must be in [0, 1], got NaN"},
      {"other rate", with([](auto& c) { c.goss = GossRates{0.5, -1.0}; }),
       "invalid parameter `other_rate`: must be in [0, 1], got -1"},
      {"rates summing above 1", with([](auto& c) { c.goss = GossRates{0.5, 0.6}; }),
       "invalid parameter `top_rate + other_rate`: must be <= 1.0, got 1.1"},
      {"negative max_iter", with([](auto& c) { c.max_iter = -1; }),
       "invalid parameter `max_iter`: must be >= 0, got -1"},
      {"max_bins above a byte", with([](auto& c) { c.max_bins = 300; }),
       "invalid parameter `max_bins`: must be <= 255, got 300"},
      {"max_bins below 2", with([](auto& c) { c.max_bins = 1; }),
       "invalid parameter `max_bins`: must be >= 2, got 1"},
  };
  for (const auto& c : cases) {
    auto fitted = fit_hist_gradient_boosting_regressor(c.config, d.view(), d.y);
    ASSERT_FALSE(fitted) << c.what;
    EXPECT_EQ(fitted.error().message(), c.message) << c.what;
  }
  HistGradientBoostingClassifierConfig classifier;
  // 256 is the first value past the limit, as bins are stored in one byte. The classifier must
  // refuse it with the regressor's wording.
  classifier.max_bins = 256;
  auto refused = fit_hist_gradient_boosting_classifier(classifier, d.view(), d.y);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid parameter `max_bins`: must be <= 255, got 256");

  auto fitted = fit_hist_gradient_boosting_regressor({}, d.view(), d.y);
  ASSERT_TRUE(fitted);
  // Eight values make two rows of four columns, one more column than the model was fitted on.
  const std::vector<double> wide(8, 0.0);
  auto predicted = fitted->predict(MatrixView::row_major(wide.data(), 2, 4));
  ASSERT_FALSE(predicted);
  EXPECT_EQ(predicted.error().message(), "dimension mismatch: expected 3 features, got 4 features");
  // Zero rows with a null pointer is a valid input as long as the column count matches. Prediction
  // must return an empty vector without reading the data.
  EXPECT_TRUE(fitted->predict(MatrixView::row_major(nullptr, 0, 3))->empty());
}

TEST(HistGradientBoostingRegressorTest, PredictionDoesNotDependOnTheThreadCount) {
  const Data d = regression_data(3000, 7);
  HistGradientBoostingRegressorConfig config;
  config.max_iter = 10;
  auto fitted = fit_hist_gradient_boosting_regressor(config, d.view(), d.y);
  ASSERT_TRUE(fitted);
  std::vector<std::vector<double>> runs;
  // The model is fitted once, before the thread count changes, so a difference between runs can
  // come from prediction alone.
  for (std::size_t threads : {1, 3, 8}) {
    core::set_parallel_thread_count(threads);
    runs.push_back(*fitted->predict(d.view()));
  }
  // The setting outlives this test, so it goes back to 0 for whatever runs next in the same
  // process.
  core::set_parallel_thread_count(0);
  // Exact equality demands that a row's tree values are added in the same order however the rows
  // are divided among threads.
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(HistGradientBoostingRegressorTest, NanRowsFollowTheirBin) {
  // Feature 0 holds NaN at fit time: NaN rows share the last bin and go right.
  Data d{{}, {}, 1};
  for (std::size_t i = 0; i < 200; ++i) {
    const bool missing = i % 4 == 0;
    d.x.push_back(missing ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(i % 50));
    // Missing rows get 10, like the upper half of the finite values, so one split near 24.5
    // explains the target. Row 0 is NaN with 10, row 1 holds 1 with 0, and row 26 holds 26 with
    // 10.
    d.y.push_back(missing ? 10.0 : (i % 50 < 25 ? 0.0 : 10.0));
  }
  HistGradientBoostingRegressorConfig config;
  config.min_samples_leaf = 5;
  auto fitted = fit_hist_gradient_boosting_regressor(config, d.view(), d.y);
  ASSERT_TRUE(fitted);
  const std::vector<double> query = {std::numeric_limits<double>::quiet_NaN(), 49.0, 0.0};
  const auto predicted = *fitted->predict(MatrixView::row_major(query.data(), 3, 1));
  // The 50 distinct finite values fit in separate bins, and NaN joins the last of them, the bin of
  // 49. Both queries therefore take the same path through the trees.
  EXPECT_NEAR(predicted[0], predicted[1], 1e-9);
  EXPECT_LT(predicted[2], 1.0);
}

TEST(HistGradientBoostingClassifierTest, ClassesAndProbabilities) {
  struct Case {
    const char* what;
    std::vector<double> labels;
    std::size_t columns;
  };
  // Two classes, or a single one, need one score column; three classes need three. The fractional
  // labels would collapse if cut to integers, since 0.0 and -0.5 both become 0, so they must be
  // kept as doubles.
  const Case cases[] = {
      {"two classes", {0, 1}, 1},
      {"fractional labels are three classes", {0.0, 1.7, -0.5}, 3},
      {"three classes", {2, 5, 9}, 3},
      {"a single class", {4, 4}, 1},
  };
  for (const auto& c : cases) {
    Data d{{}, {}, 2};
    auto rng = core::ChaChaRng::from_seed(9, 12);
    for (std::size_t i = 0; i < 600; ++i) {
      const std::size_t k = i % c.labels.size();
      // Class k lies in [k, k + 0.8), which leaves a gap before the next class, so this feature
      // alone separates them. The second feature is unrelated to the label.
      d.x.push_back(static_cast<double>(k) + static_cast<double>(rng.next_u32() % 1000) * 1e-3 * 0.8);
      d.x.push_back(static_cast<double>(rng.next_u32() % 1000) * 1e-3);
      d.y.push_back(c.labels[k]);
    }
    HistGradientBoostingClassifierConfig config;
    config.max_iter = 20;
    auto fitted = fit_hist_gradient_boosting_classifier(config, d.view(), d.y);
    ASSERT_TRUE(fitted) << c.what;
    // The outer size of trees() counts score columns, not iterations: it is 1 or 3 here although
    // max_iter is 20.
    EXPECT_EQ(fitted->trees().size(), c.columns) << c.what;
    const auto predicted = *fitted->predict(d.view());
    std::size_t right = 0;
    for (std::size_t i = 0; i < predicted.size(); ++i) {
      const double label = d.y[i];
      // Predictions must be the original label values, such as 1.7 or 9, and not class indices.
      EXPECT_NE(std::find(c.labels.begin(), c.labels.end(), predicted[i]), c.labels.end()) << c.what;
      right += predicted[i] == label;
    }
    EXPECT_GE(static_cast<double>(right), 0.98 * static_cast<double>(predicted.size())) << c.what;
    const auto proba = *fitted->predict_proba(d.view());
    for (std::size_t i = 0; i < proba.rows(); ++i) {
      double sum = 0.0;
      for (std::size_t k = 0; k < proba.cols(); ++k) sum += proba(i, k);
      EXPECT_NEAR(sum, 1.0, 1e-12) << c.what;
    }
  }
}

TEST(HistGradientBoostingClassifierTest, WithoutIterationsTheMajorityOrTheFirstLabel) {
  struct Case {
    std::vector<double> y;
    double expected;
  };
  // The most frequent label wins and a tie goes to the lower one: {1, 2, 2, 3, 3} has two 2s and
  // two 3s, so 2 is expected.
  const Case cases[] = {{{1, 3, 1, 3}, 1}, {{1, 1, 3}, 1}, {{1, 2, 2, 3, 3}, 2}, {{5, 5, 6, 7}, 5}};
  // Five zeros cover the longest case; shorter ones view the first y.size() of them.
  const std::vector<double> x(5, 0.0);
  for (const auto& c : cases) {
    HistGradientBoostingClassifierConfig config;
    config.max_iter = 0;
    const auto view = MatrixView::row_major(x.data(), c.y.size(), 1);
    auto fitted = fit_hist_gradient_boosting_classifier(config, view, c.y);
    ASSERT_TRUE(fitted);
    const auto predicted = *fitted->predict(view);
    for (double p : predicted) EXPECT_EQ(p, c.expected);
  }
}

}  // namespace hist_boosting_tests
}  // namespace verided::ml::boost
