// FieldType and FieldDef: the Python face of a model field's column type and of a copy of
// one field definition. Both are immutable values holding their own copy; a getter that
// returns another class's object builds a new one each time.
//
// Thread safety: the PyClass definitions require the interpreter lock; the values are
// immutable and may be shared freely.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::py::vantor_db {

struct PyFieldType {
  vantor::model::FieldType type;
};

struct PyFieldDef {
  vantor::model::FieldDef field;
};

}  // namespace verided::py::vantor_db

VERIDED_PY_CLASS(verided::py::vantor_db::PyFieldType);
VERIDED_PY_CLASS(verided::py::vantor_db::PyFieldDef);
