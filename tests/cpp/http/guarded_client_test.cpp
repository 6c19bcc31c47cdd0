// The egress guard on a real client against servers on 127.0.0.1: first-hop
// refusals, redirect chains and the fail-closed fallback.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "http/http_client.hpp"
#include "netguard/http_guard.hpp"
#include "support/build_client.hpp"
#include "support/run_task.hpp"
#include "support/test_server.hpp"

namespace ng = verided::netguard;
namespace http = verided::http;
using http::HttpClient;
using http::HttpError;
using verided::Result;
using verided::unexpected;
using verided::async::testing::run_task_alone;
using verided::testing::build_client;
using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TableResolver;
using verided::testing::TestServer;
using verided::testing::v4;

namespace {

using Table = std::map<std::string, std::vector<http::IpAddr>>;

std::shared_ptr<TableResolver> table(Table t) { return std::make_shared<TableResolver>(std::move(t)); }

// Replaces the guard's system look-up by a table, keeping its policy and set.
http::HttpClientConfig with_table(http::HttpClientConfig config, Table t) {
  auto guard = std::dynamic_pointer_cast<ng::GuardedResolver>(config.resolver);
  config.resolver = guard->with_lookup(table(std::move(t)));
  return config;
}

Result<http::Response, HttpError> get(HttpClient& client, std::string url) {
  return run_task_alone(client.get(url));
}

void expect_refused(const Result<http::Response, HttpError>& r, const std::string& cause) {
  ASSERT_FALSE(r.has_value()) << r->status;
  EXPECT_EQ(r.error().kind(), HttpError::Kind::Refused) << r.error().to_string();
  ASSERT_EQ(r.error().causes().size(), 1u);
  EXPECT_EQ(r.error().causes()[0], cause);
}

std::string dns_refusal(const std::string& host) {
  return "DNS resolution for '" + host + "' returned only private/blocked IP addresses";
}

ServerReply ok(const ServerRequest& req) { return {.body = "hello " + req.target}; }

}  // namespace

TEST(GuardedClient, LoopbackRefusedUnlessThePolicyAllowsIt) {
  TestServer server(ok);
  const std::string port = std::to_string(server.port());
  const Table names{{"svc.test", {v4("127.0.0.1")}}, {"localhost", {v4("127.0.0.1")}}};

  auto basic = build_client(ng::guarded_client_builder_basic());
  expect_refused(get(basic, "http://127.0.0.1:" + port + "/"), dns_refusal("127.0.0.1"));
  expect_refused(get(basic, "http://0x7f.1:" + port + "/"), dns_refusal("127.0.0.1"));
  expect_refused(get(basic, "http://[::ffff:127.0.0.1]:" + port + "/"),
                 dns_refusal("::ffff:127.0.0.1"));

  auto refusing = build_client(with_table(ng::guarded_client_builder(), names));
  expect_refused(get(refusing, "http://svc.test:" + port + "/"), dns_refusal("svc.test"));
  expect_refused(get(refusing, "http://localhost:" + port + "/"), dns_refusal("localhost"));
  EXPECT_EQ(server.accepted(), 0);

  auto loopback = build_client(with_table(ng::guarded_client_builder_loopback(), names));
  for (std::string host : {"svc.test", "localhost", "127.0.0.1"}) {
    auto r = get(loopback, "http://" + host + ":" + port + "/x");
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->body, "hello /x");
  }
}

TEST(GuardedClient, MixedDnsAnswerConnectsOnlyToAdmittedAddresses) {
  TestServer server(ok);
  // Records what the guard hands the client.
  struct Recorder final : http::Resolver {
    std::shared_ptr<http::Resolver> inner;
    std::vector<http::IpAddr> seen;
    boost::asio::awaitable<Result<std::vector<http::IpAddr>, http::ResolveError>> resolve(
        verided::url::Host host) override {
      auto r = co_await inner->resolve(host);
      if (r) seen = *r;
      co_return r;
    }
  };
  auto recorder = std::make_shared<Recorder>();
  // 0.0.0.0 is internal under every policy; connecting to it would stay on this host.
  recorder->inner = std::make_shared<ng::GuardedResolver>(
      ng::FirstHopPolicy::AllowLoopback,
      table({{"svc.test", {v4("0.0.0.0"), v4("127.0.0.1"), v4("0.0.0.0")}}}));
  auto config = ng::guarded_client_builder_loopback();
  config.resolver = recorder;
  auto client = build_client(config);
  auto r = get(client, "http://svc.test:" + std::to_string(server.port()) + "/");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(recorder->seen, std::vector<http::IpAddr>{v4("127.0.0.1")});
}

TEST(GuardedClient, RedirectChains) {
  std::atomic<int> port{0};
  // /hop/N/L redirects to /hop/N+1/L until N reaches L; /to/<kind> redirects to a
  // target of that kind.
  TestServer server([&](const ServerRequest& req) -> ServerReply {
    const std::string p = std::to_string(port.load());
    int n = 0, limit = 0;
    if (std::sscanf(req.target.c_str(), "/hop/%d/%d", &n, &limit) == 2) {
      if (n >= limit) return {.body = "arrived after " + std::to_string(n)};
      return {.status = 302,
              .headers = {{"Location", "/hop/" + std::to_string(n + 1) + "/" + std::to_string(limit)}}};
    }
    if (req.target == "/ok") return {.body = "ok"};
    std::string to = req.target.substr(4);
    std::string location = to == "private"   ? "http://127.0.0.1:" + p + "/ok"
                           : to == "ftp"     ? "ftp://svc.test/file"
                           : to == "other"   ? "http://other.test:" + p + "/ok"
                           : to == "port"    ? "http://svc.test:1/ok"
                                             : "/ok";
    return {.status = 307, .headers = {{"Location", location}}};
  });
  port = server.port();
  const std::string base = "http://svc.test:" + std::to_string(server.port());
  const Table names{{"svc.test", {v4("127.0.0.1")}}, {"other.test", {v4("127.0.0.1")}}};
  auto client = build_client(with_table(ng::guarded_client_builder_loopback(), names));

  auto nine = get(client, base + "/hop/0/9");
  ASSERT_TRUE(nine.has_value()) << nine.error().to_string();
  EXPECT_EQ(nine->body, "arrived after 9");
  EXPECT_EQ(nine->url->href(), base + "/hop/9/9");
  EXPECT_EQ(server.requests(), 10);
  EXPECT_EQ(server.accepted(), 1);  // every hop on one kept-alive connection

  auto ten = get(client, base + "/hop/0/10");
  expect_refused(ten, "redirect refused: too many redirects");
  EXPECT_EQ(ten.error().message(), "redirect from " + base + "/hop/9/10 to " + base +
                                       "/hop/10/10 was not followed");
  EXPECT_EQ(server.requests(), 20);  // the tenth redirect is never followed

  expect_refused(get(client, base + "/to/private"),
                 "redirect refused: target is a private network address");
  expect_refused(get(client, base + "/to/ftp"),
                 "redirect refused: target scheme is not http or https");
  const std::string pinned =
      "redirect refused: a redirect to a different host or port is refused under a relaxed "
      "first-hop policy; the policy admits only the destination the caller chose";
  expect_refused(get(client, base + "/to/other"), pinned);
  expect_refused(get(client, base + "/to/port"), pinned);
  EXPECT_EQ(server.requests(), 24);

  // The trusted rules follow a redirect to an internal address.
  auto trusted_config = with_table(ng::guarded_client_builder_loopback(), names);
  trusted_config.redirect_policy = ng::trusted_redirect_policy;
  auto trusted = build_client(trusted_config);
  auto followed = get(trusted, base + "/to/private");
  ASSERT_TRUE(followed.has_value()) << followed.error().to_string();
  EXPECT_EQ(followed->body, "ok");
}

TEST(GuardedClient, HttpsToHttpDowngradeRefused) {
  auto identity = verided::testing::make_self_signed("svc.test");
  std::atomic<int> plain_port{0};
  TestServer plain(ok);
  plain_port = plain.port();
  TestServer secure(
      [&](const ServerRequest& req) -> ServerReply {
        const std::string p = std::to_string(plain_port.load());
        if (req.target == "/down") return {.status = 302, .headers = {{"Location", "http://svc.test:" + p + "/"}}};
        if (req.target == "/up") return {.status = 302, .headers = {{"Location", "/secure"}}};
        return {.body = "secure " + req.target};
      },
      &identity);
  auto config = with_table(ng::guarded_client_builder_with_policy(ng::FirstHopPolicy::AllowLoopback).config,
                           {{"svc.test", {v4("127.0.0.1")}}});
  config.redirect_policy = ng::strict_redirect_policy;
  config.tls.extra_roots_pem = {identity.cert_pem};
  auto client = build_client(config);
  const std::string base = "https://svc.test:" + std::to_string(secure.port());

  auto same = get(client, base + "/up");
  ASSERT_TRUE(same.has_value()) << same.error().to_string();
  EXPECT_EQ(same->body, "secure /secure");

  expect_refused(get(client, base + "/down"),
                 "redirect refused: target downgrades the connection from https to http");
  EXPECT_EQ(plain.accepted(), 0);
}

TEST(GuardedClient, FallbackKeepsTheGuard) {
  TestServer server(ok);
  auto config = ng::guarded_client_builder_basic();
  auto guard = config.resolver;
  config.tls.extra_roots_pem = {"not a certificate"};
  ASSERT_FALSE(HttpClient::build(config).has_value());

  auto client = ng::client_or_default(config);
  EXPECT_EQ(client.config().resolver, guard);
  EXPECT_TRUE(client.config().redirect_policy != nullptr);
  EXPECT_FALSE(client.config().follow_redirects);
  expect_refused(get(client, "http://127.0.0.1:" + std::to_string(server.port()) + "/"),
                 dns_refusal("127.0.0.1"));
  EXPECT_EQ(server.accepted(), 0);

  // The last resort sends nothing and reports why.
  auto failing = HttpClient::failing(HttpError(HttpError::Kind::Build, "cannot build the HTTP client",
                                               {"no TLS"}));
  auto r = get(failing, "http://127.0.0.1:" + std::to_string(server.port()) + "/");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), HttpError::Kind::Build);
  EXPECT_EQ(server.accepted(), 0);
}

TEST(GuardedClient, TrustedRulesKeepABearerTokenOnItsOrigin) {
  TestServer other(ok);
  const std::string other_url = "http://127.0.0.1:" + std::to_string(other.port()) + "/landed";
  TestServer first([&](const ServerRequest&) -> ServerReply {
    return {.status = 302, .headers = {{"Location", other_url}}};
  });
  http::HttpClientConfig config;
  config.redirect_policy = ng::trusted_redirect_policy;
  auto client = build_client(config);
  const std::string start = "http://127.0.0.1:" + std::to_string(first.port()) + "/start";

  auto plain = get(client, start);
  ASSERT_TRUE(plain.has_value()) << plain.error().to_string();
  EXPECT_EQ(plain->body, "hello /landed");

  http::Request request("GET", verided::url::Url::parse(start).value());
  request.headers.set("Authorization", "Bearer t0ken");
  auto bearer = run_task_alone(client.send(std::move(request)));
  expect_refused(bearer, "redirect refused: target leaves the origin the credential header was sent to");
  EXPECT_EQ(other.requests(), 1);
}

// A first hop opted in to an internal host leaves the redirects to their own guard: a name
// that resolves inside is refused there, also when a connection to that host, opened by an
// earlier first hop, waits in the pool.
TEST(GuardedClient, RedirectResolverJudgesEveryHopAfterTheFirst) {
  std::atomic<int> port{0};
  TestServer server([&](const ServerRequest& req) -> ServerReply {
    if (req.target == "/start")
      return {.status = 302, .headers = {{"Location", "http://inside.test:" + std::to_string(port.load()) + "/secret"}}};
    return {.body = "inside"};
  });
  port = server.port();
  const std::string p = std::to_string(server.port());
  const Table names{{"inside.test", {v4("127.0.0.1")}}, {"svc.test", {v4("127.0.0.1")}}};
  http::HttpClientConfig config;
  config.resolver = table(names);  // the first hop may go inside
  config.redirect_policy = ng::strict_redirect_policy;
  config.redirect_resolver =
      std::make_shared<ng::GuardedResolver>(ng::FirstHopPolicy::RefusePrivate)->with_lookup(table(names));
  auto client = build_client(config);

  auto direct = get(client, "http://inside.test:" + p + "/secret");  // pools a connection to inside.test
  ASSERT_TRUE(direct.has_value()) << direct.error().to_string();
  EXPECT_EQ(direct->body, "inside");
  for (const std::string& start : {"http://svc.test:" + p + "/start", "http://inside.test:" + p + "/start"}) {
    const int before = server.requests();
    expect_refused(get(client, start), dns_refusal("inside.test"));
    EXPECT_EQ(server.requests(), before + 1) << start;  // /secret never asked
  }
}
