// The reading shared by the number arguments that a control measures against a limit
// (CountArg, AmountArg): the number as its plain loader reads it, except a bool. Python
// counts True as the int 1, and a flag passed where a count or a cost belongs must not stand
// for 1. Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <optional>

#include "bindings/python/frame/convert.hpp"

namespace verided::py {

// Loads `o` through Loader<T> into `out`; a bool is refused with the type-mismatch TypeError
// naming `expected` ("int", "float"). False with the error set.
template <class T>
bool load_non_bool_number(PyObject* o, const char* expected, T& out) {
  if (PyBool_Check(o)) {
    raise_type_mismatch(o, expected);
    return false;
  }
  Loader<T> number;
  if (!number.load(o)) return false;
  out = number.get();
  return true;
}

// The plain number of an optional count or amount argument (CountArg, AmountArg), for the
// settings that hold an optional of the number itself.
template <class Arg>
auto plain_number(const std::optional<Arg>& given) -> std::optional<decltype(given->value)> {
  if (!given) return std::nullopt;
  return given->value;
}

}  // namespace verided::py
