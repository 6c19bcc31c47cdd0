// RequiredFieldUnavailableReason: why a required-field read refused a field. Its six
// members are created once per process and shared, so the `reason` of a refusal exception
// is the very object the class attribute of the same name returns. Immutable.
//
// Thread safety: the PyClass definition and the member lookups require the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/error.hpp"

namespace verided::py::vantor {

struct PyRequiredFieldReason {
  explicit PyRequiredFieldReason(verided::vantor::RequiredFieldUnavailableReason r) : reason(r) {}
  verided::vantor::RequiredFieldUnavailableReason reason;
};

// The shared member of reason number 0 to 5 (a new reference), or null with an error pending.
PyObject* required_field_reason_member(int reason);

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyRequiredFieldReason);
