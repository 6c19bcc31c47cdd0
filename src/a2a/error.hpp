// A2AError: the one failure record of the agent-to-agent service and client: a code of the
// fixed table, a message and structured details in protocol-buffer "Any" style (ErrorInfo,
// BadRequest, and the client's own failure kind, which never goes onto the wire). Also the
// builders of the recurring refusals and the small params readers that go with them.
// Plain values and pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "mcp/mcp_error.hpp"

namespace verided::a2a {

enum class A2AErrorCode : std::uint8_t {
  TaskNotFound,
  TaskNotCancelable,
  PushNotificationNotSupported,
  UnsupportedOperation,
  ContentTypeNotSupported,
  InvalidAgentResponse,
  ExtendedAgentCardNotConfigured,
  ExtensionSupportRequired,
  VersionNotSupported,
  ParseError,
  InvalidRequest,
  MethodNotFound,
  InvalidParams,
  InternalError,
};

// "TASK_NOT_FOUND", ...: the ErrorInfo reason and the code's text everywhere.
std::string_view code_name(A2AErrorCode code);
// -32001 ... -32009, then the JSON-RPC standard codes.
std::int32_t code_number(A2AErrorCode code);
std::string_view default_message(A2AErrorCode code);

inline constexpr std::string_view kErrorInfoType = "type.googleapis.com/google.rpc.ErrorInfo";
inline constexpr std::string_view kBadRequestType = "type.googleapis.com/google.rpc.BadRequest";
// Every type under this namespace belongs to the client alone: a remote agent's detail of
// such a type is dropped, so that a failure kind on a client error always comes from the client.
inline constexpr std::string_view CLIENT_FAILURE_NAMESPACE = "https://types.verided.dev/a2a-client/";
inline constexpr std::string_view kClientFailureType = "https://types.verided.dev/a2a-client/a2a-client-failure/v1";
// The type of the detail naming a required field the service could not disclose; outside the
// client namespace so that a remote one survives the reading of an error.
inline constexpr std::string_view DISCLOSURE_TYPE_PREFIX = "https://errors.verided.dev/errors/required-field-disclosure/";
static_assert(kClientFailureType.starts_with(CLIENT_FAILURE_NAMESPACE));
static_assert(!DISCLOSURE_TYPE_PREFIX.starts_with(CLIENT_FAILURE_NAMESPACE));
inline constexpr std::string_view kErrorDomain = "a2a-protocol.org";

struct ErrorDetail {
  std::string type_url;
  std::map<std::string, core::json::Json> fields;

  // "@type" first, then the fields in key order; a field named "@type" wins over the URL.
  core::json::Json to_json() const;
  friend bool operator==(const ErrorDetail&, const ErrorDetail&) = default;
};

ErrorDetail error_info_detail(std::string_view reason,
                              const std::optional<std::map<std::string, std::string>>& metadata = std::nullopt);
using FieldViolation = std::pair<std::string, std::string>;  // field, description
ErrorDetail bad_request_error(const std::vector<FieldViolation>& violations);
inline core::json::Json detail_to_json(const ErrorDetail& d) { return d.to_json(); }

struct A2AError {
  std::string message;
  std::vector<ErrorDetail> details;
  A2AErrorCode code = A2AErrorCode::InternalError;

  // The code's default message with one ErrorInfo.
  static A2AError from_code(A2AErrorCode code);
  // The given message with one ErrorInfo whose reason is the code's name.
  static A2AError with_info(A2AErrorCode code, std::string message);
  // The same error with a BadRequest of one violation appended.
  A2AError with_violation(std::string field, std::string description) &&;

  // "code", "message" and, when a detail other than a client failure remains, "data".
  mcp::JsonRpcError to_jsonrpc() const;
  friend bool operator==(const A2AError&, const A2AError&) = default;
};

// INVALID_REQUEST or METHOD_NOT_FOUND with an ErrorInfo.
A2AError invalid_request(A2AErrorCode code, std::string message);
A2AError missing_string_param(std::string_view name);
A2AError field_violations(const std::vector<FieldViolation>& violations);
A2AError context_id_error(std::string_view reason);
// Success for an empty request list or one entry the agent offers byte for byte.
Result<void, A2AError> check_output_modes(const std::vector<std::string>& requested,
                                          const std::vector<std::string>& agent);
Result<void, A2AError> unsupported_extensions(const std::vector<std::string>& uris);
// The text of a string member of an object params, else missing_string_param(name).
Result<std::string, A2AError> required_string_param(const core::json::Json& params, std::string_view name);
Result<void, A2AError> check_context_id(std::string_view context_id);

// ["a", "b"]: each entry quoted with JSON escapes, joined by ", ".
std::string bracketed_list(const std::vector<std::string>& items);

}  // namespace verided::a2a
