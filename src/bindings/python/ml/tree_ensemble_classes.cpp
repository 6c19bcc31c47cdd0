// Constructors of the tree-ensemble classes: the library configurations with the settings
// Python does not reach (bootstrap rows for bagging, the linear AdaBoost.R2 loss, the
// library's own per-tree column count for extra trees), on the shared estimator form.
#include "bindings/python/ml/tree_ensemble_classes.hpp"

#include <cstdint>
#include <memory>
#include <optional>

#include "bindings/python/ml/estimator_form.hpp"
#include "ml/ensemble/adaboost.hpp"
#include "ml/ensemble/bagging.hpp"
#include "ml/ensemble/extra_trees.hpp"

namespace verided::py {

namespace ml {
namespace tree_ensemble_ops {

namespace ensemble = ::verided::ml::ensemble;
using form::holding;
using form::iteration_limit;

std::optional<std::int64_t> depth_limit(std::optional<std::uint64_t> given) {
  if (!given) return std::nullopt;
  return iteration_limit(*given);
}

ensemble::BaggingConfig bagging_config(std::uint64_t n_estimators, double max_samples, double max_features,
                                       std::optional<std::uint64_t> max_depth,
                                       std::optional<std::uint64_t> random_state) {
  ensemble::BaggingConfig config;
  config.max_depth = depth_limit(max_depth);
  config.random_state = random_state;
  config.n_estimators = iteration_limit(n_estimators);
  config.max_samples = max_samples;
  config.max_features = max_features;
  config.bootstrap = true;
  return config;
}

PyBaggingRegressor make_bagging_regressor(std::uint64_t n_estimators, double max_samples, double max_features,
                                          std::optional<std::uint64_t> max_depth,
                                          std::optional<std::uint64_t> random_state) {
  return holding<BaggingRegressorTag>(std::make_unique<ensemble::BaggingRegressor>(
      bagging_config(n_estimators, max_samples, max_features, max_depth, random_state)));
}
PyBaggingClassifier make_bagging_classifier(std::uint64_t n_estimators, double max_samples, double max_features,
                                            std::optional<std::uint64_t> max_depth,
                                            std::optional<std::uint64_t> random_state) {
  return holding<BaggingClassifierTag>(std::make_unique<ensemble::BaggingClassifier>(
      bagging_config(n_estimators, max_samples, max_features, max_depth, random_state)));
}

ensemble::AdaBoostConfig adaboost_config(std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth,
                                         std::optional<std::uint64_t> random_state) {
  ensemble::AdaBoostConfig config;
  config.random_state = random_state;
  config.n_estimators = iteration_limit(n_estimators);
  config.learning_rate = learning_rate;
  config.max_depth = iteration_limit(max_depth);
  config.loss = ensemble::AdaBoostLoss::Linear;
  return config;
}

PyAdaBoostRegressor make_adaboost_regressor(std::uint64_t n_estimators, double learning_rate, std::uint64_t max_depth,
                                            std::optional<std::uint64_t> random_state) {
  return holding<AdaBoostRegressorTag>(std::make_unique<ensemble::AdaBoostRegressor>(
      adaboost_config(n_estimators, learning_rate, max_depth, random_state)));
}
PyAdaBoostClassifier make_adaboost_classifier(std::uint64_t n_estimators, double learning_rate,
                                              std::uint64_t max_depth, std::optional<std::uint64_t> random_state) {
  return holding<AdaBoostClassifierTag>(std::make_unique<ensemble::AdaBoostClassifier>(
      adaboost_config(n_estimators, learning_rate, max_depth, random_state)));
}

PyExtraTreesRegressor make_extra_trees_regressor(std::uint64_t n_estimators, std::optional<std::uint64_t> max_depth,
                                                 std::uint64_t min_samples_split,
                                                 std::optional<std::uint64_t> random_state) {
  ensemble::ExtraTreesConfig config;
  config.max_depth = depth_limit(max_depth);
  config.max_features = std::nullopt;  // the library's ceil(sqrt(n_features))
  config.random_state = random_state;
  config.n_estimators = iteration_limit(n_estimators);
  config.min_samples_split = iteration_limit(min_samples_split);
  return holding<ExtraTreesRegressorTag>(std::make_unique<ensemble::ExtraTreesRegressor>(config));
}

constexpr const char kBaggingRegressorDoc[] =
    "Args:\n"
    "    n_estimators: Number of base estimators (default 10).\n"
    "    max_samples: Fraction of samples per bootstrap (default 1.0).\n"
    "    max_features: Fraction of features per estimator (default 1.0).\n"
    "    max_depth: Max tree depth (None = unlimited).\n"
    "    random_state: Random seed (None = non-deterministic).";
constexpr const char kExtraTreesRegressorDoc[] =
    "Extra-Trees regressor.\n"
    "\n"
    "Args:\n"
    "    n_estimators: Number of trees (default 100).\n"
    "    max_depth: Maximum depth per tree (None = unlimited).\n"
    "    min_samples_split: Minimum samples to split (default 2).\n"
    "    random_state: Random seed (None = non-deterministic).";

}  // namespace tree_ensemble_ops
}  // namespace ml

ClassDef<ml::PyBaggingRegressor> PyClass<ml::PyBaggingRegressor>::define() {
  using namespace ml::tree_ensemble_ops;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::BaggingRegressorTag, &make_bagging_regressor>(
      kBaggingRegressorDoc,
      "BaggingRegressor(n_estimators=10, max_samples=1.0, max_features=1.0, max_depth=None, random_state=None)",
      {arg("n_estimators", 10), arg("max_samples", 1.0), arg("max_features", 1.0), arg("max_depth", none),
       arg("random_state", none)});
}
ClassDef<ml::PyBaggingClassifier> PyClass<ml::PyBaggingClassifier>::define() {
  using namespace ml::tree_ensemble_ops;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::BaggingClassifierTag, &make_bagging_classifier>(
      "", "BaggingClassifier(n_estimators=10, max_samples=1.0, max_features=1.0, max_depth=None, random_state=None)",
      {arg("n_estimators", 10), arg("max_samples", 1.0), arg("max_features", 1.0), arg("max_depth", none),
       arg("random_state", none)});
}
ClassDef<ml::PyAdaBoostRegressor> PyClass<ml::PyAdaBoostRegressor>::define() {
  using namespace ml::tree_ensemble_ops;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::AdaBoostRegressorTag, &make_adaboost_regressor>(
      "", "AdaBoostRegressor(n_estimators=50, learning_rate=1.0, max_depth=3, random_state=None)",
      {arg("n_estimators", 50), arg("learning_rate", 1.0), arg("max_depth", 3), arg("random_state", none)});
}
ClassDef<ml::PyAdaBoostClassifier> PyClass<ml::PyAdaBoostClassifier>::define() {
  using namespace ml::tree_ensemble_ops;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::AdaBoostClassifierTag, &make_adaboost_classifier>(
      "", "AdaBoostClassifier(n_estimators=50, learning_rate=1.0, max_depth=1, random_state=None)",
      {arg("n_estimators", 50), arg("learning_rate", 1.0), arg("max_depth", 1), arg("random_state", none)});
}
ClassDef<ml::PyExtraTreesRegressor> PyClass<ml::PyExtraTreesRegressor>::define() {
  using namespace ml::tree_ensemble_ops;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::ExtraTreesRegressorTag, &make_extra_trees_regressor>(
      kExtraTreesRegressorDoc,
      "ExtraTreesRegressor(n_estimators=100, max_depth=None, min_samples_split=2, random_state=None)",
      {arg("n_estimators", 100), arg("max_depth", none), arg("min_samples_split", 2), arg("random_state", none)});
}

}  // namespace verided::py
