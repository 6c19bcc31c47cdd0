/*
 * Converts a Python value to the engine's Json by testing it against the supported forms in a
 * fixed order. registry_py_to_json is the entry point; it hands numbers, bytes and containers to
 * the helpers, and the container helpers call it again for each element. Errors travel back as
 * PyResult values and stop the whole conversion. Helpers that merely probe a value clear the
 * exception they caused, so that the next test starts with none pending.
 */
#include "bindings/python/ml/registry_json.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/py_ref.hpp"

namespace verided::py::ml {

namespace {

using ::verided::core::json::Json;
using ::verided::core::json::JsonObject;

// Serves both the error messages and the numpy test. If the name cannot be read, the exception is
// cleared and "object" is returned, so building one error message does not leave another error
// pending.
std::string registry_json_type_name(PyObject* value) {
  PyRef name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(value)), "__name__"));
  Loader<std::string> text;
  if (!name || !text.load(name.get())) {
    PyErr_Clear();
    return "object";
  }
  return text.get();
}

// Goes by the type's module and name, so numpy need not be imported or linked. Both names are
// accepted because numpy has used each of them for this type.
bool registry_json_is_numpy_bool(PyObject* value) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  PyRef module = PyRef::steal(PyObject_GetAttrString(type, "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  Loader<std::string> module_name;
  if (!module_name.load(module.get())) {
    PyErr_Clear();
    return false;
  }
  const std::string type_name = registry_json_type_name(value);
  return module_name.get() == "numpy" && (type_name == "bool_" || type_name == "bool");
}

// An integer from __index__: signed first, then unsigned, then as a float; nullopt with
// no error pending when it fits none of them.
PyResult<std::optional<Json>> registry_json_integer(PyObject* value) {
  PyRef index = PyRef::steal(PyNumber_Index(value));
  if (!index) {
    // __index__ refused (an array of several values): not an integer, try the next forms.
    PyErr_Clear();
    return std::optional<Json>{};
  }
  int overflow = 0;
  // overflow is 0 within the signed range, positive above it and negative below. So 5 is kept as
  // signed, 2**63 goes to the unsigned attempt, and -(2**63) - 1 skips that attempt and becomes a
  // float.
  long long signed_value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (overflow == 0) {
    // -1 is both a valid value and the error mark, so only a pending exception makes it a failure.
    if (signed_value == -1 && PyErr_Occurred()) return std::unexpected(pending_error());
    return std::optional<Json>(Json(static_cast<std::int64_t>(signed_value)));
  }
  if (overflow > 0) {
    unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(index.get());
    if (!PyErr_Occurred()) return std::optional<Json>(Json(static_cast<std::uint64_t>(unsigned_value)));
    PyErr_Clear();
  }
  // 2**64 is too large for the unsigned attempt and becomes a float here, while 10**400 exceeds
  // the range of a double and gives nullopt.
  double as_float = PyLong_AsDouble(index.get());
  if (as_float == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::optional<Json>{};
  }
  return std::optional<Json>(Json(as_float));
}

PyResult<Json> registry_json_float(double value) {
  if (!std::isfinite(value)) return std::unexpected(value_error("non-finite float cannot be JSON-encoded"));
  return Json(value);
}

Json registry_json_bytes(std::string_view bytes) {
  Json::Array out;
  out.reserve(bytes.size());
  // char may be signed, so byte 0xFF widened directly could turn into -1; going through unsigned
  // char makes it 255.
  for (char c : bytes) out.emplace_back(static_cast<std::int64_t>(static_cast<unsigned char>(c)));
  return Json(std::move(out));
}

PyResult<Json> registry_json_sequence(PyObject* sequence) {
  Json::Array out;
  // Indexing each time: converting an element may run code that changes the sequence.
  for (Py_ssize_t i = 0; i < PySequence_Size(sequence); ++i) {
    // This is a new reference, so the item stays alive even if converting it removes it from the
    // list. As the size is read again on each pass, a list cut from 5 elements to 2 while element
    // 1 is converted ends the loop at i = 2.
    PyRef item = PyRef::steal(PySequence_GetItem(sequence, i));
    if (!item) return std::unexpected(pending_error());
    auto converted = registry_py_to_json(item.get());
    if (!converted) return std::unexpected(converted.error());
    out.push_back(std::move(*converted));
  }
  return Json(std::move(out));
}

PyResult<Json> registry_json_dict(PyObject* dict) {
  PyRef items = PyRef::steal(PyDict_Items(dict));  // a snapshot: the walk cannot lose entries
  if (!items) return std::unexpected(pending_error());
  std::vector<JsonObject::Member> members;
  const Py_ssize_t n = PyList_Size(items.get());
  members.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // The snapshot list owns the pair, and the pair owns its key and value, so these borrowed
    // pointers stay valid even if converting a value changes the dict.
    PyObject* pair = PyList_GetItem(items.get(), i);  // borrowed
    Loader<std::string> key;
    if (!key.load(PyTuple_GetItem(pair, 0))) return std::unexpected(pending_error());
    auto converted = registry_py_to_json(PyTuple_GetItem(pair, 1));
    if (!converted) return std::unexpected(converted.error());
    members.emplace_back(key.get(), std::move(*converted));
  }
  return Json(JsonObject::from_members(std::move(members)));
}

PyResult<Json> registry_json_container(PyObject* value) {
  // A list that contains itself ends in a RecursionError here instead of exhausting the C stack.
  // The Leave guard is created only after the enter call succeeds, because a failed enter must not
  // be matched by a leave; from then on it covers both returns.
  if (Py_EnterRecursiveCall(" while converting a value to JSON")) return std::unexpected(pending_error());
  struct Leave {
    ~Leave() { Py_LeaveRecursiveCall(); }
  } leave;
  if (PyDict_Check(value)) return registry_json_dict(value);
  return registry_json_sequence(value);
}

}  // namespace

// The order of the tests matters. Bools come before integers because Python's bool is a subclass
// of int, and True would otherwise become 1. Integers come before floats because the float test
// accepts them too and would round 2**53 + 1 to 2**53.
PyResult<Json> registry_py_to_json(PyObject* value) {
  if (value == Py_None) return Json(nullptr);
  if (PyBool_Check(value)) return Json(value == Py_True);
  if (registry_json_is_numpy_bool(value)) {
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return std::unexpected(pending_error());
    return Json(truth == 1);
  }
  if (PyIndex_Check(value)) {
    auto integer = registry_json_integer(value);
    if (!integer) return std::unexpected(integer.error());
    if (*integer) {
      if (const double* f = (*integer)->if_float()) return registry_json_float(*f);
      return std::move(**integer);
    }
    // An int too large even for a float is of no supported form.
    if (PyLong_Check(value)) {
      return std::unexpected(type_error("unsupported value type for JSON conversion: " + registry_json_type_name(value)));
    }
  }
  if (!PyUnicode_Check(value) && !PyBytes_Check(value) && !PyByteArray_Check(value)) {
    // Objects with a __float__ method, such as numpy's float32 scalars, are accepted here as well
    // as plain floats. A failure just means the value is not a number, so it is cleared and the
    // remaining forms are tried.
    double as_float = PyFloat_AsDouble(value);
    if (!(as_float == -1.0 && PyErr_Occurred())) return registry_json_float(as_float);
    PyErr_Clear();
  }
  if (PyUnicode_Check(value)) {
    Loader<std::string> text;
    if (!text.load(value)) return std::unexpected(pending_error());
    return Json(text.get());
  }
  if (PyBytes_Check(value)) {
    // The explicit length keeps zero bytes inside the data from cutting the view short.
    return registry_json_bytes(std::string_view(PyBytes_AsString(value), static_cast<std::size_t>(PyBytes_Size(value))));
  }
  if (PyByteArray_Check(value)) {
    return registry_json_bytes(
        std::string_view(PyByteArray_AsString(value), static_cast<std::size_t>(PyByteArray_Size(value))));
  }
  // Subclasses of dict, list and tuple pass these checks too; a set does not and ends in the type
  // error below.
  if (PyDict_Check(value) || PyList_Check(value) || PyTuple_Check(value)) return registry_json_container(value);
  return std::unexpected(type_error("unsupported value type for JSON conversion: " + registry_json_type_name(value)));
}

}  // namespace verided::py::ml
