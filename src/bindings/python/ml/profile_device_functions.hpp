// The module functions data_profile (a column-by-column summary of a matrix, as a dict) and
// device (the compute device that ML work resolves to, honouring the thread's pin).
// Everything here requires the interpreter lock.
#pragma once

#include <Python.h>

#include "bindings/python/frame/py_ref.hpp"
#include "ml/device/device.hpp"

namespace verided::py::ml {

// A resolved device as the dict `device` and `use_device` return (keys in a fixed order);
// null with the error pending.
namespace profile_device_functions {
PyRef device_info_to_dict(const ::verided::ml::device::BackendInfo& info);
}  // namespace profile_device_functions

PyMethodDef* data_profile_def();
PyMethodDef* device_def();

}  // namespace verided::py::ml
