// The two dict argument kinds. Both are type-checked when the call's arguments are read
// and converted only later, in the body, once the other arguments (and the object's state)
// are in, so that errors of the conversion carry no argument note:
//   DictArg     a dict; anything else, None included, raises the type-mismatch TypeError
//               ("'None' is not an instance of 'dict'");
//   DictOrNone  a dict or None, where None stands for an absent dict.
// Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <optional>
#include <utility>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"

namespace verided::py {

struct DictArg {
  PyRef dict;
};

using DictOrNone = std::optional<DictArg>;

template <>
struct Loader<DictArg> {
  bool load(PyObject* o) {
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
