// WsConnectInfo: what a WebSocket route's connect callback learns of the upgrade request:
// the connection id, the Origin, Host and User-Agent values and every header, one value per
// lower-case name, names in ascending byte order. The route itself checks neither Origin
// nor Host; a connect callback that wants an allow-list applies it to this record.
//
// A plain value; the builders are pure functions, safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/headers.hpp"

namespace verided::velder::websocket {

struct WsConnectInfo {
  std::string connection_id;
  std::optional<std::string> origin;
  std::optional<std::string> host;
  std::optional<std::string> user_agent;
  // Lower-case name -> value; std::map keeps the names in ascending byte order.
  std::map<std::string, std::string> headers;

  friend bool operator==(const WsConnectInfo&, const WsConnectInfo&) = default;
};

// From an upgrade request's headers: per name the first value whose every byte is a tab or
// lies in 0x20..0x7E; a value with any other byte is never shown to the callback.
WsConnectInfo build_connect_info(std::string connection_id, const http::Headers& headers);

// From (name, value) pairs as an ASGI scope carries them: names lower-cased, the first pair
// of a name wins, values copied unchanged.
WsConnectInfo build_connect_info(std::string connection_id,
                                 const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace verided::velder::websocket
