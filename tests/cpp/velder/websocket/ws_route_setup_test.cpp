// The pure parts of a WebSocket route: both connect-info builders, the HTTP/2 rows of the
// handshake checks (the HTTP/1 rows run over loopback in ws_connection_test.cpp), route
// registration on an application, and the broadcaster's own refusals.
#include <gtest/gtest.h>

#include "support/event_capture.hpp"
#include "velder/application/velder.hpp"
#include "velder/websocket/ws_route.hpp"

using namespace verided::velder;
using namespace verided::velder::websocket;
using verided::testing::DiagCapture;
using Pairs = std::vector<std::pair<std::string, std::string>>;

namespace {

// Gives a braced list a concrete type for EXPECT_EQ to compare, and the parentheses of the call
// keep its commas inside a single macro argument.
std::map<std::string, std::string> M(std::initializer_list<std::pair<const std::string, std::string>> items) {
  return std::map<std::string, std::string>(items);
}

}  // namespace

TEST(WsConnectInfo, FromHeaderMapKeepsTheFirstReadableValuePerLowerCaseName) {
  verided::http::Headers headers;
  headers.add("User-Agent", "bad\x80value");  // never visible
  headers.add("Origin", "https://a.example");
  headers.add("x-multi", "first");
  headers.add("X-Multi", "second");
  headers.add("host", "h.example:8080");
  // A tab counts as readable and is kept as it is, unlike the \x01 control byte in the next
  // header.
  headers.add("x-tab", "a\tb");
  // This value is unreadable, so it does not use up the name: the second x-ctl value is taken. For
  // x-multi the first value is already readable, so "second" is ignored.
  headers.add("x-ctl", "a\x01");
  headers.add("x-ctl", "later ok");

  auto info = build_connect_info("id-1", headers);
  EXPECT_EQ(info.connection_id, "id-1");
  EXPECT_EQ(info.origin, "https://a.example");
  EXPECT_EQ(info.host, "h.example:8080");
  // The only User-Agent value is unreadable, which leaves the field absent and also leaves no
  // user-agent key in the header map below.
  EXPECT_EQ(info.user_agent, std::nullopt);
  EXPECT_EQ(info.headers, M({{"host", "h.example:8080"},
                             {"origin", "https://a.example"},
                             {"x-ctl", "later ok"},
                             {"x-multi", "first"},
                             {"x-tab", "a\tb"}}));
}

TEST(WsConnectInfo, FromPairsTable) {
  // The pair-based builder lowers names and lets the first duplicate win, as the header-map
  // builder does, but it does not filter values: "\x80raw" is kept here, while a \x80 byte makes a
  // header-map value unreadable.
  struct Case {
    const char* name;
    Pairs pairs;
    // Optional, so that a missing header can be told apart from one sent with an empty value.
    std::optional<std::string> origin, host, user_agent;
    std::map<std::string, std::string> headers;
  };
  const Case cases[] = {
      {"names differing only in case: the first wins",
       {{"Origin", "a"}, {"origin", "b"}},
       "a", std::nullopt, std::nullopt, M({{"origin", "a"}})},
      {"no Origin is absent, not empty",
       {{"Host", "h"}, {"User-Agent", "ua/1"}},
       std::nullopt, "h", "ua/1", M({{"host", "h"}, {"user-agent", "ua/1"}})},
      {"values are copied unchanged, names sorted by byte",
       {{"zz", "\x80raw"}, {"Accept", "x"}, {"b", ""}},
       std::nullopt, std::nullopt, std::nullopt, M({{"accept", "x"}, {"b", ""}, {"zz", "\x80raw"}})},
      {"empty", {}, std::nullopt, std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = build_connect_info("cid", c.pairs);
    EXPECT_EQ(info.connection_id, "cid");
    EXPECT_EQ(info.origin, c.origin);
    EXPECT_EQ(info.host, c.host);
    EXPECT_EQ(info.user_agent, c.user_agent);
    EXPECT_EQ(info.headers, c.headers);
  }
}

TEST(WsHandshake, LaterHttpVersionsNeedConnectAndTheVersionHeader) {
  // Method and version header vary separately, so each refusal below can be tied to one condition.
  auto request = [](std::string method, bool version13) {
    Request r = Request::make(std::move(method), "/ws");
    if (version13) r.headers.add("sec-websocket-version", "13");
    return r;
  };
  // The version header is present, so only the method can cause this 405.
  auto refused = check_handshake(request("GET", true), true, 20);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 405);
  EXPECT_EQ(refused->body, "Request method must be `CONNECT`");

  refused = check_handshake(request("CONNECT", false), true, 20);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, "`Sec-WebSocket-Version` header did not include '13'");

  // No response means that the handshake may go ahead. The next call repeats this request with
  // only the second argument changed to false, and that alone turns acceptance into a 426.
  EXPECT_FALSE(check_handshake(request("CONNECT", true), true, 20));
  refused = check_handshake(request("CONNECT", true), false, 20);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 426);
}

TEST(WsRegistration, MountsAGetRouteAndLogsIt) {
  DiagCapture diag;
  Velder app;
  // The capacity is reported back exactly as given, 300, and not rounded up to a power of two.
  auto broadcaster = register_websocket(app, "/rooms/{room}", std::make_shared<WsCallbacks>(), 300);
  ASSERT_TRUE(broadcaster) << broadcaster.error().message();
  EXPECT_EQ((*broadcaster)->capacity(), 300u);
  EXPECT_EQ((*broadcaster)->connection_count(), 0u);

  ASSERT_EQ(app.websocket_routes().size(), 1u);
  EXPECT_EQ(app.websocket_routes()[0].path, "/rooms/{room}");
  auto logged = diag.with_message("WebSocket route registered");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, verided::observability::Level::Info);
  EXPECT_EQ(logged[0].target, "verided_velder::velder");
  EXPECT_EQ(*logged[0].field("path"), "/rooms/{room}");

  // The router is fetched after the registration, and the route must have reached it as well as
  // the application's own list.
  auto router = app.router();
  ASSERT_TRUE(router) << router.error().message();
  EXPECT_TRUE(router->has_route("/rooms/{room}"));
}

TEST(WsRegistration, RefusesPathsAndCapacitiesItCannotServe) {
  struct Case {
    std::string path;
    std::uint64_t capacity;
    // Only a fragment of the message. For bad paths it is the path in quotes, which shows that the
    // error names the value that was refused.
    std::string expected_text;
  };
  const Case cases[] = {
      {"ws", 256, "\"ws\""},
      {"/a/:id", 256, "\"/a/:id\""},
      {"/a/*rest", 256, "\"/a/*rest\""},
      {"/a/{x", 256, "\"/a/{x\""},
      {"/ok", 0, "broadcast channel capacity cannot be zero"},
      {"/ok", std::uint64_t(1) << 63, "broadcast channel capacity exceeds the maximum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new application for each case, so the empty route list checked at the end can only be the
    // result of this refusal.
    Velder app;
    auto got = register_websocket(app, c.path, std::make_shared<WsCallbacks>(), c.capacity);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message().find(c.expected_text), std::string::npos) << got.error().message();
    EXPECT_TRUE(app.websocket_routes().empty());
  }
}

TEST(WsBroadcaster, SendToAndBroadcastWithoutConnections) {
  auto b = WsBroadcaster::create(1).value();
  // The return value counts the receivers reached. Having none gives zero and is not an error,
  // whereas a direct send to an unknown id fails.
  EXPECT_EQ(b->broadcast("anyone", "nobody listens"), 0u);
  auto sent = b->send_to("missing-id", "x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "connection_id not found in registry: missing-id");

  // A registered channel whose receiver is gone refuses with "closed".
  auto channel = std::make_shared<DirectChannel>();
  // Registers a sender by hand, without opening a connection, so the test keeps the channel and
  // can close its receiving end by itself.
  b->register_connection("c1", std::make_shared<DirectSender>(channel));
  EXPECT_TRUE(b->has_connection("c1"));
  EXPECT_TRUE(b->send_to("c1", "queued"));
  channel->close_receiver();
  sent = b->send_to("c1", "x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "connection channel closed: c1");
  // A refused send does not unregister the id: the closed channel still counts as one connection.
  EXPECT_EQ(b->connection_count(), 1u);
}
