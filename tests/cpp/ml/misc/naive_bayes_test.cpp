/*
 * Feeds tiny hand-made tables to the grouping function and to the Gaussian, multinomial and
 * Bernoulli fits, then checks stored priors, counts, variances and log-probabilities against
 * values worked out by hand, along with the predictions that follow from them. Several tests aim
 * at edge cases: NaN labels and signed zeros, zero variance, zero smoothing, ties, a single class
 * and empty input. The last test repeats simple fits through the shared estimator interface.
 */
#include "ml/misc/naive_bayes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ml/misc/estimators.hpp"

namespace verided::ml::misc {
namespace {

using core::Matrix;

// The width comes from the first row, so the list must hold at least one row and no later row may
// be longer.
Matrix rows_of(std::initializer_list<std::initializer_list<double>> rows) {
  Matrix m(rows.size(), rows.begin()->size());
  std::size_t i = 0;
  for (const auto& row : rows) {
    std::size_t j = 0;
    for (double v : row) m(i, j++) = v;
    ++i;
  }
  return m;
}

// Every distinct label is a class of its own, in ascending order: -0.0 is 0.0 and the NaNs
// are one class, last.
TEST(NaiveBayesTest, EachDistinctLabelIsAClass) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> y = {2.7, 2.2, -0.5, -1.5, nan, 1e300, -1e300, -0.0, 0.0, nan, 2.2};
  const ClassGroups groups = group_by_class(y);
  std::vector<double> labels;
  std::vector<std::vector<std::size_t>> rows;
  for (const auto& [label, members] : groups) {
    labels.push_back(label);
    rows.push_back(members);
  }
  ASSERT_EQ(labels.size(), 8u);
  // NaN never equals itself, so the last label is left out here and tested with isnan. The 0.0 in
  // the list matches either sign of zero.
  EXPECT_EQ(std::vector<double>(labels.begin(), labels.end() - 1),
            (std::vector<double>{-1e300, -1.5, -0.5, 0.0, 2.2, 2.7, 1e300}));
  EXPECT_TRUE(std::isnan(labels.back()));
  // Row numbers stay ascending inside each class: -0.0 at row 7 joins 0.0 at row 8, and the NaNs
  // at rows 4 and 9 end up together.
  EXPECT_EQ(rows, (std::vector<std::vector<std::size_t>>{{6}, {3}, {2}, {7, 8}, {1, 10}, {0}, {5}, {4, 9}}));

  const Matrix x = rows_of({{0.0}, {1.0}, {5.0}, {6.0}});
  // 0.2 and 0.7 would both become class 0 if labels were cut down to integers.
  auto model = fit_gaussian_nb({.var_smoothing = 1e-9}, x, std::vector<double>{0.2, 0.2, 0.7, 0.7});
  ASSERT_TRUE(model);
  EXPECT_EQ(model->classes, (std::vector<double>{0.2, 0.7}));
  EXPECT_EQ(*model->predict(rows_of({{0.5}, {5.5}})), (std::vector<double>{0.2, 0.7}));
}

TEST(NaiveBayesTest, GaussianStatisticsSmoothingAndPrediction) {
  const Matrix x = rows_of({{1.0, 10.0}, {3.0, 10.0}, {-4.0, 0.0}, {-6.0, 2.0}, {-5.0, 1.0}});
  const std::vector<double> y = {1.0, 1.0, 0.0, 0.0, 0.0};
  auto model = fit_gaussian_nb({.var_smoothing = 0.1}, x, y);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->classes, (std::vector<double>{0, 1}));
  // Classes are stored by ascending label, so index 0 is label 0, with 3 of 5 rows, although y
  // begins with 1.
  EXPECT_DOUBLE_EQ(model->class_log_priors[0], std::log(0.6));
  EXPECT_DOUBLE_EQ(model->class_means(0, 0), -5.0);
  EXPECT_DOUBLE_EQ(model->class_means(1, 1), 10.0);
  // The largest variance of a column of all of x is 19.84 (column 1), so epsilon = 1.984
  // everywhere; the constant column of class 1 keeps only epsilon.
  EXPECT_DOUBLE_EQ(model->class_variances(1, 0), 1.0 + 1.984);
  EXPECT_DOUBLE_EQ(model->class_variances(1, 1), 1.984);
  // Variances divide by the row count, not by one less: -4, -6 and -5 around -5 give (1 + 1 + 0) /
  // 3.
  EXPECT_NEAR(model->class_variances(0, 0), 2.0 / 3.0 + 1.984, 1e-14);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Matrix q = rows_of({{2.0, 9.0}, {-5.0, 1.0}, {nan, 1.0}});
  auto labels = model->predict(q);
  ASSERT_TRUE(labels);
  // A NaN row scores NaN for every class and falls to the first class.
  EXPECT_EQ(*labels, (std::vector<double>{1.0, 0.0, 0.0}));
}

TEST(NaiveBayesTest, ClassesWithoutSpreadTakeTheSmoothingOfAllX) {
  // Every class is one value: its variance is the smoothing alone, 1e-9 times the variance
  // of x (2/9), so each class still scores finitely away from its own value.
  const Matrix x = rows_of({{1.0}, {1.0}, {2.0}});
  auto model = fit_gaussian_nb({}, x, std::vector<double>{0.0, 0.0, 1.0});
  ASSERT_TRUE(model);
  EXPECT_DOUBLE_EQ(model->class_variances(0, 0), 1e-9 * 2.0 / 9.0);
  // Both classes have the same tiny variance, about 2.2e-10, so distance swamps the priors of 2/3
  // and 1/3: 1.2 lies 0.2 from the first class and 0.8 from the second.
  EXPECT_EQ(*model->predict(rows_of({{1.2}, {1.8}, {50.0}})), (std::vector<double>{0.0, 1.0, 1.0}));
  // A constant x keeps the tiny floor.
  auto flat = fit_gaussian_nb({}, rows_of({{3.0}, {3.0}}), std::vector<double>{0.0, 1.0});
  ASSERT_TRUE(flat);
  // The product is about 1e-309, below the normal double range but not zero. A query one unit from
  // the mean then has an exponent of about -1 / 2e-309, which overflows to -inf.
  EXPECT_EQ(flat->class_variances(0, 0), 1e-9 * 1e-300);
  // Every class at -inf: the answer is still a class, the first.
  EXPECT_EQ(*flat->predict(rows_of({{4.0}})), (std::vector<double>{0.0}));
}

TEST(NaiveBayesTest, MultinomialCountsAndSmoothing) {
  const Matrix x = rows_of({{2.0, 0.0, 1.0}, {1.0, 1.0, 0.0}, {0.0, 3.0, 1.0}});
  const std::vector<double> y = {5.0, 5.0, 7.0};
  auto model = fit_multinomial_nb({.alpha = 1.0}, x, y);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->class_counts, (std::vector<double>{2.0, 1.0}));
  EXPECT_DOUBLE_EQ(model->feature_counts(0, 0), 3.0);
  // Label 5 has feature totals 3, 1, 1, and adding alpha to each gives (3 + 1) / (5 + 3). Label 7
  // has 0, 3, 1, so its feature 1 gives (3 + 1) / (4 + 3).
  EXPECT_DOUBLE_EQ(model->feature_log_probs(0, 0), std::log(4.0 / 8.0));
  EXPECT_DOUBLE_EQ(model->feature_log_probs(1, 1), std::log(4.0 / 7.0));
  auto labels = model->predict(rows_of({{5.0, 0.0, 0.0}, {0.0, 5.0, 0.0}}));
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (std::vector<double>{5.0, 7.0}));

  // Passing false replaces the class shares of 2/3 and 1/3 with an equal prior of 1/2 each.
  auto uniform = fit_multinomial_nb({.alpha = 1.0}, x, y, false);
  ASSERT_TRUE(uniform);
  EXPECT_DOUBLE_EQ(uniform->class_log_priors[1], -std::log(2.0));
}

TEST(NaiveBayesTest, MultinomialAlphaChecks) {
  const Matrix x = rows_of({{1.0}, {2.0}});
  const std::vector<double> y = {0.0, 1.0};
  auto negative = fit_multinomial_nb({.alpha = -0.1}, x, y);
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().message(), "invalid parameter `alpha`: must be >= 0");
  EXPECT_TRUE(fit_multinomial_nb({.alpha = 0.0}, x, y));
  EXPECT_TRUE(fit_multinomial_nb({.alpha = std::nan("")}, x, y));
}

TEST(NaiveBayesTest, AlphaZeroOnAFeatureAClassNeverShows) {
  // Class 0 never shows feature 1: its log-probability is -inf, which a row without the
  // feature must not turn into NaN (0 · -inf) and so lose class 0 everywhere.
  const Matrix x = rows_of({{1.0, 0.0, 2.0}, {2.0, 0.0, 1.0}, {0.0, 0.0, 3.0}, {3.0, 1.0, 0.0}});
  const std::vector<double> y = {0.0, 0.0, 1.0, 1.0};
  auto multinomial = fit_multinomial_nb({.alpha = 0.0}, x, y);
  ASSERT_TRUE(multinomial);
  // Label 0 has totals 3, 0, 3 and label 1 has 3, 1, 3. Feature 0 alone favours label 0, 3/6
  // against 3/7; once feature 1 shows up, label 0 is at -inf and label 1 wins.
  EXPECT_EQ(*multinomial->predict(rows_of({{1.0, 0.0, 0.0}, {0.0, 5.0, 0.0}, {1.0, 1.0, 1.0}})),
            (std::vector<double>{0.0, 1.0, 1.0}));
  // Bernoulli scores absent features too. Feature 0 is on in both rows of label 0, so its chance
  // of being off is 0, and that -inf term must likewise drop out when the feature is on.
  auto bernoulli = fit_bernoulli_nb(0.0, 0.0, x, y);
  ASSERT_TRUE(bernoulli);
  EXPECT_EQ(*bernoulli->predict(rows_of({{1.0, 0.0, 1.0}, {1.0, 1.0, 0.0}})), (std::vector<double>{0.0, 1.0}));
}

TEST(NaiveBayesTest, BernoulliThresholdIsStrict) {
  const Matrix x = rows_of({{0.0, 1e-12}, {0.0, 1.0}, {1.0, 0.0}});
  const std::vector<double> y = {0.0, 0.0, 1.0};
  auto model = fit_bernoulli_nb(1.0, 0.0, x, y);
  ASSERT_TRUE(model);
  EXPECT_DOUBLE_EQ(model->feature_counts(0, 0), 0.0);
  // 1e-12 is above the threshold of 0 and counts as 1, while an exact 0.0 does not. With alpha 1,
  // the two rows of label 0 give (2 + 1) / (2 + 2).
  EXPECT_DOUBLE_EQ(model->feature_counts(0, 1), 2.0);
  EXPECT_DOUBLE_EQ(model->feature_log_probs(0, 1), std::log(3.0 / 4.0));
  auto labels = model->predict(rows_of({{0.0, 0.5}, {3.0, 0.0}}));
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (std::vector<double>{0.0, 1.0}));

  // Without a threshold the values are counted as given.
  auto raw = fit_bernoulli_nb(1.0, std::nullopt, x, y);
  ASSERT_TRUE(raw);
  EXPECT_DOUBLE_EQ(raw->feature_counts(0, 1), 1.0 + 1e-12);
}

TEST(NaiveBayesTest, TiesGoToTheSmallestLabelAndOneClassIsAccepted) {
  // Mirror-image classes: the midpoint scores equally for both.
  const Matrix x = rows_of({{-1.0}, {-3.0}, {1.0}, {3.0}});
  auto model = fit_gaussian_nb({}, x, std::vector<double>{4.0, 4.0, 9.0, 9.0});
  ASSERT_TRUE(model);
  EXPECT_EQ(*model->predict(rows_of({{0.0}})), std::vector<double>{4.0});

  auto single = fit_bernoulli_nb(1.0, 0.0, x, std::vector<double>{-3.0, -3.0, -3.0, -3.0});
  ASSERT_TRUE(single);
  EXPECT_EQ(*single->predict(rows_of({{5.0}, {-5.0}})), (std::vector<double>{-3.0, -3.0}));
}

TEST(NaiveBayesTest, ErrorsOfEveryModel) {
  const Matrix x = rows_of({{1.0, 2.0}, {2.0, 1.0}});
  const std::vector<double> y = {0.0, 1.0};
  auto gaussian = fit_gaussian_nb({}, x, y);
  auto multinomial = fit_multinomial_nb({}, x, y);
  auto bernoulli = fit_bernoulli_nb(1.0, 0.0, x, y);
  ASSERT_TRUE(gaussian && multinomial && bernoulli);
  const core::FittedModel* models[] = {&*gaussian, &*multinomial, &*bernoulli};
  // empty has the right width, so it is a valid query with an empty answer and not an error.
  const Matrix wide(1, 3), empty(0, 2);
  for (const auto* model : models) {
    auto wrong = model->predict(wide);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "dimension mismatch: expected 2 features, got 3 features");
    auto none = model->predict(empty);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
  }
  const std::vector<double> short_y = {0.0};
  EXPECT_EQ(fit_gaussian_nb({}, x, short_y).error().message(),
            "dimension mismatch: expected X has 2 samples, got y has 1 samples");
  // Rows and labels agree at 0 here, so the length check passes and the empty-data check answers.
  EXPECT_EQ(fit_multinomial_nb({}, Matrix(0, 2), std::vector<double>{}).error().message(),
            "invalid input: X has 0 samples");
}

TEST(NaiveBayesTest, ThroughTheEstimatorContract) {
  // Each label uses its own column and no value is negative, so the data suits counts, on/off
  // features and Gaussians alike.
  const Matrix x = rows_of({{0.0, 3.0}, {0.0, 4.0}, {5.0, 0.0}, {6.0, 0.0}});
  const std::vector<double> y = {1.0, 1.0, 2.0, 2.0};
  const std::unique_ptr<core::Estimator> estimators[] = {std::make_unique<GaussianNB>(),
                                                         std::make_unique<MultinomialNB>(),
                                                         std::make_unique<BernoulliNB>()};
  for (const auto& estimator : estimators) {
    auto fitted = estimator->fit(x, y, {});
    ASSERT_TRUE(fitted);
    EXPECT_EQ(*(*fitted)->predict(x), y);
  }
  auto changed = BernoulliNB().with_params({{"alpha", std::int64_t{2}}, {"binarize", 3.0}});
  ASSERT_TRUE(changed);
  const auto& config = dynamic_cast<const BernoulliNB&>(**changed).config();
  EXPECT_EQ(config.alpha, 2.0);  // an Int is taken for a Float key
  // The 3.0 passed for binarize is not taken over; the threshold reads 0.0.
  EXPECT_EQ(config.binarize, 0.0);
}

}  // namespace
}  // namespace verided::ml::misc
