#include "a2a/error.hpp"

#include <array>

#include <fmt/format.h>

#include "core/json/writer.hpp"

namespace verided::a2a {

namespace {

using core::json::Json;
using core::json::JsonObject;

struct CodeRow {
  std::string_view name;
  std::int32_t number;
  std::string_view message;
};

constexpr std::array<CodeRow, 14> kCodes{{
    {"TASK_NOT_FOUND", -32001, "task not found"},
    {"TASK_NOT_CANCELABLE", -32002, "task cannot be canceled"},
    {"PUSH_NOTIFICATION_NOT_SUPPORTED", -32003, "push notifications are not supported"},
    {"UNSUPPORTED_OPERATION", -32004, "operation not supported"},
    {"CONTENT_TYPE_NOT_SUPPORTED", -32005, "incompatible content types"},
    {"INVALID_AGENT_RESPONSE", -32006, "invalid agent response"},
    {"EXTENDED_AGENT_CARD_NOT_CONFIGURED", -32007, "extended agent card is not configured"},
    {"EXTENSION_SUPPORT_REQUIRED", -32008, "required extension is not supported"},
    {"VERSION_NOT_SUPPORTED", -32009, "requested A2A protocol version is not supported"},
    {"PARSE_ERROR", -32700, "parse error"},
    {"INVALID_REQUEST", -32600, "invalid request"},
    {"METHOD_NOT_FOUND", -32601, "method not found"},
    {"INVALID_PARAMS", -32602, "invalid params"},
    {"INTERNAL_ERROR", -32603, "internal error"},
}};

const CodeRow& row(A2AErrorCode code) { return kCodes[static_cast<std::size_t>(code)]; }

}  // namespace

std::string_view code_name(A2AErrorCode code) { return row(code).name; }
std::int32_t code_number(A2AErrorCode code) { return row(code).number; }
std::string_view default_message(A2AErrorCode code) { return row(code).message; }

Json ErrorDetail::to_json() const {
  JsonObject out;
  out.insert("@type", Json(type_url));
  for (const auto& [key, value] : fields) out.insert(key, value);
  return Json(std::move(out));
}

ErrorDetail error_info_detail(std::string_view reason, const std::optional<std::map<std::string, std::string>>& metadata) {
  ErrorDetail d{std::string(kErrorInfoType), {}};
  d.fields.emplace("reason", Json(reason));
  d.fields.emplace("domain", Json(kErrorDomain));
  if (metadata) {
    JsonObject meta;
    for (const auto& [k, v] : *metadata) meta.insert(k, Json(v));
    d.fields.emplace("metadata", Json(std::move(meta)));
  }
  return d;
}

ErrorDetail bad_request_error(const std::vector<FieldViolation>& violations) {
  Json::Array list;
  list.reserve(violations.size());
  for (const auto& [field, description] : violations) {
    list.emplace_back(JsonObject{{"description", Json(description)}, {"field", Json(field)}});
  }
  ErrorDetail d{std::string(kBadRequestType), {}};
  d.fields.emplace("fieldViolations", Json(std::move(list)));
  return d;
}

A2AError A2AError::from_code(A2AErrorCode code) { return with_info(code, std::string(default_message(code))); }

A2AError A2AError::with_info(A2AErrorCode code, std::string message) {
  return A2AError{std::move(message), {error_info_detail(code_name(code))}, code};
}

A2AError A2AError::with_violation(std::string field, std::string description) && {
  details.push_back(bad_request_error({{std::move(field), std::move(description)}}));
  return std::move(*this);
}

mcp::JsonRpcError A2AError::to_jsonrpc() const {
  mcp::JsonRpcError out{code_number(code), message, std::nullopt};
  Json::Array data;
  for (const ErrorDetail& d : details) {
    if (d.type_url != kClientFailureType) data.push_back(d.to_json());
  }
  if (!data.empty()) out.data = Json(std::move(data));
  return out;
}

A2AError invalid_request(A2AErrorCode code, std::string message) { return A2AError::with_info(code, std::move(message)); }

A2AError missing_string_param(std::string_view name) {
  return A2AError::with_info(A2AErrorCode::InvalidParams, fmt::format("params.{} is required and must be a string", name))
      .with_violation(fmt::format("params.{}", name), "required field is missing or not a string");
}

A2AError field_violations(const std::vector<FieldViolation>& violations) {
  const std::size_t n = violations.size();
  A2AError e = A2AError::with_info(A2AErrorCode::InvalidParams,
                                   fmt::format("{} field violation{}", n, n == 1 ? "" : "s"));
  e.details.push_back(bad_request_error(violations));
  return e;
}

A2AError context_id_error(std::string_view reason) {
  return A2AError::with_info(A2AErrorCode::InvalidParams, fmt::format("contextId is not acceptable: {}", reason))
      .with_violation("message.contextId", std::string(reason));
}

std::string bracketed_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    core::json::write_string(out, items[i]);
  }
  out += ']';
  return out;
}

Result<void, A2AError> check_output_modes(const std::vector<std::string>& requested,
                                          const std::vector<std::string>& agent) {
  if (requested.empty()) return {};
  for (const std::string& r : requested) {
    for (const std::string& a : agent) {
      if (r == a) return {};
    }
  }
  return unexpected(A2AError::with_info(
      A2AErrorCode::ContentTypeNotSupported,
      fmt::format("no overlap between acceptedOutputModes {} and this agent's {}", bracketed_list(requested),
                  bracketed_list(agent))));
}

Result<void, A2AError> unsupported_extensions(const std::vector<std::string>& uris) {
  if (uris.empty()) return {};
  return unexpected(A2AError::with_info(A2AErrorCode::ExtensionSupportRequired,
                                        fmt::format("unsupported extensions requested: {}", bracketed_list(uris))));
}

Result<std::string, A2AError> required_string_param(const Json& params, std::string_view name) {
  const Json* member = params.is_object() ? params.find(name) : nullptr;
  if (member == nullptr || !member->is_string()) return unexpected(missing_string_param(name));
  return member->as_string();
}

namespace {

// A code point below U+0020 or in U+007F..U+009F; the text is UTF-8 from a JSON string.
bool has_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // U+0080..U+009F are encoded as 0xC2 0x80..0x9F.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

Result<void, A2AError> check_context_id(std::string_view context_id) {
  if (context_id.empty()) return unexpected(context_id_error("must not be empty"));
  if (context_id.size() > 256) return unexpected(context_id_error("exceeds the maximum length of 256 bytes"));
  if (has_control_character(context_id)) return unexpected(context_id_error("must not contain control characters"));
  return {};
}

}  // namespace verided::a2a
