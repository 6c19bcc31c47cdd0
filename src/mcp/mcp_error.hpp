// McpError: the MCP library's one error type, its twenty variants with their fixed display
// texts and JSON-RPC error objects; and the protocol versions the library speaks with the
// negotiation rule. Plain values and pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace verided::mcp {

// The session-based revisions, ascending; the handshake accepts only these.
inline constexpr std::array<std::string_view, 4> kSupportedProtocolVersions{"2024-11-05", "2025-03-26", "2025-06-18",
                                                                          "2025-11-25"};
inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";
// The only revision of the per-request metadata form; not a session revision.
inline constexpr std::string_view kMetaProtocolVersion = "2026-07-28";

struct VersionNegotiation {
  enum class Outcome { Accepted, Defaulted, Unsupported };
  Outcome outcome;
  std::string_view version;  // the accepted entry, or the offer
};
VersionNegotiation negotiate_protocol_version(std::optional<std::string_view> requested);

// A JSON-RPC error object.
struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<core::json::Json> data;

  static constexpr std::int32_t kParseError = -32700;
  static constexpr std::int32_t kInvalidRequest = -32600;
  static constexpr std::int32_t kMethodNotFound = -32601;
  static constexpr std::int32_t kInvalidParams = -32602;
  static constexpr std::int32_t kInternalError = -32603;

  static JsonRpcError parse_error() { return {kParseError, "Parse error", std::nullopt}; }
  static JsonRpcError invalid_request() { return {kInvalidRequest, "Invalid Request", std::nullopt}; }
  static JsonRpcError method_not_found(std::string_view method);
  static JsonRpcError invalid_params(std::string message) { return {kInvalidParams, std::move(message), std::nullopt}; }
  static JsonRpcError internal_error(std::string message) { return {kInternalError, std::move(message), std::nullopt}; }

  friend bool operator==(const JsonRpcError&, const JsonRpcError&) = default;

  // Read strictly: unknown members are refused; the array form may leave `data` off its end.
  static constexpr auto json_record() {
    using T = JsonRpcError;
    namespace j = core::json;
    return j::strict_record<T>("JsonRpcError", j::required("code", &T::code), j::required("message", &T::message),
                               j::optional("data", &T::data));
  }
};

class McpError {
 public:
  enum class Kind : std::uint8_t {
    Transport,
    ConnectionError,
    Protocol,
    ProtocolError,
    Http,
    Serialization,
    SerializationError,
    JsonRpc,
    ToolNotFound,
    ToolInvalidParams,
    ToolExecutionError,
    Timeout,
    TimeoutDuration,
    NotConnected,
    RequestCancelled,
    SchemaValidation,
    ElicitationTimeout,
    TransportRebound,
    UnsupportedProtocolVersion,
    MissingRequiredClientCapability,
    ResourceNotFound,
  };

  static McpError transport(std::string text) { return McpError(Kind::Transport, std::move(text)); }
  static McpError connection(std::string text) { return McpError(Kind::ConnectionError, std::move(text)); }
  static McpError protocol(std::string text) { return McpError(Kind::Protocol, std::move(text)); }
  static McpError protocol_error(std::string text) { return McpError(Kind::ProtocolError, std::move(text)); }
  static McpError http(std::uint16_t status, std::string message);
  static McpError serialization(std::string text) { return McpError(Kind::Serialization, std::move(text)); }
  static McpError serialization_error(std::string text) { return McpError(Kind::SerializationError, std::move(text)); }
  static McpError json_rpc(std::int32_t code, std::string message);
  static McpError tool_not_found(std::string text) { return McpError(Kind::ToolNotFound, std::move(text)); }
  // A tool the server knows refused the arguments (JSON-RPC -32602): the tool name and the
  // server's message.
  static McpError tool_invalid_params(std::string text) { return McpError(Kind::ToolInvalidParams, std::move(text)); }
  static McpError tool_execution(std::string text) { return McpError(Kind::ToolExecutionError, std::move(text)); }
  static McpError timeout(std::uint64_t millis);
  static McpError timeout_duration(std::uint64_t seconds, std::uint32_t nanos);
  static McpError not_connected() { return McpError(Kind::NotConnected, {}); }
  static McpError request_cancelled(std::string request_id, std::string reason);
  static McpError schema_validation(std::string request_id, std::string error);
  static McpError elicitation_timeout(std::string request_id) { return McpError(Kind::ElicitationTimeout, std::move(request_id)); }
  static McpError transport_rebound(std::uint64_t pending_count);
  static McpError unsupported_protocol_version(std::string requested, std::vector<std::string_view> supported);
  static McpError missing_client_capability(std::string capability) {
    return McpError(Kind::MissingRequiredClientCapability, std::move(capability));
  }
  static McpError resource_not_found(std::string uri) { return McpError(Kind::ResourceNotFound, std::move(uri)); }

  Kind kind() const { return kind_; }
  // The variant's main text: the message, tool text, request id, requested version,
  // capability or URI.
  const std::string& text() const { return text_; }
  // The second text: the reason of RequestCancelled, the error of SchemaValidation.
  const std::string& detail() const { return detail_; }
  std::uint16_t status() const { return static_cast<std::uint16_t>(number_); }
  std::int32_t code() const { return static_cast<std::int32_t>(static_cast<std::int64_t>(number_)); }
  // Milliseconds of Timeout, seconds of TimeoutDuration, the count of TransportRebound.
  std::uint64_t number() const { return number_; }

  // The display text.
  std::string to_string() const;
  // The JSON-RPC error object this error becomes on the wire.
  JsonRpcError to_jsonrpc_error() const;
  // "transport", "connection", "protocol", "http_status", "timeout" or "other".
  std::string_view kind_label() const;

  friend bool operator==(const McpError&, const McpError&) = default;

 private:
  McpError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::string detail_;
  std::uint64_t number_ = 0;
  std::uint32_t nanos_ = 0;
  std::vector<std::string_view> supported_;
};

// The log-safe form of a resource URI: user information dropped, query and fragment
// contents replaced by "[redacted]".
std::string redact_resource_uri(std::string_view uri);

}  // namespace verided::mcp
