// The one-vs-rest wrapper over any accepted estimator object, and the calibration of
// decision values into probabilities and 0/1 labels.
#include "bindings/python/ml/multiclass_calibration_classes.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "bindings/python/ml/estimator_form.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/params_methods.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/misc/estimators.hpp"
#include "bindings/python/frame/count_arg.hpp"

namespace verided::py {

namespace ml {
namespace multiclass_calibration_ops {

namespace misc = ::verided::ml::misc;
constexpr const char kOvrName[] = "OneVsRestClassifier";

// A registered Python estimator is called back under the interpreter lock, which a thread
// waiting for pool workers may hold: the library keeps that work on the calling thread.
template <class F>
auto ovr_on_caller_when_python(bool calls_python, F&& f) {
  // With no Python to call, f runs without a SequentialScope, so the library's own choice of
  // threads stands.
  if (!calls_python) return f();
  ::verided::ml::core::SequentialScope sequential;
  // The scope object lives until f has returned, so f must finish its work before it hands back a
  // result; work put off until later would run outside the scope.
  return f();
}

// The library clones the base once per class.
PyResult<PyOneVsRestClassifier> make_one_vs_rest(PyRef estimator) {
  // The estimator reference is moved in, and a failure comes back as the Python error it already
  // is, before any wrapper object exists.
  auto wrapped = wrapped_estimator(std::move(estimator));
  if (!wrapped) return std::unexpected(wrapped.error());
  PyOneVsRestClassifier made;
  // Only base is filled. The slot stays default-constructed, so a new object is unfitted until
  // ovr_fit stores a model in it.
  made.base = std::move(*wrapped);
  return made;
}
// Both get_params and __sklearn_clone__ are built on this function. It reads base alone, so
// nothing learned by a fit reaches the reported settings or a clone.
PyResult<PyRef> ovr_params(const PyOneVsRestClassifier& self) { return wrapped_estimator_params(self.base); }

// Trains into a local result and stores it only on success, so a fit that fails or is interrupted
// returns before the slot is touched and an earlier model stays in place. The object itself is
// const here; the slot is what takes the change.
PyResult<void> ovr_fit(const PyOneVsRestClassifier& self, const F64Array<2>& x, const ClassLabels& y) {
  // The sequential choice is made inside the callable given to interruptible_fit, so that the
  // scope is in force where the training itself runs.
  auto learned = interruptible_fit([&] {
    return ovr_on_caller_when_python(self.base.calls_python, [&] {
      // The library sees the target as a plain numeric view. The class labels themselves travel
      // separately and are stored beside the model below.
      return misc::fit_one_vs_rest(*self.base.estimator, matrix_view(x), vector_view(y));
    });
  });
  if (!learned) return std::unexpected(learned.error());
  // The model and its classes go into the slot in one call, so that a reader finds the two paired.
  // y is only borrowed by this method, hence the clone of its classes for the slot to keep.
  return self.fitted.store(std::move(*learned), y.classes().clone());
}

PyResult<PyRef> ovr_predict(const PyOneVsRestClassifier& self, const F64Array<2>& x) {
  // The callable returns the library's own result, error included, and predicted_labels turns it
  // into Python labels using the classes stored at fit. The last two arguments serve the case of a
  // slot that holds no model yet.
  return predicted_labels(
      self.fitted,
      [&](const misc::FittedOneVsRestClassifier& model) {
        return ovr_on_caller_when_python(self.base.calls_python,
                                         [&] { return misc::predict_one_vs_rest(model, matrix_view(x)); });
      },
      &not_fitted, kOvrName);
}

PyResult<PyRef> ovr_classes(const PyOneVsRestClassifier& self) { return slot_classes(self.fitted, kOvrName); }

// One column per class; two classes give the greater class's member's scores alone, as a
// binary classifier's decision function does, so that a wrapper around this one ranks it.
PyResult<PyRef> ovr_decision_function(const PyOneVsRestClassifier& self, const F64Array<2>& x) {
  // This method goes to the slot directly instead of through predicted_labels, because it returns
  // raw scores and has no labels to map back.
  return self.fitted.apply(
      [&](const misc::FittedOneVsRestClassifier& model) -> PyResult<PyRef> {
        auto scores = ovr_on_caller_when_python(self.base.calls_python,
                                                [&] { return misc::decision_one_vs_rest(model, matrix_view(x)); });
        // Here the library error has to be converted by hand, since apply expects a callable that
        // already returns a PyResult.
        if (!scores) return std::unexpected(ml_error_to_pyerr(scores.error()));
        // Both sizes are read before take_values moves the matrix out. Reading them inside the
        // call below would leave their order against the move unspecified.
        const std::size_t rows = scores->rows(), cols = scores->cols();
        // A single column becomes a one-dimensional array: 4 rows over two classes give shape
        // (4,), while 4 rows over three classes give (4, 3).
        if (cols == 1) return PyRef::steal(f64_array_from(std::move(*scores).take_values(), rows));
        return PyRef::steal(f64_array_from(std::move(*scores).take_values(), rows, cols));
      },
      &not_fitted, kOvrName);
}

PyResult<double> ovr_score(const PyOneVsRestClassifier& self, const F64Array<2>& x, const GivenLabels& y) {
  // The given labels are turned into codes by scored_labels before the callable runs, so the
  // library compares codes with codes and never sees a Python label.
  return scored_labels(
      self.fitted, y,
      [&](const misc::FittedOneVsRestClassifier& model, lib::VectorView codes) {
        return ovr_on_caller_when_python(self.base.calls_python,
                                         [&] { return misc::score_one_vs_rest(model, matrix_view(x), codes); });
      },
      &not_fitted_yet, kOvrName);
}

PyResult<std::string> ovr_repr(const PyOneVsRestClassifier& self) {
  // Asking the slot can itself fail, so there are two answers to separate: the error is passed on
  // first, and only then is the yes or no read.
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("OneVsRestClassifier({})", *fitted ? "fitted" : "unfitted");
}

PyResult<PyCalibratedClassifierCV> make_calibrated(std::string method, CountArg<std::uint64_t> cv) {
  // The match is exact and case-sensitive, so "Sigmoid" is refused with ValueError at construction
  // and not at fit.
  if (method != "sigmoid" && method != "isotonic")
    return std::unexpected(value_error(fmt::format("Unknown method '{}': expected 'sigmoid' or 'isotonic'", method)));
  misc::CalibratedClassifierConfig config;
  config.cv = form::iteration_limit(cv);
  // The text is moved only now, after the check and the error message have finished reading it.
  config.method = std::move(method);
  // The configured library estimator is placed on the heap and its ownership passes to the Python
  // object, which the shared estimator form then drives.
  return form::holding<PyCalibratedClassifierCV>(std::make_unique<misc::CalibratedClassifierCV>(config));
}

constexpr const char kOneVsRestDoc[] =
    "One-vs-Rest multiclass strategy wrapping a binary estimator.\n"
    "\n"
    "One copy of the estimator is fitted per class on that class's 1/0 target. predict gives\n"
    "each row the class whose model scores it highest: the model's decision function where it\n"
    "has one, else its probability of the class, else its prediction; the first class wins a\n"
    "tie. Two classes take one model, for the greater class: its decision function, or its\n"
    "probability (or prediction) less one half, so that decision_function > 0 is the class\n"
    "predict gives.\n"
    "\n"
    "Against scikit-learn's class: decision_function is there for every estimator; scikit-learn\n"
    "offers it only over an estimator that has a decision function of its own.\n"
    "\n"
    "Args:\n"
    "    estimator: A supervised estimator to clone per class.";
constexpr const char kCalibratedDoc[] =
    "Probability calibration with cross-validation.\n"
    "\n"
    "Args:\n"
    "    method: \"sigmoid\" (default) or \"isotonic\".\n"
    "    cv: Number of CV folds (default 5).\n"
    "\n"
    "Against scikit-learn's CalibratedClassifierCV: it wraps no classifier. fit takes a\n"
    "one-column X of decision-function values (for example a fitted model's\n"
    "decision_function) and the binary labels, and predict takes the same kind of column;\n"
    "scikit-learn's class fits a classifier on the features and calibrates its outputs.";

}  // namespace multiclass_calibration_ops
}  // namespace ml

ClassDef<ml::PyOneVsRestClassifier> PyClass<ml::PyOneVsRestClassifier>::define() {
  using namespace ml::multiclass_calibration_ops;  // NOLINT: scoped to this definition
  // This class is assembled method by method because its state is a wrapped estimator plus a slot;
  // the calibrated class below holds one boxed library estimator and takes its methods from the
  // shared form.
  auto composite =
      ClassDef<ml::PyOneVsRestClassifier>("verided.ml.OneVsRestClassifier", kOneVsRestDoc)
      .constructor<&make_one_vs_rest>({"estimator"})
      .text_signature("OneVsRestClassifier(estimator)")
      .method<&ovr_fit>("fit", "", {"x", "y"})
      .method<&ovr_predict>("predict", "", {"x"})
      .method<&ovr_decision_function>("decision_function",
                                      "Each class model's score of every row (rows × classes; two classes: the "
                                      "greater class's column, centred so that its sign gives the class).",
                                      {"x"})
      .method<&ovr_score>("score", "", {"x", "y"})
      .getter<&ovr_classes>("classes_")
      .method<&ml::form::reported_params<&ovr_params>>("get_params", "", {arg("deep", true)})
      .method<&ml::form::fresh_clone<&ovr_params>>("__sklearn_clone__", "", {})
      .repr<&ovr_repr>();
  // The builder is moved into set_params_method and comes back as the finished definition, so any
  // further method must be added to the chain above.
  return ml::form::set_params_method(std::move(composite));
}
ClassDef<ml::PyCalibratedClassifierCV> PyClass<ml::PyCalibratedClassifierCV>::define() {
  using namespace ml::multiclass_calibration_ops;  // NOLINT: scoped to this definition
  // The defaults stand twice, in the signature text and in the arg list, and must be changed
  // together. The arg order follows make_calibrated's parameters: method, then cv.
  auto composite = ml::form::estimator_class<ml::PyCalibratedClassifierCV, &make_calibrated>(
      {kCalibratedDoc, "CalibratedClassifierCV(method=\"sigmoid\", cv=5)"}, {arg("method", "sigmoid"), arg("cv", 5)});
  return ml::form::set_params_method(std::move(composite));
}

}  // namespace verided::py
