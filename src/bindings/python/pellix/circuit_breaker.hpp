// The values behind the Python classes `CircuitBreakerConfig` and `CircuitBreakerRegistry`:
// one breaker configuration, and a shared handle on the agent layer's per-agent breaker
// registry, whose own locks order concurrent callers.
//
// Thread safety: the PyClass definitions require the interpreter lock.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/trust/circuit_breaker.hpp"

namespace verided::py::pellix {

struct PyCircuitBreakerConfig {
  ::verided::pellix::trust::CircuitBreakerConfig config;
};

struct PyCircuitBreakerRegistry {
  std::shared_ptr<::verided::pellix::trust::CircuitBreakerRegistry> registry;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyCircuitBreakerConfig);
VERIDED_PY_CLASS(verided::py::pellix::PyCircuitBreakerRegistry);
