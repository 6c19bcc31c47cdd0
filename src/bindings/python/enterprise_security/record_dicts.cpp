/*
 * Looks up keys in Python dicts and converts whole dicts to value maps, turning Python's pending
 * exceptions into error values that callers pass on.
 */
#include "bindings/python/enterprise_security/record_dicts.hpp"

#include "bindings/python/frame/value_convert.hpp"

namespace verided::py::enterprise_security {

ErrorValue key_error(std::string message) { return ErrorValue{ErrorType{&PyExc_KeyError}, std::move(message)}; }

std::expected<PyRef, ErrorValue> dict_item(PyObject* dict, const char* key) {
  PyRef name = PyRef::steal(PyUnicode_FromString(key));
  if (!name) return std::unexpected(pending_error());
  PyObject* value = PyDict_GetItemWithError(dict, name.get());  // borrowed
  // Null with a pending exception is a failed lookup, for example when a stored key's __eq__
  // raised; null alone means the key is absent.
  if (value == nullptr && PyErr_Occurred()) return std::unexpected(pending_error());
  return value == nullptr ? PyRef() : PyRef::borrow(value);
}

std::expected<core::ValueMap, ErrorValue> value_map_item(PyObject* object, const char* not_dict) {
  if (!PyDict_Check(object)) return std::unexpected(type_error(not_dict));
  auto map = py_dict_to_value_map_checked(object);
  if (!map) return std::unexpected(pending_error());
  return std::move(*map);
}

}  // namespace verided::py::enterprise_security
