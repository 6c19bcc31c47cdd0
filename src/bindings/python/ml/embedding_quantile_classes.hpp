// TSNE (fit-only embedding) and QuantileTransformer: each its library configuration, read
// without the lock, and its own fitted record in a FittedSlot.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/ml/fitted_slot.hpp"
#include "ml/decomposition/tsne.hpp"
#include "ml/preprocessing/transforms.hpp"

namespace verided::py::ml {

struct PyTSNE {
  ::verided::ml::decomposition::TSNE config;
  FittedSlot<::verided::ml::decomposition::FittedTSNE> fitted;
};

struct PyQuantileTransformer {
  ::verided::ml::preprocessing::QuantileTransformer config;
  FittedSlot<::verided::ml::preprocessing::FittedQuantileTransformer> fitted;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyTSNE);
VERIDED_PY_CLASS(verided::py::ml::PyQuantileTransformer);
