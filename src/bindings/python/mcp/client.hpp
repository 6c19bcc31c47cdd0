// The Python MCP client: one library client over the transport taken out of an
// McpTransport handle, driven on the MCP client area's shared runtime. Blocking methods
// release the interpreter lock for the whole exchange; each `_async` twin converts its
// arguments at once and hands the exchange to `asyncio.to_thread` as a callable that owns
// its own references to the client and the runtime, so it outlives the Python object.
#pragma once

#include <memory>

#include "async/runtime.hpp"
#include "bindings/python/frame/class_builder.hpp"
#include "mcp/client.hpp"

namespace verided::py::mcp_bindings {

struct PyMcpClient {
  std::shared_ptr<::verided::mcp::McpClient> client;
  std::shared_ptr<::verided::async::Runtime> runtime;
};

}  // namespace verided::py::mcp_bindings

VERIDED_PY_CLASS(verided::py::mcp_bindings::PyMcpClient);
