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
#include <utility>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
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

template <class Traits, class Object>
PyResult<void> fit(const Object& self, const F64Array<2>& x, const F64Array<1>& y) {
  auto learned = Traits::learn(self, x, y);
  if (!learned) return std::unexpected(learned.error());
  return self.fitted.store(std::move(*learned));
}

template <class Traits, class Object>
PyResult<F64Vector> predict(const Object& self, const F64Array<2>& x) {
  return self.fitted.apply(
      [&](const auto& model) -> PyResult<F64Vector> {
        auto predicted = from_library(model.predict(matrix_view(x)));
        if (!predicted) return std::unexpected(predicted.error());
        return F64Vector{std::move(*predicted)};
      },
      not_fitted, Traits::kName);
}

template <class Traits, class Object>
PyResult<double> score(const Object& self, const F64Array<2>& x, const F64Array<1>& y) {
  return self.fitted.apply(
      [&](const auto& model) -> PyResult<double> {
        if constexpr (requires { Traits::score(model, matrix_view(x), vector_view(y)); })
          return from_library(Traits::score(model, matrix_view(x), vector_view(y)));
        else
          return from_library(model.score(matrix_view(x), vector_view(y)));
      },
      not_fitted, Traits::kName);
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
  return ClassDef<Object>(qualified.c_str(), text.doc)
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
