#include "ml/linear/estimators.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ml/registry/catalogue.hpp"

namespace verided::ml::linear {
namespace {

using core::ParamNone;
using core::ParamValue;

std::vector<std::pair<std::string, std::string_view>> keys_and_kinds(const ParamMap& map) {
  std::vector<std::pair<std::string, std::string_view>> out;
  for (const auto& [key, value] : map) out.emplace_back(key, core::param_kind_name(value));
  return out;
}

const core::EstimatorRegistration& registration_of(std::string_view name) {
  const auto* entry = registry::estimator_registry().find(name);
  EXPECT_NE(entry, nullptr) << name;
  return *entry;
}

std::unique_ptr<core::Estimator> make(std::string_view name, const ParamMap& params = {}) {
  auto made = registration_of(name).factory(params);
  EXPECT_TRUE(made) << name;
  return std::move(*made);
}

TEST(LinearParamsTest, EveryEstimatorReportsItsKeysInByteOrder) {
  using Keys = std::vector<std::pair<std::string, std::string_view>>;
  const std::pair<std::string_view, Keys> cases[] = {
      {"LinearRegression", {{"fit_intercept", "Bool"}}},
      {"Ridge", {{"alpha", "Float"}, {"fit_intercept", "Bool"}}},
      {"RidgeClassifier", {{"alpha", "Float"}, {"fit_intercept", "Bool"}}},
      {"RidgeCV", {{"fit_intercept", "Bool"}}},
      {"ElasticNet", {{"alpha", "Float"}, {"fit_intercept", "Bool"}, {"l1_ratio", "Float"}}},
      {"LogisticRegression",
       {{"C", "Float"}, {"fit_intercept", "Bool"}, {"l1_ratio", "Float"}, {"max_iter", "Int"},
        {"tol", "Float"}}},
      {"SGDClassifier",
       {{"alpha", "Float"}, {"eta0", "Float"}, {"fit_intercept", "Bool"}, {"l1_ratio", "Float"},
        {"max_iter", "Int"}, {"tol", "Float"}}},
      {"SGDRegressor",
       {{"alpha", "Float"}, {"eta0", "Float"}, {"fit_intercept", "Bool"}, {"max_iter", "Int"},
        {"tol", "Float"}}},
      {"Perceptron",
       {{"eta0", "Float"}, {"fit_intercept", "Bool"}, {"max_iter", "Int"}, {"tol", "Float"}}},
      {"HuberRegressor",
       {{"alpha", "Float"}, {"epsilon", "Float"}, {"fit_intercept", "Bool"}, {"max_iter", "Int"}}},
      {"RANSACRegressor", {{"fit_intercept", "Bool"}, {"max_trials", "Int"}}},
      {"TheilSenRegressor", {{"fit_intercept", "Bool"}, {"max_subpopulation", "Int"}}},
      {"BayesianRidge", {{"fit_intercept", "Bool"}, {"max_iter", "Int"}, {"tol", "Float"}}},
      {"ARDRegression", {{"fit_intercept", "Bool"}, {"max_iter", "Int"}, {"tol", "Float"}}},
      {"PoissonRegressor", {{"alpha", "Float"}, {"fit_intercept", "Bool"}}},
      {"GammaRegressor", {{"alpha", "Float"}, {"fit_intercept", "Bool"}}},
      {"TweedieRegressor",
       {{"alpha", "Float"}, {"fit_intercept", "Bool"}, {"max_iter", "Int"}, {"power", "Float"}}},
  };
  for (const auto& [name, keys] : cases) EXPECT_EQ(keys_and_kinds(make(name)->params()), keys) << name;
}

TEST(LinearWithParamsTest, AppliesKnownKeysIgnoresUnknownOnesAndLeavesTheReceiver) {
  const Ridge ridge;
  struct Case {
    ParamMap map;
    double alpha;
    bool fit_intercept;
  };
  const Case cases[] = {
      {{{"alpha", 2.0}}, 2.0, true},
      // An integral alpha from a grid is that alpha.
      {{{"alpha", std::int64_t{2}}}, 2.0, true},
      {{{"fit_intercept", false}, {"solver", std::int64_t{3}}}, 1.0, false},
      {{{"unknown", std::string("x")}}, 1.0, true},
      {{}, 1.0, true},
  };
  for (const auto& c : cases) {
    auto next = ridge.with_params(c.map);
    ASSERT_TRUE(next);
    const auto& config = dynamic_cast<const Ridge&>(**next).config();
    EXPECT_EQ(config.alpha, c.alpha);
    EXPECT_EQ(config.fit_intercept, c.fit_intercept);
    EXPECT_EQ(config.max_iter, 1000);
  }
  EXPECT_EQ(ridge.config(), RidgeConfig{});
}

TEST(LinearWithParamsTest, RefusesAValueOfAnotherKind) {
  struct Case {
    std::string_view estimator;
    ParamMap map;
    const char* text;
  };
  const Case cases[] = {
      {"Ridge", {{"alpha", std::string("big")}}, "invalid parameter `alpha`: expected Float, got Str"},
      {"LogisticRegression", {{"max_iter", 10.0}}, "invalid parameter `max_iter`: expected Int, got Float"},
      {"ElasticNet", {{"fit_intercept", std::int64_t{0}}},
       "invalid parameter `fit_intercept`: expected Bool, got Int"},
      {"TweedieRegressor", {{"power", ParamNone{}}}, "invalid parameter `power`: expected Float, got None"},
  };
  for (const auto& c : cases) {
    auto next = make(c.estimator)->with_params(c.map);
    ASSERT_FALSE(next) << c.estimator;
    EXPECT_EQ(next.error().message(), c.text);
    // The registry factory applies the map the same way.
    auto made = registration_of(c.estimator).factory(c.map);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(), c.text);
  }
}

TEST(LinearWithParamsTest, FieldsOutsideTheMapAreCarriedOver) {
  ElasticNetConfig start;
  start.max_iter = 77;
  start.tol = 0.5;
  auto next = ElasticNet(start).with_params({{"max_iter", std::int64_t{50}}, {"tol", 0.1},
                                             {"l1_ratio", 1.0}});
  ASSERT_TRUE(next);
  const auto& config = dynamic_cast<const ElasticNet&>(**next).config();
  EXPECT_EQ(config.max_iter, 77);
  EXPECT_EQ(config.tol, 0.5);
  EXPECT_EQ(config.l1_ratio, 1.0);

  RidgeCVConfig cv;
  cv.alphas = {0.5, 5.0};
  auto with_cv = RidgeCV(cv).with_params({{"fit_intercept", false}});
  ASSERT_TRUE(with_cv);
  EXPECT_EQ(dynamic_cast<const RidgeCV&>(**with_cv).config().alphas, (std::vector<double>{0.5, 5.0}));
  auto clone = RidgeCV(cv).clone_box();
  EXPECT_EQ(dynamic_cast<const RidgeCV&>(*clone).config(), cv);
}

TEST(LinearRegistryTest, SeventeenEntriesMostRecentFirstWithTheirKinds) {
  EXPECT_EQ(registry::estimator_count(), registry::registered_estimator_names().size());
  // The family's own entries, most recent first; other families register around them.
  std::vector<std::string> names;
  for (const auto& entry : registrations()) names.insert(names.begin(), std::string(entry.name));
  EXPECT_EQ(names.size(), 17u);
  EXPECT_EQ(names.front(), "TweedieRegressor");
  EXPECT_EQ(names.back(), "LinearRegression");
  const std::vector<std::string_view> classifiers = {"RidgeClassifier", "LogisticRegression",
                                                     "SGDClassifier", "Perceptron"};
  for (const auto& name : names) {
    const auto& entry = registration_of(name);
    const bool classifier = std::ranges::find(classifiers, name) != classifiers.end();
    EXPECT_EQ(entry.kind, classifier ? EstimatorKind::Classifier : EstimatorKind::Regressor) << name;
    EXPECT_TRUE(entry.default_params().empty());
    auto estimator = make(name);
    EXPECT_EQ(estimator->kind(), entry.kind) << name;
    EXPECT_EQ(estimator->is_regressor(), !classifier) << name;
  }
  EXPECT_EQ(registry::estimator_registry().find("KMeans"), nullptr);
}

TEST(LinearRegistryTest, FactoriesStartFromTheLibraryDefaults) {
  const auto sgd = make("SGDClassifier");
  const auto& config = dynamic_cast<const SGDClassifier&>(*sgd).config();
  EXPECT_EQ(config, SGDClassifierConfig{});
  EXPECT_EQ(config.alpha, 0.0001);
  EXPECT_EQ(config.l1_ratio, 0.15);
  EXPECT_EQ(config.max_iter, 1000);
  EXPECT_EQ(config.tol, 0.001);
  EXPECT_EQ(config.eta0, 0.01);

  const auto gamma = make("GammaRegressor", {{"alpha", 0.25}});
  EXPECT_EQ(dynamic_cast<const GammaRegressor&>(*gamma).config().alpha, 0.25);
  EXPECT_EQ(dynamic_cast<const GammaRegressor&>(*gamma).config().max_iter, 100);
}

TEST(LinearFitTest, PerceptronFitsAsAnUnpenalisedSgdClassifier) {
  PerceptronConfig perceptron;
  perceptron.max_iter = 20;
  perceptron.eta0 = 0.5;
  perceptron.shuffle = false;
  const auto sgd = perceptron.as_sgd_classifier();
  EXPECT_EQ(sgd.alpha, 0.0);
  EXPECT_EQ(sgd.l1_ratio, 0.0);
  EXPECT_EQ(sgd.loss, sgd_classifier_loss::kPerceptron);
  EXPECT_EQ(sgd.penalty, penalty::kNone);
  EXPECT_EQ(sgd.learning_rate, learning_rate::kConstant);
  EXPECT_EQ(sgd.max_iter, 20);
  EXPECT_EQ(sgd.eta0, 0.5);
  EXPECT_FALSE(sgd.shuffle);
  EXPECT_FALSE(sgd.average);
}

}  // namespace
}  // namespace verided::ml::linear
