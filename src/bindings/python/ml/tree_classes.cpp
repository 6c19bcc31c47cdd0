// The decision tree and tree ensemble classes.
#include "bindings/python/ml/tree_classes.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bindings/python/ml/estimator_form.hpp"
#include "bindings/python/ml/setting_ranges.hpp"
#include "core/saturating.hpp"
#include "ml/tree/decision_tree.hpp"

namespace verided::py {

namespace ml {
namespace tree_classes {

namespace ensemble = ::verided::ml::ensemble;
namespace tree = ::verided::ml::tree;
using ::verided::core::saturating_narrow;
using form::holding;

// Python counts are unsigned 64-bit; the library keeps them signed so that a parameter map
// can carry them. Counts beyond its range mean "no limit" in practice, so they saturate.
std::int64_t count(std::uint64_t given) { return saturating_narrow<std::int64_t>(given); }
std::optional<std::int64_t> count(std::optional<std::uint64_t> given) {
  if (!given) return std::nullopt;
  return count(*given);
}

tree::TreeConfig tree_config(std::optional<std::uint64_t> max_depth, std::uint64_t min_samples_split) {
  tree::TreeConfig config;
  config.max_depth = count(max_depth);
  config.min_samples_split = count(min_samples_split);
  return config;
}

PyDecisionTreeRegressor make_decision_tree_regressor(std::optional<std::uint64_t> max_depth,
                                                     std::uint64_t min_samples_split) {
  return holding<DecisionTreeRegressorTag>(
      std::make_unique<tree::DecisionTreeRegressor>(tree_config(max_depth, min_samples_split)));
}

PyDecisionTreeClassifier make_decision_tree_classifier(std::optional<std::uint64_t> max_depth,
                                                       std::uint64_t min_samples_split) {
  return holding<DecisionTreeClassifierTag>(
      std::make_unique<tree::DecisionTreeClassifier>(tree_config(max_depth, min_samples_split)));
}

// The forests' shared settings; the feature-subset size and the sample fraction stay unset
// and no out-of-bag score is computed.
ensemble::ForestConfig forest_config(std::uint64_t n_estimators, std::optional<std::uint64_t> max_depth,
                                     std::uint64_t min_samples_split, std::optional<std::uint64_t> random_state) {
  ensemble::ForestConfig config;
  config.n_estimators = count(n_estimators);
  config.max_depth = count(max_depth);
  config.min_samples_split = count(min_samples_split);
  config.random_state = random_state;
  config.oob_score = false;
  return config;
}

PyRandomForestRegressor make_random_forest_regressor(std::uint64_t n_estimators, std::optional<std::uint64_t> max_depth,
                                                     std::uint64_t min_samples_split,
                                                     std::optional<std::uint64_t> random_state) {
  return holding<RandomForestRegressorTag>(std::make_unique<ensemble::RandomForestRegressor>(
      forest_config(n_estimators, max_depth, min_samples_split, random_state)));
}

PyRandomForestClassifier make_random_forest_classifier(std::uint64_t n_estimators,
                                                       std::optional<std::uint64_t> max_depth,
                                                       std::uint64_t min_samples_split,
                                                       std::optional<std::uint64_t> random_state) {
  PyRandomForestClassifier made;
  made.config = forest_config(n_estimators, max_depth, min_samples_split, random_state);
  return made;
}

PyExtraTreesClassifier make_extra_trees_classifier(std::uint64_t n_estimators, std::optional<std::uint64_t> max_depth,
                                                   std::uint64_t min_samples_split,
                                                   std::optional<std::uint64_t> random_state) {
  PyExtraTreesClassifier made;
  made.config.n_estimators = count(n_estimators);
  made.config.max_depth = count(max_depth);
  made.config.min_samples_split = count(min_samples_split);
  made.config.random_state = random_state;
  return made;
}

// The forests' parameter maps also carry their depth (a model search varies it); the Python
// classes show only the count and the out-of-bag flag.
lib::ParamMap only(lib::ParamMap params, std::initializer_list<std::string_view> keys) {
  lib::ParamMap kept;
  for (std::string_view key : keys)
    if (auto it = params.find(key); it != params.end()) kept.emplace(it->first, std::move(it->second));
  return kept;
}

PyResult<PyRef> params_dict(const lib::ParamMap& params) {
  PyRef dict = PyRef::steal(params_to_pydict(params));
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

PyResult<PyRef> random_forest_regressor_params(const PyRandomForestRegressor& self) {
  auto params = self.state.with([](EstimatorState& s) -> PyResult<lib::ParamMap> { return s.estimator->params(); });
  if (!params) return std::unexpected(params.error());
  return params_dict(only(std::move(*params), {"n_estimators", "oob_score"}));
}

// The concrete ensembles: fit without the lock, then swap the new ensemble in.

template <class Object>
struct Ensemble;
template <>
struct Ensemble<PyRandomForestClassifier> {
  static constexpr const char* kName = "RandomForestClassifier";
  static constexpr auto kMake = &make_random_forest_classifier;
  static auto fit(const PyRandomForestClassifier& self, const F64Array<2>& x, const F64Array<1>& y) {
    return ensemble::fit_random_forest_classifier(self.config, matrix_view(x), vector_view(y));
  }
  static lib::ParamMap params(const PyRandomForestClassifier& self) {
    return only(ensemble::RandomForestClassifier(self.config).params(), {"n_estimators", "oob_score"});
  }
};
template <>
struct Ensemble<PyExtraTreesClassifier> {
  static constexpr const char* kName = "ExtraTreesClassifier";
  static constexpr auto kMake = &make_extra_trees_classifier;
  static auto fit(const PyExtraTreesClassifier& self, const F64Array<2>& x, const F64Array<1>& y) {
    return ensemble::fit_extra_trees_classifier(self.config, matrix_view(x), vector_view(y));
  }
  static lib::ParamMap params(const PyExtraTreesClassifier& self) {
    return ensemble::ExtraTreesClassifier(self.config).params();
  }
};

template <class Object>
PyResult<void> ensemble_fit(const Object& self, const F64Array<2>& x, const F64Array<1>& y) {
  if (auto usable = check_settings_of(self.config); !usable) return usable;
  auto learned = Ensemble<Object>::fit(self, x, y);
  if (!learned) return std::unexpected(ml_error_to_pyerr(learned.error()));
  return self.fitted.store(std::move(*learned));
}

template <class Object>
PyResult<F64Vector> ensemble_predict(const Object& self, const F64Array<2>& x) {
  return self.fitted.apply(
      [&](const auto& model) -> PyResult<F64Vector> {
        auto labels = model.predict(matrix_view(x));
        if (!labels) return std::unexpected(ml_error_to_pyerr(labels.error()));
        return F64Vector{std::move(*labels)};
      },
      not_fitted, Ensemble<Object>::kName);
}

template <class Object>
PyResult<double> ensemble_score(const Object& self, const F64Array<2>& x, const F64Array<1>& y) {
  return self.fitted.apply(
      [&](const auto& model) -> PyResult<double> {
        auto accuracy = ensemble::forest_classifier_score(model, matrix_view(x), vector_view(y));
        if (!accuracy) return std::unexpected(ml_error_to_pyerr(accuracy.error()));
        return *accuracy;
      },
      not_fitted, Ensemble<Object>::kName);
}

template <class Object>
PyResult<PyRef> ensemble_params(const Object& self) {
  return params_dict(Ensemble<Object>::params(self));
}

template <class Object>
PyResult<std::string> ensemble_repr(const Object& self) {
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("{}(n_estimators={}, {})", Ensemble<Object>::kName, self.config.n_estimators,
                     *fitted ? "fitted" : "unfitted");
}

template <class Object>
ClassDef<Object> ensemble_class(const char* doc, const char* signature) {
  static const std::string qualified = fmt::format("verided.ml.{}", Ensemble<Object>::kName);
  return ClassDef<Object>(qualified.c_str(), doc)
      .template constructor<Ensemble<Object>::kMake>(
          {arg("n_estimators", 100), arg("max_depth", none), arg("min_samples_split", 2), arg("random_state", none)})
      .text_signature(signature)
      .template method<&ensemble_fit<Object>>("fit", "", {"x", "y"})
      .template method<&ensemble_predict<Object>>("predict", "", {"x"})
      .template method<&ensemble_score<Object>>("score", "", {"x", "y"})
      .template method<&ensemble_params<Object>>("get_params", "", {})
      .template repr<&ensemble_repr<Object>>();
}

constexpr const char kDecisionTreeRegressorDoc[] =
    "Decision tree regressor.\n"
    "\n"
    "Args:\n"
    "    max_depth: Maximum depth (None = unlimited).\n"
    "    min_samples_split: Minimum samples to split a node (default 2).";
constexpr const char kDecisionTreeClassifierDoc[] =
    "Decision tree classifier.\n"
    "\n"
    "Args:\n"
    "    max_depth: Maximum depth (None = unlimited).\n"
    "    min_samples_split: Minimum samples to split a node (default 2).";

// The forests' argument lines, after the one-line summary.
#define VERIDED_FOREST_ARGS                                           \
  "\n"                                                                \
  "\n"                                                                \
  "Args:\n"                                                           \
  "    n_estimators: Number of trees (default 100).\n"                \
  "    max_depth: Maximum depth per tree (None = unlimited).\n"       \
  "    min_samples_split: Minimum samples to split (default 2).\n"    \
  "    random_state: Random seed (None = non-deterministic)."

constexpr const char kRandomForestRegressorDoc[] = "Random forest regressor." VERIDED_FOREST_ARGS;
constexpr const char kRandomForestClassifierDoc[] = "Random forest classifier." VERIDED_FOREST_ARGS;
constexpr const char kExtraTreesClassifierDoc[] = "Extra-Trees classifier." VERIDED_FOREST_ARGS;

#undef VERIDED_FOREST_ARGS

}  // namespace tree_classes
}  // namespace ml

ClassDef<ml::PyDecisionTreeRegressor> PyClass<ml::PyDecisionTreeRegressor>::define() {
  using namespace ml::tree_classes;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::DecisionTreeRegressorTag, &make_decision_tree_regressor>(
      kDecisionTreeRegressorDoc, "DecisionTreeRegressor(max_depth=None, min_samples_split=2)",
      {arg("max_depth", none), arg("min_samples_split", 2)});
}
ClassDef<ml::PyDecisionTreeClassifier> PyClass<ml::PyDecisionTreeClassifier>::define() {
  using namespace ml::tree_classes;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::DecisionTreeClassifierTag, &make_decision_tree_classifier>(
      kDecisionTreeClassifierDoc, "DecisionTreeClassifier(max_depth=None, min_samples_split=2)",
      {arg("max_depth", none), arg("min_samples_split", 2)});
}
ClassDef<ml::PyRandomForestRegressor> PyClass<ml::PyRandomForestRegressor>::define() {
  using namespace ml::tree_classes;  // NOLINT: scoped to this definition
  using Tag = ml::RandomForestRegressorTag;
  return ClassDef<ml::PyRandomForestRegressor>("verided.ml.RandomForestRegressor", kRandomForestRegressorDoc)
      .constructor<&make_random_forest_regressor>(
          {arg("n_estimators", 100), arg("max_depth", none), arg("min_samples_split", 2), arg("random_state", none)})
      .text_signature("RandomForestRegressor(n_estimators=100, max_depth=None, min_samples_split=2, random_state=None)")
      .method<&ml::form::fit<Tag>>("fit", "", {"x", "y"})
      .method<&ml::form::predict<Tag>>("predict", "", {"x"})
      .method<&ml::form::score<Tag>>("score", "", {"x", "y"})
      .method<&random_forest_regressor_params>("get_params", "", {})
      .repr<&ml::form::repr<Tag>>();
}
ClassDef<ml::PyRandomForestClassifier> PyClass<ml::PyRandomForestClassifier>::define() {
  using namespace ml::tree_classes;  // NOLINT: scoped to this definition
  return ensemble_class<ml::PyRandomForestClassifier>(
      kRandomForestClassifierDoc,
      "RandomForestClassifier(n_estimators=100, max_depth=None, min_samples_split=2, random_state=None)");
}
ClassDef<ml::PyExtraTreesClassifier> PyClass<ml::PyExtraTreesClassifier>::define() {
  using namespace ml::tree_classes;  // NOLINT: scoped to this definition
  return ensemble_class<ml::PyExtraTreesClassifier>(
      kExtraTreesClassifierDoc,
      "ExtraTreesClassifier(n_estimators=100, max_depth=None, min_samples_split=2, random_state=None)");
}

}  // namespace verided::py
