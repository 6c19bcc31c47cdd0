// The methods LabelPropagation and LabelSpreading share beyond the estimator form: the class
// probabilities of new rows, the fitted label distributions and the training rows' labels
// (`classes_` is the form's).
#pragma once

#include <string_view>
#include <utility>
#include <vector>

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

// The label given to every training row, as the labels were given: the model holds their
// positions (class_labels.hpp), read under the same lock as the labels.
template <class Name, class Object>
PyResult<PyRef> transduction(const Object& self) {
  struct Read {
    std::vector<double> codes;
    PyRef classes;
  };
  auto read = self.state.with([](EstimatorState& s) -> PyResult<Read> {
    if (!s.fitted) return std::unexpected(not_fitted(Name::kName));
    const auto* model = dynamic_cast<const ::verided::ml::misc::LabelPropagationModel*>(s.fitted.get());
    if (model == nullptr || !s.classes)
      return std::unexpected(runtime_error("internal state corrupted (unexpected model)"));
    return Read{model->transduction(), s.classes.clone()};
  });
  if (!read) return std::unexpected(read.error());
  return labels_at(read->classes, std::move(read->codes));
}

// `Name::kName` names the class in the not-fitted error.
template <class Name, class Object>
ClassDef<Object> with_methods(ClassDef<Object> def) {
  def.template method<&predict_proba<Name, Object>>("predict_proba", "", {"x"})
      .template getter<&label_distributions<Name, Object>>("label_distributions_")
      .template getter<&transduction<Name, Object>>("transduction_");
  return def;
}

}  // namespace verided::py::ml::propagation
