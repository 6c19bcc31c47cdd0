// Conversions between Python objects and C++ values by C++ type: `Loader<T>` extracts a
// call argument, `ToPython<T>` turns a result into a new reference. Failures leave the
// interpreter's own exception, or the binding layer's type-mismatch TypeError, pending.
//
// Supported argument types: std::string, std::string_view (valid during the call),
// std::int64_t, std::uint64_t, std::int32_t, std::uint32_t, std::uint8_t, double, bool,
// std::optional<T>, std::vector<T> (any sequence but str), std::pair<A, B> (a 2-tuple),
// ExactList<T> (a list only), ListRef (a list kept whole), PyRef; bound classes by reference
// are added by class_builder.hpp, the dict kinds by dict_arg.hpp, bool or numpy bool by
// bool_arg.hpp, Value and ValueMap by value_convert.hpp, and arguments converted on their
// way in by converted_arg.hpp.
// Argument loaders live in the frame only.
// All of this runs with the interpreter lock held.
#pragma once

#include <Python.h>

#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"

namespace verided::py {

// Primary template: a type without a loader is a compile error at the binding line.
template <class T, class Enable = void>
struct Loader;

template <>
struct Loader<std::string_view> {
  bool load(PyObject* o) {
    // The exact type first: the subclass check is a call under the limited API.
    if (!Py_IS_TYPE(o, &PyUnicode_Type) && !PyUnicode_Check(o)) {
      raise_type_mismatch(o, "str");
      return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(o, &size);  // UnicodeEncodeError for lone surrogates
    if (text == nullptr) return false;
    value = std::string_view(text, static_cast<std::size_t>(size));
    return true;
  }
  std::string_view get() { return value; }
  std::string_view value;
};

template <>
struct Loader<std::string> {
  bool load(PyObject* o) {
    Loader<std::string_view> view;
    if (!view.load(o)) return false;
    value.assign(view.value);
    return true;
  }
  std::string&& get() { return std::move(value); }
  std::string value;
};

template <>
struct Loader<std::int64_t> {
  bool load(PyObject* o) {
    PyRef index = PyRef::steal(PyNumber_Index(o));  // TypeError for float and non-numbers
    if (!index) return false;
    long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) return false;
    value = static_cast<std::int64_t>(v);
    return true;
  }
  std::int64_t get() { return value; }
  std::int64_t value = 0;
};

template <>
struct Loader<std::uint64_t> {
  bool load(PyObject* o) {
    PyRef index = PyRef::steal(PyNumber_Index(o));
    if (!index) return false;
    unsigned long long v = PyLong_AsUnsignedLongLong(index.get());  // OverflowError when out of range
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    value = static_cast<std::uint64_t>(v);
    return true;
  }
  std::uint64_t get() { return value; }
  std::uint64_t value = 0;
};

// A signed 32-bit integer: the interpreter's index conversion, OverflowError outside the
// range.
template <>
struct Loader<std::int32_t> {
  bool load(PyObject* o) {
    Loader<std::int64_t> wide;
    if (!wide.load(o)) return false;
    if (wide.value > std::numeric_limits<std::int32_t>::max()) {
      PyErr_SetString(PyExc_OverflowError, "signed integer is greater than maximum");
      return false;
    }
    if (wide.value < std::numeric_limits<std::int32_t>::min()) {
      PyErr_SetString(PyExc_OverflowError, "signed integer is less than minimum");
      return false;
    }
    value = static_cast<std::int32_t>(wide.value);
    return true;
  }
  std::int32_t get() { return value; }
  std::int32_t value = 0;
};

// An unsigned integer narrower than 64 bits: as std::uint64_t, and OverflowError above the
// type's maximum.
template <class U>
struct NarrowUnsignedLoader {
  bool load(PyObject* o) {
    Loader<std::uint64_t> wide;
    if (!wide.load(o)) return false;
    if (wide.value > std::numeric_limits<U>::max()) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      return false;
    }
    value = static_cast<U>(wide.value);
    return true;
  }
  U get() { return value; }
  U value = 0;
};

// An argument whose omission differs from None: declared with the default `py::omitted`
// (shown as "..." in the text signature), it arrives with `omitted` set when the caller
// left it out; otherwise `value` holds it loaded as T.
template <class T>
struct Omittable {
  bool omitted = true;
  T value{};
};

template <class T>
struct Loader<Omittable<T>> {
  bool load(PyObject* o) {
    if (o == Py_Ellipsis) return true;
    Loader<T> inner;
    if (!inner.load(o)) return false;
    value.omitted = false;
    value.value = inner.get();
    return true;
  }
  Omittable<T>&& get() { return std::move(value); }
  Omittable<T> value;
};

template <>
struct Loader<std::uint32_t> : NarrowUnsignedLoader<std::uint32_t> {};
// An unsigned 16-bit integer (a port, a status): OverflowError above 65535.
template <>
struct Loader<std::uint16_t> : NarrowUnsignedLoader<std::uint16_t> {};

// An unsigned byte: the interpreter's index conversion, OverflowError outside 0 to 255
// (ints beyond 64 bits included).
template <>
struct Loader<std::uint8_t> {
  bool load(PyObject* o) {
    PyRef index = PyRef::steal(PyNumber_Index(o));  // TypeError for float and non-numbers
    if (!index) return false;
    int overflow = 0;
    const long long wide = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (wide == -1 && PyErr_Occurred()) return false;
    if (overflow != 0 || wide < 0 || wide > std::numeric_limits<std::uint8_t>::max()) {
      PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
      return false;
    }
    value = static_cast<std::uint8_t>(wide);
    return true;
  }
  std::uint8_t get() { return value; }
  std::uint8_t value = 0;
};

template <>
struct Loader<double> {
  bool load(PyObject* o) {
    double v = PyFloat_AsDouble(o);  // accepts __float__ and __index__
    if (v == -1.0 && PyErr_Occurred()) return false;
    value = v;
    return true;
  }
  double get() { return value; }
  double value = 0;
};

template <>
struct Loader<bool> {
  bool load(PyObject* o) {
    if (!PyBool_Check(o)) {
      raise_type_mismatch(o, "bool");
      return false;
    }
    value = o == Py_True;
    return true;
  }
  bool get() { return value; }
  bool value = false;
};

template <>
struct Loader<PyRef> {
  bool load(PyObject* o) {
    value = PyRef::borrow(o);
    return true;
  }
  PyRef&& get() { return std::move(value); }
  PyRef value;
};

template <class T>
struct Loader<std::optional<T>> {
  bool load(PyObject* o) {
    if (o == Py_None) return true;
    Loader<T> inner;
    if (!inner.load(o)) return false;
    value.emplace(inner.get());
    return true;
  }
  std::optional<T>&& get() { return std::move(value); }
  std::optional<T> value;
};

template <class T>
struct Loader<std::vector<T>> {
  bool load(PyObject* o) {
    if (PyUnicode_Check(o)) {
      type_error("Can't extract `str` to `Vec`").raise();
      return false;
    }
    if (!PySequence_Check(o)) {
      raise_type_mismatch(o, "Sequence");
      return false;
    }
    // The length only sizes the buffer: a sequence whose __len__ fails or lies is still
    // read whole, by iteration.
    const Py_ssize_t hint = PySequence_Size(o);
    if (hint < 0)
      PyErr_Clear();
    else
      value.reserve(static_cast<std::size_t>(hint));
    PyRef iterator = PyRef::steal(PyObject_GetIter(o));
    if (!iterator) return false;
    while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
      Loader<T> inner;
      if (!inner.load(item.get())) return false;
      value.push_back(inner.get());
    }
    return !PyErr_Occurred();
  }
  std::vector<T>&& get() { return std::move(value); }
  std::vector<T> value;
};

// A tuple (or an instance of a tuple subclass) of exactly two items, loaded as A and B:
// another object raises the type-mismatch TypeError, another length the ValueError
// "expected tuple of length 2, but got tuple of length N".
template <class A, class B>
struct Loader<std::pair<A, B>> {
  bool load(PyObject* o) {
    if (!PyTuple_Check(o)) {
      raise_type_mismatch(o, "PyTuple");
      return false;
    }
    const Py_ssize_t size = PyTuple_Size(o);
    if (size != 2) {
      PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd", size);
      return false;
    }
    Loader<A> first;
    Loader<B> second;
    if (!first.load(PyTuple_GetItem(o, 0)) || !second.load(PyTuple_GetItem(o, 1))) return false;
    value.emplace(first.get(), second.get());
    return true;
  }
  std::pair<A, B>&& get() { return std::move(*value); }
  std::optional<std::pair<A, B>> value;
};

// A dict and nothing else (a mapping of another type raises the type-mismatch TypeError),
// each key loaded as a text and each value as V; a later equal key replaces an earlier.
template <class V>
struct Loader<std::map<std::string, V>> {
  bool load(PyObject* o) {
    if (!PyDict_Check(o)) {
      raise_type_mismatch(o, "dict");
      return false;
    }
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(o, &pos, &key, &item)) {
      Loader<std::string> k;
      if (!k.load(key)) return false;
      Loader<V> v;
      if (!v.load(item)) return false;
      value.insert_or_assign(k.get(), v.get());
    }
    return true;
  }
  std::map<std::string, V>&& get() { return std::move(value); }
  std::map<std::string, V> value;
};

// A list and nothing else (a tuple or other sequence raises the type-mismatch TypeError),
// each item loaded as T.
template <class T>
struct ExactList {
  std::vector<T> items;
};

template <class T>
struct Loader<ExactList<T>> {
  bool load(PyObject* o) {
    if (!PyList_Check(o)) {
      raise_type_mismatch(o, "list");
      return false;
    }
    Py_ssize_t n = PyList_Size(o);
    for (Py_ssize_t i = 0; i < n; ++i) {
      Loader<T> item;
      if (!item.load(PyList_GetItem(o, i))) return false;
      value.items.push_back(item.get());
    }
    return true;
  }
  ExactList<T>&& get() { return std::move(value); }
  ExactList<T> value;
};

// A list (or an instance of a list subclass) kept by reference for the callee to walk; any
// other object raises the type-mismatch TypeError.
struct ListRef {
  PyRef list;
};

template <>
struct Loader<ListRef> {
  bool load(PyObject* o) {
    if (!PyList_Check(o)) {
      raise_type_mismatch(o, "list");
      return false;
    }
    value.list = PyRef::borrow(o);
    return true;
  }
  ListRef&& get() { return std::move(value); }
  ListRef value;
};

// Primary template for results; specialisations return a new reference or null with an
// error set.
template <class T, class Enable = void>
struct ToPython;

// The result of a method that gives its object back, so that calls chain (a fluent
// builder); the method's entry returns the object in place of this None.
struct ReturnsSelf {};
template <>
struct ToPython<ReturnsSelf> {
  static PyObject* convert(ReturnsSelf) { return Py_NewRef(Py_None); }
};

template <>
struct ToPython<bool> {
  static PyObject* convert(bool v) { return PyBool_FromLong(v ? 1 : 0); }
};
template <>
struct ToPython<std::int64_t> {
  static PyObject* convert(std::int64_t v) { return PyLong_FromLongLong(v); }
};
template <>
struct ToPython<std::uint64_t> {
  static PyObject* convert(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }
};
template <>
struct ToPython<int> {
  static PyObject* convert(int v) { return PyLong_FromLong(v); }
};
template <>
struct ToPython<double> {
  static PyObject* convert(double v) { return PyFloat_FromDouble(v); }
};
template <>
struct ToPython<std::string_view> {
  static PyObject* convert(std::string_view v) {
    return PyUnicode_FromStringAndSize(v.data(), static_cast<Py_ssize_t>(v.size()));
  }
};
template <>
struct ToPython<std::string> {
  static PyObject* convert(const std::string& v) { return ToPython<std::string_view>::convert(v); }
};
template <>
struct ToPython<PyRef> {
  // A null reference stands for the pending error when there is one, else for None.
  static PyObject* convert(PyRef v) {
    if (!v) return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
    return v.release();
  }
};
template <class T>
struct ToPython<std::optional<T>> {
  static PyObject* convert(std::optional<T> v) {
    if (!v) return Py_NewRef(Py_None);
    return ToPython<T>::convert(std::move(*v));
  }
};
template <class T>
struct ToPython<std::vector<T>> {
  static PyObject* convert(std::vector<T> v) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(v.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < v.size(); ++i) {
      PyObject* item = ToPython<T>::convert(std::move(v[i]));
      if (item == nullptr) return nullptr;
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list.release();
  }
};
// A pair becomes a new 2-tuple.
template <class A, class B>
struct ToPython<std::pair<A, B>> {
  static PyObject* convert(std::pair<A, B> v) {
    PyRef first = PyRef::steal(ToPython<A>::convert(std::move(v.first)));
    if (!first) return nullptr;
    PyRef second = PyRef::steal(ToPython<B>::convert(std::move(v.second)));
    if (!second) return nullptr;
    return PyTuple_Pack(2, first.get(), second.get());
  }
};
// A tuple becomes a new tuple of the same length, its items converted in order.
template <class... Ts>
struct ToPython<std::tuple<Ts...>> {
  static PyObject* convert(std::tuple<Ts...> v) {
    PyRef tuple = PyRef::steal(PyTuple_New(sizeof...(Ts)));
    if (!tuple) return nullptr;
    bool ok = true;
    Py_ssize_t i = 0;
    std::apply(
        [&](auto&... item) {
          ((ok = ok && set_tuple_item(tuple.get(), i++,
                                      ToPython<std::decay_t<decltype(item)>>::convert(std::move(item)))),
           ...);
        },
        v);
    return ok ? tuple.release() : nullptr;
  }

 private:
  static bool set_tuple_item(PyObject* tuple, Py_ssize_t i, PyObject* item) {
    if (item == nullptr) return false;
    PyTuple_SetItem(tuple, i, item);  // steals item
    return true;
  }
};
// A fallible result: the error value is raised, the success value converted.
template <class T>
struct ToPython<std::expected<T, ErrorValue>> {
  static PyObject* convert(std::expected<T, ErrorValue> r) {
    if (!r) {
      r.error().raise();
      return nullptr;
    }
    if constexpr (std::is_void_v<T>)
      return Py_NewRef(Py_None);
    else
      return ToPython<T>::convert(std::move(*r));
  }
};

// Converts the result of a call, void becoming None.
template <class R, class Call>
PyObject* convert_result(Call&& call) {
  if constexpr (std::is_void_v<R>) {
    std::forward<Call>(call)();
    return Py_NewRef(Py_None);
  } else {
    return ToPython<std::remove_cvref_t<R>>::convert(std::forward<Call>(call)());
  }
}

}  // namespace verided::py
