// The Python A2AClient: the agent-to-agent client of one remote agent (its base URL, the
// card URL derived from it, the credential and extensions it sends, the two private-network
// switches) and an asynchronous runtime of its own. Every method that talks to the agent
// converts its arguments, releases the interpreter lock, runs the operation to completion
// on that runtime through the blocking bridge (a helper thread when called from inside
// another runtime) and converts the outcome. Immutable; any number of calls may overlap.
#pragma once

#include <memory>
#include <string>

#include "a2a/client.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/guarded_runtime.hpp"

namespace verided::py::a2a {

// The runtime is declared first so that it is released last, after the client.
struct PyA2AClient {
  GuardedRuntime runtime;
  std::shared_ptr<const verided::a2a::A2AClient> client;
  url::Url base_url;
  std::string card_url;
};

}  // namespace verided::py::a2a

VERIDED_PY_CLASS(verided::py::a2a::PyA2AClient);
