/*
 * Joins an HttpError's message and causes into one text, and gives each kind its fixed name.
 */
#include "http/http_error.hpp"

namespace verided::http {

std::string HttpError::to_string() const {
  std::string out = message_;
  // Message "a" with causes "b" and "c" reads "a: b: c"; the kind and the error code are left out.
  for (const auto& c : causes_) {
    out += ": ";
    out += c;
  }
  return out;
}

std::string_view to_string(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::InvalidRequest:
      return "InvalidRequest";
    case HttpError::Kind::Refused:
      return "Refused";
    case HttpError::Kind::Dns:
      return "Dns";
    case HttpError::Kind::Connect:
      return "Connect";
    case HttpError::Kind::Tls:
      return "Tls";
    case HttpError::Kind::Timeout:
      return "Timeout";
    case HttpError::Kind::Protocol:
      return "Protocol";
    case HttpError::Kind::BodyTooLarge:
      return "BodyTooLarge";
    case HttpError::Kind::Io:
      return "Io";
    case HttpError::Kind::Body:
      return "Body";
    case HttpError::Kind::Build:
      return "Build";
  }
  // Reached only by a value outside the enumerators.
  return "Unknown";
}

}  // namespace verided::http
