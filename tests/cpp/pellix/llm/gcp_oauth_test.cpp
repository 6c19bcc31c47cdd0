// Service-account token minting: the RS256 assertion checked by the fake with the test key's
// public half, the JWT's exact header and claims, and each failure site's code.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>
#include <vector>

#include "core/base64.hpp"
#include "pellix/llm/auth_test_support.hpp"
#include "pellix/llm/fingerprint.hpp"
#include "pellix/llm/gcp_tokens.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/manual_clock.hpp"
#include "support/token_client_seam.hpp"
#include "url/percent_encoding.hpp"

namespace verided::pellix::llm::google {
namespace {

using llm::testing::applied;
using llm::testing::auth_events;
using llm::testing::bearer_of;
using llm::testing::expect_no_secret_in_events;
using llm::testing::rejected;
using verided::testing::LlmProviderFake;
using verided::testing::ManualClock;
using verided::testing::seam_client;
using verided::testing::TokenService;
using verided::testing::TokenServiceKnobs;

// One RSA key in two private encodings plus its public half, so that either encoding can be
// checked against the same verifier.
struct TestKey {
  std::string pkcs8_pem;
  std::string pkcs1_pem;
  std::string public_pem;
};

// Takes ownership of the BIO and frees it. The text is copied first, because the pointer refers to
// memory the BIO owns.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

// Generated once per process, since making an RSA key is slow. Sharing it also matters for
// correctness: the fixture gives the fake the public half, and the tests sign with the private
// half of that same key.
const TestKey& rsa_key() {
  static const TestKey key = [] {
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    TestKey k;
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase, so the PEM is written unencrypted and can be loaded without a
    // prompt.
    PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    k.pkcs8_pem = bio_text(bio);
    bio = BIO_new(BIO_s_mem());
    // The traditional writer produces the RSA-specific PKCS#1 form, where the call above produces
    // PKCS#8.
    PEM_write_bio_PrivateKey_traditional(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    k.pkcs1_pem = bio_text(bio);
    bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, pkey);
    k.public_pem = bio_text(bio);
    EVP_PKEY_free(pkey);
    return k;
  }();
  return key;
}

// A well-formed private key of the wrong type. It gets through PEM parsing, so the refusal has to
// come from the check that the key is RSA.
std::string ec_key_pem() {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  EVP_PKEY_free(pkey);
  return bio_text(bio);
}

// A JWT is three base64url parts joined by dots: 0 is the header and 1 the claims. Each loop turn
// moves start just past the next dot. A part that does not decode becomes "?", so the comparison
// fails with a readable difference.
std::string decoded_part(std::string_view assertion, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = assertion.find('.', start) + 1;
  const std::size_t end = assertion.find('.', start);
  return core::base64::decode_unpadded(assertion.substr(start, end - start), core::base64::Alphabet::Url).value_or("?");
}

// Matches the name only at the start of a field, either at the front of the body or after "&", so
// a longer name with the same ending is not taken. For "a=1&assertion=xy" the search finds 3, the
// step past "&" makes it 4, and the 10 characters of "assertion=" put the value at 14. A missing
// name gives an empty string.
std::string form_value(const std::string& body, std::string_view name) {
  const std::string prefix = std::string(name) + "=";
  std::size_t at = body.starts_with(prefix) ? 0 : body.find("&" + prefix);
  if (at == std::string::npos) return {};
  if (at != 0) ++at;
  const std::size_t end = body.find('&', at);
  return url::form_decode(std::string_view(body).substr(at + prefix.size(), end == std::string::npos ? end : end - at - prefix.size()));
}

// The fake speaks TLS under a self-signed certificate for Google's token host, so the strategy can
// keep the real endpoint URL while its client is pointed at the fake's port.
class GcpOauthTest : public ::testing::Test {
 protected:
  GcpOauthTest() : identity_(verided::testing::make_self_signed("oauth2.googleapis.com")), fake_("unused", &identity_) {
    fake_.expect({.rs256_public_pem = rsa_key().public_pem});
  }
  ServiceAccountKey key(std::string pem = rsa_key().pkcs8_pem) {
    return ServiceAccountKey{"svc@project.iam.gserviceaccount.com", core::SecretText(pem), std::nullopt,
                             std::string(kTokenEndpoint), {std::string(kCloudPlatformScope)}};
  }
  // Starts from the guarded token client configuration and gives it the fake's port and
  // certificate. Each call builds a new strategy, so no token cached by an earlier one can hide a
  // mint.
  std::shared_ptr<const AuthStrategy> strategy(ServiceAccountKey k, const ManualClock& clock) {
    return gcp_oauth_auth(std::move(k), TokenTransport{seam_client(guarded_token_client_config(), fake_.port(),
                                                                   &identity_.cert_pem),
                                                       clock.wall()});
  }
  // Declared before the fake, which is given a pointer to it in the constructor; members are built
  // in this order and destroyed in reverse.
  verided::testing::TlsIdentity identity_;
  LlmProviderFake fake_;
  ManualClock clock_;  // 2024-01-01T00:00:00Z = 1704067200
};

TEST_F(GcpOauthTest, TheAssertionIsAVerifiableJwtOfTheServiceAccount) {
  struct Case {
    std::string_view name;
    std::string pem;
    std::optional<std::string> key_id;
    std::vector<std::string> scopes;
    std::string header;
    std::string scope_claim;
  };
  // The key id contains a quote to prove that it is escaped in the header JSON. Several scopes are
  // joined with one space, and with no scopes the claim is still sent, only empty.
  const std::vector<Case> cases = {
      {"pkcs8 without key id", rsa_key().pkcs8_pem, std::nullopt, {std::string(kCloudPlatformScope)},
       R"({"typ":"JWT","alg":"RS256"})", std::string(kCloudPlatformScope)},
      {"pkcs1 with key id", rsa_key().pkcs1_pem, "4f2e\"id", {"scope-a", "scope-b"},
       R"({"typ":"JWT","alg":"RS256","kid":"4f2e\"id"})", "scope-a scope-b"},
      {"no scopes", rsa_key().pkcs8_pem, std::nullopt, {}, R"({"typ":"JWT","alg":"RS256"})", ""},
  };
  // The fake numbers its tokens across all cases, so the expected number rises by one per mint.
  int minted = 0;
  for (const Case& c : cases) {
    ServiceAccountKey k = key(c.pem);
    k.private_key_id = c.key_id;
    k.scopes = c.scopes;
    auto sink = observability::CaptureSink::install();
    ASSERT_EQ(bearer_of(applied(*strategy(std::move(k), clock_))),
              "Bearer " + LlmProviderFake::issued_token(TokenService::GoogleToken, ++minted))
        << c.name;
    const auto seen = fake_.requests_to(TokenService::GoogleToken).back();
    EXPECT_EQ(seen.header("content-type"), "application/x-www-form-urlencoded");
    // Fixes the field order as well as the encoding: the grant type comes first, with its colons
    // percent-encoded.
    EXPECT_TRUE(seen.body.starts_with("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion="))
        << seen.body;
    const std::string assertion = form_value(seen.body, "assertion");
    EXPECT_EQ(decoded_part(assertion, 0), c.header) << c.name;
    // The claims are compared as exact text, including key order. The expiry is 1704070800 -
    // 1704067200 = 3600 seconds after the issue time, both taken from the manual clock.
    EXPECT_EQ(decoded_part(assertion, 1),
              fmt::format(R"({{"iss":"svc@project.iam.gserviceaccount.com","scope":"{}","aud":"{}",)"
                          R"("exp":1704070800,"iat":1704067200}})",
                          c.scope_claim, kTokenEndpoint))
        << c.name;
    // Events carry a fingerprint of the joined scope claim instead of the scopes, so the hash
    // differs between cases.
    const std::string hash = value_fingerprint(c.scope_claim);
    EXPECT_EQ(auth_events(*sink),
              (std::vector<std::string>{
                  "INFO auth.gcp_oauth.mint.start auth_strategy_kind=gcp_oauth scopes_hash=" + hash,
                  "INFO auth.gcp_oauth.mint.ok auth_strategy_kind=gcp_oauth latency_ms scopes_hash=" + hash}))
        << c.name;
    // The signed assertion can be traded for a token until it expires, so it must stay out of the
    // log just like the token itself.
    expect_no_secret_in_events(*sink, {assertion, "MII", "google-token-"});
    // Removed inside the loop so the next case starts with an empty sink and sees only its own two
    // events.
    sink->uninstall();
  }
  EXPECT_EQ(value_fingerprint(""), "84222325");
  // The fake does check: an assertion it cannot verify under the key it expects is refused.
  EVP_PKEY* other = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, other);
  EVP_PKEY_free(other);
  // The fake now expects a key that nobody signs with, while the strategy keeps using the shared
  // one.
  fake_.expect({.rs256_public_pem = bio_text(bio)});
  // A failed signature check gives the same code as the plain 401 case in the next test, because
  // the strategy sees only a refusal from the endpoint.
  EXPECT_EQ(bearer_of(applied(*strategy(key(), clock_))), rejected("gcp_oauth", "462d882c"));
}

TEST_F(GcpOauthTest, EachFailureSiteHasItsCode) {
  // Common start of the error event. A case that received a status appends it; the failed
  // connection at the end has none and matches this text as it is.
  const std::string error_event = "ERROR auth.gcp_oauth.mint.error auth_strategy_kind=gcp_oauth latency_ms scopes_hash=" +
                                  value_fingerprint(kCloudPlatformScope);
  struct Case {
    std::string_view name;
    std::string pem;
    TokenServiceKnobs knobs;
    std::string outcome;
    std::vector<std::string> error_events;
    bool reaches_endpoint;
  };
  // Three groups show in the columns. Unusable keys fail before any request. A refusal by the
  // endpoint is the one case here that logs an error event. A successful reply with a bad body
  // reaches the endpoint and is rejected without that event. The lifetime must be a whole,
  // non-negative number, so 3599.5, -1 and "3600" all fail. An array body is read by position as
  // token, then lifetime.
  const std::vector<Case> cases = {
      {"ec key", ec_key_pem(), {}, rejected("gcp_oauth", "bf0145ab"), {}, false},
      {"not pem", "not a key at all", {}, rejected("gcp_oauth", "bf0145ab"), {}, false},
      {"public key", rsa_key().public_pem, {}, rejected("gcp_oauth", "bf0145ab"), {}, false},
      {"401", rsa_key().pkcs8_pem, {.status = 401}, rejected("gcp_oauth", "462d882c"), {error_event + " upstream_status=401"},
       true},
      {"no lifetime", rsa_key().pkcs8_pem, {.expires_in = std::nullopt}, rejected("gcp_oauth", "e7c34e29"), {}, true},
      {"fractional lifetime", rsa_key().pkcs8_pem, {.body = R"({"access_token":"t","expires_in":3599.5})"},
       rejected("gcp_oauth", "e7c34e29"), {}, true},
      {"negative lifetime", rsa_key().pkcs8_pem, {.body = R"({"access_token":"t","expires_in":-1})"},
       rejected("gcp_oauth", "e7c34e29"), {}, true},
      {"lifetime as text", rsa_key().pkcs8_pem, {.body = R"({"access_token":"t","expires_in":"3600"})"},
       rejected("gcp_oauth", "e7c34e29"), {}, true},
      {"empty body", rsa_key().pkcs8_pem, {.body = ""}, rejected("gcp_oauth", "e7c34e29"), {}, true},
      {"array form", rsa_key().pkcs8_pem, {.body = R"(["arr-token",3600])"}, "Bearer arr-token", {}, true},
  };
  for (const Case& c : cases) {
    // Set anew for each case, so the default knobs of one case also clear what the case before it
    // had changed.
    fake_.set_knobs(TokenService::GoogleToken, c.knobs);
    // The request log grows over the loop, so reaching the endpoint is judged by growth and not by
    // the total.
    const std::size_t before = fake_.requests().size();
    auto sink = observability::CaptureSink::install();
    EXPECT_EQ(bearer_of(applied(*strategy(key(c.pem), clock_))), c.outcome) << c.name;
    std::vector<std::string> errors;
    // Other events, such as the start of a mint, are left out because only the failure report is
    // compared here.
    for (const auto& e : auth_events(*sink))
      if (e.starts_with("ERROR")) errors.push_back(e);
    EXPECT_EQ(errors, c.error_events) << c.name;
    EXPECT_EQ(fake_.requests().size() > before, c.reaches_endpoint) << c.name;
    sink->uninstall();
  }
  // The temporary fake is gone at the end of this statement, so its port was valid a moment ago
  // and now has no listener.
  const std::uint16_t closed_port = LlmProviderFake("unused").port();
  auto sink = observability::CaptureSink::install();
  EXPECT_EQ(bearer_of(applied(*gcp_oauth_auth(key(), TokenTransport{seam_client(guarded_token_client_config(),
                                                                                closed_port, &identity_.cert_pem)}))),
            rejected("gcp_oauth", "048a6182"));
  // No reply means no upstream status, but the failure is still logged, and as the last event.
  EXPECT_EQ(auth_events(*sink).back(), error_event);
  sink->uninstall();
  // A clock before the epoch cannot give a usable issue time, so minting fails with a code of its
  // own instead of signing negative times.
  ManualClock before_1970(-5);
  EXPECT_EQ(bearer_of(applied(*strategy(key(), before_1970))), rejected("gcp_oauth", "abe9fbea"));
}

}  // namespace
}  // namespace verided::pellix::llm::google
