/*
 * Defines three Python estimator classes by turning keyword arguments into library configurations
 * and registering the methods Python sees. Isotonic regression parses its arguments by hand,
 * because two of them accept words, while label propagation is described by a list of settings
 * bound to configuration members. One-vs-one is assembled from free functions over a wrapped base
 * estimator and a slot. Its fit fills the slot with the pair models and the class labels, and
 * predict, score and classes_ read that slot, so a fit has to come first. Failures travel as
 * PyResult errors up to the binding layer.
 */
#include "bindings/python/ml/isotonic_propagation_ovo_classes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/ml/constructor_keywords.hpp"
#include "bindings/python/ml/estimator_row.hpp"
#include "bindings/python/ml/propagation_methods.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/misc/estimators.hpp"

namespace verided::py {

namespace ml {
namespace isotonic_propagation_ovo_ops {

namespace misc = ::verided::ml::misc;
using form::setting;

// "raise" is the reference library's name of the refusing policy; get_params shows "error".
constexpr std::pair<std::string_view, misc::OutOfBounds> kOutOfBoundsRules[]{
    {"clip", misc::OutOfBounds::Clip},
    {"nan", misc::OutOfBounds::Nan},
    {"error", misc::OutOfBounds::Error},
    {"raise", misc::OutOfBounds::Error},
};

// The comparison is exact and case-sensitive, so "Clip" is refused. "raise" and "error" give the
// same rule, which means the word the caller used can't be recovered from the configuration later.
PyResult<misc::OutOfBounds> out_of_bounds_rule(std::string given) {
  for (const auto& [word, rule] : kOutOfBoundsRules)
    if (given == word) return rule;
  // The message lists three words although the table accepts a fourth, the alias "raise".
  return std::unexpected(
      value_error(fmt::format("Unknown out_of_bounds '{}': expected 'clip', 'nan', or 'error'", given)));
}

// `increasing` is True, False or "auto" (the direction of the data's rank correlation).
PyResult<void> read_direction(misc::IsotonicConfig& config, PyObject* given) {
  // Python's bool can't be subclassed and has just two instances, so comparing with Py_True is
  // enough. The integers 0 and 1 are not bools and end in the error below.
  if (PyBool_Check(given)) {
    config.increasing = given == Py_True;
    return {};
  }
  if (PyUnicode_Check(given)) {
    Py_ssize_t size = 0;
    // The text belongs to the str object and stays valid while `given` is alive. A null means the
    // string has no UTF-8 form, such as one with a lone surrogate, and Python has already set the
    // exception that is passed on.
    const char* text = PyUnicode_AsUTF8AndSize(given, &size);
    if (text == nullptr) return std::unexpected(pending_error());
    // Comparing with the explicit size keeps an embedded NUL significant: "auto\0x" has six
    // characters and does not match.
    if (std::string_view(text, static_cast<std::size_t>(size)) == "auto") {
      // `increasing` keeps its configuration default here; the flag alone records the request.
      config.auto_direction = true;
      return {};
    }
  }
  // Reached by other strings and by objects of other types alike, so a wrong type is also reported
  // as a ValueError.
  return std::unexpected(value_error("increasing must be True, False or 'auto'"));
}

// Arguments are checked in order, so when both `increasing` and `out_of_bounds` are wrong the
// caller hears about `increasing`. The PyRef parameter holds the object while read_direction looks
// at it through a borrowed pointer.
PyResult<PyIsotonicRegression> make_isotonic(PyRef increasing, std::string out_of_bounds,
                                             std::optional<double> y_min, std::optional<double> y_max) {
  misc::IsotonicConfig config;
  if (auto read = read_direction(config, increasing.get()); !read) return std::unexpected(read.error());
  auto policy = out_of_bounds_rule(std::move(out_of_bounds));
  if (!policy) return std::unexpected(policy.error());
  config.out_of_bounds = *policy;
  config.y_min = y_min;
  config.y_max = y_max;
  return form::holding<PyIsotonicRegression>(std::make_unique<misc::IsotonicRegression>(std::move(config)));
}

}  // namespace isotonic_propagation_ovo_ops

// Uses the table of accepted words in reverse to turn the stored rule back into text. For another
// kind of estimator the cast gives null and `params` is left as it was.
void IsotonicRegressionTag::add_unmapped_params(const lib::Estimator& estimator, lib::ParamMap& params) {
  if (const auto* isotonic = dynamic_cast<const ::verided::ml::misc::IsotonicRegression*>(&estimator))
    params.insert_or_assign("out_of_bounds", std::string(option_name(isotonic_propagation_ovo_ops::kOutOfBoundsRules,
                                                                     isotonic->config().out_of_bounds)));
}

namespace isotonic_propagation_ovo_ops {

// OneVsOneClassifier

constexpr const char kOvoName[] = "OneVsOneClassifier";

// Work over a registered Python estimator calls back into Python: a pool worker would wait for
// the interpreter lock while the thread that started the map holds it, so the work stays on
// that thread.
template <class F>
auto on_caller_when_python(bool calls_python, F&& f) {
  if (!calls_python) return f();
  ::verided::ml::core::SequentialScope sequential;
  // The scope object is destroyed after f has produced its result, so the whole call runs under
  // it. Letting it end earlier would let the map go back to pool workers.
  return f();
}

// The library clones the base once per class pair.
PyResult<PyOneVsOneClassifier> make_one_vs_one(PyRef estimator) {
  auto wrapped = wrapped_estimator(std::move(estimator));
  if (!wrapped) return std::unexpected(wrapped.error());
  PyOneVsOneClassifier made;
  made.base = std::move(*wrapped);
  return made;
}
PyResult<PyRef> ovo_params(const PyOneVsOneClassifier& self) { return wrapped_estimator_params(self.base); }
PyResult<void> ovo_fit(const PyOneVsOneClassifier& self, const F64Array<2>& x, const ClassLabels& y) {
  // The sequential scope is opened inside the lambda, so it is set up by the same thread that runs
  // the fit.
  auto learned = interruptible_fit([&] {
    return on_caller_when_python(self.base.calls_python, [&] {
      return misc::fit_one_vs_one(*self.base.estimator, matrix_view(x), vector_view(y));
    });
  });
  if (!learned) return std::unexpected(learned.error());
  // The class labels are stored together with the pair models, so a later predict can't combine
  // one fit's models with another fit's labels. A failed fit has returned above and leaves the
  // earlier model in place.
  return self.fitted.store(std::move(*learned), y.classes().clone());
}
// The base's calls_python flag matters after fitting too, since the pair models are clones of that
// base and predicting with them may call back into Python.
PyResult<PyRef> ovo_predict(const PyOneVsOneClassifier& self, const F64Array<2>& x) {
  return predicted_labels(
      self.fitted,
      [&](const misc::FittedOneVsOneClassifier& model) {
        return on_caller_when_python(self.base.calls_python,
                                     [&] { return misc::predict_one_vs_one(model, matrix_view(x)); });
      },
      &not_fitted, kOvoName);
}
// The model is scored against the `codes` handed to the lambda, not against `y` directly;
// scored_labels receives `y` and supplies them.
PyResult<double> ovo_score(const PyOneVsOneClassifier& self, const F64Array<2>& x, const GivenLabels& y) {
  return scored_labels(
      self.fitted, y,
      [&](const misc::FittedOneVsOneClassifier& model, lib::VectorView codes) {
        return on_caller_when_python(self.base.calls_python,
                                     [&] { return misc::score_one_vs_one(model, matrix_view(x), codes); });
      },
      &not_fitted_yet, kOvoName);
}
PyResult<PyRef> ovo_classes(const PyOneVsOneClassifier& self) { return slot_classes(self.fitted, kOvoName); }
PyResult<std::string> ovo_repr(const PyOneVsOneClassifier& self) {
  // Asking the slot for its state can itself fail, so that error is passed on instead of printing
  // a guess.
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("OneVsOneClassifier({})", *fitted ? "fitted" : "unfitted");
}

constexpr const char kIsotonicDoc[] =
    "Isotonic (monotonic) regression.\n"
    "\n"
    "Args:\n"
    "    increasing: Whether the fit should be non-decreasing (default True), or \"auto\"\n"
    "        to take the direction of the rank correlation of x and y.\n"
    "    out_of_bounds: \"clip\" (default), \"nan\", or \"error\" (also \"raise\").\n"
    "    y_min, y_max: Bounds of the fitted values (default None).";
// Carries the name as a type, because with_methods takes it as a template argument.
struct LabelPropagationName {
  static constexpr std::string_view kName = "LabelPropagation";
};
constexpr const char kLabelPropagationDoc[] =
    "Semi-supervised label propagation.\n"
    "\n"
    "Args:\n"
    "    n_neighbors: k-NN graph neighbors (default 7).\n"
    "    max_iter: Max propagation iterations (default 30).\n"
    "    tol: Convergence tolerance (default 1e-3).\n"
    "    gamma: RBF bandwidth (default 20.0).";
constexpr const char kOneVsOneDoc[] =
    "One-vs-One multiclass strategy wrapping a binary estimator.\n"
    "\n"
    "Args:\n"
    "    estimator: A supervised estimator to clone per class pair.";

}  // namespace isotonic_propagation_ovo_ops
}  // namespace ml

ClassDef<ml::PyIsotonicRegression> PyClass<ml::PyIsotonicRegression>::define() {
  using namespace ml::isotonic_propagation_ovo_ops;  // NOLINT: scoped to this definition
  // The argument list follows the parameter order of make_isotonic. The defaults appear again in
  // the signature text and in the docstring, so a change has to be made in all three.
  return ml::form::estimator_class<ml::PyIsotonicRegression, &make_isotonic>(
      {kIsotonicDoc, "IsotonicRegression(increasing=True, out_of_bounds=\"clip\", y_min=None, y_max=None)"},
      {arg("increasing", true), arg("out_of_bounds", "clip"), arg("y_min", none), arg("y_max", none)});
}
ClassDef<ml::PyLabelPropagation> PyClass<ml::PyLabelPropagation>::define() {
  using namespace ml::isotonic_propagation_ovo_ops;  // NOLINT: scoped to this definition
  using C = misc::LabelPropagationConfig;
  // Each setting ties a keyword to a configuration member and its default, so no constructor
  // function is written for this class.
  return ml::propagation::with_methods<LabelPropagationName>(ml::form::configured_class<ml::PyLabelPropagation, misc::LabelPropagation>(
      {kLabelPropagationDoc, "LabelPropagation(n_neighbors=7, max_iter=30, tol=1e-3, gamma=20.0)"},
      setting<&C::n_neighbors>("n_neighbors", 7), setting<&C::max_iter>("max_iter", 30), setting<&C::tol>("tol", 0.001),
      setting<&C::gamma>("gamma", 20.0)));
}
ClassDef<ml::PyOneVsOneClassifier> PyClass<ml::PyOneVsOneClassifier>::define() {
  using namespace ml::isotonic_propagation_ovo_ops;  // NOLINT: scoped to this definition
  // get_params and __sklearn_clone__ are both built on ovo_params, which keeps a clone's
  // parameters in step with the reported ones. scikit-learn's clone() calls __sklearn_clone__ when
  // an object has it.
  auto composite = ClassDef<ml::PyOneVsOneClassifier>("verided.ml.OneVsOneClassifier", kOneVsOneDoc)
      .constructor<&make_one_vs_one>({"estimator"})
      .text_signature("OneVsOneClassifier(estimator)")
      .method<&ovo_fit>("fit", "", {"x", "y"})
      .method<&ovo_score>("score", "", {"x", "y"})
      .method<&ovo_predict>("predict", "", {"x"})
      .getter<&ovo_classes>("classes_")
      .method<&ml::form::reported_params<&ovo_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&ovo_params>>("__sklearn_clone__", "", {})
      .repr<&ovo_repr>();
  return ml::form::set_params_method(std::move(composite));
}

}  // namespace verided::py
