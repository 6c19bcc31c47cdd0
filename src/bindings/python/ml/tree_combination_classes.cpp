#include "bindings/python/ml/tree_combination_classes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/ml/estimator_form.hpp"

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

PyResult<PyRef> params_dict(const lib::ParamMap& params) {
  PyRef dict = PyRef::steal(params_to_pydict(params));
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

template <class Fitted>
PyResult<F64Vector> predict_with(const FittedSlot<Fitted>& slot, const F64Array<2>& x, std::string_view name) {
  return slot.apply(
      [&](const Fitted& fitted) -> PyResult<F64Vector> {
        auto predicted = fitted.predict(matrix_view(x));
        if (!predicted) return std::unexpected(ml_error_to_pyerr(predicted.error()));
        return F64Vector{std::move(*predicted)};
      },
      &not_fitted, name);
}

template <class Fitted>
PyResult<double> score_with(const FittedSlot<Fitted>& slot, const F64Array<2>& x, const F64Array<1>& y,
                            std::string_view name) {
  return slot.apply(
      [&](const Fitted& fitted) -> PyResult<double> {
        auto score = fitted.score(matrix_view(x), vector_view(y));
        if (!score) return std::unexpected(ml_error_to_pyerr(score.error()));
        return *score;
      },
      &not_fitted, name);
}

template <class Fitted>
PyResult<std::string> counted_repr(const FittedSlot<Fitted>& slot, std::string_view prefix, std::size_t count) {
  auto fitted = slot.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("{}={}, {})", prefix, count, *fitted ? "fitted" : "unfitted");
}

// StackingRegressor and StackingClassifier

PyResult<PyStackingRegressor> make_stacking_regressor(std::optional<PyRef> estimators,
                                                      std::optional<PyRef> final_estimator, std::uint64_t cv,
                                                      BoolArg passthrough) {
  auto config = stacking_config(estimators, final_estimator, cv, passthrough);
  if (!config) return std::unexpected(config.error());
  return form::holding<StackingRegressorTag>(std::make_unique<ensemble::StackingRegressor>(std::move(*config)));
}

PyResult<PyStackingClassifier> make_stacking_classifier(std::optional<PyRef> estimators,
                                                        std::optional<PyRef> final_estimator, std::uint64_t cv,
                                                        BoolArg passthrough) {
  auto config = stacking_config(estimators, final_estimator, cv, passthrough);
  if (!config) return std::unexpected(config.error());
  PyStackingClassifier made;
  made.config = std::move(*config);
  return made;
}
PyResult<void> stacking_classifier_fit(const PyStackingClassifier& self, const F64Array<2>& x, const F64Array<1>& y) {
  return self.fitted.store_result(ensemble::fit_stacking_classifier(self.config, matrix_view(x), vector_view(y)));
}
PyResult<F64Vector> stacking_classifier_predict(const PyStackingClassifier& self, const F64Array<2>& x) {
  return predict_with(self.fitted, x, "StackingClassifier");
}
PyResult<double> stacking_classifier_score(const PyStackingClassifier& self, const F64Array<2>& x,
                                           const F64Array<1>& y) {
  return score_with(self.fitted, x, y, "StackingClassifier");
}
PyResult<PyRef> stacking_classifier_params(const PyStackingClassifier& self) {
  return params_dict(ensemble::StackingClassifier(self.config).params());
}
PyResult<std::string> stacking_classifier_repr(const PyStackingClassifier& self) {
  return counted_repr(self.fitted, "StackingClassifier(cv", static_cast<std::size_t>(self.config.cv));
}

// VotingRegressor and VotingClassifier

PyResult<PyVotingRegressor> make_voting_regressor(std::optional<PyRef> estimators,
                                                  std::optional<std::vector<double>> weights) {
  auto config = voting_config(estimators, std::move(weights), ensemble::default_voting_regressor_config());
  if (!config) return std::unexpected(config.error());
  return form::holding<VotingRegressorTag>(std::make_unique<ensemble::VotingRegressor>(std::move(*config)));
}

PyResult<PyVotingClassifier> make_voting_classifier(std::optional<PyRef> estimators,
                                                    std::optional<std::vector<double>> weights) {
  auto config = voting_config(estimators, std::move(weights), ensemble::default_voting_classifier_config());
  if (!config) return std::unexpected(config.error());
  PyVotingClassifier made;
  made.config = std::move(*config);
  return made;
}
PyResult<void> voting_classifier_fit(const PyVotingClassifier& self, const F64Array<2>& x, const F64Array<1>& y) {
  return self.fitted.store_result(ensemble::fit_voting_classifier(self.config, matrix_view(x), vector_view(y)));
}
PyResult<F64Vector> voting_classifier_predict(const PyVotingClassifier& self, const F64Array<2>& x) {
  return predict_with(self.fitted, x, "VotingClassifier");
}
PyResult<double> voting_classifier_score(const PyVotingClassifier& self, const F64Array<2>& x,
                                         const F64Array<1>& y) {
  return score_with(self.fitted, x, y, "VotingClassifier");
}
PyResult<PyRef> voting_classifier_params(const PyVotingClassifier& self) {
  return params_dict(ensemble::VotingClassifier(self.config).params());
}
PyResult<std::string> voting_classifier_repr(const PyVotingClassifier& self) {
  return counted_repr(self.fitted, "VotingClassifier(n_estimators", self.config.estimators.size());
}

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
  return ml::form::estimator_class<ml::StackingRegressorTag, &make_stacking_regressor>(
      kStackingRegressorDoc, "StackingRegressor(estimators=None, final_estimator=None, cv=5, passthrough=False)",
      {arg("estimators", none), arg("final_estimator", none), arg("cv", 5), arg("passthrough", false)});
}
ClassDef<ml::PyStackingClassifier> PyClass<ml::PyStackingClassifier>::define() {
  using namespace ml::tree_combination_ops;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyStackingClassifier>("verided.ml.StackingClassifier", kStackingClassifierDoc)
      .constructor<&make_stacking_classifier>(
          {arg("estimators", none), arg("final_estimator", none), arg("cv", 5), arg("passthrough", false)})
      .text_signature("StackingClassifier(estimators=None, final_estimator=None, cv=5, passthrough=False)")
      .method<&stacking_classifier_fit>("fit", "", {"x", "y"})
      .method<&stacking_classifier_predict>("predict", "", {"x"})
      .method<&stacking_classifier_score>("score", "", {"x", "y"})
      .method<&stacking_classifier_params>("get_params", "", {})
      .repr<&stacking_classifier_repr>();
}
ClassDef<ml::PyVotingRegressor> PyClass<ml::PyVotingRegressor>::define() {
  using namespace ml::tree_combination_ops;  // NOLINT: scoped to this definition
  return ml::form::estimator_class<ml::VotingRegressorTag, &make_voting_regressor>(
      kVotingRegressorDoc, "VotingRegressor(estimators=None, weights=None)",
      {arg("estimators", none), arg("weights", none)});
}
ClassDef<ml::PyVotingClassifier> PyClass<ml::PyVotingClassifier>::define() {
  using namespace ml::tree_combination_ops;  // NOLINT: scoped to this definition
  return ClassDef<ml::PyVotingClassifier>("verided.ml.VotingClassifier", kVotingClassifierDoc)
      .constructor<&make_voting_classifier>({arg("estimators", none), arg("weights", none)})
      .text_signature("VotingClassifier(estimators=None, weights=None)")
      .method<&voting_classifier_fit>("fit", "", {"x", "y"})
      .method<&voting_classifier_predict>("predict", "", {"x"})
      .method<&voting_classifier_score>("score", "", {"x", "y"})
      .method<&voting_classifier_params>("get_params", "", {})
      .repr<&voting_classifier_repr>();
}

}  // namespace verided::py
