#include "events/nats/connection_target.hpp"

#include <fmt/format.h>

#include "url/url.hpp"

namespace verided::events::nats {

namespace {

using core::engine::EventBusError;

// Decodes one UTF-8 code point at `pos`; returns its length (1 for a stray byte).
std::size_t decode(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[pos]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
  if (pos + n > s.size()) n = 1;
  cp = n == 1 ? b : (b & (0x7F >> n));
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  return n;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    char32_t cp;
    const std::size_t n = decode(s, start, cp);
    if (!is_unicode_space(cp)) break;
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    std::size_t b = end - 1;
    while (b > start && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    char32_t cp;
    decode(s, b, cp);
    if (!is_unicode_space(cp)) break;
    end = b;
  }
  return s.substr(start, end - start);
}

}  // namespace

Result<NatsConnectionTarget, EventBusError> parse_connection_string(std::string_view url_text, bool require_tls) {
  NatsConnectionTarget target;
  bool any_tls = false;
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = url_text.find(',', start);
    const std::string_view segment =
        trim(url_text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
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
    if (index == 0) {
      if (!u.username().empty()) target.user = u.username();
      if (!u.password().empty()) {
        const std::string& pw = u.password();
        if (pw.find('\0') != std::string::npos || pw.find("%00") != std::string::npos) {
          return unexpected(EventBusError::backend_unavailable(
              "NATS password contains a NUL byte (literal or %00) after percent-decoding; rejected to prevent "
              "credential truncation"));
        }
        target.password = pw;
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
