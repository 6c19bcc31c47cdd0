// The REST source adapter: its life cycle, the URLs it requests, the connect-time and
// resolved-address refusals (no server needed), and fetches and probes against a local
// HTTP server on 127.0.0.1 with private networks allowed: authentication kinds, HTTP
// error texts, refused redirects, the body cap and the JSON it returns; and a fetch
// through the fabric, which connects the adapter on its first use.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/run_task.hpp"
#include "support/test_server.hpp"
#include "vantor/express/express_fixture.hpp"
#include "vantor/fabric/data_fabric.hpp"
#include "vantor/fabric/rest_source_adapter.hpp"

namespace verided::vantor::fabric {
namespace {

using async::testing::run_task;
using core::Value;
using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TableResolver;
using verided::testing::TestServer;
using verided::testing::v4;

using Table = std::map<std::string, std::vector<http::IpAddr>>;

std::unique_ptr<RestSourceAdapter> adapter(RestSourceConfig config) {
  auto made = RestSourceAdapter::make(std::move(config));
  EXPECT_TRUE(made) << made.error().to_string();
  return std::move(*made);
}

// A source on 127.0.0.1 with private networks allowed (the test server is loopback).
std::unique_ptr<RestSourceAdapter> local(const TestServer& server, std::string path, RestAuth auth = NoAuth{}) {
  return adapter({.url = "http://127.0.0.1:" + std::to_string(server.port()) + path,
                  .auth = std::move(auth),
                  .allow_private_networks = true});
}

// A public address for names the tests resolve; the connection goes to the test server.
constexpr const char* kPublic = "93.184.216.34";
http::ConnectOverride to_server(const TestServer& server) {
  return [port = server.port()](const http::IpAddr&, std::uint16_t) {
    return std::pair<http::IpAddr, std::uint16_t>(v4("127.0.0.1"), port);
  };
}

std::string error_text(const Result<Value, VantorError>& r) {
  if (r) return "ok: " + r->debug();
  return r.error().to_string();
}

Result<Value, VantorError> fetch(RestSourceAdapter& a, std::optional<std::string> query = std::nullopt) {
  return run_task(a.fetch(std::move(query)));
}

ServerReply json(std::string body, int status = 200) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

TEST(RestSource, LifecycleWithoutAServer) {
  auto empty = RestSourceAdapter::make({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "configuration error: REST source adapter URL cannot be empty");

  auto a = adapter({.url = "https://api.example.com/items"});
  EXPECT_EQ(a->state(), AdapterState::Registered);
  EXPECT_EQ(a->kind_code(), 0);
  EXPECT_EQ(a->last_value(), nullptr);
  EXPECT_EQ(run_task(a->health_check()).error().to_string(), "configuration error: REST adapter not connected");
  EXPECT_EQ(run_task(a->has_changed()).error().to_string(), "configuration error: REST adapter not connected");
  ASSERT_TRUE(run_task(a->connect()));
  EXPECT_EQ(a->state(), AdapterState::Active);
  ASSERT_TRUE(run_task(a->disconnect()));
  ASSERT_TRUE(run_task(a->disconnect()));
  EXPECT_EQ(a->state(), AdapterState::Disconnected);
  EXPECT_EQ(run_task(a->health_check()).error().to_string(), "configuration error: REST adapter not connected");
  // A disconnected source stays so until it is connected again.
  EXPECT_EQ(error_text(fetch(*a)), "configuration error: adapter not active (state: Disconnected)");
}

TEST(RestSource, RequestUrlAppendsTheEncodedQuery) {
  auto plain = adapter({.url = "https://h.example/items"});
  auto with_query = adapter({.url = "https://h.example/items?k=v"});
  EXPECT_EQ(plain->request_url(std::nullopt), "https://h.example/items");
  EXPECT_EQ(plain->request_url("page=2"), "https://h.example/items?page=2");
  EXPECT_EQ(with_query->request_url("page=2"), "https://h.example/items?k=v&page=2");
  EXPECT_EQ(plain->request_url(""), "https://h.example/items?");
  // A "#" would cut the rest of the query off as a fragment.
  EXPECT_EQ(plain->request_url("q=a b#c&x=\"<\xc3\xa9>\""), "https://h.example/items?q=a%20b%23c&x=%22%3C%C3%A9%3E%22");
}

TEST(RestSource, ConnectRefusesPrivateEndpointsUnlessAllowed) {
  struct Case {
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"http://10.0.0.5/x", "SSRF protection: requests to private IP 10.0.0.5 are blocked"},
      {"http://[::1]:8080/x", "SSRF protection: requests to private IP ::1 are blocked"},
      {"http://127.0.0.1/x", "SSRF protection: requests to private IP 127.0.0.1 are blocked"},
      {"http://localhost/x", "SSRF protection: requests to localhost are blocked"},
      {"http://A.Localhost/x", "SSRF protection: requests to a.localhost are blocked"},
      {"not a url", "invalid URL: relative URL without a base"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto refused = adapter({.url = c.url});
    auto connected = run_task(refused->connect());
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().to_string(), std::string("configuration error: ") + c.message);
    EXPECT_EQ(refused->state(), AdapterState::Connecting);
    EXPECT_EQ(error_text(fetch(*refused)), "configuration error: adapter not active (state: Connecting)");

    auto allowed = adapter({.url = c.url, .allow_private_networks = true});
    EXPECT_TRUE(run_task(allowed->connect()));
    EXPECT_EQ(allowed->state(), AdapterState::Active);
  }
  // A first fetch connects, and reports the refusal.
  auto first = adapter({.url = "http://10.0.0.5/x"});
  EXPECT_EQ(error_text(fetch(*first)),
            "configuration error: SSRF protection: requests to private IP 10.0.0.5 are blocked");
  EXPECT_EQ(first->state(), AdapterState::Connecting);
  // Allowed through connect, a malformed URL fails the request.
  auto malformed = adapter({.url = "not a url", .allow_private_networks = true});
  EXPECT_EQ(error_text(fetch(*malformed)),
            "configuration error: HTTP request failed: invalid request: invalid URL: relative URL without a base");
}

TEST(RestSource, ResolvedAddressesAreJudgedOnEveryRequest) {
  TestServer server([](const ServerRequest&) { return json("{}"); });
  const std::string port = std::to_string(server.port());
  auto names = std::make_shared<TableResolver>(Table{{"internal.test", {v4("127.0.0.1")}}});
  // A name is not resolved at connect; each request's resolution is refused.
  auto a = adapter({.url = "http://internal.test:" + port + "/x", .auth = BearerAuth{"tok"}, .lookup = names});
  ASSERT_TRUE(run_task(a->connect()));
  const std::string refusal =
      "DNS resolution for 'internal.test' returned only private/blocked IP addresses";
  EXPECT_EQ(error_text(fetch(*a)), "configuration error: HTTP request failed: request to http://internal.test:" + port +
                                       "/x refused by the egress guard: " + refusal);
  EXPECT_EQ(run_task(a->health_check()).value(), false);
  auto changed = run_task(a->has_changed());
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().to_string().find("configuration error: HEAD request failed: "), std::string::npos);
  EXPECT_NE(changed.error().to_string().find(refusal), std::string::npos);
  // The instance-metadata block stays refused even with private networks allowed.
  auto metadata = adapter({.url = "http://169.254.169.254/latest", .allow_private_networks = true});
  EXPECT_NE(error_text(fetch(*metadata)).find("returned only private/blocked IP addresses"), std::string::npos);
  EXPECT_EQ(server.accepted(), 0);
}

TEST(RestSource, EachAuthKindSendsItsCredentials) {
  TestServer server([](const ServerRequest& req) {
    return json(R"({"authorization":")" + req.header("Authorization") + R"(","key":")" + req.header("X-Api-Key") +
                R"(","target":")" + req.target + "\"}");
  });
  struct Case {
    RestAuth auth;
    const char* authorization;
    const char* key;
  };
  const Case cases[] = {
      {NoAuth{}, "", ""},
      {BearerAuth{"tok-1"}, "Bearer tok-1", ""},
      {ApiKeyAuth{"X-Api-Key", "k-2"}, "", "k-2"},
      {BasicAuth{"user", "p:ss"}, "Basic dXNlcjpwOnNz", ""},
  };
  for (const auto& c : cases) {
    auto a = local(server, "/items", c.auth);
    auto got = fetch(*a, "page=2");
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_TRUE(got->is_object());
    EXPECT_EQ(got->as_object().find("authorization")->as_string().str(), c.authorization);
    EXPECT_EQ(got->as_object().find("key")->as_string().str(), c.key);
    EXPECT_EQ(got->as_object().find("target")->as_string().str(), "/items?page=2");
  }
  // A header value with a control character is no request at all.
  auto bad = local(server, "/items", BearerAuth{"tok\x01"});
  EXPECT_EQ(error_text(fetch(*bad)),
            "configuration error: HTTP request failed: invalid request: invalid header 'Authorization'");
  EXPECT_EQ(server.requests(), 4);
}

TEST(RestSource, StatusAndBodyFailuresHaveTheirTexts) {
  TestServer server([](const ServerRequest& req) -> ServerReply {
    if (req.target.starts_with("/missing")) return json("{}", 404);
    if (req.target == "/broken") return json("{}", 500);
    if (req.target == "/empty") return json("");
    if (req.target == "/text") return json("nope");
    if (req.target == "/huge") return json(std::string(RestSourceAdapter::kMaxBodyBytes + 1, ' '));
    if (req.target == "/big") return json("18446744073709551615");
    if (req.target == "/negative") return json("-5");
    return json("[\"caf\xff\"]");
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  struct Case {
    const char* path;
    std::optional<std::string> query;
    std::string expected;
  };
  const Case cases[] = {
      // The base URL names the source, without the query.
      {"/missing", "page=2", "configuration error: HTTP 404 Not Found from " + base + "/missing"},
      {"/broken", std::nullopt, "configuration error: HTTP 500 Internal Server Error from " + base + "/broken"},
      {"/empty", std::nullopt,
       "configuration error: JSON parse error in response: EOF while parsing a value at line 1 column 0"},
      {"/text", std::nullopt, "configuration error: JSON parse error in response: expected ident at line 1 column 2"},
      {"/huge", std::nullopt, "configuration error: failed to read response body: "},
      {"/big", std::nullopt, "ok: Float(1.8446744073709552e19)"},
      {"/negative", std::nullopt, "ok: Integer(-5)"},
      {"/utf8", std::nullopt, "ok: Array([String(\"caf\xef\xbf\xbd\")])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = local(server, c.path);
    const std::string text = error_text(fetch(*a, c.query));
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected);
  }
}

TEST(RestSource, CredentialsInTheBaseUrlAreMaskedInErrors) {
  TestServer server([](const ServerRequest&) { return json("{}", 403); });
  auto a = adapter({.url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/x?token=abc",
                    .allow_private_networks = true});
  const std::string text = error_text(fetch(*a));
  EXPECT_EQ(text, "configuration error: HTTP 403 Forbidden from http://***@127.0.0.1:" + std::to_string(server.port()) +
                      "/x");
}

TEST(RestSource, RedirectsAreRefusedOrKeptToTheCredentialOrigin) {
  TestServer server([](const ServerRequest& req) -> ServerReply {
    const std::string port = req.header("Host").substr(req.header("Host").find(':'));
    if (req.target == "/loop") return {.status = 302, .headers = {{"Location", "/data"}}};
    if (req.target == "/elsewhere") return {.status = 302, .headers = {{"Location", "http://b.test" + port + "/data"}}};
    if (req.target == "/same") return {.status = 302, .headers = {{"Location", "http://a.test" + port + "/data"}}};
    return json(R"({"authorization":")" + req.header("Authorization") + "\"}");
  });
  const std::string port = std::to_string(server.port());
  // A redirect to a private address is refused even with private networks allowed.
  auto literal = local(server, "/loop");
  EXPECT_EQ(error_text(fetch(*literal)),
            "configuration error: HTTP request failed: redirect from http://127.0.0.1:" + port +
                "/loop to http://127.0.0.1:" + port +
                "/data was not followed: redirect refused: target is a private network address");

  // A name that resolves inside is refused as a redirect target too: the setting reaches the
  // endpoint, not where it sends the client.
  auto inside = std::make_shared<TableResolver>(Table{{"a.test", {v4("127.0.0.1")}}, {"b.test", {v4("127.0.0.1")}}});
  for (std::string path : {"/elsewhere", "/same"}) {
    auto a = adapter({.url = "http://a.test:" + port + path, .allow_private_networks = true, .lookup = inside});
    const std::string target = path == "/same" ? "a.test" : "b.test";
    EXPECT_EQ(error_text(fetch(*a)), "configuration error: HTTP request failed: request to http://" + target + ":" +
                                         port + "/data refused by the egress guard: DNS resolution for '" + target +
                                         "' returned only private/blocked IP addresses")
        << path;
  }

  // Public names (served by the loopback server) for the rules of origins.
  auto names = std::make_shared<TableResolver>(Table{{"a.test", {v4(kPublic)}}, {"b.test", {v4(kPublic)}}});
  auto source = [&](std::string path, RestAuth auth) {
    return adapter({.url = "http://a.test:" + port + path,
                    .auth = std::move(auth),
                    .allow_private_networks = true,
                    .lookup = names,
                    .connect_override = to_server(server)});
  };
  // Without credentials a redirect to another origin is followed.
  EXPECT_EQ(error_text(fetch(*source("/elsewhere", NoAuth{}))), "ok: Object({\"authorization\": String(\"\")})");
  // With any credentials it is refused; within the origin they go along.
  const RestAuth credentialed[] = {BearerAuth{"tok"}, ApiKeyAuth{"X-Api-Key", "k"}, BasicAuth{"u", "p"}};
  for (const auto& auth : credentialed) {
    EXPECT_EQ(error_text(fetch(*source("/elsewhere", auth))),
              "configuration error: HTTP request failed: redirect from http://a.test:" + port +
                  "/elsewhere to http://b.test:" + port +
                  "/data was not followed: redirect refused: target leaves the origin the credential header was "
                  "sent to");
  }
  EXPECT_EQ(error_text(fetch(*source("/same", BearerAuth{"tok"}))),
            "ok: Object({\"authorization\": String(\"Bearer tok\")})");
}

TEST(RestSource, ProbesReadTheStatusAndTheEtag) {
  TestServer server([](const ServerRequest& req) -> ServerReply {
    if (req.target == "/moved") return {.status = 301, .headers = {{"Location", "/x"}}};
    if (req.target == "/gone") return {.status = 404};
    if (req.target == "/down") return {.status = 500};
    return {.status = 200, .headers = {{"ETag", "\"v1\""}}};
  });
  // A public name, so that the redirect is to no private address and is followed.
  auto names = std::make_shared<TableResolver>(Table{{"a.test", {v4(kPublic)}}});
  const std::pair<const char*, bool> health[] = {{"/moved", true}, {"/gone", false}, {"/down", false}, {"/ok", true}};
  for (const auto& [path, healthy] : health) {
    auto a = adapter({.url = "http://a.test:" + std::to_string(server.port()) + path,
                      .allow_private_networks = true,
                      .lookup = names,
                      .connect_override = to_server(server)});
    ASSERT_TRUE(run_task(a->connect()));
    EXPECT_EQ(run_task(a->health_check()).value(), healthy) << path;
    // Nothing records an ETag, so whatever the answer the resource may have changed.
    auto changed = run_task(a->has_changed());
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_TRUE(*changed) << path;
  }
  // A closed port: the health probe says no, the change probe fails.
  std::uint16_t closed = 0;
  {
    TestServer gone([](const ServerRequest&) { return ServerReply{}; });
    closed = gone.port();
  }
  auto a = adapter({.url = "http://127.0.0.1:" + std::to_string(closed) + "/", .allow_private_networks = true});
  ASSERT_TRUE(run_task(a->connect()));
  EXPECT_EQ(run_task(a->health_check()).value(), false);
  auto changed = run_task(a->has_changed());
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().to_string().starts_with("configuration error: HEAD request failed: ")) << changed.error().to_string();
}

TEST(RestSource, ScopedSourceProvesItsTenantBeforeRequesting) {
  TestServer server([](const ServerRequest&) { return json("[1]"); });
  auto scoped = adapter({.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/rows",
                         .allow_private_networks = true,
                         .tenant_scoped = true,
                         .tenant_scope = tenant_scope::ReadScope{"tenant_id", "acme", false}});
  EXPECT_EQ(error_text(fetch(*scoped, "tenant_id=acme")), "ok: Array([Integer(1)])");
  EXPECT_EQ(error_text(fetch(*scoped, "tenant_id=other")),
            "read scope unproven: source 'rest-source' requires a scoped read but its executed query does not "
            "constrain column 'tenant_id'; refusing to return rows");
  auto unscoped = adapter({.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/rows",
                           .allow_private_networks = true,
                           .tenant_scoped = true});
  EXPECT_EQ(error_text(fetch(*unscoped, "tenant_id=acme")),
            "tenant required: model rest-source is multi-tenant but no tenant_id was provided");
  EXPECT_EQ(server.requests(), 1);
}

TEST(RestSource, FabricFetchConnectsTheSourceOnFirstUse) {
  TestServer server([](const ServerRequest& req) { return json(R"({"path":")" + req.target + "\"}"); });
  express::testing::ExpressDb db{Dialect::Sqlite};
  ASSERT_EQ(db.error(), "");
  DataFabricEngine fabric(db.shared());
  ASSERT_TRUE(fabric.register_source("feed", local(server, "/feed")));
  auto fetched = run_task(fabric.fetch_source("feed", std::string("since=1")));
  ASSERT_TRUE(fetched) << fetched.error().to_string();
  EXPECT_EQ(fetched->data.debug(), "Object({\"path\": String(\"/feed?since=1\")})");
  EXPECT_EQ(fetched->source_tag, "source:feed");
  EXPECT_EQ(fetched->kind_code, 0);
}

}  // namespace
}  // namespace verided::vantor::fabric
