/*
 * Sends requests through a router wrapped in the governance layer and checks what the gate passes
 * on, what it asks the engine and how it refuses. A request first needs a tenant, from its claims
 * or from the trusted header, and a path that decodes without control characters; only then is the
 * engine asked, and its verdict decides whether the handler runs. The scripted engine and the
 * handler write to shared objects that the test reads afterwards. The last tests cover the checks
 * made when the gate is assembled and the choice of a request id.
 */
#include "velder/channels/governance_gate.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "channel_test_support.hpp"
#include "support/event_capture.hpp"

namespace verided::velder::channels {
namespace {

using governance::GradientZone;
using velder::testing::call;
using velder::testing::request_with;

// An engine whose verdict the test sets; it records what it was asked.
class ScriptedEngine final : public governance::GovernanceEngine {
 public:
  ScriptedEngine() : GovernanceEngine(std::make_shared<const governance::CompiledOrganisation>(
                         governance::CompiledOrganisation{"org-1"})) {}

  // Records the question before deciding, so a refused action still shows up in the lists. An
  // empty list therefore proves that the gate stopped the request before asking the engine. The
  // action text is checked ahead of the fail flag, so an unacceptable text is refused whatever the
  // test has scripted.
  Result<governance::Verdict, governance::GovernanceError> verify_action(
      std::string_view role, std::string_view action, const std::map<std::string, double>&, std::optional<double>,
      std::optional<std::string_view> resource) override {
    std::lock_guard lock(mu);
    roles.emplace_back(role);
    actions.emplace_back(action);
    resources.emplace_back(resource.value_or("<none>"));
    if (auto refused = governance::check_action_text(action)) return std::unexpected(*refused);
    if (fail) return std::unexpected(governance::GovernanceError{"engine exploded"});
    return governance::Verdict{zone, reason};
  }

  std::mutex mu;
  // The zone, reason and fail flag script the next answer. Tests set them directly between
  // requests, without taking the mutex, so no request may be running at that moment.
  GradientZone zone = GradientZone::AutoApproved;
  std::string reason = "policy says so";
  bool fail = false;
  std::vector<std::string> roles, actions, resources;
};

// A router with one catch-all GET route behind the governance layer. The engine, the run counter
// and the last tenant seen are shared pointers, so the test and the router work on the same
// objects.
struct Gated {
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  std::shared_ptr<int> runs = std::make_shared<int>(0);
  std::shared_ptr<std::optional<VerifiedTenant>> seen = std::make_shared<std::optional<VerifiedTenant>>();
  Router router;

  explicit Gated(std::optional<std::string> header = std::nullopt, std::optional<std::string> prefix = std::nullopt) {
    // Local copies of the pointers are captured instead of this, so the handler does not depend on
    // the address of the Gated object.
    auto runs_ = runs;
    auto seen_ = seen;
    EXPECT_TRUE(router.route("/{*rest}", MethodRouter::get([runs_, seen_](Request r) -> async::Task<Response> {
                                           ++*runs_;
                                           // Written only when the request carries a tenant, so a
                                           // value from an earlier request stays until the handler
                                           // replaces it.
                                           if (auto t = r.extensions.get<VerifiedTenant>()) *seen_ = *t;
                                           // Status 201 and this body mark a response that came
                                           // from the handler and not from the gate.
                                           co_return Response::text(201, "handled");
                                         })));
    router.layer(governance_layer(GovernanceLayerState{std::move(header), std::move(prefix), engine}));
  }

  Response get(std::string target, std::shared_ptr<const auth::JwtClaims> claims = nullptr,
               std::vector<http::Header> headers = {}) {
    Request r = request_with("GET", std::move(target), std::move(headers));
    // Claims are placed straight into the request extensions, so no token is parsed in these
    // tests. A null pointer stands for a request without claims.
    r.extensions.claims = std::move(claims);
    return call(router, std::move(r));
  }
};

// The tenant_id argument fills the typed field, while other tenant claims such as "tenant" or
// "org" go into extra, where they can hold any JSON type.
std::shared_ptr<const auth::JwtClaims> claims_with(core::json::JsonObject extra,
                                                   std::optional<std::string> tenant_id = std::nullopt) {
  auto c = auth::JwtClaims::make("alice");
  c.tenant_id = std::move(tenant_id);
  c.extra = std::move(extra);
  return std::make_shared<const auth::JwtClaims>(std::move(c));
}

TEST(GovernanceGate, TenantFromClaims) {
  Gated g;
  verided::testing::DiagCapture diag;
  // The claim is trimmed before use: "  acme " reaches both the engine and the handler as "acme".
  Response r = g.get("/orders/7", claims_with({}, "  acme "));
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(g.engine->roles.back(), "acme");
  EXPECT_EQ(g.engine->actions.back(), "GET /orders/7");
  EXPECT_EQ(g.engine->resources.back(), "/orders/7");
  ASSERT_TRUE(*g.seen);
  EXPECT_EQ((*g.seen)->tenant, "acme");
  EXPECT_FALSE((*g.seen)->from_trusted_header);
  EXPECT_TRUE(diag.with_message("zarn.tenant.resolved_from_non_canonical_claim").empty());
  auto start = diag.with_message("zarn.verdict.start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(*start[0].field("org_id"), "org-1");

  diag.clear();
  g.get("/x", claims_with({{"org", core::json::Json("acme")}}));
  auto non_canonical = diag.with_message("zarn.tenant.resolved_from_non_canonical_claim");
  ASSERT_EQ(non_canonical.size(), 1u);
  EXPECT_EQ(*non_canonical[0].field("claim"), "org");

  diag.clear();
  // tenant_id wins with "a". The org claim has the same value and is no conflict, so only tenant,
  // with "b", is listed as shadowed.
  g.get("/x", claims_with({{"tenant", core::json::Json("b")}, {"org", core::json::Json("a")}}, "a"));
  auto conflict = diag.with_message("zarn.tenant.conflicting_tenant_claims");
  ASSERT_EQ(conflict.size(), 1u);
  EXPECT_EQ(*conflict[0].field("shadowed"), R"(["tenant"])");
}

TEST(GovernanceGate, FailClosedTenantResolution) {
  Gated g("X-Tenant-ID", "org");
  struct Case {
    std::shared_ptr<const auth::JwtClaims> claims;
    std::vector<http::Header> headers;
    std::string reason;
  };
  // The first case sends a usable header along with claims whose tenant is a number: claims that
  // are present but yield no tenant must not fall back to the header. The second repeats the
  // header in another letter case, which still counts as a duplicate. An empty value or one with a
  // non-ASCII byte is treated like no tenant at all.
  const std::vector<Case> cases{
      {claims_with({{"tenant", core::json::Json(5)}}), {{"X-Tenant-ID", "t1"}}, "claims_without_tenant"},
      {nullptr, {{"X-Tenant-ID", "t1"}, {"x-tenant-id", "t2"}}, "duplicate_trusted_header"},
      {nullptr, {{"X-Tenant-ID", ""}}, "no_tenant_identity"},
      {nullptr, {{"X-Tenant-ID", "t\x80"}}, "no_tenant_identity"},
      {nullptr, {}, "no_tenant_identity"},
  };
  for (const Case& c : cases) {
    verided::testing::DiagCapture diag;
    Response r = g.get("/x", c.claims, c.headers);
    EXPECT_EQ(r.status, 403) << c.reason;
    // The client gets the same body in each case; the precise reason goes only to the diagnostics.
    EXPECT_EQ(r.body, R"({"error":"blocked","reason":"request blocked by governance policy"})");
    auto blocked = diag.with_message("zarn.verdict.blocked mode=fail_closed");
    ASSERT_EQ(blocked.size(), 1u);
    EXPECT_EQ(*blocked[0].field("reason"), c.reason);
  }
  // Neither the handler nor the engine was reached by the refused requests.
  EXPECT_EQ(*g.runs, 0);
  EXPECT_TRUE(g.engine->actions.empty());

  Response ok = g.get("/x", nullptr, {{"x-tenant-id", " t1"}});
  EXPECT_EQ(ok.status, 201);
  // Prefix and header value are joined with a dot. The header value is not trimmed as a claim is,
  // so " t1" becomes "org. t1" with its space kept.
  EXPECT_EQ(g.engine->roles.back(), "org. t1");
  EXPECT_TRUE((*g.seen)->from_trusted_header);
}

TEST(GovernanceGate, DecodedPathAndVerdicts) {
  Gated g;
  auto claims = claims_with({}, "acme");
  // The check looks at the decoded path: %0A is a line feed, and %E2%80%A8 is U+2028, a line
  // separator outside ASCII.
  for (std::string_view bad : {"/a%0Ab", "/a%E2%80%A8"}) {
    verided::testing::DiagCapture diag;
    Response r = g.get(std::string(bad), claims);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.body, R"({"error":"malformed_request","reason":"request path contains a control character"})");
    auto w = diag.with_message("zarn.verdict.blocked reason=control_character_in_decoded_path mode=fail_closed");
    ASSERT_EQ(w.size(), 1u);
    // The diagnostic carries the path still percent-encoded, so the control character itself does
    // not get into the log.
    EXPECT_EQ(*w[0].field("path"), bad);
  }
  // The byte FF is not valid UTF-8, so the path is passed on undecoded instead of being refused.
  // The next request has valid UTF-8 and reaches the engine decoded.
  g.get("/docs%FF", claims);
  EXPECT_EQ(g.engine->actions.back(), "GET /docs%FF");
  g.get("/caf%C3%A9", claims);
  EXPECT_EQ(g.engine->actions.back(), "GET /caf\xc3\xa9");

  struct VerdictCase {
    GradientZone zone;
    bool fail;
    std::uint16_t status;
    std::string body;
  };
  // Flagged lets the request through just like AutoApproved. Held and Blocked return the engine's
  // own reason, while an engine failure is answered with the general text, so "engine exploded"
  // appears only in the diagnostics.
  const std::vector<VerdictCase> verdicts{
      {GradientZone::AutoApproved, false, 201, "handled"},
      {GradientZone::Flagged, false, 201, "handled"},
      {GradientZone::Held, false, 429, R"({"error":"held","reason":"policy says so"})"},
      {GradientZone::Blocked, false, 403, R"({"error":"blocked","reason":"policy says so"})"},
      {GradientZone::AutoApproved, true, 403, R"({"error":"blocked","reason":"request blocked by governance policy"})"},
  };
  for (const VerdictCase& v : verdicts) {
    g.engine->zone = v.zone;
    g.engine->fail = v.fail;
    verided::testing::DiagCapture diag;
    Response r = g.get("/orders", claims);
    EXPECT_EQ(r.status, v.status);
    EXPECT_EQ(r.body, v.body);
    if (v.fail) {
      auto w = diag.with_message("zarn.verdict.error status=blocked mode=fail_closed");
      ASSERT_EQ(w.size(), 1u);
      EXPECT_EQ(*w[0].field("error"), "engine exploded");
    }
  }
  // An action beyond 640 bytes is refused by the engine, so the gate blocks it.
  g.engine->fail = false;
  // "GET /" and 700 letters make an action of 705 bytes. The last case left the zone at
  // AutoApproved and fail is off again, so the 403 can only come from the text check.
  Response long_path = g.get("/" + std::string(700, 'a'), claims);
  EXPECT_EQ(long_path.status, 403);
}

TEST(GovernanceGate, AssemblyChecks) {
  auto engine = std::make_shared<ScriptedEngine>();
  // Without a trusted header this setup has no source for a tenant, and building the gate fails.
  // The same flags with a header succeed below, but leave one diagnostic message behind.
  auto none = governance_gate_for(GovernanceLayerState{std::nullopt, std::nullopt, engine}, {false, true});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().detail().starts_with("ZARN governance engine is installed but no source"));
  verided::testing::DiagCapture diag;
  EXPECT_TRUE(governance_gate_for(GovernanceLayerState{"X-Tenant-ID", std::nullopt, engine}, {false, true}));
  ASSERT_EQ(diag.events_for("verided_velder::velder").size(), 1u);
  EXPECT_NE(diag.events_for("verided_velder::velder")[0].message.find("terminated IN THIS PROCESS"), std::string::npos);

  EXPECT_TRUE(validate_trusted_tenant_header("x-tenant-id"));
  EXPECT_TRUE(validate_trusted_tenant_header("").error().detail().starts_with(
      "governance trusted tenant header is empty;"));
  // The refusal quotes the configured name, so an operator can see the space that makes it
  // invalid.
  EXPECT_TRUE(validate_trusted_tenant_header("X Tenant").error().detail().starts_with(
      "governance trusted tenant header \"X Tenant\" is not a valid HTTP header name (invalid HTTP header name);"));
}

TEST(RequestIdFromHeaders, Precedence) {
  Headers both{{"x-request-id", "r"}, {"x-correlation-id", "c"}};
  // The correlation id wins although the request id comes first in the list, so header order plays
  // no part.
  EXPECT_EQ(request_id_from_headers(both), "c");
  const std::string a = request_id_from_headers({});
  // With neither header present an id is generated: 36 characters, the length of a hyphenated
  // UUID, and different on the next call.
  EXPECT_EQ(a.size(), 36u);
  EXPECT_NE(a, request_id_from_headers({}));
}

}  // namespace
}  // namespace verided::velder::channels
