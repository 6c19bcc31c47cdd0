/*
 * Checks classification metrics on label vectors, scores and probabilities. Two tests compare
 * larger samples with reference values, and the others pin what happens with NaN labels, undefined
 * ratios, labels that differ by rounding, and bad lengths. Metrics return a result holding a
 * double or an error: successful ones pass through the ok helper, while refusals are read from
 * error() directly. The confusion matrix is tested on its label list and its counts, which are
 * stored flat, row by true label and column by predicted label.
 */
#include "ml/metrics/classification.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace verided::ml::metrics {
namespace {

using V = std::vector<double>;

// Unwraps a result for use inside a comparison. A failure is reported with its message and becomes
// NaN, which makes the caller's comparison fail too instead of dereferencing an error.
double ok(const Result<double, MlError>& r) {
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : std::nan("");
}

// scikit-learn 1.9.1 on the same arrays.
TEST(ClassificationMetricsTest, MultiClassMeasuresAgreeWithScikitLearn) {
  // 8 of 12 pairs agree and each class occurs 4 times in t. Class recalls are 3/4, 2/4 and 3/4.
  const V t = {0, 1, 2, 2, 1, 0, 1, 2, 0, 0, 1, 2};
  const V p = {0, 2, 2, 2, 1, 0, 0, 2, 1, 0, 1, 1};
  EXPECT_NEAR(ok(accuracy_score(t, p)), 0.6666666666666666, 1e-15);
  EXPECT_NEAR(ok(hamming_loss(t, p)), 0.3333333333333333, 1e-15);
  EXPECT_NEAR(ok(zero_one_loss(t, p)), 0.3333333333333333, 1e-15);
  // Micro pools the classes: 8 hits over 12 + 12 − 8 = 16 gives 0.5. Macro averages 3/5, 2/6 and
  // 3/5, and Weighted gives the same number because the classes are equally frequent.
  EXPECT_NEAR(ok(jaccard_score(t, p, JaccardAverage::Micro)), 0.5, 1e-15);
  EXPECT_NEAR(ok(jaccard_score(t, p, JaccardAverage::Macro)), 0.5111111111111111, 1e-15);
  EXPECT_NEAR(ok(jaccard_score(t, p, JaccardAverage::Weighted)), 0.5111111111111111, 1e-15);
  EXPECT_NEAR(ok(balanced_accuracy_score(t, p, false)), 0.6666666666666666, 1e-15);
  // The adjusted form rescales so that chance is 0: (2/3 − 1/3) / (1 − 1/3) = 0.5.
  EXPECT_NEAR(ok(balanced_accuracy_score(t, p, true)), 0.49999999999999994, 1e-15);
  EXPECT_NEAR(ok(cohen_kappa_score(t, p)), 0.5, 1e-15);
  // Weights replace the counts of 1: agreement is 8.5/15.5 and chance agreement 77.75/240.25,
  // which gives 0.3323.
  const V w = {1, 2, 1, 1, 0.5, 1, 3, 1, 1, 2, 1, 1};
  EXPECT_NEAR(ok(cohen_kappa_score(t, p, VectorView(w))), 0.3323076923076923, 1e-15);
  EXPECT_NEAR(ok(matthews_corrcoef(t, p)), 0.5, 1e-15);
  auto m = confusion_matrix(t, p);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->labels, (V{0, 1, 2}));
  EXPECT_EQ(m->counts, (std::vector<std::uint64_t>{3, 1, 0, 1, 2, 1, 0, 1, 3}));
}

TEST(ClassificationMetricsTest, BinaryAndProbabilisticMeasuresAgreeWithScikitLearn) {
  // With 1 as the positive class there are 4 true positives, 2 false positives, 1 false negative
  // and 3 true negatives. So precision is 4/6, recall 4/5, F1 8/11 and Jaccard 4/7.
  const V t = {0, 1, 1, 0, 1, 1, 0, 0, 1, 0};
  const V p = {0, 1, 0, 0, 1, 1, 1, 0, 1, 1};
  EXPECT_NEAR(ok(precision_score(t, p)), 0.6666666666666666, 1e-15);
  EXPECT_NEAR(ok(recall_score(t, p)), 0.8, 1e-15);
  EXPECT_NEAR(ok(f1_score(t, p)), 0.7272727272727273, 1e-15);
  EXPECT_NEAR(ok(jaccard_score(t, p, JaccardAverage::Binary)), 0.5714285714285714, 1e-15);
  EXPECT_NEAR(ok(matthews_corrcoef(t, p)), 0.408248290463863, 1e-15);
  const V prob = {0.1, 0.9, 0.35, 0.2, 0.8, 0.7, 0.6, 0.05, 0.95, 0.55};
  EXPECT_NEAR(ok(log_loss(t, prob)), 0.38808902192485106, 1e-14);
  EXPECT_NEAR(ok(brier_score_loss(t, prob)), 0.12800000000000003, 1e-15);
  // Hinge loss reads label 0 as −1 and sums max(0, 1 − sign·decision). The six nonzero terms 0.2,
  // 1.3, 0.8, 1.4, 0.1 and 1.1 add up to 4.9, divided by 10 samples.
  const V decision = {-1.2, 0.8, -0.3, -2, 1.5, 0.2, 0.4, -0.9, 2.2, 0.1};
  EXPECT_NEAR(ok(hinge_loss(t, decision)), 0.49000000000000005, 1e-15);
}

// A NaN is no label: it is left out of the label set, its positions count in no cell, and
// a pair holding one counts for neither accuracy nor Hamming loss.
TEST(ClassificationMetricsTest, NanIsNoLabel) {
  const double nan = std::nan("");
  EXPECT_EQ(unique_labels(V{1, nan, 0}, V{nan, 2, 1}), (V{0, 1, 2}));
  // Only the first pair has a label on both sides, so one cell is filled. Label 1 still gets a row
  // and a column because it occurs beside a NaN.
  auto m = confusion_matrix(V{0, nan, 1, nan}, V{0, 1, nan, nan});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->labels, (V{0, 1}));
  EXPECT_EQ(m->counts, (std::vector<std::uint64_t>{1, 0, 0, 0}));
  // The NaN pair stays in the denominator of both measures: one match out of two here, one
  // mismatch out of two below. With NaN present the two therefore need not add up to 1.
  EXPECT_EQ(ok(accuracy_score(V{0, nan}, V{0, nan})), 0.5);
  EXPECT_EQ(ok(hamming_loss(V{0, nan}, V{1, nan})), 0.5);
  EXPECT_EQ(ok(balanced_accuracy_score(V{0, nan, 1}, V{0, nan, 1}, true)), 1.0);
}

TEST(ClassificationMetricsTest, EdgeCases) {
  // Labels are compared with a tolerance: a gap of 1e-11 is a match, 2 against 3 is not, so half
  // the pairs agree.
  EXPECT_EQ(ok(accuracy_score(V{1, 2}, V{1.00000000001, 3})), 0.5);
  EXPECT_EQ(ok(hamming_loss(V{1, 2}, V{1.00000000001, 3})), 0.5);
  EXPECT_EQ(ok(zero_one_loss(V{1, 2}, V{1.00000000001, 3})), 0.5);
  // No sample is predicted positive, so precision would be 0/0; it is defined as 0.
  EXPECT_EQ(ok(precision_score(V{0, 0}, V{0, 0})), 0.0);
  EXPECT_EQ(ok(recall_score(V{1, 0}, V{1, 0})), 1.0);
  // Precision, recall and F1 refuse unequal lengths, as every measure of (y_true, y_pred).
  using Measure = Result<double, MlError> (*)(VectorView, VectorView);
  // The length check comes first and the empty check second, for all three measures.
  for (Measure measure : {Measure{&precision_score}, Measure{&recall_score}, Measure{&f1_score}}) {
    EXPECT_EQ(measure(V{1, 0, 1}, V{1, 1}).error().message(),
              "dimension mismatch: expected y_true has 3 elements, got y_pred has 2 elements");
    EXPECT_EQ(measure(V{}, V{}).error().message(), "invalid input: y_true is empty");
  }

  auto m = confusion_matrix(V{0, 1, 2}, V{0, 2, 2});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->counts, (std::vector<std::uint64_t>{1, 0, 0, 0, 0, 1, 0, 0, 1}));
  // Given labels are kept in their order; samples outside them are ignored.
  const V only = {2, 0};
  // The order {2, 0} puts label 2 in row 0. Pairs (2, 2) and (0, 0) land on the diagonal, while
  // (1, 2) and (2, 1) are dropped because label 1 was not asked for.
  auto given = confusion_matrix(V{0, 1, 2, 2}, V{0, 2, 2, 1}, only);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->labels, only);
  EXPECT_EQ(given->counts, (std::vector<std::uint64_t>{1, 0, 0, 1}));

  // Label 2 is only predicted and has no recall, so the mean runs over classes 0 and 1: (1 + 0.5)
  // / 2.
  EXPECT_EQ(ok(balanced_accuracy_score(V{0, 0, 1, 1}, V{0, 0, 1, 2}, false)), 0.75);
  // Chance does count the predicted-only label, making it 1/3 and not 1/2: (0.75 − 1/3) / (2/3) =
  // 0.625.
  EXPECT_DOUBLE_EQ(ok(balanced_accuracy_score(V{0, 0, 1, 1}, V{0, 0, 1, 2}, true)), 0.625);
  // With a single label the correction divides by zero. Balanced accuracy and kappa then give 1
  // for full agreement, whereas the Matthews coefficient gives 0.
  EXPECT_EQ(ok(balanced_accuracy_score(V{3, 3}, V{3, 3}, true)), 1.0);
  EXPECT_EQ(ok(cohen_kappa_score(V{0, 0}, V{0, 0})), 1.0);
  EXPECT_EQ(ok(matthews_corrcoef(V{1, 1}, V{1, 1})), 0.0);
  EXPECT_EQ(ok(jaccard_score(V{0, 1}, V{0, 0}, JaccardAverage::Macro)), 0.25);
  constexpr double kEps = std::numeric_limits<double>::epsilon();
  // Probabilities are clipped to [eps, 1 − eps] before the logarithm, so a wrong certainty costs a
  // finite amount and a right one costs slightly more than 0.
  EXPECT_EQ(ok(log_loss(V{1}, V{0})), -std::log(kEps));
  EXPECT_EQ(ok(log_loss(V{1}, V{1})), -std::log(1.0 - kEps));
  // The greater of two labels is the positive class; probabilities outside [0, 1] are refused.
  EXPECT_DOUBLE_EQ(ok(brier_score_loss(V{1, 2, 1, 2}, V{0.1, 0.4, 0.35, 0.8})), 0.133125);
  EXPECT_DOUBLE_EQ(ok(log_loss(V{1, 2}, V{0.3, 0.7})), -std::log(0.7));
  EXPECT_EQ(log_loss(V{0, 1}, V{0.5, 1.5}).error().message(),
            "invalid input: y_prob contains values greater than 1: 1.5");
  EXPECT_EQ(log_loss(V{0, 1}, V{-0.5, 0.5}).error().message(),
            "invalid input: y_prob contains values lower than 0: -0.5");
  EXPECT_EQ(brier_score_loss(V{0, 1}, V{-0.5, 0.5}).error().message(),
            "invalid input: y_prob contains values less than 0: -0.5");
  EXPECT_EQ(ok(hinge_loss(V{0, 1}, V{-2, 0.5})), 0.25);
  // -0 and 0 are one label.
  EXPECT_EQ(unique_labels(V{0.0, -0.0}, V{1}).size(), 2u);
}

TEST(ClassificationMetricsTest, LengthChecksAndWeightCounts) {
  using Metric = Result<double, MlError> (*)(VectorView, VectorView);
  const Metric checked[] = {&accuracy_score, &zero_one_loss, &hamming_loss, &matthews_corrcoef,
                            &log_loss,       &brier_score_loss, &hinge_loss};
  for (Metric metric : checked) {
    // Compares whole error values, so the kind of error must match as well as the text.
    EXPECT_EQ(metric(V{1, 2, 3}, V{1, 2}).error(),
              MlError::shape_mismatch("y_true has 3 elements", "y_pred has 2 elements"));
    EXPECT_EQ(metric(V{}, V{}).error(), MlError::invalid_input("y_true is empty"));
  }
  EXPECT_FALSE(jaccard_score(V{1}, V{}, JaccardAverage::Micro));
  EXPECT_FALSE(balanced_accuracy_score(V{}, V{}, false));
  EXPECT_FALSE(confusion_matrix(V{1, 2}, V{1}));
  const V short_weights = {1};
  EXPECT_EQ(cohen_kappa_score(V{0, 1}, V{0, 1}, VectorView(short_weights)).error().message(),
            "dimension mismatch: expected y_true has 2 elements, got sample_weight has 1 elements");
}

}  // namespace
}  // namespace verided::ml::metrics
