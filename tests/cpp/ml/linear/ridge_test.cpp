/*
 * Checks ridge regression, the leave-one-out choice of alpha and the ridge classifier against
 * answers reached by another route: ordinary least squares, a second solver, an augmented system
 * or brute-force refits. Problem supplies deterministic data, and a test that changes it changes
 * only its own copy. Ridge fits that serve as references go through the config and fit helpers,
 * and the cross-validation and classifier tests then rebuild their expected values from those
 * fits. Refusals are compared by their full message text, so rewording an error breaks these
 * tests.
 */
#include "ml/linear/ridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ml/linalg/decomposition.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/ordinary_least_squares.hpp"
#include "ml/registry/catalogue.hpp"

namespace verided::ml::linear::ridge_tests {
namespace {

using core::FitOptions;

// 30 rows, 4 columns, a noisy linear target with intercept 3.
struct Problem {
  Matrix x{30, 4};
  std::vector<double> y = std::vector<double>(30);
  Problem() {
    // No random generator is involved, so expected values are repeatable. Row 0 has x = (0, 0.1,
    // 0.2, 0.3), because the sines vanish and only the 0.1·j shift is left, and its target is 0 −
    // 0.2 + 0.1 + 3 + 0.3 = 3.2. Column 3 has no part in the target.
    for (std::size_t i = 0; i < 30; ++i) {
      for (std::size_t j = 0; j < 4; ++j) x(i, j) = std::sin(i * (j + 1) * 0.37) + 0.1 * j;
      y[i] = 1.5 * x(i, 0) - 2 * x(i, 1) + 0.5 * x(i, 2) + 3 + 0.3 * std::cos(i * 1.3);
    }
  }
};

// Takes the solver code second because nearly every call sets it, whereas RidgeConfig wants it
// after max_iter and tol. The return statement does the reordering, so a change to the field order
// of RidgeConfig must be followed there.
RidgeConfig config(double alpha, std::uint8_t solver, bool fit_intercept = true,
                   std::int64_t max_iter = 1000, double tol = 1e-4) {
  return RidgeConfig{alpha, max_iter, tol, solver, fit_intercept};
}

// Uses EXPECT rather than ASSERT because the fatal gtest macros return without a value and so do
// not compile in a function that returns a record. After a failure the caller goes on with a
// default-constructed FittedRidge. The streamed error() is evaluated only when the expectation
// fails.
FittedRidge fit(const RidgeConfig& c, MatrixView x, VectorView y, const FitOptions& o = {}) {
  auto fitted = fit_ridge(c, x, y, o);
  EXPECT_TRUE(fitted) << fitted.error().message();
  return fitted ? *fitted : FittedRidge{};
}

// Each refusal must come back as an error value with the exact message. Where a case holds two
// faults, the message also shows which check runs first.
TEST(RidgeTest, RefusesBadInputAndAlphaInOrder) {
  Problem p;
  std::vector<double> short_y(29, 0.0);
  std::vector<double> nan_x(4, 0.0);
  nan_x[2] = std::nan("");
  // Tall enough for the route whose one pass over x takes the means and checks the values.
  std::vector<double> tall_x(25'000 * 4), tall_y(25'000, 0.0);
  for (std::size_t k = 0; k < tall_x.size(); ++k) tall_x[k] = std::sin(0.1 * static_cast<double>(k));
  // The Inf sits in row 17,000, column 3, well inside the data, so a check that looks only at the
  // first rows would miss it.
  tall_x[17'000 * 4 + 3] = INFINITY;
  struct Case {
    const char* name;
    RidgeConfig config;
    MatrixView x;
    VectorView y;
    FitOptions options;
    const char* message;
  };
  // The first three cases carry two faults each: 29 targets with alpha −1, a NaN with alpha −1,
  // and an Inf with max_iter −5. The expected messages put the sample counts and the values of x
  // before the parameters. The remaining cases have one fault each, and the alpha ones use solver
  // codes 0, 1 and 2 in turn, so the alpha check may not depend on the solver.
  const Case cases[] = {
      {"sample counts", config(-1, 0), p.x, short_y, {}, "dimension mismatch: expected X has 30 samples, got y has 29 samples"},
      {"non-finite x before alpha", config(-1, 0), MatrixView::row_major(nan_x.data(), 1, 4), std::vector<double>{1.0}, {},
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {"non-finite tall x before max_iter", config(1, 0, true, -5), MatrixView::row_major(tall_x.data(), 25'000, 4),
       tall_y, {}, "invalid input: input contains Inf \u2014 scale or clip extreme values"},
      {"negative alpha", config(-1, 0), p.x, p.y, {}, "invalid parameter `alpha`: must be >= 0, got -1"},
      {"NaN alpha", config(std::nan(""), 1), p.x, p.y, {}, "invalid parameter `alpha`: must not be NaN"},
      {"infinite alpha", config(INFINITY, 2), p.x, p.y, {}, "invalid parameter `alpha`: must not be Inf"},
      {"negative max_iter", config(1, 2, true, -5), p.x, p.y, {}, "invalid parameter `max_iter`: must be >= 0, got -5"},
      {"sample weight length", config(1, 0), p.x, p.y, FitOptions{std::nullopt, std::vector<double>(3, 1.0)},
       "dimension mismatch: expected X has 30 samples, got sample_weight has 3 samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fitted = fit_ridge(c.config, c.x, c.y, c.options);
    // A fatal check, since error() is only meaningful when the fit was refused.
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
  }
}

// Tests the two ends of the alpha range. With no penalty, the ridge minimiser is the least-squares
// one. With a huge penalty, the coefficients vanish while the intercept, which is not penalised,
// goes to the mean of y.
TEST(RidgeTest, AlphaZeroIsLeastSquaresAndLargeAlphaShrinksToTheMean) {
  Problem p;
  auto ols = fit_ordinary_least_squares(LinearRegressionConfig{true}, p.x, p.y, {});
  ASSERT_TRUE(ols);
  double mean = 0.0;
  for (double v : p.y) mean += v / 30.0;
  for (std::uint8_t solver : {0, 1, 2}) {
    // The cast makes the trace print a number, since a std::uint8_t would be streamed as a
    // character.
    SCOPED_TRACE(int(solver));
    // The tight tol is for the iterative solver, code 2: stopping at the default 1e-4 could leave
    // it further from the least-squares answer than the 1e-8 allowed below.
    const auto exact = fit(config(0.0, solver, true, 1000, 1e-12), p.x, p.y);
    for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(exact.coef[j], ols->coef[j], 1e-8);
    EXPECT_NEAR(exact.intercept, ols->intercept, 1e-8);
    // For large alpha the coefficients behave like Xᵀy/alpha. With 30 rows of entries around 1,
    // dividing by 1e12 leaves them far below the 1e-9 bound, whichever solver runs.
    const auto shrunk = fit(config(1e12, solver), p.x, p.y);
    for (double c : shrunk.coef) EXPECT_NEAR(c, 0.0, 1e-9);
    EXPECT_NEAR(shrunk.intercept, mean, 1e-8);
  }
}

// For alpha > 0 the ridge objective has a single minimiser, so solvers that work differently must
// land on the same coefficients, up to rounding and the stopping tolerance.
TEST(RidgeTest, SolversAgreeAndCountTheirIterations) {
  Problem p;
  const auto svd = fit(config(0.8, 0), p.x, p.y);
  const auto lu = fit(config(0.8, 1), p.x, p.y);
  const auto cg = fit(config(0.8, 2, true, 1000, 1e-12), p.x, p.y);
  const auto cg3 = fit(config(0.8, 3, true, 1000, 1e-12), p.x, p.y);
  // Codes 0 and 1 solve directly and report zero iterations. Only the iterative codes count any.
  EXPECT_EQ(svd.n_iter, 0u);
  EXPECT_EQ(lu.n_iter, 0u);
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_NEAR(lu.coef[j], svd.coef[j], 1e-10);
    EXPECT_NEAR(cg.coef[j], svd.coef[j], 1e-9);
  }
  // Exact equality is intended: codes 2 and 3 must give bit-identical coefficients and the same
  // iteration count for the same settings.
  EXPECT_EQ(cg.coef, cg3.coef);
  EXPECT_EQ(cg.n_iter, cg3.n_iter);
  // Conjugate gradients on 4 unknowns: done in about 4 iterations.
  EXPECT_GE(cg.n_iter, 1u);
  // In exact arithmetic conjugate gradients end within as many steps as there are unknowns, here
  // 4. The bound of 6 leaves two extra steps for rounding.
  EXPECT_LE(cg.n_iter, 6u);
}

// The closed form of a tall problem, from the Gram matrix when it is well conditioned and
// from the SVD when it is not, against least squares on the augmented rows [x_c; √α·I].
TEST(RidgeTest, TallClosedFormMatchesTheAugmentedLeastSquaresAtAnyConditioning) {
  // Matches the 25,000 rows of the tall refusal case above, so the tall route is taken.
  constexpr std::size_t kRows = 25'000, kCols = 5;
  struct Case {
    const char* what;
    double alpha, collinearity;  // column 1 = column 0 + collinearity·noise
    // Applied relative to 1 + |reference|, so it acts as an absolute bound for small coefficients
    // and a relative one for large ones. The collinear case gets 1e-6 because forming a Gram
    // matrix squares the condition number and nearly equal columns magnify rounding.
    double tolerance;
    bool fit_intercept = true;
  };
  const Case cases[] = {
      {"well conditioned", 3.0, 1.0, 1e-10},
      {"well conditioned, no intercept", 3.0, 1.0, 1e-10, false},
      {"nearly collinear, tiny alpha", 1e-9, 1e-6, 1e-6},
  };
  for (const Case& c : cases) {
    Matrix x(kRows, kCols);
    std::vector<double> y(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      for (std::size_t j = 0; j < kCols; ++j) x(i, j) = std::sin(0.37 * i * (j + 1) + j) + 0.2 * j;
      // Replaces the column 1 values written by the loop above, and must come before y is
      // computed, because y reads x(i, 1). With collinearity 1e-6 the two columns differ by at
      // most 1e-6 in any row.
      x(i, 1) = x(i, 0) + c.collinearity * std::cos(2.1 * i);
      y[i] = 2 * x(i, 0) - x(i, 1) + 0.5 * x(i, 3) + 1 + 0.1 * std::sin(5.3 * i);
    }
    const auto fitted = fit(config(c.alpha, 0, c.fit_intercept), x.view(), y);
    // Reference: the (centred) rows stacked on √α·I, solved by the SVD-based lstsq.
    std::vector<double> mean(kCols, 0.0);
    double y_mean = 0.0;
    // Without an intercept the condition is false at once, so the means stay 0. The subtraction
    // below then changes nothing, and the expected intercept at the end comes out as 0 − 0 = 0.
    for (std::size_t i = 0; c.fit_intercept && i < kRows; ++i) {
      y_mean += y[i] / kRows;
      for (std::size_t j = 0; j < kCols; ++j) mean[j] += x(i, j) / kRows;
    }
    // The last kCols rows of b are not written below. They have to be zero, as each extra row asks
    // √α·w_j to be close to 0.
    Matrix a(kRows + kCols, kCols), b(kRows + kCols, 1);
    for (std::size_t i = 0; i < kRows; ++i) {
      for (std::size_t j = 0; j < kCols; ++j) a(i, j) = x(i, j) - mean[j];
      b(i, 0) = y[i] - y_mean;
    }
    // Each extra row adds (√α·w_j)² = α·w_j² to the squared error, which turns the ridge penalty
    // into ordinary rows. For α = 3 the diagonal entry is about 1.732 and contributes 3·w_j².
    for (std::size_t j = 0; j < kCols; ++j) a(kRows + j, j) = std::sqrt(c.alpha);
    const auto reference = linalg::lstsq(a.view(), b.view());
    ASSERT_TRUE(reference);
    for (std::size_t j = 0; j < kCols; ++j) {
      EXPECT_NEAR(fitted.coef[j], (*reference)(j, 0), c.tolerance * (1 + std::abs((*reference)(j, 0))))
          << c.what << " coefficient " << j;
    }
    // The intercept follows from the centring: the fitted plane passes through the means, so it
    // equals y_mean − mean·w.
    double dot = 0.0;
    for (std::size_t j = 0; j < kCols; ++j) dot += mean[j] * (*reference)(j, 0);
    EXPECT_NEAR(fitted.intercept, y_mean - dot, c.tolerance * (1 + std::abs(y_mean))) << c.what;
  }
}

// With max_iter 0 the solver stays at its zero start, and the intercept ȳ − x̄·0 is just the mean
// of y. Zero is therefore a valid max_iter, unlike the −5 refused above.
TEST(RidgeTest, ConjugateGradientsWithoutIterationsLeaveZeroCoefficients) {
  Problem p;
  const auto none = fit(config(1.0, 2, true, 0), p.x, p.y);
  EXPECT_EQ(none.coef, std::vector<double>(4, 0.0));
  EXPECT_EQ(none.n_iter, 0u);
  double mean = 0.0;
  for (double v : p.y) mean += v / 30.0;
  EXPECT_NEAR(none.intercept, mean, 1e-12);
  // A tol of 0 keeps the tolerance from ending the run early, so the count of 1 comes from the
  // max_iter cap.
  const auto one = fit(config(1.0, 3, true, 1, 0.0), p.x, p.y);
  EXPECT_EQ(one.n_iter, 1u);
}

// With more columns than rows, XᵀX is 5×5 but has rank at most 3, so least squares alone would not
// fix the coefficients. The penalty of 0.5 makes the solution unique, which is why the two solvers
// can be compared.
TEST(RidgeTest, WideProblemUsesOnlyTheSampleDirections) {
  // 3 rows, 5 columns, no intercept: w lies in the row space, w = Xᵀ(XXᵀ + αI)⁻¹y.
  Matrix x(3, 5);
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 5; ++j) x(i, j) = std::cos(1.1 * i + 0.4 * j * j);
  }
  const std::vector<double> y = {1.0, -0.5, 2.0};
  const auto svd = fit(config(0.5, 0, false), x, y);
  const auto lu = fit(config(0.5, 1, false), x, y);
  for (std::size_t j = 0; j < 5; ++j) EXPECT_NEAR(svd.coef[j], lu.coef[j], 1e-10);
  // Exact zero: without an intercept nothing may be computed into this field.
  EXPECT_EQ(svd.intercept, 0.0);
}

// A row of weight 0 must have no influence, neither on the coefficients nor on the weighted means
// behind the intercept. The fit on 30 weighted rows is compared with one on the 29 remaining rows,
// and the SVD and LU routes are compared under the same weights.
TEST(RidgeTest, ZeroWeightRemovesItsRowInterceptIncluded) {
  Problem p;
  FitOptions weighted;
  weighted.sample_weight = std::vector<double>(30, 1.0);
  (*weighted.sample_weight)[29] = 0.0;
  (*weighted.sample_weight)[0] = 2.5;
  const auto a = fit(config(0.4, 0), p.x, p.y, weighted);
  const auto b = fit(config(0.4, 1), p.x, p.y, weighted);
  for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(a.coef[j], b.coef[j], 1e-10);
  // The row removed is the last one, so the indices of the others do not shift. The weights add up
  // to 28 + 2.5 = 30.5 in both fits. An intercept that divided by the row count instead would
  // differ between 30 and 29 rows.
  Matrix kept(29, 4);
  std::vector<double> kept_y(29);
  FitOptions rest;
  rest.sample_weight = std::vector<double>(29, 1.0);
  (*rest.sample_weight)[0] = 2.5;
  for (std::size_t i = 0; i < 29; ++i) {
    for (std::size_t j = 0; j < 4; ++j) kept(i, j) = p.x(i, j);
    kept_y[i] = p.y[i];
  }
  const auto dropped = fit(config(0.4, 0), kept, kept_y, rest);
  for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(a.coef[j], dropped.coef[j], 1e-10);
  EXPECT_NEAR(a.intercept, dropped.intercept, 1e-10);
}

// Builds the estimator by its registered name and passes only alpha. The comparison with solver 0
// and an intercept therefore also holds the factory's defaults to results equal to those settings.
TEST(RidgeTest, FitsThroughTheRegistryAndChecksColumnsAtPredict) {
  Problem p;
  const auto* entry = registry::estimator_registry().find("Ridge");
  ASSERT_NE(entry, nullptr);
  auto estimator = entry->factory({{"alpha", 0.5}});
  ASSERT_TRUE(estimator);
  auto fitted = (*estimator)->fit(p.x, p.y, {});
  ASSERT_TRUE(fitted) << fitted.error().message();
  const auto direct = fit(config(0.5, 0), p.x, p.y);
  auto predicted = (*fitted)->predict(p.x);
  ASSERT_TRUE(predicted);
  // Computes the prediction for row 0 by hand as intercept + x·coef, from a fit that bypasses the
  // registry.
  double first = direct.intercept;
  for (std::size_t j = 0; j < 4; ++j) first += p.x(0, j) * direct.coef[j];
  EXPECT_NEAR((*predicted)[0], first, 1e-12);
  // Three columns against a model fitted on four: predict must return an error and not read past
  // the row.
  Matrix narrow(2, 3);
  auto refused = (*fitted)->predict(narrow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "dimension mismatch: expected 4 features, got 3 features");
}

// The closed-form leave-one-out score against refitting without each row in turn: with an
// intercept the left-out row's mean is refitted too, which the closed form must count.
TEST(RidgeCVTest, ScoresEveryCandidateByItsExactLeaveOneOutError) {
  Problem p;
  for (std::size_t i = 0; i < 30; i += 7) p.y[i] += 3.0;  // a few outliers make the choice matter
  for (bool fit_intercept : {true, false}) {
    SCOPED_TRACE(fit_intercept);
    const std::vector<double> alphas = {100.0, 0.01, 3.0, 0.3};
    std::vector<double> errors;
    for (double alpha : alphas) {
      double error = 0.0;
      for (std::size_t out = 0; out < 30; ++out) {
        Matrix x(29, 4);
        std::vector<double> y(29);
        // Here i walks the source rows and r the kept ones. With out = 2, source row 3 is stored
        // in row 2. The increment sits in the y assignment, so the x row has to be copied first.
        for (std::size_t i = 0, r = 0; i < 30; ++i) {
          if (i == out) continue;
          for (std::size_t j = 0; j < 4; ++j) x(r, j) = p.x(i, j);
          y[r++] = p.y[i];
        }
        const auto model = fit(config(alpha, 0, fit_intercept), x, y);
        double predicted = model.intercept;
        for (std::size_t j = 0; j < 4; ++j) predicted += p.x(out, j) * model.coef[j];
        error += (p.y[out] - predicted) * (p.y[out] - predicted);
      }
      errors.push_back(error / 30.0);
    }
    auto fitted = fit_ridge_cv(RidgeCVConfig{alphas, fit_intercept}, p.x, p.y);
    ASSERT_TRUE(fitted) << fitted.error().message();
    ASSERT_EQ(fitted->cv_errors.size(), alphas.size());
    for (std::size_t a = 0; a < alphas.size(); ++a) {
      // The tolerance is relative to the brute-force error. The alphas are deliberately not
      // sorted, so this also checks that cv_errors follows the order of the list.
      EXPECT_NEAR(fitted->cv_errors[a], errors[a], 1e-10 * errors[a]) << alphas[a];
    }
    const auto best = std::min_element(errors.begin(), errors.end()) - errors.begin();
    EXPECT_EQ(fitted->alpha, alphas[best]);
    const auto refit = fit(config(alphas[best], 0, fit_intercept), p.x, p.y);
    // The coefficients must equal those of a solver 0 fit on the full data bit for bit, so the
    // final model has to come from the same computation as a plain ridge fit with the chosen
    // alpha.
    EXPECT_EQ(fitted->coef, refit.coef);
    EXPECT_DOUBLE_EQ(fitted->intercept, refit.intercept);
    if (!fit_intercept) {
      EXPECT_EQ(fitted->intercept, 0.0);
    }
  }
}

// Comparisons with NaN are false, so a search that starts from a NaN error and replaces it only by
// a smaller one would stay there. The cases require that a later finite score still wins, and that
// a list with NaN scores alone yields its first alpha and not an error.
TEST(RidgeCVTest, ChoosesTheFirstStrictlySmallestErrorAndNeverANaN) {
  Problem p;
  // A zero column leaves an exactly zero singular value: alpha 0 scores 0/0.
  Matrix flat = p.x;
  for (std::size_t i = 0; i < 30; ++i) flat(i, 3) = 0.0;
  struct Case {
    const char* name;
    const Matrix* x;
    std::vector<double> alphas;
    double chosen;
    std::vector<bool> nan_errors;
  };
  const Case cases[] = {
      {"single candidate", &p.x, {1e6}, 1e6, {false}},
      {"equal errors keep the earlier", &p.x, {2.0, 0.5, 2.0, 0.5}, 0.5, {false, false, false, false}},
      {"NaN is recorded but not chosen", &flat, {0.0, 5.0}, 5.0, {true, false}},
      {"all NaN keeps the first", &flat, {0.0, 0.0}, 0.0, {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fitted = fit_ridge_cv(RidgeCVConfig{c.alphas, true}, *c.x, p.y);
    ASSERT_TRUE(fitted) << fitted.error().message();
    ASSERT_EQ(fitted->cv_errors.size(), c.alphas.size());
    for (std::size_t a = 0; a < c.alphas.size(); ++a) {
      // Compares flags and not values, as NaN is not equal to itself.
      EXPECT_EQ(std::isnan(fitted->cv_errors[a]), c.nan_errors[a]) << a;
    }
    EXPECT_EQ(fitted->alpha, c.chosen);
  }
  // Equal candidates score equally; the cv_errors follow the list order.
  auto repeated = fit_ridge_cv(RidgeCVConfig{{2.0, 0.5, 2.0, 0.5}, true}, p.x, p.y);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->cv_errors[0], repeated->cv_errors[2]);
  auto reordered = fit_ridge_cv(RidgeCVConfig{{1.0, 0.1, 10.0}, true}, p.x, p.y);
  auto listed = fit_ridge_cv(RidgeCVConfig{{10.0, 0.1, 1.0}, true}, p.x, p.y);
  // The second list is the first one reversed, so index 0 of one matches index 2 of the other.
  // Exact equality means a score may not depend on its position or on the other candidates.
  ASSERT_TRUE(reordered && listed);
  EXPECT_EQ(reordered->cv_errors[0], listed->cv_errors[2]);
  EXPECT_EQ(reordered->cv_errors[2], listed->cv_errors[0]);
  EXPECT_EQ(reordered->alpha, listed->alpha);
}

TEST(RidgeCVTest, ALeverageOfOneDividesByTheCapNotByZero) {
  // Four rows, four independent columns, no intercept, alpha 0: every row is fitted exactly
  // and has leverage 1, so each residual is rounding noise over about 1e-15.
  Matrix x(4, 4);
  // The diagonal is at least 1.9 and the other three entries of a row add up to at most 0.3, so
  // the matrix is strictly diagonally dominant and therefore invertible. That is what makes the
  // fit exact and 1 − h vanish.
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) x(i, j) = (i == j ? 2.0 : 0.0) + 0.1 * std::sin(i + 3.0 * j);
  }
  const std::vector<double> y = {1.0, -2.0, 0.5, 3.0};
  auto fitted = fit_ridge_cv(RidgeCVConfig{{0.0}, false}, x, y);
  ASSERT_TRUE(fitted);
  // Only finiteness is required, because the value itself is rounding noise divided by a tiny cap.
  EXPECT_TRUE(std::isfinite(fitted->cv_errors[0])) << fitted->cv_errors[0];
}

TEST(RidgeCVTest, RefusesInputsThenAnEmptyListAndChecksColumnsAtPredict) {
  Problem p;
  std::vector<double> nan_x = {1.0, std::nan("")};
  struct Case {
    const char* name;
    std::vector<double> alphas;
    MatrixView x;
    VectorView y;
    const char* message;
  };
  const std::vector<double> two = {1.0, 2.0};
  // The alpha list is empty in all three cases. The first two still report the sample counts and
  // the NaN, which places both checks before the one on the list.
  const Case cases[] = {
      {"sample counts first", {}, p.x, two, "dimension mismatch: expected X has 30 samples, got y has 2 samples"},
      {"NaN before the list", {}, MatrixView::row_major(nan_x.data(), 2, 1), two,
       "invalid input: input contains NaN \u2014 preprocess with imputation or removal"},
      {"empty list", {}, p.x, p.y, "invalid parameter `alphas`: must have at least one alpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = fit_ridge_cv(RidgeCVConfig{c.alphas, true}, c.x, c.y);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.message);
  }
  // Candidates are taken as given: a negative one is scored, not refused.
  auto negative = fit_ridge_cv(RidgeCVConfig{{-0.5, 1.0}, true}, p.x, p.y);
  ASSERT_TRUE(negative) << negative.error().message();
  EXPECT_EQ(negative->cv_errors.size(), 2u);

  RidgeCV estimator(RidgeCVConfig{{0.1, 1.0}, true});
  auto model = estimator.fit(p.x, p.y, {});
  ASSERT_TRUE(model);
  // No rows is a valid request as long as the column count fits: the result is an empty vector and
  // not an error.
  EXPECT_TRUE((*model)->predict(Matrix(0, 4))->empty());
  auto wrong = (*model)->predict(Matrix(2, 5));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "dimension mismatch: expected 4 features, got 5 features");
}

// Two classes share one column of coefficients, while three classes get one row each. The labels 2
// and 7 show that arbitrary numbers are accepted and mapped to ±1 internally.
TEST(RidgeClassifierTest, OneColumnForTwoClassesOneRowPerClassOtherwise) {
  Problem p;
  std::vector<double> two(30), three(30);
  for (std::size_t i = 0; i < 30; ++i) {
    two[i] = p.x(i, 0) > 0.2 ? 7.0 : 2.0;
    three[i] = p.x(i, 1) < -0.3 ? 1.0 : (p.x(i, 1) < 0.4 ? 2.0 : 3.0);
  }
  auto binary = fit_ridge_classifier(RidgeClassifierConfig{0.1, 0, true}, p.x, two);
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->coef.rows(), 1u);
  // The classes come out sorted. The parentheses around the braced vector are needed because the
  // preprocessor would otherwise split the macro argument at the comma.
  EXPECT_EQ(binary->classes, (std::vector<double>{2.0, 7.0}));
  // The single column is the ±1 ridge fit for the larger label.
  std::vector<double> target(30);
  for (std::size_t i = 0; i < 30; ++i) target[i] = two[i] == 7.0 ? 1.0 : -1.0;
  const auto column = fit(config(0.1, 0), p.x, target);
  for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(binary->coef(0, j), column.coef[j], 1e-12);

  auto multi = fit_ridge_classifier(RidgeClassifierConfig{0.1, 1, false}, p.x, three);
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->coef.rows(), 3u);
  EXPECT_EQ(multi->intercept, std::vector<double>(3, 0.0));
  auto labels = predict(*multi, p.x);
  ASSERT_TRUE(labels);
  std::size_t right = 0;
  // Adds 1 for each matching label. The classes are bands of one column and the fit has no
  // intercept, so the test asks for 20 of 30 and not for a perfect result.
  for (std::size_t i = 0; i < 30; ++i) right += (*labels)[i] == three[i];
  EXPECT_GE(right, 20u);

  auto single = fit_ridge_classifier(RidgeClassifierConfig{}, p.x, std::vector<double>(30, 4.0));
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().message(), "invalid input: y must contain at least 2 classes");
}

TEST(RidgeClassifierTest, RefusalsComeInOrder) {
  Problem p;
  std::vector<double> labels(30);
  for (std::size_t i = 0; i < 30; ++i) labels[i] = i % 3;
  struct Case {
    const char* name;
    RidgeClassifierConfig config;
    MatrixView x;
    VectorView y;
    FitOptions options;
    const char* message;
  };
  const std::vector<double> one_label = {5.0};
  // The single sample is refused for its lack of classes. The other two cases have valid labels
  // and reach the alpha and weight checks with the same messages a plain ridge fit gives.
  const Case cases[] = {
      {"one sample", {}, MatrixView::row_major(p.x.values().data(), 1, 4), one_label, {},
       "invalid input: y must contain at least 2 classes"},
      {"negative alpha at the first ridge fit", {-1.0, 0, true}, p.x, labels, {},
       "invalid parameter `alpha`: must be >= 0, got -1"},
      {"weights of another length", {}, p.x, labels, FitOptions{std::nullopt, std::vector<double>(4, 1.0)},
       "dimension mismatch: expected X has 30 samples, got sample_weight has 4 samples"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = RidgeClassifier(c.config).fit(c.x, c.y, c.options);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.message);
  }
}

TEST(RidgeClassifierTest, SampleWeightsWeighEveryColumnAndLabelsMatchWithinTolerance) {
  Problem p;
  std::vector<double> y(30);
  for (std::size_t i = 0; i < 30; ++i) y[i] = p.x(i, 2) > 0.1 ? 7.0 : (p.x(i, 0) > 0.0 ? 5.0 : 2.0);
  FitOptions weighted;
  weighted.sample_weight = std::vector<double>(30);
  for (std::size_t i = 0; i < 30; ++i) (*weighted.sample_weight)[i] = 0.5 + (i % 4);
  auto fitted = fit_ridge_classifier(RidgeClassifierConfig{0.7, 0, true}, p.x, y, weighted);
  ASSERT_TRUE(fitted) << fitted.error().message();
  ASSERT_EQ(fitted->classes, (std::vector<double>{2.0, 5.0, 7.0}));
  // Rebuilds each class's problem by hand: target 1 for its own label, −1 for the others, and the
  // same sample weights in each. Weights applied to only some of the classes would show up here.
  for (std::size_t c = 0; c < 3; ++c) {
    std::vector<double> target(30);
    for (std::size_t i = 0; i < 30; ++i) target[i] = y[i] == fitted->classes[c] ? 1.0 : -1.0;
    const auto column = fit(config(0.7, 0), p.x, target, weighted);
    for (std::size_t j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(fitted->coef(c, j), column.coef[j]);
    EXPECT_DOUBLE_EQ(fitted->intercept[c], column.intercept);
  }
  auto labels = predict(*fitted, p.x);
  ASSERT_TRUE(labels);
  for (double label : *labels) EXPECT_TRUE(label == 2.0 || label == 5.0 || label == 7.0) << label;

  // Labels 0 and 1e-16 stay two classes, but lie within the target tolerance of each other:
  // every sample is a positive of classes[1], which then wins everywhere.
  std::vector<double> close(30);
  // With two classes, a single column is fitted for the larger label. As 0 and 1e-16 both count as
  // that label, the targets are all 1, so the coefficients are 0 and the intercept is 1. The
  // positive score then selects 1e-16 even for the fifteen samples labelled 0.
  for (std::size_t i = 0; i < 30; ++i) close[i] = i % 2 ? 1e-16 : 0.0;
  auto near = fit_ridge_classifier(RidgeClassifierConfig{}, p.x, close);
  ASSERT_TRUE(near);
  EXPECT_EQ(near->classes, (std::vector<double>{0.0, 1e-16}));
  for (std::size_t j = 0; j < 4; ++j) EXPECT_NEAR(near->coef(0, j), 0.0, 1e-12);
  EXPECT_NEAR(near->intercept[0], 1.0, 1e-12);
  auto all_positive = predict(*near, p.x);
  ASSERT_TRUE(all_positive);
  EXPECT_EQ(*all_positive, std::vector<double>(30, 1e-16));
}

TEST(RidgeClassifierTest, UncheckedNaNLabelsDoNotBreakTheClassList) {
  // Labels are not scanned: NaNs among them go last as one class, the numbers stay sorted
  // and distinct.
  Problem p;
  std::vector<double> y(30);
  // Eight rows (1, 5, …, 29) become NaN and the rest take i mod 3. Sorting with a plain < is
  // undefined when NaNs are present, and comparing with == would keep eight separate NaN classes,
  // so the class list needs its own handling to end with four entries.
  for (std::size_t i = 0; i < 30; ++i) y[i] = i % 4 == 1 ? std::nan("") : static_cast<double>((i * 7) % 3);
  auto fitted = fit_ridge_classifier(RidgeClassifierConfig{}, p.x, y);
  ASSERT_TRUE(fitted) << fitted.error().message();
  ASSERT_EQ(fitted->classes.size(), 4u);
  // Leaves out the last entry, because a vector comparison that includes a NaN is false even for
  // identical contents.
  EXPECT_EQ(std::vector<double>(fitted->classes.begin(), fitted->classes.end() - 1),
            (std::vector<double>{0.0, 1.0, 2.0}));
  EXPECT_TRUE(std::isnan(fitted->classes.back()));
}

}  // namespace
}  // namespace verided::ml::linear::ridge_tests
