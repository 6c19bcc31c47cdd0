// KNeighborsClassifier, KNeighborsRegressor, RadiusNeighborsClassifier and
// RadiusNeighborsRegressor: each its library configuration, read without the lock, and its
// own fitted neighbour model in a FittedSlot.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/neighbors/knn.hpp"

namespace verided::py::ml {

// Pairs a configuration with the slot for its model. Slot defaults to FittedSlot, and the
// classifiers pass LabelledSlot to keep class labels as well. The factories in the .cpp use brace
// initialisation, so the order of the two members matters.
template <class Config, class Fitted, template <class> class Slot = FittedSlot>
struct NeighborObject {
  // Set when the object is made; the fit and the parameter report read it through a const
  // reference.
  Config config;
  Slot<Fitted> fitted;
};

using PyKNeighborsClassifier = NeighborObject<::verided::ml::neighbors::KNeighborsConfig,
                                              ::verided::ml::neighbors::FittedKNeighborsClassifier, LabelledSlot>;
using PyKNeighborsRegressor =
    NeighborObject<::verided::ml::neighbors::KNeighborsConfig, ::verided::ml::neighbors::FittedKNeighborsRegressor>;
using PyRadiusNeighborsClassifier =
    NeighborObject<::verided::ml::neighbors::RadiusNeighborsConfig,
                   ::verided::ml::neighbors::FittedRadiusNeighborsClassifier, LabelledSlot>;
using PyRadiusNeighborsRegressor = NeighborObject<::verided::ml::neighbors::RadiusNeighborsConfig,
                                                  ::verided::ml::neighbors::FittedRadiusNeighborsRegressor>;

}  // namespace verided::py::ml

// These lines stand outside the namespace with fully qualified names. Each class listed has its
// PyClass define() in neighbor_classes.cpp.
VERIDED_PY_CLASS(verided::py::ml::PyKNeighborsClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyKNeighborsRegressor);
VERIDED_PY_CLASS(verided::py::ml::PyRadiusNeighborsClassifier);
VERIDED_PY_CLASS(verided::py::ml::PyRadiusNeighborsRegressor);
