// The methods LabelPropagation and LabelSpreading share beyond the estimator form: the class
// probabilities of new rows and the fitted label distributions.
#pragma once

#include <string_view>
#include <utility>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/misc/label_propagation.hpp"

namespace verided::py::ml::propagation {

// `read(model)` on the fitted model under the state lock; before a fit, the class's
// not-fitted error.
template <class Name, class Object, class Read>
auto with_model(const Object& self, Read read) {
  return with_fitted_as<::verided::ml::misc::LabelPropagationModel>(self.state, Name::kName, read);
}

template <class Name, class Object>
PyResult<F64Matrix> predict_proba(const Object& self, const F64Array<2>& x) {
  return with_model<Name>(self, [&](const ::verided::ml::misc::LabelPropagationModel& model) -> PyResult<F64Matrix> {
    auto p = model.predict_proba(matrix_view(x));
    if (!p) return std::unexpected(ml_error_to_pyerr(p.error()));
    return matrix_result(std::move(*p));
  });
}

template <class Name, class Object>
PyResult<F64Matrix> label_distributions(const Object& self) {
  return with_model<Name>(self, [](const ::verided::ml::misc::LabelPropagationModel& model) -> PyResult<F64Matrix> {
    return matrix_copy(model.label_distributions());
  });
}

template <class Name, class Object>
PyResult<F64Vector> classes(const Object& self) {
  return with_model<Name>(self, [](const ::verided::ml::misc::LabelPropagationModel& model) -> PyResult<F64Vector> {
    return F64Vector{model.classes()};
  });
}

template <class Name, class Object>
PyResult<F64Vector> transduction(const Object& self) {
  return with_model<Name>(self, [](const ::verided::ml::misc::LabelPropagationModel& model) -> PyResult<F64Vector> {
    return F64Vector{model.transduction()};
  });
}

// `Name::kName` names the class in the not-fitted error.
template <class Name, class Object>
ClassDef<Object> with_methods(ClassDef<Object> def) {
  def.template method<&predict_proba<Name, Object>>("predict_proba", "", {"x"})
      .template getter<&label_distributions<Name, Object>>("label_distributions_")
      .template getter<&classes<Name, Object>>("classes_")
      .template getter<&transduction<Name, Object>>("transduction_");
  return def;
}

}  // namespace verided::py::ml::propagation
