// The Python handle on one MCP client transport (stdio child, streamable HTTP endpoint or
// SSE server) made by the three factory functions, waiting for the one McpClient that takes
// it. The slot is a lock with a poisoned flag: a failure escaping the locked section marks
// it, and the handle then refuses every later user.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "core/poison_mutex.hpp"
#include "core/result.hpp"
#include "mcp/transport.hpp"

namespace verided::py::mcp_bindings {

enum class TransportKind { Stdio, Http, Sse };

struct HeldTransport {
  TransportKind kind;
  std::shared_ptr<::verided::mcp::McpTransport> transport;
  std::string shown_url;  // the endpoint or base, its user information masked; empty for stdio
};

class TransportSlot {
 public:
  explicit TransportSlot(HeldTransport held) : held_(std::optional<HeldTransport>(std::move(held))) {}

  // The representation of the state the slot is in.
  std::string describe();
  // The transport taken out (the slot left consumed); RuntimeError when the slot is
  // poisoned, ValueError when a client already took it.
  Result<std::shared_ptr<::verided::mcp::McpTransport>, ErrorValue> take();

 private:
  core::PoisonMutex<std::optional<HeldTransport>> held_;
};

struct PyMcpTransport {
  std::shared_ptr<TransportSlot> slot;
};

// The module functions `stdio_transport`, `http_transport` and `sse_transport`.
PyMethodDef* stdio_transport_def();
PyMethodDef* http_transport_def();
PyMethodDef* sse_transport_def();

}  // namespace verided::py::mcp_bindings

VERIDED_PY_CLASS(verided::py::mcp_bindings::PyMcpTransport);
