// KMeans: the k-means configuration read without the lock and its fitted result in a
// FittedSlot.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/cluster/kmeans.hpp"

namespace verided::py::ml {

struct PyKMeans {
  ::verided::ml::cluster::KMeans config;
  FittedSlot<::verided::ml::cluster::FittedKMeans> fitted;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyKMeans);
