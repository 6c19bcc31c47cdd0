#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "a2a/client.hpp"
#include "a2a/http_transport.hpp"
#include "support/run_task.hpp"
#include "support/test_server.hpp"

namespace verided::a2a {
namespace {

using async::testing::run_task;
using testing::ServerReply;
using testing::ServerRequest;
using testing::TableResolver;
using testing::TestServer;

std::string base(const TestServer& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }

TransportRequest post_to(std::string url) { return TransportRequest{std::move(url), {}, std::string("{}"), true}; }

TEST(A2ATransportGuard, LiteralInternalHostsAreRefusedBeforeConnecting) {
  TestServer server([](const ServerRequest&) { return ServerReply{200, {}, "ok"}; });
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    std::string host;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + port + "/", "127.0.0.1"},
      {"http://[::1]:" + port + "/", "[::1]"},
      {"http://2130706433:" + port + "/", "127.0.0.1"},
      {"http://localhost.:" + port + "/", "localhost."},
      {"http://LOCALHOST:" + port + "/", "localhost"},
      {"http://user:secret@10.0.0.1/", "10.0.0.1"},
  };
  const HttpTransport guarded;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = run_task(guarded.send(post_to(c.url)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ClientFailureKind::PolicyDenied);
    EXPECT_NE(got.error().message.find("host '" + c.host + "' is an internal address (private, loopback, link-local "
                                       "or metadata) written literally, so no DNS resolution occurs and the "
                                       "resolver guard cannot see it"),
              std::string::npos)
        << got.error().message;
    EXPECT_EQ(got.error().message.find("secret"), std::string::npos);
  }
  EXPECT_EQ(server.accepted(), 0);

  const HttpTransport open_transport(TransportOptions{.allow_private = true});
  auto sent = run_task(open_transport.send(post_to(cases[0].url)));
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(sent->body, "ok");
}

TEST(A2ATransportGuard, ClientErrorNamesVerbUrlAndKind) {
  const A2AClient client;
  auto got = run_task(client.call("http://127.0.0.1:9/rpc", A2AMethod::GetTask, std::nullopt));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, A2AErrorCode::InternalError);
  EXPECT_TRUE(got.error().message.starts_with("POST http://127.0.0.1:9/rpc failed: refusing to request "))
      << got.error().message;
  EXPECT_EQ(client_failure_kind(got.error()).kind, ClientFailureKind::PolicyDenied);
}

TEST(A2ATransportGuard, ResolverKeepsPublicAddressesOnly) {
  auto table = std::make_shared<TableResolver>(std::map<std::string, std::vector<http::IpAddr>>{
      {"mixed.test", {testing::v4("10.0.0.5"), testing::v4("93.184.216.34")}},
      {"inner.test", {testing::v4("10.0.0.5")}},
  });
  const auto guard = guarded_resolver()->with_lookup(table);
  auto mixed = run_task(guard->resolve(url::Url::parse("http://mixed.test/").value().host().value()));
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed, std::vector<http::IpAddr>{testing::v4("93.184.216.34")});
  auto inner = run_task(guard->resolve(url::Url::parse("http://inner.test/").value().host().value()));
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().message,
            "DNS resolution for 'inner.test' yielded only internal addresses (1 of 1 filtered); refusing to connect");

  struct Case {
    bool allow_private;
    std::string url;
    ClientFailureKind kind;
  };
  for (const auto& c : std::vector<Case>{{false, "http://inner.test/", ClientFailureKind::PolicyDenied},
                                         {false, "http://nowhere.test/", ClientFailureKind::DnsFailed},
                                         {true, "http://nowhere.test/", ClientFailureKind::ConnectionFailed}}) {
    SCOPED_TRACE(c.url);
    TransportOptions options{.allow_private = c.allow_private};
    options.resolver = c.allow_private ? std::shared_ptr<http::Resolver>(table) : guard;
    auto got = run_task(HttpTransport(options).send(post_to(c.url)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind) << got.error().message;
    if (c.kind == ClientFailureKind::PolicyDenied) {
      EXPECT_TRUE(got.error().message.ends_with("(1 of 1 filtered); refusing to connect")) << got.error().message;
    }
  }
}

TEST(A2ATransportExchange, RedirectsAreRefusedAndOtherStatusesReturned) {
  TestServer server([](const ServerRequest& r) {
    if (r.target == "/302") return ServerReply{302, {{"Location", "http://10.0.0.1/x"}}, ""};
    if (r.target == "/301") return ServerReply{301, {}, ""};
    if (r.target == "/304") return ServerReply{304, {{"Location", "/y"}}, ""};
    if (r.target == "/big") return ServerReply{200, {}, std::string(5u << 20, 'b')};
    return ServerReply{404, {{"X-Two", "a"}, {"x-two", "b"}}, "missing"};
  });
  const HttpTransport transport(TransportOptions{.allow_private = true});
  struct Case {
    std::string path;
    std::string location;
    int status;
  };
  for (const auto& c : std::vector<Case>{
           {"/302", "http://10.0.0.1/x", 302}, {"/301", "<no Location header>", 301}, {"/304", "/y", 304}}) {
    const std::string url = base(server) + c.path;
    auto got = run_task(transport.send(post_to(url)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ClientFailureKind::PolicyDenied);
    EXPECT_EQ(got.error().message, "refused to follow HTTP " + std::to_string(c.status) + " redirect from " + url +
                                       " to '" + c.location +
                                       "': following it would bypass the address checks made before the request");
  }
  auto missing = run_task(transport.send(post_to(base(server) + "/404")));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "missing");
  const HeaderList twos = {{"x-two", "a"}, {"x-two", "b"}};
  HeaderList got_twos;
  for (const auto& h : missing->headers) {
    if (h.first == "x-two") got_twos.push_back(h);
  }
  EXPECT_EQ(got_twos, twos);
  auto big = run_task(transport.send(post_to(base(server) + "/big")));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body.size(), 5u << 20);
}

TEST(A2ATransportExchange, BadHeadersStalledBodiesAndHugeBodiesFail) {
  TestServer server([](const ServerRequest& r) {
    if (r.target == "/huge") return ServerReply{200, {}, std::string(kMaxAnswerBody + 1, 'h')};
    ServerReply stalled{200, {}, ""};
    stalled.chunks = {"a", "b"};
    stalled.chunk_delay = std::chrono::milliseconds(1500);
    return stalled;
  });
  TransportRequest bad = post_to(base(server) + "/");
  bad.headers = {{"X-Bad", "a\nb"}};
  const HttpTransport transport(TransportOptions{.allow_private = true, .timeout = std::chrono::milliseconds(300)});
  auto refused = run_task(transport.send(bad));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ClientFailureKind::NetworkFailed);
  EXPECT_EQ(server.accepted(), 0);

  auto stalled = run_task(transport.send(post_to(base(server) + "/stall")));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, ClientFailureKind::TimedOut) << stalled.error().message;

  const HttpTransport patient(TransportOptions{.allow_private = true});
  auto huge = run_task(patient.send(post_to(base(server) + "/huge")));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, ClientFailureKind::NetworkFailed);
  EXPECT_TRUE(huge.error().message.starts_with("answer body exceeds 16777216 bytes")) << huge.error().message;
}

}  // namespace
}  // namespace verided::a2a
