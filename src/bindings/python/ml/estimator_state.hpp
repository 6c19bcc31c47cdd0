// The state of an estimator object and the bodies every estimator class shares.
//
// An estimator object holds its library configuration and its optional fitted model behind
// one lock that poisons: an internal failure (a C++ exception) while the lock is held marks
// it, and every later call on that object refuses with "internal state corrupted (lock
// poisoned)"; other objects are untouched. MlError results are ordinary and never poison.
// The interpreter lock is held for whole calls, except while a fit runs (fit_estimator:
// off the interpreter lock, on a copy of the configuration, outside the state lock); no
// Python code runs under the state lock.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/ml/class_labels.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "core/poison_mutex.hpp"
#include "ml/core/estimator.hpp"

namespace verided::py::ml {

namespace lib = ::verided::ml::core;

struct EstimatorState {
  std::unique_ptr<lib::Estimator> estimator;
  std::unique_ptr<lib::FittedModel> fitted;
  // A classifier's training labels as given (class_labels.hpp), stored with the model that
  // predicts their positions; null for a regressor and before a fit.
  PyRef classes;
};

// Movable handle (the object's storage is filled by a move); the lock itself stays put.
struct StateCell {
  explicit StateCell(std::unique_ptr<lib::Estimator> estimator)
      : cell(std::make_unique<core::PoisonMutex<EstimatorState>>(EstimatorState{std::move(estimator), nullptr})) {}
  std::unique_ptr<core::PoisonMutex<EstimatorState>> cell;

  // Runs `f(EstimatorState&)` under the lock; the poisoned text when an earlier holder failed.
  template <class F>
  auto with(F&& f) const -> std::invoke_result_t<F&, EstimatorState&> {
    auto done = cell->with(std::forward<F>(f));
    if (!done) return std::unexpected(runtime_error(kPoisoned));
    return std::move(*done);
  }
};

// Runs `read(const Model&)` on the fitted model under the lock: before a fit, the not-fitted
// error naming `class_name`; a model of another type, the corrupted-state error.
template <class Model, class Read>
auto with_fitted_as(const StateCell& state, std::string_view class_name, Read&& read)
    -> std::invoke_result_t<Read&, const Model&> {
  return state.with([&](EstimatorState& s) -> std::invoke_result_t<Read&, const Model&> {
    if (!s.fitted) return std::unexpected(not_fitted(class_name));
    const auto* model = dynamic_cast<const Model*>(s.fitted.get());
    if (model == nullptr) return std::unexpected(runtime_error("internal state corrupted (unexpected model)"));
    return read(*model);
  });
}

// The library's views of array arguments.
inline lib::MatrixView matrix_view(const F64Array<2>& x) {
  return lib::MatrixView(x.data(), x.shape(0), x.shape(1), x.stride(0), x.stride(1));
}
inline lib::VectorView vector_view(const F64Array<1>& y) { return lib::VectorView(y.data(), y.shape(0), y.stride(0)); }

// `classes`, a classifier's labels (ClassLabels::classes()), is stored with the model.
PyResult<void> fit_estimator(const StateCell& state, const F64Array<2>& x, const F64Array<1>& y,
                             const std::optional<F64Array<1>>& sample_weight = std::nullopt,
                             PyRef classes = PyRef());
PyResult<F64Vector> predict_fitted(const StateCell& state, const F64Array<2>& x, std::string_view class_name);
// A classifier's predictions: the labels it was fitted on, in their dtype.
PyResult<PyRef> predict_labels(const StateCell& state, const F64Array<2>& x, std::string_view class_name);
// A classifier's `classes_`.
PyResult<PyRef> fitted_classes(const StateCell& state, const char* class_name);
// Scoring before a fit is refused with the shared text, or with one naming `class_name`
// when it is given.
PyResult<double> score_r2(const StateCell& state, const F64Array<2>& x, const F64Array<1>& y,
                          std::string_view class_name = {});
PyResult<double> score_accuracy(const StateCell& state, const F64Array<2>& x, const GivenLabels& y);
// The accuracy of values a class predicts of its own (OneClassSVM's +1 and -1).
PyResult<double> score_accuracy(const StateCell& state, const F64Array<2>& x, const F64Array<1>& y);
// The configuration's hyper-parameters as a new dict in ascending key order.
PyResult<PyRef> estimator_get_params(const StateCell& state);
// The configuration's hyper-parameters as a map.
PyResult<lib::ParamMap> estimator_params(const StateCell& state);
// "<Name>(fitted)" / "<Name>(unfitted)".
PyResult<std::string> estimator_repr(const StateCell& state, std::string_view class_name);

// One hyper-parameter value as a new Python object (bool, int, float, str or None); null
// with the error pending. Takes the interpreter lock itself when the thread lacks it.
PyObject* param_value_to_py(const lib::ParamValue& value);
// A parameter map as a new dict, keys in ascending byte order; null with an error pending.
PyObject* params_to_pydict(const lib::ParamMap& params);
// The same as a call result: the dict, or the pending error.
PyResult<PyRef> params_dict(const lib::ParamMap& params);
// The entries of `params` under `keys` (those it has), for a class that shows only some.
lib::ParamMap only_params(lib::ParamMap params, std::span<const std::string_view> keys);

}  // namespace verided::py::ml
