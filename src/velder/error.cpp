/*
 * Turns a VelderError into the text, code, status and HTTP response that a client gets, and
 * decides how much of the detail leaves the server. The kind drives everything: it indexes a table
 * for code and status, and detail_class sorts it into shown, redacted, server or typed.
 * into_response, client_text and mcp_client_error_text all start from that class, so a kind moved
 * to another class changes in all three. Hidden details go to the log when a response or an MCP
 * text is made.
 */
#include "velder/error.hpp"

#include <array>

#include <fmt/format.h>

#include "core/json/writer.hpp"
#include "observability/diag.hpp"

namespace verided::velder {

namespace {

namespace obs = observability;
constexpr std::string_view kTarget = "verided_velder::error";
// Ready-made JSON, used when building the real body throws.
constexpr std::string_view kFixedBody = R"({"error":"internal server error","code":"INTERNAL_ERROR"})";

// The public code and the default HTTP status of one error kind.
struct KindRow {
  std::string_view code;
  std::uint16_t status;
};

// Indexed by the numeric value of VelderError::Kind, so the rows must stand in enumerator order. A
// new kind needs its row at the same position, or later kinds report the wrong code and status.
constexpr std::array<KindRow, 21> kRows = {{
    {"HANDLER_NOT_FOUND", 404},
    {"INVALID_INPUT", 400},
    {"MISSING_PARAM", 400},
    {"DUPLICATE_HANDLER", 409},
    {"EXECUTION_ERROR", 500},
    {"SERIALIZATION_ERROR", 400},
    {"BIND_ERROR", 500},
    {"MCP_ERROR", 400},
    {"PLUGIN_ERROR", 500},
    {"CONFIG_ERROR", 500},
    {"ROUTE_CONFLICT", 409},
    {"AUTH_REQUIRED", 401},
    {"FORBIDDEN", 403},
    {"DEPTH_EXCEEDED", 400},
    {"FANOUT_EXCEEDED", 400},
    {"RESERVED_INPUT_KEY", 400},
    {"TYPED_STATUS", 500},
    {"TYPED_STATUS", 500},
    {"INTERNAL_ERROR", 500},
    {"UNAWAITED_COROUTINE", 500},
    {"UNWRITABLE_RESULT", 500},
}};

// Shown sends the full message; Redacted and Server send a fixed text and log the message; Typed
// sends the handler's own body.
enum class DetailClass { Shown, Redacted, Server, Typed };

// What a client sees in place of a hidden detail.
constexpr std::string_view kRejectedText = "Request rejected";
constexpr std::string_view kInternalText = "internal server error";

DetailClass detail_class(VelderError::Kind kind) {
  using K = VelderError::Kind;
  switch (kind) {
    case K::InvalidInput:
    case K::Serialization:
    case K::Mcp:
      return DetailClass::Redacted;
    case K::Execution:
    case K::Bind:
    case K::Plugin:
    case K::Config:
    case K::Internal:
      return DetailClass::Server;
    case K::TypedStatus:
    case K::TypedStatusWithHeaders:
      return DetailClass::Typed;
    // A kind not listed above has its message shown to clients. Add a new kind to a case here if
    // its detail must stay private.
    default:
      return DetailClass::Shown;
  }
}

bool is_typed(VelderError::Kind kind) { return detail_class(kind) == DetailClass::Typed; }

// Header values that HTTP can carry: tab, visible ASCII and any byte from 0x80.
bool typed_header_value_ok(std::string_view value) {
  // Iterating as unsigned char keeps bytes from 0x80 up above 0x20 in the comparison.
  for (unsigned char c : value) {
    if (c == '\t' || (c >= 0x20 && c != 0x7F)) continue;
    return false;
  }
  return true;
}

// Changes ASCII letters only and does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The detail of a typed error is the finished body and is sent as it stands, without the error and
// code wrapper.
Response typed_response(const VelderError& e, std::uint16_t status) {
  Response r;
  r.body = e.detail();
  r.headers.set("content-type", "application/json");
  for (const auto& [name, value] : e.typed_headers()) {
    // Drops just the header that HTTP could not carry; the rest of the response still goes out.
    if (!http::is_token(name) || !typed_header_value_ok(value)) continue;
    // Lower-cased to match the spelling of the default above, so a handler's "Content-Type"
    // addresses the same name.
    r.headers.set(lower(name), value);
  }
  r.status = status;
  return r;
}

// write_string supplies the quotes and escapes, so a message containing quotes still gives valid
// JSON.
std::string error_body(std::string_view client_message, std::string_view code) {
  std::string out;
  out.reserve(128);
  out += R"({"error":)";
  core::json::write_string(out, client_message);
  out += R"(,"code":)";
  core::json::write_string(out, code);
  out += '}';
  return out;
}

}  // namespace

VelderError VelderError::depth_exceeded(std::string context, std::size_t limit) {
  VelderError e(Kind::DepthExceeded, std::move(context));
  e.limit_ = limit;
  return e;
}

VelderError VelderError::fanout_exceeded(std::string context, std::size_t limit, FanoutKind kind) {
  VelderError e(Kind::FanoutExceeded, std::move(context));
  e.limit_ = limit;
  e.fanout_kind_ = kind;
  return e;
}

// The body is stored as the detail. The status is kept unchecked here; status() deals with values
// out of range.
VelderError VelderError::typed_status(std::uint16_t status, std::string body) {
  VelderError e(Kind::TypedStatus, std::move(body));
  e.typed_status_ = status;
  return e;
}

VelderError VelderError::typed_status_with_headers(std::uint16_t status, std::string body,
                                                   HeaderPairs headers) {
  VelderError e(Kind::TypedStatusWithHeaders, std::move(body));
  e.typed_status_ = status;
  e.headers_ = std::move(headers);
  return e;
}

// The full text, meant for logs and for kinds whose detail may be shown. The typed kinds give only
// their status, so a handler's body does not get into the log through it.
std::string VelderError::message() const {
  switch (kind_) {
    case Kind::HandlerNotFound: return "handler not found: " + detail_;
    case Kind::InvalidInput: return "invalid input: " + detail_;
    case Kind::MissingParam: return "missing required parameter: " + detail_;
    case Kind::DuplicateHandler: return "duplicate handler name: " + detail_;
    case Kind::Execution: return "execution error: " + detail_;
    case Kind::Serialization: return "serialization error: " + detail_;
    case Kind::Bind: return "server bind error: " + detail_;
    case Kind::Mcp: return "MCP protocol error: " + detail_;
    case Kind::Plugin: return "plugin error: " + detail_;
    case Kind::Config: return "configuration error: " + detail_;
    case Kind::RouteConflict: return "route conflict: " + detail_;
    case Kind::AuthRequired: return "authentication required: " + detail_;
    case Kind::Forbidden: return "insufficient privileges: " + detail_;
    case Kind::DepthExceeded: return fmt::format("nesting depth exceeded ({}) while walking {}", limit_, detail_);
    case Kind::FanoutExceeded:
      return fmt::format("fanout exceeded ({} {}) while walking {}", limit_,
                         fanout_kind_ == FanoutKind::Array ? "array elements" : "object keys", detail_);
    case Kind::ReservedInputKey:
      return fmt::format(
          "reserved input key `{}` is assigned by the server and cannot be supplied by a client "
          "(RESERVED_INPUT_KEY)",
          detail_);
    case Kind::TypedStatus: return fmt::format("handler-raised typed status {}", typed_status_);
    case Kind::TypedStatusWithHeaders: return fmt::format("handler-raised typed status {} with headers", typed_status_);
    case Kind::Internal: return "internal error: " + detail_;
    case Kind::UnawaitedCoroutine: return "handler returned a coroutine, which is never awaited: " + detail_;
    case Kind::UnwritableResult: return "handler result cannot be written as JSON: " + detail_;
  }
  return "internal error: " + detail_;
}

std::string_view VelderError::code() const { return kRows[static_cast<std::size_t>(kind_)].code; }

std::uint16_t VelderError::status() const {
  // A handler's status counts only from 100 to 999: 42 or 1000 becomes 500, while 418 is kept.
  if (is_typed(kind_)) return typed_status_ >= 100 && typed_status_ <= 999 ? typed_status_ : 500;
  return kRows[static_cast<std::size_t>(kind_)].status;
}

// Picks the client text by class and logs what is withheld. Typed errors return at once, with no
// log event and none of the steps after the switch.
Response VelderError::into_response() && {
  const std::uint16_t st = status();
  const std::string_view c = code();
  std::string client;
  switch (detail_class(kind_)) {
    case DetailClass::Typed:
      return typed_response(*this, st);
    case DetailClass::Shown:
      client = message();
      break;
    case DetailClass::Redacted: {
      std::string full = message();
      // The full message goes out at Debug only; the Warn event that follows carries just its
      // length, so ordinary logs do not hold the rejected input.
      obs::emit(obs::Level::Debug, kTarget, "velder.api_error.redacted_detail",
                {{"error", full}, {"code", std::string(c)}, {"status", std::to_string(st)}});
      obs::emit(obs::Level::Warn, kTarget, "velder.api_error status=4xx detail redacted from client body",
                {{"code", std::string(c)}, {"status", std::to_string(st)}, {"detail_len", std::to_string(full.size())}});
      client = std::string(kRejectedText);
      break;
    }
    case DetailClass::Server:
      obs::emit(obs::Level::Error, kTarget, "velder.api_error status=5xx",
                {{"error", message()}, {"code", std::string(c)}});
      client = std::string(kInternalText);
      break;
  }
  std::string body;
  // An exception while writing the body, such as a failed allocation, must not replace the error
  // being reported.
  try {
    body = error_body(client, c);
  } catch (...) {
    body = std::string(kFixedBody);
  }
  Response response = Response::json(st, std::move(body));
  // A 401 response must name an authentication scheme. A typed 401 has already returned, so its
  // handler has to supply this header itself.
  if (kind_ == Kind::AuthRequired)
    response.headers.set("www-authenticate", std::string(kBearerChallenge));
  return response;
}

// Makes the same choice of text as into_response, but logs nothing. Keep the two in step.
std::string VelderError::client_text() const {
  switch (detail_class(kind_)) {
    case DetailClass::Typed: return detail_;
    case DetailClass::Shown: return message();
    case DetailClass::Redacted: return std::string(kRejectedText);
    case DetailClass::Server: return std::string(kInternalText);
  }
  return std::string(kInternalText);
}

// Stricter than client_text: server and typed errors also become "Request rejected", so neither a
// handler's body nor "internal server error" is returned here.
std::string mcp_client_error_text(const VelderError& error) {
  std::string full = error.message();
  DetailClass cls = detail_class(error.kind());
  if (cls == DetailClass::Shown) return full;
  obs::emit(obs::Level::Debug, "verided_velder::mcp", "velder.mcp.redacted_detail", {{"error", full}});
  return std::string(kRejectedText);
}

// Writes code before error, the reverse of error_body, which matters to anything comparing the raw
// text.
Response json_error_response(std::uint16_t status, std::string_view message, std::string_view code) {
  std::string body;
  body.reserve(64);
  body += R"({"code":)";
  core::json::write_string(body, code);
  body += R"(,"error":)";
  core::json::write_string(body, message);
  body += '}';
  // A status outside 100 to 999, such as 99, drops the JSON built above and answers with a
  // plain-text 500.
  if (status < 100 || status > 999) return Response::text(500, "failed to parse header value");
  return Response::json(status, std::move(body));
}

}  // namespace verided::velder
