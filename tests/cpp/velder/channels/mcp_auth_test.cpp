/*
 * Checks bearer authentication for MCP: header parsing, API keys tried before a JWT, and the claim
 * rules of the JWT validator. Helper functions build signed tokens, so a test usually changes one
 * claim or header member and leaves the rest valid. Claim tests pass a fixed time to
 * validate_jwt_at, which makes the limits exact. Failures are compared by kind and text, since
 * most refusals share one general message and only a few say more.
 */
#include "velder/channels/mcp_auth.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crypto/jws.hpp"
#include "core/json/json.hpp"
#include "support/event_capture.hpp"

namespace verided::velder::channels {
namespace {

using core::json::Json;
using core::json::JsonObject;
using AKind = McpAuthError::Kind;

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";
// The fixed current time, in seconds, that the claim tests count from.
constexpr std::int64_t kNow = 1'800'000'000;

// Builds header.payload.signature with a real signature for HMAC algorithms. For others, such as
// RS256, a fixed text takes the signature's place, so those tokens can only serve tests that
// expect a refusal.
std::string token(const Json& payload, std::string_view alg = "HS256", std::string_view secret = kSecret) {
  const std::string header = fmt::format(R"({{"alg":"{}","typ":"JWT"}})", alg);
  const std::string signing = crypto::jws::base64url(header) + "." + crypto::jws::base64url(payload.dump());
  auto parsed = crypto::jws::parse_alg(alg);
  std::string sig = parsed && crypto::jws::is_hmac(*parsed)
                        ? *crypto::jws::sign(*parsed, crypto::jws::SignKey{secret, nullptr}, signing)
                        : std::string("not-a-signature");
  return signing + "." + crypto::jws::base64url(sig);
}

JsonObject claims(JsonObject extra = {}) {
  JsonObject c = std::move(extra);
  // An exp claim is added only if the test gave none, ten minutes after kNow, so tests of other
  // claims are not refused for a missing expiry.
  if (!c.contains("exp")) c.insert("exp", Json(kNow + 600));
  return c;
}

// Validates an HS256 token signed with kSecret at time kNow. Without further arguments neither an
// issuer nor an audience is configured.
Result<McpTokenSummary, McpAuthError> check(const Json& payload, std::optional<std::string> iss = std::nullopt,
                                            std::optional<std::string> aud = std::nullopt) {
  return McpAuthenticator::validate_jwt_at(token(payload), kSecret, iss, aud, kNow);
}

// The default text is the general refusal; tests pass their own text where the validator is
// expected to be more specific.
McpAuthError failure(std::string_view text = "token validation failed") { return {AKind::InvalidToken, std::string(text)}; }

TEST(McpAuthenticate, HeaderForms) {
  McpAuthenticator a = McpAuthenticator::make(true, std::vector<std::string>{"abc"}, std::nullopt, std::nullopt,
                                              std::nullopt);
  EXPECT_EQ(a.authenticate("Bearer abc")->method, "api_key");
  // The scheme word compares without case.
  for (std::string_view good : {"  bearer abc  ", "BEARER abc", "bEARer abc"})
    EXPECT_EQ(a.authenticate(good)->method, "api_key") << good;
  // These lack a token, use another scheme, or have no space after the scheme word. They count as
  // a format error, which is a different kind from a missing header.
  for (std::string_view bad : {"Bearer ", "Token abc", "Bearerabc"})
    EXPECT_EQ(a.authenticate(bad).error(), (McpAuthError{AKind::InvalidFormat, "expected Bearer token format"})) << bad;
  EXPECT_EQ(a.authenticate(std::nullopt).error().kind, AKind::MissingHeader);

  testing::DiagCapture diag;
  EXPECT_EQ(a.authenticate("Bearer wrong").error().kind, AKind::AllMethodsFailed);
  EXPECT_EQ(diag.with_message("MCP auth: all authentication methods failed").size(), 1u);

  // A default-constructed authenticator demands nothing: a request without a header counts as
  // authenticated, and the empty method shows that no check took place.
  McpAuthenticator off;
  auto r = off.authenticate(std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->authenticated);
  EXPECT_FALSE(r->method);
}

TEST(McpAuthenticate, JwtAfterApiKeyWins) {
  McpAuthenticator a = McpAuthenticator::make(true, std::vector<std::string>{"k"}, std::string(kSecret), std::nullopt,
                                              std::nullopt);
  // authenticate takes no time argument, so exp lies far in the future instead of being relative
  // to kNow.
  JsonObject c{{"sub", Json("alice")}, {"exp", Json(std::int64_t(4'000'000'000))}};
  // The token is not the configured key "k", so the API key check fails first and the JWT check
  // then decides.
  auto r = a.authenticate("Bearer " + token(Json(c)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "jwt");
  EXPECT_EQ(r->identity, "alice");
}

TEST(McpAuthenticate, ShortSecretWarns) {
  testing::DiagCapture diag;
  McpAuthenticator::make(true, std::nullopt, std::string("short"), std::nullopt, std::nullopt);
  auto warned = diag.events_for("verided_velder::mcp::auth");
  ASSERT_EQ(warned.size(), 1u);
  // Only the length of the secret is checked in the warning, 5 for "short". The 32-byte secret
  // below gives no warning.
  EXPECT_EQ(*warned[0].field("secret_len"), "5");
  diag.clear();
  McpAuthenticator::make(true, std::nullopt, std::string(kSecret), std::nullopt, std::nullopt);
  EXPECT_TRUE(diag.events_for("verided_velder::mcp::auth").empty());
}

TEST(McpValidateJwt, AlgorithmSignatureAndShape) {
  const Json ok(claims());
  EXPECT_TRUE(check(ok));
  // This signature is correct for HS384 under the same secret, so the refusal is due to the
  // algorithm alone.
  EXPECT_EQ(McpAuthenticator::validate_jwt_at(token(ok, "HS384"), kSecret, {}, {}, kNow).error(), failure());
  EXPECT_EQ(McpAuthenticator::validate_jwt_at(token(ok, "RS256"), kSecret, {}, {}, kNow).error(), failure());
  // The other secret also has 32 bytes, so the length rule plays no part and the mismatch gets its
  // own text.
  EXPECT_EQ(McpAuthenticator::validate_jwt_at(token(ok, "HS256", "another-secret-another-secret-xx"), kSecret, {}, {},
                                              kNow)
                .error(),
            failure("invalid signature"));
  // Two segments instead of three: the token is refused for its shape.
  EXPECT_EQ(McpAuthenticator::validate_jwt_at("a.b", kSecret, {}, {}, kNow).error(), failure());
  // A header extension marked critical is not understood here: the token is refused.
  auto with_header = [&](std::string_view header) {
    namespace jws = crypto::jws;
    const std::string signing = jws::base64url(header) + "." + jws::base64url(ok.dump());
    const auto sig = jws::sign(jws::Alg::HS256, jws::SignKey{kSecret, nullptr}, signing);
    return McpAuthenticator::validate_jwt_at(signing + "." + jws::base64url(*sig), kSecret, {}, {},
                                             kNow);
  };
  // Without "crit" the b64 member is simply ignored. An empty "crit" list is refused as well, so
  // its mere presence is enough.
  EXPECT_TRUE(with_header(R"({"alg":"HS256","b64":false})"));
  EXPECT_EQ(with_header(R"({"alg":"HS256","crit":["b64"],"b64":false})").error(), failure());
  EXPECT_EQ(with_header(R"({"alg":"HS256","crit":[]})").error(), failure());
}

TEST(McpValidateJwt, TimeClaims) {
  EXPECT_EQ(check(Json(JsonObject{{"sub", Json("x")}})).error(), failure());  // no exp
  // The leeway lies around 60 seconds: an expiry 59 seconds ago passes, and one 61 seconds ago is
  // refused with its own kind, TokenExpired.
  EXPECT_TRUE(check(Json(claims({{"exp", Json(kNow - 59)}}))));
  EXPECT_EQ(check(Json(claims({{"exp", Json(kNow - 61)}}))).error().kind, AKind::TokenExpired);
  // Not valid yet: within the leeway it passes, beyond it the token is refused.
  EXPECT_TRUE(check(Json(claims({{"nbf", Json(kNow + 59)}}))));
  EXPECT_EQ(check(Json(claims({{"nbf", Json(kNow + 61)}}))).error(), failure());
  EXPECT_EQ(check(Json(claims({{"nbf", Json(kNow + 86400)}}))).error(), failure());
  // Issued in the future: the same leeway.
  EXPECT_TRUE(check(Json(claims({{"iat", Json(kNow + 59)}}))));
  EXPECT_EQ(check(Json(claims({{"iat", Json(kNow + 61)}}))).error(), failure());
  // A time claim of the wrong type refuses the token instead of being skipped.
  EXPECT_EQ(check(Json(claims({{"iat", Json("now")}}))).error(), failure());
}

TEST(McpValidateJwt, NoTokenVerifiesUnderAShortSecret) {
  // The token is signed correctly with this very secret, so 31 bytes fail only because of the
  // length. 32 bytes are enough.
  const std::string short_secret(31, 's');
  const Json ok(claims());
  EXPECT_EQ(McpAuthenticator::validate_jwt_at(token(ok, "HS256", short_secret), short_secret, {}, {}, kNow).error(),
            failure());
  const std::string exact(32, 's');
  EXPECT_TRUE(McpAuthenticator::validate_jwt_at(token(ok, "HS256", exact), exact, {}, {}, kNow));
}

TEST(McpValidateJwt, IssuerAndAudience) {
  const Json with_iss(claims({{"iss", Json("idp")}}));
  const Json without(claims());
  EXPECT_EQ(check(with_iss).error(), failure());  // no issuer configured: any iss refused
  EXPECT_TRUE(check(without));
  EXPECT_TRUE(check(with_iss, "idp"));
  // A configured issuer must be named in the token; a missing iss is refused just like a different
  // one.
  EXPECT_EQ(check(without, "idp").error(), failure());
  EXPECT_EQ(check(Json(claims({{"iss", Json("other")}})), "idp").error(), failure());

  EXPECT_TRUE(check(Json(claims({{"aud", Json("svc")}})), std::nullopt, "svc"));
  EXPECT_EQ(check(Json(claims({{"aud", Json("other")}})), std::nullopt, "svc").error(), failure());
  // A configured audience must be named: no "aud" is refused.
  EXPECT_EQ(check(without, std::nullopt, "svc").error(), failure());
  // A list of audiences cannot be read as the claims record.
  EXPECT_EQ(check(Json(claims({{"aud", Json(Json::Array{Json("svc")})}})), std::nullopt, "svc").error(), failure());
  EXPECT_TRUE(check(Json(claims({{"aud", Json("anything")}}))));  // not checked without an audience
}

TEST(McpValidateJwt, SubjectPermissionsClearance) {
  // Permissions are trimmed and empty ones dropped, so three entries give two. A clearance of
  // blanks counts as none.
  auto r = check(Json(claims({{"permissions", Json(Json::Array{Json(" read "), Json(""), Json("write")})},
                              {"clearance", Json("   ")}})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->subject, "anonymous");
  EXPECT_EQ(r->permissions, (std::vector<std::string>{"read", "write"}));
  EXPECT_FALSE(r->clearance);
  // Only a missing sub turns into "anonymous". An empty one is kept as it is, so callers can
  // receive an empty subject.
  EXPECT_EQ(check(Json(claims({{"sub", Json("")}})))->subject, "");
  EXPECT_EQ(check(Json(claims({{"sub", Json(" s ")}, {"clearance", Json(" secret ")}})))->clearance, "secret");
  EXPECT_EQ(check(Json(claims({{"sub", Json(5)}}))).error(), failure());
}

// The tenant is taken from tenant_id, then tenant, then org, and the first usable value wins. A
// choice other than tenant_id is reported as non-canonical, and lower claims with a different
// value are reported as shadowed.
TEST(McpValidateJwt, TenantClaims) {
  struct Case {
    JsonObject claims;
    std::optional<std::string> tenant;
    bool non_canonical;
    std::optional<std::string> shadowed;
  };
  // In the first case " acme " is trimmed before the comparison, so it agrees with org and there
  // is no conflict. A null or blank tenant_id is passed over as if missing.
  const std::vector<Case> cases{
      {{{"tenant", Json(" acme ")}, {"org", Json("acme")}}, "acme", true, std::nullopt},
      {{{"tenant_id", Json("a")}, {"org", Json("b")}}, "a", false, R"(["org"])"},
      {{{"tenant", Json("a")}, {"org", Json("b")}}, "a", true, R"(["org"])"},
      {{{"tenant_id", Json(nullptr)}, {"tenant", Json("t")}}, "t", true, std::nullopt},
      {{{"tenant_id", Json("   ")}, {"org", Json("x")}}, "x", true, std::nullopt},
      {{}, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the message counts from adding up across cases.
    testing::DiagCapture diag;
    auto r = check(Json(claims(c.claims)));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tenant, c.tenant);
    EXPECT_EQ(diag.with_message("mcp.auth.tenant_resolved_from_non_canonical_claim").size(), c.non_canonical ? 1u : 0u);
    auto conflict = diag.with_message("mcp.auth.conflicting_tenant_claims");
    ASSERT_EQ(conflict.size(), c.shadowed ? 1u : 0u);
    if (c.shadowed) EXPECT_EQ(*conflict[0].field("shadowed"), *c.shadowed);
  }
  // A tenant claim of another type, unlike null, fails the whole token.
  EXPECT_EQ(check(Json(claims({{"tenant_id", Json(5)}}))).error(),
            failure("the `tenant_id` tenant claim must be a string"));
  // Both claims have a wrong type, and the message names tenant, the earlier one in the order.
  EXPECT_EQ(check(Json(claims({{"tenant", Json(true)}, {"org", Json(1)}}))).error(),
            failure("the `tenant` tenant claim must be a string"));
}

}  // namespace
}  // namespace verided::velder::channels
