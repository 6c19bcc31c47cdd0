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

namespace verided::py::vantor {

struct PyFieldValidationError {
  verided::vantor::model::FieldValidationError error;
};

struct PyUuidValidator {
  static constexpr const char* kClass = "UuidValidator";
  static constexpr const char* kName = "uuid";
  verided::vantor::model::UuidValidator validator;
};
struct PyPhoneValidator {
  static constexpr const char* kClass = "PhoneValidator";
  static constexpr const char* kName = "phone";
  verided::vantor::model::PhoneValidator validator;
};
struct PyEmailValidator {
  static constexpr const char* kClass = "EmailValidator";
  static constexpr const char* kName = "email";
  verided::vantor::model::EmailValidator validator;
};
struct PyUrlValidator {
  static constexpr const char* kClass = "UrlValidator";
  static constexpr const char* kName = "url";
  verided::vantor::model::UrlValidator validator;
};
struct PyRangeValidator {
  static constexpr const char* kName = "range";
  verided::vantor::model::RangeValidator validator;
};

struct PyCrossFieldRule {
  std::string field_a;
  std::string field_b;
  std::string comparison;
  std::string message;
};

// No instances: a namespace of static methods.
struct PyStrictMode {};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyFieldValidationError);
VERIDED_PY_CLASS(verided::py::vantor::PyUuidValidator);
VERIDED_PY_CLASS(verided::py::vantor::PyPhoneValidator);
VERIDED_PY_CLASS(verided::py::vantor::PyEmailValidator);
VERIDED_PY_CLASS(verided::py::vantor::PyUrlValidator);
VERIDED_PY_CLASS(verided::py::vantor::PyRangeValidator);
VERIDED_PY_CLASS(verided::py::vantor::PyCrossFieldRule);
VERIDED_PY_CLASS(verided::py::vantor::PyStrictMode);
