// The records the ASGI bridge exchanges with its caller: the ASGI messages of one HTTP
// exchange (what the application received and what it must send), the fields of an
// `http` connection scope, and `AsgiError`, the bridge's failures with their fixed texts.
// Plain values; no shared state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace verided::velder::asgi {

// A (name, value) pair of raw header bytes.
using HeaderPair = std::pair<std::string, std::string>;

// "http.request": one piece of the request body.
struct HttpRequest {
  std::string body;
  bool more_body = false;
};

// "http.response.start": the status and the headers (names in lower case), in order.
struct ResponseStart {
  std::uint16_t status = 200;
  std::vector<HeaderPair> headers;
};

// "http.response.body": one piece of the response body.
struct ResponseBody {
  std::string body;
  bool more_body = false;
};

// "http.disconnect".
struct HttpDisconnect {};

using AsgiMessage = std::variant<HttpRequest, ResponseStart, ResponseBody, HttpDisconnect>;

// The ASGI type name of a message ("http.request", "http.response.start", ...).
std::string_view message_type(const AsgiMessage& message);

// Whether a scope type is "http", ASCII case ignored ("HTTP" is one).
bool is_http_scope_type(std::string_view type);

// A "client" or "server" entry of the scope.
struct AsgiAddress {
  std::string host;
  std::uint16_t port = 0;
};

// The fields of an ASGI `http` connection scope, with the defaults of absent keys.
// `scheme`, `root_path`, `client` and `server` are carried for the caller's checks but do
// not reach the request.
struct AsgiHttpScope {
  std::string type = "http";
  std::string method;
  std::string path = "/";
  std::string http_version = "1.1";
  std::string scheme = "http";
  std::string root_path;
  std::optional<std::string> raw_path;
  std::string query_string;
  std::vector<HeaderPair> headers;
  std::optional<AsgiAddress> client;
  std::optional<AsgiAddress> server;
};

// The bridge's failures. `text()` renders the fixed message; method, URI and header names
// appear there as quoted, escaped string literals.
class AsgiError {
 public:
  enum class Kind : std::uint8_t {
    InvalidScope,
    InvalidMethod,
    InvalidUri,
    InvalidHeader,
    BuildRequest,
    IncompleteBody,
    UnexpectedMessage,
    ResponseBody,
  };

  // The scope's type is not "http" (the detail names the expected and the given type).
  static AsgiError invalid_scope_type(std::string_view type);
  static AsgiError invalid_method(std::string method);
  static AsgiError invalid_uri(std::string uri, std::string reason);
  static AsgiError invalid_header_name(std::string name);
  static AsgiError invalid_header_value(std::string name);
  static AsgiError build_request(std::string reason);
  static AsgiError incomplete_body();
  static AsgiError unexpected_message(std::string expected, std::string got);
  static AsgiError response_body(std::string reason);

  Kind kind() const { return kind_; }
  std::string text() const;
  // The reason alone, without the method, URI or header name it is about.
  const std::string& reason() const { return detail_; }

 private:
  AsgiError(Kind kind, std::string subject, std::string detail)
      : kind_(kind), subject_(std::move(subject)), detail_(std::move(detail)) {}

  Kind kind_;
  // The method, URI or header name (or the expected message type).
  std::string subject_;
  // The reason, or the received message type.
  std::string detail_;
};

}  // namespace verided::velder::asgi
