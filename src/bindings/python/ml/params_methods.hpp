// get_params(deep=True) and set_params(**params) of the module's classes, as the reference's
// estimators have them. A class writes the body of its own settings (a function of the
// object returning the dict of its constructor's keywords) and binds it through
// `params_method`; a composite also binds `set_params_method`. Everything here requires the
// interpreter lock.
#pragma once

#include <Python.h>

#include <memory>
#include <type_traits>
#include <utility>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/instance.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/ml/ml_errors.hpp"
#include "bindings/python/ml/module_objects.hpp"

namespace verided::py::ml::form {

namespace detail {

inline PyResult<PyRef> own_result(PyResult<PyRef> own) { return own; }
inline PyResult<PyRef> own_result(PyRef own) {
  if (!own) return std::unexpected(pending_error());
  return own;
}

template <class F>
struct OwnParamsOf;
template <class R, class Object>
struct OwnParamsOf<R (*)(const Object&)> {
  using Self = Object;
};

}  // namespace detail

// get_params(deep=True): the object's own settings from `Own`, and with `deep` every
// member's under the reference's nested keys (a class without members reports the same).
template <auto Own>
PyResult<PyRef> reported_params(const typename detail::OwnParamsOf<decltype(Own)>::Self& self, bool deep) {
  auto own = detail::own_result(Own(self));
  if (!own || !deep) return own;
  PyRef all = with_member_settings(own->get());
  if (!all) return std::unexpected(pending_error());
  return all;
}

// __sklearn_clone__, the reference's clone protocol: a new unfitted object of the same
// settings, its members copied afresh. The reference's clone would otherwise insist that
// get_params give back the very objects the constructor took, which a configuration kept
// natively does not (a float setting is a new float on every call).
template <auto Own>
PyResult<PyRef> fresh_clone(const typename detail::OwnParamsOf<decltype(Own)>::Self& self) {
  using Self = typename detail::OwnParamsOf<decltype(Own)>::Self;
  PyRef copy = fresh_copy_of(object_of(const_cast<Self&>(self)));
  if (!copy) return std::unexpected(pending_error());
  return copy;
}

namespace detail {

// set_params: the object's class built again over its settings with the updates applied
// (updated_copy), whose value then takes the place of the object's own; the object is
// unfitted after it, as a new configuration is.
template <class Object>
PyObject* set_params(PyObject* self, PyObject* updates) {
  PyRef made = updated_copy(self, updates);
  if (!made) return nullptr;
  if (Py_TYPE(made.get()) != Py_TYPE(self)) {
    PyErr_SetString(PyExc_TypeError, "set_params: the class built another class's object");
    return nullptr;
  }
  Object fresh = std::move(Instance<Object>::of(made.get())->value());
  ExclusiveBorrow borrow(Instance<Object>::of(self)->borrow);
  if (!borrow.ok()) {
    raise_already_borrowed();
    return nullptr;
  }
  Object& own = Instance<Object>::of(self)->value();
  std::destroy_at(&own);
  std::construct_at(&own, std::move(fresh));
  return Py_NewRef(self);
}

}  // namespace detail

template <class Object>
ClassDef<Object>& set_params_method(ClassDef<Object>& def) {
  return def.template keywords_method<&detail::set_params<Object>>(
      "set_params",
      "Set the settings given as keywords, a member's as \"<member>__<setting>\", and return the object.",
      "set_params($self, /, **params)");
}
template <class Object>
ClassDef<Object> set_params_method(ClassDef<Object>&& def) {
  set_params_method(def);
  return std::move(def);
}

}  // namespace verided::py::ml::form
