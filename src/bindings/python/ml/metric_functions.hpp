// The module-level metric functions and train_test_split: numpy views in, the library's
// metric or split out, its MlError as RuntimeError. Everything here requires the
// interpreter lock.
#pragma once

#include <Python.h>

#include <span>

#include "bindings/python/frame/registration.hpp"

namespace verided::py::ml {

// The twenty-five metric functions, in the registration order of the ML area.
std::span<const Provided> metric_function_entries();

PyMethodDef* train_test_split_def();

}  // namespace verided::py::ml
