// McpTransport: what the MCP client sends its messages through. A transport carries one
// JSON-RPC message text to the server and returns the reply text; of MCP methods it knows
// only how to answer the requests the server sends while a reply is awaited
// (answer_to_server_request), and it sets no time limit of its own (the client's time-out
// drops an unfinished exchange). Implementations guard their own state; one transport may
// serve several exchanges of one client at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "mcp/mcp_error.hpp"

namespace verided::mcp {

// What the client expects back for a message.
struct OutgoingKind {
  enum class Tag { AwaitsResponse, NoResponse, Unrecognised };
  Tag tag = Tag::Unrecognised;
  core::json::Json id;  // the request's "id" for AwaitsResponse

  static OutgoingKind awaits(core::json::Json id) { return {Tag::AwaitsResponse, std::move(id)}; }
  static OutgoingKind no_response() { return {Tag::NoResponse, {}}; }
  static OutgoingKind unrecognised() { return {Tag::Unrecognised, {}}; }
};

// A request with "method" and "id" awaits a response; "method" alone, or "id" with
// "result" or "error", expects none; anything else is unrecognised.
OutgoingKind classify_outgoing(std::string_view text);

// Whether `text` is the reply to the pending request `id`: an object without "method",
// with "result" or "error", whose "id" equals `id` (same JSON type and value); an error
// reply with a null or no "id" answers whatever is pending.
bool is_response_to(std::string_view text, const core::json::Json& id);

// The answer this client owes a request the server sent it (an object with a string
// "method" and a non-null "id"): `ping` gets an empty result, and every other method
// -32601, since the handshake declares no client capability (no sampling, elicitation or
// roots). None for anything else: responses and notifications are not answered.
std::optional<std::string> answer_to_server_request(std::string_view text);

// How a reader that meets a server request on a reply stream sends the answer back.
using ServerRequestAnswerer = std::function<async::Task<void>(std::string)>;

class McpTransport {
 public:
  virtual ~McpTransport() = default;
  // The reply text; empty when none is expected or none came.
  virtual async::Task<Result<std::string, McpError>> send(std::string message, OutgoingKind kind) = 0;
  // The session id held at this moment; only the HTTP transport holds one.
  virtual std::optional<std::string> session_id() const { return std::nullopt; }
};

}  // namespace verided::mcp
