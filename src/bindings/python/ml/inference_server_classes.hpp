// InferenceServer: the engine's model server, fitted models served by name with a prediction
// cache and latency figures. The server synchronises itself, so the object has no lock of
// its own and every method takes only a shared borrow.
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
