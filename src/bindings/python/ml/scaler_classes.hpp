// The four column scalers as own-state classes: the configuration, fixed at construction and
// read without the lock (the pipeline-step reader reads StandardScaler's), and the fitted
// scaler in a FittedSlot.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/preprocessing/scalers.hpp"

namespace verided::py::ml {

template <class Config, class Fitted>
struct ScalerObject {
  Config config;
  FittedSlot<Fitted> fitted;
};

namespace scaling = ::verided::ml::preprocessing;
using PyStandardScaler = ScalerObject<scaling::StandardScaler, scaling::FittedStandardScaler>;
using PyRobustScaler = ScalerObject<scaling::RobustScaler, scaling::FittedRobustScaler>;
using PyMaxAbsScaler = ScalerObject<scaling::MaxAbsScaler, scaling::FittedMaxAbsScaler>;
using PyMinMaxScaler = ScalerObject<scaling::MinMaxScaler, scaling::FittedMinMaxScaler>;

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyStandardScaler);
VERIDED_PY_CLASS(verided::py::ml::PyRobustScaler);
VERIDED_PY_CLASS(verided::py::ml::PyMaxAbsScaler);
VERIDED_PY_CLASS(verided::py::ml::PyMinMaxScaler);
