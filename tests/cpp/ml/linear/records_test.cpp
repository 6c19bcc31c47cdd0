#include "ml/linear/records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace verided::ml::linear {
namespace {

Matrix score_rows(std::size_t rows, std::size_t cols, std::vector<double> values) {
  Matrix m(rows, cols);
  std::copy(values.begin(), values.end(), m.values().begin());
  return m;
}

TEST(LinearPredictionTest, RegressorsAddTheInterceptGlmsClampTheLinearPredictor) {
  const FittedRidge ridge{{2.0, -1.0}, 0.5, 2, 0};
  auto y = predict(ridge, score_rows(2, 2, {1, 1, 3, 0}));
  ASSERT_TRUE(y);
  EXPECT_EQ(*y, (std::vector<double>{1.5, 6.5}));

  const FittedGlm glm{{1.0}, 0.0, 3, 1};
  auto mu = predict(glm, score_rows(4, 1, {1000, -1000, 0, 1}));
  ASSERT_TRUE(mu);
  EXPECT_EQ(*mu, (std::vector<double>{std::exp(30.0), std::exp(-30.0), 1.0, std::exp(1.0)}));

  auto wrong = predict(FittedElasticNet{{1, 2, 3}, 0, 0, 3}, Matrix(1, 2));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), MlError::shape_mismatch("3 features", "2 features"));
}

TEST(LinearPredictionTest, TwoClassRuleTakesTheSecondClassAboveZero) {
  // A score of 0 is the tie: the first class, as the reference's score > 0 rule gives.
  const LinearDecision binary{score_rows(1, 1, {1.0}), {0.0}, {-1.0, 4.0}, 1};
  auto labels = predict(binary, score_rows(4, 1, {0.0, 2.0, -0.5, std::nan("")}));
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (std::vector<double>{-1.0, 4.0, -1.0, -1.0}));
}

TEST(LinearPredictionTest, LargestScoreTiesGoToTheFirstColumnAndNaNsFollowTheScan) {
  const std::vector<double> classes = {10, 20, 30};
  struct Case {
    std::vector<double> scores;
    double label;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {{1, 0, 1}, 10},      // a tie between columns 0 and 2
      {{3, 1, 2}, 10},
      {{nan, 1, 0}, 20},    // a NaN best is replaced by the next column
      {{5, nan, 1}, 30},    // ... and replaced in turn
      {{1, 2, nan}, 30},    // a NaN in the last column is selected
  };
  for (const auto& c : cases) {
    EXPECT_EQ(labels_from_scores(score_rows(1, 3, c.scores), classes)[0], c.label);
  }
  // A single score column with other than two classes names the first class.
  EXPECT_EQ(labels_from_scores(score_rows(2, 1, {-5, 5}), classes), (std::vector<double>{10, 10}));
}

TEST(LinearPredictionTest, DecisionScoresAreOneColumnPerCoefficientRow) {
  const LinearDecision model{score_rows(3, 2, {1, 0, 0, 1, 1, 1}), {0.0, 0.5, -3.0}, {0, 1, 2}, 2};
  auto scores = decision_scores(model, score_rows(2, 2, {2, 1, 0, 3}));
  ASSERT_TRUE(scores);
  EXPECT_EQ(*scores, score_rows(2, 3, {2, 1.5, 0, 0, 3.5, 0}));
  auto labels = predict(model, score_rows(2, 2, {2, 1, 0, 3}));
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, (std::vector<double>{0, 1}));
  EXPECT_FALSE(predict(model, Matrix(1, 3)));
}

}  // namespace
}  // namespace verided::ml::linear
