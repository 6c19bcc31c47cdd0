/*
 * Exercises the boosting models through the generic core::Estimator interface: parameter maps in
 * and out, kinds, cloning and fitting. The tests build an estimator directly or through the
 * registry's factory, pass a ParamMap to with_params and inspect what comes back. params() shows
 * just the settings that have a key; for the others config_of casts back to the concrete class and
 * reads its whole config. with_params returns a new estimator and refuses a value of the wrong
 * kind, but lets a negative depth through for fit to refuse.
 */
#include "ml/boost/estimators.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ml/registry/catalogue.hpp"

namespace verided::ml::boost {
namespace estimators_tests {

using core::ParamValue;

// Est must be the exact concrete class behind e, or a base of it. The reference must not be used
// after e is destroyed.
template <class Est>
const typename Est::Config& config_of(const core::Estimator& e) {
  const auto* typed = dynamic_cast<const Est*>(&e);
  EXPECT_NE(typed, nullptr);
  return typed->config();
}

TEST(BoostEstimatorsTest, ParamsKindsAndDefaults) {
  struct Case {
    const char* what;
    std::unique_ptr<core::Estimator> estimator;
    core::ParamMap params;
    core::EstimatorKind kind;
  };
  // A plain array, because the unique_ptr members can be moved but not copied, which rules out a
  // vector built from an initializer list. The int64_t braces matter: they make an Int, while 0.1
  // makes a Float, and the two kinds are told apart.
  Case cases[] = {
      {"GradientBoostingRegressor", std::make_unique<GradientBoostingRegressor>(),
       {{"learning_rate", 0.1}, {"max_depth", std::int64_t{3}}, {"n_estimators", std::int64_t{100}}},
       core::EstimatorKind::Regressor},
      {"DartRegressor", std::make_unique<DartRegressor>(),
       {{"drop_rate", 0.1}, {"learning_rate", 0.1}, {"max_depth", std::int64_t{3}},
        {"n_estimators", std::int64_t{100}}, {"random_state", core::ParamNone{}}, {"skip_drop", 0.5}},
       core::EstimatorKind::Regressor},
      {"GradientBoostingClassifier", std::make_unique<GradientBoostingClassifier>(),
       {{"learning_rate", 0.1}, {"max_depth", std::int64_t{3}}, {"n_estimators", std::int64_t{100}}},
       core::EstimatorKind::Classifier},
      {"HistGradientBoostingRegressor", std::make_unique<HistGradientBoostingRegressor>(),
       {{"learning_rate", 0.1}, {"max_bins", std::int64_t{255}}, {"max_iter", std::int64_t{100}}},
       core::EstimatorKind::Regressor},
      {"HistGradientBoostingClassifier", std::make_unique<HistGradientBoostingClassifier>(),
       {{"learning_rate", 0.1}, {"max_bins", std::int64_t{255}}, {"max_iter", std::int64_t{100}}},
       core::EstimatorKind::Classifier},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.estimator->params(), c.params) << c.what;
    EXPECT_EQ(c.estimator->kind(), c.kind) << c.what;
    EXPECT_EQ(c.estimator->clone_box()->params(), c.params) << c.what;
    // An empty map and unknown keys change nothing.
    auto same = c.estimator->with_params({{"subsample", 0.5}, {"max_depthx", std::int64_t{1}}});
    // subsample is a real field of the gradient boosting config but not a key, so it is ignored
    // just like the misspelt max_depthx. A typing error in a key therefore gives no error.
    ASSERT_TRUE(same) << c.what;
    EXPECT_EQ((*same)->params(), c.params) << c.what;
  }
}

TEST(BoostEstimatorsTest, WithParamsAppliesKeysAndCarriesTheRest) {
  GradientBoostingRegressorConfig base;
  // These three fields have no key, so a with_params that rebuilt the config from the parameter
  // map would lose them.
  base.monotone_constraints = std::vector<std::int8_t>{1, -1};
  base.subsample = 0.5;
  base.loss = GbLoss::Huber;
  const GradientBoostingRegressor gb(base);
  auto next = gb.with_params({{"n_estimators", std::int64_t{7}},
                              {"learning_rate", std::int64_t{1}},
                              {"max_depth", std::int64_t{2}}});
  ASSERT_TRUE(next);
  const auto& applied = config_of<GradientBoostingRegressor>(**next);
  EXPECT_EQ(applied.n_estimators, 7);
  EXPECT_EQ(applied.learning_rate, 1.0);  // an Int is taken for a Float key
  EXPECT_EQ(applied.max_depth, 2);
  EXPECT_EQ(applied.monotone_constraints, base.monotone_constraints);
  EXPECT_EQ(applied.subsample, 0.5);
  EXPECT_EQ(applied.loss, GbLoss::Huber);
  EXPECT_EQ(gb.config(), base);  // the receiver is unchanged

  DartRegressorConfig dart_base;
  dart_base.base.max_depth = 5;
  auto dart = DartRegressor(dart_base).with_params({{"skip_drop", 0.25}, {"drop_rate", 0.75}});
  ASSERT_TRUE(dart);
  const auto& dart_applied = config_of<DartRegressor>(**dart);
  EXPECT_EQ(dart_applied.skip_drop, 0.25);
  EXPECT_EQ(dart_applied.drop_rate, 0.75);
  // max_depth is a key here but was not in the map, so it keeps 5 instead of falling back to the
  // default 3.
  EXPECT_EQ(dart_applied.base.max_depth, 5);

  // The histogram models' max_depth has no key: only constructors set it, and it survives.
  HistGradientBoostingRegressorConfig hist_base;
  hist_base.max_depth = 3;
  hist_base.monotone_constraints = std::vector<std::uint8_t>{1};
  auto hist = HistGradientBoostingRegressor(hist_base)
                  .with_params({{"max_depth", std::int64_t{9}}, {"max_iter", std::int64_t{5}},
                                {"max_bins", std::int64_t{300}}});
  ASSERT_TRUE(hist);
  const auto& hist_applied = config_of<HistGradientBoostingRegressor>(**hist);
  EXPECT_EQ(hist_applied.max_depth, 3);
  EXPECT_EQ(hist_applied.max_iter, 5);
  EXPECT_EQ(hist_applied.max_bins, 300);  // kept whole, refused by fit
  EXPECT_EQ(hist_applied.monotone_constraints, hist_base.monotone_constraints);
  // Whole configs are compared because params() would not reveal a lost max_depth or constraint.
  // The clone is a temporary that lives to the end of this expression, long enough for the
  // reference from config_of.
  EXPECT_EQ(config_of<HistGradientBoostingRegressor>(*HistGradientBoostingRegressor(hist_base).clone_box()),
            hist_base);
}

TEST(BoostEstimatorsTest, WrongKindsAreRefusedByKey) {
  struct Case {
    const char* what;
    std::unique_ptr<core::Estimator> estimator;
    core::ParamMap map;
    std::string message;
  };
  // Conversion goes one way: an Int is accepted for a Float key, but 50.0 is refused for a count
  // although it is a whole number.
  Case cases[] = {
      {"Float for a count", std::make_unique<GradientBoostingRegressor>(),
       {{"n_estimators", 50.0}}, "invalid parameter `n_estimators`: expected Int, got Float"},
      {"Str for a rate", std::make_unique<DartRegressor>(), {{"skip_drop", std::string("x")}},
       "invalid parameter `skip_drop`: expected Float, got Str"},
      {"Bool for a count", std::make_unique<HistGradientBoostingClassifier>(),
       {{"max_iter", true}}, "invalid parameter `max_iter`: expected Int, got Bool"},
  };
  for (const auto& c : cases) {
    auto next = c.estimator->with_params(c.map);
    ASSERT_FALSE(next) << c.what;
    EXPECT_EQ(next.error().message(), c.message) << c.what;
  }
}

TEST(BoostEstimatorsTest, FitThroughTheContractAndTheRegistry) {
  std::vector<double> x, y;
  for (std::size_t i = 0; i < 120; ++i) {
    // The first column alone decides the target, 0 below 20 and 1 from there on, so one split is
    // enough. The second column is a distraction.
    x.push_back(static_cast<double>(i % 40));
    x.push_back(static_cast<double>(i % 7));
    y.push_back(i % 40 < 20 ? 0.0 : 1.0);
  }
  const auto view = MatrixView::row_major(x.data(), 120, 2);
  // One map serves all three models, since a key that a model does not know is ignored.
  const core::ParamMap small = {{"n_estimators", std::int64_t{10}}, {"max_iter", std::int64_t{10}}};
  for (const char* name : {"GradientBoostingClassifier", "HistGradientBoostingRegressor",
                           "HistGradientBoostingClassifier"}) {
    const auto* entry = registry::estimator_registry().find(name);
    ASSERT_NE(entry, nullptr) << name;
    auto estimator = entry->factory(small);
    ASSERT_TRUE(estimator) << name;
    EXPECT_EQ((*estimator)->kind(), entry->kind) << name;
    // The entry's listed defaults must equal those of an estimator built from an empty map, or the
    // registry would advertise the wrong values.
    EXPECT_EQ(entry->default_params(), entry->factory({}).value()->params()) << name;
    auto fitted = (*estimator)->fit(view, y, {});
    ASSERT_TRUE(fitted) << name;
    const auto predicted = *(*fitted)->predict(view);
    double error = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) error += std::abs(predicted[i] - y[i]);
    // For the classifiers this is the share of wrong labels. A regressor that starts at the mean
    // 0.5 and removes a tenth of the residual per stage still has 0.5 * 0.9^10, about 0.174, left
    // after ten stages, so a much tighter bound would fail.
    EXPECT_LT(error / 120.0, 0.2) << name;  // ten stages of shrinkage 0.1 for the regressor
  }
  // These two can be constructed directly but have no registry entry, and adding one has to change
  // this check.
  for (const char* name : {"GradientBoostingRegressor", "DartRegressor"}) {
    EXPECT_EQ(registry::estimator_registry().find(name), nullptr) << name;
  }
  // Negative counts pass with_params and are refused by fit.
  auto negative = GradientBoostingClassifier().with_params({{"max_depth", std::int64_t{-1}}});
  ASSERT_TRUE(negative);
  auto refused = (*negative)->fit(view, y, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid parameter `max_depth`: must be >= 0, got -1");
}

}  // namespace estimators_tests
}  // namespace verided::ml::boost
