/*
 * Checks ROC and precision-recall curves, the areas derived from them, and the plain trapezoid
 * rule in auc. Tables list the exact points expected for small inputs that can be sorted by hand,
 * from the highest score down. The two curves treat ties differently: ROC merges equal scores into
 * one point, precision-recall does not. The remaining tests cover non-contiguous views, error
 * messages and their order, and NaN scores.
 */
#include "ml/metrics/curves.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace verided::ml::metrics {
namespace {

using V = std::vector<double>;
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RocCurveTest, OnePointPerScoreGroupFromTheOriginToTheCorner) {
  struct Case {
    const char* what;
    V y_true, y_score;
    double pos_label;
    V fpr, tpr, thresholds;
    double area;
  };
  // In the first case the sorted labels are 1, 0, 1, 0. Each positive moves the curve up by 1/2
  // and each negative moves it right by 1/2, which gives the listed points. The leading infinite
  // threshold belongs to the origin, where nothing is predicted positive.
  const Case cases[] = {
      {"distinct scores", {0, 0, 1, 1}, {0.1, 0.4, 0.35, 0.8}, 1.0,
       {0, 0, 0.5, 0.5, 1}, {0, 0.5, 0.5, 1, 1}, {kInf, 0.8, 0.4, 0.35, 0.1}, 0.75},
      {"one tie group", {0, 1}, {0.5, 0.5}, 1.0, {0, 1}, {0, 1}, {kInf, 0.5}, 0.5},
      // Only equal scores are one group: a score one rounding step below another is its own
      // point (probabilities near 0 differ by less than any fixed gap); collinear points stay.
      {"near ties and collinear points", {1, 0, 1, 1, 0, 0}, {0.9, 0.9 - 1e-16, 0.7, 0.6, 0.5, 0.4},
       1.0, {0, 0, 1.0 / 3, 1.0 / 3, 1.0 / 3, 2.0 / 3, 1}, {0, 1.0 / 3, 1.0 / 3, 2.0 / 3, 1, 1, 1},
       {kInf, 0.9, 0.9 - 1e-16, 0.7, 0.6, 0.5, 0.4}, 7.0 / 9.0},
      {"tiny distinct probabilities", {1, 0, 1, 0}, {1e-20, 3e-20, 2e-30, 1e-30}, 1.0,
       {0, 0.5, 0.5, 0.5, 1}, {0, 0, 0.5, 1, 1}, {kInf, 3e-20, 1e-20, 2e-30, 1e-30}, 0.5},
      // The positive label is matched within 1e-10; everything else is negative.
      {"labels -1 and 2, positive 2", {2, -1, 2.00000000001, -1}, {3, 2, 1, 0}, 2.0,
       {0, 0, 0.5, 0.5, 1}, {0, 0.5, 0.5, 1, 1}, {kInf, 3, 2, 1, 0}, 0.75},
  };
  for (const Case& c : cases) {
    auto curve = roc_curve(c.y_true, c.y_score, c.pos_label);
    // Must stop the test on failure, since the lines below dereference the curve.
    ASSERT_TRUE(curve) << c.what << ": " << curve.error().message();
    // Thresholds are copies of input scores, so they are compared exactly, and infinity compares
    // equal to itself. The rates are quotients and get a few rounding steps of slack.
    EXPECT_EQ(curve->thresholds, c.thresholds) << c.what;
    // Equal sizes are required before the loop, which indexes both vectors by the expected length.
    ASSERT_EQ(curve->fpr.size(), c.fpr.size()) << c.what;
    for (std::size_t i = 0; i < c.fpr.size(); ++i) {
      EXPECT_DOUBLE_EQ(curve->fpr[i], c.fpr[i]) << c.what << " point " << i;
      EXPECT_DOUBLE_EQ(curve->tpr[i], c.tpr[i]) << c.what << " point " << i;
    }
    // roc_auc_score is called without a positive label, so the area is compared only where that
    // label is 1.
    if (c.pos_label == 1.0) {
      auto area = roc_auc_score(c.y_true, c.y_score);
      ASSERT_TRUE(area) << c.what;
      EXPECT_DOUBLE_EQ(*area, c.area) << c.what;
    }
  }
}

TEST(RocCurveTest, StridedViewsAreReadInPlace) {
  // y_true and the scores interleaved in one buffer, the scores read backwards.
  const V buffer = {0, 0.1, 0, 0.4, 1, 0.35, 1, 0.8};
  // The arguments are first element, count and stride in elements. This view reads indices 0, 2, 4
  // and 6, which are the labels 0, 0, 1, 1.
  VectorView y_true(buffer.data(), 4, 2);
  // A negative stride starts at the last score and walks back over indices 7, 5, 3 and 1, giving
  // 0.8, 0.35, 0.4 and 0.1. The labels are reversed to match, so the pairs and the area are those
  // of the first ROC case.
  VectorView reversed_scores(buffer.data() + 7, 4, -2);
  const V y_true_for_reversed = {1, 1, 0, 0};
  auto area = roc_auc_score(y_true_for_reversed, reversed_scores);
  ASSERT_TRUE(area);
  EXPECT_DOUBLE_EQ(*area, 0.75);
  auto again = roc_auc_score(y_true, VectorView(buffer.data() + 1, 4, 2));
  ASSERT_TRUE(again);
  EXPECT_DOUBLE_EQ(*again, 0.75);
}

TEST(PrecisionRecallCurveTest, OnePointPerSampleAfterTheLeadingPoint) {
  struct Case {
    const char* what;
    V y_true, y_score;
    // Precision and recall hold one entry more than thresholds: the leading point (precision 1,
    // recall 0) has no score of its own.
    V precision, recall, thresholds;
    double average_precision;
  };
  // In the tie case the negative comes first, so precision runs 0/1, 1/2, 2/3 while recall runs 0,
  // 1/2, 1. Average precision sums each rise in recall times the precision there: 0.5·0.5 +
  // 0.5·2/3. There is no interpolation between points.
  const Case cases[] = {
      {"two samples", {1, 0}, {0.9, 0.1}, {1, 1, 0.5}, {0, 1, 1}, {0.9, 0.1}, 1.0},
      // Equal scores are not merged: each sample is its own point, in input order.
      {"a tie", {0, 1, 1}, {0.5, 0.5, 0.2}, {1, 0, 0.5, 2.0 / 3}, {0, 0, 0.5, 1},
       {0.5, 0.5, 0.2}, 0.5 * 0.5 + 0.5 * (2.0 / 3)},
      // The positive label is 1: -1 is the negative class.
      {"labels -1 and 1", {-1, 1, 1}, {3, 2, 1}, {1, 0, 0.5, 2.0 / 3}, {0, 0, 0.5, 1},
       {3, 2, 1}, 0.5 * 0.5 + 0.5 * (2.0 / 3)},
  };
  for (const Case& c : cases) {
    auto curve = precision_recall_curve(c.y_true, c.y_score);
    ASSERT_TRUE(curve) << c.what << ": " << curve.error().message();
    EXPECT_EQ(curve->thresholds, c.thresholds) << c.what;
    ASSERT_EQ(curve->precision.size(), c.precision.size()) << c.what;
    for (std::size_t i = 0; i < c.precision.size(); ++i) {
      EXPECT_DOUBLE_EQ(curve->precision[i], c.precision[i]) << c.what << " point " << i;
      EXPECT_DOUBLE_EQ(curve->recall[i], c.recall[i]) << c.what << " point " << i;
    }
    auto ap = average_precision_score(c.y_true, c.y_score);
    ASSERT_TRUE(ap) << c.what;
    EXPECT_DOUBLE_EQ(*ap, c.average_precision) << c.what;
  }
}

TEST(RankingMeasuresTest, AreaTakesTheGivenOrder) {
  // The points are not sorted by x. Going from 1 to 0 gives a width of −1, so the area is
  // negative.
  auto backwards = auc(V{1, 0}, V{1, 1});
  ASSERT_TRUE(backwards);
  EXPECT_EQ(*backwards, -1.0);
  // The pieces are 0.5·(0 + 1)/2 = 0.25 and 1.5·1 = 1.5.
  auto trapezoid = auc(V{0, 0.5, 2}, V{0, 1, 1});
  ASSERT_TRUE(trapezoid);
  EXPECT_EQ(*trapezoid, 1.75);
}

TEST(RankingMeasuresTest, Errors) {
  using Measure = Result<double, MlError> (*)(VectorView, VectorView);
  struct Case {
    const char* what;
    Measure measure;
    V a, b;
    const char* message;
  };
  // Errors raised while building a curve pass through the area functions unchanged. Both classes
  // are needed for ROC because each rate divides by the size of its class; precision-recall needs
  // only positives. Lengths are compared before emptiness, so an empty y_true beside one score is
  // a mismatch.
  const Case cases[] = {
      {"roc one class", roc_auc_score, {1, 1}, {0.2, 0.9},
       "invalid input: ROC curve requires both positive and negative samples"},
      {"roc no positive", roc_auc_score, {0, 0}, {0.2, 0.9},
       "invalid input: ROC curve requires both positive and negative samples"},
      {"ap no positive", average_precision_score, {0, 0}, {0.3, 0.4},
       "invalid input: precision-recall curve requires positive samples"},
      {"auc one point", auc, {0}, {1}, "invalid input: at least 2 points are required for AUC"},
      {"auc mismatch speaks of y_true", auc, {0, 1}, {1},
       "dimension mismatch: expected y_true has 2 elements, got y_score has 1 elements"},
      {"roc mismatch", roc_auc_score, {0, 1}, {0.1, 0.2, 0.3},
       "dimension mismatch: expected y_true has 2 elements, got y_score has 3 elements"},
      {"ap mismatch before emptiness", average_precision_score, {}, {0.1},
       "dimension mismatch: expected y_true has 0 elements, got y_score has 1 elements"},
      {"roc empty", roc_auc_score, {}, {}, "invalid input: input arrays are empty"},
      {"ap empty", average_precision_score, {}, {}, "invalid input: input arrays are empty"},
  };
  for (const Case& c : cases) {
    auto r = c.measure(c.a, c.b);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
  }
}

// NaN has no place in an ordering, so only success is required here and no particular area is
// pinned.
TEST(RankingMeasuresTest, NanScoresStillGiveAValue) {
  auto roc = roc_auc_score(V{0, 1, 0, 1}, V{std::nan(""), 0.3, 0.2, std::nan("")});
  EXPECT_TRUE(roc);
  auto ap = average_precision_score(V{0, 1, 1}, V{std::nan(""), 0.3, std::nan("")});
  EXPECT_TRUE(ap);
}

}  // namespace
}  // namespace verided::ml::metrics
