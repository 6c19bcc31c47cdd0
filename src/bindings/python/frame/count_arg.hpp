// CountArg<T>: an integer that a control measures against a limit (a quantity, a rate, a
// cap such as max_connections). It loads as the integer argument T does, except a bool:
// Python counts True as the int 1, and a flag passed where a count belongs must not stand
// for a count of 1. A bool is refused with the type-mismatch TypeError. The frame's plain
// integer loaders keep taking a bool, since other callers rely on it. Whether the count
// itself stands (zero, a ceiling) is the control's own decision. Requires the interpreter
// lock.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "bindings/python/frame/convert.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/non_bool_number.hpp"

namespace verided::py {

template <class T>
struct CountArg {
  CountArg() = default;
  CountArg(T given) : value(given) {}  // NOLINT: implicit by design, for defaults written as plain numbers
  T value{};
  operator T() const { return value; }  // NOLINT: implicit by design
};

// The refusal of a bool read where a count belongs, for counts read from a dict rather than
// passed as an argument: the TypeError "<name> must be an int, not a bool"; nothing for any
// other object (which the integer reading then judges).
inline std::optional<ErrorValue> bool_count_refusal(PyObject* given, std::string_view name) {
  if (given == nullptr || !PyBool_Check(given)) return std::nullopt;
  return type_error(std::string(name) + " must be an int, not a bool");
}

template <class T>
struct Loader<CountArg<T>> {
  bool load(PyObject* o) { return load_non_bool_number(o, "int", value.value); }
  CountArg<T> get() { return value; }
  CountArg<T> value;
};

}  // namespace verided::py
