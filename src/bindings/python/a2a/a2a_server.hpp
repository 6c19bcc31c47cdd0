// The Python A2AService: a local agent-to-agent service whose message handler (and,
// optionally, authenticator) is a Python callable, built around the native protocol
// service and handed to the server with `Velder.set_a2a_service`.
//
// The handler runs on the blocking pool under the interpreter lock, never on a runtime
// worker; it gets a new A2AMessage and a read-only context, and must return an A2AMessage
// or an A2ATask. Whatever else happens in a callback (an exception, another return type, a
// coroutine) becomes a fixed protocol error: its own text never reaches the remote caller.
// The operator sees a handler's failure on the Python logger `verided.a2a` instead: the
// exception with its traceback, or the type of the unsupported result.
//
// Immutable after construction; the native service is shared by reference count.
#pragma once

#include <memory>

#include "a2a/agent_service.hpp"
#include "bindings/python/frame/class_builder.hpp"

namespace verided::py::a2a {

struct PyA2AService {
  std::shared_ptr<const verided::a2a::AgentService> service;
  verided::a2a::A2AAuthorizationPolicy policy = verided::a2a::A2AAuthorizationPolicy::DenyAll;
  bool auth_enforced = false;
};

}  // namespace verided::py::a2a

VERIDED_PY_CLASS(verided::py::a2a::PyA2AService);
