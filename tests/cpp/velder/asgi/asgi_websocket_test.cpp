// WebSocket sessions of the ASGI bridge: the routes found behind an application's
// registrations, the connect check through the application's layers, opening sessions,
// the session table's halves and the outbound pump.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/run_task.hpp"
#include "velder/asgi/asgi_websocket.hpp"
#include "velder/websocket/ws_route.hpp"

using namespace verided::velder;
using namespace verided::velder::asgi;
using namespace verided::velder::websocket;
using verided::async::Task;
using verided::async::testing::run_task;

namespace {

// A route that welcomes with "welcome" and echoes what it receives.
std::shared_ptr<const WsCallbacks> echo_callbacks() {
  auto callbacks = std::make_shared<WsCallbacks>();
  callbacks->on_connect = std::make_shared<const WsCallbacks::OnConnect>(
      [](WsConnectInfo) -> WsReply { co_return std::optional<std::string>("welcome"); });
  callbacks->on_message = std::make_shared<const WsCallbacks::OnMessage>(
      [](std::string, std::string text) -> WsReply { co_return std::optional<std::string>("echo:" + text); });
  return callbacks;
}

// An application with a WebSocket route at /chat, guarded by a layer in the authentication
// position that answers 401 unless the request carries "x-key: ok".
struct GuardedApp {
  Velder app;
  std::shared_ptr<WsBroadcaster> broadcaster;

  GuardedApp() {
    broadcaster = register_websocket(app, "/chat", echo_callbacks()).value();
    app.set_assembly_step(AssemblyPosition::Authentication, [](const Velder&, AssemblyContext& ctx) {
      ctx.router.layer(make_layer("key_guard", [](Request request, Next next) -> Task<Response> {
        if (request.header_text("x-key") != std::optional<std::string_view>("ok")) co_return Response::empty(401);
        co_return co_await next(std::move(request));
      }));
      return verided::Result<void, VelderError>{};
    });
  }

  std::shared_ptr<const Router> router() const { return std::make_shared<const Router>(app.router().value()); }
};

AsgiWsConnect chat_connect(std::vector<HeaderPair> headers = {{"x-key", "ok"}}) {
  return AsgiWsConnect{"/chat", "", std::move(headers)};
}

}  // namespace

TEST(AsgiWebSocket, RoutesAreFoundBehindTheRegistrations) {
  GuardedApp guarded;
  AsgiWsRoutes routes = run_task(asgi_websocket_routes(guarded.app.websocket_routes())).value();
  ASSERT_EQ(routes.size(), 1u);
  EXPECT_EQ(routes.at("/chat").broadcaster, guarded.broadcaster);
  EXPECT_TRUE(routes.at("/chat").callbacks->on_message);

  PathRouterReg plain{"/plain", Router()};
  ASSERT_TRUE(plain.router.route("/plain", MethodRouter::get([](Request) -> Task<Response> {
    co_return Response::empty(200);
  })));
  EXPECT_FALSE(run_task(asgi_websocket_routes({plain})));  // not a WebSocket route
}

TEST(AsgiWebSocket, ConnectCheckRefusesAsTheLayersRefuse) {
  GuardedApp guarded;
  auto router = guarded.router();
  EXPECT_EQ(run_task(connect_refusal(router, chat_connect({}))), std::optional<std::uint16_t>(401));
  EXPECT_EQ(run_task(connect_refusal(router, chat_connect({{"x-key", "no"}}))), std::optional<std::uint16_t>(401));
  EXPECT_EQ(run_task(connect_refusal(router, chat_connect())), std::nullopt);
  // The check never upgrades nor registers anything.
  EXPECT_EQ(guarded.broadcaster->connection_count(), 0u);
}

TEST(AsgiWebSocket, SessionsOpenOnlyPastTheCheck) {
  GuardedApp guarded;
  auto router = guarded.router();
  AsgiWsRoute route{echo_callbacks(), guarded.broadcaster};
  auto refused = run_task(open_asgi_session(router, route, chat_connect({})));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, std::optional<std::uint16_t>(401));
  EXPECT_EQ(guarded.broadcaster->connection_count(), 0u);

  auto opened = run_task(open_asgi_session(router, route, chat_connect({{"x-key", "ok"}, {"Origin", "o"}})));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->welcome, std::vector<std::string>{"welcome"});
  EXPECT_EQ(opened->inbound.connection_id().size(), 36u);
  EXPECT_TRUE(guarded.broadcaster->has_connection(opened->inbound.connection_id()));
}

TEST(AsgiWebSocket, SessionTableHalves) {
  GuardedApp guarded;
  auto router = guarded.router();
  AsgiWsRoute route{echo_callbacks(), guarded.broadcaster};
  AsgiWsSessions sessions;
  auto open = [&] {
    auto opened = run_task(open_asgi_session(router, route, chat_connect())).value();
    std::string id = opened.inbound.connection_id();
    return std::pair(sessions.add(std::move(opened.inbound), std::move(opened.outbound)), id);
  };
  auto [first, first_conn] = open();
  auto [second, second_conn] = open();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);

  // A checked-out inbound half is absent until it is put back.
  auto inbound = sessions.check_out_inbound(first);
  ASSERT_TRUE(inbound);
  EXPECT_FALSE(sessions.check_out_inbound(first));
  EXPECT_EQ(run_task(ws_deliver_message(*inbound, "hi")).value(), std::vector<std::string>{"echo:hi"});
  EXPECT_FALSE(sessions.put_back_inbound(first, std::move(*inbound)));

  ASSERT_TRUE(guarded.broadcaster->send_to(second_conn, "direct"));
  guarded.broadcaster->broadcast(first_conn, "from first");
  EXPECT_EQ(sessions.poll(second), (std::vector<std::string>{"direct", "from first"}));
  EXPECT_TRUE(sessions.poll(second).empty());
  EXPECT_TRUE(sessions.poll(first).empty());  // its own broadcast is dropped

  // Removing gives the inbound half to close once; the outbound half is gone with it.
  auto closing = sessions.remove(first);
  ASSERT_TRUE(closing);
  EXPECT_FALSE(sessions.remove(first));
  EXPECT_FALSE(sessions.take_outbound(first));
  run_task(ws_close_connection(std::move(*closing)));
  EXPECT_FALSE(guarded.broadcaster->has_connection(first_conn));
}

// A disconnect that finds the inbound half checked out (a receive still running) leaves it
// to the receive to close the session when it puts the half back.
TEST(AsgiWebSocket, SessionRemovedWhileCheckedOutClosesOnPutBack) {
  GuardedApp guarded;
  auto router = guarded.router();
  AsgiWsRoute route{echo_callbacks(), guarded.broadcaster};
  AsgiWsSessions sessions;
  auto opened = run_task(open_asgi_session(router, route, chat_connect())).value();
  std::string conn = opened.inbound.connection_id();
  const auto id = sessions.add(std::move(opened.inbound), std::move(opened.outbound));

  auto inbound = sessions.check_out_inbound(id);
  ASSERT_TRUE(inbound);
  EXPECT_FALSE(sessions.remove(id));
  EXPECT_FALSE(sessions.remove(id));
  EXPECT_FALSE(sessions.check_out_inbound(id));
  auto closing = sessions.put_back_inbound(id, std::move(*inbound));
  ASSERT_TRUE(closing);
  EXPECT_FALSE(sessions.check_out_inbound(id));
  EXPECT_FALSE(sessions.remove(id));
  run_task(ws_close_connection(std::move(*closing)));
  EXPECT_FALSE(guarded.broadcaster->has_connection(conn));
}

TEST(AsgiWebSocket, PumpHandsBatchesThenTheEnd) {
  GuardedApp guarded;
  auto router = guarded.router();
  AsgiWsRoute route{echo_callbacks(), guarded.broadcaster};
  auto opened = run_task(open_asgi_session(router, route, chat_connect())).value();
  std::string conn = opened.inbound.connection_id();
  ASSERT_TRUE(guarded.broadcaster->send_to(conn, "one"));

  std::mutex mu;
  std::vector<std::optional<std::vector<std::string>>> handed;
  auto sink = [&](std::optional<std::vector<std::string>> batch) {
    std::lock_guard lock(mu);
    const bool closed = !batch;
    handed.push_back(std::move(batch));
    // The first batch is handed while the connection is still open; close it from here so
    // the pump's next wait sees the end.
    if (!closed) guarded.broadcaster->unregister_connection(conn);
    return true;
  };
  run_task(pump_outbound(std::move(opened.outbound), sink));
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0], (std::optional<std::vector<std::string>>(std::vector<std::string>{"one"})));
  EXPECT_EQ(handed[1], std::nullopt);
}

TEST(AsgiWebSocket, PumpStopsWhenTheSinkRefuses) {
  GuardedApp guarded;
  auto router = guarded.router();
  AsgiWsRoute route{echo_callbacks(), guarded.broadcaster};
  auto opened = run_task(open_asgi_session(router, route, chat_connect())).value();
  ASSERT_TRUE(guarded.broadcaster->send_to(opened.inbound.connection_id(), "one"));
  int calls = 0;
  run_task(pump_outbound(std::move(opened.outbound), [&](std::optional<std::vector<std::string>>) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
}
