// The values behind the Python classes `TaodConfig` and `TaodRunner`. A TaodConfig object
// holds one executor configuration and never changes. A TaodRunner holds its own copy of
// it, a reference to its Agent object, the optional governance interceptor and a handle
// to the one runtime every think-act-observe-decide run from Python shares. Each run
// builds a fresh executor runner over the agent's client and tools and a memory of its own.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "async/runtime.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/py_ref.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/executor/taod_config.hpp"
#include "pellix/executor/taod_result.hpp"
#include "pellix/executor/taod_runner.hpp"

namespace verided::pellix::agents {
class Agent;
}  // namespace verided::pellix::agents

namespace verided::py::pellix {

struct PyTaodConfig {
  ::verided::pellix::executor::TaodConfig config;
};

struct PyTaodRunner {
  ::verided::pellix::executor::TaodConfig config;
  PyRef agent;  // an Agent object
  std::shared_ptr<::verided::async::Runtime> runtime;
  ::verided::pellix::executor::InterceptorHandle interceptor;
};

// The Agent object a runner-like constructor named `site` was given: the argument itself
// when it is an Agent, else its `rust_agent` attribute when that is one; TypeError
// otherwise (an attribute lookup failing other than with AttributeError passes through).
std::expected<PyRef, ErrorValue> resolve_agent(PyObject* argument, std::string_view site);

// The executor's blocking run of `goal` on `runtime`, with the interpreter lock released,
// and the output schema of `agent` (when it has one) held on its answer as Agent.run holds
// it; RuntimeError "{failure_prefix}{error}" when the run fails, else the result dict
// (response, iterations, tool_calls_made, token counts, duration_ms, finish_reason).
std::expected<PyRef, ErrorValue> run_to_result_dict(::verided::async::Runtime& runtime,
                                                    ::verided::pellix::executor::TaodRunner runner, std::string goal,
                                                    std::string_view failure_prefix,
                                                    std::shared_ptr<const ::verided::pellix::agents::Agent> agent);

// The streaming roads cannot hold an output schema on an answer they have already sent as
// it came: ValueError naming `site` for an agent that has one.
std::expected<void, ErrorValue> refuse_schema_stream(const ::verided::pellix::agents::Agent& agent,
                                                     std::string_view site);

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyTaodConfig);
VERIDED_PY_CLASS(verided::py::pellix::PyTaodRunner);
