// HttpError: why an outbound HTTP request failed. It carries a kind to branch on,
// its own message, and the chain of causes beneath it (outermost first), the last
// of which may hold the system error code. A plain value, safe to copy between
// threads.
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace verided::http {

class HttpError {
 public:
  enum class Kind {
    InvalidRequest,  // the request cannot be sent as given (bad URL, scheme, header)
    Refused,         // the egress guard refused a destination or a redirect
    Dns,             // the host name did not resolve
    Connect,         // no connection could be opened
    Tls,             // the TLS handshake or certificate check failed
    Timeout,         // a time limit elapsed
    Protocol,        // the peer broke HTTP/1.1 (malformed response, bad redirect)
    BodyTooLarge,    // the response body exceeds the configured limit
    Io,              // the connection failed while sending or receiving
    Body,            // the caller's request body source failed
    Build,           // the client could not be built from its configuration
  };

  HttpError(Kind kind, std::string message, std::vector<std::string> causes = {},
            std::error_code code = {})
      : kind_(kind), message_(std::move(message)), causes_(std::move(causes)), code_(code) {}

  Kind kind() const { return kind_; }
  // The error's own text, without its causes.
  const std::string& message() const { return message_; }
  // The causes' texts, outermost first.
  const std::vector<std::string>& causes() const { return causes_; }
  // The system error beneath, when there is one.
  std::error_code code() const { return code_; }

  bool is_timeout() const { return kind_ == Kind::Timeout; }

  // The message followed by each cause after ": ".
  std::string to_string() const;

 private:
  Kind kind_;
  std::string message_;
  std::vector<std::string> causes_;
  std::error_code code_;
};

// The kind's name ("Timeout").
std::string_view to_string(HttpError::Kind kind);

}  // namespace verided::http
