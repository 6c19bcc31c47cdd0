// FeatureStore: the engine's versioned feature store, in memory or under a directory. The
// engine storage locks its own state, so the object needs only shared borrows.
#pragma once

#include "bindings/python/frame/class_builder.hpp"
#include "ml/engine/feature_store.hpp"

namespace verided::py::ml {

struct PyFeatureStore {
  ::verided::ml::engine::FeatureStore store;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyFeatureStore);
