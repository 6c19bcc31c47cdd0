#include "bindings/python/align_serving/align_serving_functions.hpp"

#include "bindings/python/frame/module_ops.hpp"

namespace verided::py::align_serving {

namespace {

bool backend_available() { return false; }  // no local-inference backend is built in

}  // namespace

PyMethodDef* align_backend_available() {
  return function_def<&backend_available>(
      "align_backend_available",
      "True exactly when this build carries the real local-inference backend. When it is\n"
      "False, the `InferenceEngine()` constructor refuses with a typed error rather than\n"
      "serving fake tokens, so a consumer can test the capability before serving.");
}

}  // namespace verided::py::align_serving
