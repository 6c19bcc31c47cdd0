/*
 * Carries spaces, values and info maps between Python objects and the native
 * reinforcement-learning types, and turns native errors into Python ones. Functions that return a
 * bare PyRef signal failure with a null reference and leave the Python exception pending, while
 * those that return Made pack the failure into an ErrorValue. Reading a value tries an integer
 * first and a float sequence second, and clears the error of a failed attempt before going on.
 */
#include "bindings/python/rl/env_convert.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace verided::py::rl {

namespace vr = ::verided::rl;

namespace {

PyRef env_float_list(const std::vector<double>& values) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return list;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* f = PyFloat_FromDouble(values[i]);
    if (f == nullptr) return PyRef();
    // PyList_SetItem takes over the reference to f, so f must not be released here as well.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), f);
  }
  return list;
}

bool env_set_item(PyObject* dict, const char* key, PyRef value) {
  // A null value means that building it failed: it is not stored, and its pending exception is
  // kept for the caller. The dictionary takes its own reference, so value may be released on
  // return.
  return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

std::string env_type_name(PyObject* o) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(o)));
  if (!name) {
    // The name only decorates another error message, so a failed lookup is cleared and replaced by
    // a neutral word.
    PyErr_Clear();
    return "object";
  }
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
  return text ? text : "object";
}

}  // namespace

ErrorValue rl_error(const vr::RlError& error) {
  if (error.is_value_error()) return value_error(error.message);
  return runtime_error(error.to_string());
}

PyRef space_to_python(const vr::Space& space) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  bool ok = true;
  if (const auto* d = std::get_if<vr::space::Discrete>(&space.v)) {
    ok = env_set_item(dict.get(), "kind", PyRef::steal(PyUnicode_FromString("discrete"))) &&
         env_set_item(dict.get(), "n", PyRef::steal(PyLong_FromUnsignedLongLong(d->n)));
  } else if (const auto* b = std::get_if<vr::space::Box>(&space.v)) {
    PyRef shape = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(b->low.shape.size())));
    for (std::size_t i = 0; shape && i < b->low.shape.size(); ++i)
      PyList_SetItem(shape.get(), static_cast<Py_ssize_t>(i), PyLong_FromSize_t(b->low.shape[i]));
    ok = env_set_item(dict.get(), "kind", PyRef::steal(PyUnicode_FromString("box"))) &&
         env_set_item(dict.get(), "low", env_float_list(b->low.data)) &&
         env_set_item(dict.get(), "high", env_float_list(b->high.data)) &&
         env_set_item(dict.get(), "shape", std::move(shape));
  } else {
    ok = env_set_item(dict.get(), "kind", PyRef::steal(PyUnicode_FromString(vr::space_debug(space).c_str())));
  }
  if (!ok) return PyRef();
  return dict;
}

Made<vr::SpaceValue> value_from_python(PyObject* object) {
  PyRef index = PyRef::steal(PyNumber_Index(object));
  if (index) {
    unsigned long long n = PyLong_AsUnsignedLongLong(index.get());
    // The all-ones result is both the error mark and the largest valid index, so the pending
    // exception decides: 18446744073709551615 is accepted, whereas -1 overflows and falls through
    // to the ValueError.
    if (!(n == static_cast<unsigned long long>(-1) && PyErr_Occurred())) return vr::SpaceValue::discrete(n);
  }
  PyErr_Clear();
  // A str is a sequence too and is kept out, so that it is reported by type. [1, 2.5] gives a box
  // of shape {2} holding 1.0 and 2.5; an empty list gives shape {0}.
  if (!PyUnicode_Check(object) && PySequence_Check(object)) {
    const Py_ssize_t n = PySequence_Size(object);
    if (n >= 0) {
      std::vector<double> data;
      data.reserve(static_cast<std::size_t>(n));
      bool all_floats = true;
      for (Py_ssize_t i = 0; i < n && all_floats; ++i) {
        PyRef item = PyRef::steal(PySequence_GetItem(object, i));
        double x = item ? PyFloat_AsDouble(item.get()) : -1.0;
        // -1.0 is a legal element, so it counts as a failure only with an exception pending.
        all_floats = item && !(x == -1.0 && PyErr_Occurred());
        data.push_back(x);
      }
      if (all_floats)
        return vr::SpaceValue{vr::value::Box{{static_cast<std::size_t>(n)}, std::move(data)}};
    }
    PyErr_Clear();
  }
  return std::unexpected(
      value_error(fmt::format("expected int (discrete) or list[float] (box), got {}", env_type_name(object))));
}

Made<PyRef> value_to_python(const vr::SpaceValue& value) {
  if (const auto* d = std::get_if<vr::value::Discrete>(&value.v)) {
    PyRef out = PyRef::steal(PyLong_FromUnsignedLongLong(d->index));
    if (!out) return std::unexpected(pending_error());
    return out;
  }
  if (const auto* b = std::get_if<vr::value::Box>(&value.v)) {
    PyRef out = env_float_list(b->data);
    if (!out) return std::unexpected(pending_error());
    return out;
  }
  return std::unexpected(runtime_error("Phase 0 does not expose composite SpaceValue variants to Python yet: " +
                                       vr::value_debug(value)));
}

PyRef info_to_python(const vr::InfoMap& info) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  // The values are handed over as their JSON text; Python receives str objects and must parse them
  // itself.
  for (const auto& [key, json] : info) {
    PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(json.data(), static_cast<Py_ssize_t>(json.size())));
    if (!text || PyDict_SetItemString(dict.get(), key.c_str(), text.get()) != 0) return PyRef();
  }
  return dict;
}

}  // namespace verided::py::rl
