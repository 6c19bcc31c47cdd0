// OpenID Connect on the synchronous paths: login URLs with state, nonce and PKCE, logout
// URLs, and ID-token verification with the client secret or the installed key set (keys
// made per run), with the claim checks and the provider's callback and session operations.
#include "core/time_io.hpp"
#include "enterprise/sso/provider.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "core/base64.hpp"
#include "enterprise/sso/id_token.hpp"
#include "observability/diag.hpp"
#include "support/idp_keys.hpp"
#include "url/percent_encoding.hpp"

namespace verided::enterprise::sso {
namespace {

using crypto::jws::Alg;
using testing::idp::Identity;

// Token times are whole seconds since the epoch, and the cast drops the fraction, so the result is
// at most one second behind the real clock.
std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The default secret is 33 bytes long, whatever its text says: enough for an HS256 key (32) but
// too short for HS384 (48) and HS512 (64). The issuer has to stay equal to the one in discovery()
// and in TokenSpec, or the tests that expect success fail.
SSOConfig config(std::optional<std::string> secret = "shared-secret-of-32-bytes-length!") {
  SSOConfig c;
  c.provider_name = "okta";
  c.client_id = "client-1";
  c.redirect_uri = "https://app.example/cb";
  c.attribute_mapping = SSOAttributeMapping("sub", "email");
  c.client_secret = std::move(secret);
  c.issuer = "https://idp.example";
  c.protocol = SSOProtocol::Oidc;
  return c;
}

// Carries the same issuer as config(), since set_oidc_discovery refuses any other. provider() does
// not install it, so each test that needs endpoints sets it first.
OidcDiscovery discovery() {
  OidcDiscovery d;
  d.issuer = "https://idp.example";
  d.authorization_endpoint = "https://idp.example/authorize";
  d.token_endpoint = "https://idp.example/token";
  d.jwks_uri = "https://idp.example/jwks";
  d.end_session_endpoint = "https://idp.example/logout";
  return d;
}

// Returns a value, so a fatal ASSERT cannot be used here; EXPECT records the creation error with
// its message instead.
std::shared_ptr<SSOProvider> provider(SSOConfig c = config()) {
  auto p = SSOProvider::create(std::move(c));
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error().message());
  return *p;
}

// Returns the value as it stands in the URL, still percent-encoded, or "<absent>". Searching for
// the separator and the '=' along with the name keeps "code_challenge" from matching
// "code_challenge_method".
std::string query_param(const std::string& url, const std::string& name) {
  const std::size_t at = url.find("&" + name + "=") != std::string::npos ? url.find("&" + name + "=") : url.find("?" + name + "=");
  if (at == std::string::npos) return "<absent>";
  // The 2 covers the leading '&' or '?' and the '='. For "state" found at 10 the value starts at
  // 17. When no '&' follows, the length passed to substr is huge and is cut off at the end of the
  // string.
  const std::size_t start = at + name.size() + 2;
  return url.substr(start, url.find('&', start) - start);
}

// The defaults describe a token that config() accepts, so a test changes only the field it is
// about. The offsets are seconds relative to the moment of signing. aud is raw JSON, quotes
// included, while iss and nonce are plain text that make_token puts in quotes.
struct TokenSpec {
  Alg alg = Alg::HS256;
  std::optional<std::string> kid;
  std::string header_extra;
  std::int64_t exp_offset = 600;
  std::int64_t iat_offset = 0;
  std::optional<std::int64_t> nbf_offset;
  std::string aud = "\"client-1\"";
  std::string iss = "https://idp.example";
  std::optional<std::string> nonce;
  // Pasted in after the other claims, so any non-empty value must begin with a comma; header_extra
  // follows the same rule.
  std::string extra = ",\"email\":\"alice@example.com\",\"name\":\"Alice\",\"groups\":[\"a\"]";
};

// Builds header and payload by joining text, without escaping, which lets a test write malformed
// or unusual JSON on purpose. HS tokens are signed with secret and pass a null key; the RS, PS and
// ES ones pass the signer's identity.
std::string make_token(const TokenSpec& s, const Identity* key, std::string_view secret = "shared-secret-of-32-bytes-length!") {
  std::string header = "{\"alg\":\"" + std::string(crypto::jws::alg_name(s.alg)) + "\"";
  if (s.kid) header += ",\"kid\":\"" + *s.kid + "\"";
  header += s.header_extra + "}";
  // The clock is read once, so exp, iat and nbf are all offsets from the same second.
  const std::int64_t now = now_s();
  std::string payload = "{\"iss\":\"" + s.iss + "\",\"sub\":\"user-1\",\"aud\":" + s.aud +
                        ",\"exp\":" + std::to_string(now + s.exp_offset) + ",\"iat\":" + std::to_string(now + s.iat_offset);
  if (s.nbf_offset) payload += ",\"nbf\":" + std::to_string(now + *s.nbf_offset);
  if (s.nonce) payload += ",\"nonce\":\"" + *s.nonce + "\"";
  payload += s.extra + "}";
  return testing::idp::sign_jws(s.alg, header, payload, key, secret);
}

// A token response shaped as callback JSON. Its state is fixed at "st", so a caller that checks
// the state must expect that value, and more must begin with a comma.
std::string callback_with(const std::string& id_token, const std::string& more = "") {
  return "{\"state\":\"st\",\"access_token\":\"at-1\",\"token_type\":\"Bearer\",\"id_token\":\"" + id_token + "\"" + more + "}";
}

class OidcTest : public ::testing::Test {
 protected:
  // Key generation is slow, above all for RSA, so the three identities are made once and shared by
  // the tests of this suite. Tests must treat them as read-only.
  static void SetUpTestSuite() {
    rsa_ = new Identity(testing::idp::make_identity("RSA"));
    p256_ = new Identity(testing::idp::make_identity("P-256"));
    p384_ = new Identity(testing::idp::make_identity("P-384"));
  }
  static void TearDownTestSuite() {
    delete rsa_;
    delete p256_;
    delete p384_;
  }
  // Places more between the kid and the key members, for instance ,"use":"enc" to mark a key as
  // not meant for signatures.
  static std::string jwk(const Identity& id, const std::string& kid, const std::string& more = "") {
    return "{\"kid\":\"" + kid + "\"" + more + "," + testing::idp::jwk_members(id) + "}";
  }
  // Takes the keys already joined by commas; an empty string gives a valid set with no keys.
  static auth::JwkSet jwks(const std::string& keys) {
    auto set = auth::JwkSet::parse("{\"keys\":[" + keys + "]}");
    EXPECT_TRUE(set.has_value());
    return *set;
  }
  // Folds success and failure into one string, "ok:user-1" or the full error message, so that a
  // table can hold a single expected outcome per row.
  std::string verify(const SSOProvider& p, const std::string& token) {
    auto claims = verify_id_token(*p.oidc_handler(), token);
    return claims ? "ok:" + claims->sub : claims.error().message();
  }
  static inline Identity* rsa_ = nullptr;
  static inline Identity* p256_ = nullptr;
  static inline Identity* p384_ = nullptr;
};

TEST_F(OidcTest, AuthorizationUrlsCarryStateNonceAndPkceInOrder) {
  auto p = provider();
  // The authorization endpoint comes from the discovery document, so before one is installed the
  // call returns an error and no URL.
  auto none = p->login_url_with_state("st");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "SSO configuration error: OIDC discovery document not loaded; call set_discovery() or fetch_discovery()");
  OidcDiscovery d = discovery();
  d.authorization_endpoint = "https://idp.example/authorize?prompt=login";
  ASSERT_TRUE(p->set_oidc_discovery(d));
  EXPECT_EQ(*p->login_url_with_state("a b+/=&"),
            "https://idp.example/authorize?prompt=login?response_type=code&client_id=client-1&redirect_uri=https%3A%2F%"
            "2Fapp.example%2Fcb&scope=openid%20profile%20email&state=a%20b%2B%2F%3D%26");

  auto pkce = p->login_url_with_pkce_and_nonce();
  ASSERT_TRUE(pkce.has_value());
  // 32 bytes in unpadded base64url take 43 characters (256 bits at 6 per character, rounded up),
  // which is also the shortest verifier PKCE allows.
  EXPECT_EQ(pkce->state.size(), 43u);
  EXPECT_EQ(pkce->code_verifier.size(), 43u);
  EXPECT_EQ(pkce->nonce.size(), 43u);
  // The raw query value can be compared directly because base64url characters pass through
  // percent-encoding unchanged.
  EXPECT_EQ(query_param(pkce->url, "state"), pkce->state);
  EXPECT_EQ(query_param(pkce->url, "code_challenge"), pkce_challenge_s256(pkce->code_verifier));
  EXPECT_EQ(query_param(pkce->url, "code_challenge_method"), "S256");
  EXPECT_TRUE(pkce->url.ends_with("&nonce=" + pkce->nonce));
  EXPECT_LT(pkce->url.find("code_challenge="), pkce->url.find("&nonce="));

  auto only_pkce = p->login_url_with_pkce();
  ASSERT_TRUE(only_pkce.has_value());
  // Each login variant adds only what its name promises: PKCE alone brings no nonce, and state
  // with nonce brings no code challenge.
  EXPECT_EQ(query_param(only_pkce->url, "nonce"), "<absent>");
  auto with_nonce = p->login_url_with_generated_state_and_nonce();
  ASSERT_TRUE(with_nonce.has_value());
  // State and nonce must be drawn separately. The state guards the callback and the nonce binds
  // the ID token, so one value must not stand in for the other.
  EXPECT_NE(with_nonce->state, with_nonce->nonce);
  EXPECT_EQ(query_param(with_nonce->url, "code_challenge"), "<absent>");

  std::set<std::string> states;
  for (int i = 0; i < 4; ++i) {
    auto g = p->login_url_with_generated_state();
    ASSERT_TRUE(g.has_value());
    // Restricts the state to the base64url alphabet, without '=' padding, so it survives a URL
    // untouched.
    EXPECT_EQ(g->state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    states.insert(g->state);
  }
  // A set drops duplicates, so four entries mean that four calls gave four different states.
  EXPECT_EQ(states.size(), 4u);
  // A fixed pair pins the S256 transform itself. The earlier comparison calls the same function on
  // both sides and would still pass if the transform changed.
  EXPECT_EQ(pkce_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST_F(OidcTest, PercentEncodingAndScopes) {
  // Encoding works byte by byte: the two UTF-8 bytes of one accented letter become %C3%A9 and the
  // tab %09. Letters, digits and ~._- stay, and a space becomes %20, not '+'.
  EXPECT_EQ(percent_encode("\xC3\xA9\t~._-AZaz09 "), "%C3%A9%09~._-AZaz09%20");
  EXPECT_EQ(percent_encode(""), "");
  SSOConfig c = config();
  c.scopes = {"openid", "email"};
  c.client_id = "cl\xC3\xA9";
  auto p = provider(c);
  ASSERT_TRUE(p->set_oidc_discovery(discovery()));
  const std::string url = *p->login_url_with_state("s");
  EXPECT_EQ(query_param(url, "scope"), "openid%20email");
  EXPECT_EQ(query_param(url, "client_id"), "cl%C3%A9");
  // An empty scope list falls back to the default three scopes; it does not send an empty scope
  // parameter. provider(c) took a copy earlier, so changing c here leaves the first provider
  // alone.
  c.scopes.clear();
  auto empty = provider(c);
  ASSERT_TRUE(empty->set_oidc_discovery(discovery()));
  EXPECT_EQ(query_param(*empty->login_url_with_state("s"), "scope"), "openid%20profile%20email");
}

// The discovery document must name the configured issuer, byte for byte; a refused one leaves
// nothing installed.
TEST_F(OidcTest, ADiscoveryDocumentOfAnotherIssuerIsRefused) {
  auto p = provider();
  // Two of these are near misses, a trailing slash and an upper-case scheme, which URL
  // normalisation would treat as equal. The empty issuer must not pass as "not stated" either.
  for (const std::string other : {"https://evil.example", "https://idp.example/", "HTTPS://idp.example", ""}) {
    OidcDiscovery d = discovery();
    d.issuer = other;
    auto set = p->set_oidc_discovery(d);
    ASSERT_FALSE(set) << other;
    EXPECT_EQ(set.error().message(), "SSO configuration error: the discovery document's issuer '" + other +
                                         "' is not the configured issuer 'https://idp.example'");
  }
  EXPECT_FALSE(p->login_url_with_state("st").has_value());
}

TEST_F(OidcTest, EmptyArgumentsAndLogoutUrls) {
  auto p = provider();
  // No discovery document is installed yet, so these messages also show that empty arguments are
  // refused before the document is looked for.
  EXPECT_EQ(p->login_url_with_state("").error().message(),
            "SSO configuration error: login_url_with_state requires a non-empty state");
  EXPECT_EQ(p->login_url_with_state_and_nonce("s", "").error().message(),
            "SSO configuration error: login_url_with_state_and_nonce requires a non-empty state and nonce");
  EXPECT_EQ(p->saml_metadata().error().message(),
            "SSO configuration error: SP metadata is a SAML 2.0 concept; this provider is configured for OIDC");
  SSOSession s;
  s.user.user_id = "u";
  s.token = "t";
  s.id_token = "a.b c";
  EXPECT_FALSE(p->logout_url(s).has_value());  // no discovery document
  ASSERT_TRUE(p->set_oidc_discovery(discovery()));
  // The configured redirect_uri doubles as the post-logout address, and both parameters are
  // percent-encoded.
  EXPECT_EQ(p->logout_url(s),
            "https://idp.example/logout?id_token_hint=a.b%20c&post_logout_redirect_uri=https%3A%2F%2Fapp.example%2Fcb");
  // With the end-session endpoint still installed, the missing ID token alone is enough to give no
  // URL.
  s.id_token.reset();
  EXPECT_FALSE(p->logout_url(s).has_value());
  OidcDiscovery no_end = discovery();
  no_end.end_session_endpoint.reset();
  // A second document replaces the first. The end-session endpoint is optional, so the document is
  // accepted and only logout is lost.
  ASSERT_TRUE(p->set_oidc_discovery(no_end));
  // Puts an ID token back so that the missing endpoint is the only reason left for having no URL.
  s.id_token = "x";
  EXPECT_FALSE(p->logout_url(s).has_value());
}

// The steps break one condition at a time and restore it before the next. The session has no ID
// token or refresh token and still validates.
TEST_F(OidcTest, SessionsValidateOnExpiryTokenAndUserOnly) {
  auto p = provider();
  SSOSession s;
  s.user.user_id = "u";
  s.token = "t";
  s.expires_at = utc_now() + std::chrono::seconds(5);
  EXPECT_TRUE(p->validate_session(s));
  s.token.clear();
  EXPECT_FALSE(p->validate_session(s));
  s.token = "t";
  // validate_session reads the clock at this instant or later, so an expiry equal to the current
  // time must already count as expired.
  s.expires_at = utc_now();
  EXPECT_FALSE(p->validate_session(s));
  s.expires_at = utc_now() + std::chrono::seconds(5);
  s.user.user_id.clear();
  EXPECT_FALSE(p->validate_session(s));

  SSOSession with_refresh;
  EXPECT_EQ(p->refresh_session(with_refresh).error().message(),
            "SSO session error: cannot refresh OIDC session without a refresh token");
  with_refresh.refresh_token = "rt";
  // A refresh token gets past the first check, but the grant is still refused on this path. The
  // caller sees a Session error, not an unchanged session.
  auto refused = p->refresh_session(with_refresh);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SSOError::Kind::Session);
  // detail() is the text without the "SSO session error: " prefix that message() puts in front.
  EXPECT_TRUE(refused.error().detail().starts_with("synchronous refresh_session cannot perform the refresh_token grant"));
}

TEST_F(OidcTest, AlgorithmPolicyAndKeySelection) {
  auto p = provider();
  // The kid "enc" is used twice on purpose: first by an RSA key marked for encryption, then by an
  // unmarked P-256 key. This shows whether selection stops at the first match or goes on looking.
  p->set_oidc_jwks(jwks(jwk(*rsa_, "r1") + "," + jwk(*p256_, "e1") + "," + jwk(*p384_, "e2") + "," +
                        jwk(*rsa_, "enc", ",\"use\":\"enc\"") + "," + jwk(*p256_, "enc")));
  TokenSpec s;
  struct Case {
    const char* name;
    TokenSpec spec;
    const Identity* key;
    std::string outcome;
  };
  auto with = [](Alg alg, std::optional<std::string> kid) {
    TokenSpec t;
    t.alg = alg;
    t.kid = std::move(kid);
    return t;
  };
  // Each refusal has its own message, which shows the stage reached: secret length, presence of a
  // kid, kid lookup, 'use' mark, then key type against algorithm. The HS512 row carries the kid of
  // an RSA key and still fails on the length of the client secret, 33 bytes against 64.
  const std::vector<Case> cases = {
      {"HS256", with(Alg::HS256, std::nullopt), nullptr, "ok:user-1"},
      {"HS512 under a 33-byte client secret", with(Alg::HS512, "r1"), nullptr,
       "SSO configuration error: HS512 ID token cannot be verified with the configured client_secret: an HS512 key "
       "must be at least 64 bytes (the size of its hash output), got 33"},
      {"RS256", with(Alg::RS256, "r1"), rsa_, "ok:user-1"},
      {"PS384", with(Alg::PS384, "r1"), rsa_, "ok:user-1"},
      {"ES256", with(Alg::ES256, "e1"), p256_, "ok:user-1"},
      {"ES384", with(Alg::ES384, "e2"), p384_, "ok:user-1"},
      {"no kid", with(Alg::RS256, std::nullopt), rsa_,
       "SSO token error: ID token header has no 'kid'; cannot select a JWKS verification key"},
      {"unknown kid", with(Alg::RS256, "zz"), rsa_,
       "SSO token error: no JWKS key matches kid 'zz' (key rotation? re-fetch the JWKS and retry)"},
      {"first key with the kid is marked enc", with(Alg::RS256, "enc"), rsa_,
       "SSO token error: JWKS key selected by kid is not marked for signature use ('use' != 'sig')"},
      {"ES256 selecting an RSA key", with(Alg::ES256, "r1"), p256_,
       "SSO token error: JWKS key type is incompatible with token header algorithm ES256"},
      {"wrong signer", with(Alg::RS256, "r1"), nullptr, ""},
  };
  for (const Case& c : cases) {
    if (c.outcome.empty()) continue;
    EXPECT_EQ(verify(*p, make_token(c.spec, c.key)), c.outcome) << c.name;
  }
  // A fresh RSA key signs under the known kid "r1", so lookup and key type both pass and only the
  // signature can fail.
  const Identity other = testing::idp::make_identity("RSA");
  const std::string forged = verify(*p, make_token(with(Alg::RS256, "r1"), &other));
  EXPECT_TRUE(forged.starts_with("SSO token error: ID token signature/claim verification failed: ")) << forged;

  // The token ends in a dot, so its signature part is empty. It is refused while the header is
  // parsed, before any key is chosen or claim read.
  const std::string none = "eyJhbGciOiJub25lIn0." + testing::idp::b64url(R"({"sub":"x"})") + ".";
  EXPECT_TRUE(verify(*p, none).starts_with("SSO token error: ID token header parse failed: ")) << verify(*p, none);
  EXPECT_TRUE(verify(*p, "").starts_with("SSO token error: ID token header parse failed: "));
  // This header does parse; the refusal comes from the allow-list, a separate step with its own
  // message.
  EXPECT_EQ(verify(*p, "eyJhbGciOiJFZERTQSJ9.e30.sig"),
            "SSO token error: ID token algorithm EdDSA is not supported for verification (allow-listed: HS256/384/512, "
            "RS256/384/512, PS256/384/512, ES256/384; 'none' is rejected)");

  // An installed set without keys is a token error that suggests fetching the keys again, while no
  // set at all is a configuration error. Callers can tell a key rotation from a missing setup.
  auto empty_set = provider();
  empty_set->set_oidc_jwks(jwks(""));
  EXPECT_EQ(verify(*empty_set, make_token(with(Alg::RS256, "r1"), rsa_)),
            "SSO token error: no JWKS key matches kid 'r1' (key rotation? re-fetch the JWKS and retry)");
  auto no_set = provider();
  EXPECT_EQ(verify(*no_set, make_token(with(Alg::RS256, "r1"), rsa_)),
            "SSO configuration error: RS256 ID token requires the IdP JWKS; call set_oidc_jwks(jwks_json) with the IdP "
            "JWKS document");
}

// The client secret is the HMAC key: at least as long as the hash output, whatever the
// token's header asks for, and a kid in an HS header leaves the key set alone.
TEST_F(OidcTest, ClientSecretSizesPerHmacAlgorithm) {
  // The limits are the hash sizes, 32, 48 and 64 bytes. One byte short fails (31 for HS256), and
  // 48 bytes serve HS384 but not HS512.
  const std::tuple<Alg, std::size_t, bool> cases[] = {{Alg::HS256, 32, true},  {Alg::HS256, 31, false},
                                                      {Alg::HS384, 32, false}, {Alg::HS384, 48, true},
                                                      {Alg::HS512, 48, false}, {Alg::HS512, 64, true}};
  for (const auto& [alg, size, ok] : cases) {
    // The same secret signs the token and configures the provider, so the signature would match
    // and only the length decides.
    const std::string secret(size, 'c');
    auto p = provider(config(secret));
    p->set_oidc_jwks(jwks(jwk(*rsa_, "r1")));
    TokenSpec t;
    t.alg = alg;
    t.kid = "r1";
    const std::string outcome = verify(*p, make_token(t, nullptr, secret));
    if (ok) {
      EXPECT_EQ(outcome, "ok:user-1") << crypto::jws::alg_name(alg) << " " << size;
    } else {
      EXPECT_TRUE(outcome.starts_with("SSO configuration error: ")) << outcome;
      // The message names the actual length, for example "got 31", to help whoever configured the
      // secret.
      EXPECT_NE(outcome.find(fmt::format("got {}", size)), std::string::npos) << outcome;
    }
  }
}

TEST_F(OidcTest, AdvertisedAlgorithmsAndEmptySecrets) {
  auto p = provider();
  OidcDiscovery d = discovery();
  // Once a document lists signing algorithms, a token must use one of them, even if its algorithm
  // is otherwise supported. No key set is installed here, so the message also shows that this
  // check runs before key lookup.
  d.id_token_signing_alg_values_supported = {"ES256"};
  ASSERT_TRUE(p->set_oidc_discovery(d));
  TokenSpec rs;
  rs.alg = Alg::RS256;
  rs.kid = "r1";
  EXPECT_EQ(verify(*p, make_token(rs, rsa_)),
            "SSO token error: ID token algorithm RS256 is not advertised by the IdP (id_token_signing_alg_values_supported "
            "= [\"ES256\"]); rejecting to prevent an algorithm-confusion downgrade");
  // A present but empty secret is no key: a zero-byte HMAC key would let anyone mint tokens.
  auto public_client = provider(config(""));
  // The token is signed with the same empty secret, so its signature gives no reason to refuse it;
  // the empty secret itself must.
  EXPECT_EQ(verify(*public_client, make_token(TokenSpec{}, nullptr, "")),
            "SSO configuration error: HS* ID token requires a configured client_secret");
}

TEST_F(OidcTest, RegisteredClaimsAndTheirLeeway) {
  SSOConfig with_issuer = config();
  with_issuer.issuer = "https://idp.example";
  auto p = provider(with_issuer);
  // Applies one change to an otherwise valid token, so a failing row can only be due to that
  // change.
  auto spec = [](auto change) {
    TokenSpec t;
    change(t);
    return t;
  };
  struct Case {
    const char* name;
    TokenSpec token;
    bool ok;
  };
  // The time rows sit one second either side of a 60-second leeway: an exp 59 s in the past passes
  // and one 61 s in the past fails, and nbf mirrors this ahead of the clock. The day-ahead row
  // also moves exp to 90000, past its nbf of 86400, so that the token is not expired by then.
  const std::vector<Case> cases = {
      {"expired 59 s ago", spec([](TokenSpec& t) { t.exp_offset = -59; }), true},
      {"expired 61 s ago", spec([](TokenSpec& t) { t.exp_offset = -61; }), false},
      {"nbf 59 s ahead", spec([](TokenSpec& t) { t.nbf_offset = 59; }), true},
      {"nbf 61 s ahead", spec([](TokenSpec& t) { t.nbf_offset = 61; }), false},
      {"nbf a day ahead", spec([](TokenSpec& t) { t.nbf_offset = 86400; t.exp_offset = 90000; }), false},
      {"audience list naming this client as azp",
       spec([](TokenSpec& t) { t.aud = R"(["other","client-1"])", t.extra += R"(,"azp":"client-1")"; }), true},
      {"other audience", spec([](TokenSpec& t) { t.aud = R"("other")"; }), false},
      {"other issuer", spec([](TokenSpec& t) { t.iss = "https://evil.example"; }), false},
      {"aud of a wrong type", spec([](TokenSpec& t) { t.aud = "5"; }), false},
  };
  for (const Case& c : cases) {
    const std::string outcome = verify(*p, make_token(c.token, nullptr));
    if (c.ok) {
      EXPECT_EQ(outcome, "ok:user-1") << c.name;
    } else {
      EXPECT_TRUE(outcome.starts_with("SSO token error: ID token verification failed: ")) << c.name << ": " << outcome;
    }
  }
}

TEST_F(OidcTest, AuthorizedPartyCriticalHeadersAndShortRsaKeys) {
  auto p = provider();
  // aud is raw JSON, more is appended to the default claims, and header_extra goes into the
  // header; the last two need a leading comma.
  auto spec = [](std::string aud, std::string more, std::string header_extra = "") {
    TokenSpec t;
    t.aud = std::move(aud);
    t.extra += more;
    t.header_extra = std::move(header_extra);
    return t;
  };
  const std::string refused = "SSO token error: ID token verification failed: ";
  // A single audience needs no azp, even when written as a list of one, but several audiences do.
  // An azp that is present must equal the client id in any case, so "other" and null both fail. An
  // unknown header member is harmless until crit names it.
  const std::pair<TokenSpec, std::string> cases[] = {
      {spec(R"("client-1")", ""), "ok:user-1"},
      {spec(R"("client-1")", R"(,"azp":"client-1")"), "ok:user-1"},
      {spec(R"(["client-1"])", ""), "ok:user-1"},
      {spec(R"(["client-1","api"])", R"(,"azp":"client-1")"), "ok:user-1"},
      // A token issued to another party that lists this client among its audiences.
      {spec(R"(["client-1","api"])", ""), refused + "the token has several audiences and no azp claim"},
      {spec(R"(["client-1","api"])", R"(,"azp":"api")"), refused + "the azp claim is not the client id"},
      {spec(R"("client-1")", R"(,"azp":"other")"), refused + "the azp claim is not the client id"},
      {spec(R"("client-1")", R"(,"azp":null)"), refused + "the azp claim is not the client id"},
      {spec(R"("client-1")", "", R"(,"crit":["x-ext"],"x-ext":true)"),
       refused + "the crit header names an extension this verifier does not understand"},
      {spec(R"("client-1")", "", R"(,"crit":[])"), refused + "the crit header is empty"},
      {spec(R"("client-1")", "", R"(,"x-ext":true)"), "ok:user-1"},
  };
  for (const auto& [token, outcome] : cases) EXPECT_EQ(verify(*p, make_token(token, nullptr)), outcome) << token.aud << token.extra << token.header_extra;

  // A 1024-bit RSA key in the key set is never used, even for a token it signed.
  Identity small;
  small.key = EVP_RSA_gen(1024);
  // owner takes the key with EVP_PKEY_free as its deleter, while key stays a plain pointer to it,
  // so the key is released when small goes out of scope.
  small.owner.reset(small.key, EVP_PKEY_free);
  auto keyed = provider();
  // The set with the short key still parses. The size is checked when a token selects the key, so
  // the good key "r1" beside it stays usable.
  keyed->set_oidc_jwks(jwks(jwk(small, "small") + "," + jwk(*rsa_, "r1")));
  TokenSpec rs = spec(R"("client-1")", "");
  rs.alg = Alg::RS256;
  rs.kid = "small";
  EXPECT_EQ(verify(*keyed, make_token(rs, &small)), "SSO token error: JWKS RSA key of 1024 bits is below the 2048-bit floor");
  rs.kid = "r1";
  EXPECT_EQ(verify(*keyed, make_token(rs, rsa_)), "ok:user-1");
  // The crit rule holds for tokens verified with the key set too, only under the "signature/claim
  // verification failed" prefix instead of the one HS tokens get.
  rs.header_extra = R"(,"crit":["x-ext"],"x-ext":1)";
  EXPECT_EQ(verify(*keyed, make_token(rs, rsa_)),
            "SSO token error: ID token signature/claim verification failed: the crit header names an extension this "
            "verifier does not understand");
}

TEST_F(OidcTest, NonceAndIssueTimeChecks) {
  auto p = provider();
  // Runs the two stages in order: verify_id_token must succeed first, even for an iat in the
  // future, and check_id_token_claims then judges nonce and iat. A caller that stops after the
  // first stage has checked neither.
  auto check = [&](TokenSpec t, std::optional<std::string> expected) {
    auto claims = verify_id_token(*p->oidc_handler(), make_token(t, nullptr));
    EXPECT_TRUE(claims.has_value());
    auto r = check_id_token_claims(*claims, expected);
    return r ? std::string("ok") : r.error().message();
  };
  TokenSpec with_nonce;
  with_nonce.nonce = "n-123";
  EXPECT_EQ(check(with_nonce, "n-123"), "ok");
  EXPECT_EQ(check(with_nonce, "n-124"),
            "SSO authentication failed: OIDC nonce mismatch: ID token nonce does not match the expected per-login nonce "
            "(possible id_token replay/injection); rejecting callback");
  // A missing nonce is an error only when one was expected; with std::nullopt the same token
  // passes.
  EXPECT_EQ(check(TokenSpec{}, "n-123"),
            "SSO authentication failed: ID token is missing the 'nonce' claim but a nonce was expected (OIDC replay "
            "defense); rejecting callback");
  EXPECT_EQ(check(TokenSpec{}, std::nullopt), "ok");
  TokenSpec at60;
  // Exactly 60 s ahead is still allowed. If the clock ticks between signing and checking, the gap
  // only shrinks to 59, so the result holds.
  at60.iat_offset = 60;
  EXPECT_EQ(check(at60, std::nullopt), "ok");
  auto sink = observability::CaptureSink::install();
  TokenSpec at62;
  // 62 rather than 61 leaves room for one tick of the clock: the gap would still be 61 s and over
  // the limit.
  at62.iat_offset = 62;
  const std::string future = check(at62, std::nullopt);
  EXPECT_TRUE(future.starts_with("SSO authentication failed: ID token issued-at is in the future (iat=")) << future;
  const auto events = sink->events_for("verided_enterprise::sso::oidc");
  // Removed before the assertions, because a failing ASSERT returns from the test and would leave
  // the sink installed for later ones.
  sink->uninstall();
  // Must be fatal, since back() on an empty list is undefined; the check on the field count
  // protects the indexing below in the same way.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().message, "ID token issued-at is in the future");
  EXPECT_EQ(events.back().level, observability::Level::Warn);
  ASSERT_EQ(events.back().fields.size(), 2u);
  EXPECT_EQ(events.back().fields[0].name, "iat");
  EXPECT_EQ(events.back().fields[1].name, "now");
}

TEST_F(OidcTest, SynchronousCallbackBuildsTheSession) {
  auto p = provider();
  // The state matches, so the call gets as far as the code, which this path cannot exchange for
  // tokens.
  auto code = p->handle_callback_with_state(R"({"state":"st","code":"c1"})", "st", std::nullopt);
  ASSERT_FALSE(code.has_value());
  EXPECT_TRUE(code.error().detail().starts_with("received an authorization code, but the synchronous callback path"));
  // The payload holds a code as well, yet the state mismatch is what gets reported, so the state
  // is checked first.
  EXPECT_EQ(p->handle_callback_with_state(R"({"state":"other","code":"c1"})", "st", std::nullopt).error().message(),
            "SSO authentication failed: OIDC state mismatch: returned state does not match expected (possible CSRF); "
            "rejecting callback");
  EXPECT_EQ(p->handle_callback(R"({"state":"st"})").error().message(),
            "SSO authentication failed: OIDC callback missing 'code' field");
  // Without an error_description the message fills in "no description".
  EXPECT_EQ(p->handle_callback(R"({"error":"access_denied"})").error().message(),
            "SSO authentication failed: IdP returned error: access_denied: no description");
  // Tokens in the payload select the token path, so no code is asked for. The missing token_type
  // stops it before the ID token "x" is looked at.
  auto no_type = p->handle_callback(R"({"access_token":"a","id_token":"x"})");
  ASSERT_FALSE(no_type.has_value());
  EXPECT_TRUE(no_type.error().message().starts_with("SSO authentication failed: failed to parse token response: "));
  EXPECT_NE(no_type.error().message().find("token_type"), std::string::npos);

  TokenSpec t;
  t.nonce = "n1";
  const std::string id_token = make_token(t, nullptr);
  auto session = p->handle_callback_with_state(callback_with(id_token, ",\"expires_in\":3600,\"refresh_token\":\"rt\""),
                                               "st", "n1");
  ASSERT_TRUE(session.has_value()) << session.error().message();
  EXPECT_EQ(session->user.user_id, "user-1");
  EXPECT_EQ(session->user.email, "alice@example.com");
  EXPECT_EQ(session->user.provider, "okta");
  EXPECT_EQ(session->token, "at-1");
  EXPECT_EQ(session->refresh_token, "rt");
  // The raw token is kept because logout_url needs it for id_token_hint.
  EXPECT_EQ(session->id_token, id_token);
  // The login's nonce is kept here; a login without one leaves the field unset, as by_exp shows
  // below.
  EXPECT_EQ(session->idp_session_id, "n1");
  // expires_in wins over the ID token's exp: the session lasts about 3600 s although the token
  // runs out after 600. The lower bound allows ten seconds for a slow run.
  const auto in = session->expires_at - utc_now();
  EXPECT_GT(in, std::chrono::seconds(3590));
  EXPECT_LE(in, std::chrono::seconds(3600));
  EXPECT_TRUE(p->validate_session(*session));

  // Without expires_in the ID token's exp is the expiry; a negative one is refused.
  auto by_exp = p->handle_callback(callback_with(make_token(TokenSpec{}, nullptr)));
  ASSERT_TRUE(by_exp.has_value());
  EXPECT_FALSE(by_exp->idp_session_id.has_value());
  // The default exp offset is 600 s from a clock rounded down, so the time left can never be more
  // than 600.
  const auto exp_left = by_exp->expires_at - utc_now();
  EXPECT_GT(exp_left, std::chrono::seconds(590));
  EXPECT_LE(exp_left, std::chrono::seconds(600));
  auto negative = p->handle_callback(callback_with(make_token(TokenSpec{}, nullptr), ",\"expires_in\":-5"));
  ASSERT_FALSE(negative.has_value());
  EXPECT_TRUE(negative.error().message().starts_with("SSO authentication failed: failed to parse token response: "));
}

TEST_F(OidcTest, ClaimsBecomeAttributes) {
  // config() maps only the user id and the email; name, roles and custom attributes are filled
  // only when mapped, as here.
  SSOConfig c = config();
  c.attribute_mapping.name = "name";
  c.attribute_mapping.roles = "groups";
  // Each pair is attribute name, then claim name: the attribute "issuer" takes its value from the
  // claim "iss".
  c.attribute_mapping.custom = {{"issuer", "iss"}, {"verified", "email_verified"}};
  auto p = provider(c);
  TokenSpec t;
  // Replaces the default claims altogether, so the email has to be given again.
  t.extra = ",\"email\":\"e@x\",\"name\":\"N\",\"email_verified\":true,\"groups\":[\"g1\",\"g2\"]";
  auto s = p->handle_callback(callback_with(make_token(t, nullptr)));
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->user.name, "N");
  // A claim holding an array of strings becomes one role per element, in the same order.
  EXPECT_EQ(s->user.roles, (std::vector<std::string>{"g1", "g2"}));
  // email_verified is a declared claim and never an attribute.
  EXPECT_EQ(s->user.attributes, (std::map<std::string, std::string>{{"issuer", "https://idp.example"}}));
}

}  // namespace
}  // namespace verided::enterprise::sso
