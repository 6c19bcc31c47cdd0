#include "bindings/python/velder/json_payload.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/frame/value_convert.hpp"
#include "core/json/writer.hpp"

namespace verided::py::velder {

namespace json = core::json;

namespace {

std::optional<json::Json> payload_json(PyObject* o);

// A test that does not accept the object forgets whatever error its hook raised.
template <class T>
std::optional<T> accepted(std::optional<T> value) {
  if (!value) PyErr_Clear();
  return value;
}

std::optional<json::Json> as_bool(PyObject* o) {
  if (PyBool_Check(o)) return json::Json(o == Py_True);
  if (!is_numpy_bool(o)) return std::nullopt;
  PyRef truth = PyRef::steal(PyObject_CallMethod(o, "__bool__", nullptr));
  if (!truth || !PyBool_Check(truth.get())) return accepted<json::Json>(std::nullopt);
  return json::Json(truth.get() == Py_True);
}

std::optional<json::Json> as_integer(PyObject* o) {
  PyRef index = PyRef::steal(PyNumber_Index(o));
  if (!index) return accepted<json::Json>(std::nullopt);
  const long long v = PyLong_AsLongLong(index.get());
  if (v == -1 && PyErr_Occurred()) return accepted<json::Json>(std::nullopt);
  if (v >= 0) return json::Json(static_cast<std::uint64_t>(v));
  return json::Json(static_cast<std::int64_t>(v));
}

// A non-finite float is kept here and refused, naming its field, once the whole payload is
// read.
std::optional<json::Json> as_float(PyObject* o) {
  const double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return accepted<json::Json>(std::nullopt);
  return json::Json(v);
}

std::optional<std::string> utf8_text(PyObject* s) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s, &size);
  if (data == nullptr) return std::nullopt;
  return std::string(data, static_cast<std::size_t>(size));
}

std::optional<json::Json> as_string(PyObject* o) {
  if (!PyUnicode_Check(o)) return std::nullopt;
  auto text = accepted(utf8_text(o));
  if (!text) return std::nullopt;
  return json::Json(std::move(*text));
}

std::optional<json::Json> str_of(PyObject* o) {
  PyRef text = PyRef::steal(PyObject_Str(o));
  if (!text) return std::nullopt;
  auto utf8 = utf8_text(text.get());
  if (!utf8) return std::nullopt;
  return json::Json(std::move(*utf8));
}

std::optional<std::string> dict_key(PyObject* key) {
  if (!PyUnicode_Check(key)) {
    raise_type_mismatch(key, "str");
    return std::nullopt;
  }
  return utf8_text(key);
}

// Items in the dict's order; a value's hook that changes the dict stops the walk.
std::optional<json::Json> dict_object(PyObject* dict) {
  ValueNestingGuard nesting;
  if (!nesting.ok()) return std::nullopt;
  const Py_ssize_t size = PyDict_Size(dict);
  std::vector<json::Json::Member> members;
  members.reserve(static_cast<std::size_t>(size));
  PyObject *key = nullptr, *value = nullptr;
  Py_ssize_t pos = 0, seen = 0;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (++seen > size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
      return std::nullopt;
    }
    PyRef held_key = PyRef::borrow(key), held_value = PyRef::borrow(value);
    auto text = dict_key(held_key.get());
    if (!text) return std::nullopt;
    auto converted = payload_json(held_value.get());
    if (!converted) return std::nullopt;
    members.emplace_back(std::move(*text), std::move(*converted));
    if (PyDict_Size(dict) != size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      return std::nullopt;
    }
  }
  return json::Json(json::JsonObject::from_members(std::move(members)));
}

// Items by index while below both the starting and the current length.
std::optional<json::Json> list_array(PyObject* list) {
  ValueNestingGuard nesting;
  if (!nesting.ok()) return std::nullopt;
  const Py_ssize_t start = PyList_Size(list);
  json::Json::Array out;
  out.reserve(static_cast<std::size_t>(start));
  for (Py_ssize_t i = 0; i < start && i < PyList_Size(list); ++i) {
    PyRef item = PyRef::steal(PySequence_GetItem(list, i));
    if (!item) return std::nullopt;
    auto converted = payload_json(item.get());
    if (!converted) return std::nullopt;
    out.push_back(std::move(*converted));
  }
  return json::Json(std::move(out));
}

std::optional<json::Json> payload_json(PyObject* o) {
  if (o == Py_None) return json::Json(nullptr);
  if (auto b = as_bool(o)) return b;
  if (auto plain = convert_plain_form(o, payload_json)) return std::move(*plain);
  if (auto i = as_integer(o)) return i;
  if (auto f = as_float(o)) return f;
  if (auto s = as_string(o)) return s;
  if (PyDict_Check(o)) return dict_object(o);
  if (PyList_Check(o)) return list_array(o);
  return str_of(o);
}

}  // namespace

std::optional<json::Json> py_to_json_value(PyObject* o) {
  auto payload = payload_json(o);
  if (!payload) return std::nullopt;
  if (auto path = json::non_finite_path(*payload)) {
    PyErr_SetString(PyExc_ValueError, json::non_finite_refusal(*path).c_str());
    return std::nullopt;
  }
  return payload;
}

}  // namespace verided::py::velder
