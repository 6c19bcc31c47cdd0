// `ModelRetentionPolicy`, a model's retention limits as an immutable record, and
// `DataRetentionEnforcer`, the ordered field-pattern policies that answer which action a
// field's data calls for at a given age. Neither touches a database.
//
// Thread safety: the PyClass definitions and every method require the interpreter lock;
// `add_policy` takes the enforcer exclusively, the readers share it.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/retention.hpp"

namespace verided::py::vantor {

struct PyModelRetentionPolicy {
  verided::vantor::retention::ModelRetentionPolicy policy;
};

struct PyDataRetentionEnforcer {
  verided::vantor::retention::DataRetentionEnforcer enforcer;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyModelRetentionPolicy);
VERIDED_PY_CLASS(verided::py::vantor::PyDataRetentionEnforcer);
