// DictBuilder: a new dict filled entry by entry, keys in insertion order, each value
// converted by its C++ type (convert.hpp). The first failure stops the filling and stays
// pending; `finish` then gives a null reference. Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <utility>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/py_ref.hpp"

namespace verided::py {

class DictBuilder {
 public:
  DictBuilder() : dict_(PyRef::steal(PyDict_New())) {}

  template <class T>
  DictBuilder& add(const char* key, T value) {
    if (!dict_) return *this;
    PyRef item = PyRef::steal(ToPython<T>::convert(std::move(value)));
    if (!item || PyDict_SetItemString(dict_.get(), key, item.get()) < 0) dict_ = PyRef();
    return *this;
  }

  // The dict, or null with the error pending.
  PyRef finish() { return std::move(dict_); }

 private:
  PyRef dict_;
};

}  // namespace verided::py
