/*
 * Checks the stochastic gradient classifier from its parts up to whole fits. The penalty step, the
 * seeded shuffle and the sample weights are called directly with values worked out by hand.
 * Complete fits on small clusters then check the stopping rules, one problem per class, averaging
 * and prediction. Fits are repeatable because the shuffle is seeded, which is why exact epoch
 * counts can be expected.
 */
#include "ml/linear/sgd_classifier.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "ml/linear/estimators.hpp"

namespace verided::ml::linear {
namespace {

using core::FitOptions;

// Fills the matrix row by row. The copy does not check the size, so values must not hold more than
// rows × cols entries.
Matrix sgd_rows(std::size_t rows, std::size_t cols, std::vector<double> values) {
  Matrix m(rows, cols);
  std::copy(values.begin(), values.end(), m.values().begin());
  return m;
}

// Two separable clusters in two dimensions, labels 0 and 1.
struct Separable {
  // Class 0 has only negative coordinates and class 1 only positive ones, so a line through the
  // origin separates them and fits without an intercept work too.
  Matrix x = sgd_rows(6, 2, {-2, -1, -1.5, -2, -3, -1, 2, 1, 1.5, 2, 3, 1.5});
  std::vector<double> y = {0, 0, 0, 1, 1, 1};
};

// Reports a refused fit without ending the test, since the fatal gtest macros cannot be used in a
// function that returns a value. The caller then gets an empty record.
FittedSgdClassifier fit(const SGDClassifierConfig& config, MatrixView x, VectorView y,
                        const FitOptions& options = {}) {
  auto fitted = sgd::fit_classifier(config, x, y, options);
  EXPECT_TRUE(fitted) << fitted.error().message();
  return fitted ? *fitted : FittedSgdClassifier{};
}

TEST(SgdPenaltyTest, EachPenaltyShrinksOrThresholdsTheWeights) {
  struct Case {
    std::uint8_t code;
    double eta, alpha, l1_ratio;
    std::vector<double> before, after;
  };
  // L1 moves each weight towards 0 by 1.0·0.1 = 0.1 and stops there: −0.3 becomes −0.2, while 0.05
  // and 0.1 become 0. L2 multiplies by 1 − 0.5·0.2 = 0.9. In the elastic net case, 1.0 gives 0.95
  // − 0.05 = 0.9, and −0.04 shrinks to −0.038, inside the threshold. With no penalty, even alpha
  // 10 changes nothing.
  const Case cases[] = {
      {penalty::kL1, 1.0, 0.1, 0.0, {-0.3, 0.05, 0.1}, {-0.2, 0.0, 0.0}},
      {penalty::kL2, 0.5, 0.2, 0.0, {1.0, -2.0, 1e-20}, {0.9, -1.8, 0.9e-20}},
      // Shrunk by 1 − 0.5·0.2·0.5 = 0.95, then thresholded by 0.5·0.2·0.5 = 0.05.
      {penalty::kElasticNet, 0.5, 0.2, 0.5, {1.0, -0.04}, {0.9, 0.0}},
      {penalty::kNone, 1.0, 10.0, 0.5, {1.0, -3.0}, {1.0, -3.0}},
  };
  for (const auto& c : cases) {
    std::vector<double> w = c.before;
    sgd::apply_penalty(w, c.eta, c.code, c.alpha, c.l1_ratio);
    for (std::size_t j = 0; j < w.size(); ++j) {
      EXPECT_NEAR(w[j], c.after[j], 1e-15) << "penalty " << int(c.code) << " weight " << j;
    }
  }
}

TEST(SgdShuffleTest, SameSeedSameOrderAndEveryIndexKept) {
  auto a = core::ChaChaRng::from_seed(42, core::kMakeRngRounds);
  auto b = core::ChaChaRng::from_seed(42, core::kMakeRngRounds);
  std::vector<std::size_t> first(50), second(50);
  std::iota(first.begin(), first.end(), 0);
  std::iota(second.begin(), second.end(), 0);
  sgd::shuffle(a, first);
  sgd::shuffle(b, second);
  EXPECT_EQ(first, second);
  // Sorting must give back 0 to 49, which shows that the shuffle neither loses nor repeats an
  // index. The inequality below then rules out a shuffle that does nothing.
  std::vector<std::size_t> sorted = first;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i], i);
  EXPECT_NE(first, sorted);
  // A single index draws nothing: the generator is where it was.
  std::vector<std::size_t> one = {0};
  sgd::shuffle(a, one);
  EXPECT_EQ(a.next_u32(), b.next_u32());
  // Bound 1 leaves 0 as the only result, 7 is not a power of two, and 2^40 needs more than one
  // 32-bit draw.
  for (std::uint64_t bound : {1ull, 7ull, 1ull << 40}) {
    for (int i = 0; i < 100; ++i) EXPECT_LT(sgd::uniform_below(a, bound), bound);
  }
}

TEST(SgdSampleWeightsTest, ClassWeightsTimesSampleWeights) {
  const std::vector<double> y = {0, 1, 1, 2.7};
  FitOptions explicit_map;
  explicit_map.class_weight = core::ExplicitClassWeight{{1, 3.0}, {2, 0.5}};
  FitOptions both = explicit_map;
  both.sample_weight = std::vector<double>{2, 2, 1, 4};
  FitOptions balanced;
  balanced.class_weight = core::BalancedClassWeight{};
  FitOptions only_samples;
  only_samples.sample_weight = std::vector<double>{0.5, 1, 1, 1};
  struct Case {
    const FitOptions* options;
    std::vector<double> expected;
  };
  const FitOptions none;
  // The class weight is multiplied by the sample weight, and a label missing from the map, here 0,
  // counts 1. With both given, the products are 1·2, 3·2, 3·1 and 0.5·4. Balanced weights are n /
  // (classes · count): 4 / (3·1) for a label seen once and 4 / (3·2) for label 1, seen twice.
  const Case cases[] = {
      {&none, {1, 1, 1, 1}},
      {&explicit_map, {1, 3, 3, 0.5}},  // 2.7 is keyed as 2
      {&both, {2, 6, 3, 2}},
      {&balanced, {4.0 / 3, 4.0 / 6, 4.0 / 6, 4.0 / 3}},
      {&only_samples, {0.5, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    auto w = sgd::sample_weights(y, *c.options);
    ASSERT_TRUE(w);
    EXPECT_EQ(*w, c.expected);
  }
  FitOptions short_weights;
  short_weights.sample_weight = std::vector<double>{1, 1};
  auto refused = sgd::sample_weights(y, short_weights);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), MlError::shape_mismatch("X has 4 samples", "sample_weight has 2 samples"));
}

TEST(SgdClassifierFitTest, RefusesBadInputInOrder) {
  const Separable data;
  SGDClassifierConfig optimal_without_alpha;
  optimal_without_alpha.alpha = 0.0;
  SGDClassifierConfig negative_iterations;
  negative_iterations.max_iter = -1;
  struct Case {
    SGDClassifierConfig config;
    std::vector<double> y;
    MlError error;
  };
  // The last case leaves the learning rate at its default, which the expected message shows to be
  // 'optimal'. That schedule needs a positive alpha.
  const Case cases[] = {
      {{}, {1, 1, 1, 1, 1, 1}, MlError::invalid_input("y must contain at least 2 classes")},
      {negative_iterations, data.y, MlError::invalid_parameter("max_iter", "must be >= 0, got -1")},
      {optimal_without_alpha, data.y,
       MlError::invalid_parameter("alpha", "must be > 0 with the 'optimal' learning rate")},
  };
  for (const auto& c : cases) {
    auto fitted = sgd::fit_classifier(c.config, data.x, c.y, {});
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error(), c.error) << fitted.error().message();
  }
  // One sample can hold only one class, so the refusal names the classes and not the sample count.
  auto one_sample = sgd::fit_classifier({}, sgd_rows(1, 1, {1.0}), std::vector<double>{3.0}, {});
  ASSERT_FALSE(one_sample);
  EXPECT_EQ(one_sample.error().message(), "invalid input: y must contain at least 2 classes");
}

TEST(SgdClassifierFitTest, PerceptronSeparatesAndStopsAtTheSecondEpoch) {
  const Separable data;
  const Perceptron perceptron;
  auto model = perceptron.fit(data.x, data.y, {});
  ASSERT_TRUE(model);
  auto labels = (*model)->predict(data.x);
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, data.y);
  // The first epoch is never compared with tol; a separated second one stops the fit.
  auto record = fit(PerceptronConfig{}.as_sgd_classifier(), data.x, data.y);
  EXPECT_EQ(record.n_iter, 2u);
  EXPECT_EQ(record.coef.rows(), 1u);
  // The averaged weights are optional and stay empty unless averaging is switched on.
  EXPECT_FALSE(record.average_coef);
}

TEST(SgdClassifierFitTest, ThreeClassesGiveThreeProblemsAndMaxEpochs) {
  // The clusters lie around (0, 0), (5, 5) and (−5, 5). Each can be split from the other two by a
  // line, so the one-against-the-rest problems are solvable and the training labels can be
  // recovered exactly.
  Matrix x = sgd_rows(9, 2, {0, 0, 0.2, 0.1, -0.1, 0.2, 5, 5, 5.2, 4.9, 4.8, 5.1, -5, 5, -5.1, 4.8, -4.9, 5.3});
  const std::vector<double> y = {2, 2, 2, 7, 7, 7, 9, 9, 9};
  SGDClassifierConfig config;
  config.max_iter = 50;
  auto record = fit(config, x, y);
  EXPECT_EQ(record.classes, (std::vector<double>{2, 7, 9}));
  EXPECT_EQ(record.coef.rows(), 3u);
  // One epoch count is reported for three separate problems, and it may not exceed max_iter.
  EXPECT_LE(record.n_iter, 50u);
  auto labels = predict(record, x);
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, y);
  // Each problem is seeded alike: a second fit gives the same record.
  auto again = fit(config, x, y);
  EXPECT_EQ(again.coef, record.coef);
  EXPECT_EQ(again.intercept, record.intercept);
}

TEST(SgdClassifierFitTest, ZeroEpochsAveragingAndNoIntercept) {
  const Separable data;
  SGDClassifierConfig none;
  none.max_iter = 0;
  auto idle = fit(none, data.x, data.y);
  // With no epochs the weights and the intercept stay at their zero start, so each score is
  // exactly 0 and the tie rule alone decides the label.
  EXPECT_EQ(idle.n_iter, 0u);
  EXPECT_EQ(idle.coef, Matrix(1, 2));
  EXPECT_EQ(idle.intercept, std::vector<double>{0.0});
  // A zero score is the tie: the first class.
  EXPECT_EQ(*predict(idle, data.x), std::vector<double>(6, 0.0));

  SGDClassifierConfig averaged;
  averaged.average = true;
  averaged.fit_intercept = false;
  averaged.learning_rate = learning_rate::kConstant;
  averaged.max_iter = 5;
  averaged.tol = -1.0;  // never met: all five epochs run
  auto record = fit(averaged, data.x, data.y);
  EXPECT_EQ(record.n_iter, 5u);
  ASSERT_TRUE(record.average_coef && record.average_intercept);
  EXPECT_EQ(record.intercept[0], 0.0);
  EXPECT_EQ((*record.average_intercept)[0], 0.0);
  // The average also includes the weights of earlier steps, so it differs from the final ones.
  // Equality would mean that no averaging took place.
  EXPECT_NE(*record.average_coef, record.coef);
  // Prediction reads the averaged weights: scores are x·w̄.
  auto scores = decision_scores(record, data.x);
  ASSERT_TRUE(scores);
  const Matrix& w = *record.average_coef;
  // Row 3 is the point (2, 1), so its score is 2·w̄₀ + w̄₁. There is no intercept term because the
  // intercept is switched off.
  EXPECT_DOUBLE_EQ((*scores)(3, 0), data.x(3, 0) * w(0, 0) + data.x(3, 1) * w(0, 1));
}

TEST(SgdClassifierFitTest, AdaptiveRateHalvesUntilItVanishes) {
  // Labels unrelated to the single constant feature: the mean hinge loss never improves
  // by more than tol nor falls below it, so the step halves after every epoch but the first.
  Matrix x(20, 1, 1.0);
  std::vector<double> y(20);
  for (std::size_t i = 0; i < 20; ++i) y[i] = static_cast<double>(i % 2);
  SGDClassifierConfig config;
  config.learning_rate = learning_rate::kAdaptive;
  // Without an intercept each score equals the single weight w. With ten labels of each kind the
  // mean hinge loss is ((1 − w) + (1 + w)) / 2 = 1 for a fixed |w| ≤ 1, so there is nothing to
  // gain.
  config.fit_intercept = false;
  config.tol = 0.1;
  // After 43 halvings the step is about 1.14e-15, still above the limit, and the 44th brings it to
  // about 5.7e-16. The first epoch does not halve, so 45 epochs run.
  auto record = fit(config, x, y);
  // 0.01 · 2^−44 is the first step below 1e-15, reached after epoch 44 (counted from 0).
  EXPECT_EQ(record.n_iter, 45u);
}

TEST(SgdClassifierFitTest, PredictChecksTheColumnCount) {
  const Separable data;
  auto record = fit(SGDClassifierConfig{}, data.x, data.y);
  auto wrong = predict(record, Matrix(2, 3));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), MlError::shape_mismatch("2 features", "3 features"));
  // A matrix without rows but with the right column count is accepted and gives an empty result.
  auto empty = predict(record, Matrix(0, 2));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace verided::ml::linear
