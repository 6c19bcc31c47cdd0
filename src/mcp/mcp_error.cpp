/*
 * Builds the error values of the MCP layer and turns each into display text, a JSON-RPC error
 * object or a coarse label. The factories fill a few shared slots (main text, second text, one
 * number, nanoseconds, version list), and the kind decides how those slots are read back, so a
 * factory and the switch cases for its kind must agree. A missing resource's URI is redacted on
 * the way into both the display text and the JSON-RPC message. Version negotiation stands apart
 * and touches no error value.
 */
#include "mcp/mcp_error.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text_forms.hpp"

namespace verided::mcp {

using core::json::Json;
using core::json::JsonObject;

// The match must be exact. "2025-03-26" is Accepted, while "2026-07-28", which is not in the
// session table, is Unsupported and comes back with "2025-11-25" as the offer.
VersionNegotiation negotiate_protocol_version(std::optional<std::string_view> requested) {
  if (!requested) return {VersionNegotiation::Outcome::Defaulted, kLatestProtocolVersion};
  auto it = std::ranges::find(kSupportedProtocolVersions, *requested);
  // Returns the table's own entry, not the caller's view, so the result stays valid after the
  // request text is gone.
  if (it != kSupportedProtocolVersions.end()) return {VersionNegotiation::Outcome::Accepted, *it};
  return {VersionNegotiation::Outcome::Unsupported, kLatestProtocolVersion};
}

JsonRpcError JsonRpcError::method_not_found(std::string_view method) {
  return {kMethodNotFound, fmt::format("Method not found: {}", method), std::nullopt};
}

McpError McpError::http(std::uint16_t status, std::string message) {
  McpError e(Kind::Http, std::move(message));
  e.number_ = status;
  return e;
}

McpError McpError::json_rpc(std::int32_t code, std::string message) {
  McpError e(Kind::JsonRpc, std::move(message));
  // Widened through int64 first so the sign survives in the unsigned slot: -32601 is stored as
  // 18446744073709519015, and code() casts back the same way to -32601.
  e.number_ = static_cast<std::uint64_t>(static_cast<std::int64_t>(code));
  return e;
}

McpError McpError::timeout(std::uint64_t millis) {
  McpError e(Kind::Timeout, {});
  e.number_ = millis;
  return e;
}

// The only kind that uses nanos_. Whole seconds go to the number slot, and both parts are needed
// again to print the duration.
McpError McpError::timeout_duration(std::uint64_t seconds, std::uint32_t nanos) {
  McpError e(Kind::TimeoutDuration, {});
  e.number_ = seconds;
  e.nanos_ = nanos;
  return e;
}

// The request id takes the main text slot and the reason the second one; schema_validation follows
// the same layout, and both output switches rely on it.
McpError McpError::request_cancelled(std::string request_id, std::string reason) {
  McpError e(Kind::RequestCancelled, std::move(request_id));
  e.detail_ = std::move(reason);
  return e;
}

McpError McpError::schema_validation(std::string request_id, std::string error) {
  McpError e(Kind::SchemaValidation, std::move(request_id));
  e.detail_ = std::move(error);
  return e;
}

McpError McpError::transport_rebound(std::uint64_t pending_count) {
  McpError e(Kind::TransportRebound, {});
  e.number_ = pending_count;
  return e;
}

// The list holds views, not copies, so the strings behind `supported` must outlive this error and
// its copies. Entries of the constant version table meet that.
McpError McpError::unsupported_protocol_version(std::string requested, std::vector<std::string_view> supported) {
  McpError e(Kind::UnsupportedProtocolVersion, std::move(requested));
  e.supported_ = std::move(supported);
  return e;
}

namespace {

// Two versions come out as ["2024-11-05", "2025-03-26"], and an empty list as [].
std::string quoted_list(const std::vector<std::string_view>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("\"{}\"", items[i]);
  }
  out += ']';
  return out;
}

// For errors that carry no `data` member; the cases that have structured data build the object
// directly.
JsonRpcError plain(std::int32_t code, std::string message) { return {code, std::move(message), std::nullopt}; }

}  // namespace

// Kinds that share a text here still compare unequal, because equality includes the kind.
std::string McpError::to_string() const {
  switch (kind_) {
    case Kind::Transport: return fmt::format("MCP transport error: {}", text_);
    case Kind::ConnectionError: return fmt::format("MCP connection error: {}", text_);
    case Kind::Protocol:
    case Kind::ProtocolError: return fmt::format("MCP protocol error: {}", text_);
    case Kind::Http: return fmt::format("MCP HTTP error: status={} {}", status(), text_);
    case Kind::Serialization:
    case Kind::SerializationError: return fmt::format("MCP serialization error: {}", text_);
    case Kind::JsonRpc: return fmt::format("MCP JSON-RPC error: code={} message={}", code(), text_);
    case Kind::ToolNotFound: return fmt::format("MCP tool not found: {}", text_);
    case Kind::ToolInvalidParams: return fmt::format("MCP tool invalid params: {}", text_);
    case Kind::ToolExecutionError: return fmt::format("MCP tool execution error: {}", text_);
    case Kind::Timeout: return fmt::format("MCP operation timed out after {}ms", number_);
    case Kind::TimeoutDuration:
      return fmt::format("MCP operation timed out after {}", core::text_forms::duration_debug(number_, nanos_));
    case Kind::NotConnected: return "MCP client is not connected";
    case Kind::RequestCancelled:
      return fmt::format("MCP elicitation cancelled (request_id={}): {}", text_, detail_);
    case Kind::SchemaValidation:
      return fmt::format("MCP elicitation schema validation failed (request_id={}): {}", text_, detail_);
    case Kind::ElicitationTimeout: return fmt::format("MCP elicitation timed out (request_id={})", text_);
    case Kind::TransportRebound:
      return fmt::format(
          "MCP elicitation transport rebound; {} pending request(s) failed \u2014 caller must re-issue", number_);
    case Kind::UnsupportedProtocolVersion:
      return fmt::format("MCP unsupported protocol version: requested {} (supported: {})", text_,
                         quoted_list(supported_));
    case Kind::MissingRequiredClientCapability:
      return fmt::format("client did not declare the {} capability at initialize", text_);
    case Kind::ResourceNotFound: return fmt::format("resource not found: {}", redact_resource_uri(text_));
  }
  // Every enumerator returns above, so this serves only a value outside the enumeration. The
  // switch has no default, which lets the compiler warn when a new kind is not handled.
  return {};
}

// Chooses the code, message and optional data for the wire. Messages are worded separately from
// to_string() except where a case calls it, so changing one text does not change the other.
JsonRpcError McpError::to_jsonrpc_error() const {
  switch (kind_) {
    case Kind::Transport:
    case Kind::ConnectionError: return plain(-32603, fmt::format("transport: {}", text_));
    case Kind::Protocol:
    case Kind::ProtocolError: return plain(-32602, text_);
    case Kind::Http: return plain(-32603, fmt::format("transport: HTTP {}: {}", status(), text_));
    case Kind::Serialization:
    // The message stays the fixed "Parse error"; the specific text travels in `data`.
    case Kind::SerializationError: return {-32700, "Parse error", Json(text_)};
    // The peer's own code and message pass through unchanged.
    case Kind::JsonRpc: return plain(code(), text_);
    case Kind::ToolNotFound: return plain(-32602, fmt::format("tool not found: {}", text_));
    case Kind::ToolInvalidParams: return plain(-32602, fmt::format("invalid params: {}", text_));
    case Kind::ToolExecutionError: return plain(-32000, fmt::format("tool execution error: {}", text_));
    case Kind::Timeout: return plain(-32603, fmt::format("timed out after {}ms", number_));
    case Kind::TimeoutDuration:
      return plain(-32603, fmt::format("timed out after {}", core::text_forms::duration_debug(number_, nanos_)));
    case Kind::NotConnected: return plain(-32603, "client not connected");
    case Kind::RequestCancelled:
      return {-32800, fmt::format("request cancelled (request_id={}): {}", text_, detail_),
              Json(JsonObject{{"reason", Json(detail_)}, {"requestId", Json(text_)}})};
    case Kind::SchemaValidation:
      // The request id appears only in `data` here, unlike the cancelled case, which also puts it
      // in the message.
      return {-32602, fmt::format("schema validation failed: {}", detail_),
              Json(JsonObject{{"error", Json(detail_)}, {"requestId", Json(text_)}})};
    case Kind::ElicitationTimeout:
      return {-32001, fmt::format("elicitation timed out (request_id={})", text_),
              Json(JsonObject{{"requestId", Json(text_)}})};
    case Kind::TransportRebound:
      return {-32002, fmt::format("elicitation transport rebound; {} request(s) failed", number_),
              Json(JsonObject{{"pendingCount", Json(number_)}})};
    case Kind::UnsupportedProtocolVersion: {
      Json::Array supported;
      for (std::string_view v : supported_) supported.emplace_back(v);
      return {-32022, "Unsupported protocol version",
              Json(JsonObject{{"requested", Json(text_)}, {"supported", Json(std::move(supported))}})};
    }
    case Kind::MissingRequiredClientCapability:
      return {-32021, to_string(), Json(JsonObject{{"capability", Json(text_)}})};
    // Goes through to_string() so the URI is redacted; using text_ directly would put the raw URI
    // on the wire.
    case Kind::ResourceNotFound: return plain(-32602, to_string());
  }
  return plain(-32603, to_string());
}

// Kinds without a case of their own, such as JsonRpc and the tool errors, fall into "other", and
// so does a new kind until it is given one.
std::string_view McpError::kind_label() const {
  switch (kind_) {
    case Kind::Transport: return "transport";
    case Kind::ConnectionError: return "connection";
    case Kind::Protocol:
    case Kind::ProtocolError: return "protocol";
    case Kind::Http: return "http_status";
    case Kind::Timeout:
    case Kind::TimeoutDuration: return "timeout";
    default: return "other";
  }
}

std::string redact_resource_uri(std::string_view u) {
  const std::size_t hash = u.find('#');
  const bool fragment = hash != std::string_view::npos;
  std::size_t end = fragment ? hash : u.size();
  // The fragment is cut off before the query is looked for, since a '?' after '#' belongs to the
  // fragment: "a#b?c" gives "a#[redacted]", with no query marker.
  const std::size_t question = u.substr(0, end).find('?');
  const bool query = question != std::string_view::npos;
  if (query) end = question;
  std::string_view base = u.substr(0, end);
  std::string out;
  std::string_view rest = base;
  // Searched in the part before the query only, so a "://" inside a query value is not taken for
  // the scheme separator.
  if (auto i = base.find("://"); i != std::string_view::npos) {
    out.append(base.substr(0, i)).append("://");
    rest = base.substr(i + 3);
  } else if (base.starts_with("//")) {
    out = "//";
    rest = base.substr(2);
  }
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  // Without a slash the whole rest is the authority and the path is empty. An '@' after the first
  // slash is part of the path and stays.
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  // The last '@' counts, so user information that itself contains one is dropped whole: "a@b@host"
  // leaves "host".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  out.append(authority).append(path);
  if (query) out += "?[redacted]";
  if (fragment) out += "#[redacted]";
  return out;
}

}  // namespace verided::mcp
