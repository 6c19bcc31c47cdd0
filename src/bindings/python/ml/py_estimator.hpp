// User classes registered with `verided.ml.register_estimator`, and the library-side wrappers
// that let the ML library fit and predict through their live Python objects.
//
// The registry maps a class object (by identity, kept alive) to what it defines. A wrapper
// shares the user's object rather than copying it; every operation takes the interpreter lock
// itself (a no-op on a thread that holds it), so the library may call it from any thread.
// A caller that holds the interpreter lock while it waits on worker threads would never see
// such a call finish: composites that hold a registered object run their library work under
// `::verided::ml::core::SequentialScope` (see `AdaptedEstimator::calls_python`).
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>

#include "bindings/python/frame/module_ops.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/ml/object_values.hpp"
#include "ml/core/estimator.hpp"

namespace verided::py::ml {

namespace lib = ::verided::ml::core;

enum class RegisteredKind : unsigned char { PredictAndTransform = 0, PredictOnly = 1, TransformOnly = 2 };

// The kind of the object's class: the class itself first, then each class of its `__mro__`
// in order. None when unregistered, when `__mro__` is missing or not a tuple, or when the
// registry lock is poisoned. Never raises. Requires the interpreter lock.
std::optional<RegisteredKind> registered_kind_of(PyObject* object);

// The `__name__` of the object's class as text, or `fallback`. Requires the interpreter lock.
std::string class_name_of(PyObject* object, const char* fallback);

// Library estimator over a registered class that defines predict.
class PyEstimator final : public lib::Estimator {
 public:
  PyEstimator(std::string name, PyRef object) : name_(std::move(name)), object_(std::move(object)) {}

  // The same estimator, but each fit trains its own copy of the object (`copy.deepcopy`, or
  // for an object of the module a fresh one from its settings), so that models fitted one
  // after another (one per class) never share one Python object.
  std::unique_ptr<PyEstimator> copying_per_fit() const;
  // An object of one of the module's own classes (module_objects.hpp): each fit trains a
  // fresh copy of it, the settings are its get_params, and with_params makes a new object
  // with the keys applied; every key it reports is one a search may tune.
  static std::unique_ptr<PyEstimator> over_module_object(std::string name, PyRef object);
  // with_params takes the values of `objects`' keys as positions in it (a search over
  // settings whose values are Python objects); this estimator's copies share the table.
  void take_object_values(std::shared_ptr<const ObjectValues> objects) { objects_ = std::move(objects); }

  Result<std::unique_ptr<lib::FittedModel>, lib::MlError> fit(lib::MatrixView x, lib::VectorView y,
                                                              const lib::FitOptions& options) const override;
  lib::ParamMap params() const override;
  Result<std::unique_ptr<lib::Estimator>, lib::MlError> with_params(const lib::ParamMap& map) const override;
  std::unique_ptr<lib::Estimator> clone_box() const override;
  // A registered class is taken as a regressor; an object of the module says what it is
  // (a classifier gets stratified folds from an integer cv).
  lib::EstimatorKind kind() const override { return kind_; }
  // A Python estimator takes its keys through its own set_params or attributes; an object
  // of the module takes the keys its settings report.
  std::optional<lib::ParamKeys> param_keys() const override;

 private:
  std::string name_;
  PyRef object_;
  bool copy_per_fit_ = false;
  bool module_object_ = false;
  lib::EstimatorKind kind_ = lib::EstimatorKind::Regressor;
  std::shared_ptr<const ObjectValues> objects_;
};

// The object a registered estimator's fit returned.
class PyFittedModel final : public lib::FittedModel {
 public:
  PyFittedModel(std::string name, PyRef object) : name_(std::move(name)), object_(std::move(object)) {}
  Result<std::vector<double>, lib::MlError> predict(lib::MatrixView x) const override;
  std::optional<Result<std::vector<double>, lib::MlError>> binary_scores(lib::MatrixView x) const override;
  bool binary_scores_are_shares() const override;
  // The library model's, for an object of the module that keeps one; else the object's
  // own predict_proba, where it defines one.
  std::optional<Result<lib::Matrix, lib::MlError>> class_probabilities(lib::MatrixView x) const override;
  // The same for the decisions per class (a 2-D decision_function of three or more columns).
  std::optional<Result<lib::Matrix, lib::MlError>> class_decisions(lib::MatrixView x) const override;

 private:
  std::string name_;
  PyRef object_;
};

// "{type name}: {message}" of the pending exception, which is cleared; a fixed text when
// none is pending. Requires the interpreter lock.
std::string pending_type_and_text();

// Copies into new writeable float64 numpy arrays; null with the error pending.
PyRef matrix_to_numpy(lib::MatrixView x);
PyRef vector_to_numpy(lib::VectorView y);

// The module functions of the registry.
PyMethodDef* register_py_estimator_def();
PyMethodDef* unregister_py_estimator_def();
PyMethodDef* registered_estimator_ids_def();

}  // namespace verided::py::ml
