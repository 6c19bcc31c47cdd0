// IsolationForest as an own-state class: the forest configuration, fixed at construction and
// read without the lock, and the fitted forest in a FittedSlot.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/ensemble/isolation.hpp"

namespace verided::py::ml {

struct PyIsolationForest {
  ::verided::ml::ensemble::IsolationForestConfig config;
  FittedSlot<::verided::ml::ensemble::FittedIsolationForest> fitted;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyIsolationForest);
