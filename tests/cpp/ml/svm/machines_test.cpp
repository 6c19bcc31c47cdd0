/*
 * Fits the kernel machines to data small enough to solve by hand and compares coefficients,
 * intercepts and predictions with the worked optimum, mostly for a linear kernel, where the slope
 * is w = Σ coef·x. Bad settings are checked by comparing the whole error value, and inputs that
 * break two rules at once fix which one is reported first. The hand cases use the typed fit and
 * read the model directly, while the interrupt and iteration-bound tests go through fit(x, y, {}),
 * whose result holds a pointer to the fitted model. A fit returns a model or an error, so success
 * is asserted before the model is read.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ml/core/interrupt.hpp"
#include "ml/svm/linear_svm.hpp"
#include "ml/svm/nu.hpp"
#include "ml/svm/one_class.hpp"
#include "ml/svm/svr.hpp"

namespace verided::ml::svm {
namespace {

using core::Matrix;
using core::MlError;

// One row per value and a single feature, so each fit below is a problem on a line.
Matrix single_column(std::vector<double> values) {
  Matrix m(values.size(), 1);
  for (std::size_t i = 0; i < values.size(); ++i) m(i, 0) = values[i];
  return m;
}

// With k(a, b) = a·b the model is the line w·x + b, which lets the tests state exact coefficients;
// the other kernel fields keep their defaults.
KernelConfig linear_kernel() {
  KernelConfig k;
  k.kernel = SvmKernel::Linear;
  return k;
}

// The second row has w = −2·0 + 2·1 = 2 and b = 0, so it passes through both samples and gives 4
// at x = 2. In the third row C = 1 caps the coefficients at ±1, so w = 1; every b from 0 to 1 then
// costs the same, and the middle, 0.5, is expected, which gives 2.5 at x = 2.
TEST(Svr, HandCases) {
  struct Case {
    std::vector<double> x, y;
    double C, epsilon;
    // Support vectors only, in sample order: a sample whose coefficient is zero has no entry,
    // hence the empty lists.
    std::vector<double> coef;
    double intercept, at_two;
  } cases[] = {
      // One sample: no coefficient, the intercept at the target.
      {{1.0}, {2.0}, 10.0, 0.5, {}, 2.0, 2.0},
      {{0.0, 1.0}, {0.0, 2.0}, 10.0, 0.0, {-2.0, 2.0}, 0.0, 4.0},
      {{0.0, 1.0}, {0.0, 2.0}, 1.0, 0.0, {-1.0, 1.0}, 0.5, 2.5},
      // A tube wider than the targets' spread: no support vectors, the targets' middle.
      {{1.0, 2.0}, {1.0, 2.0}, 1.0, 5.0, {}, 1.5, 1.5},
  };
  for (const auto& c : cases) {
    SvrConfig config;
    config.C = c.C;
    config.epsilon = c.epsilon;
    config.kernel = linear_kernel();
    const auto model = SVR(config).fit(single_column(c.x), c.y);
    ASSERT_TRUE(model) << model.error().message();
    // Exact equality rather than a tolerance: the expected numbers are small binary fractions that
    // a double holds without rounding.
    EXPECT_EQ(model->dual_coef(), c.coef);
    EXPECT_EQ(model->intercept(), c.intercept);
    EXPECT_EQ(*model->predict(single_column({2.0})), std::vector<double>{c.at_two});
  }
}

// The first row breaks both rules and must report C, so C is checked before epsilon. An epsilon of
// exactly 0 is accepted.
TEST(Svr, SettingErrorsInOrder) {
  // NaN compares false with everything, so a check written as epsilon < 0 would let it through;
  // the NaN row pins that it is refused.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double C, epsilon;
    std::optional<MlError> expected;
  } cases[] = {
      {0.0, -0.1, MlError::invalid_parameter("C", "must be > 0")},
      {1.0, -0.1, MlError::invalid_parameter("epsilon", "must be >= 0")},
      {1.0, nan, MlError::invalid_parameter("epsilon", "must be >= 0")},
      {1.0, 0.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SvrConfig config;
    config.C = c.C;
    config.epsilon = c.epsilon;
    const auto model = SVR(config).fit(single_column({1.0, 2.0}), std::vector<double>{1.0, 2.0});
    if (!c.expected) {
      // The streamed message is evaluated only when the expectation fails, so error() is not read
      // on a model that fitted.
      EXPECT_TRUE(model) << model.error().message();
    } else {
      ASSERT_FALSE(model);
      EXPECT_EQ(model.error(), *c.expected);
    }
  }
}

TEST(NuSvc, HandCaseAndFeasibility) {
  NuSvcConfig config;
  config.kernel = linear_kernel();
  const auto model = NuSVC(config).fit(single_column({-1.0, 1.0}), std::vector<double>{0.0, 1.0});
  ASSERT_TRUE(model) << model.error().message();
  // w = −0.5·(−1) + 0.5·1 = 1 and b = 0, so the two samples lie at −1 and 1, and 0.2 and −0.2 fall
  // on opposite sides.
  EXPECT_EQ(model->dual_coef(), (std::vector<double>{-0.5, 0.5}));
  EXPECT_EQ(model->intercept(), 0.0);
  EXPECT_EQ(model->class_support(), (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(*model->predict(single_column({0.2, -0.2})), (std::vector<double>{1.0, 0.0}));

  // The reference's figures: one free multiplier per class, the margin scaled to ±1.
  NuSvcConfig small_nu = config;
  // Each class's multipliers sum to nu·n/2 = 0.4·4/2 = 0.8, below the bound of 1, so the sample
  // nearest the other class can carry the whole sum. After scaling w = −2·2 + 2·3 = 2 and b = −5,
  // which puts x = 2 at −1 and x = 3 at 1.
  small_nu.nu = 0.4;
  const auto four = NuSVC(small_nu).fit(single_column({0.0, 1.0, 2.0, 3.0}), std::vector<double>{0, 0, 0, 1});
  ASSERT_TRUE(four) << four.error().message();
  EXPECT_EQ(four->support_indices(), (std::vector<std::size_t>{2, 3}));
  ASSERT_EQ(four->dual_coef().size(), 2u);
  EXPECT_NEAR(four->dual_coef()[0], -2.0, 1e-9);
  EXPECT_NEAR(four->dual_coef()[1], 2.0, 1e-9);
  EXPECT_NEAR(four->intercept(), -5.0, 1e-9);

  const Matrix x4 = single_column({0.0, 1.0, 2.0, 3.0});
  const Matrix x3 = single_column({0.0, 1.0, 2.0});
  const MlError at_the_bound = MlError::numerical(
      "the fit ended with non-finite intercept; scale the input (for example with StandardScaler)");
  // The largest feasible nu is 2·min(n0, n1)/n. One sample of label 1 among four gives 2·1/4 =
  // 0.5, so 0.6 is refused and 0.4 fits; two against two gives 1, so 0.9 fits. The row with nu = 0
  // and a single class must report nu, so the range of nu is checked before the classes are
  // counted.
  struct Case {
    double nu;
    // Points at x4 or x3 above, which must outlive the table.
    const Matrix* x;
    std::vector<double> y;
    std::optional<MlError> expected;
  } cases[] = {
      {0.6, &x4, {0, 0, 0, 1},
       MlError::invalid_parameter("nu", "nu=0.6 is infeasible for this data (max feasible nu=0.5000)")},
      {1.0, &x4, {0, 0, 0, 1},
       MlError::invalid_parameter("nu", "nu=1 is infeasible for this data (max feasible nu=0.5000)")},
      // At the largest feasible nu the smaller class has every multiplier at its bound, so
      // the margin's scale is bounded on one side only: refused as the reference refuses it.
      {0.5, &x4, {0, 0, 0, 1}, at_the_bound},
      {1.0, &x4, {0, 0, 1, 1}, at_the_bound},
      {0.4, &x4, {0, 0, 0, 1}, std::nullopt},
      {0.9, &x4, {0, 0, 1, 1}, std::nullopt},
      {0.5, &x3, {0, 1, 2},
       MlError::invalid_input("NuSVC supports binary classification only (found 3 classes). Use "
                              "OneVsRestClassifier(NuSVC) for multi-class.")},
      {0.5, &x3, {1, 1, 1}, MlError::invalid_input("NuSVC requires at least 2 classes")},
      {0.0, &x3, {1, 1, 1}, MlError::invalid_parameter("nu", "must be in (0, 1]")},
      {1.0000001, &x3, {0, 1, 1}, MlError::invalid_parameter("nu", "must be in (0, 1]")},
  };
  for (const auto& c : cases) {
    NuSvcConfig cfg;
    cfg.nu = c.nu;
    cfg.kernel = linear_kernel();
    const auto fitted = NuSVC(cfg).fit(*c.x, c.y);
    if (!c.expected) {
      EXPECT_TRUE(fitted) << c.nu << ": " << fitted.error().message();
    } else {
      ASSERT_FALSE(fitted) << c.nu;
      EXPECT_EQ(fitted.error(), *c.expected) << fitted.error().message();
    }
  }
}

TEST(NuSvr, HandCasesAndLimits) {
  // One sample: both multipliers start at C·nu/2 and must stay there (each side's sum is
  // fixed), so there is no coefficient and the intercept is the target.
  struct Case {
    // With C = 10 and the default nu of 0.5 the start is 2.5 on each side; the coefficient is the
    // difference of the two, 0, and so is not listed.
    double C;
    std::uint64_t max_iter;
    std::optional<double> intercept;
  } cases[] = {
      {10.0, 100, 2.0},
      {1.0, 1, 2.0},
      {1.0, 0, 2.0},  // 0 is no limit of the caller's
  };
  for (const auto& c : cases) {
    NuSvrConfig config;
    config.C = c.C;
    config.max_iter = c.max_iter;
    config.kernel = linear_kernel();
    const auto model = NuSVR(config).fit(single_column({1.0}), std::vector<double>{2.0});
    if (c.intercept) {
      ASSERT_TRUE(model) << model.error().message();
      EXPECT_TRUE(model->dual_coef().empty());
      EXPECT_EQ(model->intercept(), *c.intercept);
      // With no support vector the kernel sum is empty, so a point far from the sample also gets
      // the intercept.
      EXPECT_EQ(*model->predict(single_column({5.0})), std::vector<double>{*c.intercept});
    } else {
      ASSERT_FALSE(model);
      EXPECT_EQ(model.error(), MlError::convergence_failed(0, "NuSVR did not converge in 0 iterations (tol=1.00e-3)"));
    }
  }
  // nu bounds the fraction of samples outside the tube from above and that of support
  // vectors from below: on a noisy line a smaller nu keeps fewer support vectors.
  const std::size_t n = 200;
  Matrix x(n, 1);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x(i, 0) = static_cast<double>(i) / static_cast<double>(n);
    // The sine term scatters the targets around the line like noise, yet yields the same data on
    // every run.
    y[i] = 3.0 * x(i, 0) + 7.0 + std::sin(static_cast<double>(i) * 1.7);
  }
  // All multipliers together sum to C·nu·n, 40 for nu = 0.2, and none exceeds C = 1. So at least
  // 40 samples must have a nonzero one, and at most 40 can be at the bound.
  for (const double nu : {0.2, 0.5, 0.8}) {
    NuSvrConfig config;
    config.nu = nu;
    config.C = 1.0;
    config.kernel.gamma = 1.0;
    const auto model = NuSVR(config).fit(x, y);
    ASSERT_TRUE(model) << model.error().message();
    const double fraction = static_cast<double>(model->dual_coef().size()) / static_cast<double>(n);
    // The slack of 0.02 is 4 samples of 200, which leaves room for a solver that stops at a
    // tolerance.
    EXPECT_GE(fraction, nu - 0.02) << nu;
    std::size_t outside = 0;
    // A sample outside the tube has its multiplier at C, so coefficients of full size are counted
    // in place of residuals.
    for (const double c : model->dual_coef())
      if (std::abs(c) >= config.C) ++outside;
    EXPECT_LE(static_cast<double>(outside) / static_cast<double>(n), nu + 0.02) << nu;
  }
  // Both settings are bad here and nu must be reported; once nu is mended the same config reports
  // C.
  NuSvrConfig bad;
  bad.C = 0.0;
  bad.nu = 2.0;
  EXPECT_EQ(NuSVR(bad).fit(single_column({1.0}), std::vector<double>{2.0}).error(),
            MlError::invalid_parameter("nu", "must be in (0, 1]"));
  bad.nu = 0.5;
  EXPECT_EQ(NuSVR(bad).fit(single_column({1.0}), std::vector<double>{2.0}).error(),
            MlError::invalid_parameter("C", "must be > 0"));
}

TEST(OneClass, HandCases) {
  NuSvcConfig config;
  config.kernel = linear_kernel();
  // w = 1·0 + 1·1 = 1, so the decision value is x − 1.5: 0 gives −1.5 and 10 gives 8.5. The far
  // value 10 counts as an inlier because a linear kernel only separates the data from the origin.
  const auto model = OneClassSVM(config).fit(single_column({0.0, 1.0, 2.0, 10.0}));
  ASSERT_TRUE(model) << model.error().message();
  // The reference's figures: multipliers (1, 1) summing to nu·n = 2, rho 1.5.
  EXPECT_EQ(model->rho(), 1.5);
  EXPECT_EQ(model->support_indices(), (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(model->dual_coef(), (std::vector<double>{1.0, 1.0}));
  const Matrix probe = single_column({0.0, 1.0, 2.0, 10.0});
  EXPECT_EQ(*model->decision_function(probe), (std::vector<double>{-1.5, -0.5, 0.5, 8.5}));
  EXPECT_EQ(*model->predict(probe), (std::vector<double>{-1.0, -1.0, 1.0, 1.0}));

  // With one sample the multipliers sum to nu·n = 0.5, so w = 0.5·2 = 1 and rho = 1·2 = 2.
  const auto single = OneClassSVM(config).fit(single_column({2.0}));
  ASSERT_TRUE(single) << single.error().message();
  EXPECT_EQ(single->dual_coef(), (std::vector<double>{0.5}));
  EXPECT_EQ(single->rho(), 2.0);
  // The training point itself scores 2 − 2 = 0, and the tie goes to the inlier side, 1.
  EXPECT_EQ(*single->predict(single_column({1.0, 2.0, 3.0})), (std::vector<double>{-1, 1, 1}));
  EXPECT_EQ(single->predict(Matrix(1, 2)).error(),
            MlError::shape_mismatch("1 features", "2 features"));
}

TEST(OneClass, ErrorsAndEstimatorContract) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double nu;
    std::uint64_t max_iter;
    Matrix x;
    MlError expected;
  } cases[] = {
      {0.5, 10, Matrix(0, 1), MlError::invalid_input("OneClassSVM requires at least 1 sample")},
      {0.0, 10, single_column({1.0}), MlError::invalid_parameter("nu", "must be in (0.0, 1.0]")},
      {1.5, 10, single_column({1.0}), MlError::invalid_parameter("nu", "must be in (0.0, 1.0]")},
      {nan, 10, single_column({1.0}), MlError::invalid_parameter("nu", "must be in (0.0, 1.0]")},
  };
  for (const auto& c : cases) {
    NuSvcConfig config;
    config.nu = c.nu;
    config.max_iter = c.max_iter;
    const auto model = OneClassSVM(config).fit(c.x);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error(), c.expected) << model.error().message();
  }
  // y is not read: a y of another length fits the same model.
  const OneClassSVM detector;
  const auto boxed = detector.fit(single_column({0.0, 1.0, 3.0}), std::vector<double>{}, {});
  ASSERT_TRUE(boxed) << boxed.error().message();
  EXPECT_EQ(detector.kind(), core::EstimatorKind::OutlierDetector);
  // The config type is shared with NuSVC. The kernel's name and gamma are not among the reported
  // keys.
  EXPECT_EQ(detector.params(),
            (core::ParamMap{{"coef0", 0.0}, {"degree", std::int64_t{3}},
                            {"max_iter", std::int64_t{-1}}, {"nu", 0.5}, {"tol", 0.001}}));
  ASSERT_EQ(registrations().size(), 1u);
  EXPECT_EQ(registrations()[0].name, "OneClassSVM");
  const auto made = registrations()[0].factory({});
  ASSERT_TRUE(made);
  // Casting to a reference throws if the factory made another type, so the line checks the type as
  // well as the default settings.
  EXPECT_EQ(dynamic_cast<const OneClassSVM&>(**made).config(), NuSvcConfig{});
}

TEST(SvmFits, StopOnAnInterruptRequest) {
  // With the flag already set every solver stops before its first iteration and reports it.
  const Matrix x = single_column({0.0, 1.0, 2.0, 3.0});
  // Two labels that are also valid regression targets, so one y serves the whole list.
  const std::vector<double> y{0.0, 1.0, 0.0, 1.0};
  const SVC svc;
  const SVR svr;
  const NuSVR nusvr;
  const OneClassSVM one_class;
  const LinearSVC linear_svc;
  const LinearSVR linear_svr;
  const core::Estimator* estimators[] = {&svc, &svr, &nusvr, &one_class, &linear_svc, &linear_svr};
  // The flag is shared with the scope, so the test can change it while the scope is alive.
  auto flag = std::make_shared<std::atomic<bool>>(true);
  core::InterruptScope scope(flag);
  for (const core::Estimator* estimator : estimators) {
    const auto fitted = estimator->fit(x, y, {});
    ASSERT_FALSE(fitted);
    EXPECT_EQ(fitted.error(), core::interrupted_error(0)) << fitted.error().message();
  }
  // The scope is still open here: lowering the flag alone must let the same estimators fit again.
  flag->store(false);
  for (const core::Estimator* estimator : estimators) EXPECT_TRUE(estimator->fit(x, y, {}));
}

// A bound the solver reaches keeps the machine it got to and names the bound in its
// warning; without a bound the same fits converge and warn nothing.
TEST(KernelMachines, ABoundReachedKeepsTheModelWithAWarning) {
  const std::size_t n = 60;
  Matrix x(n, 2);
  std::vector<double> y(n), labels(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i);
    x(i, 0) = std::sin(t * 1.3) * 3.0;
    x(i, 1) = std::cos(t * 0.7) * 2.0;
    y[i] = x(i, 0) * 2.0 - x(i, 1) + std::sin(t * 5.1);
    // The comparison binds looser than the sum and tighter than ?:, so the label is 1 when the
    // shifted first feature is positive.
    labels[i] = x(i, 0) + 0.5 * std::sin(t * 3.3) > 0.0 ? 1.0 : 0.0;
  }
  const std::string warning =
      "Solver terminated early (max_iter=1).  Consider pre-processing your data with StandardScaler or MinMaxScaler.";
  SvrConfig svr;
  svr.C = 100.0;
  NuSvrConfig nu_svr;
  nu_svr.C = 100.0;
  NuSvcConfig nu_svc;
  // estimator_of builds an estimator for a given max_iter, and −1 means no bound. A failed ASSERT
  // returns from this lambda only, so the remaining checks still run.
  const auto check = [&](const auto& estimator_of, const auto& target) {
    auto unbounded = estimator_of(-1).fit(x, target, {});
    ASSERT_TRUE(unbounded) << unbounded.error().message();
    EXPECT_FALSE((*unbounded)->convergence_warning());
    auto bounded = estimator_of(1).fit(x, target, {});
    ASSERT_TRUE(bounded) << bounded.error().message();
    EXPECT_EQ((*bounded)->convergence_warning(), warning);
    // A model cut short after one iteration must still predict one value per row.
    EXPECT_EQ((*bounded)->predict(x)->size(), n);
  };
  // Each lambda changes the captured config and copies it into a new estimator, so only max_iter
  // differs between the two fits.
  check([&](std::int64_t m) { svr.max_iter = m; return SVR(svr); }, y);
  check([&](std::int64_t m) { nu_svr.max_iter = m; return NuSVR(nu_svr); }, y);
  check([&](std::int64_t m) { nu_svc.max_iter = m; return NuSVC(nu_svc); }, labels);
  check([&](std::int64_t m) { nu_svc.max_iter = m; return OneClassSVM(nu_svc); }, y);
}

}  // namespace
}  // namespace verided::ml::svm
