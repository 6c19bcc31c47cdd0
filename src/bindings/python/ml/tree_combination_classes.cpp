#include "bindings/python/ml/tree_combination_classes.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <initializer_list>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/ml/estimator_adapter.hpp"
#include "bindings/python/ml/estimator_form.hpp"
#include "bindings/python/ml/fitted_slot_form.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace tree_combination_ops {

namespace ensemble = ::verided::ml::ensemble;
using form::iteration_limit;

// The conversion error pending, with the note naming the parameter.
ErrorValue noted_pending(std::string_view parameter) {
  add_note_to_pending(fmt::format("while processing '{}'", parameter));
  return pending_error();
}
ErrorValue noted(ErrorValue error, std::string_view parameter) {
  error.raise();
  return noted_pending(parameter);
}

// One (max_depth, min_samples_split) tuple; a list or another length is refused.
PyResult<ensemble::TreeSpec> tree_spec_of(PyObject* item, std::string_view parameter) {
  if (!PyTuple_Check(item)) {
    raise_type_mismatch(item, "tuple");
    return std::unexpected(noted_pending(parameter));
  }
  if (PyTuple_Size(item) != 2) {
    return std::unexpected(noted(
        value_error(fmt::format("expected tuple of length 2, but got tuple of length {}", PyTuple_Size(item))),
        parameter));
  }
  Loader<std::optional<std::uint64_t>> depth;
  Loader<std::uint64_t> split;
  if (!depth.load(PyTuple_GetItem(item, 0)) || !split.load(PyTuple_GetItem(item, 1)))
    return std::unexpected(noted_pending(parameter));
  ensemble::TreeSpec spec;
  if (auto d = depth.get()) spec.max_depth = iteration_limit(*d);
  spec.min_samples_split = iteration_limit(split.get());
  return spec;
}

// None, or a sequence (not a str) of tree tuples read in iteration order.
PyResult<std::optional<std::vector<ensemble::TreeSpec>>> tree_specs_of(const std::optional<PyRef>& given,
                                                                      std::string_view parameter) {
  if (!given || given->get() == Py_None) return std::optional<std::vector<ensemble::TreeSpec>>{};
  PyObject* sequence = given->get();
  if (PyUnicode_Check(sequence)) return std::unexpected(noted(type_error("Can't extract `str` to `Vec`"), parameter));
  if (!PySequence_Check(sequence)) {
    raise_type_mismatch(sequence, "Sequence");
    return std::unexpected(noted_pending(parameter));
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(sequence));
  if (!iterator) return std::unexpected(noted_pending(parameter));
  std::vector<ensemble::TreeSpec> specs;
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    auto spec = tree_spec_of(item.get(), parameter);
    if (!spec) return std::unexpected(spec.error());
    specs.push_back(*spec);
  }
  if (PyErr_Occurred()) return std::unexpected(noted_pending(parameter));
  return std::optional<std::vector<ensemble::TreeSpec>>(std::move(specs));
}

PyResult<ensemble::StackingConfig> stacking_config(const std::optional<PyRef>& estimators,
                                                   const std::optional<PyRef>& final_estimator, std::uint64_t cv,
                                                   bool passthrough) {
  ensemble::StackingConfig config;
  auto bases = tree_specs_of(estimators, "estimators");
  if (!bases) return std::unexpected(bases.error());
  if (*bases) config.estimators = std::move(**bases);
  if (final_estimator && final_estimator->get() != Py_None) {
    auto final_tree = tree_spec_of(final_estimator->get(), "final_estimator");
    if (!final_tree) return std::unexpected(final_tree.error());
    config.final_estimator = *final_tree;
  }
  config.cv = iteration_limit(cv);
  config.passthrough = passthrough;
  return config;
}

PyResult<ensemble::VotingConfig> voting_config(const std::optional<PyRef>& estimators,
                                               std::optional<std::vector<double>> weights,
                                               ensemble::VotingConfig defaults) {
  auto members = tree_specs_of(estimators, "estimators");
  if (!members) return std::unexpected(members.error());
  ensemble::VotingConfig config = *members ? ensemble::VotingConfig{std::move(**members), std::nullopt} : defaults;
  config.weights = std::move(weights);
  return config;
}

// The settings as the constructors take them: each tree as (max_depth, min_samples_split).
PyRef tree_spec_py(const ensemble::TreeSpec& spec) {
  PyRef depth = spec.max_depth ? PyRef::steal(PyLong_FromLongLong(*spec.max_depth)) : PyRef::borrow(Py_None);
  PyRef split = PyRef::steal(PyLong_FromLongLong(spec.min_samples_split));
  if (!depth || !split) return {};
  return PyRef::steal(PyTuple_Pack(2, depth.get(), split.get()));
}
PyRef tree_specs_py(const std::vector<ensemble::TreeSpec>& specs) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const auto& spec : specs) {
    PyRef item = tree_spec_py(spec);
    if (!item || PyList_Append(list.get(), item.get()) < 0) return {};
  }
  return list;
}
// The keys in ascending order, as every other get_params shows them.
PyResult<PyRef> keyword_dict(std::initializer_list<std::pair<const char*, PyRef>> entries) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return std::unexpected(pending_error());
  for (const auto& [key, value] : entries)
    if (!value || PyDict_SetItemString(dict.get(), key, value.get()) < 0) return std::unexpected(pending_error());
  return dict;
}
PyResult<PyRef> stacking_keywords(const ensemble::StackingConfig& config) {
  return keyword_dict({{"cv", PyRef::steal(PyLong_FromLongLong(config.cv))},
                       {"estimators", tree_specs_py(config.estimators)},
                       {"final_estimator", tree_spec_py(config.final_estimator)},
                       {"passthrough", PyRef::steal(PyBool_FromLong(config.passthrough ? 1 : 0))}});
}
PyResult<PyRef> voting_keywords(const ensemble::VotingConfig& config) {
  PyRef weights = PyRef::borrow(Py_None);
  if (config.weights) {
    weights = PyRef::steal(PyList_New(0));
    for (double w : *config.weights) {
      PyRef item = PyRef::steal(PyFloat_FromDouble(w));
      if (!weights || !item || PyList_Append(weights.get(), item.get()) < 0) return std::unexpected(pending_error());
    }
  }
  return keyword_dict({{"estimators", tree_specs_py(config.estimators)}, {"weights", std::move(weights)}});
}
// The configuration of a regressor object of the EstimatorState kind.
template <class Estimator, class Object, class F>
PyResult<PyRef> boxed_keywords(const Object& self, F&& keywords) {
  return self.state.with([&](EstimatorState& s) -> PyResult<PyRef> {
    const auto* boxed = dynamic_cast<const Estimator*>(s.estimator.get());
    if (boxed == nullptr) return std::unexpected(runtime_error("internal state corrupted (unexpected estimator)"));
    return keywords(boxed->config());
  });
}
PyResult<PyRef> stacking_regressor_params(const PyStackingRegressor& self) {
  return boxed_keywords<ensemble::StackingRegressor>(self, &stacking_keywords);
}
PyResult<PyRef> voting_regressor_params(const PyVotingRegressor& self) {
  return boxed_keywords<ensemble::VotingRegressor>(self, &voting_keywords);
}
PyResult<PyRef> stacking_classifier_params(const PyStackingClassifier& self) { return stacking_keywords(self.config); }
PyResult<PyRef> voting_classifier_params(const PyVotingClassifier& self) { return voting_keywords(self.config); }

// StackingRegressor and StackingClassifier

PyResult<PyStackingRegressor> make_stacking_regressor(std::optional<PyRef> estimators,
                                                      std::optional<PyRef> final_estimator, CountArg<std::uint64_t> cv,
                                                      BoolArg passthrough) {
  auto config = stacking_config(estimators, final_estimator, cv, passthrough);
  if (!config) return std::unexpected(config.error());
  return form::holding<PyStackingRegressor>(std::make_unique<ensemble::StackingRegressor>(std::move(*config)));
}

PyResult<PyStackingClassifier> make_stacking_classifier(std::optional<PyRef> estimators,
                                                        std::optional<PyRef> final_estimator, CountArg<std::uint64_t> cv,
                                                        BoolArg passthrough) {
  auto config = stacking_config(estimators, final_estimator, cv, passthrough);
  if (!config) return std::unexpected(config.error());
  PyStackingClassifier made;
  made.config = std::move(*config);
  return made;
}
struct StackingClassifierTraits {
  static constexpr const char* kName = "StackingClassifier";
  static constexpr bool kLabelled = true;
  static PyResult<ensemble::FittedStackingClassifier> learn(const PyStackingClassifier& self, const F64Array<2>& x,
                                                            const F64Array<1>& y) {
    // Its out-of-fold predictions take stratified folds, one row per fold at most.
    const auto folds = std::min<std::uint64_t>(
        static_cast<std::uint64_t>(std::max<std::int64_t>(self.config.cv, 0)), y.shape(0));
    if (auto warned = warn_small_classes(static_cast<std::size_t>(folds), y); !warned)
      return std::unexpected(warned.error());
    return interruptible_fit([&] {
      return ensemble::fit_stacking_classifier(self.config, matrix_view(x), vector_view(y));
    });
  }
  static lib::ParamMap params(const PyStackingClassifier& self) {
    return ensemble::StackingClassifier(self.config).params();
  }
  static std::string setting(const PyStackingClassifier& self) { return fmt::format("cv={}", self.config.cv); }
};

// VotingRegressor and VotingClassifier

PyResult<PyVotingRegressor> make_voting_regressor(std::optional<PyRef> estimators,
                                                  std::optional<std::vector<double>> weights) {
  auto config = voting_config(estimators, std::move(weights), ensemble::default_voting_regressor_config());
  if (!config) return std::unexpected(config.error());
  return form::holding<PyVotingRegressor>(std::make_unique<ensemble::VotingRegressor>(std::move(*config)));
}

PyResult<PyVotingClassifier> make_voting_classifier(std::optional<PyRef> estimators,
                                                    std::optional<std::vector<double>> weights) {
  auto config = voting_config(estimators, std::move(weights), ensemble::default_voting_classifier_config());
  if (!config) return std::unexpected(config.error());
  PyVotingClassifier made;
  made.config = std::move(*config);
  return made;
}
struct VotingClassifierTraits {
  static constexpr const char* kName = "VotingClassifier";
  static constexpr bool kLabelled = true;
  static PyResult<ensemble::FittedVotingClassifier> learn(const PyVotingClassifier& self, const F64Array<2>& x,
                                                          const F64Array<1>& y) {
    return interruptible_fit([&] {
      return ensemble::fit_voting_classifier(self.config, matrix_view(x), vector_view(y));
    });
  }
  static lib::ParamMap params(const PyVotingClassifier& self) { return ensemble::VotingClassifier(self.config).params(); }
  static std::string setting(const PyVotingClassifier& self) {
    return fmt::format("n_estimators={}", self.config.estimators.size());
  }
};

#define VERIDED_STACKING_ARGS                                                                 \
  "Args:\n"                                                                                   \
  "    estimators: List of (max_depth, min_samples_split) tuples for base trees.\n"          \
  "    final_estimator: (max_depth, min_samples_split) tuple for the meta-learner.\n"        \
  "    cv: Number of cross-validation folds (default 5).\n"                                   \
  "    passthrough: Include original features alongside meta-features (default False)."

constexpr const char kStackingRegressorDoc[] =
    "Stacking regressor: combines base decision tree regressors via a meta-learner.\n"
    "\n" VERIDED_STACKING_ARGS;
constexpr const char kStackingClassifierDoc[] =
    "Stacking classifier: combines base decision tree classifiers via a meta-learner.\n"
    "\n" VERIDED_STACKING_ARGS;

#undef VERIDED_STACKING_ARGS

#define VERIDED_VOTING_ARGS                                                          \
  "Args:\n"                                                                          \
  "    estimators: List of (max_depth, min_samples_split) tuples for base trees.\n" \
  "    weights: Optional per-estimator weights (None = equal)."

constexpr const char kVotingClassifierDoc[] =
    "Voting classifier: combines predictions from multiple tree configs via majority vote.\n"
    "\n" VERIDED_VOTING_ARGS;
constexpr const char kVotingRegressorDoc[] =
    "Voting regressor: averages predictions from multiple tree configs.\n"
    "\n" VERIDED_VOTING_ARGS;

#undef VERIDED_VOTING_ARGS

}  // namespace tree_combination_ops
}  // namespace ml

ClassDef<ml::PyStackingRegressor> PyClass<ml::PyStackingRegressor>::define() {
  using namespace ml::tree_combination_ops;  // NOLINT: scoped to this definition
  auto composite = ml::form::estimator_class<ml::PyStackingRegressor, &make_stacking_regressor>(
      {kStackingRegressorDoc, "StackingRegressor(estimators=None, final_estimator=None, cv=5, passthrough=False)"},
      {arg("estimators", none), arg("final_estimator", none), arg("cv", 5), arg("passthrough", false)})
      .method<&ml::form::reported_params<&stacking_regressor_params>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&stacking_regressor_params>>("__sklearn_clone__", "", {});
  return ml::form::set_params_method(std::move(composite));
}
ClassDef<ml::PyStackingClassifier> PyClass<ml::PyStackingClassifier>::define() {
  using namespace ml::tree_combination_ops;  // NOLINT: scoped to this definition
  auto composite =
      ml::slot_form::slot_estimator_class<ml::PyStackingClassifier, StackingClassifierTraits,
                                             &make_stacking_classifier>(
      {kStackingClassifierDoc, "StackingClassifier(estimators=None, final_estimator=None, cv=5, passthrough=False)"},
      {arg("estimators", none), arg("final_estimator", none), arg("cv", 5), arg("passthrough", false)})
      .method<&ml::form::reported_params<&stacking_classifier_params>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&stacking_classifier_params>>("__sklearn_clone__", "", {});
  return ml::form::set_params_method(std::move(composite));
}
ClassDef<ml::PyVotingRegressor> PyClass<ml::PyVotingRegressor>::define() {
  using namespace ml::tree_combination_ops;  // NOLINT: scoped to this definition
  auto composite = ml::form::estimator_class<ml::PyVotingRegressor, &make_voting_regressor>(
      {kVotingRegressorDoc, "VotingRegressor(estimators=None, weights=None)"},
      {arg("estimators", none), arg("weights", none)})
      .method<&ml::form::reported_params<&voting_regressor_params>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&voting_regressor_params>>("__sklearn_clone__", "", {});
  return ml::form::set_params_method(std::move(composite));
}
ClassDef<ml::PyVotingClassifier> PyClass<ml::PyVotingClassifier>::define() {
  using namespace ml::tree_combination_ops;  // NOLINT: scoped to this definition
  auto composite =
      ml::slot_form::slot_estimator_class<ml::PyVotingClassifier, VotingClassifierTraits, &make_voting_classifier>(
      {kVotingClassifierDoc, "VotingClassifier(estimators=None, weights=None)"},
      {arg("estimators", none), arg("weights", none)})
      .method<&ml::form::reported_params<&voting_classifier_params>>(
          "get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&voting_classifier_params>>("__sklearn_clone__", "", {});
  return ml::form::set_params_method(std::move(composite));
}

}  // namespace verided::py
