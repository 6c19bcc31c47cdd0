// Objects of verided.ml's own classes that the composites drive through their Python
// methods: every class whose state the composites cannot copy natively (the imputers,
// encoders, neighbour models, forests of their own state, a Pipeline, ...). A composite
// that fits one afresh makes a new unfitted object of the same class and settings,
// `type(o)(**o.get_params(deep=False))`, as scikit-learn's clone does, each member object
// (a wrapped estimator, a composite's entry) copied that way in turn (a member without
// get_params is shared). The settings of an object and of its members are named as the
// reference names them: "<setting>__<key>" inside a setting that holds an estimator,
// "<entry>" and "<entry>__<key>" for a named entry of a list setting (a Pipeline's steps, a
// ColumnTransformer's or a FeatureUnion's transformers), at any depth; the searches and
// set_params resolve their keys here alike. Everything here requires the interpreter lock;
// a null result has the Python error pending.
#pragma once

#include <Python.h>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/ndarray.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/ml/ml_errors.hpp"

namespace verided::py::ml {

// An instance of a class of the module (its type's `__module__` is "verided.ml").
bool is_module_object(PyObject* object);
// The object has the attribute (a lookup that fails is no).
bool defines(PyObject* object, const char* name);
// The object's fit takes a target: its text signature names `y`.
bool fit_takes_target(PyObject* object);
// The same for the named method (fit_transform).
bool method_takes_target(PyObject* object, const char* method);

// The object tells its settings (get_params), so copies can be made; a class is no object.
bool tells_settings(PyObject* object);
// The object's own settings as a new dict: get_params(deep=False) (get_params() of a class
// of another library that takes no `deep`).
PyRef settings_of(PyObject* object);
// The reference's get_params(deep=True): the own settings and every member's, under the
// nested keys.
PyRef deep_settings_of(PyObject* object);
// A composite's own settings (a dict) with its members' added under the nested keys.
PyRef with_member_settings(PyObject* own);
// A new unfitted object of the same class and settings.
PyRef fresh_copy_of(PyObject* object);
// A new unfitted object with `updates` (a dict of settings under the nested keys) over the
// object's own, every member copied afresh (a search's candidate). A key that names no
// setting is refused with ValueError naming the key and the settings there are.
PyRef copy_with_settings(PyObject* object, PyObject* updates);
// The same, sharing every member object that no key changes (set_params): a member a key
// changes is a new object, as a configuration never changes.
PyRef updated_copy(PyObject* object, PyObject* updates);

// fit(x, y) or fit(x) as the object's fit takes it; the call's result or null.
PyRef call_fit(PyObject* object, PyObject* x, PyObject* y);

// The estimator takes NaN as a missing value: a Pipeline whose first step does (an imputer;
// a step that does not refuses NaN in its own fit).
bool takes_missing_values(PyObject* estimator);
// A feature array read with NaN let through is refused as every other input is (the
// loader's ValueError) unless `allowed`.
PyResult<void> refuse_nan_unless(bool allowed, const F64Array<2>& x);

}  // namespace verided::py::ml
