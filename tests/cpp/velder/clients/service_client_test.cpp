// The service client: URL joining, header checks, status checks, bounded excerpts,
// JSON decoding and its log events, against a loopback fake reached through the
// client's first-hop policy.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json/reader.hpp"
#include "observability/diag.hpp"
#include "support/run_task.hpp"
#include "support/test_server.hpp"
#include "velder/clients/service_client.hpp"

namespace ng = verided::netguard;
namespace json = verided::core::json;
using verided::async::testing::run_task;
using verided::observability::CaptureSink;
using verided::observability::Level;
using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TestServer;
using namespace verided::velder::clients;
using EKind = ServiceClientError::Kind;

namespace {

constexpr std::string_view kEvents = "verided_velder::service_client";

ServiceClient client_for(const TestServer& server, std::string base_path = "/api") {
  return ServiceClient("http://127.0.0.1:" + std::to_string(server.port()) + base_path)
      .with_http_client(
          HttpClient().with_first_hop_policy(ng::FirstHopPolicy::AllowLoopback).with_max_retries(0));
}

// Records every request and answers by path.
struct Fake {
  std::mutex mu;
  std::vector<ServerRequest> seen;
  TestServer server{[this](const ServerRequest& req) {
    {
      std::lock_guard lock(mu);
      seen.push_back(req);
    }
    if (req.target == "/api/missing") return ServerReply{.status = 404, .body = "no such thing"};
    if (req.target == "/api/empty") return ServerReply{.status = 204};
    if (req.target == "/api/big") return ServerReply{.status = 500, .body = std::string(5000, 'x')};
    if (req.target == "/api/trailing") return ServerReply{.body = "{\"a\":1} x"};
    if (req.target == "/api/spaced") return ServerReply{.body = "{\"a\":1} \n"};
    return ServerReply{.body = "{\"path\":\"" + req.target + "\",\"got\":" +
                               (req.body.empty() ? std::string("null") : req.body) + "}"};
  }};
  ServerRequest last() {
    std::lock_guard lock(mu);
    return seen.back();
  }
};

}  // namespace

TEST(ServiceClient, JoinsBaseAndPathTrimmingSlashesOnly) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"http://b/", "/users", "http://b/users"},
      {"http://b/api", "users?x=1", "http://b/api/users?x=1"},
      {"http://b//", "//a", "http://b/a"},
      {"http://b/", "", "http://b"},
      {"http://b", "/", "http://b"},
      {"http://b///", "///", "http://b"},
      {"/", "a", "/a"},
      {"http://b", "../x#f", "http://b/../x#f"},
  };
  for (const auto& [base, path, want] : cases) {
    auto joined = ServiceClient::join_url(base, path);
    ASSERT_TRUE(joined.has_value()) << base << " + " << path;
    EXPECT_EQ(*joined, want);
  }
  auto empty = ServiceClient::join_url("", "x");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, EKind::InvalidPath);
  EXPECT_EQ(empty.error().to_string(), "invalid path: base URL is empty");
}

TEST(ServiceClient, HeaderChecks) {
  struct Case {
    std::string name, value;
    bool ok;
    std::string message;
  };
  const std::vector<Case> cases{
      {"X-Tab", "a\tb", true, ""},
      {"X-Latin", "caf\xc3\xa9", true, ""},
      {"X-LF", "a\nb", false, "invalid header: invalid header value: failed to parse header value"},
      {"X-CR", "a\rb", false, "invalid header: invalid header value: failed to parse header value"},
      {"X-Del", "a\x7f", false, "invalid header: invalid header value: failed to parse header value"},
      {"", "v", false, "invalid header: invalid header name: invalid HTTP header name"},
      {"X Space", "v", false, "invalid header: invalid header name: invalid HTTP header name"},
  };
  for (const auto& c : cases) {
    auto r = ServiceClient("http://b").try_with_header(c.name, c.value);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().to_string(), c.message);
    }
  }
  auto token = ServiceClient("http://b").with_bearer_token("");
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->default_headers().at("Authorization"), "Bearer ");
  EXPECT_FALSE(ServiceClient("http://b").with_bearer_token("t\r\nX: y").has_value());
}

TEST(ServiceClient, BodyExcerptsAreBoundedOnCharacterBoundaries) {
  EXPECT_EQ(body_excerpt(std::string(4096, 'a')), std::string(4096, 'a'));
  EXPECT_EQ(body_excerpt(std::string(5000, 'a')),
            std::string(4096, 'a') + "... [truncated 904 bytes]");
  // A three-byte character starting at offset 4095 is cut whole.
  const std::string straddling = std::string(4095, 'a') + "\xe2\x82\xac" + "zz";
  EXPECT_EQ(body_excerpt(straddling), std::string(4095, 'a') + "... [truncated 5 bytes]");
}

TEST(ServiceClient, MessageExcerptsCutTheFirstExcerptAgain) {
  // What an exception message quotes: the 4096-byte excerpt cut again at 512 bytes.
  EXPECT_EQ(truncate_body(body_excerpt(std::string(10000, 'x')), 512),
            std::string(512, 'x') + "... [truncated 3610 bytes]");
  EXPECT_EQ(truncate_body(body_excerpt(std::string(4097, 'x')), 512),
            std::string(512, 'x') + "... [truncated 3607 bytes]");
  EXPECT_EQ(truncate_body(std::string(512, 'y'), 512), std::string(512, 'y'));
  const std::string straddling = std::string(511, 'a') + "\xc3\xa9";
  EXPECT_EQ(truncate_body(straddling, 512), std::string(511, 'a') + "... [truncated 2 bytes]");
}

TEST(ServiceClient, DecodesOneJsonValueWithTrailingWhitespaceOnly) {
  EXPECT_TRUE(ServiceClient::decode_json_body("{\"a\":1} \n\t", 200).has_value());
  auto trailing = ServiceClient::decode_json_body("{\"a\":1} x", 200);
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().kind, EKind::Deserialize);
  EXPECT_EQ(trailing.error().to_string().rfind("failed to deserialize response body (status=200): ", 0), 0u);
  EXPECT_NE(trailing.error().message.find(" at line 1 column "), std::string::npos);
  std::string deep(127, '[');
  deep += std::string(127, ']');
  EXPECT_TRUE(ServiceClient::decode_json_body(deep, 200).has_value());
  EXPECT_FALSE(ServiceClient::decode_json_body("[" + deep + "]", 200).has_value());
}

TEST(ServiceClient, JsonRequestsWithHeadersAndEvents) {
  auto capture = CaptureSink::install(Level::Info);
  Fake fake;
  auto client = client_for(fake.server).with_bearer_token("secret-token");
  ASSERT_TRUE(client.has_value());
  auto built = std::move(*client).try_with_header("X-Team", "blue");
  ASSERT_TRUE(built.has_value());

  auto body = json::parse("{\"n\": 1, \"s\": \"x\"}");
  auto posted = run_task(built->post("/items", *body));
  ASSERT_TRUE(posted.has_value()) << posted.error().to_string();
  EXPECT_EQ(posted->find("path")->as_string(), "/api/items");
  const auto req = fake.last();
  EXPECT_EQ(req.body, "{\"n\":1,\"s\":\"x\"}");
  EXPECT_EQ(req.header("content-type"), "application/json");
  EXPECT_EQ(req.header("authorization"), "Bearer secret-token");
  EXPECT_EQ(req.header("x-team"), "blue");

  auto got = run_task(TypedServiceClient::json(*built).get("things"));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(fake.last().method, "GET");

  auto events = capture->events_for(kEvents);
  capture->uninstall();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].message, "service_client.request.start");
  EXPECT_EQ(*events[0].field("has_auth"), "true");
  EXPECT_EQ(*events[0].field("path"), "/items");
  EXPECT_EQ(events[1].message, "service_client.request.ok");
  EXPECT_EQ(*events[1].field("status"), "200");
  EXPECT_NE(events[1].field("latency_ms"), nullptr);
  for (const auto& e : events) {
    for (const auto& f : e.fields) EXPECT_EQ(f.value.find("secret-token"), std::string::npos);
  }
}

TEST(ServiceClient, StatusAndBodyFailures) {
  auto capture = CaptureSink::install(Level::Info);
  Fake fake;
  auto client = client_for(fake.server);

  auto missing = run_task(client.get("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, EKind::HttpStatus);
  EXPECT_EQ(missing.error().to_string(), "server returned non-success status 404");
  EXPECT_EQ(missing.error().body_excerpt, "no such thing");
  auto events = capture->events_for(kEvents);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].message, "service_client.request.ok");
  EXPECT_EQ(*events[1].field("status"), "404");

  auto big = run_task(client.del("big"));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().status, 500);
  EXPECT_EQ(big.error().body_excerpt, std::string(4096, 'x') + "... [truncated 904 bytes]");

  auto empty = run_task(client.put("empty", json::Json(nullptr)));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, EKind::Deserialize);
  EXPECT_EQ(empty.error().status, 204);
  auto raw = run_task(client.get_raw("empty"));
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(raw->status, 204);
  auto raw_missing = run_task(client.post_raw("missing", json::Json(true)));
  ASSERT_TRUE(raw_missing.has_value()) << "raw operations do not check the status";
  EXPECT_EQ(raw_missing->status, 404);

  EXPECT_TRUE(run_task(client.get("spaced")).has_value());
  auto trailing = run_task(client.get("trailing"));
  ASSERT_FALSE(trailing.has_value());
  EXPECT_EQ(trailing.error().kind, EKind::Deserialize);
  capture->uninstall();
}

TEST(ServiceClient, AuthorizationHeadersAndHasAuth) {
  auto capture = CaptureSink::install(Level::Info);
  Fake fake;
  auto client = client_for(fake.server).with_bearer_token("t1");
  ASSERT_TRUE(client.has_value());
  auto replaced = std::move(*client).try_with_header("Authorization", "Basic abc");
  ASSERT_TRUE(replaced.has_value());
  ASSERT_TRUE(run_task(replaced->get("x")).has_value());
  EXPECT_EQ(fake.last().header("authorization"), "Basic abc");

  auto lower = client_for(fake.server).try_with_header("authorization", "Bearer lower");
  ASSERT_TRUE(lower.has_value());
  ASSERT_TRUE(run_task(lower->get("y")).has_value());
  EXPECT_EQ(fake.last().header("authorization"), "Bearer lower");
  auto starts = capture->events_for(kEvents);
  capture->uninstall();
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_EQ(*starts[0].field("has_auth"), "true");
  EXPECT_EQ(*starts[2].field("has_auth"), "false") << "only the exact name counts";
}

TEST(ServiceClient, TransportFailuresAreHttpErrorsWithAnErrorEvent) {
  auto capture = CaptureSink::install(Level::Info);
  auto server = std::make_unique<TestServer>([](const ServerRequest&) { return ServerReply{}; });
  auto client = client_for(*server);
  server.reset();
  auto r = run_task(client.get("gone"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, EKind::Http);
  EXPECT_EQ(r.error().to_string().rfind("http error: connection error: connection failed: ", 0), 0u)
      << r.error().to_string();
  auto events = capture->events_for(kEvents);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].message, "service_client.request.error");
  EXPECT_EQ(events[1].level, Level::Warn);
  EXPECT_EQ(*events[1].field("error"), r.error().to_string());

  // A base of "/" joins to a relative URL that the transport refuses; no request goes out.
  auto slash = ServiceClient("/").get_raw("a");
  auto bad = run_task(std::move(slash));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, EKind::Http);
  EXPECT_EQ(bad.error().http->kind, HttpClientError::Kind::InvalidUrl);
  capture->uninstall();
}
