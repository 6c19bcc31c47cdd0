/*
 * Names ASGI messages for the wire and turns the bridge's failures into text. Each AsgiError
 * factory only files a kind with two strings, a subject and a detail; text() later picks the
 * prefix by kind and joins them. What the two strings mean therefore depends on the kind, and a
 * factory and its case in text() have to change together.
 */
#include "velder/asgi/asgi_types.hpp"

#include "core/text_forms.hpp"
#include "http/headers.hpp"

namespace verided::velder::asgi {

namespace {

// One overload per alternative and no generic fallback, so a new alternative in AsgiMessage does
// not compile until it is named here. The views point at string literals and outlive the message.
struct TypeName {
  std::string_view operator()(const HttpRequest&) const { return "http.request"; }
  std::string_view operator()(const ResponseStart&) const { return "http.response.start"; }
  std::string_view operator()(const ResponseBody&) const { return "http.response.body"; }
  std::string_view operator()(const HttpDisconnect&) const { return "http.disconnect"; }
};

constexpr std::string_view kIncompleteBody =
    "incomplete request body: the request-message stream ended while more_body was still true (terminal "
    "http.request event missing)";

}  // namespace

std::string_view message_type(const AsgiMessage& message) { return std::visit(TypeName{}, message); }

bool is_http_scope_type(std::string_view type) { return http::iequals(type, "http"); }

AsgiError AsgiError::invalid_scope_type(std::string_view type) {
  // The given type goes into the detail and the subject stays empty, so reason() alone names both
  // types.
  return AsgiError(Kind::InvalidScope, {}, "expected scope type \"http\", got " + core::text_forms::string_debug(type));
}

AsgiError AsgiError::invalid_method(std::string method) {
  return AsgiError(Kind::InvalidMethod, std::move(method), "invalid HTTP method");
}

AsgiError AsgiError::invalid_uri(std::string uri, std::string reason) {
  return AsgiError(Kind::InvalidUri, std::move(uri), std::move(reason));
}

AsgiError AsgiError::invalid_header_name(std::string name) {
  // text() puts its own prefix before this, so the name a b reads: invalid header "a b": invalid
  // header name: invalid HTTP header name.
  return AsgiError(Kind::InvalidHeader, std::move(name), "invalid header name: invalid HTTP header name");
}

AsgiError AsgiError::invalid_header_value(std::string name) {
  return AsgiError(Kind::InvalidHeader, std::move(name), "invalid header value: failed to parse header value");
}

AsgiError AsgiError::build_request(std::string reason) { return AsgiError(Kind::BuildRequest, {}, std::move(reason)); }

// Both strings are empty, so reason() is empty too and the message comes from text() alone.
AsgiError AsgiError::incomplete_body() { return AsgiError(Kind::IncompleteBody, {}, {}); }

AsgiError AsgiError::unexpected_message(std::string expected, std::string got) {
  // The subject is the expected type here and the detail the received one; text() prints both
  // without quotes.
  return AsgiError(Kind::UnexpectedMessage, std::move(expected), std::move(got));
}

AsgiError AsgiError::response_body(std::string reason) { return AsgiError(Kind::ResponseBody, {}, std::move(reason)); }

std::string AsgiError::text() const {
  switch (kind_) {
    case Kind::InvalidScope:
      return "invalid ASGI scope: " + detail_;
    case Kind::InvalidMethod:
      return "invalid HTTP method " + core::text_forms::string_debug(subject_) + ": " + detail_;
    case Kind::InvalidUri:
      return "invalid request URI " + core::text_forms::string_debug(subject_) + ": " + detail_;
    case Kind::InvalidHeader:
      return "invalid header " + core::text_forms::string_debug(subject_) + ": " + detail_;
    case Kind::BuildRequest:
      return "failed to build request: " + detail_;
    case Kind::IncompleteBody:
      return std::string(kIncompleteBody);
    case Kind::UnexpectedMessage:
      return "unexpected ASGI message: expected " + subject_ + ", got " + detail_;
    case Kind::ResponseBody:
      return "response body stream error: " + detail_;
  }
  return {};
}

}  // namespace verided::velder::asgi
