// DictionaryLearning, EmpiricalCovariance and NearestCentroid: configuration fixed at
// construction and read without the lock, the fitted record in a FittedSlot.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/decomposition/sparse_pca.hpp"
#include "ml/misc/covariance.hpp"
#include "ml/neighbors/nearest_centroid.hpp"

namespace verided::py::ml {

struct PyDictionaryLearning {
  ::verided::ml::decomposition::DictionaryLearning config;
  FittedSlot<::verided::ml::decomposition::FittedDictionaryLearning> fitted;
};
struct PyEmpiricalCovariance {
  ::verided::ml::misc::EmpiricalCovarianceConfig config;
  FittedSlot<::verided::ml::misc::FittedEmpiricalCovariance> fitted;
};
struct PyNearestCentroid {
  ::verided::ml::neighbors::NearestCentroidConfig config;
  LabelledSlot<::verided::ml::neighbors::FittedNearestCentroid> fitted;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyDictionaryLearning);
VERIDED_PY_CLASS(verided::py::ml::PyEmpiricalCovariance);
VERIDED_PY_CLASS(verided::py::ml::PyNearestCentroid);
