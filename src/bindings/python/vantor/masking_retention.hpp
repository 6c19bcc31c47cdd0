// MaskingStrategy, RetentionPolicy and RetentionAction: the small immutable value classes
// that name how a classified value is obscured and how long data is kept. Made only by
// static constructors; equality by value (== and != only), MaskingStrategy also hashable.
//
// Thread safety: the PyClass definitions require the interpreter lock; the values are
// immutable and may be shared freely.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "vantor/classification/masking.hpp"
#include "vantor/retention.hpp"

namespace verided::py::vantor {

struct PyMaskingStrategy {
  verided::vantor::classification::MaskingStrategy strategy = verided::vantor::classification::MaskingStrategy::Redact;
  friend bool operator==(const PyMaskingStrategy&, const PyMaskingStrategy&) = default;
};

struct PyRetentionPolicy {
  verided::vantor::retention::RetentionPolicy policy;
};

struct PyRetentionAction {
  verided::vantor::retention::RetentionAction action = verided::vantor::retention::RetentionAction::Retain;
  friend bool operator==(const PyRetentionAction&, const PyRetentionAction&) = default;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyMaskingStrategy);
VERIDED_PY_CLASS(verided::py::vantor::PyRetentionPolicy);
VERIDED_PY_CLASS(verided::py::vantor::PyRetentionAction);
