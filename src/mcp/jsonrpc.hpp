// The JSON-RPC 2.0 records of the MCP client: the request id, the request and the response
// it writes and reads, and the `initialize` parameters. Reading is strict: a member the
// record does not know, or one given twice, refuses the whole record. Plain values and pure
// functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/error.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "mcp/mcp_error.hpp"

namespace verided::mcp {

// A request id: a number or a text; the text "1" and the number 1 differ.
using JsonRpcId = std::variant<std::int64_t, std::string>;

core::json::Json id_to_json(const JsonRpcId& id);
// The id rule: an integer within the signed 64-bit range, else a string; anything else
// fails with "data did not match any variant of untagged enum JsonRpcId".
Result<JsonRpcId, std::string> id_from_json(const core::json::Json& value);

struct JsonRpcRequest {
  std::string method;
  std::optional<core::json::Json> params;
  std::optional<JsonRpcId> id;  // none: a notification
};

// {"jsonrpc":"2.0","method":...,"params":... (when present),"id":... (when present)}.
std::string encode_request(const JsonRpcRequest& request);

// A request as a server reads it: the protocol version text kept as sent (not checked).
struct IncomingRequest {
  std::string jsonrpc;
  JsonRpcRequest request;
};

// Reads a request from text: an object with "jsonrpc" and "method" (strings, required),
// "params" and "id" (null reads as absent), nothing else and nothing twice; or the array
// form [jsonrpc, method, params?, id?]. A missing "jsonrpc" is reported before a missing
// "method".
Result<IncomingRequest, core::json::Error> decode_request(std::string_view text);

// Whether a reading failed only because the text nests deeper than the reader allows.
bool nests_too_deep(const core::json::Error& error);

// The method and id of a message read from its top level alone (the deep part never
// built): each none when absent, when the text is no JSON object, or when it is no string
// (the method) or no valid id.
struct RequestHead {
  std::optional<std::string> method;
  std::optional<JsonRpcId> id;
};
RequestHead read_request_head(std::string_view text);

struct JsonRpcResponse {
  std::string jsonrpc = "2.0";
  std::optional<JsonRpcId> id;
  std::optional<core::json::Json> result;
  std::optional<JsonRpcError> error;

  static JsonRpcResponse success(std::optional<JsonRpcId> id, core::json::Json result);
  static JsonRpcResponse failure(std::optional<JsonRpcId> id, JsonRpcError error);
};

std::string encode_response(const JsonRpcResponse& response);

// The answer to a request text that `decode_request` refused with `error`: a text that nests
// too deep is answered under its own id (read from its top level) with -32600 naming the
// nesting limit, so that the client waiting for that id hears why; anything else is the
// parse error under a null id.
JsonRpcResponse undecodable_request_reply(std::string_view text, const core::json::Error& error);
std::string encode_error(const JsonRpcError& error);
// Reads a response from text: an object with "jsonrpc" (required), "id", "result" and
// "error" (null reads as absent), nothing else, nothing after it but white space.
Result<JsonRpcResponse, core::json::Error> decode_response(std::string_view text);
Result<JsonRpcError, core::json::Error> decode_error(std::string_view text);
// The same rules over a value already parsed (a reply the server core routes).
Result<JsonRpcResponse, core::json::Error> decode_response_value(const core::json::Json& value);

// The client's identity in the handshake.
inline constexpr std::string_view kClientName = "verided-mcp";
inline constexpr std::string_view kClientVersion = "4.47.2";

// {"capabilities":...,"clientInfo":{"name","version"},"protocolVersion":...}, capabilities
// only when given.
core::json::Json initialize_params(std::string_view protocol_version,
                                   std::optional<core::json::Json> capabilities, std::string_view name,
                                   std::string_view version);

}  // namespace verided::mcp
