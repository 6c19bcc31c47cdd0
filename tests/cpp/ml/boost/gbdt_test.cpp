/*
 * Tests the fitting functions for gradient boosting, DART and the boosted classifier on small
 * generated data. A config, a matrix view and a target go into a fit function, which gives either
 * a model or an error; the tests then read the model's start value, trees, weights and
 * predictions. Where settings make the result computable by hand, the exact number is expected;
 * elsewhere the tests use error bounds or compare two fits. The generated data come from fixed
 * seeds, so a failure there can be repeated.
 */
#include "ml/boost/gbdt.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ml/boost/classifier.hpp"
#include "ml/boost/dart.hpp"
#include "ml/core/rng.hpp"

namespace verided::ml::boost {
namespace gbdt_tests {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// x holds the rows one after another, and view() takes the row count from y, so x must have
// y.size() * cols values. The view is built from x's pointer: keep the Data alive and x unchanged
// while it is in use.
struct Data {
  std::vector<double> x, y;
  std::size_t cols;
  MatrixView view() const { return MatrixView::row_major(x.data(), y.size(), cols); }
};

// A smooth target of two features with noise, from a fixed seed.
Data regression_data(std::size_t n, std::uint64_t seed) {
  auto rng = core::ChaChaRng::from_seed(seed, 12);
  // Keeps the top 53 bits and scales them by 2^-53, which gives a double in [0, 1) without
  // rounding.
  auto u = [&] { return static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53; };
  Data d{{}, {}, 2};
  for (std::size_t i = 0; i < n; ++i) {
    // Both features lie in [-2, 2). The order of the draws, a, then b, then the noise, is part of
    // the data: changing it changes every later row.
    const double a = u() * 4.0 - 2.0, b = u() * 4.0 - 2.0;
    d.x.push_back(a);
    d.x.push_back(b);
    // The noise lies within ±0.1, with a variance of about 0.0033, so the bound of 0.05 used on
    // this data leaves room above it.
    d.y.push_back(std::sin(a) * 3.0 + b * b + (u() - 0.5) * 0.2);
  }
  return d;
}

// Needs a non-empty a, and b at least as long.
double mse(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
  return s / static_cast<double>(a.size());
}

TEST(GradientBoostingRegressorTest, PseudoResidualsPerLoss) {
  struct Case {
    GbLoss loss;
    double delta;
    std::vector<double> y, f, expected;
  };
  // With y 3 and 1 against F 1 and 2 the differences are 2 and -1. Squared error keeps them,
  // absolute error keeps the sign with 0 for a tie, and Huber clips them to ±0.5 but leaves 0.2
  // alone. A NaN target stays NaN except under absolute error, where it becomes 0.
  const Case cases[] = {
      {GbLoss::SquaredError, 1.0, {3, 1, kNaN}, {1, 2, 0}, {2, -1, kNaN}},
      {GbLoss::AbsoluteError, 1.0, {3, 1, 2, kNaN}, {1, 2, 2, 0}, {1, -1, 0, 0}},
      {GbLoss::Huber, 0.5, {3, 1, 2.2, kNaN}, {1, 2, 2, 0}, {0.5, -0.5, 0.2, kNaN}},
  };
  for (const auto& c : cases) {
    std::vector<double> r(c.y.size());
    pseudo_residuals(c.loss, c.delta, c.y, c.f, r);
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (std::isnan(c.expected[i])) {
        EXPECT_TRUE(std::isnan(r[i]));
      } else {
        EXPECT_NEAR(r[i], c.expected[i], 1e-12) << static_cast<int>(c.loss) << " " << i;
      }
    }
  }
}

TEST(GradientBoostingRegressorTest, RowSampleSize) {
  struct Case {
    std::size_t n;
    double subsample;
    std::size_t expected;
  };
  // The result stays between 1 and n, even for a negative or NaN fraction. 10 * 0.25 is 2.5 and
  // gives 3, where rounding halves to even would give 2.
  const Case cases[] = {{5, 0.3, 2}, {5, 0.01, 1}, {5, 1.0, 5}, {5, 2.0, 5},
                        {5, -1.0, 1}, {5, kNaN, 1},  {10, 0.25, 3}};
  for (const auto& c : cases) EXPECT_EQ(row_sample_size(c.n, c.subsample), c.expected) << c.subsample;
}

TEST(GradientBoostingRegressorTest, DegenerateSettingsPredictTheMean) {
  const Data d = regression_data(60, 1);
  double mean = 0.0;
  for (double v : d.y) mean += v;
  mean /= static_cast<double>(d.y.size());
  struct Case {
    const char* what;
    std::int64_t n_estimators;
    double learning_rate;
  };
  for (const Case& c : {Case{"no stages", 0, 0.1}, Case{"no shrinkage", 5, 0.0}}) {
    GradientBoostingRegressorConfig config;
    config.n_estimators = c.n_estimators;
    config.learning_rate = c.learning_rate;
    auto fitted = fit_gradient_boosting_regressor(config, d.view(), d.y);
    ASSERT_TRUE(fitted) << c.what;
    // With a learning rate of 0 the five trees are still grown and kept; they just add nothing.
    EXPECT_EQ(fitted->trees().size(), static_cast<std::size_t>(c.n_estimators)) << c.what;
    const auto predicted = *fitted->predict(d.view());
    for (double p : predicted) EXPECT_DOUBLE_EQ(p, mean) << c.what;
  }
  // A constant target: every residual is 0 and so is every tree.
  std::vector<double> twos(d.y.size(), 2.0);
  auto fitted = fit_gradient_boosting_regressor({}, d.view(), twos);
  ASSERT_TRUE(fitted);
  const auto predicted = *fitted->predict(d.view());
  // Exact equality is right here because the mean of equal 2.0 values is exactly 2.0, unlike the
  // mean of the noisy target above.
  for (double p : predicted) EXPECT_EQ(p, 2.0);
}

// One stage of depth 0 (a single leaf) on y = 0, 1, 2, 10: the start is the median 1.5, the
// residuals y − F are −1.5, −0.5, 0.5, 8.5, whose lower middle value is −0.5; the Huber leaf
// adds the mean of the deviations from it clipped to ±1, (−1 + 0 + 1 + 1) / 4.
TEST(GradientBoostingRegressorTest, RobustLossesStartAtTheMedianAndStepByLeaf) {
  const std::vector<double> x{0.0, 1.0, 2.0, 3.0}, y{0.0, 1.0, 2.0, 10.0};
  struct Case {
    GbLoss loss;
    double init, prediction;
  };
  // Squared error starts at the mean, 13 / 4 = 3.25, and its leaf adds a mean residual of 0.
  // Absolute error gives 1.5 - 0.5 = 1.0, and Huber 1.5 - 0.5 + 0.25 = 1.25. These values are
  // exact in binary, so EXPECT_EQ holds.
  for (const Case& c : {Case{GbLoss::SquaredError, 3.25, 3.25}, Case{GbLoss::AbsoluteError, 1.5, 1.0},
                        Case{GbLoss::Huber, 1.5, 1.25}}) {
    GradientBoostingRegressorConfig config;
    config.loss = c.loss;
    config.n_estimators = 1;
    config.learning_rate = 1.0;
    config.max_depth = 0;
    auto fitted = fit_gradient_boosting_regressor(config, MatrixView::row_major(x.data(), 4, 1), y);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->init(), c.init);
    // One row is enough, since a single leaf gives the same value for any input.
    EXPECT_EQ((*fitted->predict(MatrixView::row_major(x.data(), 1, 1)))[0], c.prediction);
  }
}

TEST(GradientBoostingRegressorTest, LearnsAndStaysReproducibleUnderSubsampling) {
  const Data d = regression_data(300, 2);
  GradientBoostingRegressorConfig config;
  const auto full = fit_gradient_boosting_regressor(config, d.view(), d.y);
  ASSERT_TRUE(full);
  EXPECT_LT(mse(*full->predict(d.view()), d.y), 0.05);

  config.subsample = 0.5;
  config.random_state = 7;
  const auto a = fit_gradient_boosting_regressor(config, d.view(), d.y);
  const auto b = fit_gradient_boosting_regressor(config, d.view(), d.y);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a->predict(d.view()), *b->predict(d.view()));
  // Guards against a subsample setting that is ignored, which would pass the equality check above.
  EXPECT_NE(*a->predict(d.view()), *full->predict(d.view()));
  config.random_state.reset();
  const auto c = fit_gradient_boosting_regressor(config, d.view(), d.y);
  const auto e = fit_gradient_boosting_regressor(config, d.view(), d.y);
  // Without a seed the two fits must draw different rows. With 150 of 300 rows per stage, a chance
  // match is practically impossible.
  EXPECT_NE(*c->predict(d.view()), *e->predict(d.view()));
}

TEST(GradientBoostingRegressorTest, RefusesInOrder) {
  const Data d = regression_data(5, 3);
  const std::vector<double> short_y(4, 1.0);
  struct Case {
    const char* what;
    GradientBoostingRegressorConfig config;
    bool short_target;
    std::string message;
  };
  // Breaks two rules at once, and a third when paired with the short target, so the message
  // returned shows which check runs first: sample count, then constraints, then stages.
  GradientBoostingRegressorConfig bad_constraints;
  bad_constraints.monotone_constraints = std::vector<std::int8_t>{1, 0, 1};
  bad_constraints.n_estimators = -1;
  GradientBoostingRegressorConfig negative_stages;
  negative_stages.n_estimators = -1;
  GradientBoostingRegressorConfig negative_depth;
  negative_depth.max_depth = -2;
  const Case cases[] = {
      {"samples first", bad_constraints, true,
       "dimension mismatch: expected X has 5 samples, got y has 4 samples"},
      {"constraint count", bad_constraints, false,
       "invalid parameter `monotone_constraints`: length 3 does not match n_features 2"},
      {"negative stages", negative_stages, false,
       "invalid parameter `n_estimators`: must be >= 0, got -1"},
      {"negative depth", negative_depth, false,
       "invalid parameter `max_depth`: must be >= 0, got -2"},
  };
  for (const auto& c : cases) {
    auto fitted = fit_gradient_boosting_regressor(c.config, d.view(),
                                                  c.short_target ? short_y : d.y);
    ASSERT_FALSE(fitted) << c.what;
    EXPECT_EQ(fitted.error().message(), c.message) << c.what;
    // The gradient boosting config becomes the base member, and DART must refuse it with the same
    // messages in the same order.
    DartRegressorConfig dart{c.config};
    auto dart_fit = fit_dart_regressor(dart, d.view(), c.short_target ? short_y : d.y);
    ASSERT_FALSE(dart_fit) << c.what;
    EXPECT_EQ(dart_fit.error().message(), c.message) << c.what;
  }
  const std::vector<double> none;
  auto empty = fit_gradient_boosting_regressor({}, MatrixView::row_major(nullptr, 0, 2), none);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "invalid input: X has 0 samples");

  auto fitted = fit_gradient_boosting_regressor({}, d.view(), d.y);
  ASSERT_TRUE(fitted);
  const std::vector<double> wide(8, 0.0);
  auto predicted = fitted->predict(MatrixView::row_major(wide.data(), 2, 4));
  ASSERT_FALSE(predicted);
  EXPECT_EQ(predicted.error().message(), "dimension mismatch: expected 2 features, got 4 features");
  // Zero rows are refused when fitting but accepted when predicting, where they give an empty
  // result.
  EXPECT_TRUE(fitted->predict(MatrixView::row_major(nullptr, 0, 2))->empty());
}

TEST(DartRegressorTest, WeightsFollowTheDropouts) {
  const Data d = regression_data(80, 4);
  struct Case {
    const char* what;
    double skip_drop, drop_rate;
  };
  // A drop_rate of 0 still drops one tree whenever dropout is not skipped; only skip_drop = 1
  // turns dropout off, and then the weights stay at the learning rate of 0.1.
  const Case cases[] = {{"never drops", 1.0, 0.1},
                        {"drops one tree each time", 0.0, 0.0},
                        {"drops every tree", 0.0, 1.0}};
  for (const auto& c : cases) {
    DartRegressorConfig config;
    config.base.n_estimators = 6;
    config.base.random_state = 3;
    config.skip_drop = c.skip_drop;
    config.drop_rate = c.drop_rate;
    auto fitted = fit_dart_regressor(config, d.view(), d.y);
    ASSERT_TRUE(fitted) << c.what;
    const auto w = fitted->weights();
    ASSERT_EQ(w.size(), 6u);
    if (c.skip_drop == 1.0) {
      for (double v : w) EXPECT_EQ(v, 0.1) << c.what;
    } else if (c.drop_rate == 1.0) {
      // Each new tree gets lr / (T + 1) and scales the others by T / (T + 1): all equal.
      for (double v : w) EXPECT_NEAR(v, 0.1 / 6.0, 1e-15) << c.what;
    } else {
      // One tree dropped per iteration: it is halved and the new tree gets lr / 2.
      for (double v : w) {
        // Which tree is dropped is random, so only bounds are checked for the weights as a whole.
        EXPECT_GT(v, 0.0) << c.what;
        EXPECT_LE(v, 0.1) << c.what;
      }
      // The last tree can no longer be dropped by a later one, so its weight is exactly 0.1 / 2.
      EXPECT_EQ(w[5], 0.05) << c.what;
    }
  }
}

TEST(DartRegressorTest, WithoutDropoutItIsGradientBoosting) {
  const Data d = regression_data(120, 5);
  for (GbLoss loss : {GbLoss::SquaredError, GbLoss::AbsoluteError, GbLoss::Huber}) {
    DartRegressorConfig dart;
    dart.skip_drop = 1.0;
    dart.base.n_estimators = 20;
    dart.base.loss = loss;
    // Copied from the DART base so that both fits share every common setting. The predictions are
    // compared with a small tolerance rather than bit for bit.
    GradientBoostingRegressorConfig gb = dart.base;
    auto a = fit_dart_regressor(dart, d.view(), d.y);
    auto b = fit_gradient_boosting_regressor(gb, d.view(), d.y);
    ASSERT_TRUE(a && b);
    const auto pa = *a->predict(d.view()), pb = *b->predict(d.view());
    for (std::size_t i = 0; i < pa.size(); ++i) EXPECT_NEAR(pa[i], pb[i], 1e-12);
  }

  // Dropout with a seed is reproducible and still learns.
  DartRegressorConfig seeded;
  seeded.base.random_state = 11;
  seeded.base.n_estimators = 40;
  auto c = fit_dart_regressor(seeded, d.view(), d.y);
  auto e = fit_dart_regressor(seeded, d.view(), d.y);
  ASSERT_TRUE(c && e);
  EXPECT_EQ(*c->predict(d.view()), *e->predict(d.view()));
  // Copied into vectors so that the weights can be compared with ==.
  std::vector<double> weights(c->weights().begin(), c->weights().end());
  std::vector<double> weights_e(e->weights().begin(), e->weights().end());
  EXPECT_EQ(weights, weights_e);
  // The baseline predicts the start value for every row, so passing means that the trees improved
  // on it.
  EXPECT_LT(mse(*c->predict(d.view()), d.y), mse(std::vector<double>(d.y.size(), c->init()), d.y));
}

Data classification_data(std::size_t n, const std::vector<double>& labels, std::uint64_t seed) {
  auto rng = core::ChaChaRng::from_seed(seed, 12);
  auto u = [&] { return static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53; };
  Data d{{}, {}, 2};
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c = i % labels.size();
    // Class c fills the band [c, c + 0.8) of the first feature, so a gap of at least 0.2 separates
    // neighbouring classes. The second feature is pure noise.
    d.x.push_back(static_cast<double>(c) + u() * 0.8);
    d.x.push_back(u());
    d.y.push_back(labels[c]);
  }
  return d;
}

TEST(GradientBoostingClassifierTest, LabelsColumnsAndPredictions) {
  struct Case {
    const char* what;
    std::vector<double> labels;
    std::vector<double> classes;
    std::size_t columns;
  };
  // Two classes need one column of trees, three need three. The labels 9, 2, 5 follow the feature
  // bands in that order, so sorting the classes must not mix up the predictions. 1.5 and 1.9 would
  // merge into one class if labels were cut to integers.
  const Case cases[] = {
      {"two labels: one column", {0, 1}, {0, 1}, 1},
      {"three labels, ascending", {9, 2, 5}, {2, 5, 9}, 3},
      {"fractional labels stay as given", {0.0, 1.7, -0.5}, {-0.5, 0.0, 1.7}, 3},
      {"labels one integer apart stay two classes", {1.5, 1.9}, {1.5, 1.9}, 1},
  };
  for (const auto& c : cases) {
    const Data d = classification_data(60, c.labels, 1);
    GradientBoostingClassifierConfig config;
    config.n_estimators = 60;
    auto fitted = fit_gradient_boosting_classifier(config, d.view(), d.y);
    ASSERT_TRUE(fitted) << c.what;
    EXPECT_EQ(std::vector<double>(fitted->classes().begin(), fitted->classes().end()), c.classes)
        << c.what;
    // The outer size of trees() counts columns, not stages; the stages are inside each column.
    EXPECT_EQ(fitted->trees().size(), c.columns) << c.what;
    const auto predicted = *fitted->predict(d.view());
    for (std::size_t i = 0; i < predicted.size(); ++i) {
      EXPECT_EQ(predicted[i], d.y[i]) << c.what;
    }
    const auto proba = *fitted->predict_proba(d.view());
    // The expected value works out to the number of classes in these cases: two classes give two
    // probability columns although they have only one column of trees.
    EXPECT_EQ(proba.cols(), std::max<std::size_t>(c.classes.size(), c.classes.size() == 2 ? 2 : 1));
    for (std::size_t i = 0; i < proba.rows(); ++i) {
      double sum = 0.0;
      for (std::size_t k = 0; k < proba.cols(); ++k) sum += proba(i, k);
      EXPECT_NEAR(sum, 1.0, 1e-12) << c.what;
    }
  }
}

TEST(GradientBoostingClassifierTest, WithoutStagesTiesGoToTheFirstLabel) {
  struct Case {
    std::vector<double> y;
    double expected;
  };
  // With no stages only the label frequencies decide. 3 and 7 tie, so 3 wins; in 1, 2, 2, 3 the 2
  // wins by count. A NaN target does not stop the fit, and 4 with two rows beats 0 with one.
  const Case cases[] = {{{3, 7, 3, 7}, 3}, {{1, 2, 3, 1, 2, 3}, 1}, {{1, 2, 2, 3}, 2}, {{kNaN, 4, 4, 0}, 4}};
  const std::vector<double> x(12, 0.5);
  for (const auto& c : cases) {
    GradientBoostingClassifierConfig config;
    config.n_estimators = 0;
    const auto view = MatrixView::row_major(x.data(), c.y.size(), 1);
    auto fitted = fit_gradient_boosting_classifier(config, view, c.y);
    ASSERT_TRUE(fitted);
    const auto predicted = *fitted->predict(view);
    for (double p : predicted) EXPECT_EQ(p, c.expected);
  }
}

TEST(GradientBoostingClassifierTest, StopsOnceTheLossIsBelowTol) {
  const Data d = classification_data(60, {0, 1}, 2);
  GradientBoostingClassifierConfig config;
  config.n_estimators = 200;
  config.learning_rate = 0.5;
  config.loss_check_from = 0;
  config.tol = 0.1;
  auto fitted = fit_gradient_boosting_classifier(config, d.view(), d.y);
  ASSERT_TRUE(fitted);
  EXPECT_LT(fitted->n_stages(), 200u);
  // Trees are kept only for the stages that ran, so the column's length must agree with n_stages()
  // after an early stop.
  EXPECT_EQ(fitted->trees()[0].size(), fitted->n_stages());

  const std::vector<double> wide(6, 0.0);
  auto predicted = fitted->predict(MatrixView::row_major(wide.data(), 2, 3));
  ASSERT_FALSE(predicted);
  EXPECT_EQ(predicted.error().message(), "dimension mismatch: expected 2 features, got 3 features");
}

TEST(GradientBoostingClassifierTest, SoftmaxRows) {
  // Rows of two. exp(1000) overflows a double, so the second row works only if the values are
  // shifted first; the result depends on their difference of 1 and is 1 / (1 + e^-1), about 0.731.
  // A NaN entry stays NaN.
  std::vector<double> values = {0.0, 0.0, 1000.0, 1001.0, kNaN, 0.0};
  softmax_rows(values, 2);
  EXPECT_DOUBLE_EQ(values[0], 0.5);
  EXPECT_NEAR(values[3], 1.0 / (1.0 + std::exp(-1.0)), 1e-15);
  EXPECT_TRUE(std::isnan(values[4]));
}

}  // namespace gbdt_tests
}  // namespace verided::ml::boost
