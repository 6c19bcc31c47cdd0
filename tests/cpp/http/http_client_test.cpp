// The HTTP client against real servers on 127.0.0.1: keep-alive reuse, methods,
// headers and bodies, streaming both ways, time limits, redirects, TLS and the
// errors a caller branches on.
#include "http/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/build_client.hpp"
#include "support/run_task.hpp"
#include "support/test_server.hpp"

namespace http = verided::http;
using http::HttpClient;
using http::HttpError;
using verided::Result;
using verided::unexpected;
using http::Request;
using verided::async::testing::run_task_alone;
using verided::testing::build_client;
using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TableResolver;
using verided::testing::TestServer;
using verided::testing::v4;
using verided::url::Url;
using namespace std::chrono_literals;

namespace {

using Table = std::map<std::string, std::vector<http::IpAddr>>;

Url url(const std::string& text) { return *Url::parse(text); }

std::string base(const TestServer& s) { return "http://127.0.0.1:" + std::to_string(s.port()); }

// Echoes the request: "<method> <target> <body>" and the X-Probe header.
ServerReply echo(const ServerRequest& req) {
  return {.headers = {{"X-Probe", req.header("X-Probe")},
                      {"X-Auth", req.header("Authorization")},
                      {"X-Length", req.header("Content-Length")},
                      {"X-Coding", req.header("Transfer-Encoding")}},
          .body = req.method + " " + req.target + " " + req.body};
}

class ChunkSource final : public http::BodySource {
 public:
  ChunkSource(std::vector<std::string> chunks, std::optional<std::uint64_t> size)
      : chunks_(std::move(chunks)), size_(size) {}
  boost::asio::awaitable<Result<std::string, HttpError>> next_chunk() override {
    if (next_ == chunks_.size()) co_return std::string();
    co_return chunks_[next_++];
  }
  std::optional<std::uint64_t> size() const override { return size_; }

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
  std::optional<std::uint64_t> size_;
};

}  // namespace

TEST(HttpClient, SequentialRequestsShareOneConnection) {
  TestServer server(echo);
  auto client = build_client();
  int ok = run_task_alone([&]() -> boost::asio::awaitable<int> {
    int n = 0;
    for (int i = 0; i < 60; ++i) {
      Request req(i % 3 == 0 ? "POST" : i % 3 == 1 ? "GET" : "HEAD", url(base(server) + "/n"));
      if (req.method == "POST") req.body = "payload";
      auto r = co_await client.send(std::move(req));
      if (r && r->status == 200) ++n;
    }
    co_return n;
  }());
  EXPECT_EQ(ok, 60);
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_EQ(client.connections_opened(), 1u);
}

TEST(HttpClient, MethodsHeadersAndBodies) {
  TestServer server(echo);
  http::HttpClientConfig config;
  config.default_headers.add("X-Probe", "default");
  auto client = build_client(config);

  Request post("POST", url(base(server) + "/items?x=1"));
  post.body = "{\"a\":1}";
  auto r = run_task_alone(client.send(post));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "OK");
  EXPECT_EQ(r->body, "POST /items?x=1 {\"a\":1}");
  EXPECT_EQ(r->headers.get("x-probe"), "default");

  post.headers.add("x-probe", "mine");  // the request's header replaces the default
  r = run_task_alone(client.send(post));
  EXPECT_EQ(r->headers.get("X-Probe"), "mine");

  Request head("HEAD", url(base(server) + "/h"));
  r = run_task_alone(client.send(head));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(r->headers.get("Content-Length"), "8");  // of "HEAD /h "

  // Credentials in the URL become basic authentication.
  r = run_task_alone(client.get("http://user:p%40ss@127.0.0.1:" + std::to_string(server.port()) + "/"));
  EXPECT_EQ(r->headers.get("X-Auth"), "Basic dXNlcjpwQHNz");
}

TEST(HttpClient, TheUrlsHostIsTheOnlyHostSent) {
  TestServer server([](const ServerRequest& req) {
    std::string hosts;
    for (const auto& [name, value] : req.headers) {
      if (verided::http::iequals(name, "host")) hosts += (hosts.empty() ? "" : ",") + value;
    }
    return ServerReply{.headers = {{"X-Hosts", hosts}}};
  });
  http::HttpClientConfig config;
  config.default_headers.add("Host", "default.example");
  auto client = build_client(config);
  Request get("GET", url(base(server) + "/"));
  get.headers.add("Host", "other.example");
  auto r = run_task_alone(client.send(get));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->headers.get("X-Hosts"), "127.0.0.1:" + std::to_string(server.port()));
}

TEST(HttpClient, StreamedBodies) {
  TestServer server([](const ServerRequest& req) -> ServerReply {
    if (req.target == "/stream") {
      return {.chunks = {"alpha ", "beta ", "gamma"}, .chunk_delay = 30ms};
    }
    return echo(req);
  });
  auto client = build_client();

  auto pieces = run_task_alone([&]() -> boost::asio::awaitable<Result<std::vector<std::string>, HttpError>> {
    auto s = co_await client.open(Request("GET", url(base(server) + "/stream")));
    if (!s) co_return unexpected(s.error());
    std::vector<std::string> out;
    while (true) {
      auto chunk = co_await s->next_chunk();
      if (!chunk) co_return unexpected(chunk.error());
      if (chunk->empty()) break;
      out.push_back(*chunk);
    }
    co_return out;
  }());
  ASSERT_TRUE(pieces.has_value()) << pieces.error().to_string();
  std::string joined;
  for (const auto& p : *pieces) joined += p;
  EXPECT_EQ(joined, "alpha beta gamma");
  EXPECT_GE(pieces->size(), 2u);  // pieces arrive as the server sends them

  Request chunked("PUT", url(base(server) + "/up"));
  chunked.body_stream = std::make_shared<ChunkSource>(std::vector<std::string>{"one ", "two"}, std::nullopt);
  auto r = run_task_alone(client.send(chunked));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->body, "PUT /up one two");
  EXPECT_EQ(r->headers.get("X-Coding"), "chunked");

  Request sized("POST", url(base(server) + "/up"));
  sized.body_stream = std::make_shared<ChunkSource>(std::vector<std::string>{"abc", "de"}, 5);
  r = run_task_alone(client.send(sized));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->body, "POST /up abcde");
  EXPECT_EQ(r->headers.get("X-Length"), "5");

  Request lying("POST", url(base(server) + "/up"));
  lying.body_stream = std::make_shared<ChunkSource>(std::vector<std::string>{"abc"}, 5);
  r = run_task_alone(client.send(lying));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), HttpError::Kind::Body);

  http::HttpClientConfig limited;
  limited.max_response_body = 10;
  auto small = build_client(limited);
  r = run_task_alone(small.get(base(server) + "/stream"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), HttpError::Kind::BodyTooLarge);
  EXPECT_EQ(r.error().message(), "response body from " + base(server) +
                                     "/stream exceeds the limit of 10 bytes");
}

TEST(HttpClient, TimeLimitsAreReportedAsTimeouts) {
  TestServer server([](const ServerRequest& req) -> ServerReply {
    if (req.target == "/slow") return {.body = "late", .delay = 1500ms};
    return {.chunks = {"a", "b", "c", "d"}, .chunk_delay = 400ms};
  });
  struct Case {
    const char* name;
    http::HttpClientConfig config;
    std::optional<std::chrono::milliseconds> request_timeout;
    std::string target;
    std::string cause;
  };
  http::HttpClientConfig attempt;
  attempt.attempt_timeout = 200ms;
  http::HttpClientConfig total;
  total.timeout = 5s;
  http::HttpClientConfig slow_dns;
  slow_dns.resolver = std::make_shared<TableResolver>(Table{{"slow.test", {v4("127.0.0.1")}}}, 1s);
  slow_dns.connect_timeout = 150ms;
  http::HttpClientConfig streaming;
  streaming.timeout = 600ms;
  const std::string port = std::to_string(server.port());
  Case cases[] = {
      {"attempt", attempt, std::nullopt, base(server) + "/slow", "attempt time-out of 200ms elapsed"},
      {"request overrides total", total, 250ms, base(server) + "/slow",
       "total time-out of 250ms elapsed"},
      {"resolver", slow_dns, std::nullopt, "http://slow.test:" + port + "/slow",
       "connect time-out of 150ms elapsed"},
      {"body", streaming, std::nullopt, base(server) + "/chunks", "total time-out of 600ms elapsed"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = build_client(c.config);
    Request req("GET", url(c.target));
    req.timeout = c.request_timeout;
    // The cause names the limit that ended the request, before the slow part could finish.
    auto r = run_task_alone(client.send(req));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_timeout()) << r.error().to_string();
    EXPECT_EQ(r.error().message(), "request to " + c.target.substr(0, c.target.find('?')) + " timed out");
    EXPECT_EQ(r.error().causes(), std::vector<std::string>{c.cause});
  }
}

// A caller that stops waiting (here, a timer that wins a race) cancels the socket
// operation under way, in the clear and through TLS alike, instead of waiting for it.
TEST(HttpClient, CancellingTheCallerStopsTheExchange) {
  auto identity = verided::testing::make_self_signed("svc.test");
  auto slow = [](const ServerRequest&) -> ServerReply { return {.body = "late", .delay = 3s}; };
  TestServer plain(slow);
  TestServer secure(slow, &identity);
  http::HttpClientConfig config;
  config.resolver = std::make_shared<TableResolver>(Table{{"svc.test", {v4("127.0.0.1")}}});
  config.tls.extra_roots_pem = {identity.cert_pem};
  auto client = build_client(config);
  for (const std::string& target :
       {base(plain) + "/", "https://svc.test:" + std::to_string(secure.port()) + "/"}) {
    SCOPED_TRACE(target);
    std::chrono::steady_clock::duration took{};
    bool timer_won = run_task_alone([&]() -> boost::asio::awaitable<bool> {
      using namespace boost::asio::experimental::awaitable_operators;
      auto started = std::chrono::steady_clock::now();
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 200ms);
      auto first = co_await (client.get(target) || timer.async_wait(boost::asio::use_awaitable));
      took = std::chrono::steady_clock::now() - started;
      co_return first.index() == 1;
    }());
    EXPECT_TRUE(timer_won);
    // Against the server's own delay: a race that waited for the exchange outlives it.
    EXPECT_LT(took, 3s);
  }
}

TEST(HttpClient, RedirectsChangeMethodAndKeepCredentialsOnTheirOrigin) {
  std::atomic<int> port{0};
  TestServer server([&](const ServerRequest& req) -> ServerReply {
    const std::string other = "http://b.test:" + std::to_string(port.load()) + "/echo";
    if (req.target == "/see-other") return {.status = 303, .headers = {{"Location", "/echo"}}};
    if (req.target == "/temporary") return {.status = 307, .headers = {{"Location", "/echo"}}};
    if (req.target == "/away") return {.status = 302, .headers = {{"Location", other}}};
    if (req.target == "/bad") return {.status = 302, .headers = {{"Location", "http://[::zz]/"}}};
    return echo(req);
  });
  port = server.port();
  http::HttpClientConfig config;
  config.resolver = std::make_shared<TableResolver>(
      Table{{"a.test", {v4("127.0.0.1")}}, {"b.test", {v4("127.0.0.1")}}});
  auto client = build_client(config);
  const std::string a = "http://a.test:" + std::to_string(server.port());

  auto send = [&](const char* method, const std::string& target) {
    Request req(method, url(a + target));
    req.body = "data";
    req.headers.add("Authorization", "Bearer secret");
    return run_task_alone(client.send(req));
  };
  auto r = send("POST", "/see-other");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->body, "GET /echo ");
  EXPECT_EQ(r->headers.get("X-Auth"), "Bearer secret");

  r = send("POST", "/temporary");
  EXPECT_EQ(r->body, "POST /echo data");

  r = send("GET", "/away");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->url->host()->text(), "b.test");
  EXPECT_EQ(r->headers.get("X-Auth"), "");

  r = send("GET", "/bad");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), HttpError::Kind::Protocol);

  // With redirects off the redirect itself is the answer.
  config.follow_redirects = false;
  auto plain = build_client(config);
  r = run_task_alone(plain.get(a + "/away"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 302);
}

TEST(HttpClient, Tls) {
  auto identity = verided::testing::make_self_signed("svc.test");
  TestServer server(echo, &identity);
  const std::string port = std::to_string(server.port());
  http::HttpClientConfig config;
  config.resolver = std::make_shared<TableResolver>(
      Table{{"svc.test", {v4("127.0.0.1")}}, {"wrong.test", {v4("127.0.0.1")}}});
  config.tls.extra_roots_pem = {identity.cert_pem};
  auto trusting = build_client(config);

  int ok = run_task_alone([&]() -> boost::asio::awaitable<int> {
    int n = 0;
    for (int i = 0; i < 5; ++i) {
      auto r = co_await trusting.get("https://svc.test:" + port + "/tls");
      if (r && r->body == "GET /tls ") ++n;
    }
    auto by_address = co_await trusting.get("https://127.0.0.1:" + port + "/tls");
    if (by_address && by_address->status == 200) ++n;
    co_return n;
  }());
  EXPECT_EQ(ok, 6);
  EXPECT_EQ(server.accepted(), 2);  // one per host name

  auto wrong_name = run_task_alone(trusting.get("https://wrong.test:" + port + "/"));
  ASSERT_FALSE(wrong_name.has_value());
  EXPECT_EQ(wrong_name.error().kind(), HttpError::Kind::Tls) << wrong_name.error().to_string();

  config.tls.extra_roots_pem.clear();
  auto system_only = build_client(config);
  auto untrusted = run_task_alone(system_only.get("https://svc.test:" + port + "/"));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().kind(), HttpError::Kind::Tls);
  EXPECT_EQ(untrusted.error().message(), "TLS handshake with svc.test:" + port + " failed");
}

TEST(HttpClient, ErrorKinds) {
  std::uint16_t closed_port;
  {
    TestServer gone(echo);
    closed_port = gone.port();
  }
  http::HttpClientConfig config;
  config.resolver = std::make_shared<TableResolver>(Table{});
  auto client = build_client(config);
  struct Case {
    std::string url;
    HttpError::Kind kind;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/", HttpError::Kind::Connect},
      {"http://missing.test/", HttpError::Kind::Dns},
      {"ftp://127.0.0.1/", HttpError::Kind::InvalidRequest},
      {"not a url", HttpError::Kind::InvalidRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = run_task_alone(client.get(c.url));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().to_string();
  }
  auto dns = run_task_alone(client.get("http://missing.test/"));
  EXPECT_EQ(dns.error().to_string(),
            "DNS resolution for 'missing.test' failed: no such host in the test table");

  Request injected("GET", url("http://127.0.0.1:1/"));
  injected.headers.add("X-Evil", "a\r\nHost: elsewhere");
  auto r = run_task_alone(client.send(injected));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), HttpError::Kind::InvalidRequest);
}

TEST(HttpClient, ConnectionsClosedByTheServerAreReplaced) {
  TestServer server([](const ServerRequest& req) -> ServerReply {
    ServerReply out = echo(req);
    out.close_after = req.target == "/close";  // closes without saying so
    return out;
  });
  auto client = build_client();
  int ok = run_task_alone([&]() -> boost::asio::awaitable<int> {
    int n = 0;
    for (const char* target : {"/close", "/a", "/close", "/b", "/c"}) {
      auto r = co_await client.get(base(server) + target);
      if (r && r->status == 200) ++n;
    }
    co_return n;
  }());
  EXPECT_EQ(ok, 5);
  EXPECT_EQ(server.accepted(), 3);
}

TEST(HttpClient, IdleConnectionsDoNotOutliveTheirContext) {
  TestServer server(echo);
  auto client = build_client();
  for (int i = 0; i < 3; ++i) {
    auto r = run_task_alone(client.get(base(server) + "/"));
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
  }
  // Each task's runtime closed its idle connection when it was torn down.
  EXPECT_EQ(client.idle_connections(), 0u);
  EXPECT_EQ(server.accepted(), 3);
}

// The connect override dials another socket for the address the resolver gave, while the
// request keeps its host: the Host header (and for https the TLS name) stay the URL's.
TEST(HttpClient, ConnectOverrideDialsElsewhereUnderTheSameHost) {
  TestServer server([](const ServerRequest& req) { return ServerReply{.body = req.header("Host")}; });
  http::HttpClientConfig config;
  auto resolver = std::make_shared<TableResolver>(Table{{"api.test", {v4("203.0.113.9")}}});
  config.resolver = resolver;
  std::vector<std::string> dialled;
  config.connect_override = [&dialled, port = server.port()](const http::IpAddr& address, std::uint16_t target_port) {
    dialled.push_back(http::host_text(verided::url::Host::ipv4(std::get<verided::url::Ipv4Address>(address))) + ":" +
                      std::to_string(target_port));
    return std::pair<http::IpAddr, std::uint16_t>{v4("127.0.0.1"), port};
  };
  auto client = build_client(config);
  auto r = run_task_alone(client.send(Request("GET", url("http://api.test:8080/x"))));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->body, "api.test:8080");
  EXPECT_EQ(dialled, (std::vector<std::string>{"203.0.113.9:8080"}));
  EXPECT_EQ(resolver->lookups, 1);
}
