// `WriteScope`, the scoping a caller declares for a row written through the express
// `*_scoped` methods: the owning tenant and the row's declared classification, both
// optional and fixed at construction. A future dimension extends this class, not the
// methods that take it.
//
// Thread safety: the PyClass definition and conversions require the interpreter lock; the
// object is immutable.
#pragma once

#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/error.hpp"

namespace verided::py::vantor {

struct PyWriteScope {
  std::optional<std::string> tenant_id;
  std::optional<verided::vantor::DataClassification> classification;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyWriteScope);
