// The value behind the Python class `InMemoryMessageBus`: a shared handle on the agent
// layer's in-memory bus, which an `A2AProtocol` built on the bus shares, and the object's
// own runtime. Every operation borrows the object shared and runs with the interpreter
// lock released; payloads and messages are converted with it held.
//
// Thread safety: the PyClass definition and `agent_message_to_py_dict` require the
// interpreter lock; the bus serialises its own operations.
#pragma once

#include <memory>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "pellix/a2a/messaging.hpp"

namespace verided::py::pellix {

struct PyInMemoryMessageBus {
  std::shared_ptr<::verided::pellix::a2a::InMemoryMessageBus> bus;
  GuardedRuntime runtime;
};

// The Python form of a message: a new dict with "id", "from_agent", "to_agent",
// "timestamp", "payload" (as `json.loads` reads the payload's compact text) and, only when
// present, "correlation_id". Null with the error pending on failure.
PyRef agent_message_to_py_dict(const ::verided::pellix::a2a::AgentMessage& message);

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyInMemoryMessageBus);
