// DictArg: an optional dict argument, checked for its type when the call's arguments are
// read and converted only later, once the other arguments (and the object's state) are
// in. `None` stands for an absent one. Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <utility>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"

namespace verided::py {

struct DictArg {
  PyRef dict;  // null for None
};

template <>
struct Loader<DictArg> {
  bool load(PyObject* o) {
    if (o == Py_None) return true;
    if (!PyDict_Check(o)) {
      raise_type_mismatch(o, "dict");
      return false;
    }
    value.dict = PyRef::borrow(o);
    return true;
  }
  DictArg&& get() { return std::move(value); }
  DictArg value;
};

}  // namespace verided::py
