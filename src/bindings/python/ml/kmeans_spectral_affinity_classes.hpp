// MiniBatchKMeans, SpectralClustering and AffinityPropagation: clustering classes whose
// configuration is fixed at construction and read without the lock, and whose fitted record
// sits in a FittedSlot.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/exception_type.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/cluster/affinity_propagation.hpp"
#include "ml/cluster/kmeans.hpp"
#include "ml/cluster/spectral.hpp"

namespace verided::py::ml {

// The warning category of a clustering fit that stopped at its iteration limit without
// converging (a UserWarning, as warning categories of numerical libraries are).
extern const ExceptionType kConvergenceWarning;

struct PyMiniBatchKMeans {
  ::verided::ml::cluster::MiniBatchKMeans config;
  FittedSlot<::verided::ml::cluster::FittedKMeans> fitted;
};
struct PySpectralClustering {
  ::verided::ml::cluster::SpectralClustering config;
  FittedSlot<::verided::ml::cluster::FittedSpectralClustering> fitted;
};
struct PyAffinityPropagation {
  ::verided::ml::cluster::AffinityPropagation config;
  FittedSlot<::verided::ml::cluster::FittedAffinityPropagation> fitted;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyMiniBatchKMeans);
VERIDED_PY_CLASS(verided::py::ml::PySpectralClustering);
VERIDED_PY_CLASS(verided::py::ml::PyAffinityPropagation);
