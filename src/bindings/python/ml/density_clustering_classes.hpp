// DBSCAN, HDBSCAN, OPTICS, AgglomerativeClustering and Birch: each its clusterer's
// configuration, read without the lock, and the whole result of its last fit in a
// FittedSlot; only the labels reach Python.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/cluster/agglomerative.hpp"
#include "ml/cluster/birch.hpp"
#include "ml/cluster/dbscan.hpp"
#include "ml/cluster/hdbscan.hpp"
#include "ml/cluster/optics.hpp"

namespace verided::py::ml {

template <class Config, class Fitted>
struct ClustererObject {
  Config config;
  FittedSlot<Fitted> fitted;
};

using PyDBSCAN = ClustererObject<::verided::ml::cluster::DBSCAN, ::verided::ml::cluster::FittedDBSCAN>;
using PyHDBSCAN = ClustererObject<::verided::ml::cluster::HDBSCAN, ::verided::ml::cluster::FittedHDBSCAN>;
using PyOPTICS = ClustererObject<::verided::ml::cluster::OPTICS, ::verided::ml::cluster::FittedOPTICS>;
using PyAgglomerativeClustering = ClustererObject<::verided::ml::cluster::AgglomerativeClustering,
                                                  ::verided::ml::cluster::FittedAgglomerativeClustering>;
using PyBirch = ClustererObject<::verided::ml::cluster::Birch, ::verided::ml::cluster::FittedBirch>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyDBSCAN);
VERIDED_PY_CLASS(verided::py::ml::PyHDBSCAN);
VERIDED_PY_CLASS(verided::py::ml::PyOPTICS);
VERIDED_PY_CLASS(verided::py::ml::PyAgglomerativeClustering);
VERIDED_PY_CLASS(verided::py::ml::PyBirch);
