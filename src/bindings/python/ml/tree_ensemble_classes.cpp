// The rows of the tree-ensemble classes: the library configurations with the settings
// Python does not reach (bootstrap rows for bagging, the linear AdaBoost.R2 loss, the
// library's own per-split column count for extra trees), on the shared estimator form.
#include "bindings/python/ml/tree_ensemble_classes.hpp"

#include <cstdint>
#include <optional>
#include <tuple>

#include "bindings/python/ml/estimator_row.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "ml/ensemble/adaboost.hpp"
#include "ml/ensemble/bagging.hpp"
#include "ml/ensemble/extra_trees.hpp"

namespace verided::py {

namespace ml {
namespace tree_ensemble_ops {

namespace ensemble = ::verided::ml::ensemble;
using form::setting;

void bagging_fixed(ensemble::BaggingConfig& config) { config.bootstrap = true; }

template <class Config>
auto bagging_settings() {
  return std::tuple(setting<&Config::n_estimators>("n_estimators", 10),
                    setting<&Config::max_samples>("max_samples", 1.0),
                    setting<&Config::max_features>("max_features", 1.0), setting<&Config::max_depth>("max_depth", none),
                    setting<&Config::random_state>("random_state", none));
}

void adaboost_fixed(ensemble::AdaBoostConfig& config) { config.loss = ensemble::AdaBoostLoss::Linear; }

// The AdaBoost arguments; the depth default is the class's own.
auto adaboost_settings(std::int64_t max_depth) {
  using C = ensemble::AdaBoostConfig;
  return std::tuple(setting<&C::n_estimators>("n_estimators", 50), setting<&C::learning_rate>("learning_rate", 1.0),
                    setting<&C::max_depth>("max_depth", max_depth), setting<&C::random_state>("random_state", none));
}

void extra_trees_fixed(ensemble::ExtraTreesConfig& config) {
  config.max_features = std::nullopt;  // the library's ceil(sqrt(n_features))
}

constexpr const char kBaggingRegressorDoc[] =
    "Args:\n"
    "    n_estimators: Number of base estimators (default 10).\n"
    "    max_samples: Fraction of samples per bootstrap (default 1.0).\n"
    "    max_features: Fraction of features per estimator (default 1.0).\n"
    "    max_depth: Max tree depth (None = unlimited).\n"
    "    random_state: Random seed (None = non-deterministic).";
constexpr const char kBaggingClassifierDoc[] =
    "Bagging classifier: decision trees, each fitted on its own random sample of rows (with\n"
    "replacement) and its own random subset of columns; predict is their majority vote.\n"
    "\n"
    "Args:\n"
    "    n_estimators: Number of trees (default 10).\n"
    "    max_samples: Fraction of the rows drawn for each tree (default 1.0).\n"
    "    max_features: Fraction of the columns given to each tree (default 1.0).\n"
    "    max_depth: Max tree depth (None = unlimited).\n"
    "    random_state: Random seed (None = non-deterministic).";
constexpr const char kAdaBoostRegressorDoc[] =
    "AdaBoost regressor (AdaBoost.R2, linear loss) over shallow decision trees: each stage fits\n"
    "a tree on a weighted resample of the rows and raises the weight of the rows it predicts\n"
    "worst; predict is the stage-weighted mean of the trees (scikit-learn takes their\n"
    "weighted median).\n"
    "\n"
    "Args:\n"
    "    n_estimators: Number of stages (default 50).\n"
    "    learning_rate: Shrinks each stage's weight (default 1.0).\n"
    "    max_depth: Depth of each tree (default 3).\n"
    "    random_state: Random seed of the resampling (None = non-deterministic).";
constexpr const char kAdaBoostClassifierDoc[] =
    "AdaBoost classifier (multi-class SAMME) over decision stumps by default: each stage fits a\n"
    "tree on a weighted resample of the rows and raises the weight of the rows it got wrong;\n"
    "predict is the stage-weighted vote.\n"
    "\n"
    "Args:\n"
    "    n_estimators: Number of stages (default 50).\n"
    "    learning_rate: Shrinks each stage's weight (default 1.0).\n"
    "    max_depth: Depth of each tree (default 1).\n"
    "    random_state: Random seed of the resampling (None = non-deterministic).";
constexpr const char kExtraTreesRegressorDoc[] =
    "Extra-Trees regressor.\n"
    "\n"
    "Args:\n"
    "    n_estimators: Number of trees (default 100).\n"
    "    max_depth: Maximum depth per tree (None = unlimited).\n"
    "    min_samples_split: Minimum samples to split (default 2).\n"
    "    random_state: Random seed (None = non-deterministic).\n"
    "\n"
    "Against scikit-learn: every split weighs its own random ceil(sqrt(p)) of the p columns\n"
    "(scikit-learn's regressor weighs all p); there is no max_features.";

}  // namespace tree_ensemble_ops
}  // namespace ml

ClassDef<ml::PyBaggingRegressor> PyClass<ml::PyBaggingRegressor>::define() {
  using namespace ml::tree_ensemble_ops;  // NOLINT: scoped to this definition
  auto composite =
      ml::form::configured_class<ml::PyBaggingRegressor, ensemble::BaggingRegressor, &bagging_fixed>(
      {kBaggingRegressorDoc,
       "BaggingRegressor(n_estimators=10, max_samples=1.0, max_features=1.0, max_depth=None, random_state=None)"},
      bagging_settings<ensemble::BaggingConfig>());
  return ml::form::set_params_method(std::move(composite));
}
ClassDef<ml::PyBaggingClassifier> PyClass<ml::PyBaggingClassifier>::define() {
  using namespace ml::tree_ensemble_ops;  // NOLINT: scoped to this definition
  auto composite =
      ml::form::configured_class<ml::PyBaggingClassifier, ensemble::BaggingClassifier, &bagging_fixed>(
      {kBaggingClassifierDoc,
       "BaggingClassifier(n_estimators=10, max_samples=1.0, max_features=1.0, max_depth=None, random_state=None)"},
      bagging_settings<ensemble::BaggingConfig>());
  return ml::form::set_params_method(std::move(composite));
}
ClassDef<ml::PyAdaBoostRegressor> PyClass<ml::PyAdaBoostRegressor>::define() {
  using namespace ml::tree_ensemble_ops;  // NOLINT: scoped to this definition
  auto composite =
      ml::form::configured_class<ml::PyAdaBoostRegressor, ensemble::AdaBoostRegressor, &adaboost_fixed>(
      {kAdaBoostRegressorDoc, "AdaBoostRegressor(n_estimators=50, learning_rate=1.0, max_depth=3, random_state=None)"},
      adaboost_settings(3));
  return ml::form::set_params_method(std::move(composite));
}
ClassDef<ml::PyAdaBoostClassifier> PyClass<ml::PyAdaBoostClassifier>::define() {
  using namespace ml::tree_ensemble_ops;  // NOLINT: scoped to this definition
  auto composite =
      ml::form::configured_class<ml::PyAdaBoostClassifier, ensemble::AdaBoostClassifier, &adaboost_fixed>(
      {kAdaBoostClassifierDoc,
       "AdaBoostClassifier(n_estimators=50, learning_rate=1.0, max_depth=1, random_state=None)"},
      adaboost_settings(1));
  return ml::form::set_params_method(std::move(composite));
}
ClassDef<ml::PyExtraTreesRegressor> PyClass<ml::PyExtraTreesRegressor>::define() {
  using namespace ml::tree_ensemble_ops;  // NOLINT: scoped to this definition
  using C = ensemble::ExtraTreesConfig;
  return ml::form::configured_class<ml::PyExtraTreesRegressor, ensemble::ExtraTreesRegressor, &extra_trees_fixed>(
      {kExtraTreesRegressorDoc,
       "ExtraTreesRegressor(n_estimators=100, max_depth=None, min_samples_split=2, random_state=None)"},
      setting<&C::n_estimators>("n_estimators", 100), setting<&C::max_depth>("max_depth", none),
      setting<&C::min_samples_split>("min_samples_split", 2), setting<&C::random_state>("random_state", none));
}

}  // namespace verided::py
