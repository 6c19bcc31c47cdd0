/*
 * Checks WebSocket upgrade requests and wires a route to its callbacks and broadcaster.
 * Registration creates the broadcaster, builds a router around upgrade_handler and adds it to the
 * app. For each request the handler answers a probe, sends a refusal, or returns a 101 head with a
 * takeover function. Once the connection is handed over, take_over_upgrade runs it to its end. The
 * callbacks and the broadcaster are shared handles, so all connections of a route work on the same
 * ones.
 */
#include "velder/websocket/ws_route.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/base64.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"
#include "velder/takeover.hpp"
#include "velder/websocket/internal/ws_connection.hpp"
#include "velder/websocket/ws_route_probe.hpp"

namespace verided::velder::websocket {

namespace {

// The result is always set, so a check can return it directly; nullopt from a check means that the
// request passed.
std::optional<HandshakeRefusal> refuse(std::uint16_t status, std::string_view body) {
  return HandshakeRefusal{status, std::string(body)};
}

// The first `Connection` value, read as UTF-8, names the upgrade token somewhere in it.
bool connection_names_upgrade(const Request& request) {
  // Only the first value counts, and a substring is enough: "keep-alive, Upgrade" passes. A value
  // that is not valid UTF-8 counts as naming nothing.
  auto value = request.headers.get("connection");
  if (!value || !core::utf8::is_valid(*value)) return false;
  std::string lowered(*value);
  for (char& c : lowered) c = core::ascii_lower(c);
  return lowered.find("upgrade") != std::string::npos;
}

// Compares the whole value without regard to case: "WebSocket" matches "websocket", but a list
// such as "websocket, other" does not.
bool first_value_is(const Request& request, std::string_view name, std::string_view expected) {
  auto value = request.headers.get(name);
  return value && core::ascii_iequals(*value, expected);
}

std::size_t field_count(const Request& request, std::string_view name) {
  std::size_t n = 0;
  for (const auto& h : request.headers) n += core::ascii_iequals(h.name, name) ? 1 : 0;
  return n;
}

// RFC 6455 asks for one key, a nonce of 16 bytes in padded base64. Two keys leave the
// accept value ambiguous, and an intermediary or client may check a different one.
std::optional<HandshakeRefusal> check_key(const Request& request) {
  const std::size_t keys = field_count(request, "sec-websocket-key");
  if (keys == 0) return refuse(400, "`Sec-WebSocket-Key` header missing");
  if (keys > 1) return refuse(400, "`Sec-WebSocket-Key` header given more than once");
  // The count above proves that a key exists, so the result of get can be dereferenced. A 16-byte
  // nonce is 24 characters of base64 ending in "=="; a well-formed value that decodes to 15 bytes
  // is refused too.
  auto nonce = core::base64::decode_padded(*request.headers.get("sec-websocket-key"));
  if (!nonce || nonce->size() != 16) {
    return refuse(400, "`Sec-WebSocket-Key` header is not a base64-encoded 16-byte value");
  }
  return std::nullopt;
}

// The path rules of user routes, beyond what the router itself checks.
Result<void, VelderError> check_route_path(const std::string& path) {
  if (auto checked = check_route_pattern(path); !checked) {
    return std::unexpected(VelderError::config(fmt::format("invalid WebSocket route path \"{}\": {}", path, checked.error())));
  }
  if (foreign_capture_mark(path)) {
    return std::unexpected(VelderError::config(
        fmt::format("invalid WebSocket route path \"{}\": a segment must not start with ':' or '*'", path)));
  }
  return {};
}

Response refusal_response(const HandshakeRefusal& refusal) { return Response::text(refusal.status, refusal.body); }

// The takeover of one upgrade. A free coroutine with its arguments by value, not a lambda
// coroutine: the frame must not refer to a closure that the response owns.
async::Task<void> take_over_upgrade(TakenConnection taken, Response final_head, Request request,
                                    std::shared_ptr<const WsCallbacks> callbacks,
                                    std::shared_ptr<WsBroadcaster> broadcaster) {
  // Only an HTTP/1.1 connection can switch protocols.
  if (taken.version != 11) {
    // With can_switch false every path through check_handshake returns a refusal, so the
    // dereference holds. The request already passed the other checks in upgrade_handler, so what
    // comes out here is the 426.
    auto refuse = internal::refuse_on_connection(std::move(taken), refusal_response(*check_handshake(request, false)));
    co_await std::move(refuse);
    co_return;
  }
  auto run = internal::run_connection(std::move(taken), std::move(final_head), std::move(request),
                                      std::move(callbacks), std::move(broadcaster));
  co_await std::move(run);
}

}  // namespace

// The first failed check decides the answer: a POST without any upgrade headers gets 405, not 400.
// From HTTP/2 on (20 and above) the method must be CONNECT, and Connection, Upgrade and the key
// are not looked at. The version header is required either way. The switch test comes last, so 426
// goes only to a request that is otherwise acceptable.
std::optional<HandshakeRefusal> check_handshake(const Request& request, bool can_switch, unsigned http_version) {
  if (http_version < 20) {
    if (request.method != "GET") return refuse(405, "Request method must be `GET`");
    if (!connection_names_upgrade(request)) return refuse(400, "Connection header did not include 'upgrade'");
    if (!first_value_is(request, "upgrade", "websocket")) {
      return refuse(400, "`Upgrade` header did not include 'websocket'");
    }
    if (auto refusal = check_key(request)) return refusal;
  } else if (request.method != "CONNECT") {
    return refuse(405, "Request method must be `CONNECT`");
  }
  if (!first_value_is(request, "sec-websocket-version", "13")) {
    return refuse(400, "`Sec-WebSocket-Version` header did not include '13'");
  }
  if (!can_switch) {
    return refuse(426, "WebSocket request couldn't be upgraded since no upgrade state was present");
  }
  return std::nullopt;
}

Handler upgrade_handler(std::shared_ptr<const WsCallbacks> callbacks, std::shared_ptr<WsBroadcaster> broadcaster) {
  // The connection code dereferences the callbacks without a null test, so a null handle is
  // replaced by an empty set here.
  if (!callbacks) callbacks = std::make_shared<const WsCallbacks>();  // a route without callbacks
  // This coroutine reads its captures through the closure, so the Handler must outlive the tasks
  // it returns.
  return [callbacks = std::move(callbacks), broadcaster = std::move(broadcaster)](Request request) -> async::Task<Response> {
    // Comes before the handshake check, so a probe needs no upgrade headers. It is handed the
    // route's callbacks and broadcaster, and no connection is opened.
    if (auto probe = request.extensions.get<WsRouteProbe>()) {
      probe->record(callbacks, broadcaster);
      co_return Response::empty(204);
    }
    if (auto refusal = check_handshake(request, true)) co_return refusal_response(*refusal);
    Response head = Response::empty(101);
    co_return takeover_response(std::move(head), [callbacks, broadcaster, request = std::move(request)](
                                                     TakenConnection taken, const Response& final_head) {
      // A plain call that copies the captures into the coroutine's own frame; the closure may be
      // gone while the connection still runs.
      return take_over_upgrade(std::move(taken), final_head, request, callbacks, broadcaster);
    });
  };
}

Result<Router, VelderError> websocket_router(const std::string& path, std::shared_ptr<const WsCallbacks> callbacks,
                                             std::shared_ptr<WsBroadcaster> broadcaster) {
  if (auto checked = check_route_path(path); !checked) return std::unexpected(std::move(checked.error()));
  Router router;
  auto added = router.route(path, MethodRouter::get(upgrade_handler(std::move(callbacks), std::move(broadcaster))));
  if (!added) return std::unexpected(std::move(added.error()));
  return router;
}

// The broadcaster and the router are both built before the app is touched, so a rejected capacity
// or path returns a configuration or routing error and adds no route.
Result<std::shared_ptr<WsBroadcaster>, VelderError> register_websocket(Velder& app, std::string path,
                                                                       std::shared_ptr<const WsCallbacks> callbacks,
                                                                       std::uint64_t capacity) {
  auto broadcaster = WsBroadcaster::create(capacity);
  if (!broadcaster) return std::unexpected(VelderError::config(std::move(broadcaster.error())));
  auto router = websocket_router(path, std::move(callbacks), *broadcaster);
  if (!router) return std::unexpected(std::move(router.error()));
  observability::emit(observability::Level::Info, "verided_velder::velder", "WebSocket route registered",
                      {{"path", path}});
  // The path is moved only here, after the router and the event have read it.
  app.add_websocket_route(std::move(path), std::move(*router));
  // The caller gets the same broadcaster that the route's connections register with, so what it
  // sends through it reaches them.
  return std::move(*broadcaster);
}

}  // namespace verided::velder::websocket
