/*
 * Publishes a fixed capability answer, false here, as a Python module function, so callers can ask
 * before they try to construct an engine. The C++ function is a template argument, so it needs a
 * compile-time address.
 */
#include "bindings/python/align_serving/align_serving_functions.hpp"

#include "bindings/python/frame/module_ops.hpp"

namespace verided::py::align_serving {

namespace {

bool backend_available() { return false; }  // no local-inference backend is built in

}  // namespace

PyMethodDef* align_backend_available() {
  return function_def<&backend_available>(
      "align_backend_available",
      "Returns `True` iff this wheel was built with the real llama.cpp backend.\n"
      "\n"
      "When it is False, the `InferenceEngine()` constructor fails closed with a typed error\n"
      "rather than serving fake tokens, so a consumer can check the capability before serving.");
}

}  // namespace verided::py::align_serving
