#include "bindings/python/ml/estimator_state.hpp"

#include <fmt/format.h>

#include <new>
#include <span>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "bindings/python/frame/gil.hpp"
#include "bindings/python/ml/interruptible_fit.hpp"
#include "bindings/python/ml/kmeans_spectral_affinity_classes.hpp"
#include "bindings/python/ml/setting_ranges.hpp"
#include "ml/metrics/estimator_score.hpp"

namespace verided::py::ml {

namespace {

ErrorValue out_of_memory(std::string_view step) {
  return ErrorValue{{&PyExc_MemoryError}, fmt::format("not enough memory for this {}", step)};
}

}  // namespace

// The fit runs on a copy of the configuration, outside the state lock: it runs with the
// interpreter lock released, and a thread that took the interpreter lock and then waited for
// the state lock would keep this one from ever taking the interpreter lock back. It builds a
// new model and touches the state only on success, so running out of memory inside it is a
// MemoryError that leaves the object usable.
PyResult<void> fit_estimator(const StateCell& state, const F64Array<2>& x, const F64Array<1>& y,
                             const std::optional<F64Array<1>>& sample_weight, PyRef classes) {
  auto estimator = state.with([](EstimatorState& s) -> PyResult<std::unique_ptr<lib::Estimator>> {
    if (auto usable = check_estimator_settings(*s.estimator); !usable) return std::unexpected(usable.error());
    return s.estimator->clone_box();
  });
  if (!estimator) return std::unexpected(estimator.error());
  lib::FitOptions options;
  if (sample_weight) options.sample_weight = vector_view(*sample_weight).to_vector();
  PyResult<std::unique_ptr<lib::FittedModel>> fitted = nullptr;
  try {
    fitted = interruptible_fit([&] { return (*estimator)->fit(matrix_view(x), vector_view(y), options); });
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory("fit"));
  }
  if (!fitted) return std::unexpected(fitted.error());
  // A solver that stopped at its bound kept what it reached: the model is stored and the
  // caller warned, as the reference library does.
  const std::optional<std::string> warning = (*fitted)->convergence_warning();
  // The labels of the model replaced are let go after the lock, where releasing them may
  // run what it runs.
  auto stored = state.with([&](EstimatorState& s) -> PyResult<void> {
    s.fitted = std::move(*fitted);
    std::swap(s.classes, classes);
    return {};
  });
  if (!stored || !warning) return stored;
  PyRef category = kConvergenceWarning.get();
  if (!category) return std::unexpected(pending_error());
  if (PyErr_WarnEx(category.get(), warning->c_str(), 1) < 0) return std::unexpected(pending_error());
  return {};
}

PyResult<F64Vector> predict_fitted(const StateCell& state, const F64Array<2>& x, std::string_view class_name) {
  return state.with([&](EstimatorState& s) -> PyResult<F64Vector> {
    if (!s.fitted) return std::unexpected(not_fitted(class_name));
    Result<std::vector<double>, lib::MlError> predicted;
    try {
      predicted = s.fitted->predict(matrix_view(x));
    } catch (const std::bad_alloc&) {
      return std::unexpected(out_of_memory("predict"));
    }
    if (!predicted) return std::unexpected(ml_error_to_pyerr(predicted.error()));
    return F64Vector{std::move(*predicted)};
  });
}

namespace {

// The predicted positions and the labels they are positions in, read under one lock so that
// both come from the same fit.
struct PredictedCodes {
  std::vector<double> codes;
  PyRef classes;
};

PyResult<PredictedCodes> predict_codes(const StateCell& state, const F64Array<2>& x, std::string_view class_name) {
  return state.with([&](EstimatorState& s) -> PyResult<PredictedCodes> {
    if (!s.fitted) return std::unexpected(class_name.empty() ? runtime_error(kScoreNotFitted) : not_fitted(class_name));
    Result<std::vector<double>, lib::MlError> predicted;
    try {
      predicted = s.fitted->predict(matrix_view(x));
    } catch (const std::bad_alloc&) {
      return std::unexpected(out_of_memory("predict"));
    }
    if (!predicted) return std::unexpected(ml_error_to_pyerr(predicted.error()));
    return PredictedCodes{std::move(*predicted), s.classes.clone()};
  });
}

}  // namespace

PyResult<PyRef> predict_labels(const StateCell& state, const F64Array<2>& x, std::string_view class_name) {
  auto predicted = predict_codes(state, x, class_name);
  if (!predicted) return std::unexpected(predicted.error());
  if (!predicted->classes) return std::unexpected(runtime_error("internal state corrupted (no class labels)"));
  return labels_at(predicted->classes, std::move(predicted->codes));
}

PyResult<PyRef> fitted_classes(const StateCell& state, const char* class_name) {
  auto classes = state.with([](EstimatorState& s) -> PyResult<PyRef> { return s.classes.clone(); });
  if (!classes) return std::unexpected(classes.error());
  return classes_copy(*classes, class_name);
}

namespace {

template <class Score>
PyResult<double> score_with(const StateCell& state, const F64Array<2>& x, const F64Array<1>& y, Score score,
                            std::string_view class_name = {}) {
  return state.with([&](EstimatorState& s) -> PyResult<double> {
    if (!s.fitted)
      return std::unexpected(class_name.empty() ? runtime_error(kScoreNotFitted) : not_fitted(class_name));
    auto predicted = s.fitted->predict(matrix_view(x));
    if (!predicted) return std::unexpected(ml_error_to_pyerr(predicted.error()));
    return score(vector_view(y), lib::VectorView(*predicted));
  });
}

}  // namespace

PyResult<double> score_r2(const StateCell& state, const F64Array<2>& x, const F64Array<1>& y,
                          std::string_view class_name) {
  return score_with(state, x, y, &::verided::ml::metrics::estimator_r2, class_name);
}

PyResult<double> score_accuracy(const StateCell& state, const F64Array<2>& x, const F64Array<1>& y) {
  return score_with(state, x, y, &::verided::ml::metrics::estimator_accuracy);
}

// The labels given are placed among the fitted classes (a label the fit never saw matches no
// prediction) and compared with the predicted positions.
PyResult<double> score_accuracy(const StateCell& state, const F64Array<2>& x, const GivenLabels& y) {
  auto predicted = predict_codes(state, x, {});
  if (!predicted) return std::unexpected(predicted.error());
  if (!predicted->classes) return std::unexpected(runtime_error("internal state corrupted (no class labels)"));
  auto codes = codes_against(predicted->classes, y);
  if (!codes) return std::unexpected(codes.error());
  return ::verided::ml::metrics::estimator_accuracy(vector_view(*codes), lib::VectorView(predicted->codes));
}

PyObject* param_value_to_py(const lib::ParamValue& value) {
  GilAcquire gil;
  struct Make {
    PyObject* operator()(bool b) const { return PyBool_FromLong(b ? 1 : 0); }
    PyObject* operator()(std::int64_t i) const { return PyLong_FromLongLong(i); }
    PyObject* operator()(double d) const { return PyFloat_FromDouble(d); }
    PyObject* operator()(const std::string& s) const {
      return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
    }
    PyObject* operator()(lib::ParamNone) const { return Py_NewRef(Py_None); }
  };
  return std::visit(Make{}, value);
}

PyObject* params_to_pydict(const lib::ParamMap& params) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, value] : params) {  // the map's order is ascending byte order
    PyRef item = PyRef::steal(param_value_to_py(value));
    if (!item || PyDict_SetItemString(dict.get(), key.c_str(), item.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyResult<PyRef> params_dict(const lib::ParamMap& params) {
  PyRef dict = PyRef::steal(params_to_pydict(params));
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

lib::ParamMap only_params(lib::ParamMap params, std::span<const std::string_view> keys) {
  lib::ParamMap kept;
  for (std::string_view key : keys)
    if (auto it = params.find(key); it != params.end()) kept.emplace(it->first, std::move(it->second));
  return kept;
}

PyResult<lib::ParamMap> estimator_params(const StateCell& state) {
  return state.with([](EstimatorState& s) -> PyResult<lib::ParamMap> { return s.estimator->params(); });
}

PyResult<PyRef> estimator_get_params(const StateCell& state) {
  auto params = estimator_params(state);
  if (!params) return std::unexpected(params.error());
  return params_dict(*params);
}

PyResult<std::string> estimator_repr(const StateCell& state, std::string_view class_name) {
  return state.with([&](EstimatorState& s) -> PyResult<std::string> {
    return fmt::format("{}({})", class_name, s.fitted ? "fitted" : "unfitted");
  });
}

}  // namespace verided::py::ml
