/*
 * Splits a comma-separated connection string in one pass and stops at the first bad segment, so
 * the caller gets either a complete target or one error that names the fault.
 */
#include "events/nats/connection_target.hpp"

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace verided::events::nats {

namespace {

using events::EventBusError;

}  // namespace

Result<NatsConnectionTarget, EventBusError> parse_connection_string(std::string_view url_text, bool require_tls) {
  NatsConnectionTarget target;
  bool any_tls = false;
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = url_text.find(',', start);
    // Commas are cut before any URL parsing, so a comma inside a password must arrive as %2C. An
    // empty segment, as after a trailing comma, is not skipped but handed to the parser too.
    const std::string_view segment =
        core::utf8::trim_white_space(url_text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    auto parsed = url::Url::parse(segment);
    if (!parsed) {
      return unexpected(EventBusError::backend_unavailable(
          fmt::format("NATS connection string segment {} is not a valid URL: {}", index, url::message(parsed.error()))));
    }
    const url::Url& u = *parsed;
    const std::string host = u.hostname();
    if (!u.host() || host.empty()) {
      return unexpected(EventBusError::backend_unavailable(
          fmt::format("NATS connection string segment {} has scheme {} but no host", index, u.scheme())));
    }
    const std::string& scheme = u.scheme();
    if (scheme != "nats" && scheme != "tls" && scheme != "ws" && scheme != "wss") {
      return unexpected(EventBusError::backend_unavailable(fmt::format(
          "NATS connection string segment {} has unsupported scheme {}; expected one of: nats, tls, ws, wss", index,
          scheme)));
    }
    if (scheme == "tls" || scheme == "wss") any_tls = true;
    // Credentials in later segments are ignored without an error. NatsClient::connect passes
    // credentials on just when both user and password are set.
    if (index == 0) {
      // A URL carries its credentials percent-encoded; the server wants them as typed.
      if (!u.username().empty()) target.user = url::percent_decode(u.username());
      if (!u.password().empty()) {
        std::string pw = url::percent_decode(u.password());
        if (pw.find('\0') != std::string::npos) {
          return unexpected(EventBusError::backend_unavailable(
              "NATS password contains a NUL byte (literal or %00) after percent-decoding; rejected to prevent "
              "credential truncation"));
        }
        target.password = std::move(pw);
      }
    }
    target.servers.push_back(fmt::format("{}:{}", host, u.port().value_or(4222)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
    ++index;
  }
  target.tls = any_tls || require_tls;
  return target;
}

}  // namespace verided::events::nats
