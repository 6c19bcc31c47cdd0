#include "auth/jwt.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "auth/api_key.hpp"
#include "key_fixtures.hpp"

namespace verided::auth {
namespace {

using test::b64;
using test::hmac_token;

const std::string kSecret(32, 's');

std::string claims_json(std::int64_t exp_offset, std::string_view more = "") {
  const auto now = static_cast<std::int64_t>(now_unix_seconds());
  return fmt::format(R"({{"sub":"u","exp":{},"iat":{}{}}})", now + exp_offset, now, more);
}

std::string error_text(const Result<JwtClaims, AuthError>& r) { return r ? "accepted" : r.error().to_string(); }

TEST(AuthErrorText, PayloadVariants) {
  EXPECT_EQ(AuthError::weak_secret("HS512").to_string(), "JWT secret too weak: must be at least 64 bytes for HS512");
  EXPECT_EQ(AuthError::token_too_old(301, 300).to_string(), "token too old: age 301s exceeds max 300s");
  EXPECT_EQ(AuthError::of(AuthError::Kind::TenantNotFound).to_string(), "tenant not found in token or header");
  EXPECT_EQ(AuthError::config("x").to_string(), "auth configuration error: x");
}

// A key at least as long as the hash output: 32, 48 and 64 bytes.
TEST(JwtHmac, SecretStrengthIsCheckedBeforeTheToken) {
  for (auto [alg, name, floor] : {std::tuple{crypto::jws::Alg::HS256, "HS256", 32},
                                  std::tuple{crypto::jws::Alg::HS384, "HS384", 48},
                                  std::tuple{crypto::jws::Alg::HS512, "HS512", 64}}) {
    JwtConfig weak = JwtConfig::make(std::string(floor - 1, 's'));
    weak.algorithm = alg;
    const std::string expected = fmt::format("JWT secret too weak: must be at least {} bytes for {}", floor, name);
    EXPECT_EQ(weak.create_token(JwtClaims::make("u")).error().to_string(), expected);
    EXPECT_EQ(weak.validate_token("not a token").error().to_string(), expected);
    JwtConfig strong = JwtConfig::make(std::string(floor, 's'));
    strong.algorithm = alg;
    auto token = strong.create_token(JwtClaims::make("u"));
    ASSERT_TRUE(token.has_value()) << name;
    EXPECT_TRUE(strong.validate_token(*token).has_value()) << name;
  }
  // 32 bytes, enough for HS256, are too few for HS384 and HS512.
  JwtConfig hs512 = JwtConfig::make(kSecret);
  hs512.algorithm = crypto::jws::Alg::HS512;
  EXPECT_EQ(hs512.check().error().to_string(), "JWT secret too weak: must be at least 64 bytes for HS512");
  EXPECT_TRUE(JwtConfig::make(kSecret).check().has_value());
}

TEST(JwtHmac, RoundTripAddsNoClaim) {
  const JwtConfig c = JwtConfig::make(kSecret);
  JwtClaims claims = JwtClaims::make("alice").with_role("r");
  claims.extra.insert("custom", core::json::Json(true));
  auto token = c.create_token(claims);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->substr(0, token->find('.')), b64(R"({"typ":"JWT","alg":"HS256"})"));
  auto back = c.validate_token(*token);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, claims);
}

TEST(JwtHmac, StandardChecks) {
  JwtConfig c = JwtConfig::make(kSecret);
  const std::string h = R"({"typ":"JWT","alg":"HS256"})";
  EXPECT_EQ(error_text(c.validate_token(hmac_token(h, claims_json(-30), kSecret))), "accepted");
  EXPECT_EQ(error_text(c.validate_token(hmac_token(h, claims_json(-61), kSecret))),
            "JWT validation failed: the token has expired");
  // A token not yet valid is refused beyond the leeway, accepted within it.
  EXPECT_EQ(error_text(c.validate_token(hmac_token(
                h, claims_json(3600, fmt::format(R"(,"nbf":{})", now_unix_seconds() + 30)), kSecret))),
            "accepted");
  EXPECT_EQ(error_text(c.validate_token(hmac_token(
                h, claims_json(3600, fmt::format(R"(,"nbf":{})", now_unix_seconds() + 120)), kSecret))),
            "JWT validation failed: the token is not yet valid");
  // No audience configured: any "aud" passes; with one, some member must match.
  EXPECT_EQ(error_text(c.validate_token(hmac_token(h, claims_json(60, R"(,"aud":["web"])"), kSecret))), "accepted");
  c.audience = std::vector<std::string>{"api"};
  EXPECT_EQ(error_text(c.validate_token(hmac_token(h, claims_json(60, R"(,"aud":["web","api"])"), kSecret))),
            "accepted");
  EXPECT_EQ(error_text(c.validate_token(hmac_token(h, claims_json(60), kSecret))),
            "JWT validation failed: invalid audience");
  c.audience.reset();
  c.issuer = "me";
  EXPECT_EQ(error_text(c.validate_token(hmac_token(h, claims_json(60, R"(,"iss":"you")"), kSecret))),
            "JWT validation failed: invalid issuer");
  c.issuer.reset();
  c.required_claims = {"jti"};
  EXPECT_EQ(error_text(c.validate_token(hmac_token(h, claims_json(60), kSecret))),
            "JWT validation failed: missing required claim: jti");
}

TEST(JwtHmac, MaxAgeIsStrictlyGreater) {
  JwtConfig c = JwtConfig::make(kSecret);
  c.max_age_secs = 300;
  const auto now = now_unix_seconds();
  const std::string h = R"({"typ":"JWT","alg":"HS256"})";
  auto token_issued = [&](std::uint64_t iat) {
    return hmac_token(h, fmt::format(R"({{"sub":"u","exp":{},"iat":{}}})", now + 3600, iat), kSecret);
  };
  auto old = c.validate_token(token_issued(now - 301));
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error().kind(), AuthError::Kind::TokenTooOld);
  // The clock may tick between the token and the check: the age is 301 or 302.
  EXPECT_GE(old.error().age(), 301u);
  EXPECT_EQ(old.error().max_age(), 300u);
  // An "iat" ahead of the clock would pass the age check for as long as it claims: refused
  // beyond the leeway, accepted within it.
  EXPECT_EQ(error_text(c.validate_token(token_issued(now + 1000))), "JWT validation failed: the token was issued in the future");
  EXPECT_TRUE(c.validate_token(token_issued(now + 30)).has_value());
  c.max_age_secs = 1u << 30;
  EXPECT_TRUE(c.validate_token(token_issued(now - 300)).has_value());
}

TEST(JwtHmac, RefusesForeignAlgorithmsTamperingAndBadPayloads) {
  const std::string long_secret(48, 's');
  JwtConfig hs384 = JwtConfig::make(long_secret);
  hs384.algorithm = crypto::jws::Alg::HS384;
  EXPECT_EQ(hs384.validate_token(*JwtConfig::make(long_secret).create_token(JwtClaims::make("u"))).error().kind(),
            AuthError::Kind::Jwt);
  const std::string token = *JwtConfig::make(kSecret).create_token(JwtClaims::make("u"));

  std::string tampered = token;
  tampered[tampered.find('.') + 2] ^= 1;
  const JwtConfig c = JwtConfig::make(kSecret);
  EXPECT_EQ(c.validate_token(tampered).error().kind(), AuthError::Kind::Jwt);
  EXPECT_TRUE(c.validate_token(token).has_value());  // still usable

  const std::string h = R"({"typ":"JWT","alg":"HS256"})";
  for (const std::string& bad : {hmac_token(h, claims_json(60, R"(,"aud":"api")"), kSecret),
                                 hmac_token(h, R"({"sub":"u","iat":1})", kSecret), std::string("a.b"),
                                 hmac_token(R"({"alg":"none"})", claims_json(60), kSecret), token + "x"}) {
    auto r = c.validate_token(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().to_string().starts_with("JWT validation failed: ")) << r.error().to_string();
  }
}

TEST(JwtHeader, CritIsRefusedUnlessAbsent) {
  // No extension is understood here, so every token that marks one critical is refused,
  // whatever else is wrong with its "crit"; unknown parameters that are not critical pass.
  const JwtConfig c = JwtConfig::make(kSecret);
  const std::string claims = claims_json(60);
  const std::string prefix = "JWT validation failed: the crit header ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"alg":"HS256","crit":["b64"],"b64":false})",
       "names an extension this verifier does not understand"},
      {R"({"alg":"HS256","crit":["exp","b64"],"exp":1,"b64":false})",
       "names an extension this verifier does not understand"},
      {R"({"alg":"HS256","crit":["b64"]})", "names a parameter the header does not carry"},
      {R"({"alg":"HS256","crit":["alg"]})", "names a parameter that JWS defines itself"},
      {R"({"alg":"HS256","crit":["b64","kid"],"b64":false,"kid":"k"})",
       "names a parameter that JWS defines itself"},
      {R"({"alg":"HS256","crit":["b64","b64"],"b64":false})", "names a parameter twice"},
      {R"({"alg":"HS256","crit":[]})", "is empty"},
      {R"({"alg":"HS256","crit":"b64","b64":false})", "is not an array of names"},
      {R"({"alg":"HS256","crit":["b64",1],"b64":false})", "is not an array of names"},
      {R"({"alg":"HS256","crit":null})", "is not an array of names"},
      {R"({"alg":"HS256","crit":{"b64":true}})", "is not an array of names"},
  };
  for (const auto& [header, why] : cases) {
    auto r = c.validate_token(hmac_token(header, claims, kSecret));
    ASSERT_FALSE(r.has_value()) << header;
    EXPECT_EQ(r.error().kind(), AuthError::Kind::Jwt);
    EXPECT_EQ(r.error().to_string(), prefix + why) << header;
  }
  EXPECT_TRUE(c.validate_token(
      hmac_token(R"({"alg":"HS256","b64":false,"x-trace":"t"})", claims, kSecret)));
}

TEST(JwtAsymmetric, Es256SignVerifyAndVerifyOnly) {
  const test::PemPair pair = test::ec_pair();
  std::string priv = pair.private_pem;
  auto signer = JwtConfig::from_ec_pem(std::move(priv), pair.public_pem);
  ASSERT_TRUE(signer.has_value()) << signer.error().to_string();
  EXPECT_EQ(priv, std::string(pair.private_pem.size(), '\0'));  // wiped in place
  auto token = signer->create_token(JwtClaims::make("alice"));
  ASSERT_TRUE(token.has_value()) << token.error().to_string();
  // The raw r||s form: 64 bytes.
  EXPECT_EQ(crypto::jws::base64url_decode(token->substr(token->rfind('.') + 1))->size(), 64u);
  EXPECT_TRUE(signer->validate_token(*token).has_value());

  auto verifier = JwtConfig::from_ec_public_pem(pair.public_pem);
  ASSERT_TRUE(verifier.has_value());
  EXPECT_EQ(verifier->validate_token(*token)->sub, "alice");
  EXPECT_EQ(verifier->create_token(JwtClaims::make("x")).error().to_string(),
            "no signing key configured for the selected algorithm");
  // A signature one byte short is refused, not read as DER.
  std::string short_sig = token->substr(0, token->rfind('.') + 1) +
                          b64(crypto::jws::base64url_decode(token->substr(token->rfind('.') + 1))->substr(1));
  EXPECT_FALSE(verifier->validate_token(short_sig).has_value());
}

TEST(JwtAsymmetric, Rs256RoundTrip) {
  const test::PemPair pair = test::rsa_pair();
  auto c = JwtConfig::from_rsa_pem(std::string(pair.private_pem), pair.public_pem);
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  auto token = c->create_token(JwtClaims::make("bob"));
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(JwtConfig::from_rsa_public_pem(pair.public_pem)->validate_token(*token)->sub, "bob");
}

TEST(JwtAsymmetric, PublicKeyAdmission) {
  const test::PemPair p384 = test::ec_pair("P-384");
  const test::PemPair rsa = test::rsa_pair();
  const test::PemPair p256 = test::ec_pair();
  const std::string p256_twice = p256.public_pem + p256.public_pem;
  for (const std::string& refused : {p384.public_pem, rsa.public_pem, std::string("not pem"), p256_twice})
    EXPECT_EQ(JwtConfig::from_ec_public_pem(refused).error().to_string(),
              "invalid key material: ES256 requires a P-256 key");
  EXPECT_EQ(JwtConfig::from_rsa_public_pem(test::rsa_pair(1024).public_pem).error().to_string(),
            "invalid key material: RSA key 1024 bits below 2048-bit floor");
  ASSERT_NE(rsa.rsa_public_pkcs1.find("RSA PUBLIC KEY"), std::string::npos);
  EXPECT_EQ(JwtConfig::from_rsa_public_pem(rsa.rsa_public_pkcs1).error().to_string(),
            "invalid key material: PEM parse failed");
  EXPECT_EQ(JwtConfig::from_rsa_public_pem(p256.public_pem).error().to_string(),
            "invalid key material: PEM parse failed");
  std::string bad_private = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  const std::size_t n = bad_private.size();
  EXPECT_EQ(JwtConfig::from_rsa_pem(std::move(bad_private), rsa.public_pem).error().to_string(),
            "invalid key material: PEM parse failed");
  EXPECT_EQ(bad_private, std::string(n, '\0'));
  std::string unused = p256.private_pem;
  EXPECT_FALSE(JwtConfig::from_ec_pem(std::move(unused), p384.public_pem).has_value());
  EXPECT_EQ(unused, std::string(p256.private_pem.size(), '\0'));
}

TEST(JwtAsymmetric, MissingVerifyingKeyIsAConfigurationFault) {
  JwtConfig c = JwtConfig::make("");
  c.algorithm = crypto::jws::Alg::RS256;
  EXPECT_EQ(c.validate_token("garbage").error().to_string(), "no verifying key configured for the selected algorithm");
}

struct JwksFixture : ::testing::Test {
  test::PemPair ec = test::ec_pair();
  test::PemPair ec2 = test::ec_pair();
  test::PemPair rsa = test::rsa_pair();

  std::string jwk(const test::PemPair& p, std::string_view kid, std::string_view more = "") {
    return fmt::format(R"({{{},"kid":"{}"{}}})", test::jwk_members(p.public_pem), kid, more);
  }
  std::string token(const test::PemPair& p, std::string_view header) {
    auto signer = JwtConfig::from_ec_pem(std::string(p.private_pem), p.public_pem);
    std::string input = b64(header) + "." + b64(write_claims(JwtClaims::make("kid-user")));
    auto sig = crypto::jws::sign(crypto::jws::Alg::ES256, crypto::jws::SignKey{{}, &*signer->signing_key}, input);
    return input + "." + b64(*sig);
  }
};

TEST_F(JwksFixture, SelectsTheFirstKeyWithTheKid) {
  const std::string set = "{\"keys\":[" + jwk(ec, "a") + "," + jwk(ec2, "a") + "," + jwk(ec2, "b") + "]}";
  auto c = JwtConfig::from_jwks(set, crypto::jws::Alg::ES256);
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  EXPECT_EQ(c->validate_token(token(ec, R"({"typ":"JWT","alg":"ES256","kid":"a"})"))->sub, "kid-user");
  EXPECT_TRUE(c->validate_token(token(ec2, R"({"typ":"JWT","alg":"ES256","kid":"b"})")).has_value());
  EXPECT_FALSE(c->validate_token(token(ec2, R"({"typ":"JWT","alg":"ES256","kid":"a"})")).has_value());
  EXPECT_EQ(c->validate_token(token(ec, R"({"typ":"JWT","alg":"ES256"})")).error().to_string(),
            "JWKS error: token header has no 'kid'; cannot select a JWKS verification key");
  EXPECT_EQ(c->validate_token(token(ec, R"({"typ":"JWT","alg":"ES256","kid":"z"})")).error().to_string(),
            "JWKS error: no JWKS key matches kid 'z' (key rotation? re-fetch the JWKS and retry)");
  EXPECT_EQ(c->validate_token("onlyone.segment").error().to_string(), "JWKS error: token header parse failed");
}

TEST_F(JwksFixture, UseAndTypeChecks) {
  const std::string set = "{\"keys\":[" + jwk(ec, "enc", R"(,"use":"enc")") + "," + jwk(rsa, "rsa") + "," +
                          jwk(ec, "sig", R"(,"use":"sig")") + R"(,{"kty":"oct","k":"AAAA","kid":"oct"}]})";
  auto c = JwtConfig::from_jwks(set, crypto::jws::Alg::ES256);
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  EXPECT_EQ(c->validate_token(token(ec, R"({"alg":"ES256","kid":"enc"})")).error().to_string(),
            "JWKS error: JWKS key selected by kid is not marked for signature use ('use' != 'sig')");
  EXPECT_EQ(c->validate_token(token(ec, R"({"alg":"ES256","kid":"rsa"})")).error().to_string(),
            "JWKS error: JWKS key type is incompatible with token header algorithm ES256");
  EXPECT_EQ(c->validate_token(token(ec, R"({"alg":"ES256","kid":"oct"})")).error().to_string(),
            "JWKS error: JWKS key type is incompatible with token header algorithm ES256");
  EXPECT_TRUE(c->validate_token(token(ec, R"({"alg":"ES256","kid":"sig"})")).has_value());
  // A key whose point is not on the curve is found but cannot be built.
  auto off_curve = JwtConfig::from_jwks(
      R"({"keys":[{"kty":"EC","crv":"P-256","kid":"k","x":")" + b64(std::string(32, '\1')) + R"(","y":")" +
          b64(std::string(32, '\2')) + R"("}]})",
      crypto::jws::Alg::ES256);
  ASSERT_TRUE(off_curve.has_value());
  EXPECT_EQ(off_curve->validate_token(token(ec, R"({"alg":"ES256","kid":"k"})")).error().to_string(),
            "JWKS error: failed to build decoding key from JWK 'k'");
}

TEST_F(JwksFixture, ShortRsaKeysAreNeverUsed) {
  // A key set may carry a factorable key beside good ones; a token signed by it must fail.
  const test::PemPair small = test::rsa_pair(1024);
  const std::string set = "{\"keys\":[" + jwk(small, "small") + "," + jwk(rsa, "good") + "]}";
  auto c = JwtConfig::from_jwks(set, crypto::jws::Alg::RS256);
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  const auto rs256 = [](const test::PemPair& p, std::string_view kid) {
    auto key = crypto::jws::load_private_pem(crypto::jws::Alg::RS256, p.private_pem);
    std::string input = b64(fmt::format(R"({{"alg":"RS256","kid":"{}"}})", kid)) + "." +
                        b64(write_claims(JwtClaims::make("rsa-user")));
    auto sig = crypto::jws::sign(crypto::jws::Alg::RS256, crypto::jws::SignKey{{}, &*key}, input);
    return input + "." + b64(*sig);
  };
  EXPECT_EQ(c->validate_token(rs256(small, "small")).error().to_string(),
            "JWKS error: JWKS RSA key of 1024 bits is below the 2048-bit floor");
  EXPECT_EQ(c->validate_token(rs256(rsa, "good"))->sub, "rsa-user");
}

TEST_F(JwksFixture, SetLimitsAndConstructorChecks) {
  for (crypto::jws::Alg alg : {crypto::jws::Alg::HS256, crypto::jws::Alg::RS384})
    EXPECT_EQ(JwtConfig::from_jwks("not json", alg).error().to_string(),
              "invalid key material: JWKS verification requires algorithm RS256 or ES256");
  EXPECT_EQ(JwtConfig::from_jwks(R"({"keys":[]})", crypto::jws::Alg::RS256).error().to_string(), "JWKS error: JWKS contains no keys");
  for (const char* bad : {"not json", R"({"keys":{}})", R"({"keys":[{"kid":"x"}]})", R"({"keys":[{"kty":"EC"}]})"})
    EXPECT_EQ(JwtConfig::from_jwks(bad, crypto::jws::Alg::RS256).error().to_string(), "JWKS error: failed to parse JWKS JSON")
        << bad;
  auto set_of = [&](int n) {
    std::string s = "{\"keys\":[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + jwk(rsa, std::to_string(i));
    return s + "]}";
  };
  EXPECT_TRUE(JwtConfig::from_jwks(set_of(64), crypto::jws::Alg::RS256).has_value());
  EXPECT_EQ(JwtConfig::from_jwks(set_of(65), crypto::jws::Alg::RS256).error().to_string(),
            "JWKS error: JWKS carries 65 keys, exceeding the 64-key cap");
}

TEST(Ecdsa, RawAndDerForms) {
  EXPECT_FALSE(crypto::jws::ecdsa_raw_to_der(std::string(63, '\1'), 32).has_value());
  auto der = crypto::jws::ecdsa_raw_to_der(std::string(32, '\1') + std::string(32, '\2'), 32);
  ASSERT_TRUE(der.has_value());
  EXPECT_EQ(crypto::jws::ecdsa_der_to_raw(*der, 32), std::string(32, '\1') + std::string(32, '\2'));
  EXPECT_FALSE(crypto::jws::ecdsa_der_to_raw(*der + "x", 32).has_value());
}

TEST(ApiKeys, EveryKeyMatchesAndNothingElse) {
  const std::string keys[] = {"key-one", "key-two"};
  const ApiKeyConfig c = ApiKeyConfig::make(keys);
  EXPECT_EQ(c.header_name, "X-API-Key");
  EXPECT_EQ(c.key_hashes.size(), 2u);
  EXPECT_TRUE(c.validate("key-one"));
  EXPECT_TRUE(c.validate("key-two"));
  EXPECT_FALSE(c.validate("key-twx"));
  EXPECT_FALSE(c.validate(""));
  EXPECT_FALSE(ApiKeyConfig::make({}).validate("key-one"));
}

}  // namespace
}  // namespace verided::auth
