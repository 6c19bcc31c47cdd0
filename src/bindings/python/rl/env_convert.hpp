// Conversions between Python objects and the reinforcement-learning values: spaces to their
// dict form, Python objects to SpaceValue and back, InfoMap to a dict, RlError to the Python
// exception it maps to. Requires the interpreter lock.
#pragma once

#include <Python.h>

#include <expected>

#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "rl/rl_error.hpp"
#include "rl/space.hpp"

namespace verided::py::rl {

template <class T>
using Made = std::expected<T, ErrorValue>;

// ValueError with the bare message for environment and space errors, RuntimeError with the
// rendered text otherwise.
ErrorValue rl_error(const verided::rl::RlError& error);

PyRef space_to_python(const verided::rl::Space& space);
// An unsigned integer gives Discrete, a non-str sequence of floats a one-dimensional Box;
// else ValueError "expected int (discrete) or list[float] (box), got {type}".
Made<verided::rl::SpaceValue> value_from_python(PyObject* object);
Made<PyRef> value_to_python(const verided::rl::SpaceValue& value);
PyRef info_to_python(const verided::rl::InfoMap& info);

}  // namespace verided::py::rl
