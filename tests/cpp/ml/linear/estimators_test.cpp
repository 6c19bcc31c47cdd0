/*
 * Tests the layer that presents the linear models as estimators: parameter maps, copying, the
 * registry with its factories, and fit and predict through the common interface. Settings travel
 * from a map, via a factory or with_params, into a typed config that the estimator holds; tests
 * cast back to the concrete class to read it. Settings that the map does not cover must survive
 * each such step. Several tests walk registrations(), so an added estimator is picked up there,
 * while the lists of classifiers and of weight-reading models are kept by hand.
 */
#include "ml/linear/estimators.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ml/registry/catalogue.hpp"

namespace verided::ml::linear {
namespace {

using core::Matrix;
using core::ParamNone;
using core::ParamValue;

// Keeps the iteration order of the map, so comparing the result checks the order of the keys as
// well as their names and kinds.
std::vector<std::pair<std::string, std::string_view>> keys_and_kinds(const ParamMap& map) {
  std::vector<std::pair<std::string, std::string_view>> out;
  for (const auto& [key, value] : map) out.emplace_back(key, core::param_kind_name(value));
  return out;
}

// Hands back a reference to the registry's own entry, from which callers take the kind, the
// factory and the default parameters. The name must be a registered one.
const core::EstimatorRegistration& registration_of(std::string_view name) {
  const auto* entry = registry::estimator_registry().find(name);
  EXPECT_NE(entry, nullptr) << name;
  return *entry;
}

// Builds an estimator as a user of the registry would and moves ownership to the caller. It suits
// maps the factory accepts; tests that expect a refusal call the factory directly.
std::unique_ptr<core::Estimator> make(std::string_view name, const ParamMap& params = {}) {
  auto made = registration_of(name).factory(params);
  EXPECT_TRUE(made) << name;
  return std::move(*made);
}

TEST(LinearParamsTest, EveryEstimatorReportsItsKeysInByteOrder) {
  using Keys = std::vector<std::pair<std::string, std::string_view>>;
  // Byte order puts the capital C before the lowercase keys. The lists hold what params() reports,
  // which can be less than the config contains: ElasticNet has max_iter and tol fields but does
  // not list them.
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
  // Declared const and reused for all cases: with_params has to return a new estimator, and the
  // last check confirms that this one still has its default config.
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
    // The cast to a reference throws if the returned estimator is of another class, so a wrong
    // type cannot go unnoticed.
    const auto& config = dynamic_cast<const Ridge&>(**next).config();
    EXPECT_EQ(config.alpha, c.alpha);
    EXPECT_EQ(config.fit_intercept, c.fit_intercept);
    // No map here mentions max_iter, so the default must still be in place.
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
  // Conversion goes one way. A whole number is accepted for a Float setting, but a Float is
  // refused for an Int even when it is whole, as 10.0 is, and 0 does not count as false.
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
  // ElasticNet treats max_iter and tol in a map like unknown keys, so the 50 and 0.1 passed next
  // are ignored without an error and 77 and 0.5 stay. l1_ratio is a known key and does change.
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
  // The list of alphas is not among the reported parameters, so with_params and clone_box must
  // copy it from the source estimator.
  cv.alphas = {0.5, 5.0};
  auto with_cv = RidgeCV(cv).with_params({{"fit_intercept", false}});
  ASSERT_TRUE(with_cv);
  EXPECT_EQ(dynamic_cast<const RidgeCV&>(**with_cv).config().alphas, (std::vector<double>{0.5, 5.0}));
  auto clone = RidgeCV(cv).clone_box();
  EXPECT_EQ(dynamic_cast<const RidgeCV&>(*clone).config(), cv);
}

TEST(LinearRegistryTest, SeventeenEntriesMostRecentFirstWithTheirKinds) {
  // Counts the whole registry, whatever families it holds; the checks after it look at the linear
  // entries alone.
  EXPECT_EQ(registry::estimator_count(), registry::registered_estimator_names().size());
  // The family's own entries, most recent first; other families register around them.
  std::vector<std::string> names;
  // Inserting at the front reverses the registration order, so the first one registered,
  // LinearRegression, ends up last.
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
    // An empty default map means the starting values come from the config structs, not from the
    // registry.
    EXPECT_TRUE(entry.default_params().empty());
    auto estimator = make(name);
    // The kind is stated twice, in the registry entry and by the estimator itself, and the two
    // must agree.
    EXPECT_EQ(estimator->kind(), entry.kind) << name;
    EXPECT_EQ(estimator->is_regressor(), !classifier) << name;
  }
  // A name from outside the supervised models gives a null pointer, not an error.
  EXPECT_EQ(registry::estimator_registry().find("KMeans"), nullptr);
}

TEST(LinearRegistryTest, FactoriesStartFromTheLibraryDefaults) {
  const auto sgd = make("SGDClassifier");
  const auto& config = dynamic_cast<const SGDClassifier&>(*sgd).config();
  // Comparing with a default struct would still pass if a default were changed there, so the lines
  // below also spell out the numbers.
  EXPECT_EQ(config, SGDClassifierConfig{});
  EXPECT_EQ(config.alpha, 0.0001);
  EXPECT_EQ(config.l1_ratio, 0.15);
  EXPECT_EQ(config.max_iter, 1000);
  EXPECT_EQ(config.tol, 0.001);
  EXPECT_EQ(config.eta0, 0.01);

  const auto gamma = make("GammaRegressor", {{"alpha", 0.25}});
  // The given alpha replaces the default, while max_iter keeps this model's own default of 100,
  // not the 1000 of the SGD classifier.
  EXPECT_EQ(dynamic_cast<const GammaRegressor&>(*gamma).config().alpha, 0.25);
  EXPECT_EQ(dynamic_cast<const GammaRegressor&>(*gamma).config().max_iter, 100);
}

TEST(LinearFitTest, PerceptronFitsAsAnUnpenalisedSgdClassifier) {
  PerceptronConfig perceptron;
  perceptron.max_iter = 20;
  perceptron.eta0 = 0.5;
  perceptron.shuffle = false;
  // The translation fixes the loss, the missing penalty and the constant learning rate, and passes
  // on what the user chose. The three values set above differ from what a fresh config would give
  // to make a lost field visible.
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

// with_params({}) and clone_box give back an equal configuration, for every one of the
// seventeen; the source is started away from its defaults so a reset would show.
template <class Estimator>
void expect_copies_equal(auto tweak) {
  // The tweak receives the config by reference and changes it in place before the estimator is
  // built.
  auto config = Estimator().config();
  tweak(config);
  const Estimator source(config);
  auto applied = source.with_params({});
  ASSERT_TRUE(applied);
  // Casting a pointer gives null for a wrong class, which the next assertion reports as a plain
  // failure instead of an exception.
  const auto* same = dynamic_cast<const Estimator*>(applied->get());
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->config(), config);
  const auto clone = source.clone_box();
  const auto* cloned = dynamic_cast<const Estimator*>(clone.get());
  ASSERT_NE(cloned, nullptr);
  EXPECT_EQ(cloned->config(), config);
  // These two go through the common interface, so they cover what a caller without the concrete
  // type can see.
  EXPECT_EQ(clone->params(), source.params());
  EXPECT_EQ(clone->kind(), source.kind());
}

TEST(LinearAdapterTest, EmptyMapsAndClonesKeepEveryField) {
  // Many of the fields changed here, such as solver, alphas or random_state, have no key in the
  // parameter map. A copy made by writing out params() and reading it back would lose them.
  expect_copies_equal<LinearRegression>([](auto& c) { c.fit_intercept = false; });
  expect_copies_equal<Ridge>([](auto& c) { c.solver = 2, c.tol = 0.5; });
  expect_copies_equal<RidgeClassifier>([](auto& c) { c.solver = 1; });
  expect_copies_equal<RidgeCV>([](auto& c) { c.alphas = {3.0, 0.25}; });
  expect_copies_equal<ElasticNet>([](auto& c) { c.max_iter = 9; });
  expect_copies_equal<LogisticRegression>([](auto& c) { c.solver = 1, c.multi_class = 1; });
  expect_copies_equal<SGDClassifier>([](auto& c) { c.average = true, c.power_t = 0.1; });
  expect_copies_equal<SGDRegressor>([](auto& c) { c.epsilon = 0.7, c.loss = 2, c.shuffle = false; });
  expect_copies_equal<Perceptron>([](auto& c) { c.random_state = 3, c.shuffle = false; });
  expect_copies_equal<HuberRegressor>([](auto& c) { c.tol = 0.25; });
  expect_copies_equal<RANSACRegressor>([](auto& c) { c.min_samples = 4, c.residual_threshold = 2.0; });
  expect_copies_equal<TheilSenRegressor>([](auto& c) { c.random_state = 5; });
  expect_copies_equal<BayesianRidge>([](auto& c) { c.initial_lambda = 2.0; });
  expect_copies_equal<ARDRegression>([](auto& c) { c.threshold_lambda = 50.0, c.lambda_prior_rate = 0.5; });
  expect_copies_equal<PoissonRegressor>([](auto& c) { c.tol = 0.125; });
  expect_copies_equal<GammaRegressor>([](auto& c) { c.max_iter = 3; });
  expect_copies_equal<TweedieRegressor>([](auto& c) { c.power = 1.5; });
}

TEST(LinearAdapterTest, MapsApplyTheirKeysAndCarryTheRest) {
  // Perceptron has its own defaults: eta0 is 1.0 here against 0.01 for the SGD classifier it is
  // fitted as.
  const auto perceptron = make("Perceptron")->params();
  EXPECT_EQ(perceptron, (ParamMap{{"eta0", 1.0}, {"fit_intercept", true},
                                  {"max_iter", std::int64_t{1000}}, {"tol", 0.001}}));

  // None of these three settings can be reached through a map. The expected config is a copy with
  // max_trials changed, and comparing whole configs catches a reset of any field.
  RANSACRegressorConfig ransac;
  ransac.min_samples = 5;
  ransac.residual_threshold = 0.5;
  ransac.random_state = 9;
  auto more_trials = RANSACRegressor(ransac).with_params({{"max_trials", std::int64_t{250}}});
  ASSERT_TRUE(more_trials);
  auto expected_ransac = ransac;
  expected_ransac.max_trials = 250;
  EXPECT_EQ(dynamic_cast<const RANSACRegressor&>(**more_trials).config(), expected_ransac);

  // Mixes a known key with an unknown one: the first is applied, and the second neither fails nor
  // alters anything.
  auto theil_sen = make("TheilSenRegressor")->with_params({{"fit_intercept", false}, {"unknown", 3.0}});
  ASSERT_TRUE(theil_sen);
  TheilSenRegressorConfig expected_theil_sen;
  expected_theil_sen.fit_intercept = false;
  EXPECT_EQ(dynamic_cast<const TheilSenRegressor&>(**theil_sen).config(), expected_theil_sen);

  // An integral alpha from a grid is that alpha; the other settings stay.
  SGDRegressorConfig sgd;
  // The loss and l1_ratio are outside this estimator's map, so they have to come through from the
  // source config. The integer 1 given for alpha must be stored as 1.0.
  sgd.loss = sgd_regressor_loss::kHuber;
  sgd.l1_ratio = 0.4;
  auto integral = SGDRegressor(sgd).with_params({{"alpha", std::int64_t{1}}, {"eta0", 0.5},
                                                 {"max_iter", std::int64_t{20}}});
  ASSERT_TRUE(integral);
  auto expected_sgd = sgd;
  expected_sgd.alpha = 1.0;
  expected_sgd.eta0 = 0.5;
  expected_sgd.max_iter = 20;
  EXPECT_EQ(dynamic_cast<const SGDRegressor&>(**integral).config(), expected_sgd);

  ARDRegressionConfig ard;
  // The threshold has no key in the map and must stay at 77 while the two mapped settings change.
  ard.threshold_lambda = 77.0;
  auto ard_next = ARDRegression(ard).with_params({{"tol", 0.5}, {"fit_intercept", false}});
  ASSERT_TRUE(ard_next);
  auto expected_ard = ard;
  expected_ard.tol = 0.5;
  expected_ard.fit_intercept = false;
  EXPECT_EQ(dynamic_cast<const ARDRegression&>(**ard_next).config(), expected_ard);
}

// Rows on two sides of a line, three features; labels 0 and 1, targets positive.
struct Data {
  // One shared input serves classifiers and regressors: labels for the former, targets for the
  // latter.
  Matrix x{40, 3};
  std::vector<double> labels = std::vector<double>(40), targets = std::vector<double>(40);
  Data() {
    for (std::size_t i = 0; i < 40; ++i) {
      for (std::size_t j = 0; j < 3; ++j) x(i, j) = std::sin(0.83 * i + 1.7 * j);
      // The third feature has no part in the labels.
      labels[i] = x(i, 0) + 0.5 * x(i, 1) > 0.1 ? 1.0 : 0.0;
      // The exponent lies between -0.5 and 0.5, so the exponential is at least about 0.6, and the
      // added 0, 0.1 or 0.2 keeps it above zero. Gamma regression needs strictly positive targets.
      targets[i] = std::exp(0.3 * x(i, 0) - 0.2 * x(i, 2)) + 0.1 * (i % 3);
    }
  }
};

TEST(LinearAdapterTest, PerceptronIsTheDerivedSgdClassifierAndGammaIsTweediePowerTwo) {
  const Data d;
  PerceptronConfig perceptron;
  // Set on the perceptron alone; the SGD run receives it through the derived config, so both train
  // for the same number of passes.
  perceptron.max_iter = 15;
  auto as_perceptron = Perceptron(perceptron).fit(d.x, d.labels, {});
  auto as_sgd = SGDClassifier(perceptron.as_sgd_classifier()).fit(d.x, d.labels, {});
  ASSERT_TRUE(as_perceptron && as_sgd);
  // Predictions are compared exactly, so both models have to do the same arithmetic in the same
  // order.
  EXPECT_EQ(*(*as_perceptron)->predict(d.x), *(*as_sgd)->predict(d.x));

  GammaRegressorConfig gamma;
  gamma.alpha = 0.3;
  // Power and alpha are set to match, and the remaining settings stay at the defaults of each
  // struct. Those defaults therefore matter to this equality too.
  TweedieRegressorConfig tweedie;
  tweedie.power = 2.0;
  tweedie.alpha = 0.3;
  auto as_gamma = GammaRegressor(gamma).fit(d.x, d.targets, {});
  auto as_tweedie = TweedieRegressor(tweedie).fit(d.x, d.targets, {});
  ASSERT_TRUE(as_gamma && as_tweedie);
  EXPECT_EQ(*(*as_gamma)->predict(d.x), *(*as_tweedie)->predict(d.x));
}

TEST(LinearAdapterTest, EverySeventeenFitsThroughTheRegistryAndRefusesNegativeCounts) {
  const Data d;
  const std::vector<std::string_view> classifiers = {"RidgeClassifier", "LogisticRegression",
                                                     "SGDClassifier", "Perceptron"};
  for (const auto& entry : registrations()) {
    SCOPED_TRACE(entry.name);
    const bool classifier = std::ranges::find(classifiers, entry.name) != classifiers.end();
    // Each model gets the kind of y it can learn from; the empty braces stand for default fit
    // options.
    auto fitted = make(entry.name)->fit(d.x, classifier ? d.labels : d.targets, {});
    ASSERT_TRUE(fitted) << fitted.error().message();
    auto predicted = (*fitted)->predict(d.x);
    ASSERT_TRUE(predicted);
    EXPECT_EQ(predicted->size(), 40u);
    // Models trained on 3 features must refuse 4 columns, and with the same wording throughout the
    // family.
    auto wrong = (*fitted)->predict(Matrix(2, 4));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "dimension mismatch: expected 3 features, got 4 features");
  }
  // A count from a map is taken as given and refused by fit when negative.
  struct Case {
    std::string_view name;
    const char* key;
    const char* message;
  };
  // The table covers models that list an iteration or trial count among their parameters. The key
  // and the message name the same setting, which is max_trials or max_subpopulation for the two
  // sampling-based models.
  const Case cases[] = {
      {"SGDRegressor", "max_iter", "invalid parameter `max_iter`: must be >= 0, got -3"},
      {"SGDClassifier", "max_iter", "invalid parameter `max_iter`: must be >= 0, got -3"},
      {"Perceptron", "max_iter", "invalid parameter `max_iter`: must be >= 0, got -3"},
      {"ARDRegression", "max_iter", "invalid parameter `max_iter`: must be >= 0, got -3"},
      {"BayesianRidge", "max_iter", "invalid parameter `max_iter`: must be >= 0, got -3"},
      {"HuberRegressor", "max_iter", "invalid parameter `max_iter`: must be >= 0, got -3"},
      {"TweedieRegressor", "max_iter", "invalid parameter `max_iter`: must be >= 0, got -3"},
      {"RANSACRegressor", "max_trials", "invalid parameter `max_trials`: must be >= 0, got -3"},
      {"TheilSenRegressor", "max_subpopulation",
       "invalid parameter `max_subpopulation`: must be >= 0, got -3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool classifier = std::ranges::find(classifiers, c.name) != classifiers.end();
    // Building with -3 has to succeed, as make checks; the error is due at fit, so a bad count can
    // sit in a config until then.
    auto estimator = make(c.name, {{c.key, std::int64_t{-3}}});
    auto refused = estimator->fit(d.x, classifier ? d.labels : d.targets, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.message);
  }
}

TEST(LinearAdapterTest, OptionsReachOnlyTheFitsThatReadThem) {
  const Data d;
  core::FitOptions wrong_length;
  // Five weights for 40 rows act as a probe: a fit that reads the weights must report the
  // mismatch, and one that ignores them must succeed.
  wrong_length.sample_weight = std::vector<double>(5, 1.0);
  // Ten of the seventeen read sample weights. A model that starts to read them has to be added
  // here, or the check below fails for it.
  const std::vector<std::string_view> read = {
      "LinearRegression", "Ridge",          "RidgeClassifier",  "LogisticRegression",
      "SGDClassifier",    "SGDRegressor",   "Perceptron",       "PoissonRegressor",
      "GammaRegressor",   "TweedieRegressor"};
  const std::vector<std::string_view> classifiers = {"RidgeClassifier", "LogisticRegression",
                                                     "SGDClassifier", "Perceptron"};
  for (const auto& entry : registrations()) {
    SCOPED_TRACE(entry.name);
    const bool classifier = std::ranges::find(classifiers, entry.name) != classifiers.end();
    auto fitted = make(entry.name)->fit(d.x, classifier ? d.labels : d.targets, wrong_length);
    const bool reads = std::ranges::find(read, entry.name) != read.end();
    // Both directions matter: an unexpected success means a listed model skipped the length check,
    // and an unexpected failure means an unlisted one looked at the weights.
    EXPECT_EQ(fitted.has_value(), !reads);
    if (reads) {
      ASSERT_FALSE(fitted);
      EXPECT_EQ(fitted.error().message(),
                "dimension mismatch: expected X has 40 samples, got sample_weight has 5 samples");
    }
  }
}

}  // namespace
}  // namespace verided::ml::linear
