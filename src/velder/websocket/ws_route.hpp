// The WebSocket route of the server: the upgrade handler of `GET <path>` and its
// registration on a Velder application. The handler checks the handshake itself (so the
// refusal statuses and texts are ours), then hands the connection's socket to Beast's
// WebSocket stream, which writes the 101 answer, and runs the connection task on the
// server's runtime: open, a send loop and a receive loop, close (ws_lifecycle.hpp).
// Limits: messages of at most 64 MiB (Beast caps a message, and so every frame in it; it
// has no separate frame limit); client frames must be masked; the next client message is
// read only while at most 64 texts wait to be sent. No Origin or Host
// check is made here: `on_connect` sees the headers and decides.
//
// Thread safety: the handler is shared read-only by every connection task.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "velder/application/velder.hpp"
#include "velder/error.hpp"
#include "velder/http_types.hpp"
#include "velder/router.hpp"
#include "velder/websocket/ws_broadcaster.hpp"
#include "velder/websocket/ws_lifecycle.hpp"

namespace verided::velder::websocket {

// The largest message a connection reads; a longer one ends the connection.
inline constexpr std::size_t kMaxMessageBytes = std::size_t(64) << 20;

// The refusal of a handshake that fails a check: status and plain-text body; none when the
// request may be upgraded. An HTTP/1.x request carries exactly one `Sec-WebSocket-Key`,
// 16 bytes in padded base64. `can_switch` says whether the connection carrying the request
// can switch protocols; `http_version` is major*10+minor (20 and above: HTTP/2 and later).
struct HandshakeRefusal {
  std::uint16_t status;
  std::string body;
};
std::optional<HandshakeRefusal> check_handshake(const Request& request, bool can_switch, unsigned http_version = 11);

// The handler of the route's GET: a refusal, or the takeover that accepts the upgrade.
Handler upgrade_handler(std::shared_ptr<const WsCallbacks> callbacks, std::shared_ptr<WsBroadcaster> broadcaster);

// A router with one GET route at `path`; a path the router cannot route fails with an
// error naming it.
Result<Router, VelderError> websocket_router(const std::string& path, std::shared_ptr<const WsCallbacks> callbacks,
                                             std::shared_ptr<WsBroadcaster> broadcaster);

// Builds the route's broadcaster (capacity from 1), adds the route to the application and
// logs "WebSocket route registered". Returns the broadcaster the application pushes through.
Result<std::shared_ptr<WsBroadcaster>, VelderError> register_websocket(Velder& app, std::string path,
                                                                       std::shared_ptr<const WsCallbacks> callbacks,
                                                                       std::uint64_t capacity = 256);

}  // namespace verided::velder::websocket
