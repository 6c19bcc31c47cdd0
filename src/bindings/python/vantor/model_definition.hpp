// ModelDefinition: the Python builder of one database-framework model. Its methods change
// the object in place and return None; every identifier a caller names is checked before
// anything changes, so a refused call leaves the object as it was.
//
// Classes and functions that take a model declare their parameter as
// `const PyModelDefinition&`: the frame checks the type (TypeError naming ModelDefinition,
// with the argument's note) and holds a shared borrow for the call ("Already mutably
// borrowed" while a builder method runs). Those that keep the model copy `model`; the copy
// is independent of later changes to the object.
//
// Thread safety: the PyClass definition requires the interpreter lock.
#pragma once

#include <expected>
#include <string_view>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::py::vantor {

struct PyModelDefinition {
  verided::vantor::model::ModelDefinition model;
};

// "any_compat" or "native", exactly; otherwise ValueError "invalid pg_type_mode: " + the
// text quoted + ` (expected "any_compat" or "native")`.
std::expected<verided::vantor::model::PgTypeMode, ErrorValue> parse_pg_type_mode(std::string_view mode);

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyModelDefinition);
