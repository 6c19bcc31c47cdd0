/*
 * Pins down what the registries expose for this family of estimators: names, kinds, starting
 * parameters, and how parameter maps are applied or refused. Estimators are looked up by name and
 * built through their registry entries, so the tests follow the same path as a caller who knows
 * only a string and a map. Unknown keys are ignored, while a known key with a value of the wrong
 * kind is an error. The restricted Boltzmann machine is tested apart, because it is registered as
 * a transformer.
 */
#include "ml/misc/estimators.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ml/registry/catalogue.hpp"

namespace verided::ml::misc {
namespace {

using core::ParamNone;
using core::ParamValue;

// Builds an estimator from its registry entry. The name must be registered and the parameters
// acceptable. EXPECT is used because ASSERT does not compile in a function that returns a value.
std::unique_ptr<core::Estimator> make(std::string_view name, const ParamMap& params = {}) {
  const auto* entry = registry::estimator_registry().find(name);
  EXPECT_NE(entry, nullptr) << name;
  auto made = entry->factory(params);
  EXPECT_TRUE(made) << name;
  return std::move(*made);
}

TEST(MiscRegistryTest, FifteenEntriesWithTheirKindsAndStartingParams) {
  struct Case {
    std::string_view name;
    EstimatorKind kind;
    ParamMap params;
  };
  const auto C = EstimatorKind::Classifier, R = EstimatorKind::Regressor;
  // The maps compare the kind of a value as well as its number, so integers are written as
  // std::int64_t and 1.0 stays a float.
  const ParamMap mlp = {{"alpha", 1e-4}, {"learning_rate_init", 0.001}, {"max_iter", std::int64_t{200}},
                        {"tol", 1e-4}};
  const ParamMap pls = {{"max_iter", std::int64_t{500}}, {"n_components", std::int64_t{2}},
                        {"scale", true}, {"tol", 1e-6}};
  const ParamMap propagation = {{"gamma", 20.0}, {"max_iter", std::int64_t{1000}},
                                {"n_neighbors", std::int64_t{7}}, {"tol", 0.001}};
  // Label spreading takes the keys of label propagation plus its own alpha.
  ParamMap spreading = propagation;
  spreading.emplace("alpha", 0.2);
  // The rows stand in registration order, because the loop compares by index; a new estimator
  // needs its row at the same position.
  const Case cases[] = {
      {"GaussianNB", C, {{"var_smoothing", 1e-9}}},
      {"BernoulliNB", C, {{"alpha", 1.0}}},
      {"LinearDiscriminantAnalysis", C, {{"n_components", ParamNone{}}, {"shrinkage", ParamNone{}}}},
      {"QuadraticDiscriminantAnalysis", C, {{"reg_param", 0.0}}},
      {"GaussianProcessRegressor", R,
       {{"alpha", 1e-10}, {"n_restarts_optimizer", std::int64_t{5}}, {"optimize_hyperparameters", true}}},
      {"MLPClassifier", C, mlp},
      {"MLPRegressor", R, mlp},
      {"CalibratedClassifierCV", C, {{"cv", std::int64_t{5}}, {"method", std::string("sigmoid")}}},
      {"IsotonicRegression", R, {{"increasing", true}, {"y_max", ParamNone{}}, {"y_min", ParamNone{}}}},
      {"PLSRegression", R, pls},
      {"PLSCanonical", R, pls},
      {"MultinomialNB", C, {{"alpha", 1.0}}},
      {"CCA", R, {{"max_iter", std::int64_t{500}}, {"n_components", std::int64_t{2}}, {"tol", 1e-6}}},
      {"LabelPropagation", C, propagation},
      {"LabelSpreading", C, spreading},
  };
  ASSERT_EQ(registrations().size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto& entry = registrations()[i];
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.kind, c.kind) << c.name;
    // The registry entry carries no defaults of its own; the starting values come from the built
    // estimator.
    EXPECT_TRUE(entry.default_params().empty()) << c.name;
    const auto estimator = make(c.name);
    EXPECT_EQ(estimator->kind(), c.kind) << c.name;
    // Comparing whole maps catches a missing or an extra key, not just a wrong value.
    EXPECT_EQ(estimator->params(), c.params) << c.name;
    // Applying the starting parameters changes nothing.
    EXPECT_EQ((*estimator->with_params(c.params))->params(), c.params) << c.name;
  }
}

TEST(MiscWithParamsTest, KnownKeysApplyOthersAreIgnored) {
  struct Case {
    std::string_view name;
    ParamMap map;
    std::string_view key;
    ParamValue expected;
  };
  // An unknown key leaves the rest as it was: alpha means nothing to GaussianNB, so var_smoothing
  // keeps 1e-9, and hidden_layer_sizes does not stop tol from being applied. An integer given for
  // a float is widened, so alpha 2 is read back as 2.0.
  const Case cases[] = {
      {"LabelSpreading", {{"max_iter", std::int64_t{30}}}, "max_iter", std::int64_t{30}},
      {"GaussianNB", {{"alpha", 2.0}}, "var_smoothing", 1e-9},
      {"MultinomialNB", {{"alpha", std::int64_t{2}}}, "alpha", 2.0},
      {"LinearDiscriminantAnalysis", {{"shrinkage", 0.3}}, "shrinkage", 0.3},
      {"LinearDiscriminantAnalysis", {{"n_components", std::int64_t{1}}}, "n_components", std::int64_t{1}},
      {"IsotonicRegression", {{"increasing", false}}, "increasing", false},
      {"CalibratedClassifierCV", {{"method", std::string("isotonic")}}, "method", std::string("isotonic")},
      {"MLPRegressor", {{"hidden_layer_sizes", std::int64_t{3}}, {"tol", 0.5}}, "tol", 0.5},
      {"PLSCanonical", {{"scale", false}}, "scale", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make(c.name, c.map)->params().at(std::string(c.key)), c.expected) << c.name;
  }
  // Fields without a key are carried over.
  BernoulliNbConfig start;
  // binarize has no parameter key, so it could only survive with_params if the new object starts
  // from the old configuration.
  start.binarize = 0.5;
  auto next = BernoulliNB(start).with_params({{"alpha", 3.0}});
  ASSERT_TRUE(next);
  EXPECT_EQ(dynamic_cast<const BernoulliNB&>(**next).config(), (BernoulliNbConfig{3.0, 0.5}));
}

TEST(MiscWithParamsTest, RefusesAnUnknownMethodAndValuesOfAnotherKind) {
  struct Case {
    std::string_view name;
    ParamMap map;
    const char* text;
  };
  // Conversion goes one way: a float is refused for an integer even when it is whole, like 30.0,
  // and an integer does not stand for a Bool.
  const Case cases[] = {
      {"CalibratedClassifierCV", {{"method", std::string("platt")}},
       "invalid parameter `method`: expected 'sigmoid' or 'isotonic', got 'platt'"},
      {"LabelPropagation", {{"max_iter", 30.0}}, "invalid parameter `max_iter`: expected Int, got Float"},
      {"GaussianProcessRegressor", {{"optimize_hyperparameters", std::int64_t{1}}},
       "invalid parameter `optimize_hyperparameters`: expected Bool, got Int"},
  };
  for (const auto& c : cases) {
    // The factory applies the map while building, so a bad value fails before any estimator
    // exists.
    auto made = registry::estimator_registry().find(c.name)->factory(c.map);
    ASSERT_FALSE(made) << c.name;
    EXPECT_EQ(made.error().message(), c.text);
  }
}

// Every estimator of the family has its training now: none answers "cannot be fitted yet".
TEST(MiscFitTest, EveryRegisteredTypeHasItsFit) {
  // Eight rows of one feature with two labels; the last two rows, 2.0 and 2.1, carry different
  // labels.
  std::vector<double> x = {0.0, 0.1, 0.2, 1.0, 1.1, 1.2, 2.0, 2.1}, y = {0, 0, 0, 1, 1, 1, 1, 0};
  for (const auto& entry : registrations()) {
    auto made = entry.factory({});
    ASSERT_TRUE(made) << entry.name;
    auto fitted = (*made)->fit(core::MatrixView::row_major(x.data(), 8, 1), y, {});
    // Other refusals are accepted, since one small data set cannot suit each default:
    // PLSRegression starts with 2 components, more than the single feature here.
    if (!fitted) EXPECT_EQ(fitted.error().message().find("cannot be fitted yet"), std::string::npos) << entry.name;
  }
}

TEST(MiscConfigTest, BernoulliRbmKeys) {
  BernoulliRbmConfig rbm;
  EXPECT_EQ(rbm.params(), (ParamMap{{"batch_size", std::int64_t{10}}, {"learning_rate", 0.1},
                                    {"n_components", std::int64_t{256}}, {"n_iter", std::int64_t{10}}}));
  // apply() changes the configuration in place. random_state is not among its keys, so it is
  // ignored without an error and the field stays empty.
  ASSERT_TRUE(rbm.apply({{"n_components", std::int64_t{8}}, {"random_state", std::int64_t{1}}}));
  EXPECT_EQ(rbm.n_components, 8);
  EXPECT_EQ(rbm.random_state, std::nullopt);
}

TEST(MiscConfigTest, BernoulliRbmIsATransformerRegistration) {
  const auto* entry = registry::transformer_registry().find("BernoulliRBM");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->default_params().empty());
  // n_iter is lowered to 3 while the component count keeps its default.
  auto built = entry->build({{"n_iter", std::int64_t{3}}});
  ASSERT_TRUE(built);
  const core::DataSet data = core::DataSet::dense(core::Matrix::copy_of(core::MatrixView::row_major(
      std::vector<double>{0, 1, 1, 0}.data(), 2, 2)));
  // Transforming needs the weights from a fit, so it must fail with NotFitted before
  // dyn_fit_transform has run.
  EXPECT_TRUE((*built)->dyn_transform(data).error().is<MlError::NotFitted>());
  auto fitted = (*built)->dyn_fit_transform(data, std::nullopt);
  ASSERT_TRUE(fitted) << fitted.error().message();
  // The result has one column per hidden unit, 256 by default, whatever the 2 input columns.
  EXPECT_EQ(fitted->second.n_features(), 256u);
  // A string for an integer key is refused when building, as it is for the estimators.
  EXPECT_FALSE(entry->build({{"n_iter", std::string("x")}}));
}

}  // namespace
}  // namespace verided::ml::misc
