// The protection layers and the authentication plugin inside the assembled server: the
// presets through the application's router in process, and the "saas" preset with an
// explicit plugin served on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "auth/jwt.hpp"
#include "observability/diag.hpp"
#include "support/run_task.hpp"
#include "velder/application/auth_steps.hpp"
#include "velder/application/velder.hpp"
#include "velder/middleware/middleware_layers.hpp"
#include "velder/plugins/auth_plugin.hpp"
#include "velder/server/serve.hpp"

namespace verided::velder {
namespace {

namespace obs = observability;
using async::testing::run_task;

// At 40 bytes the key clears the 32-byte minimum that HS256 signing keys must meet. token() signs
// with this key, and each test that expects a token to be accepted verifies with the same one.
const std::string kStackSecret(40, 'q');

// Port 0 lets the system choose a free port when the app is served; the in-process tests build a
// router and never bind. The single handler takes no guard (the final nullptr) and is reached as
// POST /api/greet.
Velder greeting_app(VelderPreset preset) {
  VelderConfig config;
  config.host = "127.0.0.1";
  config.port = 0;
  Velder app(config);
  app.apply_preset(preset);
  app.register_handler(HandlerDef{"greet", std::nullopt,
                                  make_handler([](ValueMap) -> async::Task<HandlerResult> {
                                    co_return Value::from_str("hi");
                                  }),
                                  nullptr});
  return app;
}

// The caller's headers replace those of the new request and content-type is added after them, so
// passing another content-type would produce two. A content-length given here is not matched to
// the body, which lets a test declare a huge request while sending two bytes.
Response send_to(const Router& router, std::string method, std::string target, Headers headers = {},
                 std::string body = "{}") {
  Request r = Request::make(std::move(method), std::move(target), std::move(body));
  r.headers = std::move(headers);
  r.headers.add("content-type", "application/json");
  return run_task(router.call(std::move(r)));
}

// Collects each field with the name, ignoring case, so a header written twice by two layers shows
// up as two entries instead of hiding behind the first.
std::vector<std::string> values_of(const Response& r, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& f : r.headers) {
    if (http::iequals(f.name, name)) out.push_back(f.value);
  }
  return out;
}

// Without a role the claims carry none at all, which differs from an unknown role. The result of
// create_token is dereferenced unchecked, so kStackSecret must stay long enough to sign with.
std::string token(std::string sub, std::optional<std::string> role) {
  auto claims = auth::JwtClaims::make(std::move(sub));
  if (role) claims = std::move(claims).with_role(*role);
  return *auth::JwtConfig::make(kStackSecret).create_token(claims);
}

TEST(ProtectionStack, LightweightAndStandardPresetsDifferInCorsAndLimits) {
  Velder light = greeting_app(VelderPreset::Lightweight);
  auto light_router = light.router();
  ASSERT_TRUE(light_router.has_value()) << light_router.error().message();
  Response any = send_to(*light_router, "POST", "/api/greet", {{"origin", "https://x.example"}});
  EXPECT_EQ(any.status, 200);
  EXPECT_EQ(any.headers.get("access-control-allow-origin"), "*");

  Velder standard = greeting_app(VelderPreset::Standard);
  auto router = standard.router();
  ASSERT_TRUE(router.has_value()) << router.error().message();
  // An origin that is not allowed is still served with 200; the answer merely lacks the header a
  // browser needs before it lets the page read it.
  Response none = send_to(*router, "POST", "/api/greet", {{"origin", "https://x.example"}});
  EXPECT_EQ(none.status, 200);
  EXPECT_FALSE(none.headers.contains("access-control-allow-origin"));
  Response pre = send_to(*router, "OPTIONS", "/api/greet",
                         {{"origin", "https://x.example"}, {"access-control-request-method", "POST"}});
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.headers.get("access-control-max-age"), "600");
  // 2097153 is 2 * 1024 * 1024 + 1, one byte above 2 MiB. The body sent is just "{}", so the
  // refusal comes from the declared length.
  EXPECT_EQ(send_to(*router, "POST", "/api/greet", {{"content-length", "2097153"}}).status, 413);
}

TEST(ProtectionStack, EnterprisePresetAuthenticatesAuditsAndSetsItsHeaders) {
  Velder app = greeting_app(VelderPreset::Enterprise);
  // This is a copy, so the changed variable name takes effect only once it is handed back through
  // set_middleware_config, before the router is built.
  MiddlewareConfig mw = app.middleware_config();
  mw.enterprise->auth.jwt_secret_env = "VELDER_STACK_TEST_SECRET";
  app.set_middleware_config(mw);
  // Authentication the settings require is never left out: without its secret the
  // application refuses to build.
  ::unsetenv("VELDER_STACK_TEST_SECRET");
  EXPECT_NE(app.router().error().message().find("\"VELDER_STACK_TEST_SECRET\" is unset or empty"), std::string::npos);
  ::setenv("VELDER_STACK_TEST_SECRET", kStackSecret.c_str(), 1);
  // The same app now builds without being configured again, which shows that the variable is read
  // inside router() and not when the settings were stored.
  auto router = app.router();
  ASSERT_TRUE(router.has_value()) << router.error().message();

  // Capturing starts after the router is built, so the events below come from requests and not
  // from assembly.
  auto cap = obs::CaptureSink::install();
  // The request names a user in a plain header but carries no token; that header must not count as
  // authentication.
  Response refused = send_to(*router, "POST", "/api/greet", {{"x-user-id", "root"}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"code":"UNAUTHORIZED","error":"missing authorization header"})");
  // The refusal carries the security headers too, so the layer that sets them has to sit outside
  // authentication.
  EXPECT_EQ(refused.headers.get("x-frame-options"), "DENY");
  EXPECT_EQ(refused.headers.get("referrer-policy"), "no-referrer");
  EXPECT_EQ(refused.headers.get("strict-transport-security"), "max-age=31536000; includeSubDomains");
  // Comparing the whole list also proves that the policy is sent once; two policy headers would
  // both be enforced by a browser.
  EXPECT_EQ(values_of(refused, "content-security-policy"),
            std::vector<std::string>{"default-src 'none'; script-src 'self'; style-src 'self'"});
  // The token says alice while x-user-id still says root, so the audit record below shows which of
  // the two wins.
  Response ok = send_to(*router, "POST", "/api/greet",
                        {{"authorization", "Bearer " + token("alice", std::nullopt)}, {"x-user-id", "root"}});
  EXPECT_EQ(ok.status, 200);
  // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(ok.headers.get("x-request-id")->size(), 36u);
  // A preflight is answered by the CORS layer, outside authentication.
  EXPECT_EQ(send_to(*router, "OPTIONS", "/api/greet", {{"access-control-request-method", "POST"}}).status, 200);
  // No token is sent, yet the answer is 413 and not 401: the declared size is checked before
  // authentication.
  EXPECT_EQ(send_to(*router, "POST", "/api/greet", {{"content-length", "300000"}}).status, 413);
  std::vector<obs::Event> audits;
  for (auto& e : cap->events()) {
    if (e.message == "audit_event") audits.push_back(e);
  }
  cap->uninstall();
  ASSERT_EQ(audits.size(), 3u);  // writes only: the preflight is a read
  // Audit records follow request order: the 401, the 200, then the 413. With no verified token the
  // actor falls back to the x-user-id header, and actor_verified is what tells such a claim from a
  // proven identity.
  EXPECT_EQ(*audits[0].field("audit.actor"), "root");
  EXPECT_EQ(*audits[0].field("audit.actor_verified"), "false");
  EXPECT_EQ(*audits[0].field("audit.status"), "401");
  EXPECT_EQ(*audits[1].field("audit.actor"), "alice");
  EXPECT_EQ(*audits[1].field("audit.actor_verified"), "true");
  EXPECT_EQ(*audits[2].field("audit.status"), "413");
}

TEST(ProtectionStack, TracingNeverLogsTheApiKeyQuery) {
  Velder app = greeting_app(VelderPreset::Lightweight);
  VelderAuthPlugin plugin;
  plugin.api_key = auth::ApiKeyConfig::make(std::vector<std::string>{"the-api-key"});
  plugin.api_key->query_param = "api_key";
  ASSERT_TRUE(with_auth(app, plugin).has_value());
  auto router = app.router();
  ASSERT_TRUE(router.has_value()) << router.error().message();
  auto cap = obs::CaptureSink::install();
  EXPECT_EQ(send_to(*router, "POST", "/api/greet?api_key=the-api-key").status, 200);
  EXPECT_EQ(send_to(*router, "POST", "/api/greet?api_key=not-the-key").status, 403);
  // Guards against an empty success: if the trace layer logged nothing, the searches below would
  // find no key and prove nothing.
  bool traced = false;
  for (const auto& e : cap->events()) {
    if (e.target == "verided_velder::middleware::trace") traced = true;
    // Two searches are needed. "the-key" occurs in the wrong key "not-the-key" but not in
    // "the-api-key", so the accepted key has to be looked for separately.
    for (const auto& f : e.fields) EXPECT_EQ(f.value.find("the-key"), std::string::npos) << e.message;
    for (const auto& f : e.fields) EXPECT_EQ(f.value.find("the-api-key"), std::string::npos) << e.message;
  }
  cap->uninstall();
  EXPECT_TRUE(traced);
}

TEST(ProtectionStack, WithAuthRefusesAPluginThatFailsRegistration) {
  Velder app = greeting_app(VelderPreset::None);
  VelderAuthPlugin weak;
  // make() accepts the 5-byte secret without complaint; the length is checked when the plugin
  // registers.
  weak.jwt = auth::JwtConfig::make("short");
  EXPECT_EQ(with_auth(app, weak).error().message(),
            "plugin error: plugin velder-auth failed to register: plugin error: VelderAuthPlugin JWT validation "
            "failed: JWT secret too weak: must be at least 32 bytes for HS256");
  // A refused plugin leaves no trace in the app: the count stays at zero and the router still
  // answers a request that has no token.
  EXPECT_EQ(app.plugin_count(), 0u);
  EXPECT_EQ(send_to(*app.router(), "POST", "/api/greet").status, 200);

  Velder guarded = greeting_app(VelderPreset::None);
  guarded.register_handler(HandlerDef{"admin", std::nullopt,
                                      make_handler([](ValueMap) -> async::Task<HandlerResult> {
                                        co_return Value::from_str("ok");
                                      }),
                                      std::make_shared<const AuthGuard>(AuthGuard::require_role("admin"))});
  // A guarded handler with no installed plugin stops the build, so the route cannot be served with
  // nothing to supply the role. The same app builds once with_auth has succeeded.
  EXPECT_NE(guarded.router().error().message().find("auth guards require a VelderAuthPlugin to be INSTALLED"),
            std::string::npos);
  VelderAuthPlugin plugin;
  plugin.jwt = auth::JwtConfig::make(kStackSecret);
  ASSERT_TRUE(with_auth(guarded, plugin).has_value());
  auto router = guarded.router();
  ASSERT_TRUE(router.has_value()) << router.error().message();
  // Both tokens are valid, so only the role differs: "user" is authenticated but not allowed and
  // gets 403, not 401.
  EXPECT_EQ(send_to(*router, "POST", "/api/admin", {{"authorization", "Bearer " + token("bob", "user")}}).status, 403);
  EXPECT_EQ(send_to(*router, "POST", "/api/admin", {{"authorization", "Bearer " + token("ann", "admin")}}).status, 200);
}

// ---- loopback ----

struct RawResponse {
  // Stays 0 when no complete response head arrives, so a status check fails plainly on a broken
  // exchange.
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Returns the first match, ignoring case, as a copy; nullopt means absent, which differs from an
  // empty value.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (http::iequals(n, name)) return v;
    }
    return std::nullopt;
  }
};

// One request on a fresh connection that the server closes after answering.
RawResponse exchange(std::uint16_t port, const std::string& method, const std::string& target,
                     std::vector<std::pair<std::string, std::string>> headers = {}, const std::string& body = {}) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The "connection: close" line is essential: the read loop below ends when the server closes,
  // and on a kept-alive connection it would go on waiting.
  std::string text = method + " " + target + " HTTP/1.1\r\nhost: 127.0.0.1\r\nconnection: close\r\n";
  for (const auto& [n, v] : headers) text += n + ": " + v + "\r\n";
  text += "content-length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  EXPECT_EQ(::send(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  std::string in;
  char buf[4096];
  // recv returns 0 once the peer has closed and a negative value on error; either ends the loop
  // with whatever arrived so far.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) in.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  RawResponse r;
  const auto head_end = in.find("\r\n\r\n");
  if (head_end == std::string::npos) return r;
  // The rest is taken as it came, without decoding any transfer encoding.
  r.body = in.substr(head_end + 4);
  std::string_view head(in.data(), head_end);
  // In "HTTP/1.1 401 ..." the version fills indexes 0 to 7 and the space is 8, so three characters
  // from index 9 give "401".
  r.status = std::stoi(std::string(head.substr(9, 3)));
  // pos stands on the CRLF before each header line, so a line starts at pos + 2. The last line has
  // no CRLF inside head; next is then npos, the line runs to the end and the loop stops.
  for (std::size_t pos = head.find("\r\n"); pos != std::string_view::npos;) {
    const auto next = head.find("\r\n", pos + 2);
    const auto line = head.substr(pos + 2, next == std::string_view::npos ? std::string_view::npos : next - pos - 2);
    // Splitting at the first colon keeps any later colon inside the value.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = next;
  }
  return r;
}

TEST(ProtectionStackLoopback, SaasPresetWithRoutePermissionsOverHttp) {
  Velder app = greeting_app(VelderPreset::Saas);
  VelderAuthPlugin plugin;
  plugin.jwt = auth::JwtConfig::make(kStackSecret);
  auth::rbac::RbacConfig rbac;
  // The wildcard "api.*" covers "api.call", which the route pattern demands of POST /api/greet.
  rbac.roles = {{"caller", {"api.*"}}};
  rbac.route_permissions = {{"POST /api/{name}", "api.call"}};
  plugin.rbac = rbac;
  ASSERT_TRUE(with_auth(app, plugin).has_value());

  async::CancellationToken shutdown;
  // The promises are shared between the test and the coroutine, and the listening callback holds
  // the first as well, so neither is destroyed while another holder may still fulfil or read it.
  auto listening = std::make_shared<std::promise<std::uint16_t>>();
  auto done = std::make_shared<std::promise<bool>>();
  server::ServeOptions options;
  options.on_listening = [listening](const std::string&, std::uint16_t port) { listening->set_value(port); };
  // The coroutine lambda captures nothing and takes all it needs as parameters. Parameters move
  // into the coroutine frame, whereas captures would live in the temporary lambda object, which is
  // gone by the time the server resumes.
  async::testing::shared_runner().spawn(
      [](Velder app, async::CancellationToken token, server::ServeOptions options,
         std::shared_ptr<std::promise<std::uint16_t>> listening,
         std::shared_ptr<std::promise<bool>> done) -> async::Task<void> {
        auto serving = server::serve(std::move(app), token, std::move(options));
        auto r = co_await std::move(serving);
        // If serving fails before it listens, nothing else fulfils the port promise and the test
        // would block on it forever. Port 0 releases the wait and trips the ASSERT_NE below.
        if (!r) {
          ADD_FAILURE() << r.error().message();
          listening->set_value(0);
        }
        done->set_value(r.has_value());
      }(std::move(app), shutdown, std::move(options), listening, done));
  const std::uint16_t port = listening->get_future().get();
  ASSERT_NE(port, 0);

  RawResponse anonymous = exchange(port, "POST", "/api/greet", {{"content-type", "application/json"}}, "{}");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, R"({"code":"UNAUTHORIZED","error":"missing authorization header"})");
  EXPECT_EQ(anonymous.header("x-frame-options"), "SAMEORIGIN");
  EXPECT_EQ(anonymous.header("content-security-policy"), "default-src 'self'");

  const std::string caller = "Bearer " + token("carol", "caller");
  RawResponse ok = exchange(port, "POST", "/api/greet",
                            {{"content-type", "application/json"}, {"authorization", caller}}, "{}");
  EXPECT_EQ(ok.status, 200);
  // The handler's string goes out as JSON, so the quotes are part of the body.
  EXPECT_EQ(ok.body, "\"hi\"");
  // The signature is good, but role "x" has no entry in rbac.roles and so grants no permission.
  RawResponse wrong_role = exchange(port, "POST", "/api/greet",
                                    {{"content-type", "application/json"}, {"authorization", "Bearer " + token("d", "x")}},
                                    "{}");
  EXPECT_EQ(wrong_role.status, 403);
  EXPECT_EQ(wrong_role.body, R"({"error":"Forbidden","code":"FORBIDDEN"})");
  // The metrics route sits inside authentication: no token, no scrape; with one, the
  // route permissions (deny by default) still apply.
  EXPECT_EQ(exchange(port, "GET", "/metrics").status, 401);
  // The caller's role covers api permissions, but no route permission names GET /metrics, and an
  // unlisted route is denied.
  EXPECT_EQ(exchange(port, "GET", "/metrics", {{"authorization", caller}}).status, 403);
  // %2e%2e decodes to "..", so the path would climb out of /api; it is refused as malformed
  // instead of being matched against the route patterns.
  EXPECT_EQ(exchange(port, "POST", "/api/%2e%2e/greet", {{"authorization", caller}}).status, 400);

  // Cancelling makes serve return, and waiting on done keeps the test from ending while the server
  // still runs. True means that it stopped without an error.
  shutdown.cancel();
  EXPECT_TRUE(done->get_future().get());
}

}  // namespace
}  // namespace verided::velder
