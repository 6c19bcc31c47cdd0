// VelderAsgiEngine: the native side of the package's ASGI application. Built once from a
// `Velder`, which it consumes as `start()` does, it keeps the application's router (every
// route with the full middleware, authentication and governance stack) and a share of the
// application's runtime. `dispatch` runs one ASGI `http` request through that router with
// the interpreter lock released and returns the messages to send.
//
// Thread safety: the engine never changes after construction; any number of threads may
// dispatch at once (each request only reads the shared router).
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "velder/router.hpp"

namespace verided::py::velder_server {

struct PyVelderAsgiEngine {
  std::shared_ptr<const velder::Router> router;
  GuardedRuntime runtime;
};

}  // namespace verided::py::velder_server

VERIDED_PY_CLASS(verided::py::velder_server::PyVelderAsgiEngine);
