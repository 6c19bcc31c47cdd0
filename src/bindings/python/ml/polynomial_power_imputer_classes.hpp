// PolynomialFeatures, PowerTransformer and IterativeImputer as own-state transformer
// classes: the configuration, fixed at construction and read without the lock, and the
// fitted transformer in a FittedSlot.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/preprocessing/iterative_imputer.hpp"
#include "ml/preprocessing/transforms.hpp"

namespace verided::py::ml {

struct PyPolynomialFeatures {
  ::verided::ml::preprocessing::PolynomialFeatures config;
  FittedSlot<::verided::ml::preprocessing::FittedPolynomialFeatures> fitted;
};
struct PyPowerTransformer {
  ::verided::ml::preprocessing::PowerTransformer config;
  FittedSlot<::verided::ml::preprocessing::FittedPowerTransformer> fitted;
};
struct PyIterativeImputer {
  ::verided::ml::preprocessing::IterativeImputer config;
  FittedSlot<::verided::ml::preprocessing::FittedIterativeImputer> fitted;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyPolynomialFeatures);
VERIDED_PY_CLASS(verided::py::ml::PyPowerTransformer);
VERIDED_PY_CLASS(verided::py::ml::PyIterativeImputer);
