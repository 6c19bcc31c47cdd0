// Router assembly: the configuration checks in their order, the route claims and their
// texts, the middleware stack's order and refusals, presets, the error-handler layer and
// the OpenAPI document.
#include <gtest/gtest.h>

#include "velder/server_core/app_fixture.hpp"
#include "core/json/writer.hpp"
#include "support/event_capture.hpp"
#include "velder/routing/openapi.hpp"

using namespace verided::velder;
using namespace verided::velder::testing;
using verided::testing::DiagCapture;

namespace {

// Returns the text of the refusal that building the router gives. If the build succeeds, the
// expectation records a failure and the empty string comes back, so a caller's comparison fails as
// well instead of an error being read that isn't there.
std::string build_error(const Velder& app) {
  auto r = app.router();
  EXPECT_FALSE(r);
  return r ? std::string() : r.error().message();
}

// A router with the single route GET /ok, used both as something to mount and as the inner router
// under a middleware stack.
Router ok_router() {
  Router r;
  (void)r.route("/ok", MethodRouter::get([](Request) -> Task<Response> { co_return Response::text(200, "ok"); }));
  return r;
}

// One configuration carries three bad values and they are repaired one at a time, so each build
// shows which check comes next. The order pinned here is event bus capacity, MCP fanout, route
// claims, then the worker limit.
TEST(AssemblyChecks, ConfigRefusalsInOrder) {
  VelderConfig all_wrong;
  all_wrong.event_bus_capacity = 0;
  all_wrong.mcp_max_response_fanout = 0;
  all_wrong.max_workers = 0;
  Velder app;
  app.set_config(all_wrong);
  EXPECT_EQ(build_error(app),
            "configuration error: event_bus_capacity must be at least 1: a zero-capacity broadcast channel cannot be "
            "constructed, so the value could not be applied");
  // The fanout and worker values are still zero, so the refusal moves on by exactly one check.
  all_wrong.event_bus_capacity = 8;
  app.set_config(all_wrong);
  EXPECT_TRUE(build_error(app).starts_with("configuration error: mcp_max_response_fanout must be at least 1"));
  all_wrong.mcp_max_response_fanout = 8;
  // This is the only endpoint registered, so the route it repeats is the health route the
  // application claims for itself. max_workers is still 0 at this point, which shows that route
  // claims are settled before the worker limit is looked at.
  app.register_endpoint(EndpointDef{"/health", {Method::Get}, make_handler(echo_inputs()), nullptr, false});
  app.set_config(all_wrong);
  EXPECT_EQ(build_error(app), "route conflict: endpoint 'GET /health' is registered more than once");
  // A fresh application without the clashing endpoint lets the same configuration get as far as
  // the worker limit.
  Velder workers;
  workers.set_config(all_wrong);
  EXPECT_EQ(build_error(workers),
            "configuration error: max_workers = 0 would block every handler request forever (a zero-permit semaphore "
            "is never acquirable); use None for no limit, or a positive value for a real cap");
  // The limit is bounded above as well: 2^62 permits is refused under the same setting name. Only
  // the start of the text is compared.
  all_wrong.max_workers = std::size_t(1) << 62;
  workers.set_config(all_wrong);
  EXPECT_TRUE(build_error(workers).starts_with("configuration error: max_workers = "));
  // Here the configuration is the default one and the fault lies in the monitoring settings, whose
  // health path lacks its leading slash.
  Velder monitoring;
  monitoring.set_monitoring(MonitoringConfig{true, false, "health", "/metrics", false});
  EXPECT_EQ(build_error(monitoring),
            "configuration error: MonitoringConfig::health_path must begin with '/' (got \"health\"); the router "
            "cannot mount a route at a path without a leading slash");
  // Asking for authentication with nothing else set up for it refuses the build rather than
  // yielding a router.
  VelderConfig wants_auth;
  wants_auth.enable_auth = true;
  EXPECT_TRUE(build_error(Velder(wants_auth)).starts_with("configuration error: VelderConfig(enable_auth=True) forces authentication on"));
}

// Each block uses its own application because a build reports a single refusal, so a second
// conflict in the same one would stay hidden.
TEST(RouteClaims, ConflictTexts) {
  // The two paths differ only in the name of their capture. Reduced to its shape, each becomes
  // '/rooms/{}', and WebSocket and SSE routes are both claimed as GET, so they meet even though
  // their texts are different.
  auto ws_sse = [] {
    Velder app;
    app.add_websocket_route("/rooms/{room}", Router());
    app.add_sse_route("/rooms/{id}", Router());
    return build_error(app);
  };
  EXPECT_EQ(ws_sse(),
            "route conflict: user SSE route 'GET /rooms/{id}' conflicts with route '/rooms/{room}' — the two share the "
            "capture-position shape '/rooms/{}' but differ in capture name, and the router cannot register both");
  // Identical paths get the shorter text, without the explanation about shapes, and the WebSocket
  // route is reported under GET.
  Velder twice;
  twice.add_websocket_route("/ws", Router());
  twice.add_websocket_route("/ws", Router());
  EXPECT_EQ(build_error(twice), "route conflict: WebSocket route 'GET /ws' is registered more than once");
  // A path without a leading slash is a configuration error, not a route conflict, although it is
  // found in an endpoint.
  Velder bad_path;
  bad_path.register_endpoint(EndpointDef{"users", {Method::Get}, make_handler(echo_inputs()), nullptr, false});
  EXPECT_TRUE(build_error(bad_path).starts_with(
      "configuration error: endpoint 'GET users' has an invalid path: route paths MUST start with '/'"));
  // The extract handler names no path of its own, so both registrations land on '/api/a'. The
  // refusal names the two ways of registering so that the caller can drop one.
  Velder collide;
  collide.register_handler(handler_def("a", echo_inputs()));
  collide.register_extract_handler(ExtractHandlerDef{"a", {}, {}, {}, nullptr});
  EXPECT_EQ(build_error(collide),
            "route conflict: handler name collision at '/api/a' — registered through both Velder.handler and "
            "Velder.handler_extract; pick one");
  // Turning the API off does not release the path of a registered handler: an endpoint on '/api/x'
  // is still refused. The text names the path alone, without the endpoint's method.
  VelderConfig no_api;
  no_api.enable_api = false;
  Velder shadow(no_api);
  shadow.register_handler(handler_def("x", echo_inputs()));
  shadow.register_endpoint(EndpointDef{"/api/x", {Method::Post}, make_handler(echo_inputs()), nullptr, false});
  EXPECT_EQ(build_error(shadow), "route conflict: endpoint path '/api/x' conflicts with handler auto-route");
  // With the default configuration POST /mcp/message is already claimed by the application, so a
  // single user endpoint there counts as the second registration.
  Velder mcp_path;
  mcp_path.register_endpoint(EndpointDef{"/mcp/message", {Method::Post}, make_handler(echo_inputs()), nullptr, false});
  EXPECT_EQ(build_error(mcp_path), "route conflict: endpoint 'POST /mcp/message' is registered more than once");
  // The explicit path '/other' keeps the two from meeting at '/api/a', which leaves the shared
  // name as the only clash. Names must therefore be unique across both kinds of handler, whatever
  // their paths.
  Velder dup;
  dup.register_handler(handler_def("a", echo_inputs()));
  dup.register_extract_handler(ExtractHandlerDef{"a", {}, "/other", {}, nullptr});
  EXPECT_EQ(build_error(dup), "duplicate handler name: a");
  // A custom router cannot be mounted at the root. Only the refusal is checked, not its text.
  Velder root_mount;
  root_mount.mount("/", ok_router());
  EXPECT_FALSE(root_mount.router());
}

// Plain and enterprise header settings are both switched on, and the assertions read what finally
// reaches the client through the whole stack.
TEST(Assembly, CustomRoutersAndLayersOfTheStack) {
  Velder app;
  app.mount("/app", ok_router(), {"t"});
  MiddlewareConfig mw;
  mw.security_headers = SecurityHeadersConfig::enterprise();
  EnterpriseMiddlewareConfig ent;
  ent.metrics.enabled = false;
  ent.security_headers = EnterpriseSecurityHeadersConfig::strict();
  ent.error_handler = {false, true, false, {}};
  // The requests below carry no credentials, so authentication must not be required for them to
  // get to the mounted route.
  ent.auth.required = false;
  mw.enterprise = ent;
  app.set_middleware_config(mw);
  Router r = build(app);
  // The mount prefix and the inner path join: '/ok' under '/app' answers at '/app/ok'.
  Response ok = get(r, "/app/ok");
  EXPECT_EQ(ok.body, "ok");
  EXPECT_EQ(ok.headers.get("content-security-policy"), "default-src 'none'; script-src 'self'; style-src 'self'");
  EXPECT_EQ(ok.headers.get("referrer-policy"), "no-referrer");
  EXPECT_EQ(ok.headers.get("strict-transport-security"), "max-age=31536000; includeSubDomains");
  EXPECT_EQ(ok.headers.get("x-frame-options"), "DENY");
  // A 404 from the fallback passes the stack too.
  EXPECT_EQ(get(r, "/nothing").headers.get("x-frame-options"), "DENY");
}

// A layer that the configuration asks for but that has no factory must stop the build. Carrying on
// would give a router that silently lacks the protection its settings promise.
TEST(Assembly, LayersWithoutAFactoryRefuseTheBuild) {
  // The stack's own layers only: the protection layers' factories left empty.
  MiddlewareLayers own = MiddlewareLayers::defaults();
  own.rate_limit = nullptr;
  own.cors = nullptr;
  own.audit = nullptr;
  own.csrf = nullptr;
  own.metrics = nullptr;
  // Each of these presets asks for at least one layer whose factory was emptied above, so none of
  // them builds.
  for (auto preset : {VelderPreset::Standard, VelderPreset::Saas, VelderPreset::Enterprise}) {
    Velder app;
    app.apply_preset(preset);
    app.set_middleware_layers(own);
    auto r = app.router();
    // The loop must stop here on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(r) << preset_name(preset);
    EXPECT_EQ(r.error().kind(), VelderError::Kind::Config);
  }
  Velder light;
  light.apply_preset(VelderPreset::Lightweight);
  light.set_middleware_layers(own);
  EXPECT_FALSE(light.router());
  MiddlewareLayers layers = own;
  layers.cors = [](const CorsConfig&) -> verided::Result<LayerRef, std::string> {
    return make_layer("cors", [](Request r, Next next) { return next(std::move(r)); });
  };
  light.set_middleware_layers(layers);
  EXPECT_TRUE(light.router());
  // The factory still in place never looks at its configuration, so this refusal comes from a
  // check of the origins made outside it. The text repeats the origin as it was given, line feed
  // included.
  MiddlewareConfig bad;
  bad.with_cors_origins({"https://a.example\n"});
  light.set_middleware_config(bad);
  auto refused = light.router();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), VelderError::internal("CORS configuration error: https://a.example\n"));
  // The default factories hold every layer: the presets build.
  for (auto preset : {VelderPreset::Lightweight, VelderPreset::Standard, VelderPreset::Saas}) {
    Velder app;
    app.apply_preset(preset);
    EXPECT_TRUE(app.router()) << preset_name(preset);
  }
}

// The limit is enforced in two places: on the length the client declares, and on the bytes of the
// body itself.
TEST(Assembly, BodyLimitRefusesByLengthAndByReading) {
  Velder app;
  app.register_handler(handler_def("echo", echo_inputs()));
  MiddlewareConfig mw;
  // 16 bytes lies between the bodies used below: 7 bytes pass and 24 do not.
  mw.with_body_limit(16);
  app.set_middleware_config(mw);
  Router r = build(app);
  // The body is only 2 bytes, so nothing but the declared length can cause the 413. The value
  // carries a plus sign and still counts as 17, one above the limit.
  Request declared = Request::make("POST", "/api/echo", "{}");
  declared.headers.add("content-type", "application/json");
  declared.headers.add("content-length", "+17");
  EXPECT_EQ(send(r, std::move(declared)).status, 413);
  // This body is 24 bytes long: 16 digits and letters inside 8 bytes of JSON. It gets the same
  // status, here with the text that explains it.
  Response read = post_json(r, "/api/echo", R"({"a":"0123456789abcdef"})");
  EXPECT_EQ(read.status, 413);
  EXPECT_EQ(read.body, "Failed to buffer the request body: length limit exceeded");
  // At 7 bytes the request passes the limit and the handler answers.
  EXPECT_EQ(post_json(r, "/api/echo", R"({"a":1})").status, 200);
}

// Wraps one route, GET /x, in a stack with the given error-handler settings. The route answers
// with the chosen status, a text that must not leak and, if given, an error class in a header,
// which is how a handler tells the layer what failed. The route outlives this call, so its lambda
// holds copies of the status and the class.
Router error_handler_router(ErrorHandlerConfig config, std::uint16_t status, std::optional<std::string> cls) {
  Router r;
  (void)r.route("/x", MethodRouter::get([status, cls](Request) -> Task<Response> {
    Response resp = Response::text(status, "secret detail");
    if (cls) resp.headers.set("x-velder-error-class", *cls);
    co_return resp;
  }));
  MiddlewareConfig mw;
  EnterpriseMiddlewareConfig ent;
  ent.metrics.enabled = false;
  ent.error_handler = std::move(config);
  mw.enterprise = ent;
  auto built = build_middleware_router(std::move(r), mw);
  // A refused build throws from value() here, which fails the calling test.
  return std::move(built.value());
}

// Server errors lose their original text and get a JSON body with a code. The class header picks
// an override if one matches and is removed before the response leaves.
TEST(ErrorHandlerLayer, RewritesServerErrors) {
  // The override maps the class to both a code and a status, so the handler's 500 below leaves as
  // 504 with UPSTREAM_TIMEOUT.
  ErrorHandlerConfig with_override{true, true, true, {{"UpstreamTimeout", "UPSTREAM_TIMEOUT", 504}}};
  Response timed_out = get(error_handler_router(with_override, 500, "UpstreamTimeout"), "/x");
  EXPECT_EQ(timed_out.status, 504);
  // The id differs from run to run, so the expected body is put together from the header. This
  // also proves that header and body carry the same id.
  auto id = timed_out.headers.get("x-request-id");
  ASSERT_TRUE(id);
  EXPECT_EQ(timed_out.body, R"({"code":"UPSTREAM_TIMEOUT","error":"Internal server error","request_id":")" + std::string(*id) + "\"}");
  EXPECT_FALSE(timed_out.headers.contains("x-velder-error-class"));
  EXPECT_EQ(timed_out.body.find("secret"), std::string::npos);

  // A class without an override keeps the handler's own status, 503, and falls back to the general
  // code.
  Response unknown = get(error_handler_router(with_override, 503, "Other"), "/x");
  EXPECT_EQ(unknown.status, 503);
  EXPECT_TRUE(unknown.body.starts_with(R"({"code":"INTERNAL_ERROR")"));

  // These settings leave the id out of the body, but the response header still carries it, so a
  // failure can be matched to its request either way.
  ErrorHandlerConfig no_id{true, false, false, {}};
  Response failed = get(error_handler_router(no_id, 500, std::nullopt), "/x");
  EXPECT_EQ(failed.body, R"({"code":"INTERNAL_ERROR","error":"Internal server error"})");
  EXPECT_TRUE(failed.headers.contains("x-request-id"));
  // A 404 is no server error, so it passes without a rewrite or a request id. The class header is
  // removed even so, since it is meant for the layer and not for the client.
  Response fine = get(error_handler_router(no_id, 404, "Leaky"), "/x");
  EXPECT_EQ(fine.status, 404);
  EXPECT_FALSE(fine.headers.contains("x-request-id"));
  EXPECT_FALSE(fine.headers.contains("x-velder-error-class"));
}

// Builds the same stack twice, once registering the metrics route itself and once told not to, and
// compares the routes and the logged events.
TEST(MiddlewareStack, MetricsRouteAndItsWarning) {
  DiagCapture capture;
  MiddlewareConfig mw;
  EnterpriseMiddlewareConfig ent;
  ent.error_handler.enabled = false;
  ent.metrics.enabled = true;
  ent.security_headers = EnterpriseSecurityHeadersConfig::permissive();
  mw.enterprise = ent;
  MiddlewareLayers layers = MiddlewareLayers::defaults();
  // The metrics layer is replaced by one that only passes requests on, so what is tested is the
  // route and its warning, not the counting.
  layers.metrics = [](const MetricsConfig&) { return make_layer("m", [](Request r, Next n) { return n(std::move(r)); }); };
  auto built = build_middleware_router(ok_router(), mw, layers);
  ASSERT_TRUE(built);
  // The inner router has only /ok, so this route was added by the build.
  EXPECT_TRUE(built->has_route("/metrics"));
  Response metrics = get(*built, "/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.headers.get("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  auto warned = capture.events_for("verided_velder::middleware::stack");
  // The field is read last in the condition: events of another level or message are ruled out
  // first, so one without an endpoint field is never dereferenced.
  EXPECT_TRUE(std::any_of(warned.begin(), warned.end(), [](const auto& e) {
    return e.level == verided::observability::Level::Warn && e.message.starts_with("metrics.allow_unauthenticated is false") &&
           *e.field("endpoint") == "/metrics";
  }));
  // Without this the warning of the first build would fail the check at the end, which allows
  // none.
  capture.clear();
  // The option leaves the route to someone else. Metrics stay enabled, but this build adds no
  // /metrics, says so in its event and has no open route to warn about.
  auto skipped = build_middleware_router_with(ok_router(), mw, {true}, layers);
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(skipped->has_route("/metrics"));
  auto events = capture.events_for("verided_velder::middleware::stack");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(*events.back().field("route_registered_here"), "false");
  for (const auto& e : events) EXPECT_NE(e.level, verided::observability::Level::Warn);
}

// Pins values that the presets promise, then the edge cases in turning settings into headers,
// origins and error bodies.
TEST(MiddlewarePresets, Values) {
  EXPECT_EQ(MiddlewareConfig::from_preset(VelderPreset::None), MiddlewareConfig{});
  auto light = MiddlewareConfig::from_preset(VelderPreset::Lightweight);
  EXPECT_TRUE(light.cors->allow_any_origin);
  EXPECT_FALSE(light.rate_limit);
  auto saas = MiddlewareConfig::from_preset(VelderPreset::Saas);
  EXPECT_EQ(saas.security_headers->x_frame_options, "SAMEORIGIN");
  EXPECT_FALSE(saas.enterprise->auth.required);
  // The preset's enterprise header set comes down to a single header, so the rest of that set
  // contributes nothing.
  EXPECT_TRUE(saas.enterprise->security_headers.header_pairs().size() == 1);
  auto ent = MiddlewareConfig::from_preset(VelderPreset::Enterprise);
  EXPECT_EQ(ent.body_limit, 262144u);
  EXPECT_EQ(ent.rate_limit, RateLimitConfig::strict());
  EXPECT_TRUE(ent.enterprise->audit.log_writes);
  // Zero and empty are values here, not switches. An age of 0 is still written out as max-age=0
  // with its suffixes, and an empty policy still gives a pair with an empty value.
  EnterpriseSecurityHeadersConfig h;
  h.hsts_max_age = 0;
  h.hsts_preload = true;
  h.csp = "";
  h.referrer_policy = "a\nb";
  auto pairs = h.header_pairs();
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"content-security-policy", ""}));
  EXPECT_EQ(pairs[1].second, "max-age=0; includeSubDomains; preload");
  // The plain list holds a referrer policy with a line feed in it, which cannot be sent as a
  // header value. The checked list drops that one pair and keeps the others.
  auto checked = checked_enterprise_header_pairs(h);
  EXPECT_EQ(checked.size(), pairs.size() - 1);
  // A lone "*" turns into the any-origin flag, while "*" next to another origin stays a list of
  // two entries.
  EXPECT_EQ(MiddlewareConfig().with_cors_origins({"*"}).cors->allow_any_origin, true);
  EXPECT_EQ(MiddlewareConfig().with_cors_origins({"*", "https://a"}).cors->allowed_origins.size(), 2u);
  // Called directly, the formatter puts the given message in the body, and with these flags it
  // leaves out the id it was handed.
  EXPECT_EQ(verided::core::json::to_text(ErrorHandlerConfig{true, false, false, {}}.format_error("m", "C", "id")),
            R"({"code":"C","error":"m"})");
  // Preset names are matched with their case, so a capital letter gives no preset instead of a
  // near match.
  EXPECT_EQ(parse_preset("Standard"), std::nullopt);
}

// Each step changes one setting, so the verdict follows from the state built up so far.
TEST(IngressStatus, Verdicts) {
  VelderConfig c;
  EXPECT_EQ(c.mcp_ingress_status().text(), "admits-nothing");
  EXPECT_EQ(c.a2a_ingress_status().text(), "admits-nothing");
  c.mcp_allowed_origins = {"*"};
  EXPECT_EQ(c.mcp_ingress_status().text(), "wildcard");
  // The verdict's count covers every listed entry, the wildcard included.
  c.mcp_allowed_origins = {"*", "https://a"};
  EXPECT_EQ(c.mcp_ingress_status().listed, 2u);
  // With the list empty, only requests that carry no Origin are let in.
  c.mcp_allowed_origins.clear();
  c.mcp_allow_absent_origin = true;
  EXPECT_EQ(c.mcp_ingress_status().text(), "absent-origin-only");
  // Switching MCP off outranks the origin settings: the absent-origin permission is still set and
  // no longer shows.
  c.enable_mcp = false;
  EXPECT_EQ(c.mcp_ingress_status().text(), "disabled");
}

// Startup hooks run once in the order they were added, and the event bus survives a configuration
// change unless its capacity changes.
TEST(VelderLifecycle, HooksAndBusRebuild) {
  DiagCapture capture;
  Velder app;
  std::vector<int> order;
  // The index is captured by value because each hook runs after the loop has ended.
  for (int i = 1; i <= 3; ++i) app.on_startup([&order, i] { order.push_back(i); });
  app.run_startup_hooks();
  // A second run does nothing: the list stays at three entries rather than six, and only one
  // startup event is logged.
  app.run_startup_hooks();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  auto started = capture.with_message("velder.lifespan.startup");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(*started[0].field("count"), "3");
  // No shutdown hook was added, so nothing is logged for this call.
  app.run_shutdown_hooks();
  EXPECT_TRUE(capture.with_message("velder.lifespan.shutdown").empty());

  // Both receivers must stay alive through the changes below, since they are the live subscribers
  // being counted.
  auto a = app.event_bus().subscribe();
  auto b = app.event_bus().subscribe();
  // Storing an equal configuration must keep the bus, or subscribers would be cut off by a change
  // that changes nothing.
  VelderConfig same = app.config();
  app.set_config(same);
  EXPECT_EQ(app.event_bus().receiver_count(), 2u);
  VelderConfig bigger = same;
  bigger.event_bus_capacity = 512;
  app.set_config(bigger);
  auto warned = capture.with_message(
      "event_bus_capacity changed after subscribers attached — a broadcast channel cannot be resized, so the bus is "
      "rebuilt and those subscribers stop receiving events; re-subscribe via Velder.event_bus()");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned[0].field("live_subscribers"), "2");
  // A receiver of the replaced bus is told that it is closed. It does not just see an empty queue,
  // so its owner can tell that it has to subscribe again.
  EXPECT_TRUE(std::holds_alternative<EventReceiver::Closed>(*a.try_recv()));
  app.mount("/m", Router());
  EXPECT_EQ(*capture.with_message("custom router mounted").back().field("tag_count"), "0");
}

// Routes are given with path, method, summary and tags, mounts with prefix and tags. The second
// route has no summary and the third writes its method in lower case, to cover both cases.
TEST(OpenApi, Document) {
  OpenApiGenerator gen("svc", "1.0");
  auto doc = gen.generate({{"/api/users/{id}", "GET", "get user", {"users"}},
                           {"/api/users/{id}", "POST", std::nullopt, {}},
                           {"/x", "patch", std::nullopt, {"users", "x"}}},
                          {{"/files", {"x", "f"}}, {"/api/users/{id}", {}}});
  std::string text = verided::core::json::to_text(doc);
  EXPECT_TRUE(text.starts_with(R"({"info":{"title":"svc","version":"1.0"},"openapi":"3.0.3","paths":{)")) << text;
  // These references point into the document, so it has to outlive them.
  const auto& paths = doc.find("paths")->as_object();
  const auto& users = paths.find("/api/users/{id}")->as_object();
  // The operation id joins the parts of the path and the method with underscores and drops the
  // braces: '/api/users/{id}' with GET gives api_users_id_get.
  EXPECT_EQ(users.find("get")->find("operationId")->as_string(), "api_users_id_get");
  EXPECT_EQ(verided::core::json::to_text(*users.find("get")->find("parameters")),
            R"([{"in":"path","name":"id","required":true,"schema":{"type":"string"}}])");
  EXPECT_EQ(users.find("post")->find("operationId")->as_string(), "api_users_id_post");
  // A request body is described for POST and PATCH but not for GET. A missing summary leaves the
  // member out altogether.
  EXPECT_EQ(users.find("get")->find("requestBody"), nullptr);
  EXPECT_NE(users.find("post")->find("requestBody"), nullptr);
  EXPECT_EQ(users.find("post")->find("summary"), nullptr);
  EXPECT_NE(paths.find("/x")->find("patch")->find("requestBody"), nullptr);
  // A mounted router's inner routes are not listed. The mount is described by one GET entry with a
  // capture below its prefix.
  EXPECT_EQ(paths.find("/files/{path}")->find("get")->find("summary")->as_string(), "Custom routes under /files");
  // Tags are listed once each in the order they first appear, routes before mounts: users, then x
  // from the third route, then f from the mount.
  EXPECT_EQ(verided::core::json::to_text(*doc.find("tags")), R"([{"name":"users"},{"name":"x"},{"name":"f"}])");
  auto empty = gen.generate({}, {});
  EXPECT_EQ(verided::core::json::to_text(empty), R"({"info":{"title":"svc","version":"1.0"},"openapi":"3.0.3","paths":{},"tags":[]})");
}

}  // namespace
