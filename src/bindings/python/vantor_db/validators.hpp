// The field validators of the database bindings (`UuidValidator`, `PhoneValidator`,
// `EmailValidator`, `UrlValidator`, `RangeValidator`), the `FieldValidationError` they
// return instead of raising, the declarative `CrossFieldRule`, and `StrictMode`, the
// caller-invoked pre-flight check of a write against a model definition.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock;
// the objects are immutable, and the strict-mode switch is one process-wide atomic flag.
#pragma once

#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/model/field_validators.hpp"

namespace verided::py::vantor_db {

struct PyFieldValidationError {
  vantor::model::FieldValidationError error;
};

struct PyUuidValidator {
  vantor::model::UuidValidator validator;
};
struct PyPhoneValidator {
  vantor::model::PhoneValidator validator;
};
struct PyEmailValidator {
  vantor::model::EmailValidator validator;
};
struct PyUrlValidator {
  vantor::model::UrlValidator validator;
};
struct PyRangeValidator {
  vantor::model::RangeValidator validator;
};

struct PyCrossFieldRule {
  std::string field_a;
  std::string field_b;
  std::string comparison;
  std::string message;
};

// No instances: a namespace of static methods.
struct PyStrictMode {};

}  // namespace verided::py::vantor_db

VERIDED_PY_CLASS(verided::py::vantor_db::PyFieldValidationError);
VERIDED_PY_CLASS(verided::py::vantor_db::PyUuidValidator);
VERIDED_PY_CLASS(verided::py::vantor_db::PyPhoneValidator);
VERIDED_PY_CLASS(verided::py::vantor_db::PyEmailValidator);
VERIDED_PY_CLASS(verided::py::vantor_db::PyUrlValidator);
VERIDED_PY_CLASS(verided::py::vantor_db::PyRangeValidator);
VERIDED_PY_CLASS(verided::py::vantor_db::PyCrossFieldRule);
VERIDED_PY_CLASS(verided::py::vantor_db::PyStrictMode);
