// The values behind the Python classes `LlmClient` and `ToolCallRequest`. An LlmClient
// object holds one shared client core, never changed after construction, so every member
// borrows it shared; agents built on it receive the same core, and with it the same mock
// provider, queue, script and counters. A client built with a governance pair also holds
// the interceptor that an agent without a pair of its own adopts.
//
// Thread safety: the PyClass definitions and conversions require the interpreter lock.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <vector>

#include "bindings/python/frame/class_builder.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/llm/client_error.hpp"
#include "pellix/llm/conversation.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::py::pellix {

namespace executor = ::verided::pellix::executor;
namespace llm = ::verided::pellix::llm;

struct PyLlmClient {
  std::shared_ptr<const ::verided::pellix::llm::LlmClient> core;
  executor::InterceptorHandle interceptor;
};

struct PyToolCallRequest {
  ::verided::pellix::llm::ToolCallRequest request;
};

// The Python exception of a client error, by its kind (LlmError and its subclasses, or
// ValueError for the per-request governance refusal), carrying the error's own message.
ErrorValue llm_client_error_to_py(const ::verided::pellix::llm::LlmClientError& error);

// RuntimeError "failed to create LLM client from env: {}".
ErrorValue from_env_failure(const ::verided::pellix::llm::LlmClientError& error);

// A client core built from the environment with the transport mark cleared: whoever calls
// this has already put the construction to the governance posture.
std::expected<::verided::pellix::llm::LlmClient, ::verided::pellix::llm::LlmClientError> checked_env_client();

// The tool-call requests of a sequence of ToolCallRequest objects (subclasses accepted), or
// nothing with the TypeError of the first element that is none pending; a str is refused.
std::optional<std::vector<::verided::pellix::llm::ToolCallRequest>> extract_tool_call_requests(PyObject* object);

}  // namespace verided::py::pellix

VERIDED_PY_CLASS(verided::py::pellix::PyLlmClient);
VERIDED_PY_CLASS(verided::py::pellix::PyToolCallRequest);
