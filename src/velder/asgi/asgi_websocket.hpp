// The WebSocket side of the ASGI bridge: the sessions an ASGI server runs against the
// application's WebSocket routes, without knowing Python.
//  - `AsgiWsRoutes`: the application's WebSocket routes by exact path, each with its
//    callbacks and broadcaster, read from the application before its router is built.
//  - `connect_refusal`: the connect check. The request the native upgrade would be (GET at
//    the path, the scope's headers and query) runs through the application's whole router,
//    marked so that the WebSocket route answers it without upgrading; the session may open
//    only when the request reached the route, so the authentication, route-permission and
//    rate-limit layers refuse here exactly as they refuse a native upgrade.
//  - `open_asgi_session`: the check, then the connection's opening on the route.
//  - `AsgiWsSessions`: the session table, an inbound and an outbound half per session id.
//  - `pump_outbound`: hands a session's server-pushed frames to a sink until it closes.
//
// Thread safety: `AsgiWsRoutes` is read-only once built. `AsgiWsSessions` may be used from
// any number of threads: each half has its own mutex, never held with the other, never
// across a wait, and a half being used is checked out of its table meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "velder/application/velder.hpp"
#include "velder/asgi/asgi_types.hpp"
#include "velder/error.hpp"
#include "velder/router.hpp"
#include "velder/websocket/ws_lifecycle.hpp"

namespace verided::velder::asgi {

// One WebSocket route as the engine serves it.
struct AsgiWsRoute {
  std::shared_ptr<const websocket::WsCallbacks> callbacks;
  std::shared_ptr<websocket::WsBroadcaster> broadcaster;
};

// Route path (as registered) -> route; a path registered twice keeps the later route.
using AsgiWsRoutes = std::unordered_map<std::string, AsgiWsRoute>;

// The WebSocket routes of these registrations (`Velder::websocket_routes`), each route's
// router asked which callbacks and broadcaster serve it; a later path replaces an earlier.
async::Task<Result<AsgiWsRoutes, VelderError>> asgi_websocket_routes(std::vector<PathRouterReg> registrations);

// What the engine knows of a connect: the scope's path and query and its header pairs
// (raw bytes).
struct AsgiWsConnect {
  std::string path;
  std::string query_string;
  std::vector<HeaderPair> headers;
};

// The status of the application's refusal of this connect, or none when it may open.
async::Task<std::optional<std::uint16_t>> connect_refusal(std::shared_ptr<const Router> router, AsgiWsConnect connect);

// Why a session did not open: the application's layers refused the connect (`status`), or
// a callback failed (`fault`).
struct AsgiWsRefusal {
  std::optional<std::uint16_t> status;
  std::optional<websocket::WsCallbackFault> fault;
};

// The connect check, then the connection's opening on the route under a new random
// connection id, with the connect info built from the headers (decoded as UTF-8, invalid
// sequences replaced).
async::Task<Result<websocket::WsOpened, AsgiWsRefusal>> open_asgi_session(std::shared_ptr<const Router> router,
                                                                          AsgiWsRoute route, AsgiWsConnect connect);

// One half of the session table: session id -> half, behind its own mutex, which is held
// only for the table step itself.
template <class T>
class LockedTable {
 public:
  void put(std::uint64_t id, T value) {
    std::lock_guard lock(mu_);
    table_.insert_or_assign(id, std::move(value));
  }
  // Removes the id's entry and returns it; none when absent.
  std::optional<T> take(std::uint64_t id) {
    std::lock_guard lock(mu_);
    auto node = table_.extract(id);
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  }
  // Runs `step` on the id's entry under the mutex; `absent` when there is none.
  template <class R, class Step>
  R with(std::uint64_t id, R absent, Step step) {
    std::lock_guard lock(mu_);
    auto it = table_.find(id);
    return it == table_.end() ? std::move(absent) : step(it->second);
  }
  // The same, removing the entry afterwards when `step` sets its flag.
  template <class R, class Step>
  R with_erase(std::uint64_t id, R absent, Step step) {
    std::lock_guard lock(mu_);
    auto it = table_.find(id);
    if (it == table_.end()) return absent;
    bool erase = false;
    R result = step(it->second, erase);
    if (erase) table_.erase(it);
    return result;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::uint64_t, T> table_;
};

// The session table. Ids come from a counter that starts at 1 and is never reused; 0 is
// never issued.
class AsgiWsSessions {
 public:
  // Files an opened connection under a new id.
  std::uint64_t add(websocket::WsInbound inbound, websocket::WsOutbound outbound);

  // The inbound half, checked out of the table (none when absent, checked out already or
  // removed meanwhile).
  std::optional<websocket::WsInbound> check_out_inbound(std::uint64_t id);
  // Files a checked-out inbound half back; when the session was removed while it was out,
  // the half is returned instead and the caller closes it (the remove could not).
  [[nodiscard]] std::optional<websocket::WsInbound> put_back_inbound(std::uint64_t id, websocket::WsInbound inbound);

  // The outbound half, taken out of the table (none when absent or taken already).
  std::optional<websocket::WsOutbound> take_outbound(std::uint64_t id);
  // Puts a taken outbound half back; one filed meanwhile under the id is dropped.
  void put_back_outbound(std::uint64_t id, websocket::WsOutbound outbound);

  // Drains the outbound half in place; nothing when it is not in the table.
  std::vector<std::string> poll(std::uint64_t id);

  // Removes both halves (the outbound one is dropped) and returns the inbound one to close;
  // none when the session is unknown, or when its inbound half is checked out: that one is
  // then handed back to close by `put_back_inbound`.
  std::optional<websocket::WsInbound> remove(std::uint64_t id);

 private:
  // A session's inbound entry: the half, or none while it is checked out; `removed` once
  // the session was removed while its half was out.
  struct InboundEntry {
    std::optional<websocket::WsInbound> inbound;
    bool removed = false;
  };

  std::atomic<std::uint64_t> next_id_{1};
  LockedTable<InboundEntry> inbounds_;
  LockedTable<websocket::WsOutbound> outbounds_;
};

// Where a pump hands what it reads: a batch, or none once the session's direct queue has
// closed. Returns false to stop the pump.
using OutboundSink = std::function<bool(std::optional<std::vector<std::string>> batch)>;

// Waits for the outbound half's frames and hands each batch to the sink, until the queue
// closes (the sink then gets none) or the sink refuses a batch.
async::Task<void> pump_outbound(websocket::WsOutbound outbound, OutboundSink sink);

}  // namespace verided::velder::asgi
