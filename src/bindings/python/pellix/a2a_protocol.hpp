// The value behind the Python class `A2AProtocol`: second handles on the registry of an
// `AgentRegistry` and the bus of an `InMemoryMessageBus` (so all three objects see the same
// cards and queues) and a runtime of its own on which every bus operation runs.
//
// Thread safety: the PyClass definition requires the interpreter lock; registry and bus
// serialise their own operations.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "pellix/a2a/agent_registry.hpp"
#include "pellix/a2a/messaging.hpp"

namespace verided::py::pellix {

struct PyA2AProtocol {
  std::shared_ptr<::verided::pellix::a2a::AgentRegistry> registry;
  std::shared_ptr<::verided::pellix::a2a::InMemoryMessageBus> bus;
  GuardedRuntime runtime;
};

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyA2AProtocol);
