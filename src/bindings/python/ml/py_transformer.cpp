/*
 * Runs Python transformer objects as steps of the library's composites, and turns a step object
 * given from Python into a library step. `extract_step` chooses between a step of the library's
 * own and a `PyTransformer` over the object. Fitting the latter copies the dense input into numpy
 * arrays, calls the object's Python methods and returns a `PyFittedTransformer` together with the
 * transformed training rows. Wrappers and their clones refer to one shared Python object, so state
 * changed through one is seen through the others. Failures while a step runs come back as the text
 * of an `MlError`, while extraction hands back Python errors.
 */
#include "bindings/python/ml/py_transformer.hpp"

#include <fmt/format.h>

#include <utility>

#include "bindings/python/frame/gil.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/frame/py_calls.hpp"
#include "bindings/python/ml/matrix_decomposition_classes.hpp"
#include "bindings/python/ml/scaler_classes.hpp"
#include "ml/decomposition/transformer_boxes.hpp"
#include "ml/preprocessing/standard_scaler_step.hpp"
#include "bindings/python/ml/module_objects.hpp"
#include "bindings/python/ml/py_estimator.hpp"

namespace verided::py::ml {

namespace {

using ::verided::ml::core::Matrix;
using ::verided::ml::core::MlError;
using ::verided::ml::core::VectorView;

// A 2-D float64 ndarray's values as a library matrix, or none.
std::optional<Matrix> float64_matrix_values(PyObject* object) {
  // NaN and infinities are accepted, so a transform may return them without being refused for it.
  F64Array<2> array;
  if (!array.load(object, NonFinite::accept)) {
    // A refused load is an answer here, not an error: the caller goes on to call numpy, which must
    // not happen with an exception still pending.
    PyErr_Clear();
    return std::nullopt;
  }
  // The view carries the array's own strides, so a transposed or sliced array is read correctly.
  // It points into the array's buffer, which is why the values are copied before `array` goes out
  // of scope.
  const lib::MatrixView view(array.data(), array.shape(0), array.shape(1), array.stride(0), array.stride(1));
  return Matrix::copy_of(view);
}

// What a user's transform returned as a matrix: the array itself when it is 2-D float64,
// else numpy.asarray(value).astype("float64"); the reason when that fails.
std::expected<Matrix, std::string> coerce_transformed(PyObject* value) {
  if (auto direct = float64_matrix_values(value)) return std::move(*direct);
  // Each link runs only if the one before gave an object, so the first failure leaves its
  // exception pending, the later references stay null, and the single check at the end reports the
  // original cause.
  PyRef numpy = pycall::import_module("numpy");
  PyRef asarray = numpy ? pycall::attr(numpy.get(), "asarray") : PyRef{};
  PyRef array = asarray ? pycall::call1(asarray.get(), value) : PyRef{};
  PyRef astype = array ? pycall::attr(array.get(), "astype") : PyRef{};
  PyRef dtype = astype ? PyRef::steal(PyUnicode_FromString("float64")) : PyRef{};
  PyRef coerced = dtype ? pycall::call1(astype.get(), dtype.get()) : PyRef{};
  if (!coerced) return std::unexpected(pending_type_and_text());
  if (auto values = float64_matrix_values(coerced.get())) return std::move(*values);
  // The conversion worked but the shape is wrong: a returned [[1, 2], [3, 4]] becomes a 2 by 2
  // matrix, while [1, 2, 3] becomes an array of shape (3,) and ends here.
  return std::unexpected(std::string("expected 2-D array"));
}

// The user's transform of `xs` as a dense data set, with the wrapper's error texts.
Result<mlpipe::DataSet, MlError> call_transform(const std::string& name, PyObject* object, PyObject* xs) {
  // A missing `transform` and one that raises share the error path below, since both leave `out`
  // null with an exception pending.
  PyRef method = pycall::attr(object, "transform");
  PyRef out = method ? pycall::call1(method.get(), xs) : PyRef{};
  if (!out)
    return std::unexpected(
        MlError::invalid_input(fmt::format("{}.transform() raised: {}", name, take_pending_exception_str())));
  auto values = coerce_transformed(out.get());
  if (!values)
    return std::unexpected(MlError::invalid_input(fmt::format(
        "{}.transform() must return a 2-D numpy.ndarray (n_samples, n_features) of float64: {}", name,
        values.error())));
  return mlpipe::DataSet::dense(std::move(*values));
}

}  // namespace

// Fits the object and transforms the same rows. Three routes lead to the fitted object:
// `fit_transform` for a module composite without `fit`, an in-place `fit` for other module
// objects, and for a registered class whatever its `fit` returns.
Result<mlpipe::DynTransformer::FitTransformed, MlError> PyTransformer::dyn_fit_transform(
    const mlpipe::DataSet& x, std::optional<VectorView> y) const {
  const Matrix* dense = x.dense_values();
  if (dense == nullptr) return std::unexpected(::verided::ml::core::expected_dense_error());
  // Taken before the first Python reference is made and declared ahead of them all: locals are
  // destroyed in reverse order, so the references are dropped while the lock is still held.
  GilAcquire gil;
  PyRef xs = matrix_to_numpy(dense->view());
  // `ys` is null both when no target was given and when its conversion failed; the check below
  // tells the two apart by looking at `y` as well.
  PyRef ys = xs && y ? vector_to_numpy(*y) : PyRef{};
  if (!xs || (y && !ys))
    return std::unexpected(MlError::invalid_input(fmt::format("{}.fit() raised: {}", name_, take_pending_exception_str())));
  // A composite of the module (ColumnTransformer, FeatureUnion) fits through fit_transform,
  // which hands back the rows it made.
  if (in_place_ && !defines(object_.get(), "fit")) return fit_transform_in_place(xs.get(), ys.get());
  PyRef fitted;
  if (in_place_) {
    // An in-place `fit` gives back None, so the object itself becomes the fitted one, through a
    // second reference to it.
    if (call_fit(object_.get(), xs.get(), ys.get())) fitted = object_.clone();
  } else {
    // Without a target `fit` is called with X alone, so a registered class needs a default for `y`
    // to be usable in an unsupervised composite.
    PyRef method = pycall::attr(object_.get(), "fit");
    fitted = !method ? PyRef{}
             : ys    ? PyRef::steal(PyObject_CallFunctionObjArgs(method.get(), xs.get(), ys.get(), nullptr))
                     : pycall::call1(method.get(), xs.get());
  }
  if (!fitted)
    return std::unexpected(MlError::invalid_input(fmt::format("{}.fit() raised: {}", name_, take_pending_exception_str())));
  // Looked up only to check `fit`'s result: a `fit` that forgets `return self` yields None, which
  // has no `transform`, and gets the message below instead of a bare attribute error.
  PyRef transform = pycall::attr(fitted.get(), "transform");
  if (!transform) {
    PyErr_Clear();
    return std::unexpected(MlError::invalid_input(
        fmt::format("{}.fit() must return an object with a transform() method (sklearn returns self)", name_)));
  }
  // Must come before the return statement, which moves `fitted` into the new wrapper.
  auto out = call_transform(name_, fitted.get(), xs.get());
  if (!out) return std::unexpected(out.error());
  return FitTransformed{std::make_unique<PyFittedTransformer>(name_, std::move(fitted)), std::move(*out)};
}

Result<mlpipe::DynTransformer::FitTransformed, MlError> PyTransformer::fit_transform_in_place(
    PyObject* xs, PyObject* ys) const {
  PyRef method = pycall::attr(object_.get(), "fit_transform");
  // The target is passed on only when there is one and the method's signature names it; otherwise
  // the call takes the rows alone.
  const bool with_target = ys != nullptr && method_takes_target(object_.get(), "fit_transform");
  PyRef out = !method      ? PyRef{}
              : with_target ? PyRef::steal(PyObject_CallFunctionObjArgs(method.get(), xs, ys, nullptr))
                      : pycall::call1(method.get(), xs);
  if (!out)
    return std::unexpected(
        MlError::invalid_input(fmt::format("{}.fit_transform() raised: {}", name_, take_pending_exception_str())));
  auto values = coerce_transformed(out.get());
  if (!values)
    return std::unexpected(MlError::invalid_input(fmt::format(
        "{}.fit_transform() must return a 2-D numpy.ndarray (n_samples, n_features) of float64: {}", name_,
        values.error())));
  // The call has fitted `object_` itself, so the fitted wrapper shares it, and fitting this step
  // again changes what that wrapper computes.
  return FitTransformed{std::make_unique<PyFittedTransformer>(name_, object_.clone()),
                        mlpipe::DataSet::dense(std::move(*values))};
}

Result<mlpipe::DataSet, MlError> PyTransformer::dyn_transform(const mlpipe::DataSet&) const {
  return std::unexpected(MlError::not_fitted(name_));
}

std::unique_ptr<mlpipe::DynTransformer> PyTransformer::clone_box() const {
  // Copying the reference changes the object's reference count, which needs the interpreter lock,
  // and the library may clone from a thread that does not hold it.
  GilAcquire gil;
  return std::make_unique<PyTransformer>(name_, object_.clone(), in_place_);
}

Result<mlpipe::DynTransformer::FitTransformed, MlError> PyFittedTransformer::dyn_fit_transform(
    const mlpipe::DataSet&, std::optional<VectorView>) const {
  return std::unexpected(
      MlError::invalid_input(fmt::format("{} is already fitted \u2014 create a new instance to refit", name_)));
}

Result<mlpipe::DataSet, MlError> PyFittedTransformer::dyn_transform(const mlpipe::DataSet& x) const {
  const Matrix* dense = x.dense_values();
  if (dense == nullptr) return std::unexpected(::verided::ml::core::expected_dense_error());
  GilAcquire gil;
  // The values are copied, so a `transform` that writes to its argument leaves the library's
  // matrix untouched.
  PyRef xs = matrix_to_numpy(dense->view());
  if (!xs)
    return std::unexpected(
        MlError::invalid_input(fmt::format("{}.transform() raised: {}", name_, take_pending_exception_str())));
  return call_transform(name_, object_.get(), xs.get());
}

std::unique_ptr<mlpipe::DynTransformer> PyFittedTransformer::clone_box() const {
  GilAcquire gil;
  return std::make_unique<PyFittedTransformer>(name_, object_.clone());
}

// The tests run from the most specific to the most general: the two classes with a library step,
// then other module objects, then registered classes, and last the refusal.
PyResult<ExtractedStep> extract_step(PyObject* object) {
  // A StandardScaler object gives its settings: the step is a scaler of its own, the
  // object's fitted state plays no part.
  PyTypeObject* scaler_type = type_object<PyStandardScaler>();
  if (scaler_type == nullptr) return std::unexpected(pending_error());
  // The check also accepts subclasses, so an instance of one would be reduced to the scaler's
  // settings too.
  if (PyObject_TypeCheck(object, scaler_type)) {
    auto* inst = Instance<PyStandardScaler>::of(object);
    // The settings are read under a shared borrow, so they cannot be copied while a method is
    // changing the object; if one is, the step is refused with a RuntimeError.
    SharedBorrow borrow(inst->borrow);
    if (!borrow.ok()) return std::unexpected(runtime_error("Already mutably borrowed"));
    // False because this step runs no Python code, so it does not oblige the composite to work
    // sequentially.
    return ExtractedStep{std::make_unique<::verided::ml::preprocessing::StandardScalerStep>(inst->value().config),
                         false};
  }
  // A PCA object gives a copy of its configuration: an unfitted principal-component step.
  PyTypeObject* pca_type = type_object<PyPCA>();
  if (pca_type == nullptr) return std::unexpected(pending_error());
  if (PyObject_TypeCheck(object, pca_type)) {
    auto* inst = Instance<PyPCA>::of(object);
    SharedBorrow borrow(inst->borrow);
    if (!borrow.ok()) return std::unexpected(runtime_error("Already mutably borrowed"));
    return ExtractedStep{::verided::ml::decomposition::transformer_box(inst->value().config), false};
  }
  // Every other transformer of the module is fitted in place through its own methods, as a
  // step given to a Pipeline is.
  if (is_module_object(object) && (defines(object, "fit") || defines(object, "fit_transform")) &&
      defines(object, "transform"))
    return ExtractedStep{
        // The first `true` selects in-place fitting, the second says that the step calls Python.
        std::make_unique<PyTransformer>(class_name_of(object, "<unknown>"), PyRef::borrow(object), true), true};
  // A class registered as PredictOnly falls through to the refusal just as an unregistered one
  // does.
  const auto kind = registered_kind_of(object);
  if (kind == RegisteredKind::PredictAndTransform || kind == RegisteredKind::TransformOnly)
    return ExtractedStep{std::make_unique<PyTransformer>(class_name_of(object, "<custom>"), PyRef::borrow(object)),
                         true};
  const std::string name = class_name_of(object, "<unknown>");
  return std::unexpected(type_error(fmt::format(
      "Pipeline transformer steps must be a transformer of verided.ml (e.g. StandardScaler, SimpleImputer) or a "
      "class registered via `verided.ml.register_py_estimator`. Got '{}'. Register a custom class with: "
      "`verided.ml.register_py_estimator({})` \u2014 the class must define fit(self, X, y=None) and transform(self, X).",
      name, name)));
}

PyResult<ExtractedStep> extract_entry_step(PyObject* object) {
  if (PyUnicode_Check(object)) {
    auto text = pycall::text_of(object);
    if (!text) return std::unexpected(pending_error());
    // Only these two exact words are special. Any other string goes on to `extract_step`, whose
    // error then names its class, 'str', and not the text.
    if (*text == "passthrough") return ExtractedStep{std::make_unique<mlpipe::PassthroughTransformer>(), false};
    if (*text == "drop") return ExtractedStep{std::make_unique<mlpipe::DropTransformer>(), false};
  }
  return extract_step(object);
}

PyRef given_entries(const std::vector<PyRef>& items) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  // `PyList_Append` takes its own reference, so `items` keeps its entries. On failure the partly
  // filled list is released and the exception stays pending.
  for (const PyRef& item : items)
    if (PyList_Append(list.get(), item.get()) < 0) return {};
  return list;
}

}  // namespace verided::py::ml
