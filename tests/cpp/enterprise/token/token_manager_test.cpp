/*
 * Drives the token manager through issuing, validating, refreshing and revoking the three kinds of
 * token, and checks the in-memory store by itself. Tokens without dots are looked up in the store,
 * while JWTs are judged by signature and claims, with the store consulted for revocation. Much of
 * the file therefore builds JWTs by hand, correctly signed but with unusual headers or payloads,
 * so that the rule under test is what decides. Small stores that fail or match loosely show what
 * the manager does itself. Later sections repeat the checks with RSA and EC keys and follow
 * revocation across different texts of one token.
 */
#include "enterprise/token/token_manager.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include <cctype>
#include <chrono>
#include <memory>

#include "core/base64.hpp"
#include "core/json/writer.hpp"
#include "crypto/hmac.hpp"
#include "enterprise/token/jwt_payload.hpp"

namespace verided::enterprise::token {
namespace {

using Status = TokenValidation::Status;

constexpr std::string_view kSecret = "an-hs256-secret-of-at-least-32-bytes";

// Dereferences the result of make(), so the secret must have at least 32 bytes. Tests that need a
// shorter one fill in a TokenConfig themselves.
TokenConfig hs256(std::string_view secret = kSecret) { return *TokenConfig::make(secret); }

// Issuer and audience stay unset, which lets a test see where an issuer in a validated token came
// from.
TokenClaims alice() {
  TokenClaims c;
  c.subject = "alice";
  c.scopes = {"read", "write"};
  c.custom.insert(core::SharedText("team"), core::Value::from_str("blue"));
  return c;
}

// Whole seconds, rounded down, because that is the unit the "iat" and "exp" claims are written in
// here.
std::int64_t now_secs() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
}

// JWTs use the URL alphabet without padding; a trailing "=" is refused by the manager, as the
// refusal cases show.
std::string b64(std::string_view s) {
  return core::base64::encode(s, core::base64::Alphabet::Url, core::base64::Padding::Without);
}
// The text must be valid base64url, as the decoded result is used unchecked.
std::string unb64(std::string_view s) { return *core::base64::decode_unpadded(s, core::base64::Alphabet::Url); }

// An HS256 token over any header and payload text, signed with the secret.
std::string sign_hs256_with(std::string_view secret, std::string_view header, std::string_view payload) {
  // The MAC covers the encoded header and payload with the dot between them, not the raw JSON. Any
  // change to either encoded part therefore invalidates it.
  std::string text = b64(header) + "." + b64(payload);
  return text + "." + b64(crypto::hmac(crypto::HmacHash::Sha256, secret, text));
}

// An HS256 token over any payload text, signed as the manager would.
std::string sign_hs256(std::string_view secret, std::string_view payload) {
  return sign_hs256_with(secret, R"({"alg":"HS256","typ":"JWT"})", payload);
}

// Splits at each dot and keeps empty parts, so "a..b" gives three pieces and a text without dots
// gives one. The final piece is added after the loop because no dot follows it.
std::vector<std::string> pieces(const std::string& jwt) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t dot = jwt.find('.'); dot != std::string::npos; dot = jwt.find('.', start)) {
    out.push_back(jwt.substr(start, dot - start));
    start = dot + 1;
  }
  out.push_back(jwt.substr(start));
  return out;
}

TEST(TokenConfigTest, DefaultsAndShortSecretsRefused) {
  TokenConfig c = hs256();
  EXPECT_EQ(c.algorithm, Algorithm::HS256);
  EXPECT_EQ(c.api_key_prefix, "verided_");
  EXPECT_EQ(c.default_ttl_secs, 3600);
  // RefreshUnderBothPolicies relies on this default of 7200 seconds when it measures an extended
  // expiry.
  EXPECT_EQ(c.refresh_ttl_secs, 7200);
  EXPECT_FALSE(c.issuer);
  EXPECT_EQ(c.rotation_policy, RotationPolicy::None);
  // A key shorter than the SHA-256 output can be searched for offline from one token.
  for (std::size_t length : {0u, 1u, 16u, 31u}) {
    auto refused = TokenConfig::make(std::string(length, 'k'));
    ASSERT_FALSE(refused) << length;
    EXPECT_EQ(refused.error().message(), "Token error: HS256 requires a secret of at least 32 bytes (the size of "
                                         "its SHA-256 output), got " + std::to_string(length));
  }
  // The first accepted length. Together with the refusal at 31 it fixes the limit at exactly 32
  // bytes.
  EXPECT_TRUE(TokenConfig::make(std::string(32, 'k')));
  EXPECT_EQ(parse_rotation_policy("on_refresh"), RotationPolicy::OnRefresh);
  EXPECT_EQ(token_type_text(TokenType::ApiKey), "api_key");
}

TEST(TokenManagerTest, NoMacUnderAShortKey) {
  // Configurations assembled by hand, past the constructor's refusal.
  for (std::string_view secret : {std::string_view(), std::string_view("short")}) {
    TokenConfig config;
    config.secret = auth::SecretBytes(secret);
    TokenManager m{std::move(config)};
    EXPECT_EQ(m.create_jwt(alice(), {}).error().message(),
              "Token error: HS256 requires a secret of at least 32 bytes (the size of its SHA-256 output), got " +
                  std::to_string(secret.size()));
    // The refusal comes before anything is stored, so a failed call leaves no record behind.
    EXPECT_TRUE(m.store()->list_active().empty());
    // This token is signed with the same short secret, so its MAC matches. It is turned down for
    // the key's length alone, which means validation checks the length as well and does not count
    // on the constructor.
    const auto v = m.validate(sign_hs256(secret, R"({"sub":"forged","iat":1,"exp":9999999999})"));
    EXPECT_EQ(v.status, Status::Invalid);
    EXPECT_EQ(v.reason, "HS256 secret is not configured");
  }
}

TEST(TokenManagerTest, OpaqueAndApiKeyShapes) {
  TokenManager m(hs256());
  auto opaque = m.create_opaque(alice(), {});
  ASSERT_TRUE(opaque);
  // 32 random-looking bytes would take this many hex digits: 64 characters at four bits each carry
  // 256 bits.
  EXPECT_EQ(opaque->value.size(), 64u);
  EXPECT_EQ(opaque->value.find_first_not_of("0123456789abcdef"), std::string::npos);
  auto key = m.create_api_key(alice(), {});
  ASSERT_TRUE(key);
  // Eight characters of prefix, "verided_", and 64 more after it.
  EXPECT_EQ(key->value.size(), 72u);
  EXPECT_TRUE(key->value.starts_with("verided_"));
  EXPECT_EQ(key->token_type, TokenType::ApiKey);
  auto v = m.validate(key->value);
  ASSERT_EQ(v.status, Status::Valid);
  EXPECT_EQ(v.claims.subject, "alice");
  // A stored token has no jti at all. This differs from a JWT without one, for which validation
  // reports an empty string.
  EXPECT_FALSE(v.jti);
  EXPECT_EQ(v.exp, *v.exp);
  // The tolerance of one second covers the rounding of the two times to whole seconds.
  EXPECT_NEAR(static_cast<double>(*v.exp - v.iat), 3600.0, 1.0);
  EXPECT_EQ(m.store()->list_active().size(), 2u);
}

TEST(TokenManagerTest, DottedPrefixRefusesOnlyApiKeys) {
  // Validation takes a dot as the sign of a JWT, so an API key with a dotted prefix would never be
  // looked up in the store. The prefix is checked when a key is created, which is why the other
  // two kinds can still be issued under this configuration.
  TokenManager m(hs256().with_api_key_prefix("bad.prefix_"));
  auto key = m.create_api_key(alice(), {});
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(),
            "Token error: invalid api_key_prefix: must not contain '.' (would mis-route to the JWT branch)");
  EXPECT_TRUE(m.create_opaque(alice(), {}));
  EXPECT_TRUE(m.create_jwt(alice(), {}));
  EXPECT_TRUE(m.store()->list_active().size() == 2u);
}

TEST(TokenManagerTest, ExpiryOptions) {
  TokenManager m(hs256());
  // With both options given, the absolute expiry wins: the token ends 100000 seconds from now and
  // not after 10.
  IssueOptions both{.ttl_secs = 10, .exp = now_secs() + 100000};
  auto t = m.create_opaque(alice(), both);
  ASSERT_TRUE(t);
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(*t->expires_at).time_since_epoch().count(), *both.exp);

  // A negative lifetime is accepted and yields a token that has already expired, a handy way to
  // get one without waiting.
  auto born_expired = m.create_opaque(alice(), {.ttl_secs = -5});
  ASSERT_TRUE(born_expired);
  EXPECT_EQ(m.validate(born_expired->value).status, Status::Expired);

  // About 9.2e15 seconds. In nanoseconds that is about 9.2e24, far past the 64-bit limit of about
  // 9.2e18, so it must be refused before it can wrap round to a wrong date.
  auto huge = m.create_opaque(alice(), {.ttl_secs = std::int64_t{9'223'372'036'854'775}});
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message(), "Token error: token expiry overflow: ttl too large");
  // An absolute expiry that cannot be represented has its own message, which quotes the timestamp.
  auto far = m.create_jwt(alice(), {.exp = std::numeric_limits<std::int64_t>::max()});
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message(), "Token error: invalid exp timestamp: 9223372036854775807");
}

// Compares the payload as text, which pins the order of the fields, the null written for a missing
// audience and the place of the configured issuer.
TEST(TokenManagerTest, Hs256PayloadForm) {
  TokenManager m(hs256().with_issuer("issuer-x"));
  auto jwt = m.create_jwt(alice(), {});
  ASSERT_TRUE(jwt);
  const auto p = pieces(jwt->value);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(unb64(p[0]), R"({"alg":"HS256","typ":"JWT"})");
  // 32 MAC bytes are 256 bits; at six bits a character that takes 43 characters without padding.
  EXPECT_EQ(p[2].size(), 43u);
  const std::string payload = unb64(p[1]);
  auto read = read_jwt_payload(payload);
  ASSERT_TRUE(read);
  // The jti and the two times change from run to run, so they are read back from the payload; the
  // rest is written out literally.
  const std::string expected = R"({"jti":")" + read->jti + R"(","sub":"alice","iss":"issuer-x","aud":null,)" +
                               R"("scopes":["read","write"],"custom":{"team":"blue"},"iat":)" +
                               std::to_string(read->iat) + R"(,"exp":)" + std::to_string(*read->exp) + "}";
  EXPECT_EQ(payload, expected);
  // The length of a UUID in its usual text form with hyphens.
  EXPECT_EQ(read->jti.size(), 36u);
  EXPECT_FALSE(jwt->claims.issuer) << "the configured issuer is not copied into the record";

  auto v = m.validate(jwt->value);
  ASSERT_EQ(v.status, Status::Valid);
  // The issuer returns through validation because it is read from the signed payload, not from the
  // stored record.
  EXPECT_EQ(v.claims.issuer, "issuer-x");
  EXPECT_EQ(v.claims.scopes, alice().scopes);
  EXPECT_EQ(v.jti, read->jti);
}

// A JWT payload is JSON, which holds UTF-8 text only: claims of other bytes are refused
// rather than signed into a token that never validates.
TEST(TokenManagerTest, ClaimsThatAreNotUtf8AreRefused) {
  const TokenManager m(hs256());
  // The byte 0xFF cannot occur anywhere in UTF-8 text.
  const std::string bad = "al\xffice";
  // Puts the bad byte in one place per pass: subject, issuer, audience, a scope, and last the key
  // of a custom claim.
  for (int which = 0; which < 5; ++which) {
    TokenClaims c = alice();
    if (which == 0) c.subject = bad;
    if (which == 1) c.issuer = bad;
    if (which == 2) c.audience = bad;
    if (which == 3) c.scopes.push_back(bad);
    if (which == 4) c.custom.insert(core::SharedText(bad), core::Value::from_str("v"));
    auto jwt = m.create_jwt(c, {});
    ASSERT_FALSE(jwt) << which;
    EXPECT_EQ(jwt.error().message(), "Token error: failed to serialize JWT payload: claims are not valid UTF-8 text") << which;
  }
  EXPECT_TRUE(m.list_active().empty());
  TokenClaims accented = alice();
  // These two bytes are valid UTF-8 for one accented letter. Text outside ASCII is fine, and the
  // claims come back equal after the round trip.
  accented.subject = "zo\xc3\xab";
  auto jwt = m.create_jwt(accented, {});
  ASSERT_TRUE(jwt);
  EXPECT_EQ(m.validate(jwt->value).claims, accented);
}

TEST(TokenManagerTest, Hs256Refusals) {
  const std::string secret(kSecret);
  TokenManager m(hs256(secret));
  auto jwt = m.create_jwt(alice(), {});
  ASSERT_TRUE(jwt);
  auto p = pieces(jwt->value);
  // Another payload under the original signature: it decodes well, but the MAC no longer fits.
  const std::string altered = p[0] + "." + b64(R"({"sub":"mallory","iat":1})") + "." + p[2];
  // Pairs of token and expected reason. A wrong MAC of 31 bytes and one of 32 give the same
  // answer, while bad base64 has its own. Columns count from one: the closing brace of {"sub":"a"}
  // is the 11th character, where the missing "iat" is noticed. An absent "exp" and a null one are
  // treated alike. The last token has no dot, so it goes to the store lookup.
  const std::pair<std::string, std::string> cases[] = {
      {"", "empty token"},
      {jwt->value + ".x", "malformed JWT: expected 3 parts"},
      {"a.b", "malformed JWT: expected 3 parts"},
      {altered, "invalid signature"},
      {p[0] + "." + p[1] + "." + p[2] + "=", "invalid signature encoding"},
      {p[0] + "." + p[1] + "." + b64(std::string(31, 'x')), "invalid signature"},
      {p[0] + "." + p[1] + "." + b64(std::string(32, 'x')), "invalid signature"},
      {sign_hs256(secret, R"({"sub":"a"})"), "invalid payload JSON: missing field `iat` at line 1 column 11"},
      {sign_hs256(secret, R"({"sub":"a","iat":1,"sub":"b"})"),
       "invalid payload JSON: duplicate field `sub` at line 1 column 24"},
      {sign_hs256(secret, R"({"sub":"a","iat":1,"aud":["x"]})"), ""},
      {sign_hs256(secret, R"({"sub":"svc","iat":5})"), "token has no exp claim"},
      {sign_hs256(secret, R"({"sub":"svc","iat":5,"exp":null})"), "token has no exp claim"},
      // An extension the verifier does not implement must not be ignored, nor a header it cannot read.
      {sign_hs256_with(secret, R"({"alg":"HS256","crit":["b64"],"b64":false})", R"({"sub":"a","iat":1,"exp":9999999999})"),
       "invalid header: the crit header names an extension this verifier does not understand"},
      {sign_hs256_with(secret, R"({"alg":"HS256","crit":["exp"]})", R"({"sub":"a","iat":1,"exp":9999999999})"),
       "invalid header: the crit header names a parameter the header does not carry"},
      {sign_hs256_with(secret, "not json", R"({"sub":"a","iat":1,"exp":9999999999})"),
       "invalid header: not a JSON object"},
      // The MAC verifies, but the header asks for another reading of the token.
      {sign_hs256_with(secret, R"({"alg":"none"})", R"({"sub":"a","iat":1,"exp":9999999999})"),
       "invalid header: alg is not the configured HS256"},
      {sign_hs256_with(secret, R"({"typ":"JWT"})", R"({"sub":"a","iat":1,"exp":9999999999})"),
       "invalid header: alg is not the configured HS256"},
      {sign_hs256_with(secret, R"({"alg":"RS256"})", R"({"sub":"a","iat":1,"exp":9999999999})"),
       "invalid header: alg is not the configured HS256"},
      {sign_hs256_with(secret, R"({"alg":"hs256"})", R"({"sub":"a","iat":1,"exp":9999999999})"),
       "invalid header: alg is not the configured HS256"},
      {sign_hs256_with(secret, R"({"alg":["HS256"]})", R"({"sub":"a","iat":1,"exp":9999999999})"),
       "invalid header: alg is not the configured HS256"},
      {"neverissued", "token not found"},
  };
  for (const auto& [token, reason] : cases) {
    auto v = m.validate(token);
    EXPECT_EQ(v.status, Status::Invalid) << token;
    // An empty reason marks the row whose audience is an array; for that one just the beginning of
    // the message is checked.
    if (!reason.empty()) EXPECT_EQ(v.reason, reason) << token;
    else EXPECT_TRUE(v.reason.starts_with("invalid payload JSON: invalid type")) << v.reason;
  }
  // Non-canonical trailing bits: the last character of a 32-byte signature carries 4 bits.
  std::string loose = p[2];
  const char last = loose.back();
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // 43 characters hold 258 bits, two more than the signature, so the last character's index is a
  // multiple of four. Setting its lowest bit always changes it, as from "A" (0) to "B" (1), while
  // the 32 bytes stay the same. Refusing this keeps one signature from having several spellings.
  loose.back() = alphabet[alphabet.find(last) | 1];
  ASSERT_NE(loose.back(), last);
  EXPECT_EQ(m.validate(p[0] + "." + p[1] + "." + loose).reason, "invalid signature encoding");
}

TEST(TokenManagerTest, Hs256StatelessAndExpiry) {
  const std::string secret = "another-hs256-secret-of-32-bytes";
  TokenManager m(hs256(secret));
  // This token was never issued by the manager or put in its store. A good signature and a future
  // expiry are enough.
  const std::string stateless = sign_hs256(secret, R"({"sub":"svc","iat":5,"exp":9999999999})");
  auto no_jti = m.validate(stateless);
  ASSERT_EQ(no_jti.status, Status::Valid) << no_jti.reason;
  EXPECT_EQ(no_jti.exp, 9999999999);
  // A JWT without a jti reports an empty string, not an absent value.
  EXPECT_EQ(no_jti.jti, "");
  EXPECT_EQ(m.validate(sign_hs256_with(secret, R"({"alg":"HS256","crit":null})", R"({"sub":"a","iat":1,"exp":9999999999})")).reason,
            "invalid header: the crit header is not an array of names");
  // One second ahead leaves the token valid while the check runs. Two seconds in the past is
  // clearly expired, since HS256 allows no leeway.
  const std::string this_second =
      sign_hs256(secret, R"({"sub":"svc","iat":5,"exp":)" + std::to_string(now_secs() + 1) + "}");
  EXPECT_EQ(m.validate(this_second).status, Status::Valid);
  const std::string past = sign_hs256(secret, R"({"sub":"svc","iat":5,"exp":)" + std::to_string(now_secs() - 2) + "}");
  EXPECT_EQ(m.validate(past).status, Status::Expired);
  // Revocation wins over every other outcome.
  ASSERT_TRUE(m.revoke(past));
  EXPECT_EQ(m.validate(past).status, Status::Revoked);
  // This text is not even a readable JWT, yet it can be revoked and reports Revoked, so the
  // revocation lookup runs before the parsing.
  ASSERT_TRUE(m.revoke("a.b.c"));
  EXPECT_EQ(m.validate("a.b.c").status, Status::Revoked);
}

TEST(TokenManagerTest, ExpiredOpaqueIsExpiredNotUnknown) {
  TokenManager m(hs256());
  auto t = m.create_opaque(alice(), {.exp = now_secs() - 10});
  ASSERT_TRUE(t);
  // An expired record is hidden from the active list at once but stays in the store until cleanup.
  // That is why validation can still answer Expired; after cleanup the same value is simply
  // unknown.
  EXPECT_TRUE(m.store()->list_active().empty());
  EXPECT_EQ(m.validate(t->value).status, Status::Expired);
  EXPECT_EQ(m.store()->cleanup_expired(), 1u);
  EXPECT_EQ(m.validate(t->value).reason, "token not found");
}

TEST(TokenManagerTest, RefreshUnderBothPolicies) {
  // The default policy, None, extends a stored token in place: the value and creation time stay,
  // and the expiry moves.
  TokenManager extend(hs256());
  auto key = extend.create_api_key(alice(), {.ttl_secs = 60});
  ASSERT_TRUE(key);
  auto extended = extend.refresh(key->value);
  ASSERT_TRUE(extended);
  EXPECT_EQ(extended->value, key->value);
  // The key was issued for 60 seconds. After the refresh its expiry lies about 7200 seconds after
  // creation, so the refresh lifetime replaces the original one.
  EXPECT_EQ(extended->created_at, key->created_at);
  EXPECT_NEAR(std::chrono::duration_cast<std::chrono::duration<double>>(*extended->expires_at - key->created_at).count(),
              7200.0, 2.0);
  // The new expiry must also reach the store, because validation reads it from there and not from
  // the returned copy.
  EXPECT_EQ(extend.store()->get(key->value)->expires_at, extended->expires_at);

  auto jwt = extend.create_jwt(alice(), {});
  auto refused = extend.refresh(jwt->value);
  ASSERT_FALSE(refused);
  // The first of the error's texts is the bare message, without the "Token error: " that message()
  // puts in front.
  EXPECT_EQ(refused.error().texts()[0],
            "cannot extend a JWT's TTL in place under rotation_policy \"none\": a JWT's expiry lives inside the "
            "signed payload, so the returned token would still validate as Expired. Set rotation_policy to "
            "\"on_refresh\" to refresh JWTs.");

  TokenConfig rotating_config = hs256();
  rotating_config.rotation_policy = RotationPolicy::OnRefresh;
  TokenManager rotate(std::move(rotating_config));
  auto old_key = rotate.create_api_key(alice(), {});
  auto fresh = rotate.refresh(old_key->value);
  ASSERT_TRUE(fresh);
  // Rotation issues a new value of the same kind and revokes the old one, so a second refresh with
  // the old value is refused.
  EXPECT_NE(fresh->value, old_key->value);
  EXPECT_EQ(fresh->token_type, TokenType::ApiKey);
  EXPECT_EQ(rotate.validate(old_key->value).status, Status::Revoked);
  EXPECT_EQ(rotate.refresh(old_key->value).error().message(), "Token error: cannot refresh a revoked token");

  auto old_jwt = rotate.create_jwt(alice(), {});
  auto new_jwt = rotate.refresh(old_jwt->value);
  ASSERT_TRUE(new_jwt);
  // The old payload is decoded directly, because validating the old token would now report
  // Revoked.
  auto v_old = read_jwt_payload(unb64(pieces(old_jwt->value)[1]));
  auto v_new = rotate.validate(new_jwt->value);
  ASSERT_EQ(v_new.status, Status::Valid);
  // A new jti is essential: revocation follows the jti, so reusing the old one would make the new
  // token revoked from birth.
  EXPECT_NE(v_new.jti, v_old->jti);
  EXPECT_EQ(v_new.claims.subject, "alice");

  EXPECT_EQ(rotate.refresh("missing").error().message(), "Token error: token not found for refresh");
}

TEST(TokenManagerTest, ExpiredStoredTokensCannotBeRefreshed) {
  // The two rules hold whether a refresh extends or rotates. Once the expired token is also
  // revoked, the revocation is the reason given.
  for (RotationPolicy policy : {RotationPolicy::None, RotationPolicy::OnRefresh}) {
    TokenConfig config = hs256();
    config.rotation_policy = policy;
    TokenManager m(std::move(config));
    auto t = m.create_opaque(alice(), {.ttl_secs = -1});
    auto r = m.refresh(t->value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Token error: cannot refresh an expired token");
    ASSERT_TRUE(m.revoke(t->value));
    EXPECT_EQ(m.refresh(t->value).error().message(), "Token error: cannot refresh a revoked token");
  }
}

// A store whose writes fail, to show how the manager words store failures.
class FailingStore final : public TokenStore {
 public:
  // Each write fails with the same error, while the reads answer normally, so a call gets as far
  // as its write and the failure comes from there.
  Result<void, EnterpriseError> store(const TokenRecord&) override { return fail(); }
  // Returns whatever record the test has placed in the store, whatever value is asked for.
  std::optional<TokenRecord> get(std::string_view) override { return record; }
  Result<void, EnterpriseError> revoke(std::string_view) override { return fail(); }
  bool is_revoked(std::string_view) override { return false; }
  std::vector<TokenRecord> list_active() override { return {}; }
  std::size_t cleanup_expired() override { return 0; }
  Result<void, EnterpriseError> update_expiry(std::string_view, std::optional<Instant>) override { return fail(); }
  static Result<void, EnterpriseError> fail() { return std::unexpected(EnterpriseError::token_store("down")); }
  std::optional<TokenRecord> record;
};

TEST(TokenManagerTest, StoreFailuresAreWrapped) {
  auto store = std::make_shared<FailingStore>();
  TokenManager m(hs256(), store);
  // The manager's message wraps the store's: its own prefix, then the step that failed, then the
  // store's text in full.
  EXPECT_EQ(m.create_opaque(alice(), {}).error().message(),
            "Token error: failed to store opaque token: Token store error: down");
  EXPECT_EQ(m.create_api_key(alice(), {}).error().message(),
            "Token error: failed to store API key: Token store error: down");
  EXPECT_EQ(m.create_jwt(alice(), {}).error().message(),
            "Token error: failed to store JWT token: Token store error: down");
  // The record has no expiry and is not revoked, so refresh passes its checks and reaches
  // update_expiry, the call meant to fail.
  store->record = TokenRecord{"abc", TokenType::Opaque, alice(), {}, std::nullopt};
  EXPECT_EQ(m.refresh("abc").error().message(), "Token error: failed to update expiry: Token store error: down");
  EXPECT_EQ(m.revoke("abc").error().message(), "Token error: failed to revoke token: Token store error: down");
}

TEST(InMemoryTokenStoreTest, RevokedValuesSurviveCleanup) {
  InMemoryTokenStore store;
  // Cast to nanoseconds because the clock's own resolution may be coarser than that of the
  // record's time fields.
  const auto past = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) -
                    std::chrono::seconds(5);
  ASSERT_TRUE(store.store({"old", TokenType::Opaque, alice(), past, past}));
  // Without an expiry the record never counts as expired, so cleanup leaves it alone.
  ASSERT_TRUE(store.store({"live", TokenType::Opaque, alice(), past, std::nullopt}));
  ASSERT_TRUE(store.revoke("old"));
  EXPECT_EQ(store.cleanup_expired(), 1u);
  // Cleanup drops the expired record but keeps the revocation, so the value does not turn from
  // revoked into unknown.
  EXPECT_TRUE(store.is_revoked("old"));
  ASSERT_EQ(store.list_active().size(), 1u);
  EXPECT_EQ(store.update_expiry("gone", std::nullopt).error().message(),
            "Token store error: token not found for expiry update");
}

// The index finds each record after records before it were removed, and the first of two
// records with one value.
TEST(InMemoryTokenStoreTest, LooksRecordsUpByDigest) {
  InMemoryTokenStore store;
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // Expired and stored first, so its removal by cleanup leaves a gap ahead of the other records,
  // whose index entries must still lead to them.
  ASSERT_TRUE(store.store({"a", TokenType::Opaque, alice(), now, now - std::chrono::seconds(5)}));
  ASSERT_TRUE(store.store({"b", TokenType::Opaque, alice(), now, std::nullopt}));
  ASSERT_TRUE(store.store({"c", TokenType::ApiKey, alice(), now, std::nullopt}));
  // Storing a value again succeeds without replacing the first record. The kinds differ so that
  // get() shows which one it found.
  ASSERT_TRUE(store.store({"c", TokenType::Opaque, alice(), now, std::nullopt}));
  EXPECT_EQ(store.get("c")->token_type, TokenType::ApiKey);
  // Lookup is exact: a different letter case or an empty value finds nothing.
  EXPECT_FALSE(store.get("C"));
  EXPECT_FALSE(store.get(""));
  EXPECT_EQ(store.cleanup_expired(), 1u);
  EXPECT_FALSE(store.get("a"));
  ASSERT_TRUE(store.get("b"));
  // The earlier of the two "c" records is still the one found after the cleanup.
  EXPECT_EQ(store.get("c")->token_type, TokenType::ApiKey);
  ASSERT_TRUE(store.update_expiry("b", now + std::chrono::seconds(60)));
  EXPECT_EQ(store.get("b")->expires_at, now + std::chrono::seconds(60));
}

// A store that matches without regard to case, as a database collation may.
class CaseBlindStore final : public TokenStore {
 public:
  Result<void, EnterpriseError> store(const TokenRecord& r) override { return inner_.store(r); }
  // Lower-cases just the lookup. Issued values are lower-case hex, so a request in upper case
  // finds the record too; the other operations pass straight through.
  std::optional<TokenRecord> get(std::string_view value) override {
    std::string lower(value);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return inner_.get(lower);
  }
  Result<void, EnterpriseError> revoke(std::string_view v) override { return inner_.revoke(v); }
  bool is_revoked(std::string_view v) override { return inner_.is_revoked(v); }
  std::vector<TokenRecord> list_active() override { return inner_.list_active(); }
  std::size_t cleanup_expired() override { return inner_.cleanup_expired(); }
  Result<void, EnterpriseError> update_expiry(std::string_view v, std::optional<Instant> at) override {
    return inner_.update_expiry(v, at);
  }

 private:
  InMemoryTokenStore inner_;
};

TEST(TokenManagerTest, StoredTokensAreFoundByTheStoreAndComparedExactly) {
  TokenManager m(hs256(), std::make_shared<CaseBlindStore>());
  auto t = m.create_opaque(alice(), {});
  ASSERT_TRUE(t);
  EXPECT_EQ(m.validate(t->value).status, Status::Valid);
  std::string upper = t->value;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Guards the test itself: a value made of digits alone would be unchanged by upper-casing and
  // prove nothing.
  ASSERT_NE(upper, t->value);
  // The store does return a record here, so the refusal shows that the manager compares the
  // record's value with the token presented.
  EXPECT_EQ(m.validate(upper).reason, "token not found");
  EXPECT_EQ(m.validate(std::string(64, 'f')).reason, "token not found");
}

// "nbf" and "iat" are judged as "exp" is: with no leeway under HS256.
TEST(TokenManagerTest, Hs256TimeClaims) {
  TokenManager m(hs256());
  const std::int64_t now = now_secs();
  // Builds a token that expires in ten minutes. The extra text goes in right after the expiry and
  // so must start with a comma; doubled braces are fmt's way to write a literal brace.
  const auto token = [&](std::string_view more, std::int64_t iat) {
    return sign_hs256(kSecret, fmt::format(R"({{"sub":"a","iat":{},"exp":{}{}}})", iat, now + 600, more));
  };
  EXPECT_EQ(m.validate(token("", now)).status, Status::Valid);
  EXPECT_EQ(m.validate(token(fmt::format(R"(,"nbf":{})", now - 5), now)).status, Status::Valid);
  EXPECT_EQ(m.validate(token(fmt::format(R"(,"nbf":{})", now + 86400), now)).reason, "the token is not yet valid");
  // Thirty seconds ahead is already refused here, whereas the ES256 test further down accepts an
  // expiry thirty seconds past.
  EXPECT_EQ(m.validate(token(fmt::format(R"(,"nbf":{})", now + 30), now)).reason, "the token is not yet valid");
  EXPECT_EQ(m.validate(token("", now + 30)).reason, "the token was issued in the future");
  // A time claim of the wrong type is a payload error, not a claim to be skipped.
  EXPECT_TRUE(m.validate(token(R"(,"nbf":"soon")", now)).reason.starts_with("invalid payload JSON: "));
}

// --- RS256 and ES256 ---

struct PemPair {
  std::string private_pem;
  std::string public_pem;
};

// Takes ownership of the key and releases it after writing both halves as PEM, so callers can pass
// a newly generated key straight in.
PemPair make_keys(EVP_PKEY* key) {
  BIO* priv = BIO_new(BIO_s_mem());
  BIO* pub = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(priv, key, nullptr, nullptr, 0, nullptr, nullptr);
  PEM_write_bio_PUBKEY(pub, key);
  char* data = nullptr;
  PemPair out;
  long len = BIO_get_mem_data(priv, &data);
  // The data pointer refers to the BIO's own buffer, so the text is copied before the BIO is
  // freed.
  out.private_pem.assign(data, static_cast<std::size_t>(len));
  len = BIO_get_mem_data(pub, &data);
  out.public_pem.assign(data, static_cast<std::size_t>(len));
  BIO_free(priv);
  BIO_free(pub);
  EVP_PKEY_free(key);
  return out;
}

// The bit count travels as a variadic argument that OpenSSL reads as a size_t, so passing the
// unsigned value without the cast would be undefined behaviour.
PemPair rsa_keys(unsigned bits) { return make_keys(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits))); }
PemPair ec_keys(const char* curve) { return make_keys(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve)); }

TEST(AsymmetricTokenTest, KeyChecks) {
  const PemPair small = rsa_keys(1024);
  EXPECT_EQ(check_rs256_public_key(small.public_pem).error().message(),
            "Token error: invalid key material: RSA key 1024 bits below 2048-bit floor");
  const PemPair rsa = rsa_keys(2048);
  EXPECT_TRUE(check_rs256_public_key(rsa.public_pem));
  // An EC key given to the RS256 check fails as unreadable PEM, whereas an RSA key given to the
  // ES256 check gets the P-256 message. The wording depends on the check.
  EXPECT_EQ(check_rs256_public_key(ec_keys("P-256").public_pem).error().message(),
            "Token error: invalid key material: PEM parse failed");
  const std::string es_refusal = "Token error: invalid key material: ES256 requires a P-256 key";
  EXPECT_EQ(check_es256_public_key(ec_keys("P-384").public_pem).error().message(), es_refusal);
  EXPECT_EQ(check_es256_public_key(rsa.public_pem).error().message(), es_refusal);
  EXPECT_TRUE(check_es256_public_key(ec_keys("P-256").public_pem));
  EXPECT_EQ(TokenConfig::from_jwks(R"({"keys":[]})", Algorithm::RS256).error().message(),
            "Token error: JWKS contains no keys");
  // The key set is empty here as well, yet the algorithm is what gets reported, so that check
  // comes first.
  EXPECT_EQ(TokenConfig::from_jwks(R"({"keys":[]})", Algorithm::HS256).error().message(),
            "Token error: JWKS verification requires algorithm RS256 or ES256");
  EXPECT_EQ(TokenConfig::from_jwks("nope", Algorithm::ES256).error().message(),
            "Token error: JWKS error: failed to parse JWKS JSON");
}

TEST(AsymmetricTokenTest, SignAndVerifyBothAlgorithms) {
  const PemPair rsa = rsa_keys(2048);
  const PemPair ec = ec_keys("P-256");
  // The unopened results are kept in the table, so a configuration that fails is reported by the
  // assertions in the loop.
  const std::tuple<const char*, Result<TokenConfig, EnterpriseError>, Result<TokenConfig, EnterpriseError>> cases[] = {
      {"RS256", TokenConfig::rs256_signing(rsa.private_pem, rsa.public_pem), TokenConfig::rs256_verify_only(rsa.public_pem)},
      {"ES256", TokenConfig::es256_signing(ec.private_pem, ec.public_pem), TokenConfig::es256_verify_only(ec.public_pem)},
  };
  for (const auto& [alg, signing, verifying] : cases) {
    ASSERT_TRUE(signing) << signing.error().message();
    ASSERT_TRUE(verifying);
    TokenManager signer(*signing);
    auto jwt = signer.create_jwt(alice(), {});
    ASSERT_TRUE(jwt) << jwt.error().message();
    // Here "typ" comes before "alg", the reverse of the header the manager writes for HS256.
    EXPECT_EQ(unb64(pieces(jwt->value)[0]), std::string(R"({"typ":"JWT","alg":")") + alg + "\"}");
    auto v = signer.validate(jwt->value);
    ASSERT_EQ(v.status, Status::Valid) << v.reason;
    EXPECT_EQ(v.claims.subject, "alice");
    // This manager has a store of its own that never saw the token, so the public key is all it
    // needs to accept it.
    TokenManager verifier(*verifying);
    EXPECT_EQ(verifier.validate(jwt->value).status, Status::Valid);
    EXPECT_EQ(verifier.create_jwt(alice(), {}).error().message(),
              "Token error: cannot sign: asymmetric config is verify-only (no signing key)");
    // Opaque tokens and API keys are stored and not signed, so a verify-only configuration can
    // still issue them.
    EXPECT_TRUE(verifier.create_opaque(alice(), {}));
    EXPECT_TRUE(verifier.create_api_key(alice(), {}));
    // An HS256 token is refused under an asymmetric configuration, whatever its header claims.
    EXPECT_EQ(verifier.validate(sign_hs256(kSecret, R"({"sub":"a","iat":1,"exp":9999999999})")).reason,
              "asymmetric JWT verification failed");
  }
}

TEST(AsymmetricTokenTest, ValidationRules) {
  const PemPair ec = ec_keys("P-256");
  TokenConfig config = *TokenConfig::es256_signing(ec.private_pem, ec.public_pem);
  TokenManager m(config);
  const auto payload_with = [](std::string extra) { return R"({"sub":"a","iat":1)" + extra + "}"; };
  // A token signed by the manager's own key over any payload.
  const auto sign = [&](const std::string& payload) {
    std::string text = b64(R"({"typ":"JWT","alg":"ES256"})") + "." + b64(payload);
    crypto::jws::SignKey key;
    // The key is borrowed from the configuration, which therefore has to outlive each call of this
    // lambda.
    key.key = &*config.signing_key;
    return text + "." + b64(*crypto::jws::sign(crypto::jws::Alg::ES256, key, text));
  };
  // A token without an expiry fails with the general reason, unlike HS256, which names the missing
  // claim.
  EXPECT_EQ(m.validate(sign(payload_with(""))).reason, "asymmetric JWT verification failed");
  // Asymmetric validation allows some leeway: an expiry 30 seconds past is still accepted, and one
  // 61 seconds past is not.
  EXPECT_EQ(m.validate(sign(payload_with(",\"exp\":" + std::to_string(now_secs() - 30)))).status, Status::Valid);
  EXPECT_EQ(m.validate(sign(payload_with(",\"exp\":" + std::to_string(now_secs() - 61)))).status, Status::Expired);

  // Works on a copy with an issuer added. The keys are the same, so tokens from the lambda above
  // still verify.
  TokenManager with_issuer(TokenConfig(config).with_issuer("me"));
  const std::string exp = ",\"exp\":" + std::to_string(now_secs() + 100);
  // Once an issuer is configured, a token without one is refused just like a token with the wrong
  // one.
  EXPECT_EQ(with_issuer.validate(sign(payload_with(exp))).reason, "asymmetric JWT verification failed");
  EXPECT_EQ(with_issuer.validate(sign(payload_with(exp + ",\"iss\":\"other\""))).reason,
            "asymmetric JWT verification failed");
  EXPECT_EQ(with_issuer.validate(sign(payload_with(exp + ",\"iss\":\"me\""))).status, Status::Valid);
  // This token is both expired and without an issuer. Expired is the answer, so a caller can tell
  // that a new token is what is needed.
  EXPECT_EQ(with_issuer.validate(sign(payload_with(",\"exp\":" + std::to_string(now_secs() - 61)))).status,
            Status::Expired);
}

TEST(AsymmetricTokenTest, KeySetSelection) {
  const PemPair rsa = rsa_keys(2048);
  TokenConfig signing = *TokenConfig::rs256_signing(rsa.private_pem, rsa.public_pem);
  // The JWK of the public key: modulus and exponent in base64url.
  EVP_PKEY* pub = nullptr;
  {
    // The BIO reads the string's memory in place, so the PEM text must stay alive until the key
    // has been parsed.
    BIO* bio = BIO_new_mem_buf(rsa.public_pem.data(), static_cast<int>(rsa.public_pem.size()));
    pub = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  }
  // Starting from null makes OpenSSL allocate the numbers, so both have to be freed once they are
  // encoded.
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  EVP_PKEY_get_bn_param(pub, "n", &n);
  EVP_PKEY_get_bn_param(pub, "e", &e);
  // Writes the number big-endian in as few bytes as it needs, with no leading zero byte, as a JWK
  // expects.
  const auto bn = [](BIGNUM* b) {
    std::string out(static_cast<std::size_t>(BN_num_bytes(b)), '\0');
    BN_bn2bin(b, reinterpret_cast<unsigned char*>(out.data()));
    return b64(out);
  };
  const std::string jwk_body = R"("kty":"RSA","n":")" + bn(n) + R"(","e":")" + bn(e) + "\"";
  BN_free(n);
  BN_free(e);
  EVP_PKEY_free(pub);
  // Both entries carry the same key and differ in "kid" and "use". A refusal of "enc" can thus
  // come from its use alone, not from a signature that fails.
  auto jwks = TokenConfig::from_jwks(R"({"keys":[{"kid":"k1",)" + jwk_body + R"(},{"kid":"enc","use":"enc",)" +
                                         jwk_body + "}]}",
                                     Algorithm::RS256);
  ASSERT_TRUE(jwks) << jwks.error().message();
  TokenManager verifier(*jwks);
  // Varies the header while the signature stays correct, so the outcome depends on how the key is
  // selected.
  const auto sign_with_header = [&](const std::string& header) {
    std::string text = b64(header) + "." + b64(R"({"sub":"a","iat":1,"exp":)" + std::to_string(now_secs() + 100) + "}");
    crypto::jws::SignKey key;
    key.key = &*signing.signing_key;
    return text + "." + b64(*crypto::jws::sign(crypto::jws::Alg::RS256, key, text));
  };
  EXPECT_EQ(verifier.validate(sign_with_header(R"({"typ":"JWT","alg":"RS256","kid":"k1"})")).status, Status::Valid);
  // The set is not searched for a key that happens to fit: without a kid the token is refused,
  // even though "k1" would verify it.
  EXPECT_EQ(verifier.validate(sign_with_header(R"({"typ":"JWT","alg":"RS256"})")).reason,
            "token header has no 'kid'; cannot select a JWKS verification key");
  EXPECT_EQ(verifier.validate(sign_with_header(R"({"typ":"JWT","alg":"RS256","kid":"zz"})")).reason,
            "no JWKS key matches kid 'zz' (key rotation? re-fetch the JWKS and retry)");
  EXPECT_EQ(verifier.validate(sign_with_header(R"({"typ":"JWT","alg":"RS256","kid":"enc"})")).reason,
            "JWKS error: JWKS key selected by kid is not marked for signature use ('use' != 'sig')");
  EXPECT_EQ(verifier.validate("x.y").reason, "token header parse failed");
}

// --- revocation does not follow the token's text ---

// The second valid ES256 signature of the same text: s replaced by n - s, n the order of P-256.
std::string malleate_es256(const std::string& jwt) {
  const auto p = pieces(jwt);
  std::string sig = unb64(p[2]);
  EXPECT_EQ(sig.size(), 64u);
  BIGNUM* order = nullptr;
  BN_hex2bn(&order, "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
  // The signature is r followed by s, 32 bytes each, so s starts at byte 32.
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()) + 32, 32, nullptr);
  BN_sub(s, order, s);
  // Padded to the full 32 bytes: a shorter number would otherwise be written too far left and
  // change its value.
  BN_bn2binpad(s, reinterpret_cast<unsigned char*>(sig.data()) + 32, 32);
  BN_free(s);
  BN_free(order);
  return p[0] + "." + p[1] + "." + b64(sig);
}

TEST(TokenRevocationTest, ASecondEcdsaSignatureIsRevokedWithTheFirst) {
  const PemPair ec = ec_keys("P-256");
  TokenConfig config = *TokenConfig::es256_signing(ec.private_pem, ec.public_pem);
  // Under the default policy a JWT cannot be refreshed, and the rotation further down needs it.
  config.rotation_policy = RotationPolicy::OnRefresh;
  TokenManager m(config);
  auto jwt = m.create_jwt(alice(), {});
  ASSERT_TRUE(jwt);
  // The header and payload are the same, so the jti is too; only the signature text differs.
  const std::string twin = malleate_es256(jwt->value);
  ASSERT_NE(twin, jwt->value);
  // Both forms verify: identity providers emit high-S signatures, and JWS allows them.
  EXPECT_EQ(m.validate(twin).status, Status::Valid);
  ASSERT_TRUE(m.revoke(jwt->value));
  for (const std::string& text : {jwt->value, twin}) {
    EXPECT_EQ(m.validate(text).status, Status::Revoked);
    EXPECT_TRUE(m.is_revoked(text));
    EXPECT_EQ(m.refresh(text).error().message(), "Token error: cannot refresh a revoked token");
  }
  // A verify-only manager over the same store sees the revocation too.
  TokenManager verifier(*TokenConfig::es256_verify_only(ec.public_pem), m.store());
  EXPECT_EQ(verifier.validate(twin).status, Status::Revoked);

  // Rotation ends the old token in both its forms.
  auto old = m.create_jwt(alice(), {});
  auto fresh = m.refresh(old->value);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(m.validate(malleate_es256(old->value)).status, Status::Revoked);
  EXPECT_EQ(m.validate(fresh->value).status, Status::Valid);
  EXPECT_EQ(m.validate(malleate_es256(fresh->value)).status, Status::Valid);
  // Two tokens were issued before the last one: the first was revoked directly and the second by
  // its rotation. That leaves the refreshed token.
  ASSERT_EQ(m.list_active().size(), 1u);
  EXPECT_EQ(m.list_active()[0].value, fresh->value);
  EXPECT_EQ(m.store()->list_active().size(), 1u) << "the in-memory store knows the keys as well";
}

TEST(TokenRevocationTest, JwtsAreRevokedByJtiThenBySigningInput) {
  TokenManager m(hs256());
  const std::string payload_a = R"({"jti":"shared-id","sub":"a","iat":1,"exp":9999999999})";
  const std::string payload_b = R"({"jti":"shared-id","sub":"b","iat":2,"exp":9999999999})";
  const std::string a = sign_hs256(kSecret, payload_a);
  ASSERT_TRUE(m.revoke(a));
  // Every token carrying a revoked jti ends with it, whatever else it says.
  EXPECT_EQ(m.validate(sign_hs256(kSecret, payload_b)).status, Status::Revoked);

  // A forged token naming someone's jti does not revoke theirs: the jti is only taken from
  // a token that verifies.
  const std::string victim = sign_hs256(kSecret, R"({"jti":"victim","sub":"v","iat":1,"exp":9999999999})");
  // The call itself succeeds, but since the signature does not verify, it revokes this text and
  // leaves the jti alone.
  ASSERT_TRUE(m.revoke(sign_hs256("a-different-secret-of-32-bytes!!", R"({"jti":"victim","sub":"x","iat":1})")));
  EXPECT_EQ(m.validate(victim).status, Status::Valid);

  // Without a jti the signing input is the key: any signature over it is revoked.
  const std::string anonymous = sign_hs256(kSecret, R"({"sub":"n","iat":1,"exp":9999999999})");
  ASSERT_TRUE(m.revoke(anonymous));
  const auto p = pieces(anonymous);
  // The signature here is replaced by a meaningless one. The answer is Revoked and not an invalid
  // signature, so the lookup by signing input comes before the signature check.
  EXPECT_EQ(m.validate(p[0] + "." + p[1] + ".AAAA").status, Status::Revoked);
  // The payload differs in "iat" alone, 2 instead of 1, which is enough to make another signing
  // input.
  EXPECT_EQ(m.validate(sign_hs256(kSecret, R"({"sub":"n","iat":2,"exp":9999999999})")).status, Status::Valid);

  // Opaque values and malformed texts are their own keys.
  ASSERT_TRUE(m.revoke("a.b"));
  EXPECT_TRUE(m.is_revoked("a.b"));
  EXPECT_FALSE(m.is_revoked("a.c"));
}

TEST(AsymmetricTokenTest, CriticalHeaderExtensionsAreRefused) {
  const PemPair ec = ec_keys("P-256");
  TokenConfig config = *TokenConfig::es256_signing(ec.private_pem, ec.public_pem);
  TokenManager m(config);
  const auto sign_with_header = [&](const std::string& header) {
    std::string text = b64(header) + "." + b64(R"({"sub":"a","iat":1,"exp":)" + std::to_string(now_secs() + 100) + "}");
    crypto::jws::SignKey key;
    key.key = &*config.signing_key;
    return text + "." + b64(*crypto::jws::sign(crypto::jws::Alg::ES256, key, text));
  };
  // The header does carry "x-ext", so the refusal is about not understanding it and not about a
  // name without a value.
  EXPECT_EQ(m.validate(sign_with_header(R"({"alg":"ES256","crit":["x-ext"],"x-ext":1})")).reason,
            "invalid header: the crit header names an extension this verifier does not understand");
  // The same parameter without "crit" is simply ignored, so providers may add header fields of
  // their own.
  EXPECT_EQ(m.validate(sign_with_header(R"({"alg":"ES256","x-ext":1})")).status, Status::Valid);
}

}  // namespace
}  // namespace verided::enterprise::token
