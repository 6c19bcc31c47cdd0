// Objects of verided.ml's own classes that the composites drive through their Python
// methods: every class whose state the composites cannot copy natively (the imputers,
// encoders, neighbour models, forests of their own state, a Pipeline, ...). A composite
// that fits one afresh makes a new unfitted object of the same class and settings,
// `type(o)(**o.get_params())`, as scikit-learn's clone does; a Pipeline is rebuilt from
// its steps, each copied that way (a step without get_params is shared, as a Pipeline fits
// its steps in place). Everything here requires the interpreter lock; a null result has
// the Python error pending.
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
// `updates` written into a settings dict: a plain key as given, "<setting>__<key>" into a
// copy of the member object that setting holds (copy_with_settings); false with the error
// pending.
bool apply_updates(PyObject* settings, PyObject* updates);
// The same for the named method (fit_transform).
bool method_takes_target(PyObject* object, const char* method);

// The object tells its settings (get_params, or a Pipeline's steps), so copies can be made.
bool tells_settings(PyObject* object);
// The object's settings as a new dict: get_params(), or for a Pipeline each step's as
// "<step>__<key>".
PyRef settings_of(PyObject* object);
// A new unfitted object of the same class and settings.
PyRef fresh_copy_of(PyObject* object);
// A new unfitted object with `updates` (a dict of settings, "<step>__<key>" for a
// Pipeline) over the object's own.
PyRef copy_with_settings(PyObject* object, PyObject* updates);

// fit(x, y) or fit(x) as the object's fit takes it; the call's result or null.
PyRef call_fit(PyObject* object, PyObject* x, PyObject* y);

// The estimator takes NaN as a missing value: a Pipeline whose first step does (an imputer;
// a step that does not refuses NaN in its own fit).
bool takes_missing_values(PyObject* estimator);
// A feature array read with NaN let through is refused as every other input is (the
// loader's ValueError) unless `allowed`.
PyResult<void> refuse_nan_unless(bool allowed, const F64Array<2>& x);

}  // namespace verided::py::ml
