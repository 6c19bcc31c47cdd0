// MeanShift, LedoitWolf and MinCovDet (a configuration read without the lock and a fitted
// record in a FittedSlot), and the stateless GroupKFold splitter.
#pragma once

#include <cstddef>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/cluster/meanshift.hpp"
#include "ml/misc/covariance.hpp"

namespace verided::py::ml {

struct PyMeanShift {
  ::verided::ml::cluster::MeanShift config;
  FittedSlot<::verided::ml::cluster::FittedMeanShift> fitted;
};
struct PyLedoitWolf {
  ::verided::ml::misc::LedoitWolfConfig config;
  FittedSlot<::verided::ml::misc::FittedLedoitWolf> fitted;
};
struct PyMinCovDet {
  ::verided::ml::misc::MinCovDetConfig config;
  FittedSlot<::verided::ml::misc::FittedMinCovDet> fitted;
};
struct PyGroupKFold {
  std::size_t n_splits = 5;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyMeanShift);
VERIDED_PY_CLASS(verided::py::ml::PyLedoitWolf);
VERIDED_PY_CLASS(verided::py::ml::PyMinCovDet);
VERIDED_PY_CLASS(verided::py::ml::PyGroupKFold);
