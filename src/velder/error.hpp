// VelderError: the server's one error type. Twenty-one kinds, each with a fixed message,
// code and HTTP status; `into_response` is the one place an error becomes HTTP (it picks
// the status, decides what the client may see, logs what it hides and writes the JSON
// body {"error":...,"code":...}). A plain value; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velder/http_types.hpp"

namespace verided::velder {

class VelderError {
 public:
  enum class Kind : std::uint8_t {
    HandlerNotFound,
    InvalidInput,
    MissingParam,
    DuplicateHandler,
    Execution,
    Serialization,
    Bind,
    Mcp,
    Plugin,
    Config,
    RouteConflict,
    AuthRequired,
    Forbidden,
    DepthExceeded,
    FanoutExceeded,
    ReservedInputKey,
    TypedStatus,
    TypedStatusWithHeaders,
    Internal,
    UnawaitedCoroutine,
    UnwritableResult,
  };
  // Which level a fan-out refusal was walking.
  enum class FanoutKind : std::uint8_t { Array, Object };
  using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

  static VelderError handler_not_found(std::string name) { return {Kind::HandlerNotFound, std::move(name)}; }
  static VelderError invalid_input(std::string detail) { return {Kind::InvalidInput, std::move(detail)}; }
  static VelderError missing_param(std::string name) { return {Kind::MissingParam, std::move(name)}; }
  static VelderError duplicate_handler(std::string name) { return {Kind::DuplicateHandler, std::move(name)}; }
  // The failed run's own message.
  static VelderError execution(std::string run_error) { return {Kind::Execution, std::move(run_error)}; }
  static VelderError serialization(std::string detail) { return {Kind::Serialization, std::move(detail)}; }
  static VelderError bind(std::string detail) { return {Kind::Bind, std::move(detail)}; }
  static VelderError mcp(std::string detail) { return {Kind::Mcp, std::move(detail)}; }
  static VelderError plugin(std::string detail) { return {Kind::Plugin, std::move(detail)}; }
  static VelderError config(std::string detail) { return {Kind::Config, std::move(detail)}; }
  static VelderError route_conflict(std::string detail) { return {Kind::RouteConflict, std::move(detail)}; }
  static VelderError auth_required(std::string detail) { return {Kind::AuthRequired, std::move(detail)}; }
  static VelderError forbidden(std::string detail) { return {Kind::Forbidden, std::move(detail)}; }
  static VelderError depth_exceeded(std::string context, std::size_t limit);
  static VelderError fanout_exceeded(std::string context, std::size_t limit, FanoutKind kind);
  static VelderError reserved_input_key(std::string key) { return {Kind::ReservedInputKey, std::move(key)}; }
  // `body` is the exact JSON text the handler chose.
  static VelderError typed_status(std::uint16_t status, std::string body);
  static VelderError typed_status_with_headers(std::uint16_t status, std::string body, HeaderPairs headers);
  static VelderError internal(std::string detail) { return {Kind::Internal, std::move(detail)}; }
  // A synchronous handler gave back a coroutine, which nothing awaits; the detail says who
  // (and what to do) and is shown to the caller: it names no internals, and an unnamed
  // failure would hide a fault of the code's own form.
  static VelderError unawaited_coroutine(std::string detail) { return {Kind::UnawaitedCoroutine, std::move(detail)}; }
  // A handler's result that no response can carry (a set, bytes, NaN): the server's fault,
  // not the request's. The detail names the field and its type, never the value, and is
  // shown to the caller.
  static VelderError unwritable_result(std::string detail) { return {Kind::UnwritableResult, std::move(detail)}; }

  Kind kind() const { return kind_; }
  // The carried text: name, detail, key, context or typed body, by kind.
  const std::string& detail() const { return detail_; }
  std::size_t limit() const { return limit_; }
  FanoutKind fanout_kind() const { return fanout_kind_; }
  std::uint16_t typed_status_code() const { return typed_status_; }
  const HeaderPairs& typed_headers() const { return headers_; }

  // The display text ("handler not found: greet").
  std::string message() const;
  // "HANDLER_NOT_FOUND", ... (static text).
  std::string_view code() const;
  // The status `into_response` answers with.
  std::uint16_t status() const;

  // The complete HTTP response; never fails. Logs what it hides from the client.
  Response into_response() &&;
  // The text `into_response` shows the client under "error": the message, "Request
  // rejected" or "internal server error" (for a typed status, the handler's own body).
  std::string client_text() const;

  friend bool operator==(const VelderError&, const VelderError&) = default;

 private:
  VelderError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::size_t limit_ = 0;
  FanoutKind fanout_kind_ = FanoutKind::Array;
  std::uint16_t typed_status_ = 0;
  HeaderPairs headers_;
};

// The name the rest of the server's code and its helpers also use.
using ServerError = VelderError;

// The text the MCP channel shows a client for an error: "Request rejected" for the kinds
// whose detail may echo request internals or server state, else the full message (the
// hidden text goes to a DEBUG event).
std::string mcp_client_error_text(const VelderError& error);

// The challenges a 401 answer carries (RFC 7235): the server takes bearer tokens (JWTs) and
// API keys, in one realm.
inline constexpr std::string_view kBearerChallenge = R"(Bearer realm="velder")";
inline constexpr std::string_view kInvalidTokenChallenge =
    R"(Bearer realm="velder", error="invalid_token")";
inline constexpr std::string_view kApiKeyChallenge = R"(ApiKey realm="velder")";

// {"code":...,"error":...} (keys in ascending order), with the status; the fixed
// refusal body builder of the access layers.
Response json_error_response(std::uint16_t status, std::string_view message, std::string_view code);

}  // namespace verided::velder
