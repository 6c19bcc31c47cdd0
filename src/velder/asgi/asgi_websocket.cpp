/*
 * Opens and keeps WebSocket sessions for an ASGI server by sending probe requests through ordinary
 * routers. The caller keeps a pointer to the probe it puts in the request; once the response is
 * in, what the probe has found tells whether a WebSocket route was reached. Route lookup and the
 * connect check both rest on this. An opened connection comes as two halves, which AsgiWsSessions
 * files under one id in separate tables, so that reading and sending can go on independently.
 */
#include "velder/asgi/asgi_websocket.hpp"

#include <utility>

#include "core/utf8.hpp"
#include "core/uuid.hpp"
#include "observability/diag.hpp"
#include "velder/websocket/ws_connect_info.hpp"
#include "velder/websocket/ws_route_probe.hpp"

namespace verided::velder::asgi {

namespace {

namespace obs = observability;
namespace ws = websocket;

constexpr std::string_view kAsgiWsTarget = "verided_velder::asgi";

// The request a native client's upgrade would be: GET at the path, with the query and
// every header pair; marked with the probe so that the route answers without upgrading.
Request probe_request(const AsgiWsConnect& connect, std::shared_ptr<const ws::WsRouteProbe> probe) {
  std::string target = connect.path;
  // The question mark is added only for a query that is not empty: path /ws with query a=1 gives
  // /ws?a=1, and without a query it stays /ws. Invalid UTF-8 is replaced in the query, while the
  // path is used as given.
  if (!connect.query_string.empty()) target += "?" + core::utf8::replace_invalid(connect.query_string);
  Request request = Request::make("GET", std::move(target));
  for (const auto& [name, value] : connect.headers) request.headers.add(name, value);
  request.extensions.insert(std::move(probe));
  return request;
}

// The route's own router, asked which callbacks and broadcaster serve it.
async::Task<std::optional<AsgiWsRoute>> route_behind(Router router, std::string path) {
  // The response is dropped, since only the probe's finding counts. Router and path are parameters
  // by value, so the coroutine owns them across the wait.
  auto probe = std::make_shared<const ws::WsRouteProbe>();
  auto call = router.call(probe_request(AsgiWsConnect{path, {}, {}}, probe));
  co_await std::move(call);
  auto found = probe->found();
  if (!found) co_return std::nullopt;
  co_return AsgiWsRoute{std::move(found->callbacks), std::move(found->broadcaster)};
}

std::vector<std::pair<std::string, std::string>> decoded_headers(const std::vector<HeaderPair>& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    out.emplace_back(core::utf8::replace_invalid(name), core::utf8::replace_invalid(value));
  }
  return out;
}

void log_refused(const std::string& path, std::uint16_t status) {
  obs::emit(obs::Level::Info, kAsgiWsTarget, "websocket connect refused by the application's layers",
            {{"path", path}, {"status", std::to_string(status)}});
}

}  // namespace

async::Task<Result<AsgiWsRoutes, VelderError>> asgi_websocket_routes(std::vector<PathRouterReg> registrations) {
  AsgiWsRoutes routes;
  for (PathRouterReg& reg : registrations) {
    // The router is moved but the path is copied, because the path is still needed below, for the
    // error text or as the key.
    auto ask = route_behind(std::move(reg.router), reg.path);
    std::optional<AsgiWsRoute> route = co_await std::move(ask);
    if (!route) {
      // One route that does not answer fails the whole call, and the routes gathered so far are
      // discarded.
      co_return std::unexpected(
          VelderError::internal("the WebSocket route at \"" + reg.path + "\" did not answer as a WebSocket route"));
    }
    routes.insert_or_assign(std::move(reg.path), std::move(*route));
  }
  co_return routes;
}

async::Task<std::optional<std::uint16_t>> connect_refusal(std::shared_ptr<const Router> router,
                                                          AsgiWsConnect connect) {
  auto probe = std::make_shared<const ws::WsRouteProbe>();
  std::string path = connect.path;
  auto call = router->call(probe_request(connect, probe));
  Response response = co_await std::move(call);
  // The probe decides, not the status. A layer that answers 401 itself leaves the probe empty and
  // 401 is returned; a layer that answers 200 without passing the request on is a refusal as well,
  // with status 200.
  if (probe->found()) co_return std::nullopt;
  log_refused(path, response.status);
  co_return response.status;
}

async::Task<Result<ws::WsOpened, AsgiWsRefusal>> open_asgi_session(std::shared_ptr<const Router> router,
                                                                   AsgiWsRoute route, AsgiWsConnect connect) {
  // Must come before the next statement, which moves connect away. The check sees the raw header
  // bytes; only the connect info gets the decoded ones.
  auto pairs = decoded_headers(connect.headers);
  auto check = connect_refusal(std::move(router), std::move(connect));
  // A refusal by the layers carries a status and no fault, a failed opening below a fault and no
  // status, so the caller can tell them apart by which one is set.
  if (auto status = co_await std::move(check)) co_return std::unexpected(AsgiWsRefusal{status, std::nullopt});
  std::string connection_id = core::Uuid::new_v4().to_string();
  // Built while connection_id still holds its text; the next statement moves it.
  ws::WsConnectInfo info = ws::build_connect_info(connection_id, pairs);
  auto open = ws::ws_open_connection(std::move(route.callbacks), std::move(route.broadcaster),
                                     std::move(connection_id), std::move(info), ws::OpenOrder::WelcomeFirst);
  auto opened = co_await std::move(open);
  if (!opened) co_return std::unexpected(AsgiWsRefusal{std::nullopt, std::move(opened.error())});
  co_return std::move(*opened);
}

std::uint64_t AsgiWsSessions::add(ws::WsInbound inbound, ws::WsOutbound outbound) {
  // fetch_add returns the value before the increment, so the first session gets 1 and concurrent
  // adds get different ids. The two puts are separate steps, but no caller has been given the id
  // yet.
  const std::uint64_t id = next_id_.fetch_add(1);
  inbounds_.put(id, InboundEntry{std::move(inbound)});
  outbounds_.put(id, std::move(outbound));
  return id;
}

// The entry stays while its half is out, so that a remove meanwhile can mark it.
std::optional<ws::WsInbound> AsgiWsSessions::check_out_inbound(std::uint64_t id) {
  // The exchange leaves the entry without a half, so a second check-out before the put back gets
  // none, just as an unknown id does.
  return inbounds_.with(id, std::optional<ws::WsInbound>{},
                        [](InboundEntry& entry) { return std::exchange(entry.inbound, std::nullopt); });
}

std::optional<ws::WsInbound> AsgiWsSessions::put_back_inbound(std::uint64_t id, ws::WsInbound inbound) {
  // Kept in an optional outside the step, so that it is moved into the table only when it is
  // filed. If the id is unknown or its session was removed, it is still whole here and goes back
  // to the caller.
  std::optional<ws::WsInbound> half(std::move(inbound));
  const bool filed = inbounds_.with_erase(id, false, [&](InboundEntry& entry, bool& erase) {
    erase = entry.removed;
    if (!erase) entry.inbound = std::move(half);
    return !erase;
  });
  if (filed) return std::nullopt;
  return half;
}

std::optional<ws::WsOutbound> AsgiWsSessions::take_outbound(std::uint64_t id) { return outbounds_.take(id); }

void AsgiWsSessions::put_back_outbound(std::uint64_t id, ws::WsOutbound outbound) {
  outbounds_.put(id, std::move(outbound));
}

std::vector<std::string> AsgiWsSessions::poll(std::uint64_t id) {
  // Runs under the table's mutex, so other sessions' outbound steps wait meanwhile. An empty
  // result means no frames, an unknown id or a half that is taken.
  return outbounds_.with(id, std::vector<std::string>{}, [](ws::WsOutbound& outbound) { return outbound.drain(); });
}

std::optional<ws::WsInbound> AsgiWsSessions::remove(std::uint64_t id) {
  outbounds_.take(id);  // dropped here, outside the table's mutex
  return inbounds_.with_erase(id, std::optional<ws::WsInbound>{}, [](InboundEntry& entry, bool& erase) {
    // Read before the exchange below empties the entry. With the half out, the entry stays as a
    // marker: check out 7, remove 7 gives none, and putting 7 back then erases the entry and
    // returns the half.
    erase = entry.inbound.has_value();
    entry.removed = true;
    return std::exchange(entry.inbound, std::nullopt);
  });
}

async::Task<void> pump_outbound(ws::WsOutbound outbound, OutboundSink sink) {
  while (true) {
    auto next = outbound.wait_next();
    std::optional<std::vector<std::string>> batch = co_await std::move(next);
    const bool closed = !batch;
    // The sink is called before closed is tested, so it also receives the final none; with the
    // operands swapped it would not learn of the end. Its answer to that last call makes no
    // difference.
    if (!sink(std::move(batch)) || closed) co_return;
  }
}

}  // namespace verided::velder::asgi
