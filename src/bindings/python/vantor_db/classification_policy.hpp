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

namespace verided::py::vantor_db {

struct PyDataClassificationPolicy {
  vantor::classification::DataClassificationPolicy policy;
};

struct PyClassificationMigrationWindow {
  vantor::classification::MigrationWindow window;
};

}  // namespace verided::py::vantor_db

VERIDED_PY_CLASS(verided::py::vantor_db::PyDataClassificationPolicy);
VERIDED_PY_CLASS(verided::py::vantor_db::PyClassificationMigrationWindow);
