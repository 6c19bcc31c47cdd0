// CountArg<T>: an integer that a control measures against a limit (a quantity, a rate, a
// cap such as max_connections). It loads as the integer argument T does, except a bool:
// Python counts True as the int 1, and a flag passed where a count belongs must not stand
// for a count of 1. A bool is refused with the type-mismatch TypeError. The frame's plain
// integer loaders keep taking a bool, since other callers rely on it. Whether the count
// itself stands (zero, a ceiling) is the control's own decision. Requires the interpreter
// lock.
#pragma once

#include <Python.h>

#include <string_view>

#include "bindings/python/frame/convert.hpp"

namespace verided::py {

template <class T>
struct CountArg {
  T value{};
  operator T() const { return value; }  // NOLINT: implicit by design
};

// Whether `o` is a bool given where a count belongs; if so the type-mismatch TypeError is
// pending. For counts read from a dict or an object rather than an argument.
inline bool refuse_bool_count(PyObject* o) {
  if (o == nullptr || !PyBool_Check(o)) return false;
  raise_type_mismatch(o, "int");
  return true;
}

template <class T>
struct Loader<CountArg<T>> {
  bool load(PyObject* o) {
    if (refuse_bool_count(o)) return false;
    Loader<T> number;
    if (!number.load(o)) return false;
    value.value = number.get();
    return true;
  }
  CountArg<T> get() { return value; }
  CountArg<T> value;
};

}  // namespace verided::py
