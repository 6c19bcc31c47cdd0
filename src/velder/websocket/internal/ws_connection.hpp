// The connection task of a WebSocket route: accepts the upgrade on the handed-over socket
// (Beast writes the 101 answer), then runs one connection: open, the send and receive
// loops until either ends, close. Runs on the connection's strand.
#pragma once

#include <memory>

#include "async/task.hpp"
#include "velder/http_types.hpp"
#include "velder/takeover.hpp"
#include "velder/websocket/ws_broadcaster.hpp"
#include "velder/websocket/ws_lifecycle.hpp"

namespace verided::velder::websocket::internal {

// `request` is the upgrade request (its method, target and headers); `head` the final
// response head after the layers, whose extra headers go on the 101 answer.
async::Task<void> run_connection(TakenConnection taken, Response head, Request request,
                                 std::shared_ptr<const WsCallbacks> callbacks,
                                 std::shared_ptr<WsBroadcaster> broadcaster);

// Writes a plain HTTP answer on a connection that cannot be upgraded.
async::Task<void> refuse_on_connection(TakenConnection taken, Response refusal);

}  // namespace verided::velder::websocket::internal
