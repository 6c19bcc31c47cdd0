// GaussianMixture and GraphicalLasso as own-state classes: the library configuration, fixed
// at construction and read without the lock, and the fitted result in a FittedSlot.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/misc/covariance.hpp"
#include "ml/misc/gmm.hpp"

namespace verided::py::ml {

struct PyGaussianMixture {
  ::verided::ml::misc::GaussianMixtureConfig config;
  FittedSlot<::verided::ml::misc::FittedGaussianMixture> fitted;
};

struct PyGraphicalLasso {
  ::verided::ml::misc::GraphicalLassoConfig config;
  FittedSlot<::verided::ml::misc::FittedGraphicalLasso> fitted;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyGaussianMixture);
VERIDED_PY_CLASS(verided::py::ml::PyGraphicalLasso);
