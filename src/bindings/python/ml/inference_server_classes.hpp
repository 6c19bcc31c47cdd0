// InferenceServer: the engine's model server, fitted models served by name with a prediction
// cache and latency figures. The server synchronises itself, so the object has no lock of
// its own and every method takes only a shared borrow. Fits run under the interpreter lock;
// the server's own calls run with it released, since a served Python model takes it while
// the server holds a shard of its model map.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "ml/engine/inference.hpp"

namespace verided::py::ml {

struct PyInferenceServer {
  std::unique_ptr<::verided::ml::engine::InferenceServer> server;
};

}  // namespace verided::py::ml

VERIDED_PY_CLASS(verided::py::ml::PyInferenceServer);
