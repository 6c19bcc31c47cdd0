// The decision tree and tree ensemble classes.
#include "bindings/python/ml/tree_classes.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bindings/python/ml/estimator_row.hpp"
#include "bindings/python/ml/fitted_slot_form.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/setting_ranges.hpp"
#include "core/saturating.hpp"
#include "ml/tree/decision_tree.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace tree_classes {

namespace ensemble = ::verided::ml::ensemble;
namespace tree = ::verided::ml::tree;
using ::verided::core::saturating_narrow;
using form::setting;

// Python counts are unsigned 64-bit; the library keeps them signed so that a parameter map
// can carry them. Counts beyond its range mean "no limit" in practice, so they saturate.
std::int64_t count(std::uint64_t given) { return saturating_narrow<std::int64_t>(given); }
std::optional<std::int64_t> count(std::optional<std::uint64_t> given) {
  if (!given) return std::nullopt;
  return count(*given);
}

// The arguments of both decision trees.
auto tree_settings() {
  return std::tuple(setting<&tree::TreeConfig::max_depth>("max_depth", none),
                    setting<&tree::TreeConfig::min_samples_split>("min_samples_split", 2));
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

void random_forest_regressor_fixed(ensemble::ForestConfig& config) { config.oob_score = false; }

PyRandomForestClassifier make_random_forest_classifier(CountArg<std::uint64_t> n_estimators,
                                                       std::optional<CountArg<std::uint64_t>> max_depth,
                                                       CountArg<std::uint64_t> min_samples_split,
                                                       std::optional<CountArg<std::uint64_t>> random_state) {
  PyRandomForestClassifier made;
  made.config = forest_config(n_estimators, max_depth, min_samples_split, random_state);
  return made;
}

PyExtraTreesClassifier make_extra_trees_classifier(CountArg<std::uint64_t> n_estimators,
                                                   std::optional<CountArg<std::uint64_t>> max_depth,
                                                   CountArg<std::uint64_t> min_samples_split,
                                                   std::optional<CountArg<std::uint64_t>> random_state) {
  PyExtraTreesClassifier made;
  made.config.n_estimators = count(n_estimators.value);
  made.config.max_depth = count(std::optional<std::uint64_t>(max_depth));
  made.config.min_samples_split = count(min_samples_split.value);
  made.config.random_state = random_state;
  return made;
}

// The concrete ensembles: the settings are checked, the fit runs without the lock and the new
// ensemble is swapped in; the score is the forests' accuracy.
template <class Object>
struct EnsembleTraits {
  static constexpr bool kLabelled = true;
  static std::string setting(const Object& self) { return fmt::format("n_estimators={}", self.config.n_estimators); }
  template <class Fitted>
  static auto score(const Fitted& model, lib::MatrixView x, lib::VectorView y) {
    return ensemble::forest_classifier_score(model, x, y);
  }
};

template <class Object>
struct Ensemble;
template <>
struct Ensemble<PyRandomForestClassifier> : EnsembleTraits<PyRandomForestClassifier> {
  static constexpr const char* kName = "RandomForestClassifier";
  static constexpr auto kMake = &make_random_forest_classifier;
  static PyResult<ensemble::FittedRandomForestClassifier> learn(const PyRandomForestClassifier& self,
                                                                const F64Array<2>& x, const F64Array<1>& y) {
    if (auto usable = check_settings_of(self.config); !usable) return std::unexpected(usable.error());
    return interruptible_fit([&] {
      return ensemble::fit_random_forest_classifier(self.config, matrix_view(x), vector_view(y));
    });
  }
  static lib::ParamMap params(const PyRandomForestClassifier& self) {
    return only_params(ensemble::RandomForestClassifier(self.config).params(), kForestShownParams);
  }
};
template <>
struct Ensemble<PyExtraTreesClassifier> : EnsembleTraits<PyExtraTreesClassifier> {
  static constexpr const char* kName = "ExtraTreesClassifier";
  static constexpr auto kMake = &make_extra_trees_classifier;
  static PyResult<ensemble::FittedExtraTreesClassifier> learn(const PyExtraTreesClassifier& self,
                                                              const F64Array<2>& x, const F64Array<1>& y) {
    if (auto usable = check_settings_of(self.config); !usable) return std::unexpected(usable.error());
    return interruptible_fit([&] {
      return ensemble::fit_extra_trees_classifier(self.config, matrix_view(x), vector_view(y));
    });
  }
  static lib::ParamMap params(const PyExtraTreesClassifier& self) {
    return ensemble::ExtraTreesClassifier(self.config).params();
  }
};

template <class Object>
ClassDef<Object> ensemble_class(const char* doc, const char* signature) {
  return slot_form::slot_estimator_class<Object, Ensemble<Object>, Ensemble<Object>::kMake>(
      {doc, signature},
      {arg("n_estimators", 100), arg("max_depth", none), arg("min_samples_split", 2), arg("random_state", none)});
}

// The class fractions of the leaf each row reaches, one column per class in ascending label
// order.
PyResult<F64Matrix> tree_predict_proba(const PyDecisionTreeClassifier& self,
                                       const form::FeatureArray<DecisionTreeClassifierTag>& x) {
  return with_fitted_as<tree::FittedClassificationTree>(
      self.state, DecisionTreeClassifierTag::kName,
      [&](const tree::FittedClassificationTree& fitted) -> PyResult<F64Matrix> {
        auto fractions = fitted.predict_proba(matrix_view(x));
        if (!fractions) return std::unexpected(ml_error_to_pyerr(fractions.error()));
        return matrix_result(std::move(*fractions));
      });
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

// How the forests differ from scikit-learn's, after their argument lines.
#define VERIDED_FOREST_COLUMNS                                                                \
  "\n\nAgainst scikit-learn: every split weighs its own random ceil(sqrt(p)) of the p\n"   \
  "columns, the regressors' splits too (scikit-learn's regressors weigh all p); there is\n" \
  "no max_features."

constexpr const char kRandomForestRegressorDoc[] = "Random forest regressor." VERIDED_FOREST_ARGS VERIDED_FOREST_COLUMNS;
constexpr const char kRandomForestClassifierDoc[] = "Random forest classifier." VERIDED_FOREST_ARGS VERIDED_FOREST_COLUMNS;
constexpr const char kExtraTreesClassifierDoc[] = "Extra-Trees classifier." VERIDED_FOREST_ARGS VERIDED_FOREST_COLUMNS;

#undef VERIDED_FOREST_ARGS

}  // namespace tree_classes
}  // namespace ml

ClassDef<ml::PyDecisionTreeRegressor> PyClass<ml::PyDecisionTreeRegressor>::define() {
  using namespace ml::tree_classes;  // NOLINT: scoped to this definition
  return ml::form::configured_class<ml::PyDecisionTreeRegressor, tree::DecisionTreeRegressor>(
      {kDecisionTreeRegressorDoc, "DecisionTreeRegressor(max_depth=None, min_samples_split=2)"}, tree_settings());
}
ClassDef<ml::PyDecisionTreeClassifier> PyClass<ml::PyDecisionTreeClassifier>::define() {
  using namespace ml::tree_classes;  // NOLINT: scoped to this definition
  return ml::form::configured_class<ml::PyDecisionTreeClassifier, tree::DecisionTreeClassifier>(
             {kDecisionTreeClassifierDoc, "DecisionTreeClassifier(max_depth=None, min_samples_split=2)"},
             tree_settings())
      .method<&tree_predict_proba>("predict_proba", "", {"x"});
}
ClassDef<ml::PyRandomForestRegressor> PyClass<ml::PyRandomForestRegressor>::define() {
  using namespace ml::tree_classes;  // NOLINT: scoped to this definition
  using C = ensemble::ForestConfig;
  return ml::form::configured_class<ml::PyRandomForestRegressor, ensemble::RandomForestRegressor,
                                    &random_forest_regressor_fixed>(
      {kRandomForestRegressorDoc,
       "RandomForestRegressor(n_estimators=100, max_depth=None, min_samples_split=2, random_state=None)"},
      setting<&C::n_estimators>("n_estimators", 100), setting<&C::max_depth>("max_depth", none),
      setting<&C::min_samples_split>("min_samples_split", 2), setting<&C::random_state>("random_state", none));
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
