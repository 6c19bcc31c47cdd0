/*
 * Resolves Python estimator objects into library estimators and runs cross-validation on them. An
 * object of a bound class gives a clone of its configuration, while other accepted objects are
 * wrapped in a PyEstimator that calls their Python methods. The calls_python flag set at that
 * point travels with the result and later decides whether the folds must run sequentially. The
 * cross-validation dispatcher checks the matrix, adapts the estimator, reads the target, warns
 * about small classes and then runs the folds, each step stopping at the first error.
 */
#include "bindings/python/ml/estimator_adapter.hpp"

#include <fmt/format.h>

#include <string>

#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/ml/class_labels.hpp"
#include "bindings/python/ml/estimator_classes.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/module_objects.hpp"
#include "bindings/python/ml/py_estimator.hpp"
#include "ml/core/parallel_map.hpp"
#include "ml/selection/cross_validation.hpp"

namespace verided::py::ml {

namespace selection = ::verided::ml::selection;

// The first matching case wins: a bound class, then another module class with fit, predict and
// readable settings, then a registered class that defines predict. A bound object is therefore
// cloned here rather than driven through its Python methods.
PyResult<AdaptedEstimator> py_to_dyn_estimator(PyObject* object) {
  // The result has two layers. An empty optional means the object is of no bound class and the
  // next cases are tried; a filled one holding an error means the class matched or its lookup
  // failed, and that error ends the call.
  if (auto found = borrow_builtin_state(object)) {
    if (!*found) return std::unexpected(found->error());
    // The clone is made under the state's lock, so the adapter owns a configuration that later
    // changes to the Python object do not reach.
    auto copy = (*found)->state->with([](EstimatorState& s) -> PyResult<std::unique_ptr<lib::Estimator>> {
      return s.estimator->clone_box();
    });
    if (!copy) return std::unexpected(copy.error());
    return AdaptedEstimator{std::move(*copy), false};
  }
  // Any other estimator of the module is driven through its Python methods, on fresh copies.
  if (is_module_object(object) && defines(object, "fit") && defines(object, "predict") &&
      tells_settings(object))
    return AdaptedEstimator{PyEstimator::over_module_object(class_name_of(object, "<unknown>"), PyRef::borrow(object)),
                            true};
  // Any other registered kind, like an unregistered object, falls through to the TypeError below.
  auto kind = registered_kind_of(object);
  if (kind == RegisteredKind::PredictAndTransform || kind == RegisteredKind::PredictOnly)
    return AdaptedEstimator{std::make_unique<PyEstimator>(class_name_of(object, "<custom>"), PyRef::borrow(object)),
                            true};
  // The name fills both placeholders: an object of class Foo is reported as 'Foo' and the hint
  // reads register_py_estimator(Foo).
  const std::string name = class_name_of(object, "<unknown>");
  return std::unexpected(type_error(fmt::format(
      "Pipeline final estimator must be an estimator of verided.ml or a class registered via "
      "`verided.ml.register_py_estimator`. Got '{}'. Register a custom class with: "
      "`verided.ml.register_py_estimator({})` \u2014 the class must define fit(self, X, y) and predict(self, X).",
      name, name)));
}

// Adapts through a borrowed pointer first and moves the reference into `given` last, because the
// pointer must stay valid while the object is inspected.
PyResult<WrappedEstimator> wrapped_estimator(PyRef estimator) {
  auto adapted = py_to_dyn_estimator(estimator.get());
  if (!adapted) return std::unexpected(adapted.error());
  if (adapted->calls_python) {
    // `python` points into the estimator being replaced. The new wrapper is complete before the
    // assignment destroys the old one, so the pointer must not be used after it.
    if (const auto* python = dynamic_cast<const PyEstimator*>(adapted->estimator.get()))
      adapted->estimator = python->copying_per_fit();
  }
  WrappedEstimator wrapped;
  // Only the base part is moved across here; `given` belongs to the derived type and is filled
  // separately.
  static_cast<AdaptedEstimator&>(wrapped) = std::move(*adapted);
  wrapped.given = std::move(estimator);
  return wrapped;
}

PyResult<PyRef> wrapped_estimator_params(const WrappedEstimator& wrapped) {
  PyRef dict = PyRef::steal(PyDict_New());
  // The dict takes its own reference to the object, so `wrapped` keeps its reference. On failure
  // the PyRef releases the partly built dict.
  if (!dict || PyDict_SetItemString(dict.get(), "estimator", wrapped.given.get()) < 0)
    return std::unexpected(pending_error());
  return dict;
}

void searched_through_python(AdaptedEstimator& adapted, PyObject* object, const selection::ParamGrid& grid,
                             bool object_values) {
  if (adapted.calls_python || !is_module_object(object)) return;
  const auto keys = adapted.estimator->param_keys();
  // With neither known keys nor object values there is nothing to compare against, so the adapter
  // stays as it is.
  if (!keys && !object_values) return;
  bool takes_all = !object_values;
  // The keys are read only while takes_all is true, which implies object_values is false and,
  // after the return above, that keys is filled. With keys {alpha}, a grid over alpha and beta
  // ends false and switches to the Python route; an empty grid keeps the library estimator.
  for (const auto& [name, values] : grid) takes_all = takes_all && keys->contains(name);
  if (takes_all) return;
  adapted = AdaptedEstimator{PyEstimator::over_module_object(class_name_of(object, "<unknown>"), PyRef::borrow(object)),
                             true};
}

// Names are checked before values, so an unknown key is reported as a ValueError even if its
// values are also of the wrong kind. An estimator that reports no key set passes unchecked.
PyResult<void> check_search_grid(const lib::Estimator& estimator, const selection::ParamGrid& grid) {
  if (!estimator.param_keys()) return {};
  auto ok = selection::check_param_names(estimator, selection::grid_names(grid));
  if (!ok) return std::unexpected(value_error(ok.error().message()));
  for (const auto& [name, values] : grid) {
    for (const lib::ParamValue& value : values) {
      // Each value is tried alone on a fresh result that is then dropped. Two values of alpha and
      // one of l1_ratio make three trials, not two combinations. Failures other than a wrong kind
      // are let through here.
      auto applied = estimator.with_params(lib::ParamMap{{name, value}});
      if (!applied && lib::is_param_kind_error(applied.error()))
        return std::unexpected(type_error(applied.error().message()));
    }
  }
  return {};
}

ErrorValue selection_error_to_pyerr(const selection::SelectionError& error) {
  if (error.is_fault()) return value_error(error.message());
  return ml_error_to_pyerr(error.ml_error());
}

PyResult<void> warn_small_classes(std::size_t n_splits, const F64Array<1>& y) {
  std::vector<double> labels(y.shape(0));
  // The stride counts elements, not bytes, since it indexes data() directly: with a stride of 2,
  // label 3 is read from data()[6]. The copy gives the library contiguous labels.
  for (std::size_t i = 0; i < labels.size(); ++i)
    labels[i] = y.data()[static_cast<std::ptrdiff_t>(i) * y.stride(0)];
  const auto warning = selection::small_class_warning(n_splits, labels);
  // PyErr_WarnEx needs the interpreter lock and returns a negative value when a filter turns the
  // warning into an exception, which is then already pending.
  if (warning && PyErr_WarnEx(PyExc_UserWarning, warning->c_str(), 1) < 0)
    return std::unexpected(pending_error());
  return {};
}

PyResult<void> warn_small_classes_for(const lib::Estimator& estimator, std::size_t cv,
                                      const F64Array<1>& y) {
  if (estimator.kind() != lib::EstimatorKind::Classifier) return {};
  return warn_small_classes(cv, y);
}

namespace {

// Other kinds, such as clusterers, have no target to score against and are refused by the caller.
bool is_supervised(const lib::Estimator& estimator) {
  return estimator.kind() == lib::EstimatorKind::Classifier || estimator.kind() == lib::EstimatorKind::Regressor;
}

ErrorValue not_supervised(PyObject* object) {
  return type_error(fmt::format(
      "cross_val_score requires a built-in classifier or regressor of verided.ml; got '{}'",
      class_name_of(object, "<unknown>")));
}

// The configuration a cross-validation runs on: a copy of a bound estimator's, or the
// adapter's for another estimator of the module (driven through Python, so on this thread).
PyResult<AdaptedEstimator> cross_validated(PyObject* estimator) {
  auto found = borrow_builtin_state(estimator);
  if (!found) {
    // A supervised estimator's fit takes the target; a clusterer's does not.
    if (!is_module_object(estimator) || !defines(estimator, "predict") || !fit_takes_target(estimator))
      return std::unexpected(not_supervised(estimator));
    // The bound list was already found not to match, so this goes on to the Python-driven cases,
    // which set calls_python or return their own TypeError.
    return py_to_dyn_estimator(estimator);
  }
  if (!*found) return std::unexpected(found->error());
  // The run uses a copy of the configuration, outside the object's lock: it runs with the
  // interpreter lock released, and a thread holding that lock while it waits for the
  // object's would keep this one from ever taking the interpreter lock back.
  auto copy = (*found)->state->with([&](EstimatorState& s) -> PyResult<std::unique_ptr<lib::Estimator>> {
    // The kind is checked under the lock before cloning, so an unsupervised estimator is refused
    // without a copy being made.
    if (!is_supervised(*s.estimator)) return std::unexpected(not_supervised(estimator));
    return s.estimator->clone_box();
  });
  if (!copy) return std::unexpected(copy.error());
  return AdaptedEstimator{std::move(*copy), false};
}

// A classifier is scored on the keys of its labels (class_labels.hpp), which its folds learn.
PyResult<F64Vector> cross_val_score_dispatch(PyRef estimator, const F64ArrayWithNan<2>& x, Target target,
                                             std::uint64_t cv, std::string scoring) {
  // This asks the original Python object whether it takes missing values, before any configuration
  // is copied.
  if (auto ok = refuse_nan_unless(takes_missing_values(estimator.get()), x); !ok) return std::unexpected(ok.error());
  auto adapted = cross_validated(estimator.get());
  if (!adapted) return std::unexpected(adapted.error());
  // How the target is read depends on the kind, so the estimator has to be adapted first.
  if (auto read = target.read(adapted->estimator->kind() == lib::EstimatorKind::Classifier); !read)
    return std::unexpected(read.error());
  // `y` refers into `target`, which must therefore stay alive until the folds are done.
  const F64Array<1>& y = target.y();
  // Warning calls into Python, so it happens before the run, which may release the interpreter
  // lock.
  if (auto warned = warn_small_classes_for(*adapted->estimator, static_cast<std::size_t>(cv), y);
      !warned)
    return std::unexpected(warned.error());
  // The lambda captures locals by reference, which holds because the scores are back before this
  // function returns. The last argument turns a SelectionError into the Python error.
  auto scores = interruptible_fit(
      [&] {
        auto run = [&] {
          return selection::cross_val_score(*adapted->estimator, matrix_view(x), vector_view(y),
                                            static_cast<std::size_t>(cv), scoring);
        };
        if (!adapted->calls_python) return run();
        ::verided::ml::core::SequentialScope sequential;  // its folds call Python
        // The scores are computed before `sequential` is destroyed, so the scope covers the whole
        // run.
        return run();
      },
      selection_error_to_pyerr);
  if (!scores) return std::unexpected(scores.error());
  return F64Vector{std::move(*scores)};
}

constexpr const char kCrossValScoreDoc[] =
    "Cross-validation score: evaluate an estimator with cross-validation.\n"
    "\n"
    "Args:\n"
    "    estimator: An unfitted estimator object (must support fit/predict).\n"
    "    X: Feature matrix (n_samples, n_features).\n"
    "    y: Target vector (n_samples,).\n"
    "    cv: Number of folds (default 5).\n"
    "    scoring: Scoring metric name (default \"accuracy\"): \"accuracy\", \"precision\",\n"
    "        \"recall\", \"f1\", \"r2\", \"explained_variance\", \"neg_mean_squared_error\",\n"
    "        \"neg_mean_absolute_error\", \"neg_root_mean_squared_error\", or one that reads the\n"
    "        estimator's scores: \"roc_auc\" and \"average_precision\" (its decision function,\n"
    "        else its probabilities), \"neg_log_loss\", \"neg_brier_score\", \"roc_auc_ovr\",\n"
    "        \"roc_auc_ovo\", \"roc_auc_ovr_weighted\", \"roc_auc_ovo_weighted\" (its\n"
    "        probabilities). An estimator without what the scorer reads is refused.\n"
    "\n"
    "Returns:\n"
    "    numpy array of scores, shape (n_folds,).";

}  // namespace

// The names pair with the dispatcher's parameters in order, and the first three have no default.
// The defaults 5 and "accuracy" are repeated in the doc text, so change both together.
PyMethodDef* cross_val_score_def() {
  return function_def<&cross_val_score_dispatch>("cross_val_score", kCrossValScoreDoc,
                                        {"estimator", "x", "y", arg("cv", 5), arg("scoring", "accuracy")});
}

}  // namespace verided::py::ml
