// The request-protection layers through a real router: global rate limit, CORS, CSRF,
// audit, request metrics and their texts, the server's
// metrics installation.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "auth/jwt.hpp"
#include "observability/diag.hpp"
#include "observability/metrics.hpp"
#include "support/run_task.hpp"
#include "velder/middleware/middleware_layers.hpp"
#include "velder/middleware/middleware_metrics.hpp"
#include "velder/plugins/auth_plugin.hpp"
#include "velder/router.hpp"

namespace verided::velder {
namespace {

namespace obs = observability;
using async::testing::run_task;

// A router whose routes count their runs and answer with the status the path names.
struct Fixture {
  // Tells whether a request got past the layers to a handler. It is shared because the handlers
  // keep their own reference to it.
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  Router router;

  Fixture() {
    add("/a", 200);
    add("/b", 200);
    add("/created", 201);
    add("/missing", 404);
    add("/moved", 302);
    add("/boom", 500);
    add("/items/{id}", 200);
  }
  // Registers one handler for six methods. HEAD, TRACE, CONNECT and PURGE are not among them, so a
  // test sending those sees what the layers or the router make of them, not a handler's answer.
  void add(std::string path, std::uint16_t status) {
    // A local copy lets the handler capture the counter itself instead of `this`, so the handler
    // does not depend on the fixture's address.
    auto runs_ = runs;
    Handler h = [runs_, status](Request) -> async::Task<Response> {
      runs_->fetch_add(1);
      Response r = Response::text(status, "inner");
      r.headers.set("content-security-policy", "handler");
      co_return r;
    };
    MethodRouter m;
    for (auto method : {Method::Get, Method::Post, Method::Put, Method::Delete, Method::Patch, Method::Options}) {
      m.add(method, h);
    }
    EXPECT_TRUE(router.route(path, std::move(m)).has_value());
  }
  // Runs the router's coroutine to its end and returns the response, so the tests stay synchronous
  // and need no socket.
  Response call(Request r) const { return run_task(router.call(std::move(r))); }
  Response call(std::string method, std::string target, Headers headers = {}, std::string body = {}) const {
    Request r = Request::make(std::move(method), std::move(target), std::move(body));
    // Replaces whatever headers Request::make has set; a test sees exactly the headers it passes.
    r.headers = std::move(headers);
    return call(std::move(r));
  }
};

// Collects log events for as long as it lives. Installing in the initializer and uninstalling in
// the destructor keeps one test's sink from staying behind for the next, also when an assertion
// leaves the test early.
struct Capture {
  std::shared_ptr<obs::CaptureSink> sink = obs::CaptureSink::install();
  ~Capture() { sink->uninstall(); }
  // Matches the whole message text and keeps the order of logging, which the tests use to pair
  // records with their requests by index.
  std::vector<obs::Event> messages(std::string_view m) const {
    std::vector<obs::Event> out;
    for (auto& e : sink->events()) {
      if (e.message == m) out.push_back(e);
    }
    return out;
  }
};

TEST(GlobalRateLimit, OneBudgetForEveryRouteWithAFixedRetryAfter) {
  Capture cap;
  Fixture f;
  // Allows two requests. /a and /b use one each, and the third is refused although /a itself was
  // called just once before: the budget is shared, not kept per route.
  f.router.layer(rate_limit_layer(RateLimitConfig{2, 10}));
  EXPECT_EQ(f.call("GET", "/a").status, 200);
  EXPECT_EQ(f.call("GET", "/b").status, 200);
  Response refused = f.call("GET", "/a");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, R"({"error":"rate limit exceeded","code":"RATE_LIMIT_EXCEEDED"})");
  EXPECT_EQ(refused.body.size(), 60u);
  // Exactly two header fields: the header that the handler sets is missing, because the refusal is
  // made by the layer.
  ASSERT_EQ(refused.headers.fields().size(), 2u);
  EXPECT_EQ(refused.headers.fields()[0].name, "content-type");
  // The window was configured as 10, yet the advertised wait is 60: the value is fixed and does
  // not follow the configuration.
  EXPECT_EQ(refused.headers.fields()[1].value, "60");
  // The refused request did not reach a handler.
  EXPECT_EQ(f.runs->load(), 2);
  EXPECT_EQ(cap.messages("rate limit exceeded").size(), 1u);
}

TEST(GlobalRateLimit, TheFirstRequestOfANewWindowAlwaysPasses) {
  // Limit 0, window length 60, first window starting at 1000. At 1060 the window has run out, so a
  // new one opens and its first request passes in spite of the limit. 1061 and 1119 fall into the
  // same window (1119 - 1060 = 59) and are refused; at 1120 the next window opens.
  RateLimitState state(0, 60, 1000);
  EXPECT_TRUE(state.admit(1060));
  EXPECT_FALSE(state.admit(1061));
  EXPECT_FALSE(state.admit(1119));
  EXPECT_TRUE(state.admit(1120));
}

TEST(LogSafeTarget, HidesTheQuery) {
  // The marker keeps the fact that there was a query while hiding its names and values. A
  // fragment, as in the last case, is dropped without a marker.
  EXPECT_EQ(log_safe_target("/a/b?api_key=secret&x=1"), "/a/b?[redacted]");
  EXPECT_EQ(log_safe_target("/a/b"), "/a/b");
  EXPECT_EQ(log_safe_target("/a#frag"), "/a");
}

TEST(Cors, AnyOriginListedOriginsAndPreflights) {
  Fixture any;
  // The third setting allows any origin, so the answer is "*" and not an echo of the caller's
  // origin.
  any.router.layer(*cors_layer(CorsConfig{{}, 3600, true, false}));
  Response r = any.call("GET", "/a", {{"origin", "https://x.example"}});
  EXPECT_EQ(r.headers.get("access-control-allow-origin"), "*");
  EXPECT_EQ(r.headers.get("vary"), "origin, access-control-request-method, access-control-request-headers");

  Fixture none;
  // An empty origin list with that setting off grants nothing; it does not mean "no restriction".
  none.router.layer(*cors_layer(CorsConfig{{}, 600, false, false}));
  EXPECT_FALSE(none.call("GET", "/a", {{"origin", "https://x.example"}}).headers.contains("access-control-allow-origin"));

  Fixture listed;
  listed.router.layer(*cors_layer(CorsConfig{{"https://ok.example"}, 600, false, false}));
  EXPECT_EQ(listed.call("GET", "/a", {{"origin", "https://ok.example"}}).headers.get("access-control-allow-origin"),
            "https://ok.example");
  // Origins are compared exactly, letter case included, so "OK" does not match the listed "ok".
  EXPECT_FALSE(listed.call("GET", "/a", {{"origin", "https://OK.example"}}).headers.contains("access-control-allow-origin"));
  // The earlier calls on this fixture have already run the handler, so the check compares with the
  // count at this point instead of with zero.
  const int before = listed.runs->load();
  // A preflight is an OPTIONS request that carries access-control-request-method. It is recognised
  // by that header, which the ordinary OPTIONS request at the end lacks.
  Response pre = listed.call("OPTIONS", "/a", {{"origin", "https://ok.example"}, {"access-control-request-method", "POST"}});
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(listed.runs->load(), before);  // answered by the layer
  EXPECT_EQ(pre.headers.get("access-control-allow-origin"), "https://ok.example");
  EXPECT_EQ(pre.headers.get("access-control-allow-methods"), "*");
  EXPECT_EQ(pre.headers.get("access-control-allow-headers"), "*");
  EXPECT_EQ(pre.headers.get("access-control-max-age"), "600");
  // OPTIONS without the preflight header is an ordinary request.
  EXPECT_EQ(listed.call("OPTIONS", "/a").body, "inner");
}

TEST(Cors, RefusesSettingsItCannotExpress) {
  // The error value is the offending entry itself, so the caller can name it. A line feed cannot
  // be part of a header value, so such an origin could never be sent back.
  EXPECT_EQ(cors_layer(CorsConfig{{"https://a.example", "https://b.example\n"}, 600, false, false}).error(), "https://b.example\n");
  EXPECT_TRUE(cors_layer(CorsConfig{{""}, 600, false, false}).has_value());
  // The wildcard has its own setting and is refused as an entry of the list.
  EXPECT_FALSE(cors_layer(CorsConfig{{"*", "https://a.example"}, 600, false, false}).has_value());
  // Both flags on at once is refused when the layer is built, so the conflict shows at start-up
  // and not in a browser.
  EXPECT_FALSE(cors_layer(CorsConfig{{}, 600, true, true}).has_value());
}

TEST(Csrf, RefusesStateChangingRequestsFromUnlistedOrigins) {
  Fixture open_list;
  open_list.router.layer(csrf_layer(CsrfConfig{true, {}}));
  // The check covers each method outside GET, HEAD and OPTIONS, down to the non-standard PURGE. An
  // unknown method is therefore treated as one that changes state.
  for (std::string m : {"POST", "PUT", "DELETE", "PATCH", "TRACE", "CONNECT", "PURGE"}) {
    Response r = open_list.call(m, "/a", {{"origin", "https://a.example"}});
    EXPECT_EQ(r.status, 403) << m;
    EXPECT_EQ(r.body, R"({"code":"CSRF_REJECTED","error":"CSRF validation failed"})");
  }
  // Tests for "not 403" instead of 200, because the fixture has no HEAD handler and the status
  // depends on the router; what matters is that the layer let the request through.
  for (std::string m : {"GET", "HEAD", "OPTIONS"}) EXPECT_NE(open_list.call(m, "/a").status, 403) << m;

  Fixture f;
  f.router.layer(csrf_layer(CsrfConfig{true, {"https://a.example", "null-not"}}));
  struct Case {
    Headers headers;
    std::uint16_t status;
  };
  const std::vector<Case> cases = {
      {{{"origin", "https://a.example"}}, 200},
      {{{"origin", "https://A.example"}}, 403},
      {{{"referer", "https://a.example/page?x=1"}}, 200},
      {{{"referer", "https://a.example"}}, 403},
      {{{"origin", "https://a.example\xC3\xA9"}, {"referer", "https://a.example/"}}, 200},
      {{{"origin", "null"}}, 403},
      {{}, 403},
  };
  for (const auto& c : cases) EXPECT_EQ(f.call("POST", "/a", c.headers).status, c.status);
  EXPECT_EQ(f.call("POST", "/a").status, 403);
  Fixture off;
  off.router.layer(csrf_layer(CsrfConfig{false, {}}));
  EXPECT_EQ(off.call("POST", "/a").status, 200);
}

TEST(Audit, RecordsSelectedRequestsAfterTheirResponse) {
  Capture cap;
  Fixture f;
  f.router.layer(audit_layer(AuditMiddlewareConfig{true, false, true}));
  f.call("GET", "/a");
  f.call("POST", "/created");
  f.call("POST", "/missing", {{"x-user-id", ""}});
  f.call("POST", "/items/7?limit=5", {{"x-user-id", "mallory"}});
  auto records = cap.messages("audit_event");
  // Four calls give three records: with these settings the GET leaves none, and the POST requests
  // are recorded whether they succeed or fail.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].target, "verided_velder::middleware::audit_mw");
  std::vector<std::string> names;
  for (auto& field : records[0].fields) names.push_back(field.name);
  // Pins the names and their order, as readers of the audit log may depend on both.
  EXPECT_EQ(names, (std::vector<std::string>{"audit.actor", "audit.action", "audit.resource", "audit.outcome",
                                             "audit.status", "audit.duration_ms", "audit.actor_verified"}));
  EXPECT_EQ(*records[0].field("audit.actor"), "anonymous");
  EXPECT_EQ(*records[0].field("audit.outcome"), "success");
  EXPECT_EQ(*records[0].field("audit.status"), "201");
  EXPECT_EQ(*records[1].field("audit.actor"), "");
  EXPECT_EQ(*records[1].field("audit.outcome"), "failure");
  // The query "limit=5" is cut from the resource, so parameter values stay out of the audit log.
  EXPECT_EQ(*records[2].field("audit.resource"), "/items/7");
  EXPECT_EQ(*records[2].field("audit.actor"), "mallory");
  // The name came from a header that any client can set, so the record marks the actor as
  // unverified.
  EXPECT_EQ(*records[2].field("audit.actor_verified"), "false");
}

TEST(Audit, TheVerifiedCallerOutranksTheUserIdHeader) {
  Capture cap;
  const std::string secret(32, 's');
  Fixture f;
  VelderAuthPlugin plugin;
  plugin.jwt = auth::JwtConfig::make(secret);
  // Installed before the audit layer, which makes audit the outer one. That is why the request
  // refused by the JWT layer still leaves a record, with status 401.
  ASSERT_TRUE(plugin.install(f.router).has_value());
  f.router.layer(audit_layer(AuditMiddlewareConfig{true, false, true}));
  // Signed with the same secret as the plugin's, so the token verifies. The header sent along
  // names another user, which shows whose name wins.
  auto token = auth::JwtConfig::make(secret).create_token(auth::JwtClaims::make("alice"));
  f.call("POST", "/a", {{"authorization", "Bearer " + *token}, {"x-user-id", "admin"}});
  f.call("POST", "/a", {{"x-user-id", "admin"}});  // refused 401 by the JWT layer
  auto records = cap.messages("audit_event");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(*records[0].field("audit.actor"), "alice");
  EXPECT_EQ(*records[0].field("audit.actor_verified"), "true");
  EXPECT_EQ(*records[1].field("audit.actor"), "admin");
  EXPECT_EQ(*records[1].field("audit.actor_verified"), "false");
  EXPECT_EQ(*records[1].field("audit.status"), "401");
}

TEST(RequestMetrics, CountsPerPathAndInTheProcessRegistry) {
  // Needed because the second half of the test reads the process-wide recorder; the per-path store
  // works without it.
  install_server_metrics();
  auto store = std::make_shared<RouteMetricsStore>();
  Fixture f;
  f.router.layer(request_metrics_layer(true, store));
  f.call("GET", "/moved");
  f.call("GET", "/nowhere");
  f.call("GET", "/boom");
  f.call("GET", "/items/1");
  f.call("PURGE", "/a");
  // The snapshot is sorted by path, not by time of arrival, so the indexes below follow the
  // alphabet: "/a" comes first though it was requested last.
  auto snap = store->snapshot();
  ASSERT_EQ(snap.size(), 5u);
  EXPECT_EQ(snap[0].path, "/a");
  EXPECT_EQ(snap[1].path, "/boom");
  EXPECT_EQ(snap[1].server_errors, 1u);
  EXPECT_EQ(snap[3].path, "/moved");
  EXPECT_EQ(snap[3].requests, 1u);
  // A 302 counts as a request but belongs to none of the three classes, so their sum can be lower
  // than the number of requests.
  EXPECT_EQ(snap[3].success + snap[3].client_errors + snap[3].server_errors, 0u);
  EXPECT_EQ(snap[4].path, "/nowhere");
  EXPECT_EQ(snap[4].client_errors, 1u);
  EXPECT_EQ(store->total_requests(), 5u);

  // The recorder is shared by the whole process and may hold counts from other tests, so the
  // checks look for the series' labels and not for their values. Routes appear here as patterns,
  // with "unmatched" for a path without a route, which keeps the number of series bounded.
  const std::string text = obs::global_recorder()->render();
  EXPECT_NE(text.find(R"(verided_http_request_errors_total{route="unmatched",method="GET",status_class="4xx"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"(verided_http_requests_total{route="/items/{id}",method="GET",status_class="2xx"})"),
            std::string::npos);
  // Unlike the store above, the registry files the 302 under "2xx".
  EXPECT_NE(text.find(R"(route="/moved",method="GET",status_class="2xx")"), std::string::npos);
  // PURGE is not a known method and is folded into "other", so clients cannot create new label
  // values by inventing methods.
  EXPECT_NE(text.find(R"(method="other")"), std::string::npos);

  auto off = std::make_shared<RouteMetricsStore>();
  Fixture g;
  g.router.layer(request_metrics_layer(false, off));
  g.call("GET", "/a");
  EXPECT_EQ(off->path_count(), 0u);
}

TEST(RequestMetrics, TheStoreHoldsAtMost1024PathsAndEscapesThemInItsText) {
  RouteMetricsStore store;
  const std::string empty = store.prometheus_text();
  EXPECT_EQ(std::count(empty.begin(), empty.end(), '\n'), 10);
  EXPECT_TRUE(empty.starts_with("# HELP velder_http_requests_total Total HTTP requests per endpoint.\n"
                                "# TYPE velder_http_requests_total counter\n"));
  store.record("/b", 200, 0);
  // The quote and the line feed would break the label or the line, so they are written as \" and
  // \n; the brace may stay as it is. The duration goes in as microseconds and comes out as
  // seconds: 1500 gives 0.001500.
  store.record("/a\"}\nx{", 404, 1500);
  const std::string text = store.prometheus_text();
  EXPECT_NE(text.find("velder_http_client_errors_total{path=\"/a\\\"}\\nx{\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("velder_http_request_duration_seconds{path=\"/a\\\"}\\nx{\"} 0.001500\n"), std::string::npos);
  EXPECT_NE(text.find("velder_http_request_duration_seconds{path=\"/b\"} 0.000000\n"), std::string::npos);
  // "/b" was recorded first but "/a" is rendered first, so the text is ordered by path.
  EXPECT_LT(text.find("path=\"/a"), text.find("path=\"/b"));
  // Two paths are already stored, so the loop adds /p0 to /p1021 to reach the limit of 1024. The
  // next unknown path is not added, which bounds the memory that made-up paths can take.
  for (int i = 0; store.path_count() < RouteMetricsStore::kMaxPaths; ++i) store.record("/p" + std::to_string(i), 200, 1);
  store.record("/one-too-many", 200, 1);
  EXPECT_EQ(store.path_count(), 1024u);
  EXPECT_EQ(text.find("one-too-many"), std::string::npos);
}

TEST(ServerMetrics, FirstInstallWinsAndTheReuseIsLogged) {
  // Another test may have installed the registry already. After this call one exists in either
  // case, so the second call below is sure to meet it.
  install_server_metrics();
  obs::MetricsRecorder* first = obs::global_recorder();
  // Installed after the first call, so a reuse message from that one is not captured and exactly
  // one is expected.
  Capture cap;
  install_server_metrics();
  EXPECT_EQ(obs::global_recorder(), first);
  auto reuse = cap.messages(
      "velder: process-global metrics registry already installed by an earlier composition root; reusing it "
      "(first-wins, no overwrite)");
  ASSERT_EQ(reuse.size(), 1u);
  EXPECT_EQ(reuse[0].level, obs::Level::Debug);
  // The two names get different bucket limits. Buckets are cumulative, so 90 seconds is missing
  // from le="60" and counted in le="120" for the llm metric. For the other metric it is above the
  // 10-second bucket and shows up under "+Inf".
  first->record_histogram("verided_llm_request_duration_seconds", {{"k", "llm"}}, 90);
  first->record_histogram("verided_other_duration_seconds", {{"k", "http"}}, 90);
  const std::string text = first->render();
  EXPECT_NE(text.find(R"(verided_llm_request_duration_seconds_bucket{k="llm",le="120"} 1)"), std::string::npos);
  EXPECT_NE(text.find(R"(verided_llm_request_duration_seconds_bucket{k="llm",le="60"} 0)"), std::string::npos);
  EXPECT_NE(text.find(R"(verided_other_duration_seconds_bucket{k="http",le="10"} 0)"), std::string::npos);
  EXPECT_NE(text.find(R"(verided_other_duration_seconds_bucket{k="http",le="+Inf"} 1)"), std::string::npos);
}

}  // namespace
}  // namespace verided::velder
