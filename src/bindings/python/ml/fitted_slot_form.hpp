// The shape of the estimator classes that keep their library configuration outside the lock
// and their fitted model in a FittedSlot: the constructor, then fit, predict, score and
// get_params, and the repr "<Name>(<setting>, fitted)". A family describes each class by one
// traits record, and a new class is that record and one call of `slot_estimator_class`:
//
//   struct Traits {
//     static constexpr const char* kName = "KNeighborsClassifier";
//     static PyResult<Fitted> learn(const Object&, const F64Array<2>&, const F64Array<1>&);
//     static lib::ParamMap params(const Object&);   // get_params
//     static std::string setting(const Object&);    // the repr's setting text
//     // optional: static Result<double, MlError> score(const Fitted&, MatrixView, VectorView)
//   };
//
// The fit learns without the lock and swaps the new model in; predict and score hold the
// lock for the library call, and refuse with "<Name> is not fitted yet -- call fit() first"
// before a fit. Everything here requires the interpreter lock.
#pragma once

#include <fmt/format.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/class_labels.hpp"
#include "bindings/python/ml/estimator_form.hpp"
#include "bindings/python/ml/estimator_state.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "bindings/python/ml/params_methods.hpp"

namespace verided::py::ml::slot_form {

// A library result as a call result: its failure is the RuntimeError of its message.
template <class T>
PyResult<T> from_library(Result<T, lib::MlError> result) {
  if (!result) return std::unexpected(ml_error_to_pyerr(result.error()));
  return std::move(*result);
}

// Traits with `kLabelled` are a classifier's: the object's slot is a LabelledSlot, fit learns
// the positions of the labels and predict gives the labels back as given (class_labels.hpp).
template <class Traits>
inline constexpr bool kLabelled = requires { Traits::kLabelled; };
template <class Traits>
using TargetArray = std::conditional_t<kLabelled<Traits>, ClassLabels, F64Array<1>>;
template <class Traits>
using ScoredArray = std::conditional_t<kLabelled<Traits>, GivenLabels, F64Array<1>>;

template <class Traits, class Object>
PyResult<void> fit(const Object& self, const F64Array<2>& x, const TargetArray<Traits>& y) {
  auto learned = Traits::learn(self, x, y);
  if (!learned) return std::unexpected(learned.error());
  if constexpr (kLabelled<Traits>)
    return self.fitted.store(std::move(*learned), y.classes().clone());
  else
    return self.fitted.store(std::move(*learned));
}

template <class Traits, class Object>
auto predict(const Object& self, const F64Array<2>& x) {
  if constexpr (kLabelled<Traits>) {
    return predicted_labels(
        self.fitted, [&](const auto& model) { return model.predict(matrix_view(x)); }, not_fitted, Traits::kName);
  } else {
    return self.fitted.apply(
        [&](const auto& model) -> PyResult<F64Vector> {
          auto predicted = from_library(model.predict(matrix_view(x)));
          if (!predicted) return std::unexpected(predicted.error());
          return F64Vector{std::move(*predicted)};
        },
        not_fitted, Traits::kName);
  }
}

template <class Traits, class Model>
auto library_score(const Model& model, lib::MatrixView x, lib::VectorView y) {
  if constexpr (requires { Traits::score(model, x, y); })
    return Traits::score(model, x, y);
  else
    return model.score(x, y);
}

template <class Traits, class Object>
PyResult<double> score(const Object& self, const F64Array<2>& x, const ScoredArray<Traits>& y) {
  if constexpr (kLabelled<Traits>) {
    return scored_labels(
        self.fitted, y, [&](const auto& model, lib::VectorView codes) { return library_score<Traits>(model, matrix_view(x), codes); },
        not_fitted, Traits::kName);
  } else {
    return self.fitted.apply(
        [&](const auto& model) -> PyResult<double> {
          return from_library(library_score<Traits>(model, matrix_view(x), vector_view(y)));
        },
        not_fitted, Traits::kName);
  }
}

template <class Traits, class Object>
PyResult<PyRef> classes(const Object& self) {
  return slot_classes(self.fitted, Traits::kName);
}

template <class Traits, class Object>
PyResult<PyRef> get_params(const Object& self) {
  return params_dict(Traits::params(self));
}

template <class Traits, class Object>
PyResult<std::string> repr(const Object& self) {
  auto fitted = self.fitted.is_fitted();
  if (!fitted) return std::unexpected(fitted.error());
  return fmt::format("{}({}, {})", Traits::kName, Traits::setting(self), *fitted ? "fitted" : "unfitted");
}

// The one class shape: `Make` is the constructor, returning the object or a PyResult of it.
template <class Object, class Traits, auto Make>
ClassDef<Object> slot_estimator_class(const form::ClassText& text, std::vector<Param> params) {
  static const std::string qualified = fmt::format("verided.ml.{}", Traits::kName);
  ClassDef<Object> def(qualified.c_str(), text.doc);
  if constexpr (kLabelled<Traits>) def.template getter<&classes<Traits, Object>>("classes_");
  return def
      .template constructor<Make>(std::move(params))
      .text_signature(text.signature)
      .template method<&fit<Traits, Object>>("fit", text.methods.fit, {"x", "y"})
      .template method<&predict<Traits, Object>>("predict", text.methods.predict, {"x"})
      .template method<&score<Traits, Object>>("score", text.methods.score, {"x", "y"})
      .template method<&form::reported_params<&get_params<Traits, Object>>>(
          "get_params", text.methods.get_params, {arg("deep", true)})
      .template method<&form::fresh_clone<&get_params<Traits, Object>>>("__sklearn_clone__", "", {})
      .template repr<&repr<Traits, Object>>();
}

}  // namespace verided::py::ml::slot_form
