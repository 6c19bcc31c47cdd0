// WsRouteProbe: a mark a caller puts on a request to learn, without upgrading, whether the
// request reaches a WebSocket route through the router and its layers, and which route it
// is. The route's handler, finding the mark, records its callbacks and broadcaster in it
// and answers 204 without checking the handshake; a layer that refuses the request leaves
// it empty. The ASGI engine uses it to find its routes and to pass a connect through the
// application's authentication, permission and rate-limit layers.
//
// Thread safety: recorded once by the handler, read by the caller once the router call has
// completed; a mutex orders the two when they run on different threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "velder/websocket/ws_broadcaster.hpp"
#include "velder/websocket/ws_lifecycle.hpp"

namespace verided::velder::websocket {

class WsRouteProbe {
 public:
  struct Route {
    std::shared_ptr<const WsCallbacks> callbacks;
    std::shared_ptr<WsBroadcaster> broadcaster;
  };

  // The route's handler reached: records it (the probe is shared read-only on the request).
  void record(std::shared_ptr<const WsCallbacks> callbacks, std::shared_ptr<WsBroadcaster> broadcaster) const {
    std::lock_guard lock(mu_);
    route_ = Route{std::move(callbacks), std::move(broadcaster)};
  }
  // The route reached, or none when the request never got to a WebSocket route.
  std::optional<Route> found() const {
    std::lock_guard lock(mu_);
    return route_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::optional<Route> route_;
};

}  // namespace verided::velder::websocket
