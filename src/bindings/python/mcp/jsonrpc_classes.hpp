// The JSON-RPC 2.0 value classes: the request identifier, the error object, the request
// (notifications included) and the response, each holding one library record by value.
// Immutable once made; equality by value; only the identifier hashes.
#pragma once

#include <string>

#include "bindings/python/frame/class_builder.hpp"
#include "bindings/python/frame/errors.hpp"
#include "core/result.hpp"
#include "mcp/jsonrpc.hpp"

namespace verided::py::mcp_bindings {

struct PyJsonRpcId {
  ::verided::mcp::JsonRpcId id;
  friend bool operator==(const PyJsonRpcId&, const PyJsonRpcId&) = default;
};

struct PyJsonRpcError {
  ::verided::mcp::JsonRpcError record;
  friend bool operator==(const PyJsonRpcError&, const PyJsonRpcError&) = default;
};

struct PyJsonRpcRequest {
  std::string jsonrpc = "2.0";  // kept as read; the constructors write "2.0"
  ::verided::mcp::JsonRpcRequest request;
};

struct PyJsonRpcResponse {
  ::verided::mcp::JsonRpcResponse record;
};

// The request's JSON text with its own version text.
std::string request_text(const PyJsonRpcRequest& request);

// The identifier argument of the request and response constructors: a JsonRpcId, an
// integer in the signed 64-bit range or a str; ValueError "id must be int, str, or
// JsonRpcId" for anything else.
Result<::verided::mcp::JsonRpcId, ErrorValue> extract_jsonrpc_id(PyObject* value);

}  // namespace verided::py::mcp_bindings

VERIDED_PY_CLASS(verided::py::mcp_bindings::PyJsonRpcId);
VERIDED_PY_CLASS(verided::py::mcp_bindings::PyJsonRpcError);
VERIDED_PY_CLASS(verided::py::mcp_bindings::PyJsonRpcRequest);
VERIDED_PY_CLASS(verided::py::mcp_bindings::PyJsonRpcResponse);
