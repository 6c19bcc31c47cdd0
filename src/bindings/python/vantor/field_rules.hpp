// ValidationLayer, LengthValidator and PatternValidator: checks of field values before a
// database operation. A layer keeps rules per model and field (custom rules call a Python
// callable) and validates a whole record into a list of failures; the two validators test
// one value and return None or a FieldValidationError. Nothing here touches a database,
// and no method releases the interpreter lock.
//
// Thread safety: the PyClass definitions and every method require the interpreter lock;
// the two rule-adding methods borrow the layer exclusively, the others shared.
#pragma once

#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/model/field_validators.hpp"
#include "vantor/model/validation.hpp"

namespace verided::py::vantor {

struct PyValidationLayer {
  verided::vantor::validation::ValidationLayer layer;
};

struct PyLengthValidator {
  verided::vantor::model::LengthValidator validator;
};

// The pattern as written beside the expression compiled from it (RE2, through the shared
// regex helper: no look-around, no back-references).
struct PyPatternValidator {
  std::string pattern;
  verided::vantor::model::PatternValidator validator;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyValidationLayer);
VERIDED_PY_CLASS(verided::py::vantor::PyLengthValidator);
VERIDED_PY_CLASS(verided::py::vantor::PyPatternValidator);
