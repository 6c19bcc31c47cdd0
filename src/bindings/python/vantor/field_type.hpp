// FieldType and FieldDef: the Python face of a model field's column type and of a copy of
// one field definition. Both are immutable values holding their own copy; a getter that
// returns another class's object builds a new one each time.
//
// Thread safety: the PyClass definitions require the interpreter lock; the values are
// immutable and may be shared freely.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::py::vantor {

struct PyFieldType {
  verided::vantor::model::FieldType type;
};

struct PyFieldDef {
  verided::vantor::model::FieldDef field;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyFieldType);
VERIDED_PY_CLASS(verided::py::vantor::PyFieldDef);
