// The server's guarded outbound client against loopback fakes: the first-hop pre-check,
// the response mapping, the retry and error classification, redirects refused by the
// guard and the allowlist, and the fail-closed build. Loopback is reached only through
// the C++ policy setter (AllowLoopback); the guard still judges every hop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "observability/diag.hpp"
#include "support/run_task.hpp"
#include "support/test_server.hpp"
#include "velder/clients/http_client.hpp"

namespace ng = verided::netguard;
using verided::async::testing::run_task;
using verided::testing::ServerReply;
using verided::testing::ServerRequest;
using verided::testing::TableResolver;
using verided::testing::TestServer;
using verided::testing::v4;
using namespace verided::velder::clients;
using namespace std::chrono_literals;
using Kind = HttpClientError::Kind;

namespace {

// Proxy settings of the environment must not steer these requests.
struct NoProxyEnvironment : ::testing::Environment {
  // Clears both spellings of each variable, since either may be set where the tests run.
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}) {
      unsetenv(name);
    }
  }
};
// Initialising this variable is what registers the environment before the tests run. GoogleTest
// takes ownership of the object, so it must not be deleted here.
const auto* const kNoProxy = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

// Retries are off by default, so a test that counts connections sees one per request unless it
// asks for more.
HttpClient loopback_client(std::uint32_t retries = 0) {
  return HttpClient().with_first_hop_policy(ng::FirstHopPolicy::AllowLoopback).with_max_retries(
      retries);
}

// Names of the tests resolve to 127.0.0.1 through a table beneath the guard.
HttpClient::TransportExtras named_loopback(std::vector<std::string> roots = {}) {
  // Both names lead to the same address, so a test can tell a refusal by name from a refusal by
  // address.
  auto table = std::make_shared<TableResolver>(std::map<std::string, std::vector<verided::http::IpAddr>>{
      {"svc.test", {v4("127.0.0.1")}}, {"other.test", {v4("127.0.0.1")}}});
  return {table, std::move(roots)};
}

std::string local(const TestServer& s, std::string_view path = "/") {
  return "http://127.0.0.1:" + std::to_string(s.port()) + std::string(path);
}

// The ASSERT returns from this helper only, and the calling test carries on. The status is read
// only when the assertion fails, which is when `r` holds a response.
void expect_error(const verided::Result<HttpResponse, HttpClientError>& r, Kind kind,
                  std::string_view text_part) {
  ASSERT_FALSE(r.has_value()) << r->status;
  EXPECT_EQ(r.error().kind, kind) << r.error().to_string();
  EXPECT_NE(r.error().to_string().find(text_part), std::string::npos) << r.error().to_string();
}

// Starts a server to be given a free port, then destroys it, so that connecting to that port is
// refused.
std::uint16_t closed_port() {
  auto server = std::make_unique<TestServer>([](const ServerRequest&) { return ServerReply{}; });
  const auto port = server->port();
  server.reset();
  return port;
}

}  // namespace

TEST(VelderHttpClient, FirstHopPreCheckRefusesBeforeAnyConnection) {
  HttpClient client;
  struct Case {
    std::string url;
    std::string text;
  };
  // The metadata check covers more than the plain host name: it ignores case, finds the name in a
  // query string, and sees through an IPv4-mapped address. In [::ffff:a9fe:a9fe] the bytes a9 fe
  // a9 fe are 169.254.169.254.
  const std::vector<Case> cases{
      {"HTTP://METADATA.GOOGLE.INTERNAL/computeMetadata", "SSRF blocked: URL points to cloud metadata endpoint"},
      {"https://example.com/?next=metadata.internal", "SSRF blocked: URL points to cloud metadata endpoint"},
      {"http://[::ffff:a9fe:a9fe]/", "SSRF blocked: URL points to cloud metadata endpoint"},
      {"ftp://example.com/file", "SSRF blocked: unsupported URL scheme 'ftp': only http and https are allowed"},
      {"not a url", "invalid URL: malformed URL: "},
      {"http://127.0.0.1:8080/", "SSRF blocked: URL points to private/loopback network"},
      {"http://localhost/", "SSRF blocked: URL points to private/loopback network"},
      {"http://10.1.2.3/", "SSRF blocked: URL points to private/loopback network"},
  };
  for (const auto& c : cases) {
    auto checked = client.check_url(c.url);
    ASSERT_FALSE(checked.has_value()) << c.url;
    // Compares the beginning only, because some messages go on to quote details after the fixed
    // part.
    EXPECT_EQ(checked.error().to_string().rfind(c.text, 0), 0u) << checked.error().to_string();
  }
  EXPECT_TRUE(client.check_url("https://example.com/a").has_value());
  // Loopback passes once the policy admits it; private networks still do not.
  auto loopback = loopback_client();
  EXPECT_TRUE(loopback.check_url("http://127.0.0.1:1/").has_value());
  EXPECT_FALSE(loopback.check_url("http://10.1.2.3/").has_value());
}

TEST(VelderHttpClient, AllowlistMatchesWholeHostsIgnoringCase) {
  // An entry admits exactly that host and not its subdomains, while letter case is ignored on both
  // sides.
  auto listed = HttpClient().with_allowed_hosts(std::vector<std::string>{"API.Example.com"});
  EXPECT_TRUE(listed.check_url("https://api.example.com/x").has_value());
  auto other = listed.check_url("https://evil.api.example.com/");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().to_string(),
            "SSRF blocked: host 'evil.api.example.com' is not in the allowed hosts list");

  // An empty list is still an allowlist and admits no host, unlike nullopt, which means that there
  // is no list.
  auto empty = HttpClient().with_allowed_hosts(std::vector<std::string>{});
  EXPECT_FALSE(empty.check_url("https://api.example.com/").has_value());
  // Clearing the list removes the allowlist.
  auto cleared = std::move(empty).with_allowed_hosts(std::nullopt);
  EXPECT_TRUE(cleared.check_url("https://api.example.com/").has_value());
}

TEST(VelderHttpClient, SettersKeepTheOtherSettings) {
  auto cidrs = ng::FirstHopCidrSet::create({"10.0.0.0/8"}, ng::FirstHopPolicy::AllowInternalUnicast);
  ASSERT_TRUE(cidrs.has_value());
  // Setting the ranges also sets the policy they were created with, so no separate policy call is
  // needed.
  auto client = HttpClient().with_timeout(5s).with_first_hop_cidrs(*cidrs);
  EXPECT_EQ(client.first_hop_policy(), ng::FirstHopPolicy::AllowInternalUnicast);
  EXPECT_TRUE(client.first_hop_cidrs().has_value());
  EXPECT_TRUE(client.check_url("http://10.1.2.3/").has_value());
  EXPECT_FALSE(client.check_url("http://192.168.1.1/").has_value());
  EXPECT_EQ(client.timeout(), 5s);
  EXPECT_TRUE(client.guarded());

  client = std::move(client).with_first_hop_policy(ng::FirstHopPolicy::AllowLoopback);
  EXPECT_FALSE(client.first_hop_cidrs().has_value());
  EXPECT_EQ(client.timeout(), 5s);
  EXPECT_FALSE(client.check_url("http://10.1.2.3/").has_value());
}

TEST(VelderHttpClient, RetryBackoffDoublesAndSaturates) {
  using std::chrono::milliseconds;
  // The wait before retry n is 100 ms times 2 to the power n - 1, so n = 3 gives 100 * 4 = 400.
  EXPECT_EQ(retry_backoff(1), milliseconds(100));
  EXPECT_EQ(retry_backoff(2), milliseconds(200));
  EXPECT_EQ(retry_backoff(3), milliseconds(400));
  // The last value that still fits: 100 * 2^56 is about 7.2e18, below the 64-bit limit of about
  // 9.2e18. One more doubling would overflow, so from 58 on the result is held at the maximum.
  EXPECT_EQ(retry_backoff(57), milliseconds(std::int64_t{100} << 56));
  const auto longest = milliseconds(std::numeric_limits<std::int64_t>::max());
  // Beyond the first overflow, 65 and 129 would need shifts of 64 and 128 bits, which are
  // undefined for a 64-bit value and so must be caught before shifting.
  for (std::uint32_t n : {58u, 64u, 65u, 129u, std::numeric_limits<std::uint32_t>::max()}) {
    EXPECT_EQ(retry_backoff(n), longest) << n;
  }
  // Runs across the switch at 58, so a wrapped or negative wait would show up as a decrease.
  for (std::uint32_t n = 1; n < 70; ++n) EXPECT_LE(retry_backoff(n), retry_backoff(n + 1)) << n;
}

TEST(VelderHttpClient, ResponsesOfEveryStatusAreMappedNotRetried) {
  TestServer server([](const ServerRequest& req) {
    if (req.target == "/missing") return ServerReply{.status = 404, .body = "nope"};
    if (req.target == "/broken") return ServerReply{.status = 500, .body = "boom"};
    // The headers probe the mapping: names become lower case, a tab is kept, a value with
    // non-ASCII bytes is left out, and the later of two equal names wins.
    return ServerReply{.status = 200,
                       .headers = {{"X-Plain", "a\tb"},
                                   {"X-Latin", "caf\xc3\xa9"},
                                   {"X-Twice", "first"},
                                   {"x-twice", "second"}},
                       .body = "ok \xff end"};
  });
  // Three retries are allowed on purpose, so that the request count below proves that none were
  // used.
  auto client = loopback_client(3);
  auto ok = run_task(client.get(local(server, "/fine")));
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  EXPECT_EQ(ok->status, 200);
  // The body is turned into valid UTF-8: the lone byte ff becomes the replacement character, whose
  // three bytes are ef bf bd.
  EXPECT_EQ(ok->body, "ok \xef\xbf\xbd end");
  EXPECT_EQ(ok->headers.at("x-plain"), "a\tb");
  EXPECT_FALSE(ok->headers.contains("x-latin"));
  EXPECT_EQ(ok->headers.at("x-twice"), "second");

  for (auto [path, status] : {std::pair{"/missing", 404}, std::pair{"/broken", 500}}) {
    const int before = server.requests();
    auto r = run_task(client.get(local(server, path)));
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(server.requests(), before + 1) << "a status is an answer, not retried";
  }
}

TEST(VelderHttpClient, BodiesAndCallerHeaders) {
  std::vector<ServerRequest> seen;
  std::mutex mu;
  // The handler and the test body both use `seen`, so each takes the lock before touching it.
  TestServer server([&](const ServerRequest& req) {
    std::lock_guard lock(mu);
    seen.push_back(req);
    return ServerReply{.body = "{}"};
  });
  auto client = loopback_client();
  // Counts the header lines instead of looking one up, since a lookup alone would not reveal a
  // duplicate.
  auto count_content_types = [](const ServerRequest& r) {
    int n = 0;
    for (const auto& [name, value] : r.headers) n += verided::http::iequals(name, "content-type");
    return n;
  };

  // No content type is given, so the JSON default is sent even though this body is not JSON.
  ASSERT_TRUE(run_task(client.post(local(server), "plain text")).has_value());
  ASSERT_TRUE(run_task(client.request("PUT", local(server), HeaderMap{{"Content-Type", "text/csv"},
                                                                       {"X-Trace", "t1"}},
                                      std::string("a,b")))
                  .has_value());
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].body, "plain text");
  EXPECT_EQ(count_content_types(seen[1]), 1) << "the caller's content type replaces ours";
  EXPECT_EQ(seen[1].header("content-type"), "text/csv");
  EXPECT_EQ(seen[1].header("x-trace"), "t1");
}

TEST(VelderHttpClient, MalformedMethodsAndHeadersAreRefusedUnsent) {
  TestServer server([](const ServerRequest&) { return ServerReply{}; });
  auto client = loopback_client();
  // A bad method is reported with the InvalidUrl kind, as are the bad headers below. There is no
  // kind of its own for them in these checks.
  expect_error(run_task(client.request("G T", local(server), std::nullopt, std::nullopt)),
               Kind::InvalidUrl, "invalid URL: invalid HTTP method: G T");
  // Line breaks and NUL are refused in values, and spaces and line breaks in names. The explicit
  // length 3 keeps the NUL inside the string, which would otherwise end at "v".
  for (HeaderMap bad : {HeaderMap{{"X-A", "v\r\nX-Injected: 1"}}, HeaderMap{{"X-A", "v\nw"}},
                        HeaderMap{{"X-A", std::string("v\0w", 3)}}, HeaderMap{{"X A", "v"}},
                        HeaderMap{{"X-A\r\n", "v"}}}) {
    auto r = run_task(client.request("GET", local(server), bad, std::nullopt));
    expect_error(r, Kind::InvalidUrl, "invalid header");
    EXPECT_EQ(r.error().to_string().find("Injected"), std::string::npos) << "values are not echoed";
  }
  // Not even a connection was opened, so the checks run before anything goes out.
  EXPECT_EQ(server.accepted(), 0);
}

TEST(VelderHttpClient, ClosedPortIsAConnectionErrorAfterEveryAttempt) {
  const auto port = closed_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto r = run_task(loopback_client(0).get(url));
  expect_error(r, Kind::Connection, "connection error: connection failed: ");
  // Using up two retries gives the same kind and message as a single attempt, so callers need not
  // tell the two apart.
  auto retried = run_task(loopback_client(2).get(url));
  expect_error(retried, Kind::Connection, "connection error: connection failed: ");
}

TEST(VelderHttpClient, SlowAnswersTimeOutAndAreRetried) {
  // The answer comes far later than the 100 ms limit, so each attempt times out well before it.
  TestServer server([](const ServerRequest&) { return ServerReply{.delay = 1500ms}; });
  auto client = loopback_client(1).with_timeout(100ms);
  auto r = run_task(client.get(local(server)));
  expect_error(r, Kind::Timeout, "request timed out");
  // The helper looks for a part of the text only. This makes sure that nothing, such as the URL,
  // is added to it.
  EXPECT_EQ(r.error().to_string(), "request timed out");
  EXPECT_EQ(server.accepted(), 2) << "one retry after the first time-out";
}

TEST(VelderHttpClient, UnreadableBodyGivesEmptyBodyAndAWarning) {
  // Installed before the request, so that the warning raised while the body is being read is
  // caught.
  auto capture = verided::observability::CaptureSink::install(verided::observability::Level::Warn);
  TestServer server([](const ServerRequest&) {
    // The pause between the chunks is longer than the 150 ms limit, so the status arrives in time
    // but the body cannot be completed.
    return ServerReply{.chunks = {"first", "second"}, .chunk_delay = 1000ms};
  });
  auto r = run_task(loopback_client().with_timeout(150ms).get(local(server)));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->status, 200);
  // The part that did arrive, "first", is thrown away rather than passed off as the whole body.
  // The call still succeeds because the status was received, and only the warning tells this apart
  // from a body that was really empty.
  EXPECT_EQ(r->body, "");
  auto events = capture->events_for("verided_velder::http_client");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "http_client.response.body_unreadable");
  EXPECT_EQ(events[0].level, verided::observability::Level::Warn);
  capture->uninstall();
}

TEST(VelderHttpClient, RedirectsToAnotherPortOrLoopbackLiteralAreRefused) {
  TestServer target([](const ServerRequest&) { return ServerReply{.body = "reached"}; });
  const std::string other_port = std::to_string(target.port());
  TestServer origin([&](const ServerRequest& req) {
    // The first target is a loopback literal. The second keeps the name svc.test and changes only
    // the port, so each refusal has a different cause.
    const std::string to = req.target == "/literal" ? "http://127.0.0.1:" + other_port + "/"
                                                    : "http://svc.test:" + other_port + "/";
    return ServerReply{.status = 302, .headers = {{"Location", to}}};
  });
  auto client = loopback_client().with_transport_extras(named_loopback());
  const std::string base = "http://svc.test:" + std::to_string(origin.port());
  // The looser policy covers the first hop only. If it also held for redirects, the server's
  // answer could send the client to other local ports.
  expect_error(run_task(client.get(base + "/named")), Kind::SsrfBlocked,
               "redirect refused: a redirect to a different host or port is refused under a "
               "relaxed first-hop policy");
  expect_error(run_task(client.get(base + "/literal")), Kind::SsrfBlocked,
               "redirect refused: target is a private network address");
  // The target counts connections, so this shows that the redirects were refused before connecting
  // and not after an answer.
  EXPECT_EQ(target.accepted(), 0);
}

TEST(VelderHttpClient, HttpsAnswersAndNoDowngradeToHttp) {
  auto identity = verided::testing::make_self_signed("svc.test");
  TestServer plain([](const ServerRequest&) { return ServerReply{.body = "plain"}; });
  // Keeps the same host name but drops to http.
  const std::string plain_url = "http://svc.test:" + std::to_string(plain.port()) + "/";
  TestServer secure(
      [&](const ServerRequest& req) {
        if (req.target == "/down") return ServerReply{.status = 301, .headers = {{"Location", plain_url}}};
        return ServerReply{.body = "secure"};
      },
      &identity);
  // The server's self-signed certificate is passed as an extra root, without which the handshake
  // would fail before any redirect could be tested.
  auto client = loopback_client().with_transport_extras(named_loopback({identity.cert_pem}));
  const std::string base = "https://svc.test:" + std::to_string(secure.port());
  auto ok = run_task(client.get(base + "/"));
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  EXPECT_EQ(ok->body, "secure");
  expect_error(run_task(client.get(base + "/down")), Kind::SsrfBlocked,
               "redirect refused: target downgrades the connection from https to http");
  EXPECT_EQ(plain.accepted(), 0);
}

TEST(VelderHttpClient, AllowlistAppliesToEveryRedirectHop) {
  // Calls the policy directly, with no network. It returns the refusal text, or nothing if the
  // redirect may be followed.
  auto policy = allowlist_redirect_policy({"Api.Example.com"}, false);
  auto url = [](const char* u) { return *verided::url::Url::parse(u); };
  const std::vector<verided::url::Url> visited{url("https://api.example.com/start")};
  auto same = url("https://API.example.com/next");
  // The redirect passes although the allowlist entry and the target are written in different case.
  EXPECT_FALSE(policy({same, visited, 302}).has_value());
  auto outside = url("https://elsewhere.example.com/");
  auto refused = policy({outside, visited, 302});
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused,
            "redirect refused: a redirect to a host outside the configured allowlist is refused; "
            "the allowlist applies to every hop, not only the first");
  auto internal = url("https://10.0.0.1/");
  EXPECT_EQ(*policy({internal, visited, 302}), "redirect refused: target is a private network address");

  // Relaxed: the http:80 -> https:443 upgrade of the same host passes, another port not.
  auto relaxed = allowlist_redirect_policy({"api.example.com"}, true);
  const std::vector<verided::url::Url> from_http{url("http://api.example.com/")};
  EXPECT_FALSE(relaxed({url("https://api.example.com/"), from_http, 301}).has_value());
  // The host is the listed one, so it is the change from port 80 to 8080 that is refused.
  EXPECT_TRUE(relaxed({url("http://api.example.com:8080/"), from_http, 301}).has_value());
}

TEST(VelderHttpClient, AllowlistedHostFollowsItsOwnRedirects) {
  TestServer origin([](const ServerRequest& req) {
    // A relative Location keeps host and port, so it passes the allowlist as well as the same-port
    // rule of the relaxed policy.
    if (req.target == "/") return ServerReply{.status = 302, .headers = {{"Location", "/moved"}}};
    return ServerReply{.body = "moved here"};
  });
  auto client = loopback_client()
                    .with_transport_extras(named_loopback())
                    .with_allowed_hosts(std::vector<std::string>{"SVC.test"});
  const std::string port = std::to_string(origin.port());
  auto r = run_task(client.get("http://svc.test:" + port + "/"));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->body, "moved here");
  // other.test resolves to the same server and port, so only the allowlist can be what refuses it.
  expect_error(run_task(client.get("http://other.test:" + port + "/")), Kind::SsrfBlocked,
               "host 'other.test' is not in the allowed hosts list");
}

TEST(VelderHttpClient, FailedGuardedBuildRefusesEveryRequest) {
  TestServer server([](const ServerRequest&) { return ServerReply{}; });
  // The extra root is not a certificate, so the guarded client cannot be built. The setter does
  // not fail itself: the failure shows in guarded() and in each later request.
  auto client = loopback_client().with_transport_extras({nullptr, {"not a certificate"}});
  EXPECT_FALSE(client.guarded());
  expect_error(run_task(client.get(local(server))), Kind::SsrfBlocked,
               "HTTP client could not be built with outbound SSRF guards");
  // The server is running and the policy admits loopback, so no connection means that there is no
  // fallback to a client without the guard.
  EXPECT_EQ(server.accepted(), 0);
  // A setter's rebuild that succeeds restores it.
  auto rebuilt = std::move(client).with_transport_extras({});
  EXPECT_TRUE(rebuilt.guarded());
}
