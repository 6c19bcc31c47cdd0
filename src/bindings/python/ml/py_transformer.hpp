// Transformer steps of the composites (Pipeline, FeatureUnion): a Python step object as a
// library DynTransformer, and the wrappers over user classes registered with transform.
//
// A wrapper shares the user's object; every operation takes the interpreter lock itself (a
// no-op on a thread that holds it). A composite holding one runs its library work under
// `::verided::ml::core::SequentialScope`, since its caller holds the interpreter lock.
#pragma once

#include <Python.h>

#include <memory>
#include <string>
#include <vector>

#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "ml/pipeline/dyn_transformer.hpp"

namespace verided::py::ml {

namespace mlpipe = ::verided::ml::pipeline;

// A registered transformer before its fit: the user's instance.
class PyTransformer final : public mlpipe::DynTransformer {
 public:
  // `in_place`: an object of the module, whose fit returns None and fits the object itself
  // (and takes a target only when its signature names one).
  PyTransformer(std::string name, PyRef object, bool in_place = false)
      : name_(std::move(name)), object_(std::move(object)), in_place_(in_place) {}

  Result<FitTransformed, mlpipe::MlError> dyn_fit_transform(
      const mlpipe::DataSet& x, std::optional<::verided::ml::core::VectorView> y) const override;
  // NotFitted with the class name: an unfitted step cannot transform.
  Result<mlpipe::DataSet, mlpipe::MlError> dyn_transform(const mlpipe::DataSet& x) const override;
  std::unique_ptr<mlpipe::DynTransformer> clone_box() const override;

 private:
  // An object of the module without fit (a composite): its fit_transform fits it in place.
  Result<FitTransformed, mlpipe::MlError> fit_transform_in_place(PyObject* xs, PyObject* ys) const;

  std::string name_;
  PyRef object_;
  bool in_place_ = false;
};

// A registered transformer after its fit: the object its fit returned.
class PyFittedTransformer final : public mlpipe::DynTransformer {
 public:
  PyFittedTransformer(std::string name, PyRef object) : name_(std::move(name)), object_(std::move(object)) {}

  // Refused: a fitted step is not fitted again.
  Result<FitTransformed, mlpipe::MlError> dyn_fit_transform(
      const mlpipe::DataSet& x, std::optional<::verided::ml::core::VectorView> y) const override;
  Result<mlpipe::DataSet, mlpipe::MlError> dyn_transform(const mlpipe::DataSet& x) const override;
  std::unique_ptr<mlpipe::DynTransformer> clone_box() const override;

 private:
  std::string name_;
  PyRef object_;
};

struct ExtractedStep {
  std::unique_ptr<mlpipe::DynTransformer> transformer;
  bool calls_python = false;  // as AdaptedEstimator::calls_python
};

// A composite's entries as given, as a new list that get_params reports (the composite keeps
// the entries' objects, so a copy made from it holds the same ones); null with the error
// pending. Requires the interpreter lock.
PyRef given_entries(const std::vector<PyRef>& items);

// One transformer step object: a StandardScaler or PCA gives the library's own step; any
// other transformer of the module, or an object of a class registered with transform, a
// PyTransformer over it; anything else is refused with the step TypeError naming its class.
// Requires the interpreter lock.
PyResult<ExtractedStep> extract_step(PyObject* object);
// The step of a ColumnTransformer's or a FeatureUnion's entry: "passthrough" (its input as it
// is) and "drop" (none of it), as the reference takes them, else extract_step's.
PyResult<ExtractedStep> extract_entry_step(PyObject* object);

}  // namespace verided::py::ml
