// The module functions data_profile (a column-by-column summary of a matrix, as a dict) and
// device (the compute device that ML work resolves to, honouring the thread's pin).
// Everything here requires the interpreter lock.
#pragma once

#include <Python.h>

namespace verided::py::ml {

PyMethodDef* data_profile_def();
PyMethodDef* device_def();

}  // namespace verided::py::ml
