/*
 * Exercises the ensembles through the common estimator contract: settings go in as parameter maps,
 * changed estimators come back as new objects, and the registry builds the same objects by name.
 * Two tables drive most tests. The shared one holds the forests, bagging and the isolation forest,
 * which answer alike to a new count; a local one holds boosting, voting and stacking, where the
 * keys that take effect differ by class. A test makes an object from its row, changes it with
 * with_params, and compares the result, its clone and the registry's version with the expected
 * map. Position and total checks then pin down the whole catalogue.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "ensemble_support.hpp"
#include "ml/ensemble/adaboost.hpp"
#include "ml/ensemble/bagging.hpp"
#include "ml/ensemble/extra_trees.hpp"
#include "ml/ensemble/isolation.hpp"
#include "ml/ensemble/random_forest.hpp"
#include "ml/ensemble/registrations.hpp"
#include "ml/ensemble/stacking.hpp"
#include "ml/ensemble/voting.hpp"
#include "ml/registry/catalogue.hpp"

namespace verided::ml::ensemble {
namespace {

using core::ParamNone;
using core::ParamValue;

// One row of expectations for a default-built estimator. The keys must be listed in the order its
// parameter map iterates, because they are compared as a sequence.
struct Type {
  std::string_view name;
  EstimatorKind kind;
  std::unique_ptr<core::Estimator> (*make)();
  std::vector<std::string> keys;
  std::int64_t default_n_estimators;
};

// Each instance is a plain function returning the base pointer, so constructors of unrelated
// classes fit one function-pointer type in the tables.
template <class Est>
std::unique_ptr<core::Estimator> make() {
  return std::make_unique<Est>();
}

const std::vector<Type>& types() {
  // The static is built on the first call and lives until the program ends, so the returned
  // reference stays valid across tests.
  static const std::vector<Type> all = {
      {"RandomForestClassifier", EstimatorKind::Classifier, &make<RandomForestClassifier>,
       {"max_depth", "min_samples_split", "n_estimators", "oob_score", "random_state"}, 100},
      {"RandomForestRegressor", EstimatorKind::Regressor, &make<RandomForestRegressor>,
       {"max_depth", "min_samples_split", "n_estimators", "oob_score", "random_state"}, 100},
      {"ExtraTreesClassifier", EstimatorKind::Classifier, &make<ExtraTreesClassifier>,
       {"max_depth", "min_samples_split", "n_estimators", "random_state"}, 100},
      {"ExtraTreesRegressor", EstimatorKind::Regressor, &make<ExtraTreesRegressor>,
       {"max_depth", "min_samples_split", "n_estimators", "random_state"}, 100},
      {"BaggingClassifier", EstimatorKind::Classifier, &make<BaggingClassifier>,
       {"max_depth", "max_features", "max_samples", "n_estimators", "random_state"}, 10},
      {"BaggingRegressor", EstimatorKind::Regressor, &make<BaggingRegressor>,
       {"max_depth", "max_features", "max_samples", "n_estimators", "random_state"}, 10},
      {"IsolationForest", EstimatorKind::OutlierDetector, &make<IsolationForest>,
       {"contamination", "n_estimators"}, 100},
  };
  return all;
}

// Keeps the map's own iteration order, so a comparison with Type::keys checks the order as well as
// the names.
std::vector<std::string> keys_of(const ParamMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

TEST(EnsembleEstimatorTest, ParamsWithParamsCloneAndKind) {
  for (const Type& t : types()) {
    const auto estimator = t.make();
    EXPECT_EQ(estimator->kind(), t.kind) << t.name;
    const ParamMap params = estimator->params();
    EXPECT_EQ(keys_of(params), t.keys) << t.name;
    // The ParamValue is built from a 64-bit integer, so the comparison covers the stored kind too:
    // a Float of 100.0 would not match.
    EXPECT_EQ(params.at("n_estimators"), ParamValue(t.default_n_estimators)) << t.name;

    // The count applies; keys of no setting are ignored; the receiver is unchanged.
    auto changed = estimator->with_params({{"n_estimators", std::int64_t{5}}, {"bogus", true}});
    ASSERT_TRUE(changed) << t.name;
    EXPECT_EQ((*changed)->params().at("n_estimators"), ParamValue(std::int64_t{5})) << t.name;
    EXPECT_EQ(estimator->params(), params) << t.name;
    // The clone is taken from the changed estimator, not the default one, because a clone that
    // lost its settings would go unnoticed if they were the defaults.
    EXPECT_EQ((*changed)->clone_box()->params(), (*changed)->params()) << t.name;
    EXPECT_EQ((*changed)->clone_box()->kind(), t.kind) << t.name;

    auto same = estimator->with_params({});
    ASSERT_TRUE(same);
    EXPECT_EQ((*same)->params(), params) << t.name;

    // A value of another kind is refused with the key named.
    auto wrong = estimator->with_params({{"n_estimators", 5.0}});
    ASSERT_FALSE(wrong) << t.name;
    EXPECT_EQ(wrong.error().message(), "invalid parameter `n_estimators`: expected Int, got Float")
        << t.name;
  }
}

TEST(EnsembleEstimatorTest, KeysBeyondTheCount) {
  // Forests take a depth (Int or None); the out-of-bag flag, which no class exposes, keeps its
  // value.
  RandomForestRegressor forest;
  auto deep = forest.with_params({{"max_depth", std::int64_t{3}}, {"oob_score", true}});
  ASSERT_TRUE(deep);
  // params() would show only the reported values, so the cast reaches the typed config. A cast to
  // a reference throws if with_params returned another class.
  const auto& config = dynamic_cast<const RandomForestRegressor&>(**deep).config();
  EXPECT_EQ(config.max_depth, std::optional<std::int64_t>(3));
  EXPECT_FALSE(config.oob_score);
  // Starting from the forest of depth 3 makes this a real change: None has to clear a depth that
  // is set, not just leave an empty one alone.
  auto unlimited = (*deep)->with_params({{"max_depth", ParamNone{}}});
  EXPECT_FALSE(dynamic_cast<const RandomForestRegressor&>(**unlimited).config().max_depth);
  EXPECT_EQ(forest.with_params({{"max_depth", 2.5}}).error().message(),
            "invalid parameter `max_depth`: expected Int or None, got Float");

  // A forest whose depth came from a map grows trees no deeper than it.
  const auto d = testing::smooth_regression(80, 3, 1);
  // Depth 0 forbids any split, so each tree must be its root alone, one node. The smooth targets
  // serve as class labels here, which is fine because only the tree size is examined.
  auto shallow = RandomForestClassifier().with_params(
      {{"max_depth", std::int64_t{0}}, {"n_estimators", std::int64_t{3}}});
  auto fitted = (*shallow)->fit(d.view(), d.y, {});
  ASSERT_TRUE(fitted);
  for (const auto& tree : dynamic_cast<const FittedRandomForestClassifier&>(**fitted).trees) {
    EXPECT_EQ(tree.tree.nodes().size(), 1u);
  }

  // Every key a map reports is one it takes: a search may tune each.
  ExtraTreesClassifier extra;
  auto applied = extra.with_params({{"max_depth", std::int64_t{3}}, {"random_state", std::int64_t{7}}});
  EXPECT_EQ(dynamic_cast<const ExtraTreesClassifier&>(**applied).config().max_depth, std::optional<std::int64_t>(3));
  // The map carries a signed Int while the config holds an unsigned seed: 7 converts, and -1,
  // which has no unsigned equivalent, is refused below.
  EXPECT_EQ(dynamic_cast<const ExtraTreesClassifier&>(**applied).config().random_state,
            std::optional<std::uint64_t>(7));
  EXPECT_FALSE(extra.with_params({{"random_state", std::int64_t{-1}}}));

  BaggingClassifier bagging;
  // Both fractions differ from each other's key only by name, so reading them back from the typed
  // config shows that each key reaches its field.
  auto kept = bagging.with_params({{"max_samples", 0.5}, {"max_features", 0.5}});
  EXPECT_EQ(dynamic_cast<const BaggingClassifier&>(**kept).config().max_samples, 0.5);
  EXPECT_EQ(dynamic_cast<const BaggingClassifier&>(**kept).config().max_features, 0.5);

  IsolationForest isolation;
  auto contaminated = isolation.with_params({{"contamination", 0.2}});
  EXPECT_EQ(dynamic_cast<const IsolationForest&>(**contaminated).config().contamination, 0.2);
  // An Int is accepted for contamination and stored as 0.0, whereas n_estimators above refuses a
  // Float.
  auto integral = isolation.with_params({{"contamination", std::int64_t{0}}});
  EXPECT_EQ(dynamic_cast<const IsolationForest&>(**integral).config().contamination, 0.0);
}

TEST(EnsembleEstimatorTest, FitThroughTheContract) {
  // Labels of 0 and 1 serve as classes and as regression targets, so one data set fits every row
  // of the table.
  const auto c = testing::two_classes(60, 3, 2);
  for (const Type& t : types()) {
    auto estimator = t.make()->with_params({{"n_estimators", std::int64_t{4}}});
    auto fitted = (*estimator)->fit(c.view(), c.y, {});
    ASSERT_TRUE(fitted) << t.name << ": " << fitted.error().message();
    auto predicted = (*fitted)->predict(c.view());
    ASSERT_TRUE(predicted) << t.name;
    EXPECT_EQ(predicted->size(), 60u);
    // The 59 targets for 60 rows must be refused by each supervised ensemble. The detector accepts
    // them, as it does not read y at all.
    auto refused = (*estimator)->fit(c.view(), std::vector<double>(59, 0.0), {});
    if (t.kind != EstimatorKind::OutlierDetector) {
      EXPECT_FALSE(refused) << t.name;
    } else {
      EXPECT_TRUE(refused) << "the isolation forest reads no y";
    }
  }
}

TEST(EnsembleEstimatorTest, TheCatalogueListsEveryEnsemble) {
  const auto names = registry::registered_estimator_names();
  for (const Type& t : types()) {
    // A lookup by name gives a pointer, null for an unknown name, so the test must stop here
    // before the entry is used.
    const auto* entry = registry::estimator_registry().find(t.name);
    ASSERT_NE(entry, nullptr) << t.name;
    EXPECT_EQ(entry->kind, t.kind) << t.name;
    auto built = entry->factory({});
    ASSERT_TRUE(built);
    EXPECT_EQ((*built)->kind(), t.kind);
    // The factory with an empty map must agree with direct construction, so defaults cannot drift
    // apart between the class and its registration.
    EXPECT_EQ((*built)->params(), t.make()->params()) << t.name;
    auto five = entry->factory({{"n_estimators", std::int64_t{5}}});
    ASSERT_TRUE(five);
    EXPECT_EQ((*five)->params().at("n_estimators"), ParamValue(std::int64_t{5})) << t.name;
  }
  // Later registrations are listed first.
  const auto at = [&](std::string_view name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_LT(at("IsolationForest"), at("RandomForestClassifier"));
  EXPECT_LT(at("RandomForestClassifier"), at("BaggingClassifier"));
  EXPECT_LT(at("ExtraTreesRegressor"), at("RandomForestRegressor"));
}

// AdaBoost, voting and stacking: which keys each reports and which a map may change.
TEST(EnsembleEstimatorTest, BoostingVotingAndStackingThroughTheContract) {
  // The row holds three maps: the params of a default object, the change requested, and the params
  // expected afterwards. Keys in the change but not in the result are those the class ignores.
  struct Case {
    std::string_view name;
    EstimatorKind kind;
    std::unique_ptr<core::Estimator> (*make)();
    ParamMap params;
    ParamMap change;
    ParamMap changed;  // params after with_params(change)
  };
  const ParamMap boost = {{"learning_rate", 1.0}, {"max_depth", std::int64_t{1}}, {"n_estimators", std::int64_t{50}},
                          {"random_state", ParamNone{}}};
  const ParamMap boost_regressor = {{"learning_rate", 1.0}, {"max_depth", std::int64_t{3}},
                                    {"n_estimators", std::int64_t{50}}, {"random_state", ParamNone{}}};
  const ParamMap stack = {{"cv", std::int64_t{5}}, {"n_estimators", std::int64_t{2}}, {"passthrough", false}};
  // The same four keys go to several classes to show which of them take effect. Voting ignores
  // them all. Stacking takes cv and passthrough, but its n_estimators stays at 2, since that
  // number is the length of its member list and not a setting.
  const ParamMap wide_change = {{"cv", std::int64_t{10}}, {"passthrough", true},
                                {"n_estimators", std::int64_t{7}}, {"learning_rate", 0.1}};
  const Case cases[] = {
      {"AdaBoostClassifier", EstimatorKind::Classifier, &make<AdaBoostClassifier>, boost,
       {{"n_estimators", std::int64_t{5}}, {"learning_rate", 0.1}, {"max_depth", std::int64_t{4}}},
       {{"learning_rate", 0.1}, {"max_depth", std::int64_t{4}}, {"n_estimators", std::int64_t{5}},
        {"random_state", ParamNone{}}}},
      // The regressor takes its learning rate as the classifier does.
      {"AdaBoostRegressor", EstimatorKind::Regressor, &make<AdaBoostRegressor>, boost_regressor,
       {{"n_estimators", std::int64_t{5}}, {"learning_rate", 0.1}},
       {{"learning_rate", 0.1}, {"max_depth", std::int64_t{3}}, {"n_estimators", std::int64_t{5}},
        {"random_state", ParamNone{}}}},
      {"VotingClassifier", EstimatorKind::Classifier, &make<VotingClassifier>,
       {{"n_estimators", std::int64_t{3}}}, {{"n_estimators", std::int64_t{5}}, {"weights", 2.0}},
       {{"n_estimators", std::int64_t{3}}}},
      {"VotingRegressor", EstimatorKind::Regressor, &make<VotingRegressor>,
       {{"n_estimators", std::int64_t{3}}}, wide_change, {{"n_estimators", std::int64_t{3}}}},
      {"StackingClassifier", EstimatorKind::Classifier, &make<StackingClassifier>, stack, wide_change,
       {{"cv", std::int64_t{10}}, {"n_estimators", std::int64_t{2}}, {"passthrough", true}}},
      {"StackingRegressor", EstimatorKind::Regressor, &make<StackingRegressor>, stack, wide_change,
       {{"cv", std::int64_t{10}}, {"n_estimators", std::int64_t{2}}, {"passthrough", true}}},
  };
  const auto c = testing::two_classes(60, 3, 2);
  for (const auto& k : cases) {
    const auto estimator = k.make();
    EXPECT_EQ(estimator->kind(), k.kind) << k.name;
    EXPECT_EQ(estimator->params(), k.params) << k.name;
    auto next = estimator->with_params(k.change);
    ASSERT_TRUE(next) << k.name;
    EXPECT_EQ((*next)->params(), k.changed) << k.name;
    // The original is checked again after the change, because with_params must build a new object
    // and leave its receiver as it was.
    EXPECT_EQ(estimator->params(), k.params) << k.name;
    EXPECT_EQ((*next)->clone_box()->params(), k.changed) << k.name;
    EXPECT_EQ((*next)->clone_box()->kind(), k.kind) << k.name;

    // The registry's factory: defaults for an empty map, with_params for any other.
    const auto* entry = registry::estimator_registry().find(k.name);
    ASSERT_NE(entry, nullptr) << k.name;
    EXPECT_EQ(entry->kind, k.kind);
    // The entry itself lists no default parameters, so the defaults have to be read from a built
    // estimator, as the next check does.
    EXPECT_TRUE(entry->default_params().empty());
    EXPECT_EQ((*entry->factory({}))->params(), k.params) << k.name;
    EXPECT_EQ((*entry->factory(k.change))->params(), k.changed) << k.name;

    // The unchanged default estimator is fitted here, not the one with the new settings.
    auto fitted = estimator->fit(c.view(), c.y, {});
    ASSERT_TRUE(fitted) << k.name << ": " << fitted.error().message();
    const auto predicted = (*fitted)->predict(c.view());
    ASSERT_TRUE(predicted) << k.name;
    // The first two columns separate the classes by a wide gap, so a classifier must return its
    // training labels exactly. Regressors need only predict without an error.
    if (k.kind == EstimatorKind::Classifier) {
      EXPECT_EQ(*predicted, c.y) << k.name;
    }
  }
  // The key rule: a value of another kind is refused with the key named.
  EXPECT_EQ(AdaBoostClassifier().with_params({{"learning_rate", std::string("fast")}}).error().message(),
            "invalid parameter `learning_rate`: expected Float, got Str");
  // The Int 1 is not read as true: a flag takes a Bool and nothing else.
  EXPECT_EQ(StackingRegressor().with_params({{"passthrough", std::int64_t{1}}}).error().message(),
            "invalid parameter `passthrough`: expected Bool, got Int");
  // Member lists are copied, not shared.
  VotingConfig custom{{TreeSpec{2, 4}}, std::vector<double>{0.5}};
  const auto voting = VotingRegressor(custom).with_params({});
  EXPECT_EQ(dynamic_cast<const VotingRegressor&>(**voting).config(), custom);
  const StackingConfig deep{TreeSpec{std::nullopt, 3}, {TreeSpec{1, 2}, TreeSpec{2, 2}, TreeSpec{4, 2}}, 4, true};
  EXPECT_EQ(dynamic_cast<const StackingClassifier&>(*StackingClassifier(deep).clone_box()).config(), deep);
  // The count comes from the list of three specs; the separate first TreeSpec is not included.
  EXPECT_EQ(StackingRegressor(deep).params().at("n_estimators"), ParamValue(std::int64_t{3}));
}

TEST(EnsembleEstimatorTest, ThirteenEnsemblesAndTheRegistryTotals) {
  std::size_t classifiers = 0, regressors = 0, detectors = 0;
  for (const auto& entry : registrations()) {
    // Each comparison adds 0 or 1. The three counts expected below, 6 + 6 + 1, make up the whole
    // 13, so no entry can be of some other kind.
    classifiers += entry.kind == EstimatorKind::Classifier;
    regressors += entry.kind == EstimatorKind::Regressor;
    detectors += entry.kind == EstimatorKind::OutlierDetector;
    EXPECT_EQ((*entry.factory({}))->kind(), entry.kind) << entry.name;
  }
  EXPECT_EQ(registrations().size(), 13u);
  EXPECT_EQ(classifiers, 6u);
  EXPECT_EQ(regressors, 6u);
  EXPECT_EQ(detectors, 1u);
  const auto names = registry::registered_estimator_names();
  const auto at = [&](std::string_view name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  // Later registrations come first, so a smaller position means registered later. The names from
  // outside the ensembles fix the order across families too.
  EXPECT_LT(at("IsolationForest"), at("RandomForestRegressor"));
  EXPECT_LT(at("StackingRegressor"), at("StackingClassifier"));
  EXPECT_LT(at("VotingClassifier"), at("AdaBoostRegressor"));
  EXPECT_LT(at("LabelSpreading"), at("GaussianNB"));
  EXPECT_LT(at("CCA"), at("MultinomialNB"));
  EXPECT_LT(at("MultinomialNB"), at("PLSCanonical"));
  // Every family listed: 62 estimators; BernoulliRBM is a transformer, not an estimator.
  EXPECT_EQ(registry::estimator_count(), 62u);
  EXPECT_EQ(names.size(), 62u);
  EXPECT_EQ(registry::estimator_registry().find("BernoulliRBM"), nullptr);
  EXPECT_EQ(registry::transformer_registry().size(), 9u);
}

}  // namespace
}  // namespace verided::ml::ensemble
