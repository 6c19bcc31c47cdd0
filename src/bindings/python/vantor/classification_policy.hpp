// `DataClassificationPolicy`, the Python face of the framework's read-side classification
// policy, and `ClassificationMigrationWindow`, the deprecated, model-scoped opt-in that
// discloses undeclared fields of named models. Both are immutable values: widening a
// window makes a new one.
//
// Thread safety: the PyClass definitions and every method require the interpreter lock;
// the values may be shared freely.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/classification/policy.hpp"

namespace verided::py::vantor {

struct PyDataClassificationPolicy {
  verided::vantor::classification::DataClassificationPolicy policy;
};

struct PyClassificationMigrationWindow {
  verided::vantor::classification::MigrationWindow window;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyDataClassificationPolicy);
VERIDED_PY_CLASS(verided::py::vantor::PyClassificationMigrationWindow);
