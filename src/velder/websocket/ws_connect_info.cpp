/*
 * Turns upgrade headers from either source into the record a connect callback receives. Both
 * builders fold names to lower case and keep one value per name in a map, from which finish fills
 * the named fields before storing the map itself.
 */
#include "velder/websocket/ws_connect_info.hpp"

#include "core/ascii.hpp"
#include "velder/http_types.hpp"

namespace verided::velder::websocket {

namespace {

std::string lower_ascii(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = core::ascii_lower(c);
  return out;
}

// The name must be lower case, as the keys are. An absent header gives nullopt, a present but
// empty one an empty string.
std::optional<std::string> entry(const std::map<std::string, std::string>& headers, const char* name) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

WsConnectInfo finish(std::string connection_id, std::map<std::string, std::string> headers) {
  WsConnectInfo info;
  info.connection_id = std::move(connection_id);
  info.origin = entry(headers, "origin");
  info.host = entry(headers, "host");
  info.user_agent = entry(headers, "user-agent");
  // Moved last, because the look-ups above still read the map.
  info.headers = std::move(headers);
  return info;
}

}  // namespace

WsConnectInfo build_connect_info(std::string connection_id, const http::Headers& headers) {
  std::map<std::string, std::string> kept;
  for (const auto& h : headers) {
    if (!readable_header_value(h.value)) continue;
    // An unreadable value never claims its name: a bad "Host" followed by a readable "host: b"
    // yields b.
    kept.try_emplace(lower_ascii(h.name), h.value);
  }
  return finish(std::move(connection_id), std::move(kept));
}

WsConnectInfo build_connect_info(std::string connection_id,
                                 const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::map<std::string, std::string> kept;
  for (const auto& [name, value] : pairs) kept.try_emplace(lower_ascii(name), value);
  return finish(std::move(connection_id), std::move(kept));
}

}  // namespace verided::velder::websocket
