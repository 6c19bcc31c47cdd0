/*
 * Converts Python values to JSON by trying one form after another, from None and bool through
 * numbers, strings and containers to the text of str(). Lists and dicts recurse through
 * py_any_to_json_value, which counts their depth against the interpreter's recursion limit. The
 * number probes clear their own errors, because an empty result from them means "try the next
 * form"; an empty result from the text, list, dict and fallback helpers means failure, with the
 * Python error left pending for the caller.
 */
#include "bindings/python/pellix/record_json.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "observability/diag.hpp"

namespace verided::py::pellix::record_json {

namespace {

using core::json::Json;

// The name of the object's type, for the fallback's diagnostic.
std::string record_json_type_name(PyObject* object) {
  // A failed lookup is cleared and not reported: the name serves only the log line, and the str()
  // call that follows must not start with an exception pending.
  PyRef name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__"));
  if (!name) {
    PyErr_Clear();
    return "<unknown>";
  }
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), nullptr);
  if (text == nullptr) {
    PyErr_Clear();
    return "<unknown>";
  }
  return text;
}

// Fails with the encoding error pending when the str has no UTF-8 form, as with a lone surrogate.
std::optional<std::string> record_json_text(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(size));
}

// The integer protocol: a value within signed 64 bits, else nothing (the probe's error
// cleared).
std::optional<Json> record_json_integer(PyObject* object) {
  if (!PyLong_Check(object) && !PyIndex_Check(object)) return std::nullopt;
  PyRef index = PyRef::steal(PyNumber_Index(object));
  if (!index) {
    PyErr_Clear();
    return std::nullopt;
  }
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  // -1 is both a valid value and the error signal, so only a pending exception tells them apart.
  // 2**63 sets overflow and yields nothing, which lets the float probe take it as
  // 9223372036854775808.0.
  if (overflow != 0 || (value == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  // Negative values are stored signed and the rest unsigned: -5 as int64, 5 as uint64.
  if (value < 0) return Json(static_cast<std::int64_t>(value));
  return Json(static_cast<std::uint64_t>(value));
}

// The float protocol: finite as a number, NaN and the infinities as null.
std::optional<Json> record_json_float(PyObject* object) {
  // PyFloat_AsDouble honours __float__, so without this check a str subclass defining it would
  // become a number and lose its text.
  if (PyUnicode_Check(object)) return std::nullopt;
  const double value = PyFloat_AsDouble(object);
  // As with the integer probe, -1.0 is an error only when an exception is pending. An int beyond
  // the range of a double, such as 10**400, fails here and ends up as text.
  if (value == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (!std::isfinite(value)) return Json();
  return Json(value);
}

std::optional<Json> record_json_list(PyObject* list) {
  Json::Array items;
  const Py_ssize_t length = PyList_Size(list);
  // Converting an item can run Python code that changes the list. The size is read again on each
  // pass so that a shrunken list ends the loop early, while items appended meanwhile are ignored.
  for (Py_ssize_t i = 0; i < length && i < PyList_Size(list); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(list, i));
    if (!item) return std::nullopt;
    auto converted = py_any_to_json_value(item.get());
    if (!converted) return std::nullopt;
    items.push_back(std::move(*converted));
  }
  return Json(std::move(items));
}

// Last resort, for values no earlier form accepted: the tuple (1, 2) becomes the string "(1, 2)".
std::optional<Json> record_json_fallback(PyObject* object) {
  observability::emit(observability::Level::Debug, "verided::pellix::record_json",
                      "py_any_to_json_value: unsupported Python type, falling back to string conversion",
                      {{"python_type", record_json_type_name(object)}});
  PyRef text = PyRef::steal(PyObject_Str(object));
  if (!text) return std::nullopt;
  auto converted = record_json_text(text.get());
  if (!converted) return std::nullopt;
  return Json(std::move(*converted));
}

}  // namespace

std::optional<Json> py_any_to_json_value(PyObject* object) {
  if (object == Py_None) return Json();
  // Must come before the integer probe: bool is a subclass of int, so True would otherwise become
  // 1.
  if (PyBool_Check(object)) return Json(object == Py_True);
  if (auto plain = convert_plain_form(object, py_any_to_json_value)) return std::move(*plain);
  // Integers are tried before floats so that 3 stays an integer; the float probe would accept it
  // too, as 3.0.
  if (auto integer = record_json_integer(object)) return integer;
  if (auto number = record_json_float(object)) return number;
  if (PyUnicode_Check(object)) {
    auto text = record_json_text(object);
    if (!text) return std::nullopt;
    return Json(std::move(*text));
  }
  if (PyList_Check(object) || PyDict_Check(object)) {
    // A list that contains itself ends in a RecursionError here instead of exhausting the native
    // stack. Once entered, success and failure both pass through the matching leave call below.
    if (Py_EnterRecursiveCall(" while converting a value to JSON") != 0) return std::nullopt;
    std::optional<Json> nested;
    if (PyList_Check(object)) {
      nested = record_json_list(object);
    } else if (auto members = py_dict_to_json_object(object)) {
      nested = Json(std::move(*members));
    }
    Py_LeaveRecursiveCall();
    return nested;
  }
  return record_json_fallback(object);
}

std::optional<core::json::JsonObject> py_dict_to_json_object(PyObject* dict) {
  std::vector<core::json::JsonObject::Member> members;
  const Py_ssize_t size = PyDict_Size(dict);
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &position, &key, &value)) {
    PyRef held_key = PyRef::borrow(key);
    PyRef held_value = PyRef::borrow(value);
    if (!PyUnicode_Check(held_key.get())) {
      type_error("dict keys must be strings").raise();
      return std::nullopt;
    }
    auto name = record_json_text(held_key.get());
    if (!name) return std::nullopt;
    auto converted = py_any_to_json_value(held_value.get());
    if (!converted) return std::nullopt;
    // PyDict_Next must not continue over a dict that has been resized, and converting the value
    // may have run Python code that added or removed keys. The check therefore follows each
    // conversion and comes before the next step of the loop.
    if (PyDict_Size(dict) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      return std::nullopt;
    }
    members.emplace_back(std::move(*name), std::move(*converted));
  }
  return core::json::JsonObject::from_members(std::move(members));
}

}  // namespace verided::py::pellix::record_json
