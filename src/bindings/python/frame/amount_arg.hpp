// AmountArg: a number that a control measures against a limit (a cost, an amount, a budget).
// It loads as the float argument does (a float, an int, an object with __float__), except a
// bool: Python counts True as the int 1, and a flag passed where a cost belongs must not stand
// for a cost of 1.0. A bool is refused with the type-mismatch TypeError. Whether the number
// itself can be judged (NaN, infinities, negatives) is the control's own decision. Requires the
// interpreter lock.
#pragma once

#include <Python.h>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/non_bool_number.hpp"

namespace verided::py {

struct AmountArg {
  AmountArg() = default;
  AmountArg(double given) : value(given) {}  // NOLINT: implicit by design, for defaults written as plain numbers
  double value = 0;
  operator double() const { return value; }  // NOLINT: implicit by design
};

template <>
struct Loader<AmountArg> {
  bool load(PyObject* o) { return load_non_bool_number(o, "float", value.value); }
  AmountArg get() { return value; }
  AmountArg value;
};

}  // namespace verided::py
