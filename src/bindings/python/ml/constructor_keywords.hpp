// get_params as the constructor's keywords: each keyword with the value the object holds,
// as the constructor takes it back, so that `type(o)(**o.get_params())` is `o` again (the
// library maps name settings their own way, carry fixed ones and leave seeds out). Every
// get_params that reports keywords rather than a library map builds its dict here.
// Everything here requires the interpreter lock.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bindings/python/frame/py_ref.hpp"
#include "bindings/python/ml/ml_errors.hpp"

namespace verided::py::ml {

// A setting's value as the constructor takes it (null with the Python error pending).
inline PyRef keyword_value(bool value) { return PyRef::steal(PyBool_FromLong(value ? 1 : 0)); }
inline PyRef keyword_value(std::int64_t value) { return PyRef::steal(PyLong_FromLongLong(value)); }
inline PyRef keyword_value(std::uint64_t value) { return PyRef::steal(PyLong_FromUnsignedLongLong(value)); }
inline PyRef keyword_value(double value) { return PyRef::steal(PyFloat_FromDouble(value)); }
inline PyRef keyword_value(std::string_view value) {
  return PyRef::steal(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}
// An absent optional setting is None.
template <class V>
PyRef keyword_value(const std::optional<V>& value) {
  if (!value) return PyRef::borrow(Py_None);
  return keyword_value(*value);
}
// A list setting is a tuple, which the constructor takes as any sequence.
template <class V>
PyRef keyword_value(const std::vector<V>& values) {
  PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(values.size())));
  if (!tuple) return {};
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyRef item = keyword_value(values[i]);
    if (!item) return {};
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return tuple;
}

// An object kept as given (a composite's list of steps): a list as a new list, so that
// changing it changes nothing kept; anything else itself.
inline PyRef keyword_value(const PyRef& value) {
  if (PyList_Check(value.get())) return PyRef::steal(PySequence_List(value.get()));
  return value.clone();
}

// The text an option setting shows, from its table of (text, library value) entries: the
// first entry holding `value` (empty when none does).
template <class Table, class V>
std::string_view option_name(const Table& options, const V& value) {
  for (const auto& [text, known] : options)
    if (known == value) return text;
  return {};
}

// The keywords by name, which is the order every get_params shows.
using Keywords = std::map<std::string, PyRef, std::less<>>;

// A new dict of the keywords; a value that could not be made raises its pending error.
inline PyResult<PyRef> keywords_dict(const Keywords& keywords) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return std::unexpected(pending_error());
  for (const auto& [name, value] : keywords)
    if (!value || PyDict_SetItemString(dict.get(), name.c_str(), value.get()) < 0)
      return std::unexpected(pending_error());
  return dict;
}

struct Keyword {
  const char* name;
  PyRef value;
};
template <class V>
Keyword keyword(const char* name, const V& value) {
  return {name, keyword_value(value)};
}

// get_params of a class from its keywords, e.g.
//   keyword_dict(keyword("n_clusters", c.n_clusters), keyword("random_state", c.random_state))
template <class... K>
PyResult<PyRef> keyword_dict(K... keywords) {
  Keywords all;
  (all.insert_or_assign(keywords.name, std::move(keywords.value)), ...);
  return keywords_dict(all);
}

}  // namespace verided::py::ml
