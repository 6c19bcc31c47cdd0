/*
 * Checks the kernel classifier on problems whose optimum can be worked out on paper, then on the
 * harder numerical cases of a nearly constant kernel and a very large C. Two-class fits expose one
 * set of coefficients and a decision function, while three classes are split into pairwise
 * machines that vote. Label values, the order in which bad input is reported and the parameter
 * map's rules are pinned by comparing whole values. Success is asserted before a fitted model is
 * read, because a fit yields either a model or an error.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "ml/svm/svc.hpp"

namespace verided::ml::svm {
namespace {

using core::Matrix;
using core::MlError;
using core::ParamMap;

Matrix one_column(std::vector<double> values) {
  Matrix m(values.size(), 1);
  for (std::size_t i = 0; i < values.size(); ++i) m(i, 0) = values[i];
  return m;
}

// The linear kernel makes the slope w = Σ coef·x, so the expected numbers can be checked by hand;
// C stays at its default of 1.
SVC linear_svc() {
  SvcConfig config;
  config.kernel.kernel = SvmKernel::Linear;
  return SVC(config);
}

TEST(Svc, TwoPointsHandCase) {
  const Matrix x = one_column({-1.0, 1.0});
  const std::vector<double> y{0.0, 1.0};
  const auto model = linear_svc().fit(x, y);
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_EQ(model->support_indices(), (std::vector<std::size_t>{0, 1}));
  // w = −0.5·(−1) + 0.5·1 = 1 with b = 0 puts the samples exactly on the margins −1 and 1. Both
  // multipliers are below C = 1, so the bound plays no part.
  EXPECT_EQ(model->dual_coef(), (std::vector<double>{-0.5, 0.5}));
  EXPECT_EQ(model->intercept(), 0.0);
  EXPECT_EQ(model->class_support(), (std::vector<std::size_t>{1, 1}));
  // The point 0.0 scores exactly 0, and the tie goes to the second class, unlike LinearSVC, where
  // it goes to the first.
  EXPECT_EQ(*model->predict(one_column({0.2, -0.2, 0.0})), (std::vector<double>{1.0, 0.0, 1.0}));
  EXPECT_EQ(model->predict(Matrix(1, 2)).error(),
            MlError::shape_mismatch("1 features", "2 features"));
}

// With gamma 1e-6 the rbf kernel is constant to six digits: the optimum has a multiplier at
// C for every sample of the smaller class, the conditions of the larger class set b near 1,
// and every decision value is 1 within 1e-4 (scikit-learn's SVC gives 0.999992..1.000007 on
// these rows), so every row is given the larger class.
TEST(Svc, NearlyConstantKernelPredictsTheLargerClass) {
  std::vector<double> values, y;
  for (std::size_t i = 0; i < 30; ++i) {
    values.push_back(std::sin(1.7 * static_cast<double>(i)) * 3.0);
    // Every third row is 2, which gives 10 samples against 20 with label 5.
    y.push_back(i % 3 == 0 ? 2.0 : 5.0);
  }
  const Matrix x = one_column(values);
  SvcConfig config;
  config.kernel.gamma = 1e-6;
  const auto model = SVC(config).fit(x, y);
  ASSERT_TRUE(model) << model.error().message();
  // The coefficients sum to zero, so the nearly constant kernel cancels out of the decision value
  // and almost nothing but the intercept remains.
  EXPECT_NEAR(model->intercept(), 1.0, 1e-4);
  const auto decision = model->decision_function(x);
  ASSERT_TRUE(decision);
  for (const double value : *decision) EXPECT_NEAR(value, 1.0, 1e-4);
  EXPECT_EQ(*model->predict(x), std::vector<double>(30, 5.0));
}

TEST(Svc, LabelsKeepTheirValuesAndGammaResolves) {
  Matrix x(4, 4, 0.0);
  // The rows become (−3, 0, 0, 0), (−2, −1, 0, 0), (2, 0, 1, 0) and (2, 0, 0, 1), so the first
  // column alone separates the classes.
  for (std::size_t i = 0; i < 4; ++i) x(i, i) = i < 2 ? -1.0 : 1.0;
  for (std::size_t i = 0; i < 4; ++i) x(i, 0) += i < 2 ? -2.0 : 2.0;
  const std::vector<double> y{3.0, 3.0, 7.0, 7.0};
  const auto model = SVC().fit(x, y);
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_EQ(model->classes(), (std::vector<double>{3.0, 7.0}));
  // Gamma was left unset, and the model holds the value the fit used: 1/4, one over the number of
  // columns. The entries have variance 1.5, so a rule that also divided by the variance would give
  // 1/6.
  EXPECT_EQ(model->kernel().gamma, 0.25);
  EXPECT_EQ(*model->predict(x), y);
}

// The first two rows each break two rules, which fixes the order: NaN in the data, then C, then
// the number of classes.
TEST(Svc, FitErrorsInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Matrix x = one_column({-1.0, 1.0});
  const Matrix x_nan = one_column({nan, 1.0});
  struct Case {
    const char* name;
    double C;
    const Matrix* x;
    std::vector<double> y;
    MlError expected;
  } cases[] = {
      {"nan before C", 0.0, &x_nan, {0, 1},
       MlError::invalid_input("input contains NaN — preprocess with imputation or removal")},
      {"C before classes", 0.0, &x, {1, 1}, MlError::invalid_parameter("C", "must be > 0")},
      {"nan C", nan, &x, {0, 1}, MlError::invalid_parameter("C", "must be > 0")},
      {"one class", 1.0, &x, {1, 1}, MlError::invalid_input("SVC requires at least 2 classes")},
      {"lengths", 1.0, &x, {1}, MlError::shape_mismatch("X has 2 samples", "y has 1 samples")},
  };
  for (const auto& c : cases) {
    SvcConfig config;
    config.C = c.C;
    const auto model = SVC(config).fit(*c.x, c.y);
    ASSERT_FALSE(model) << c.name;
    EXPECT_EQ(model.error(), c.expected) << c.name << ": " << model.error().message();
  }
}

TEST(Svc, ThreeClassesVoteOneAgainstOne) {
  // Three clusters along a line: one machine per pair, and every class is predicted.
  const Matrix x = one_column({-5.0, -4.5, 0.0, 0.5, 5.0, 5.5});
  const std::vector<double> y{2.0, 2.0, 4.0, 4.0, 9.0, 9.0};
  const auto model = linear_svc().fit(x, y);
  ASSERT_TRUE(model) << model.error().message();
  // Three classes make 3·2/2 = 3 pairs.
  EXPECT_EQ(model->machines().size(), 3u);
  // At 0.2 the machine for 2 against 9, whose boundary is midway between −4.5 and 5 at 0.25, votes
  // for 2. The other two boundaries, −2.25 and 2.75, both leave 0.2 on the side of 4, which wins
  // by two votes to one.
  EXPECT_EQ(*model->predict(one_column({-6.0, 0.2, 7.0})), (std::vector<double>{2.0, 4.0, 9.0}));
  EXPECT_EQ(model->class_support().size(), 3u);
  // Three machines have no single decision value per row, so the call reports an error; only its
  // kind is checked, not its text.
  EXPECT_TRUE(model->decision_function(one_column({0.0})).error().is<MlError::Unsupported>());
}

// A large C with a tiny gamma: the dual needs many pair updates, and multipliers sit one
// spacing of the doubles below C, where an absolute 1e-12 margin saw them as free to move.
TEST(Svc, LargeCConvergesAndABoundKeepsTheModelWithAWarning) {
  Matrix x(40, 2);
  std::vector<double> y(40);
  for (std::size_t i = 0; i < 40; ++i) {
    const double t = static_cast<double>(i);
    // The classes are shifted by ±60, but the sine swings by ±100, so they overlap in this column.
    x(i, 0) = 100.0 * std::sin(t * 1.7) + (i % 2 == 0 ? 60.0 : -60.0);
    x(i, 1) = 80.0 * std::cos(t * 0.9);
    y[i] = i % 2 == 0 ? 1.0 : 0.0;
  }
  SvcConfig config;
  config.C = 1e6;
  config.kernel.gamma = 1e-5;
  const auto model = SVC(config).fit(x, y);
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_FALSE(model->convergence_warning());
  // The data and other settings are unchanged, so the warning below comes from the bound alone.
  config.max_iter = 3;
  const auto bounded = SVC(config).fit(x, y);
  ASSERT_TRUE(bounded) << bounded.error().message();
  EXPECT_EQ(bounded->convergence_warning(),
            "Solver terminated early (max_iter=3).  Consider pre-processing your data with "
            "StandardScaler or MinMaxScaler.");
  EXPECT_EQ(bounded->predict(x)->size(), 40u);
}

TEST(Svc, ParamsAndWithParams) {
  const SVC svc;
  const ParamMap expected{{"C", 1.0}, {"coef0", 0.0}, {"degree", std::int64_t{3}},
                          {"max_iter", std::int64_t{-1}}, {"tol", 0.001}};
  EXPECT_EQ(svc.params(), expected);
  EXPECT_EQ(svc.kind(), core::EstimatorKind::Classifier);

  // The integer 2 is accepted for C and widened to 2.0. Keys are case-sensitive and unknown ones
  // are skipped, so the lower-case c with 9.0 leaves C at 2.
  const ParamMap applied{{"C", std::int64_t{2}},       {"degree", std::int64_t{5}},
                         {"kernel", std::string("poly")}, {"gamma", 0.5},
                         {"coef0", 1.5},                {"c", 9.0}};
  const auto next = svc.with_params(applied);
  ASSERT_TRUE(next) << next.error().message();
  const auto& config = dynamic_cast<const SVC&>(**next).config();
  EXPECT_EQ(config.C, 2.0);
  EXPECT_EQ(config.kernel.degree, 5u);
  EXPECT_EQ(config.kernel.kernel, SvmKernel::Poly);
  EXPECT_EQ(config.kernel.gamma, 0.5);
  EXPECT_EQ(config.kernel.coef0, 1.5);
  // with_params returns a new estimator; the one it was called on keeps its defaults.
  EXPECT_EQ(svc.config(), SvcConfig{});

  // Kernel names are case-sensitive too. A float is refused for an integer setting even when it is
  // whole, as 5.0 is, and 4294967296 is 2^32, one more than a 32-bit unsigned degree can hold, so
  // it must be refused rather than wrap to 0.
  struct Bad {
    ParamMap map;
    MlError expected;
  } bad[] = {
      {{{"kernel", std::string("RBF")}},
       MlError::invalid_parameter("kernel",
                                  "unknown kernel: 'RBF' — use rbf, linear, poly, sigmoid")},
      {{{"max_iter", 5.0}}, MlError::invalid_parameter("max_iter", "expected Int, got Float")},
      {{{"degree", std::int64_t{4294967296}}},
       MlError::invalid_parameter("degree", "must be <= 4294967295, got 4294967296")},
  };
  for (const auto& b : bad) {
    const auto r = svc.with_params(b.map);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), b.expected) << r.error().message();
  }
}

}  // namespace
}  // namespace verided::ml::svm
