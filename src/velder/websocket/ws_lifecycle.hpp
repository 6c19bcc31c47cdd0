// The lifecycle of one WebSocket connection, as four operations that both the native
// connection task and the Python ASGI engine drive:
//  - ws_open_connection registers the connection with the route's broadcaster, subscribes it
//    to the broadcasts and runs `on_connect`, returning the welcome frames;
//  - ws_deliver_message hands one inbound text to `on_message` and returns the reply frames;
//  - ws_close_connection unregisters, then runs `on_disconnect` with "disconnected";
//  - WsOutbound::wait_next waits for the next server-initiated frames (direct texts first,
//    then broadcasts of others).
// A fault in a callback (an exception out of it or out of its task) ends only that
// connection: the operation emits an ERROR event (target verided_velder::websocket) and
// reports WsCallbackFault; the caller then closes the connection.
//
// Thread safety: the callbacks may be called from any thread and concurrently for different
// connections. For one connection, deliver and close are called one at a time by the owner
// of the WsInbound; wait_next runs concurrently with them on the WsOutbound, which one
// consumer holds exclusively.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "velder/websocket/ws_broadcaster.hpp"
#include "velder/websocket/ws_connect_info.hpp"

namespace verided::velder::websocket {

// What a callback yields: a text to send, or none.
using WsReply = async::Task<std::optional<std::string>>;

// One per route, shared by the route and all its connections. Each callable is optional.
struct WsCallbacks {
  using OnConnect = std::function<WsReply(WsConnectInfo info)>;
  using OnMessage = std::function<WsReply(std::string connection_id, std::string text)>;
  using OnDisconnect = std::function<WsReply(std::string connection_id, std::string status)>;

  std::shared_ptr<const OnConnect> on_connect;
  std::shared_ptr<const OnMessage> on_message;
  std::shared_ptr<const OnDisconnect> on_disconnect;
};

// A callback failed; the connection must end. `callback` is "on_connect", "on_message" or
// "on_disconnect"; `detail` the fault's text.
struct WsCallbackFault {
  std::string connection_id;
  std::string callback;
  std::string detail;

  std::string message() const;
};

// When a new connection starts reading broadcasts, and where texts pushed to it while
// `on_connect` ran stand relative to the welcome text.
enum class OpenOrder : std::uint8_t {
  // Subscribed before `on_connect`: broadcasts sent meanwhile are held for it; the
  // `on_connect` text comes first, then the texts pushed meanwhile. (The ASGI engine.)
  WelcomeFirst,
  // Subscribed after `on_connect`: broadcasts sent meanwhile never reach it; the texts
  // pushed meanwhile come first, then the `on_connect` text. (The native route.)
  PushedFirst,
};

// The inbound half of an open connection: what deliver and close work on.
class WsInbound {
 public:
  const std::string& connection_id() const { return connection_id_; }
  const std::shared_ptr<const WsCallbacks>& callbacks() const { return callbacks_; }
  const std::shared_ptr<WsBroadcaster>& broadcaster() const { return broadcaster_; }
  // Queues a text on this connection's direct channel behind what is there; false when
  // the channel is closed.
  bool queue(std::string text) const;
  // Returns once at most `limit` texts wait on the direct channel (at once when that is so,
  // or when the outbound half is gone). A cancelled wait throws (operation_aborted).
  async::Task<void> wait_for_room(std::size_t limit) const;
  const DirectChannel* direct_channel() const { return direct_.get(); }

  WsInbound(std::string connection_id, std::shared_ptr<const WsCallbacks> callbacks,
            std::shared_ptr<WsBroadcaster> broadcaster, std::shared_ptr<DirectChannel> direct);

 private:
  std::string connection_id_;
  std::shared_ptr<const WsCallbacks> callbacks_;
  std::shared_ptr<WsBroadcaster> broadcaster_;
  std::shared_ptr<DirectChannel> direct_;
};

// The outbound half of an open connection. Not copyable; movable while no wait runs.
class WsOutbound {
 public:
  WsOutbound(std::string connection_id, std::shared_ptr<DirectChannel> direct, WsBroadcaster::Ring::Receiver broadcasts);
  WsOutbound(WsOutbound&& other) noexcept;
  WsOutbound& operator=(WsOutbound&& other) noexcept;
  ~WsOutbound();

  const std::string& connection_id() const { return connection_id_; }
  bool broadcast_closed() const { return broadcast_closed_; }

  // The next frames, a non-empty list (direct texts first, then those queued behind), or
  // none once the direct channel has closed. A cancelled wait throws (operation_aborted)
  // and loses nothing.
  async::Task<std::optional<std::vector<std::string>>> wait_next();
  // Every frame pending now, never waiting: the direct texts, then the broadcasts of other
  // connections (messages lost to lag are skipped; a closed ring sets broadcast_closed).
  std::vector<std::string> drain();

 private:
  std::optional<std::optional<std::vector<std::string>>> poll();

  std::string connection_id_;
  std::shared_ptr<DirectChannel> direct_;
  WsBroadcaster::Ring::Receiver broadcasts_;
  bool broadcast_closed_ = false;
};

struct WsOpened {
  WsInbound inbound;
  WsOutbound outbound;
  std::vector<std::string> welcome;
};

// Registers the connection (an id already registered is replaced, closing its direct
// channel), subscribes it and runs `on_connect`. On a fault the connection is unregistered
// again (without `on_disconnect`) and the fault returned.
async::Task<Result<WsOpened, WsCallbackFault>> ws_open_connection(std::shared_ptr<const WsCallbacks> callbacks,
                                                                  std::shared_ptr<WsBroadcaster> broadcaster,
                                                                  std::string connection_id, WsConnectInfo info,
                                                                  OpenOrder order = OpenOrder::WelcomeFirst);

// The reply frames of one inbound text (none or one). The inbound half is a cheap copy of
// shared handles.
async::Task<Result<std::vector<std::string>, WsCallbackFault>> ws_deliver_message(WsInbound inbound,
                                                                                  std::string text);

// Unregisters the connection, which closes its direct channel (a later `send_to` fails with
// NotFound), then runs `on_disconnect` (a fault there is reported as an ERROR event only) and
// emits the DEBUG event "WebSocket connection closed" (field connection_id).
async::Task<void> ws_close_connection(WsInbound inbound);

}  // namespace verided::velder::websocket
