// JWTAuthNode: HS, RS and ES tokens signed and validated, the header's member order, the
// leeway and expiry rules, refused audiences and algorithms, the input refusals, and the
// asymmetric signing budgets with their configuration checks.
#include <memory>

#include <fmt/format.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "core/json/reader.hpp"
#include "core/base64.hpp"
#include "nodes/auth/internal/auth_support.hpp"
#include "nodes/auth/internal/sign_limits.hpp"
#include "nodes/auth/auth_test_support.hpp"
#include "support/event_capture.hpp"

namespace verided::nodes::auth {
namespace {

using namespace testing;

// These tests hand the node a map of inputs and compare its outputs, or the exact text of its
// error. The HMAC path runs through sign_hs and validate, which share this default secret so that
// a token from one is accepted by the other. forged signs hand-written claims with the same
// secret, for tokens the node refuses to make. The asymmetric tests generate real keys and keep
// one node across calls, because signing permits are counted per node instance. The last two tests
// call the limiter and the process ceiling directly. Forty characters satisfy the 32 that HS256
// asks for, but not the 48 of HS384.
const std::string kSecret(40, 's');

// Both halves are PEM text, the form in which the node's "secret" input takes them: the private
// half to sign, the public half to validate.
struct KeyPair {
  std::string private_pem;
  std::string public_pem;
};

// The curve matters for EC keys alone; with rsa true it is ignored and a 2048-bit key is made.
KeyPair make_key(bool rsa, const char* curve = "P-256") {
  // The key size goes through a variadic call that reads a size_t, so the cast is needed: a plain
  // int there would be undefined behaviour.
  EVP_PKEY* key = rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048))
                      : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
  EXPECT_NE(key, nullptr);
  KeyPair pair;
  // The first pass writes the private key and the second the public one. A fresh BIO per pass
  // keeps the two PEM blocks from running together in one buffer.
  for (int pub = 0; pub < 2; ++pub) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (pub) {
      PEM_write_bio_PUBKEY(bio, key);
    } else {
      // With no cipher and no passphrase the private key is written unencrypted, so the node can
      // load it from the text alone.
      PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    }
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating null. The text is
    // therefore copied by length, and before BIO_free releases it.
    const long len = BIO_get_mem_data(bio, &data);
    (pub ? pair.public_pem : pair.private_pem).assign(data, static_cast<std::size_t>(len));
    BIO_free(bio);
  }
  EVP_PKEY_free(key);
  return pair;
}

// The key is generated on first use and then shared, since RSA generation is slow. Returning a
// reference also gives the key one stable address, which the round-trip test compares to tell RSA
// cases from EC ones.
const KeyPair& rsa_key() {
  static const KeyPair key = make_key(true);
  return key;
}

// The default empty config leaves asymmetric signing off, which the RS256 refusal in InputRefusals
// depends on. A test that needs one node over several calls uses make_node and run instead.
workflow::NodeResult jwt(ValueMap inputs, ValueMap config = {}) {
  return run_new(*jwt_auth_factory(), std::move(inputs), std::move(config));
}

// The secret must be long enough for the algorithm, so a caller that asks for HS384 or HS512 has
// to pass its own. A refused signature is recorded as a test failure and gives an empty token.
std::string sign_hs(ValueMap payload, std::optional<std::int64_t> expiry = std::nullopt, const char* alg = "HS256",
                    const std::string& secret = kSecret) {
  ValueMap in{{"mode", "sign"}, {"secret", Value(secret)}, {"payload", Value(std::move(payload))}, {"algorithm", alg}};
  // The input is left out when no expiry is given, so that the node's default lifetime applies.
  if (expiry) in.insert("expiry_seconds", *expiry);
  auto out = jwt(std::move(in));
  EXPECT_TRUE(out) << error_of(out);
  return out ? text_of(*out, "token") : std::string();
}

// No "mode" is sent, so these calls also rely on validation being the default. The extra map
// carries further inputs, such as "validate_exp" or another secret.
workflow::NodeResult validate(std::string token, ValueMap extra = {}) {
  extra.insert("token", Value(token));
  // insert replaces a value that is already there, so without this check a deliberately wrong
  // secret would be overwritten by the right one.
  if (!extra.contains("secret")) extra.insert("secret", Value(kSecret));
  return jwt(std::move(extra));
}

// Index 0 is the header, 1 the claims and 2 the signature. The decoded result is dereferenced
// unchecked, so the segment must be valid unpadded Base64url.
std::string segment(const std::string& token, int index) {
  std::size_t start = 0;
  // Each round moves start just past the next dot: for "aa.bb.cc" and index 1, the dot at 2 gives
  // start 3, and the next dot at 5 leaves "bb".
  for (int i = 0; i < index; ++i) start = token.find('.', start) + 1;
  // The last segment has no dot after it. find then returns npos, and substr cuts the huge count
  // down to the end of the token.
  return *core::base64::decode_unpadded(token.substr(start, token.find('.', start) - start), core::base64::Alphabet::Url);
}

// A token with the given claims JSON, HS256-signed with the test secret.
std::string forged(std::string_view claims_json) {
  // The claims are encoded as given and never parsed, so a test can leave out "exp" or give a
  // claim the wrong type.
  const std::string input = core::base64::encode(R"({"typ":"JWT","alg":"HS256"})", core::base64::Alphabet::Url, core::base64::Padding::Without) + "." + core::base64::encode(claims_json, core::base64::Alphabet::Url, core::base64::Padding::Without);
  // The MAC covers the encoded text with its dot, not the raw JSON, because that is what a JWT
  // verifier recomputes.
  return input + "." + core::base64::encode(hmac(HmacHash::Sha256, kSecret, input), core::base64::Alphabet::Url, core::base64::Padding::Without);
}

// The algorithm is passed in lower case and must come out as "HS256" in the header.
TEST(JwtAuth, SignsAndValidatesHmacTokensWithTheHeaderInItsOrder) {
  // Read before signing, so the token's "iat" cannot be smaller even if the second changes in
  // between.
  const std::int64_t before = unix_seconds();
  // The payload brings its own "exp" of 5, which the requested lifetime must replace: the claim is
  // expected to be iat + 60.
  const std::string token = sign_hs({{"sub", "alice"}, {"exp", 5}, {"role", "admin"}}, 60, "hs256");
  EXPECT_EQ(segment(token, 0), R"({"typ":"JWT","alg":"HS256"})");
  auto claims = core::json::parse(segment(token, 1));
  ASSERT_TRUE(claims);
  const std::int64_t iat = claims->find("iat")->as_int();
  EXPECT_GE(iat, before);
  EXPECT_EQ(claims->find("exp")->as_int(), iat + 60);
  // The seven characters of {"exp": open the claims although "sub" was given first, so claims do
  // not keep the caller's order. The header, by contrast, must have "typ" ahead of "alg".
  EXPECT_EQ(segment(token, 1).substr(0, 7), R"({"exp":)");

  auto out = validate(token);
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_TRUE(bool_of(*out, "valid"));
  EXPECT_EQ(text_of(*out, "subject"), "alice");
  EXPECT_EQ(int_of(*out, "expires_at"), iat + 60);
  EXPECT_EQ(out->find("claims")->as_object().find("role")->as_string().view(), "admin");
}

// A string has no members to add claims to, so the signed text is the JSON string with its quotes.
// The node still reports an "expires_at".
TEST(JwtAuth, NonObjectPayloadsAreSignedAsTheyStand) {
  auto out = jwt({{"mode", "sign"}, {"secret", Value(kSecret)}, {"payload", "hello"}});
  ASSERT_TRUE(out) << error_of(out);
  EXPECT_EQ(segment(text_of(*out, "token"), 1), "\"hello\"");
  // The clock is read again after signing and may have moved on by a second, so 3599 is accepted
  // where the default lifetime is 3600.
  EXPECT_GE(int_of(*out, "expires_at"), unix_seconds() + 3599);
}

TEST(JwtAuth, ExpiryHasSixtySecondsOfLeewayAndCanBeSwitchedOff) {
  // The node signs no token that expires as it is made: expired ones are forged.
  const auto expired_since = [](std::int64_t seconds) {
    return forged(R"({"sub":"a","exp":)" + std::to_string(unix_seconds() - seconds) + "}");
  };
  // Thirty seconds past expiry lies inside the leeway of 60 and leaves slack for a slow run. The
  // 61 of the next token lies just outside, and waiting only makes it staler.
  const std::string recent = expired_since(30);
  const std::string stale = expired_since(61);
  // Zero and negative lifetimes are refused as input, before a token exists.
  for (const std::int64_t expiry : {-30, 0})
    EXPECT_EQ(error_of(jwt({{"mode", "sign"}, {"secret", Value(kSecret)}, {"payload", Value(ValueMap{})},
                            {"expiry_seconds", expiry}})),
              "invalid input 'expiry_seconds': expected an integer of 1 or more, got " + std::to_string(expiry));
  // A missing "exp" counts as a failure while expiry is checked, and is accepted once
  // "validate_exp" is false.
  const std::string no_exp = forged(R"({"sub":"a"})");
  EXPECT_TRUE(bool_of(*validate(recent), "valid"));
  EXPECT_FALSE(bool_of(*validate(stale), "valid"));
  EXPECT_FALSE(bool_of(*validate(no_exp), "valid"));
  for (const std::string& t : {recent, stale, no_exp})
    EXPECT_TRUE(bool_of(*validate(t, {{"validate_exp", false}}), "valid"));
  // A fractional "exp" and a numeric "sub" do not make the token invalid here, but neither can
  // fill its typed output. The keys are therefore just "claims" and "valid", without "expires_at"
  // or "subject".
  auto fractional = validate(forged(R"({"exp":1.5e9,"sub":7})"), {{"validate_exp", false}});
  EXPECT_TRUE(bool_of(*fractional, "valid"));
  EXPECT_EQ(keys_of(*fractional), (std::vector<std::string>{"claims", "valid"}));
}

// "nbf" and "iat" are judged with the leeway "exp" has, and "validate_exp" false leaves them judged.
TEST(JwtAuth, NotBeforeAndIssuedAtShareTheLeeway) {
  const std::int64_t now = unix_seconds();
  // "exp" is put 600 seconds ahead so that the member under test alone decides the verdict. The
  // doubled braces are fmt's escape for literal ones.
  const auto token = [&](std::string_view member, std::int64_t offset) {
    return forged(fmt::format(R"({{"sub":"a","exp":{},"{}":{}}})", now + 600, member, now + offset));
  };
  // With 60 seconds of leeway, a time 120 seconds ahead is refused and one 30 seconds ahead
  // passes. An "iat" an hour old is no reason to refuse, while an "nbf" that is not a number is.
  const std::tuple<std::string, bool> cases[] = {
      {token("nbf", 86400), false}, {token("nbf", 120), false},  {token("nbf", 30), true},
      {token("iat", 120), false},   {token("iat", 30), true},    {token("iat", -3600), true},
      {forged(fmt::format(R"({{"sub":"a","exp":{},"nbf":"soon"}})", now + 600)), false},
  };
  for (const auto& [t, valid] : cases) {
    EXPECT_EQ(bool_of(*validate(t), "valid"), valid) << segment(t, 1);
    EXPECT_EQ(bool_of(*validate(t, {{"validate_exp", false}}), "valid"), valid) << segment(t, 1);
  }
  // HS384 and HS512 under keys of their hash's size.
  for (auto [alg, size] : {std::pair{"HS384", 48}, std::pair{"HS512", 64}}) {
    // 48 and 64 characters are the shortest secrets accepted for these algorithms; InputRefusals
    // shows 47 and 63 being turned away.
    const std::string secret(size, 'k');
    // The validating side has to be told both the secret and the algorithm, since it would
    // otherwise use kSecret and HS256.
    EXPECT_TRUE(bool_of(*validate(sign_hs({{"sub", "a"}}, 600, alg, secret), {{"secret", Value(secret)}, {"algorithm", alg}}),
                        "valid"))
        << alg;
  }
}

TEST(JwtAuth, UnusableTokensAreInvalidWithADebugEvent) {
  // The capture must exist before the first validation, and at Debug level, or the events counted
  // at the end would be missed.
  verided::testing::DiagCapture capture(observability::Level::Debug);
  const std::string future = std::to_string(unix_seconds() + 600);
  // In order: an audience claim, an HS384 token where HS256 is expected, a signature with a
  // character too many, segments that do not decode, and text without dots.
  const std::string cases[] = {
      forged(R"({"aud":"svc","exp":)" + future + "}"),
      sign_hs({{"sub", "a"}}, 600, "HS384", std::string(48, 's')),
      sign_hs({{"sub", "a"}}) + "x",
      "not.a.token",
      "abc",
  };
  for (const std::string& token : cases) {
    auto out = validate(token);
    ASSERT_TRUE(out) << error_of(out);
    // The whole output is compared, so nothing read from a refused token, such as its subject, may
    // reach the caller.
    EXPECT_EQ(*out, (ValueMap{{"claims", Value(ValueMap{})}, {"valid", false}})) << token;
  }
  // A wrong secret of sufficient length is a failed check, not a node error.
  EXPECT_FALSE(bool_of(*validate(sign_hs({{"sub", "a"}}), {{"secret", Value(std::string(32, 'x'))}}), "valid"));
  const auto events = capture.events();
  std::size_t failures = 0;
  for (const auto& e : events)
    if (e.message == "JWT validation failed" && e.target == "verided_nodes::auth::jwt_auth") {
      ++failures;
      ASSERT_NE(e.field("error"), nullptr);
      // The logged reason may describe the failure but must not contain the secret.
      EXPECT_EQ(e.field("error")->find(kSecret), std::string::npos);
    }
  // Five tokens from the table and the one with the wrong secret give six events, one per failed
  // validation.
  EXPECT_EQ(failures, 6u);
}

TEST(JwtAuth, CriticalHeaderExtensionsAreRefused) {
  verided::testing::DiagCapture capture(observability::Level::Debug);
  // Like forged, but with the header left to the caller. The signature is correct in both calls,
  // so a refusal can come from the header alone.
  const auto signed_with = [](std::string_view header) {
    const std::string claims = R"({"sub":"a","exp":)" + std::to_string(unix_seconds() + 600) + "}";
    const std::string input = core::base64::encode(header, core::base64::Alphabet::Url, core::base64::Padding::Without) +
                              "." + core::base64::encode(claims, core::base64::Alphabet::Url, core::base64::Padding::Without);
    return input + "." + core::base64::encode(hmac(HmacHash::Sha256, kSecret, input), core::base64::Alphabet::Url,
                                              core::base64::Padding::Without);
  };
  // An unknown header member is ignored by itself; the same member listed in "crit" makes the
  // token invalid.
  EXPECT_TRUE(bool_of(*validate(signed_with(R"({"alg":"HS256","x-ext":1})")), "valid"));
  EXPECT_FALSE(bool_of(*validate(signed_with(R"({"alg":"HS256","crit":["x-ext"],"x-ext":1})")), "valid"));
  // A false verdict could have several causes, so the event's text is matched to show that "crit"
  // was the reason.
  bool reported = false;
  for (const auto& e : capture.events())
    if (e.message == "JWT validation failed" && e.field("error") != nullptr)
      reported |= *e.field("error") ==
                  "JWT validation failed: the crit header names an extension this verifier does not understand";
  EXPECT_TRUE(reported);
}

// Errors are compared in full, which fixes the wording, the suggestions and the withheld values as
// well as the refusal itself.
TEST(JwtAuth, InputRefusals) {
  struct Case {
    ValueMap inputs;
    const char* error;
  };
  // "Sign" gets as far as the missing payload, so modes are matched without regard to letter case,
  // while "sing" is refused with a suggestion. INT64_MAX seconds added to the present time would
  // overflow the timestamp. The RS256 case has a five-character secret, yet the complaint is about
  // the algorithm: the length rule is for HMAC keys.
  const Case cases[] = {
      {{{"secret", 5}}, "invalid input 'secret': expected a string, got an integer (value not shown)"},
      {{}, "missing required input: secret"},
      {{{"secret", Value(kSecret)}, {"algorithm", "ps256"}},
       "invalid input 'algorithm': expected one of \"HS256\", \"HS384\", \"HS512\", \"RS256\", \"RS384\", \"RS512\", \"ES256\", \"ES384\", got \"ps256\" (did you mean \"HS256\"?)"},
      {{{"secret", Value(kSecret)}, {"algorithm", "EdDSA"}},
       "invalid input 'algorithm': expected one of \"HS256\", \"HS384\", \"HS512\", \"RS256\", \"RS384\", \"RS512\", \"ES256\", \"ES384\", got \"EdDSA\""},
      {{{"secret", Value(kSecret)}, {"algorithm", "none"}},
       "invalid input 'algorithm': expected one of \"HS256\", \"HS384\", \"HS512\", \"RS256\", \"RS384\", \"RS512\", \"ES256\", \"ES384\", got \"none\""},
      {{{"secret", Value(std::string(31, 'x'))}, {"token", "a"}},
       "invalid input 'secret': expected at least 32 characters for HS256, got 31 characters"},
      {{{"secret", Value(std::string(31, 'x'))}, {"mode", "sign"}, {"payload", 1}},
       "invalid input 'secret': expected at least 32 characters for HS256, got 31 characters"},
      // A key at least as long as the hash output: 48 bytes for HS384, 64 for HS512.
      {{{"secret", Value(std::string(47, 'x'))}, {"algorithm", "HS384"}, {"token", "a"}},
       "invalid input 'secret': expected at least 48 characters for HS384, got 47 characters"},
      {{{"secret", Value(std::string(63, 'x'))}, {"algorithm", "hs512"}, {"mode", "sign"}, {"payload", 1}},
       "invalid input 'secret': expected at least 64 characters for HS512, got 63 characters"},
      {{{"secret", Value(kSecret)}, {"mode", "Sign"}}, "missing required input: payload"},
      {{{"secret", Value(kSecret)}, {"mode", "sing"}},
       "invalid input 'mode': expected one of \"validate\", \"sign\", got \"sing\" (did you mean \"sign\"?)"},
      {{{"secret", Value(kSecret)}, {"mode", 1}},
       "invalid input 'mode': expected a string, one of \"validate\", \"sign\", got an integer (value not shown)"},
      {{{"secret", Value(kSecret)}, {"mode", "sign"}}, "missing required input: payload"},
      {{{"secret", Value(kSecret)}, {"mode", "sign"}, {"payload", ValueMap{}}, {"expiry_seconds", INT64_MAX}},
       "invalid input 'expiry_seconds': expected an expiry that fits a signed 64-bit timestamp, got 9223372036854775807"},
      {{{"secret", "short"}, {"algorithm", "RS256"}, {"mode", "sign"}, {"payload", ValueMap{}}},
       "invalid input 'algorithm': expected an HMAC algorithm (HS256/HS384/HS512); asymmetric signing requires node "
       "config `allow_asymmetric_signing` = true with `max_asymmetric_signs_per_minute` set, got RS256 with "
       "asymmetric signing not enabled"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(jwt(c.inputs)), c.error) << c.inputs.debug();
  // A short secret passes the length rule for RSA and then fails as a key when validating.
  auto rsa = jwt({{"secret", "short"}, {"algorithm", "RS256"}, {"token", Value(sign_hs({}))}});
  EXPECT_FALSE(bool_of(*rsa, "valid"));
}

// Both members are needed, because enabling asymmetric signing without a per-minute limit is
// refused. The limit of 100 leaves ample room for the six signing calls of the round-trip test.
const ValueMap kSigningConfig{{"allow_asymmetric_signing", true}, {"max_asymmetric_signs_per_minute", 100}};

TEST(JwtAuth, RsaAndEcTokensRoundTrip) {
  // ES256 goes with P-256 and ES384 with P-384, so each needs a key of its own, while one RSA key
  // serves both RSA hashes.
  const KeyPair ec256 = make_key(false, "P-256");
  const KeyPair ec384 = make_key(false, "P-384");
  struct Case {
    const char* alg;
    const KeyPair* key;
  };
  const Case cases[] = {{"RS256", &rsa_key()}, {"RS512", &rsa_key()}, {"ES256", &ec256}, {"ES384", &ec384}};
  // Signing goes through this configured node, whereas validation below uses jwt with an empty
  // config: checking an asymmetric token needs no permission.
  auto node = nodes::testing::make_node(*jwt_auth_factory(), kSigningConfig);
  ASSERT_NE(node, nullptr);
  for (const Case& c : cases) {
    auto signed_out = nodes::testing::run(
        *node, {{"mode", "sign"}, {"algorithm", c.alg}, {"secret", Value(c.key->private_pem)}, {"payload", ValueMap{{"sub", "bob"}}}});
    ASSERT_TRUE(signed_out) << c.alg << ": " << error_of(signed_out);
    const std::string token = text_of(*signed_out, "token");
    auto ok = jwt({{"algorithm", c.alg}, {"secret", Value(c.key->public_pem)}, {"token", Value(token)}});
    EXPECT_TRUE(bool_of(*ok, "valid")) << c.alg;
    EXPECT_EQ(text_of(*ok, "subject"), "bob");
    // The other key of the family does not verify it.
    const KeyPair& other = c.key == &rsa_key() ? ec256 : rsa_key();
    auto wrong = jwt({{"algorithm", c.alg}, {"secret", Value(other.public_pem)}, {"token", Value(token)}});
    EXPECT_FALSE(bool_of(*wrong, "valid")) << c.alg;
  }
  // A JWT carries an ES256 signature as two 32-byte numbers side by side, 64 bytes in all.
  // OpenSSL's own DER form would be longer and vary in length.
  EXPECT_EQ(segment(text_of(*nodes::testing::run(*node, {{"mode", "sign"},
                                                         {"algorithm", "ES256"},
                                                         {"secret", Value(ec256.private_pem)},
                                                         {"payload", 1}}),
                            "token"),
                    2)
                .size(),
            64u);
  // An unreadable key is a node error when signing, unlike in validation, where it only makes the
  // token invalid.
  auto bad_key = nodes::testing::run(*node, {{"mode", "sign"}, {"algorithm", "ES256"}, {"secret", "junk"}, {"payload", 1}});
  EXPECT_EQ(error_of(bad_key), "node execution failed: invalid EC PEM key for signing: not a PEM EC private key");
}

TEST(JwtAuth, ConfigurationOfAsymmetricSigning) {
  struct Case {
    ValueMap config;
    const char* error;  // nullptr: the node is made
  };
  // A per-node limit may be set while signing is off, but a process-wide ceiling may not. The
  // numeric cases sit just outside their ranges: 0, 4294967296 (2 to the power 32) and 601.
  const Case cases[] = {
      {{{"anything", 1}, {"allow_unknown_config_keys", true}}, nullptr},
      {{{"allow_asymmetric_signing", false}, {"max_asymmetric_signs_per_minute", 5}}, nullptr},
      {{{"allow_asymmetric_signing", false}, {"max_process_asymmetric_signs_per_minute", 5}},
       "invalid input 'max_process_asymmetric_signs_per_minute': expected absent, or `allow_asymmetric_signing` = true; "
       "a process-wide ceiling on a node that cannot sign asymmetrically would have no effect, got set while asymmetric "
       "signing is disabled"},
      {{{"allow_asymmetric_signing", true}},
       "invalid input 'max_asymmetric_signs_per_minute': expected an integer >= 1; required whenever "
       "`allow_asymmetric_signing` is true, got absent or non-integer"},
      {{{"allow_asymmetric_signing", true}, {"max_asymmetric_signs_per_minute", 0}},
       "invalid input 'max_asymmetric_signs_per_minute': expected an integer in 1..=4294967295, got 0"},
      {{{"allow_asymmetric_signing", true}, {"max_asymmetric_signs_per_minute", 4294967296LL}},
       "invalid input 'max_asymmetric_signs_per_minute': expected an integer in 1..=4294967295, got 4294967296"},
      {{{"allow_asymmetric_signing", true}, {"max_asymmetric_signs_per_minute", 1}, {"max_process_asymmetric_signs_per_minute", 601}},
       "invalid input 'max_process_asymmetric_signs_per_minute': expected an integer in 1..=600; the process-wide "
       "ceiling may be tightened below the built-in 600/minute but never raised above it, got 601"},
  };
  for (const Case& c : cases) {
    // Nothing is run here: a bad configuration must already fail when the node is created.
    auto made = jwt_auth_factory()->create(c.config);
    if (c.error == nullptr) {
      // gtest evaluates the streamed text only when the check fails, so error() is not called on a
      // node that was made.
      EXPECT_TRUE(made) << c.config.debug() << ": " << made.error().message();
    } else {
      ASSERT_FALSE(made) << c.config.debug();
      EXPECT_EQ(made.error().message(), c.error);
    }
  }
  // Undeclared keys are refused unless the node opts out.
  EXPECT_EQ(jwt_auth_factory()->create({{"anything", 1}}).error().message().rfind(
                "unknown parameter(s) for node 'JWTAuthNode': [\"anything\"]", 0),
            0u);
  // A declared key of the wrong shape is refused before the signing rules read it, opt-out
  // or not: a String "true" never leaves signing silently off.
  for (const ValueMap& config : {ValueMap{{"allow_asymmetric_signing", "true"}},
                                 ValueMap{{"allow_asymmetric_signing", true}, {"max_asymmetric_signs_per_minute", 1},
                                          {"max_process_asymmetric_signs_per_minute", "10"}, {"allow_unknown_config_keys", true}}}) {
    auto made = jwt_auth_factory()->create(config);
    ASSERT_FALSE(made) << config.debug();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(made.error().message().rfind("invalid input '", 0), 0u);
  }
}

TEST(JwtAuth, PerInstanceBudgetCountsRefusedAndFailedSignatures) {
  // With a budget of one, the first signing attempt uses up the minute.
  auto node = nodes::testing::make_node(*jwt_auth_factory(),
                                        {{"allow_asymmetric_signing", true}, {"max_asymmetric_signs_per_minute", 1}});
  ASSERT_NE(node, nullptr);
  // An unparsable key still spends the permit.
  auto first = nodes::testing::run(*node, {{"mode", "sign"}, {"algorithm", "RS256"}, {"secret", "junk"}, {"payload", 1}});
  EXPECT_EQ(error_of(first), "node execution failed: invalid RSA PEM key for signing: not a PEM RSA private key");
  // This key is valid, so the refusal can come only from the spent budget.
  auto second = nodes::testing::run(
      *node, {{"mode", "sign"}, {"algorithm", "RS256"}, {"secret", Value(rsa_key().private_pem)}, {"payload", 1}});
  EXPECT_EQ(error_of(second),
            "resource limit exceeded: JWTAuthNode asymmetric signing (per-node-instance bound) (limit: 1 "
            "signatures/minute for this node instance (`max_asymmetric_signs_per_minute`))");
  // HMAC signing needs no permit.
  EXPECT_TRUE(nodes::testing::run(*node, {{"mode", "sign"}, {"secret", Value(kSecret)}, {"payload", 1}}));
}

TEST(SignLimits, FixedWindowsRestartSixtySecondsAfterTheirStart) {
  // The limiter is handed its times, so the test makes them up and never has to sleep.
  const auto t0 = sign_limits::Clock::time_point{} + std::chrono::hours(1);
  sign_limits::AsymmetricSignLimiter limiter(1, t0);
  EXPECT_TRUE(limiter.try_take(t0));
  EXPECT_FALSE(limiter.try_take(t0 + std::chrono::seconds(59)));
  // At 60 seconds a new window opens and this call takes its single permit. The call at 61 falls
  // into that same window and is refused.
  EXPECT_TRUE(limiter.try_take(t0 + std::chrono::seconds(60)));
  EXPECT_FALSE(limiter.try_take(t0 + std::chrono::seconds(61)));
}

// The process ceiling only ever falls, so this is the one test that lowers it, and only
// to a value the other tests' few signatures stay well under.
TEST(SignLimits, TheProcessCeilingCanBeLoweredButNeverRaised) {
  // An absent value asserts nothing and succeeds, both before a ceiling has been lowered and
  // after.
  ASSERT_TRUE(sign_limits::assert_process_signing_ceiling(std::nullopt));
  ASSERT_TRUE(sign_limits::assert_process_signing_ceiling(500));
  // 550 is below the built-in 600 but above the 500 asserted just before, and the earlier
  // assertion wins.
  auto raised = sign_limits::assert_process_signing_ceiling(550);
  ASSERT_FALSE(raised);
  EXPECT_EQ(raised.error().message(),
            "invalid input 'max_process_asymmetric_signs_per_minute': expected a value <= the ceiling another node in "
            "this process already asserted (500); the process-wide ceiling can be tightened but never raised, got 550");
  EXPECT_TRUE(sign_limits::assert_process_signing_ceiling(400));
  EXPECT_TRUE(sign_limits::assert_process_signing_ceiling(std::nullopt));
  // 450 would have passed under 500, but the ceiling has been 400 since the call above. The order
  // of these calls matters, and the lowered ceiling remains for the rest of the process.
  EXPECT_FALSE(sign_limits::assert_process_signing_ceiling(450));
}

}  // namespace
}  // namespace verided::nodes::auth
