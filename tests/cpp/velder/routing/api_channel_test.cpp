// The HTTP API channel through the built router, in process: POST /api/{name} (bodies,
// reserved keys, defaults, limits, statuses), route-style endpoints with their events,
// the info routes, guards and the worker limit.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "velder/server_core/app_fixture.hpp"
#include "core/json/reader.hpp"
#include "observability/runtime_metrics.hpp"
#include "velder/channels/agent_card.hpp"
#include "velder/routing/api_router.hpp"

using namespace verided::velder;
using namespace verided::velder::testing;

namespace {

// The app is a local that is gone once this returns, so the router has to work without it.
Router app_with(std::vector<HandlerDef> defs, VelderConfig config = {}) {
  Velder app(std::move(config));
  for (auto& d : defs) app.register_handler(std::move(d));
  return build(app);
}

// The handler echoes its inputs and `x` defaults to 5, so each answer shows what the handler
// received. A default fills only a key that is absent: an explicit null stays null.
TEST(ApiHandlerRoute, BodiesAndStatuses) {
  Router r = app_with({handler_def("echo", echo_inputs(), {param("x", false, Value(5))})});
  struct Case {
    std::string content_type;
    std::string body;
    int status;
    std::string answer;
  };
  // A null body counts as an empty object, but an array is refused. Content types ending in +json
  // are accepted, with parameters. `__x1__` is reserved, whereas `____`, with nothing between the
  // underscores, and `__a-b__`, with a hyphen, pass as ordinary keys.
  for (const auto& c : std::vector<Case>{
           {"application/json", R"({"a":1})", 200, R"({"a":1,"x":5})"},
           {"application/json", "null", 200, R"({"x":5})"},
           {"application/json", R"({"x":null})", 200, R"({"x":null})"},
           {"application/vnd.example+json; charset=utf-8", "{}", 200, R"({"x":5})"},
           {"application/json", "[1,2]", 400, R"({"error":"Request rejected","code":"INVALID_INPUT"})"},
           {"application/json", R"({"__x1__":1})", 400,
            R"j({"error":"reserved input key `__x1__` is assigned by the server and cannot be supplied by a client (RESERVED_INPUT_KEY)","code":"RESERVED_INPUT_KEY"})j"},
           {"application/json", R"({"____":1,"__a-b__":2})", 200, R"({"____":1,"__a-b__":2,"x":5})"},
           {"text/plain", "{}", 415, "Expected request with `Content-Type: application/json`"},
       }) {
    Request req = Request::make("POST", "/api/echo", c.body);
    req.headers.add("content-type", c.content_type);
    Response resp = send(r, std::move(req));
    EXPECT_EQ(resp.status, c.status) << c.body;
    EXPECT_EQ(resp.body, c.answer) << c.body;
  }
  // Without a content type the body is not parsed at all: this text is not JSON, yet the handler
  // runs on its defaults.
  Response no_type = send(r, Request::make("POST", "/api/echo", "ignored"));
  EXPECT_EQ(no_type.status, 200);
  EXPECT_EQ(no_type.body, R"({"x":5})");
  // An empty body declared as JSON is a parse failure, unlike the missing content type above. Only
  // the start of the text is compared because the parser's own message follows it.
  Response empty = post_json(r, "/api/echo", "");
  EXPECT_EQ(empty.status, 400);
  EXPECT_TRUE(empty.body.starts_with("Failed to parse the request body as JSON: ")) << empty.body;
  EXPECT_EQ(get(r, "/api/echo").status, 405);
}

TEST(ApiHandlerRoute, MissingParamAndHandlerErrors) {
  Router r = app_with({handler_def("need", echo_inputs(), {param("x", true)}),
                       handler_def("fail", [](ValueMap) -> Task<HandlerResult> {
                         // The message must stay on the server: the client gets a generic text and
                         // the code, and nothing of the node name or the detail.
                         co_return std::unexpected(VelderError::execution("node n1 failed: secret detail"));
                       }),
                       handler_def("teapot", [](ValueMap) -> Task<HandlerResult> {
                         // A typed status is the exception to that masking, as its status and body
                         // go out unchanged.
                         co_return std::unexpected(VelderError::typed_status(418, R"({"short":true})"));
                       })});
  Response missing = post_json(r, "/api/need", "{}");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, R"({"error":"missing required parameter: x","code":"MISSING_PARAM"})");
  Response failed = post_json(r, "/api/fail", "{}");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"internal server error","code":"EXECUTION_ERROR"})");
  Response teapot = post_json(r, "/api/teapot", "{}");
  EXPECT_EQ(teapot.status, 418);
  EXPECT_EQ(teapot.body, R"({"short":true})");
}

// The configured limit of 3 applies to the response: three elements pass and four give a 400
// instead of a cut-off list.
TEST(ApiHandlerRoute, FanoutLimitsBothWays) {
  VelderConfig config;
  config.max_response_fanout = 3;
  Router r = app_with({handler_def("list", [](ValueMap in) -> Task<HandlerResult> {
                         // The lookup is dereferenced unchecked, so each request to this handler
                         // has to carry an integer `n`.
                         auto n = in.find("n")->as_integer();
                         co_return Value(Array(static_cast<std::size_t>(n), Value(1)));
                       })},
                      config);
  EXPECT_EQ(post_json(r, "/api/list", R"({"n":3})").body, "[1,1,1]");
  Response wide = post_json(r, "/api/list", R"({"n":4})");
  EXPECT_EQ(wide.status, 400);
  EXPECT_EQ(wide.body, R"({"error":"fanout exceeded (3 array elements) while walking handler response","code":"FANOUT_EXCEEDED"})");
  // Builds an array of 1 + 1024 = 1025 elements. Since `n` is 1 the response would be within its
  // limit, so the refusal comes from the request side.
  std::string big = "{\"n\":1,\"a\":[0";
  for (int i = 0; i < 1024; ++i) big += ",0";
  big += "]}";
  EXPECT_EQ(post_json(r, "/api/list", big).status, 400);
}

TEST(ApiInfoRoutes, HealthDiscoveryAndDisabledApi) {
  Velder app;
  // The optional wrapper does not show in the discovery answer: the type is listed as plain
  // "integer", with `required` set to false.
  app.register_handler(handler_def("a", echo_inputs(), {{"q", ParamType::optional(ParamType::of(ParamType::Kind::Integer)), false, std::nullopt, "a count"}}));
  app.register_handler(handler_def("b", echo_inputs()));
  // One definition with two methods counts as two routes, so "items" appears twice in both the
  // health list and the discovery list.
  app.register_extract_handler(ExtractHandlerDef{"items", "item store", "/items", {Method::Get, Method::Delete},
                                                 [](Request r) -> Task<Response> { co_return Response::text(200, r.method); }});
  Router r = build(app);
  // The whole body is compared, version included, so this string has to change whenever the
  // reported version does.
  EXPECT_EQ(get(r, "/health").body, R"({"handlers":["a","b","items","items"],"status":"ok","version":"4.47.2"})");
  EXPECT_EQ(get(r, "/").body,
            R"([{"description":null,"method":"POST","name":"a","params":[{"description":"a count","name":"q","required":false,"type":"integer"}],"path":"/api/a"},)"
            R"({"description":null,"method":"POST","name":"b","params":[],"path":"/api/b"},)"
            R"({"description":"item store","method":"GET","name":"items","params":[],"path":"/items"},)"
            R"({"description":"item store","method":"DELETE","name":"items","params":[],"path":"/items"}])");
  EXPECT_EQ(send(r, Request::make("DELETE", "/items")).body, "DELETE");

  VelderConfig off;
  off.enable_api = false;
  Velder disabled(off);
  disabled.register_handler(handler_def("a", echo_inputs()));
  Router d = build(disabled);
  // The handler route takes only POST, so a GET would give 405 if the route existed; the 404 shows
  // that it was not added at all.
  for (auto target : {"/health", "/", "/api/a"}) EXPECT_EQ(get(d, target).status, 404) << target;

  // Turning off the root route removes only the discovery answer at "/"; the health route stays.
  VelderConfig no_root;
  no_root.enable_builtin_root_route = false;
  Router nr = build(Velder(no_root));
  EXPECT_EQ(get(nr, "/").status, 404);
  EXPECT_EQ(get(nr, "/health").status, 200);
}

// Endpoints merge the query and the body into one set of inputs and report each step on the event
// bus. The requests below run in a fixed order because the event list at the end depends on it.
TEST(EndpointRoute, QueryBodyMergeEventsAndFailures) {
  Velder app;
  // Subscribes before the first request so that the events of all of them can be read at the end.
  auto rx = app.event_bus().subscribe();
  app.register_endpoint(EndpointDef{"/sum", {Method::Get, Method::Post}, make_handler(echo_inputs(), {param("d", false, Value("dflt"))}), nullptr, true});
  app.register_endpoint(EndpointDef{"/legacy", {Method::Post}, make_handler([](ValueMap in) -> Task<HandlerResult> {
    co_return *in.find("s");
  }), nullptr, false});
  app.register_endpoint(EndpointDef{"/broken", {Method::Get}, make_handler([](ValueMap) -> Task<HandlerResult> {
    co_return std::unexpected(VelderError::handler_not_found("x"));
  }, {param("need", true)}), nullptr, true});
  Router r = build(app);
  // Query values arrive as text, and the first of a repeated key wins, so `a` is "1" and not "9".
  // The body overrides the query, so `b` is the number 2. Nested objects and arrays are passed on
  // as compact JSON text, and `d` takes its default.
  Response merged = post_json(r, "/sum?a=1&b=q&a=9", R"({"b":2,"o":{"x":1},"l":[1, 2]})");
  EXPECT_EQ(merged.status, 200);
  EXPECT_EQ(merged.body, R"({"a":"1","b":2,"d":"dflt","l":"[1,2]","o":"{\"x\":1}"})");
  // A body that is JSON but not an object is ignored here, where the handler route answers 400.
  EXPECT_EQ(post_json(r, "/sum?z=1", "[1]").body, R"({"d":"dflt","z":"1"})");
  // This endpoint was registered with false as its last value: the result is turned into JSON text
  // and placed under `result`, so the string keeps its quotes inside the outer string.
  EXPECT_EQ(post_json(r, "/legacy", R"({"s":"hello"})").body, R"({"result":"\"hello\""})");
  // Reserved keys are refused in the query as well. The request stops before any event is sent,
  // and so has no entry in the list below.
  EXPECT_EQ(get(r, "/sum?__evil__=1").status, 400);
  Response missing = get(r, "/broken");
  EXPECT_EQ(missing.body, R"({"error":"missing required parameter: need","code":"MISSING_PARAM"})");
  // With the parameter present the handler runs and fails. The error is masked as on the handler
  // route, but this answer has no `code`.
  Response failed = get(r, "/broken?need=1");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"internal server error"})");

  std::vector<std::string> kinds;
  std::vector<std::string> ids;
  // Reads until the queue is empty. std::get throws if the bus delivers something other than an
  // event, which would fail the test.
  while (auto o = rx.try_recv()) {
    const auto& e = std::get<VelderEvent>(*o);
    kinds.push_back(std::string(e.type_name()) + ":" + e.name);
    ids.push_back(e.request_id);
  }
  // A missing parameter gives a lone error event, since the handler was never called; a failing
  // handler gives a called event followed by an error event.
  EXPECT_EQ(kinds, (std::vector<std::string>{"handler_called:/sum", "handler_completed:/sum", "handler_called:/sum",
                                             "handler_completed:/sum", "handler_called:/legacy",
                                             "handler_completed:/legacy", "handler_error:/broken",
                                             "handler_called:/broken", "handler_error:/broken"}));
  // Entries 7 and 8 are the call and the failure of one request and share its id. Entry 6 belongs
  // to the earlier request without the parameter and must have a different one.
  EXPECT_EQ(ids[7], ids[8]);
  EXPECT_NE(ids[6], ids[7]);
  EXPECT_EQ(ids[7].size(), 36u);
}

TEST(GuardedRoutes, ClaimsDecide) {
  Velder app;
  app.register_handler(handler_def("admin", echo_inputs(), {}, std::make_shared<const AuthGuard>(AuthGuard::require_role("admin"))));
  // The guard layer alone, without the authentication checks (which would refuse a
  // guarded route with no plugin installed).
  app.set_auth_check({});
  Router r = build(app);
  Response anonymous = post_json(r, "/api/admin", "{}");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, R"({"code":"AUTH_REQUIRED","error":"authentication required"})");
  EXPECT_EQ(anonymous.headers.get("www-authenticate"), R"(Bearer realm="velder")");
  // Puts the claims straight into the request, where the guard looks for them, so no token is
  // needed. Claims with the wrong role give 403, while no claims at all gave the 401 above.
  auto with_role = [&](std::optional<std::string> role) {
    Request req = Request::make("POST", "/api/admin", "{}");
    auto claims = verided::auth::JwtClaims::make("u1");
    claims.role = role;
    req.extensions.claims = std::make_shared<const verided::auth::JwtClaims>(claims);
    return send(r, std::move(req));
  };
  Response user = with_role("user");
  EXPECT_EQ(user.status, 403);
  EXPECT_EQ(user.body, R"({"code":"FORBIDDEN","error":"insufficient privileges"})");
  EXPECT_EQ(with_role("admin").status, 200);
}

// The claims are built up step by step, so the order of the checks matters: first no subject, then
// a subject, then permissions, and last a role.
TEST(AuthGuardRule, EachKind) {
  // An empty subject does not count as authenticated, even for the guard that asks for nothing
  // more.
  auto claims = verided::auth::JwtClaims::make("");
  EXPECT_FALSE(AuthGuard::require_auth().check(claims));
  claims.sub = "u";
  EXPECT_TRUE(AuthGuard::require_auth().check(claims));
  claims.permissions = std::vector<std::string>{"p", "q"};
  EXPECT_TRUE(AuthGuard::require_all_permissions({"p", "q"}).check(claims));
  // An empty list of required permissions refuses everyone, although "all of none" would logically
  // hold; a guard set up without permissions therefore stays closed.
  EXPECT_FALSE(AuthGuard::require_all_permissions({}).check(claims));
  EXPECT_FALSE(AuthGuard::require_all_permissions({"p", "r"}).check(claims));
  EXPECT_FALSE(AuthGuard::require_any_role({"a"}).check(claims));
  claims.role = "a";
  EXPECT_TRUE(AuthGuard::require_any_role({"a", "b"}).check(claims));
  EXPECT_FALSE(AuthGuard::require_role("A").check(claims));
  EXPECT_EQ(AuthGuard::require_any_role({"a", "b"}).debug(), R"(RequireAnyRole(["a", "b"]))");
  EXPECT_EQ(AuthGuard::require_permission("users.read").debug(), R"(RequirePermission("users.read"))");
}

// The first call keeps the only worker busy while a second request is sent. Each call returns how
// many were running when it started, so two calls at once would show up as a body of "2" and a
// peak of 2.
TEST(WorkerLimit, OneWorkerRunsOneHandlerAtATime) {
  VelderConfig config;
  config.max_workers = 1;
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::promise<void> first_started;
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  std::atomic<bool> first{true};
  Velder app(config);
  // The shared future is copied into the handler, while the counters and the promise are held by
  // reference and must live until both requests are done.
  app.register_handler(handler_def("slow", [&, released](ValueMap) -> Task<HandlerResult> {
    int now = ++running;
    peak = std::max(peak.load(), now);
    // The exchange lets only the first call in; a second set_value on the same promise would
    // throw.
    if (first.exchange(false)) {
      first_started.set_value();
      // Holds its worker until the test lets it go (on a blocking thread of its own).
      std::thread([released] { released.wait(); }).join();
    }
    --running;
    co_return Value(now);
  }));
  Router r = build(app);
  auto a = std::async(std::launch::async, [&] { return post_json(r, "/api/slow", "{}"); });
  // The second request is sent only once the first handler is known to hold the worker.
  first_started.get_future().wait();
  auto b = std::async(std::launch::async, [&] { return post_json(r, "/api/slow", "{}"); });
  release->set_value();
  // Waiting for both results also makes sure that no handler still uses the locals when the peak
  // is read and the test ends.
  EXPECT_EQ(a.get().body, "1");
  EXPECT_EQ(b.get().body, "1");
  EXPECT_EQ(peak.load(), 1);
}

// Values are form-decoded: %2B becomes a plus sign and a bare plus becomes a space, so a key
// containing a plus must be sent escaped. A malformed escape is kept as written, the first of
// repeated keys wins, and a key without an equals sign counts as absent.
TEST(QueryParamLookup, CredentialDecoding) {
  EXPECT_EQ(query_param("/x?a=1&api_key=x%2By", "api_key"), "x+y");
  EXPECT_EQ(query_param("/x?api_key=%ZZ", "api_key"), "%ZZ");
  EXPECT_EQ(query_param("/x?api_key=a+b", "api_key"), "a b");
  EXPECT_EQ(query_param("/x?api_key=1&api_key=2", "api_key"), "1");
  EXPECT_FALSE(query_param("/x?api_key", "api_key"));
  EXPECT_FALSE(query_param("/x", "api_key"));
}

}  // namespace

namespace {

class FixedCard final : public AgentCardSource {
 public:
  AgentCardSnapshot card_snapshot() const override {
    // The entity tag carries its own quotes, as it does in the header. The time is the one the
    // test expects back as Thu, 01 Jan 2026 00:00:00 GMT.
    return {verided::core::json::JsonObject{{"name", "agent"}}, "\"v2\"",
            std::chrono::system_clock::time_point(std::chrono::seconds(1767225600))};
  }
};

TEST(AgentCardRoute, ConditionalAnswers) {
  Router r;
  ASSERT_TRUE(r.route("/.well-known/agent-card.json", MethodRouter::get(agent_card_route(std::make_shared<FixedCard>()))));
  // Passing no value leaves the header out entirely, which is the unconditional request.
  auto with_inm = [&](std::optional<std::string> inm) {
    Request req = Request::make("GET", "/.well-known/agent-card.json");
    if (inm) req.headers.add("If-None-Match", *inm);
    return send(r, std::move(req));
  };
  Response fresh = with_inm(std::nullopt);
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.body, R"({"name":"agent"})");
  EXPECT_EQ(fresh.headers.get("content-type"), "application/json");
  EXPECT_EQ(fresh.headers.get("cache-control"), "public, max-age=300");
  EXPECT_EQ(fresh.headers.get("last-modified"), "Thu, 01 Jan 2026 00:00:00 GMT");
  // The tag matches alone, anywhere in a comma-separated list with loose spacing, or through the
  // star. The 304 has no body but still names the current tag.
  for (auto inm : {"\"v2\"", "\"v1\" ,  \"v2\"", "*"}) {
    Response cached = with_inm(inm);
    EXPECT_EQ(cached.status, 304) << inm;
    EXPECT_TRUE(cached.body.empty());
    EXPECT_EQ(cached.headers.get("etag"), "\"v2\"");
  }
  // A stray non-ASCII byte after the tag spoils the match, so the full card is sent.
  EXPECT_EQ(with_inm("\"v2\"\xff").status, 200);
  // 1000 is not a valid HTTP status and is replaced by 500. The header name with a space is
  // dropped, while the valid header beside it is kept.
  A2aHttpAnswer odd{1000, std::nullopt, {{"bad name", "x"}, {"x-ok", "1"}}};
  Response converted = a2a_http_response(odd);
  EXPECT_EQ(converted.status, 500);
  EXPECT_FALSE(converted.headers.contains("bad name"));
  EXPECT_EQ(converted.headers.get("x-ok"), "1");
}

// The route exists only if metrics were handed to the app before the build; an app without them
// answers 404.
TEST(RuntimeMetricsRoute, ServedByTheApiChannelWhenGiven) {
  Velder app;
  app.set_runtime_metrics(std::make_shared<const verided::observability::RuntimeMetrics>());
  Router r = build(app);
  Response metrics = get(r, "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.headers.get("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(get(build(Velder()), "/metrics").status, 404);
}

// Letter case matters, and a custom event is matched by the name it was given.
TEST(EventNameFilter, ExactBytes) {
  EXPECT_TRUE(event_name_filter(VelderEvent::handler_called("h", "r"), "handler_called"));
  EXPECT_FALSE(event_name_filter(VelderEvent::handler_called("h", "r"), "Handler_called"));
  EXPECT_TRUE(event_name_filter(VelderEvent::custom("order.created", {}), "order.created"));
}

}  // namespace
