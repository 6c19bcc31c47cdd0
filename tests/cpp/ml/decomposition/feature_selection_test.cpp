#include "ml/decomposition/feature_selection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "decomposition_test_support.hpp"

namespace verided::ml::decomposition {
namespace {

using testing::error_text;
using testing::rows_of;

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SelectKBest, OrderTiesAndAscendingSelection) {
  // Column 0 separates the classes weakly, column 1 strongly, column 2 in between; column
  // 3 repeats column 2 (a tie that goes to the lower index).
  const Matrix x = rows_of(6, 4, {0.1, 0, 0.0, 0.0,  //
                                  0.3, 0, 0.5, 0.5,  //
                                  0.2, 1, 0.2, 0.2,  //
                                  0.4, 5, 1.5, 1.5,  //
                                  0.2, 6, 1.0, 1.0,  //
                                  0.1, 5, 2.0, 2.0});
  const std::vector<double> y = {0, 0, 0, 1.2, 1.9, 1};  // 1.2 and 1.9 are class 1
  auto best_two = SelectKBest{.k = 2}.fit(x, y);
  ASSERT_TRUE(best_two) << error_text(best_two);
  EXPECT_EQ(best_two->selected, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(best_two->scores[2], best_two->scores[3]);
  auto all = SelectKBest{.k = 4}.fit(x, y);
  EXPECT_EQ(all->selected, (std::vector<std::size_t>{0, 1, 2, 3}));
  auto kept = SelectKBest::transform(*best_two, x);
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)(3, 0), 5.0);
  EXPECT_EQ((*kept)(3, 1), 1.5);
  EXPECT_EQ(error_text(SelectKBest::transform(*best_two, Matrix(1, 3))),
            "dimension mismatch: expected 4 features, got 3 features");
}

TEST(SelectKBest, DegenerateStatistics) {
  // Constant within each class, different between them: infinite F.
  const Matrix x = rows_of(4, 2, {1, 3, 1, 4, 2, 3, 2, 4});
  auto classif = f_classif(x, std::vector<double>{0, 0, 1, 1});
  ASSERT_TRUE(classif);
  EXPECT_EQ(classif->scores[0], kInf);
  EXPECT_EQ(classif->pvalues[0], 0.0);
  // Labels one integer apart stay two classes; a single label is refused.
  auto own = f_classif(rows_of(2, 1, {5, 5}), std::vector<double>{0.2, 0.2});
  EXPECT_EQ(error_text(own), "invalid input: f_classif requires at least 2 classes");
  auto fractional = f_classif(rows_of(4, 1, {1, 1, 3, 3}), std::vector<double>{0.2, 0.2, 0.7, 0.7});
  ASSERT_TRUE(fractional);
  EXPECT_EQ(fractional->scores[0], kInf);
  // Every sample its own class, and equal class means: 0 with p 1.
  auto distinct = f_classif(rows_of(2, 1, {5, 5}), std::vector<double>{0, 1});
  EXPECT_EQ(distinct->scores[0], 0.0);
  EXPECT_EQ(distinct->pvalues[0], 1.0);
  // Regression: a proportional feature, a constant one, a constant target.
  const Matrix xr = rows_of(4, 2, {1, 7, 2, 7, 3, 7, 4, 7});
  auto regression = f_regression(xr, std::vector<double>{2, 4, 6, 8});
  ASSERT_TRUE(regression);
  EXPECT_NEAR(regression->scores[0], 2e15, 2e15 * 1e-6);
  EXPECT_LT(regression->pvalues[0], 1e-10);
  EXPECT_EQ(regression->scores[1], 0.0);
  EXPECT_EQ(regression->pvalues[1], 1.0);
  auto flat = f_regression(xr, std::vector<double>{3, 3, 3, 3});
  EXPECT_EQ(flat->scores, (std::vector<double>{0, 0}));
  EXPECT_EQ(flat->pvalues, (std::vector<double>{1, 1}));
  EXPECT_TRUE(f_regression(rows_of(3, 1, {1, 2, 4}), std::vector<double>{1, 2, 3}));
  // A NaN or an infinity is no spread to divide by: the column scores NaN, p 1.
  const double nan = std::nan("");
  const Matrix holes = rows_of(4, 2, {nan, 1, 2, kInf, 3, 2, 4, 5});
  for (auto tested : {f_classif(holes, std::vector<double>{0, 0, 1, 1}),
                      f_regression(holes, std::vector<double>{1, 2, 3, 5})}) {
    ASSERT_TRUE(tested);
    EXPECT_TRUE(std::isnan(tested->scores[0]) && std::isnan(tested->scores[1]));
    EXPECT_EQ(tested->pvalues, (std::vector<double>{1, 1}));
  }
  // chi2: a zero column has no expected counts.
  auto zero = chi2(rows_of(3, 2, {0, 1, 0, 2, 0, 3}), std::vector<double>{0, 1, 1});
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->scores[0], 0.0);
  EXPECT_EQ(zero->pvalues[0], 1.0);
  EXPECT_TRUE(chi2(rows_of(2, 1, {-0.0, 1}), std::vector<double>{0, 1}));
}

TEST(SelectKBest, Refusals) {
  const Matrix x = rows_of(2, 2, {1, 2, 3, 4});
  const std::vector<double> y2 = {0, 1};
  struct Case {
    SelectKBest config;
    Matrix x;
    std::vector<double> y;
    const char* text;
  };
  const Case cases[] = {
      {{.k = 0}, x, {0}, "invalid parameter `k`: must be >= 1"},
      {{.k = 3}, x, {0}, "invalid parameter `k`: must be <= n_features (2), got 3"},
      {{.k = 1}, x, {0}, "dimension mismatch: expected X has 2 samples, got y has 1 samples"},
      {{.k = 1}, x, {1, 1}, "invalid input: f_classif requires at least 2 classes"},
      {{.k = 1, .score_func = ScoreFunc::FRegression},
       x,
       y2,
       "invalid input: f_regression requires at least 3 samples"},
      {{.k = 1, .score_func = ScoreFunc::Chi2},
       rows_of(2, 2, {1, -0.5, 0, 0}),
       y2,
       "invalid input: negative values in chi2 input — this is not supported"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.config.fit(c.x, c.y)), c.text);
  EXPECT_EQ(feature_selection::score_func_from_name("chi2"), ScoreFunc::Chi2);
  EXPECT_EQ(feature_selection::score_func_from_name("anova"), std::nullopt);
}

}  // namespace
}  // namespace verided::ml::decomposition
