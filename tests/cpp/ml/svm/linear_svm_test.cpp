#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "ml/svm/linear_svm.hpp"
#include "ml/svm/nu.hpp"
#include "ml/svm/svr.hpp"

namespace verided::ml::svm {
namespace {

using core::Matrix;
using core::MlError;
using core::ParamMap;

Matrix values_column(std::vector<double> values) {
  Matrix m(values.size(), 1);
  for (std::size_t i = 0; i < values.size(); ++i) m(i, 0) = values[i];
  return m;
}

TEST(LinearSvc, HandCases) {
  // x = −1, 1 with labels 0, 1: by symmetry b = 0 and ½·(w² + b²) + C·Σ (1 − w)² is least
  // at w = 4C / (1 + 4C), 0.8 for C = 1; the Newton step from 0 lands there at once.
  const Matrix x = values_column({-1.0, 1.0});
  const std::vector<double> y{0.0, 1.0};
  for (const double C : {1.0, 0.5}) {
    const auto model = LinearSVC(LinearSvcConfig{.C = C}).fit(x, y);
    ASSERT_TRUE(model) << model.error().message();
    EXPECT_NEAR(model->weights()(0, 0), 4.0 * C / (1.0 + 4.0 * C), 1e-12);
    EXPECT_NEAR(model->intercepts()[0], 0.0, 1e-12);
    EXPECT_EQ(*model->predict(values_column({0.5, -0.5})), (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(model->predict(Matrix(1, 2)).error(), MlError::shape_mismatch("1 features", "2 features"));
  }
  // Fewer samples than columns take the dual: the same optimum.
  Matrix wide(2, 3, 0.0);
  wide(0, 0) = -1.0;
  wide(1, 0) = 1.0;
  const auto dual = LinearSVC().fit(wide, y);
  ASSERT_TRUE(dual) << dual.error().message();
  EXPECT_NEAR(dual->weights()(0, 0), 0.8, 1e-4);
  EXPECT_EQ(*dual->predict(wide), y);

  // No pass at all leaves the starting model, which scores 0, the tie: the first class.
  LinearSvcConfig none;
  none.max_iter = 0;
  const auto start = LinearSVC(none).fit(x, y);
  ASSERT_TRUE(start);
  EXPECT_EQ(*start->predict(values_column({-9.0})), std::vector<double>{0.0});
}

TEST(LinearSvc, ThreeClassesOneAgainstTheRest) {
  Matrix x(6, 2, 0.0);
  const std::vector<double> y{1.0, 1.0, 2.0, 2.0, 3.0, 3.0};
  const double centres[3][2] = {{-4.0, 0.0}, {0.0, 4.0}, {4.0, 0.0}};
  for (std::size_t i = 0; i < 6; ++i) {
    x(i, 0) = centres[i / 2][0] + (i % 2 == 0 ? 0.3 : -0.3);
    x(i, 1) = centres[i / 2][1];
  }
  const auto model = LinearSVC().fit(x, y);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->weights().rows(), 3u);
  EXPECT_EQ(*model->predict(x), y);
}

TEST(LinearSvr, HandCases) {
  // One sample x = 1, y = 2, epsilon 0: the dual ½·β²·‖(1, 1)‖² − 2β is least at β = 1,
  // inside [−C, C], so w = 1 and b = 1 fit the sample exactly.
  const auto model = LinearSVR().fit(values_column({1.0}), std::vector<double>{2.0});
  ASSERT_TRUE(model) << model.error().message();
  EXPECT_EQ(model->weights(), std::vector<double>{1.0});
  EXPECT_EQ(model->intercept(), 1.0);

  // A tube wider than every target costs nothing at w = 0, b = 0.
  LinearSvrConfig wide;
  wide.epsilon = 5.0;
  const auto flat = LinearSVR(wide).fit(values_column({1.0, 2.0}), std::vector<double>{1.0, 2.0});
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->weights(), std::vector<double>{0.0});
  EXPECT_EQ(flat->intercept(), 0.0);

  LinearSvrConfig none;
  none.max_iter = 0;
  const auto start = LinearSVR(none).fit(values_column({1.0}), std::vector<double>{2.0});
  ASSERT_TRUE(start);
  EXPECT_EQ(start->weights(), std::vector<double>{0.0});
  EXPECT_EQ(start->intercept(), 0.0);

  LinearSvrConfig bad;
  bad.epsilon = -0.1;
  EXPECT_EQ(LinearSVR(bad).fit(values_column({1.0}), std::vector<double>{2.0}).error(),
            MlError::invalid_parameter("epsilon", "must be >= 0"));
  bad.C = 0.0;
  EXPECT_EQ(LinearSVR(bad).fit(values_column({1.0}), std::vector<double>{2.0}).error(),
            MlError::invalid_parameter("C", "must be > 0"));
  EXPECT_EQ(LinearSVC(LinearSvcConfig{.C = 1.0}).fit(values_column({1.0, 2.0}),
                                                     std::vector<double>{4.0, 4.0}).error(),
            MlError::invalid_input("LinearSVC requires at least 2 classes"));
}

TEST(SvmEstimators, ContractTable) {
  const LinearSVC linear_svc(LinearSvcConfig{.C = 2.0, .tol = 1e-4, .max_iter = 50});
  struct Case {
    const core::Estimator* estimator;
    core::EstimatorKind kind;
    ParamMap params;
  };
  const SVR svr;
  const NuSVR nusvr;
  const LinearSVR linear_svr;
  const Case cases[] = {
      {&linear_svc, core::EstimatorKind::Classifier,
       {{"C", 2.0}, {"max_iter", std::int64_t{50}}, {"tol", 1e-4}}},
      {&svr, core::EstimatorKind::Regressor,
       {{"C", 1.0}, {"coef0", 0.0}, {"degree", std::int64_t{3}}, {"epsilon", 0.1},
        {"max_iter", std::int64_t{-1}}, {"tol", 0.001}}},
      {&nusvr, core::EstimatorKind::Regressor,
       {{"C", 1.0}, {"coef0", 0.0}, {"degree", std::int64_t{3}},
        {"max_iter", std::int64_t{-1}}, {"nu", 0.5}, {"tol", 0.001}}},
      {&linear_svr, core::EstimatorKind::Regressor,
       {{"C", 1.0}, {"epsilon", 0.0}, {"max_iter", std::int64_t{1000}}, {"tol", 1e-4}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.estimator->kind(), c.kind);
    EXPECT_EQ(c.estimator->params(), c.params);
    EXPECT_EQ(c.estimator->clone_box()->params(), c.params);
    // Every reported key is applied: reading the map back gives the new values.
    ParamMap changed = c.params;
    for (auto& [key, value] : changed) {
      if (auto* f = std::get_if<double>(&value)) *f += 0.5;
      if (auto* i = std::get_if<std::int64_t>(&value)) *i += 1;
    }
    const auto next = c.estimator->with_params(changed);
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ((*next)->params(), changed);
    EXPECT_EQ(c.estimator->params(), c.params);
  }
  // A bad C given through with_params fails at the next fit.
  const auto negative = linear_svc.with_params({{"C", -1.0}});
  ASSERT_TRUE(negative);
  const Matrix x = values_column({-1.0, 1.0});
  EXPECT_EQ((*negative)->fit(x, std::vector<double>{0.0, 1.0}, {}).error(),
            MlError::invalid_parameter("C", "must be > 0"));
}

}  // namespace
}  // namespace verided::ml::svm
