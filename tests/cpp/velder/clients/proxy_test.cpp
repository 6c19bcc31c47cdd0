// Proxies from the environment: which targets go through which proxy, plain requests in
// absolute form and https through a CONNECT tunnel, and the target judged by the egress
// guard before the proxy is asked for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "support/loopback_listener.hpp"
#include "support/run_task.hpp"
#include "support/test_server.hpp"
#include "velder/clients/http_client.hpp"
#include "velder/clients/proxy_environment.hpp"

namespace ng = verided::netguard;
namespace asio = boost::asio;
using verided::async::testing::run_task;
using verided::testing::LoopbackListener;
using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TableResolver;
using verided::testing::TestServer;
using verided::testing::v4;
using namespace verided::velder::clients;

namespace {

constexpr const char* kProxyVariables[] = {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                                           "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "REQUEST_METHOD"};

// Sets proxy variables for one test and clears them all afterwards.
struct ProxyEnv {
  explicit ProxyEnv(std::map<std::string, std::string> vars) {
    clear();
    for (const auto& [k, v] : vars) setenv(k.c_str(), v.c_str(), 1);
  }
  ~ProxyEnv() { clear(); }
  static void clear() {
    for (const char* n : kProxyVariables) unsetenv(n);
  }
};

verided::url::Url url(const std::string& text) { return *verided::url::Url::parse(text); }

std::string proxy_of(const std::string& target) {
  auto p = ProxyEnvironment::read().proxy_for(url(target));
  return p ? p->href() : "direct";
}

HttpClient client_with_names(std::map<std::string, std::vector<verided::http::IpAddr>> names,
                             std::vector<std::string> roots = {}) {
  return HttpClient()
      .with_first_hop_policy(ng::FirstHopPolicy::AllowLoopback)
      .with_max_retries(0)
      .with_transport_extras({std::make_shared<TableResolver>(std::move(names)), std::move(roots)});
}

// A CONNECT proxy: answers `status` to the tunnel request and, on 200, pipes bytes to
// 127.0.0.1 at the requested port.
class TunnelProxy {
 public:
  explicit TunnelProxy(int status = 200)
      : listener_([this, status](LoopbackListener::Socket& client, LoopbackListener::TlsStream*) {
          serve(client, status);
        },
                  nullptr) {}
  std::uint16_t port() const { return listener_.port(); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve(LoopbackListener::Socket& client, int status) {
    std::string head;
    boost::system::error_code ec;
    asio::read_until(client, asio::dynamic_buffer(head), "\r\n\r\n", ec);
    if (ec) return;
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      std::lock_guard lock(mu_);
      requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
    }
    if (status != 200) {
      asio::write(client, asio::buffer("HTTP/1.1 " + std::to_string(status) + " Forbidden\r\nContent-Length: 0\r\n\r\n"), ec);
      return;
    }
    // "CONNECT svc.test:PORT HTTP/1.1"
    const auto colon = line.rfind(':');
    const int port = std::atoi(line.c_str() + colon + 1);
    asio::ip::tcp::socket upstream(client.get_executor());
    upstream.connect({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)}, ec);
    if (ec) return;
    asio::write(client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
    std::thread up([&] { pipe(client, upstream); });
    pipe(upstream, client);
    up.join();
  }
  static void pipe(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to) {
    char buf[4096];
    boost::system::error_code ec;
    while (true) {
      const auto n = from.read_some(asio::buffer(buf), ec);
      if (ec) break;
      asio::write(to, asio::buffer(buf, n), ec);
      if (ec) break;
    }
    to.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    from.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  }

  std::mutex mu_;
  std::vector<std::string> requests_;
  LoopbackListener listener_;
};

}  // namespace

TEST(ProxyEnvironment, ChoosesTheProxyPerSchemeAndHonoursNoProxy) {
  {
    ProxyEnv env({{"http_proxy", "proxy.test:3128"}, {"HTTPS_PROXY", "http://secure.test:8443"},
                  {"no_proxy", " .internal.example, exact.test ,10.0.0.0/8,::1"}});
    EXPECT_EQ(proxy_of("http://a.example/"), "http://proxy.test:3128/");
    EXPECT_EQ(proxy_of("https://a.example/"), "http://secure.test:8443/");
    EXPECT_EQ(proxy_of("http://internal.example/"), "direct");
    EXPECT_EQ(proxy_of("http://deep.svc.internal.example/"), "direct");
    EXPECT_EQ(proxy_of("http://notinternal.example/"), "http://proxy.test:3128/");
    EXPECT_EQ(proxy_of("http://EXACT.test./"), "direct");
    EXPECT_EQ(proxy_of("http://sub.exact.test/"), "direct");
    EXPECT_EQ(proxy_of("http://10.2.3.4/"), "direct");
    EXPECT_EQ(proxy_of("http://11.2.3.4/"), "http://proxy.test:3128/");
    EXPECT_EQ(proxy_of("http://[::1]/"), "direct");
  }
  {
    ProxyEnv env({{"ALL_PROXY", "http://all.test:1"}, {"NO_PROXY", "*"}});
    EXPECT_EQ(proxy_of("https://a.example/"), "direct");
  }
  {
    ProxyEnv env({{"all_proxy", "http://all.test:1"}, {"https_proxy", "socks5://s.test:1080"}});
    EXPECT_EQ(proxy_of("http://a.example/"), "http://all.test:1/");
    EXPECT_EQ(proxy_of("https://a.example/"), "direct") << "a proxy of another scheme is not used";
  }
  {
    // Under CGI the upper-case variable may come from a request header.
    ProxyEnv env({{"HTTP_PROXY", "http://evil.test:1"}, {"REQUEST_METHOD", "GET"}});
    EXPECT_EQ(proxy_of("http://a.example/"), "direct");
  }
  EXPECT_TRUE(ProxyEnvironment::read().empty());
}

TEST(ProxyEnvironment, PlainRequestsGoToTheProxyInAbsoluteForm) {
  std::mutex mu;
  std::vector<ServerRequest> seen;
  TestServer proxy([&](const ServerRequest& req) {
    std::lock_guard lock(mu);
    seen.push_back(req);
    return ServerReply{.body = "via proxy"};
  });
  ProxyEnv env({{"http_proxy", "http://user:p%40ss@127.0.0.1:" + std::to_string(proxy.port())}});
  auto client = client_with_names({{"svc.test", {v4("127.0.0.1")}}});
  auto r = run_task(client.get("http://svc.test:9/path?q=1#frag"));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->body, "via proxy");
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "http://svc.test:9/path?q=1");
  EXPECT_EQ(seen[0].header("host"), "svc.test:9");
  EXPECT_EQ(seen[0].header("proxy-authorization"), "Basic dXNlcjpwQHNz");  // user:p@ss
}

TEST(ProxyEnvironment, TargetsTheGuardRefusesNeverReachTheProxy) {
  TestServer proxy([](const ServerRequest&) { return ServerReply{.body = "allowed"}; });
  ProxyEnv env({{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())},
                {"https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}});
  auto client = client_with_names({{"private.test", {v4("10.0.0.5")}}, {"svc.test", {v4("127.0.0.1")}}});
  // A first request leaves a kept-alive connection to the proxy; the next target is
  // judged all the same.
  auto allowed = run_task(client.get("http://svc.test/"));
  ASSERT_TRUE(allowed.has_value()) << allowed.error().to_string();
  auto internal = run_task(client.get("http://private.test/"));
  ASSERT_FALSE(internal.has_value());
  EXPECT_EQ(internal.error().kind, HttpClientError::Kind::SsrfBlocked) << internal.error().to_string();
  EXPECT_NE(internal.error().message.find("private/blocked IP addresses"), std::string::npos);

  auto unknown = run_task(client.get("https://nowhere.test/"));
  ASSERT_FALSE(unknown.has_value()) << "a name that does not resolve is refused, not handed on";
  EXPECT_EQ(unknown.error().kind, HttpClientError::Kind::Connection) << unknown.error().to_string();
  // The first-hop check still runs before any of it.
  auto literal = run_task(HttpClient().with_max_retries(0).get("http://10.1.1.1/"));
  ASSERT_FALSE(literal.has_value());
  EXPECT_EQ(literal.error().to_string(), "SSRF blocked: URL points to private/loopback network");
  EXPECT_EQ(proxy.requests(), 1) << "only the allowed target reached the proxy";
}

TEST(ProxyEnvironment, HttpsGoesThroughATunnelWithTlsToTheTarget) {
  auto identity = verided::testing::make_self_signed("svc.test");
  TestServer target([](const ServerRequest& req) { return ServerReply{.body = "secure " + req.target}; }, &identity);
  TunnelProxy proxy;
  ProxyEnv env({{"https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}});
  auto client = client_with_names({{"svc.test", {v4("127.0.0.1")}}}, {identity.cert_pem});
  const std::string authority = "svc.test:" + std::to_string(target.port());
  auto r = run_task(client.get("https://" + authority + "/inside"));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->body, "secure /inside");
  auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority);
}

TEST(ProxyEnvironment, ARefusedTunnelIsAConnectionError) {
  TunnelProxy proxy(403);
  ProxyEnv env({{"https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port())}});
  auto client = client_with_names({{"svc.test", {v4("127.0.0.1")}}});
  auto r = run_task(client.get("https://svc.test:1/"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpClientError::Kind::Connection);
  EXPECT_NE(r.error().to_string().find("did not open a tunnel"), std::string::npos) << r.error().to_string();
}
