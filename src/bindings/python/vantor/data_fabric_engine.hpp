// DataFabricEngine: one Python object over a whole database and its named REST sources.
// It holds the framework's data fabric and a runtime of its own; every method is a
// blocking call on that runtime with the interpreter lock released, and every framework
// operation of one engine (its representation included) runs alone, in arrival order.
// Record, classification, retention and source calls carry the calling Python context's
// caller clearance into the framework for their length.
//
// Thread safety: the PyClass definition requires the interpreter lock. Methods take the
// object by shared borrow, so several Python threads may call one engine at once; the
// fabric's turn serialises them without holding the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "vantor/fabric/data_fabric.hpp"

namespace verided::py::vantor {

struct PyDataFabricEngine {
  // First, so it goes last: the fabric's engine stops its background tasks (their timers
  // live on this runtime) as it closes.
  GuardedRuntime runtime;
  std::shared_ptr<verided::vantor::fabric::DataFabricEngine> fabric;
};

}  // namespace verided::py::vantor

VERIDED_PY_CLASS(verided::py::vantor::PyDataFabricEngine);
