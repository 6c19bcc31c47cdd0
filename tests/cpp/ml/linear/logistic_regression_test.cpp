/*
 * Tests logistic regression at three depths: whole fits, the loss and gradient functions under
 * them, and the L-BFGS and SAGA solvers called directly. The whole-fit tests draw their data from
 * Problem and their settings from config(), and the local fit() unwraps a result that should
 * succeed, while refusals are read from fit_logistic_regression itself. Expected numbers mostly
 * come from a second route to the same answer, such as sample weights that equal class weights,
 * rows in other units or finite differences. Each test builds its own data, so the tests can run
 * in any order.
 */
#include "ml/linear/logistic_regression.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

#include <cmath>
#include <vector>

#include "ml/core/interrupt.hpp"
#include "ml/linear/estimators.hpp"
#include "ml/linear/logistic_solvers.hpp"

namespace verided::ml::linear::logistic_tests {
namespace {

using core::FitOptions;

// 60 rows, 2 columns; labels from a noisy linear rule, so no class is separable.
struct Problem {
  Matrix x{60, 2};
  std::vector<double> two = std::vector<double>(60), three = std::vector<double>(60);
  // Every value is a function of the row index, with no random generator, so each test sees the
  // same rows and labels and exact comparisons between fits are possible.
  Problem() {
    for (std::size_t i = 0; i < 60; ++i) {
      x(i, 0) = std::sin(1.3 * i) * 2.0;
      x(i, 1) = std::cos(0.7 * i * i) * 1.5;
      // The last sine is the noise: it is not a column of x, so the model cannot learn it. A row
      // with x = (0.6, 0) scores 0.6 plus something in [-1, 1] and may land in either class.
      const double score = x(i, 0) - 0.5 * x(i, 1) + std::sin(5.1 * i);
      two[i] = score > 0.0 ? 5.0 : 2.0;
      // A score of -1 gives 1.0, 0 gives 3.0 and 2 gives 3.7. The labels 3.0 and 3.7 are distinct
      // classes that share the integer class key 3, which the class-weight test depends on.
      three[i] = score < -0.8 ? 1.0 : (score < 0.8 ? 3.0 : 3.7);
    }
  }
};

// Solver 0 is L-BFGS and 1 is SAGA; with three labels, multi_class 0 gives the multinomial model
// and 1 gives one-vs-rest. With two labels the fit is a single independent problem.
LogisticRegressionConfig config(std::uint8_t penalty = penalty::kL2, std::uint8_t solver = 0,
                                std::uint8_t multi_class = 0) {
  LogisticRegressionConfig c;
  c.penalty = penalty;
  c.solver = solver;
  c.multi_class = multi_class;
  // The tight tolerance and generous iteration limit bring fits close to the minimum, so that
  // comparisons between two fits measure the model and not an early stop.
  c.tol = 1e-8;
  c.max_iter = 500;
  return c;
}

// For fits that must succeed. A failure is recorded with its message and an empty record is
// returned, so the caller goes on without reading a value that is not there.
FittedLogisticRegression fit(const LogisticRegressionConfig& c, MatrixView x, VectorView y,
                             const FitOptions& o = {}) {
  auto fitted = fit_logistic_regression(c, x, y, o);
  EXPECT_TRUE(fitted) << fitted.error().message();
  return fitted ? *fitted : FittedLogisticRegression{};
}

// Each case pairs a faulty setting or input with the exact message it must give. Where two
// settings are bad at once, the message shows which one is checked first: C = 0 with max_iter = 0
// must complain about C.
TEST(LogisticRegressionTest, RefusesSettingsAndInputsInOrder) {
  Problem p;
  auto with = [](auto change) {
    LogisticRegressionConfig c = config();
    change(c);
    return c;
  };
  // A named vector, because the case below keeps only a view of it and the storage has to last
  // through the loop.
  const std::vector<double> one_class(60, 2.0);
  struct Case {
    const char* name;
    LogisticRegressionConfig config;
    VectorView y;
    const char* message;
  };
  const Case cases[] = {
      {"C before max_iter", with([](auto& c) { c.C = 0; c.max_iter = 0; }), p.two, "invalid parameter `C`: must be > 0"},
      {"NaN C", with([](auto& c) { c.C = std::nan(""); }), p.two, "invalid parameter `C`: must be > 0"},
      {"max_iter 0", with([](auto& c) { c.max_iter = 0; }), p.two, "invalid parameter `max_iter`: must be > 0"},
      {"negative max_iter", with([](auto& c) { c.max_iter = -4; }), p.two, "invalid parameter `max_iter`: must be > 0"},
      {"negative tol", with([](auto& c) { c.tol = -1e-9; }), p.two, "invalid parameter `tol`: must be >= 0"},
      {"l1_ratio with elasticnet", with([](auto& c) { c.penalty = penalty::kElasticNet; c.solver = 1; c.l1_ratio = 1.5; }),
       p.two, "invalid parameter `l1_ratio`: must be in [0, 1]"},
      {"NaN l1_ratio", with([](auto& c) { c.penalty = penalty::kElasticNet; c.solver = 1; c.l1_ratio = std::nan(""); }),
       p.two, "invalid parameter `l1_ratio`: must be in [0, 1]"},
      {"L-BFGS with l1", config(penalty::kL1, 0), p.two,
       "invalid parameter `solver`: L-BFGS does not support L1 or ElasticNet penalty; use SAGA"},
      {"one class", config(), one_class, "invalid input: y must contain at least 2 classes"},
      {"multinomial with l1", config(penalty::kL1, 1, 0), p.three,
       "invalid parameter `penalty`: multinomial only supports L2 or None penalty with L-BFGS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the library function and not the local fit(), which would count the expected refusal
    // as a test failure.
    auto fitted = fit_logistic_regression(c.config, p.x, c.y, {});
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error().message(), c.message);
  }
  // Accepted corners: tol 0, an out-of-range l1_ratio that the penalty does not read.
  EXPECT_TRUE(fit_logistic_regression(with([](auto& c) { c.tol = 0; c.max_iter = 5; }), p.x, p.two, {}));
  EXPECT_TRUE(fit_logistic_regression(with([](auto& c) { c.l1_ratio = 1.5; }), p.x, p.two, {}));
  // The first member of FitOptions is the class weight and the second the sample weights; here 5
  // weights meet 60 rows.
  auto wrong_weights = fit_logistic_regression(config(), p.x, p.two, FitOptions{std::nullopt, std::vector<double>(5, 1.0)});
  ASSERT_FALSE(wrong_weights);
  EXPECT_EQ(wrong_weights.error().message(),
            "dimension mismatch: expected X has 60 samples, got sample_weight has 5 samples");
}

// Checks the shape of the fitted record for each formulation, then that its probabilities and
// labels are usable.
TEST(LogisticRegressionTest, FormulationsShapeTheRecord) {
  Problem p;
  struct Case {
    const char* name;
    LogisticRegressionConfig config;
    const std::vector<double>& y;
    // The number of coefficient rows and the number of separately solved problems, which differ
    // for multinomial: three labels give 3 rows but one joint problem, hence one n_iter entry.
    // One-vs-rest gives 3 and 3, two classes give 1 and 1.
    std::size_t rows, problems;
    std::uint8_t mode;
  };
  const Case cases[] = {
      {"two classes", config(), p.two, 1, 1, logistic_mode::kIndependent},
      {"two classes by SAGA with l1", config(penalty::kL1, 1), p.two, 1, 1, logistic_mode::kIndependent},
      {"multinomial", config(), p.three, 3, 1, logistic_mode::kMultinomial},
      {"one-vs-rest", config(penalty::kL2, 0, 1), p.three, 3, 3, logistic_mode::kIndependent},
      {"one-vs-rest by SAGA with l1", config(penalty::kL1, 1, 1), p.three, 3, 3, logistic_mode::kIndependent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fitted = fit(c.config, p.x, c.y);
    EXPECT_EQ(fitted.coef.rows(), c.rows);
    EXPECT_EQ(fitted.intercept.size(), c.rows);
    EXPECT_EQ(fitted.n_iter.size(), c.problems);
    EXPECT_EQ(fitted.multi_class, c.mode);
    EXPECT_EQ(fitted.n_features, 2u);
    auto proba = class_probabilities(fitted, p.x);
    ASSERT_TRUE(proba);
    // Columns follow the classes and not the coefficient rows: a two-class model has one row of
    // weights but two probability columns.
    ASSERT_EQ(proba->cols(), fitted.classes.size());
    std::size_t right = 0;
    auto labels = predict(fitted, p.x);
    ASSERT_TRUE(labels);
    for (std::size_t i = 0; i < 60; ++i) {
      // One-vs-rest scores come from three separate fits, yet their probabilities must still sum
      // to 1 in each row.
      double sum = 0.0;
      for (double v : proba->row(i)) sum += v;
      EXPECT_NEAR(sum, 1.0, 1e-12);
      right += (*labels)[i] == c.y[i];
    }
    EXPECT_GE(right, 36u);  // well above chance on this data
  }
  const auto three = fit(config(), p.x, p.three);
  // Classes are listed in ascending order with their full values; 3.0 and 3.7 are not merged by
  // their shared key.
  EXPECT_EQ(three.classes, (std::vector<double>{1.0, 3.0, 3.7}));
}

TEST(LogisticRegressionTest, TwoClassesScoreTheLargerLabelAndTiesGoToTheFirst) {
  Problem p;
  LogisticRegressionConfig c = config();
  // With an intercept the origin's score would in general not be 0, and there would be no tie to
  // test.
  c.fit_intercept = false;
  const auto fitted = fit(c, p.x, p.two);
  EXPECT_EQ(fitted.classes, (std::vector<double>{2.0, 5.0}));
  EXPECT_EQ(fitted.intercept, std::vector<double>{0.0});
  EXPECT_GT(fitted.coef(0, 0), 0.0);  // larger x0 means label 5
  // The row is never filled in: the tie relies on a new Matrix holding zeros.
  const Matrix origin(1, 2);
  auto at_zero = predict(fitted, origin);
  ASSERT_TRUE(at_zero);
  EXPECT_EQ((*at_zero)[0], 2.0);  // probability exactly 0.5: the tie, the first class's
  // No rows with the right column count is valid input and gives an empty answer, while a wrong
  // column count is refused.
  const Matrix empty(0, 2), wide(1, 3);
  auto none = predict(fitted, empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto refused = predict(fitted, wide);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "dimension mismatch: expected 2 features, got 3 features");
}

// Fits once with class weights and once with the sample weights they should amount to. The
// comparison is exact, so both routes must feed the solver identical doubles; a last-digit
// difference could spread through the iterations.
TEST(LogisticRegressionTest, ClassWeightsActAsSampleWeights) {
  Problem p;
  std::vector<double> doubled(60, 1.0), balanced(60);
  std::map<double, std::size_t> counts;  // balanced weights count each distinct label
  for (double v : p.three) ++counts[v];
  for (std::size_t i = 0; i < 60; ++i) {
    const bool key_3 = core::class_key(p.three[i]) == 3;  // the map's key 3: 3.0 and 3.7 alike
    if (key_3) doubled[i] = 2.0;
    // Rows / (classes × rows of this label): with 3 classes, a label held by 15 of the 60 rows
    // weighs 60 / (3 × 15) = 1.33. Unlike the explicit map, this keeps 3.0 and 3.7 apart.
    balanced[i] = 60.0 / (static_cast<double>(counts.size()) * static_cast<double>(counts[p.three[i]]));
  }
  struct Case {
    const char* name;
    core::ClassWeight weights;
    const std::vector<double>& equivalent;
  };
  const Case cases[] = {
      {"explicit map", core::ExplicitClassWeight{{3, 2.0}}, doubled},
      {"balanced", core::BalancedClassWeight{}, balanced},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto by_class = fit(config(), p.x, p.three, FitOptions{c.weights, std::nullopt});
    const auto by_sample = fit(config(), p.x, p.three, FitOptions{std::nullopt, c.equivalent});
    EXPECT_EQ(by_class.coef, by_sample.coef);
    EXPECT_EQ(by_class.intercept, by_sample.intercept);
  }
  // Both given: multiplied.
  std::vector<double> halves(60, 0.5), product(60);
  // Rows of key 3 get 0.5 × 2 = 1 and the others 0.5 × 1 = 0.5, both exact in binary, so equality
  // can again be demanded.
  for (std::size_t i = 0; i < 60; ++i) product[i] = 0.5 * doubled[i];
  const auto both = fit(config(), p.x, p.three, FitOptions{core::ExplicitClassWeight{{3, 2.0}}, halves});
  const auto multiplied = fit(config(), p.x, p.three, FitOptions{std::nullopt, product});
  EXPECT_EQ(both.coef, multiplied.coef);
}

// Running out of iterations still yields a model; the only trace is n_iter, which then equals the
// limit.
TEST(LogisticRegressionTest, IterationLimitsAreRecordedNotReported) {
  Problem p;
  LogisticRegressionConfig once = config();
  once.max_iter = 1;
  EXPECT_EQ(fit(once, p.x, p.two).n_iter, std::vector<std::uint64_t>{1});
  LogisticRegressionConfig exhaust = config(penalty::kL2, 1);
  // With tol 0 the stopping test is not met early on this data, so the count shows the limit
  // itself.
  exhaust.tol = 0.0;
  exhaust.max_iter = 7;
  EXPECT_EQ(fit(exhaust, p.x, p.two).n_iter, std::vector<std::uint64_t>{7});
  LogisticRegressionConfig lbfgs = config();
  lbfgs.tol = 0.0;
  lbfgs.max_iter = 9;
  // Three labels but a single entry, since the multinomial problem is solved jointly.
  EXPECT_EQ(fit(lbfgs, p.x, p.three).n_iter, std::vector<std::uint64_t>{9});
}

TEST(LogisticRegressionTest, SagaIsDeterministicAndL1CanZeroEverything) {
  Problem p;
  const auto a = fit(config(penalty::kElasticNet, 1), p.x, p.two);
  // SAGA picks rows at random by design, so bitwise equality needs the same sequence of picks in
  // every fit.
  const auto b = fit(config(penalty::kElasticNet, 1), p.x, p.two);
  EXPECT_EQ(a.coef, b.coef);
  EXPECT_EQ(a.intercept, b.intercept);
  LogisticRegressionConfig strong = config(penalty::kL1, 1);
  // A small C means a strong penalty. L1 then holds weights at exactly zero, not merely near it,
  // which is why the checks below allow no tolerance.
  strong.C = 1e-6;
  const auto zero = fit(strong, p.x, p.two);
  EXPECT_EQ(zero.coef(0, 0), 0.0);
  EXPECT_EQ(zero.coef(0, 1), 0.0);
  // No features: one epoch, and the intercept still moves.
  std::vector<double> t(60);
  // Called directly, the solver takes targets of 0 and 1, with 1 for the larger label, instead of
  // the labels themselves.
  for (std::size_t i = 0; i < 60; ++i) t[i] = p.two[i] == 5.0;
  // With zero columns there is no element to read, so a null data pointer is acceptable here.
  // There is also no weight that could change, which is what SAGA's stopping test looks at.
  auto empty = logistic::saga_two_class(MatrixView(nullptr, 60, 0, 0, 1), t, nullptr, 0.01,
                                        penalty::kL2, 0.5, 100, 1e-4, true);
  EXPECT_EQ(empty.epochs, 1u);
  EXPECT_TRUE(empty.w.empty());
  EXPECT_NE(empty.b, 0.0);
}

// A stop request ends every solver and formulation with the interruption, never a partial
// model; the same fits succeed once the request is withdrawn.
TEST(LogisticRegressionTest, EverySolverStopsOnAnInterruptRequest) {
  Problem p;
  const struct {
    const char* name;
    LogisticRegressionConfig config;
    const std::vector<double>* y;
  } cases[] = {
      {"lbfgs, two classes", config(), &p.two},
      {"lbfgs, multinomial", config(), &p.three},
      {"lbfgs, one-vs-rest", config(penalty::kL2, 0, 1), &p.three},
      {"saga, two classes", config(penalty::kL1, 1), &p.two},
      {"saga, one-vs-rest", config(penalty::kElasticNet, 1, 1), &p.three},
  };
  // Raised before the first fit begins, so each fit finds the request already waiting.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  {
    core::InterruptScope scope(flag);
    for (const auto& c : cases) {
      const auto fitted = fit_logistic_regression(c.config, p.x, VectorView(*c.y), FitOptions{});
      ASSERT_FALSE(fitted) << c.name;
      EXPECT_EQ(fitted.error(), core::interrupted_error(0)) << c.name << ": " << fitted.error().message();
    }
    // The scope is still in place while the flag is lowered, so the second round shows that the
    // flag's value stops a fit, not the mere presence of a scope.
    flag->store(false);
    for (const auto& c : cases) {
      EXPECT_TRUE(fit_logistic_regression(c.config, p.x, VectorView(*c.y), FitOptions{})) << c.name;
    }
  }
}

// The analytic gradients against central differences.
TEST(LogisticRegressionTest, RowsOfAnyScaleGiveTheSameScores) {
  // Rows of 1e154 (whose squares overflow), of 1e20 and of 1e-20, unpenalised, and rows
  // shifted by 1e9 (timestamps): the same problem in other units, so the same decision
  // scores, from either solver. Rows whose centring itself overflows have no such form and
  // are refused by the non-finite rule rather than answered with one class.
  const Problem p;
  struct Case {
    const char* name;
    std::uint8_t solver, multi_class;
    double tolerance;  // SAGA stops on its weight change, L-BFGS on its gradient
  };
  const Case cases[] = {{"L-BFGS multinomial", 0, 0, 1e-4},
                        {"L-BFGS one-vs-rest", 0, 1, 1e-4},
                        {"SAGA one-vs-rest", 1, 1, 1e-2}};
  struct Form {
    double scale, shift;
  };
  for (const Case& c : cases) {
    // Without a penalty the units do not matter; with one, rows times 1e20 would need weights
    // times 1e-20 and go almost unpenalised. The minimum still exists because the noisy labels are
    // not separable.
    LogisticRegressionConfig settings = config(penalty::kNone, c.solver, c.multi_class);
    settings.max_iter = 2000;
    const FittedLogisticRegression unscaled = fit(settings, p.x, p.three);
    // Scores are compared, not coefficients, because coefficients change with the units of the
    // rows.
    const Matrix expected = *decision_scores(unscaled, p.x);
    // At 1e154 an entry of 2 becomes 2e154, whose square 4e308 exceeds the largest double, about
    // 1.8e308. At a shift of 1e9 neighbouring doubles are about 1.2e-7 apart, so the rows
    // themselves lose digits and the scores can only agree within a tolerance.
    for (const Form form : {Form{1e154, 0.0}, Form{1e20, 0.0}, Form{1e-20, 0.0}, Form{1.0, 1e9}}) {
      Matrix rows(60, 2);
      for (std::size_t k = 0; k < rows.values().size(); ++k)
        rows.values()[k] = p.x.values()[k] * form.scale + form.shift;
      const Matrix scores = *decision_scores(fit(settings, rows, p.three), rows);
      for (std::size_t k = 0; k < scores.values().size(); ++k)
        EXPECT_NEAR(scores.values()[k], expected.values()[k], c.tolerance)
            << c.name << ", scale " << form.scale << ", shift " << form.shift;
    }
  }
  Matrix huge(4, 1);
  // Each entry is finite but their differences are not: 1.5e308 - (-1.5e308) = 3e308 overflows to
  // infinity.
  const double values[] = {1e308, -1e308, 1.5e308, -1.5e308};
  for (std::size_t i = 0; i < 4; ++i) huge(i, 0) = values[i];
  for (std::uint8_t solver : {std::uint8_t{0}, std::uint8_t{1}}) {
    auto refused = fit_logistic_regression(config(penalty::kL2, solver), huge,
                                           std::vector<double>{0, 1, 0, 1}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "numerical error: the fit ended with non-finite column centres; scale the input (for "
              "example with StandardScaler)");
  }
}

// A penalty in standardised coordinates is the raw one. Rows x·1e-7 need weights w·1e7, so
// their L1 penalty at C·1e7 (L2 at C·1e14) is that of the unit rows at C: SAGA gives them the
// unit rows' weights times 1e7 and the same intercept.
TEST(LogisticRegressionTest, SagaPenaltiesKeepTheirStrengthOnScaledRows) {
  const Problem p;
  constexpr double kScale = 1e-7;
  struct Case {
    std::uint8_t penalty;
    double c_factor;
  };
  // The L1 term goes as |w| / C and the L2 term as w² / C. Weights 1e7 times larger raise them by
  // 1e7 and 1e14, and the same factor on C cancels that.
  for (const Case c : {Case{penalty::kL1, 1e7}, Case{penalty::kL2, 1e14}}) {
    LogisticRegressionConfig settings = config(c.penalty, 1);
    settings.C = 0.05;  // strong enough that L1 holds a weight near zero
    settings.max_iter = 5000;
    const FittedLogisticRegression unit = fit(settings, p.x, p.two);
    Matrix rows(60, 2);
    for (std::size_t k = 0; k < rows.values().size(); ++k) rows.values()[k] = p.x.values()[k] * kScale;
    settings.C *= c.c_factor;
    const FittedLogisticRegression scaled = fit(settings, rows, p.two);
    // Multiplying by kScale brings the weights back to the size of the unit rows' weights, so that
    // 1e-3 is a meaningful tolerance.
    for (std::size_t j = 0; j < 2; ++j)
      EXPECT_NEAR(scaled.coef(0, j) * kScale, unit.coef(0, j), 1e-3) << int(c.penalty) << " weight " << j;
    EXPECT_NEAR(scaled.intercept[0], unit.intercept[0], 1e-3) << int(c.penalty);
  }
}

TEST(LogisticObjectiveTest, GradientsMatchFiniteDifferences) {
  Problem p;
  std::vector<double> t(60), w(60);
  Matrix targets(60, 3);
  for (std::size_t i = 0; i < 60; ++i) {
    t[i] = p.two[i] == 5.0;
    // The weights cycle through 0.5, 0.8, 1.1 and 1.4; being unequal, they expose a gradient that
    // ignores them or applies them to the wrong row.
    w[i] = 0.5 + (i % 4) * 0.3;
    // One-hot targets: labels 1.0, 3.0 and 3.7 set columns 0, 1 and 2, and the rest of the row
    // stays zero.
    targets(i, p.three[i] == 1.0 ? 0 : (p.three[i] == 3.0 ? 1 : 2)) = 1.0;
  }
  // The problems refer to the local data and the lambdas capture the problems by reference, so all
  // of these must outlive the loop below.
  const logistic::TwoClassProblem two{p.x, t, &w, 0.05, true};
  const logistic::MultinomialProblem multi{p.x, &targets, &w, 0.05, true};
  const logistic::Objective objectives[] = {
      [&](std::span<const double> theta) { return logistic::two_class_loss_grad(two, theta); },
      [&](std::span<const double> theta) { return logistic::multinomial_loss_grad(multi, theta); },
  };
  // Parameter counts including the intercept: 2 + 1 = 3 for two classes and 3 × (2 + 1) = 9 for
  // multinomial.
  const std::size_t sizes[] = {3, 9};
  for (int k = 0; k < 2; ++k) {
    std::vector<double> theta(sizes[k]);
    // Unequal, non-zero parameters: at θ = 0 all classes score alike and the penalty's gradient
    // vanishes, which would hide mistakes in those terms.
    for (std::size_t i = 0; i < theta.size(); ++i) theta[i] = 0.3 * std::sin(2.0 * i + 1.0);
    const auto [value, grad] = objectives[k](theta);
    EXPECT_TRUE(std::isfinite(value));
    for (std::size_t i = 0; i < theta.size(); ++i) {
      std::vector<double> up = theta, down = theta;
      up[i] += 1e-6;
      down[i] -= 1e-6;
      // The error of a central difference shrinks with the square of the step, here about 1e-12,
      // and rounding adds roughly 1e-10, so a tolerance of 1e-7 leaves room for both.
      const double numeric = (objectives[k](up).first - objectives[k](down).first) / 2e-6;
      EXPECT_NEAR(grad[i], numeric, 1e-7) << k << " " << i;
    }
  }
}

TEST(LbfgsTest, MinimisesAQuadraticAndStopsOnTheGradient) {
  // f(θ) = Σ d_i (θ_i − c_i)² / 2 with widely spread curvatures.
  const std::vector<double> d = {1, 10, 100, 0.1, 3, 7, 0.5, 2, 40, 9, 11, 0.3};
  const std::vector<double> c = {1, -2, 0.5, 3, -1, 0, 2, -3, 0.1, 1, -1, 4};
  // An objective returns its value and gradient together; this one has its minimum at θ = c, where
  // both are zero.
  const logistic::Objective quadratic = [&](std::span<const double> theta) {
    double f = 0.0;
    std::vector<double> g(theta.size());
    for (std::size_t i = 0; i < theta.size(); ++i) {
      f += 0.5 * d[i] * (theta[i] - c[i]) * (theta[i] - c[i]);
      g[i] = d[i] * (theta[i] - c[i]);
    }
    return std::make_pair(f, g);
  };
  const auto solved = logistic::lbfgs_minimize(quadratic, 12, 1000, 1e-10);
  // The gradient is d·(θ − c), so a component within 1e-10 on the flattest axis, d = 0.1, still
  // allows an error of 1e-10 / 0.1 = 1e-9, the tolerance used here.
  for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(solved.theta[i], c[i], 1e-9);
  // Staying below the limit shows that the gradient test ended the run.
  EXPECT_LT(solved.iterations, 1000u);
  // A start that is already optimal: θ = 0 and one iteration.
  const logistic::Objective flat = [](std::span<const double> theta) {
    return std::make_pair(0.0, std::vector<double>(theta.size(), 0.0));
  };
  const auto at_start = logistic::lbfgs_minimize(flat, 4, 50, 1e-4);
  EXPECT_EQ(at_start.theta, std::vector<double>(4, 0.0));
  EXPECT_EQ(at_start.iterations, 1u);
}

TEST(LbfgsTest, DirectionIsSteepestDescentWithoutHistoryAndScaledByTheNewestPair) {
  const std::vector<double> g = {1.0, -2.0};
  EXPECT_EQ(logistic::lbfgs_direction(g, {}), (std::vector<double>{-1.0, 2.0}));
  // One pair with y = 4·s along the first axis: H·g scales that component by 1/4, and γ = 1/4
  // scales the rest.
  logistic::LbfgsHistory history;
  // The pair holds s, y and 1/(s·y) = 1/4. Newest first, α = 0.25 × 1 and g − α·y = (0, −2); γ =
  // s·y / y·y = 4/16 scales that to (0, −0.5); adding α·s gives (0.25, −0.5), and the direction is
  // its negative.
  history.push_back({{1.0, 0.0}, {4.0, 0.0}, 0.25});
  const auto d = logistic::lbfgs_direction(g, history);
  EXPECT_DOUBLE_EQ(d[0], -0.25);
  EXPECT_DOUBLE_EQ(d[1], 0.5);
}

TEST(LogisticRegressionTest, FitsThroughTheEstimatorAndOffersProbabilities) {
  Problem p;
  LogisticRegression estimator(config());
  auto fitted = estimator.fit(p.x, p.three, {});
  ASSERT_TRUE(fitted) << fitted.error().message();
  // The estimator returns a general model, and the cast reaches the record and predict_proba. The
  // pointer does not own the model, so fitted must stay alive while it is used.
  const auto* model = dynamic_cast<const LogisticRegressionModel*>(fitted->get());
  ASSERT_NE(model, nullptr);
  auto labels = (*fitted)->predict(p.x);
  auto direct = predict(model->record(), p.x);
  ASSERT_TRUE(labels && direct);
  // The model object and the free function must agree on every label, as they work from the same
  // record.
  EXPECT_EQ(*labels, *direct);
  auto proba = model->predict_proba(p.x);
  ASSERT_TRUE(proba);
  EXPECT_EQ(proba->cols(), 3u);
}

}  // namespace
}  // namespace verided::ml::linear::logistic_tests
