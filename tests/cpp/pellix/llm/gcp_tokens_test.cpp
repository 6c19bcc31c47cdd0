// The Google metadata-server and authorized-user mints against the provider fake's token
// services, reached under their real host names through the guarded test clients.
#include "pellix/llm/gcp_tokens.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "pellix/llm/auth_test_support.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/manual_clock.hpp"
#include "support/token_client_seam.hpp"
#include "url/percent_encoding.hpp"

namespace verided::pellix::llm::google {
namespace {

using namespace std::chrono_literals;
using llm::testing::applied;
using llm::testing::auth_events;
using llm::testing::bearer_of;
using llm::testing::expect_no_secret_in_events;
using llm::testing::rejected;
using verided::testing::LlmProviderFake;
using verided::testing::ManualClock;
using verided::testing::seam_client;
using verided::testing::ServerReply;
using verided::testing::TokenService;
using verided::testing::TokenServiceKnobs;

// The fake numbers its tokens from 1 for each service, so expecting n = 2 states that one token
// was issued earlier, while a repeated n states that the cached one was reused.
std::string bearer(TokenService service, int n) { return "Bearer " + LlmProviderFake::issued_token(service, n); }

// A port nothing listens on: a server started and stopped again.
std::uint16_t closed_port() {
  // The temporary lives until the return value is built, so the port is read while the server is
  // up and the server is gone before the caller gets the number.
  return LlmProviderFake("unused").port();
}

// One scripted reply and what a single request must make of it. bearer_of turns success and
// failure alike into a string, so one outcome field serves both kinds of row.
struct ReplyCase {
  std::string_view name;
  TokenServiceKnobs knobs;
  std::string outcome;                // the bearer, or the error
  std::vector<std::string> events;    // auth events, latency values left out
};

class MetadataMintTest : public ::testing::Test {
 protected:
  // Token expiry is judged by clock_, so it moves only when a test advances it. The request
  // timeout is separate: the hung endpoint test meets it without touching the clock.
  std::shared_ptr<const AuthStrategy> strategy(std::uint16_t port, std::chrono::milliseconds timeout = kTokenRequestTimeout) {
    // The URL keeps the well-known host name and only the client is told the fake's port, which is
    // why the request test can still check the real Host header.
    return gcp_metadata_auth(std::string(kMetadataTokenUrl),
                             TokenTransport{seam_client(metadata_client_config(), port), clock_.wall(), timeout});
  }
  LlmProviderFake fake_{"unused"};
  ManualClock clock_;
};

// Sends one request per scripted reply and compares both the result and the exact event list. A
// refused status logs an error event with its upstream_status, whereas a reply whose body can't be
// used leaves the start event alone.
TEST_F(MetadataMintTest, EachFailureSiteHasItsCodeAndEvents) {
  const std::string start = "INFO auth.gcp_metadata.mint.start auth_strategy_kind=gcp_metadata";
  const std::string ok = "INFO auth.gcp_metadata.mint.ok auth_strategy_kind=gcp_metadata latency_ms";
  // A missing lifetime is accepted, but one that is present must be a whole, non-negative number:
  // -1, 3599.5 and "3600" each reject the reply even though its token is readable. The last row
  // sends 2^64 - 1, too large for a signed 64-bit count, and the token must still be used. An
  // array reply holds the token first and the lifetime second.
  const std::vector<ReplyCase> cases = {
      {"success", {}, bearer(TokenService::GoogleMetadata, 1), {start, ok}},
      {"array form", {.body = R"(["array-token", 120])"}, "Bearer array-token", {start, ok}},
      {"only a token", {.body = R"({"access_token":"only"})"}, "Bearer only", {start, ok}},
      {"403", {.status = 403}, rejected("gcp_metadata", "d9996830"),
       {start, "ERROR auth.gcp_metadata.mint.error auth_strategy_kind=gcp_metadata latency_ms upstream_status=403"}},
      {"not json", {.body = "<html>"}, rejected("gcp_metadata", "7283d7e7"), {start}},
      {"empty body", {.body = ""}, rejected("gcp_metadata", "7283d7e7"), {start}},
      {"no token", {.body = R"({"expires_in":60})"}, rejected("gcp_metadata", "7283d7e7"), {start}},
      {"negative lifetime", {.body = R"({"access_token":"t","expires_in":-1})"}, rejected("gcp_metadata", "7283d7e7"),
       {start}},
      {"fractional lifetime", {.body = R"({"access_token":"t","expires_in":3599.5})"},
       rejected("gcp_metadata", "7283d7e7"), {start}},
      {"lifetime as text", {.body = R"({"access_token":"t","expires_in":"3600"})"},
       rejected("gcp_metadata", "7283d7e7"), {start}},
      {"member twice", {.body = R"({"access_token":"t","access_token":"u"})"}, rejected("gcp_metadata", "7283d7e7"),
       {start}},
      {"trailing text", {.body = R"({"access_token":"t"} x)"}, rejected("gcp_metadata", "7283d7e7"), {start}},
      {"huge lifetime", {.body = R"({"access_token":"far","expires_in":18446744073709551615})"}, "Bearer far",
       {start, ok}},
  };
  for (const ReplyCase& c : cases) {
    // A new fake for each row restarts the token numbering, which the success row relies on when
    // it expects token 1, and keeps one row's knobs out of the next.
    LlmProviderFake fake("unused");
    fake.set_knobs(TokenService::GoogleMetadata, c.knobs);
    // Installed per row and removed at its end, so that the events compared belong to this row's
    // request alone.
    auto sink = observability::CaptureSink::install();
    EXPECT_EQ(bearer_of(applied(*strategy(fake.port()))), c.outcome) << c.name;
    EXPECT_EQ(auth_events(*sink), c.events) << c.name;
    sink->uninstall();
  }
  auto sink = observability::CaptureSink::install();
  // With no connection there is no status to report, so the error event lacks upstream_status. The
  // code is the same one a timed-out request gets.
  EXPECT_EQ(bearer_of(applied(*strategy(closed_port()))), rejected("gcp_metadata", "167c372e"));
  EXPECT_EQ(auth_events(*sink),
            (std::vector<std::string>{start, "ERROR auth.gcp_metadata.mint.error auth_strategy_kind=gcp_metadata latency_ms"}));
  sink->uninstall();
}

TEST_F(MetadataMintTest, TheRequestCarriesTheMetadataFlavourToTheWellKnownPath) {
  ASSERT_EQ(bearer_of(applied(*strategy(fake_.port()))), bearer(TokenService::GoogleMetadata, 1));
  const auto seen = fake_.requests_to(TokenService::GoogleMetadata);
  // Must be fatal, because the checks below index seen[0].
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/computeMetadata/v1/instance/service-accounts/default/token");
  EXPECT_EQ(seen[0].header("host"), "metadata.google.internal");
  EXPECT_EQ(seen[0].header("metadata-flavor"), "Google");
  EXPECT_EQ(seen[0].body, "");
}

// Pins the reuse rule: a cached token serves a request only while more than 60 seconds of its life
// remain.
TEST_F(MetadataMintTest, LifetimesDecideWhenTheNextMintHappens) {
  auto auth = strategy(fake_.port());
  fake_.set_knobs(TokenService::GoogleMetadata, {.expires_in = std::nullopt});
  EXPECT_EQ(bearer_of(applied(*auth)), bearer(TokenService::GoogleMetadata, 1));
  // The first token is minted at 0 s and lives 3600 s. At 3539 s it has 61 s left and is reused;
  // one second later it has 60 s left and is replaced.
  clock_.advance(3600s - 61s);  // the default lifetime, counted from the reply
  EXPECT_EQ(bearer_of(applied(*auth)), bearer(TokenService::GoogleMetadata, 1));
  clock_.advance(1s);
  // Set before the second mint, so token 2 is the first with a 30 s life. Since 30 is below the 60
  // s margin, it is never served from the cache.
  fake_.set_knobs(TokenService::GoogleMetadata, {.expires_in = 30});
  EXPECT_EQ(bearer_of(applied(*auth)), bearer(TokenService::GoogleMetadata, 2));
  // Never more than 60 seconds left: every request mints.
  EXPECT_EQ(bearer_of(applied(*auth)), bearer(TokenService::GoogleMetadata, 3));
  EXPECT_EQ(bearer_of(applied(*auth)), bearer(TokenService::GoogleMetadata, 4));
}

// A token endpoint that never answers fails the request within the limit, and the
// requests queued behind it go on.
TEST_F(MetadataMintTest, AHungTokenEndpointTimesOutAndReleasesTheLock) {
  // The limit is a tenth of the fake's 1500 ms delay, so the request has to end by timeout and not
  // by a late answer.
  auto auth = strategy(fake_.port(), 150ms);
  fake_.set_knobs(TokenService::GoogleMetadata, {.latency = 1500ms});
  EXPECT_EQ(bearer_of(applied(*auth)), rejected("gcp_metadata", "167c372e"));
  fake_.set_knobs(TokenService::GoogleMetadata, {});
  // The same strategy object is used again, so a lock left held by the failed mint would block
  // here. Token 2 is expected because the fake already counted the request that timed out.
  EXPECT_EQ(bearer_of(applied(*auth)), bearer(TokenService::GoogleMetadata, 2));
}

class AuthorizedUserMintTest : public ::testing::Test {
 protected:
  // The certificate names the real token host, since the client connects over TLS under that name.
  // The fake takes a pointer to identity_, which therefore has to be built first.
  AuthorizedUserMintTest() : identity_(verided::testing::make_self_signed("oauth2.googleapis.com")),
                             fake_("unused", &identity_) {
    // The fake compares the posted form with these values and refuses a mismatch, so a successful
    // mint also shows that both arrived intact.
    fake_.expect({.client_secret = std::string(kSecret), .refresh_token = std::string(kRefresh)});
  }
  std::shared_ptr<const AuthStrategy> strategy() {
    AuthorizedUser user{"client-123.apps", core::SecretText(kSecret), core::SecretText(kRefresh),
                        std::string(kTokenEndpoint)};
    // The self-signed certificate is given to the client as well, because no public authority
    // vouches for it.
    return gcp_authorized_user_auth(std::move(user), TokenTransport{seam_client(guarded_token_client_config(),
                                                                               fake_.port(), &identity_.cert_pem),
                                                                    clock_.wall()});
  }
  // Both values contain characters that have a meaning in a form body, such as & = and +. Sent
  // unencoded they would split into extra fields or decode differently.
  static constexpr std::string_view kSecret = "s3cr3t &=+ value";
  static constexpr std::string_view kRefresh = "1//refresh/token+with=odd&chars";
  // Keep this above fake_: members are built in declaration order and destroyed in reverse, so the
  // certificate outlives the server that points to it.
  verided::testing::TlsIdentity identity_;
  LlmProviderFake fake_;
  ManualClock clock_;
};

TEST_F(AuthorizedUserMintTest, RedeemsTheRefreshTokenWithTheFormInOrder) {
  auto sink = observability::CaptureSink::install();
  EXPECT_EQ(bearer_of(applied(*strategy())), bearer(TokenService::GoogleToken, 1));
  const auto seen = fake_.requests_to(TokenService::GoogleToken);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("host"), "oauth2.googleapis.com");
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
  // Comparing the whole body fixes the field order and the encoding, not just the presence of each
  // field.
  EXPECT_EQ(seen[0].body, fmt::format("grant_type=refresh_token&client_id=client-123.apps&client_secret={}&refresh_token={}",
                                      url::percent_encode(kSecret, url::EncodeSet::FormUrlencoded),
                                      url::percent_encode(kRefresh, url::EncodeSet::FormUrlencoded)));
  EXPECT_EQ(auth_events(*sink),
            (std::vector<std::string>{"INFO auth.gcp_authorized_user.mint.start auth_strategy_kind=gcp_authorized_user",
                                      "INFO auth.gcp_authorized_user.mint.ok auth_strategy_kind=gcp_authorized_user latency_ms"}));
  sink->uninstall();
}

TEST_F(AuthorizedUserMintTest, FailuresCarryTheirCodesAndNoSecret) {
  // Captures down to trace level, so that a secret in the most detailed events would be found too.
  auto sink = observability::CaptureSink::install(observability::Level::Trace);
  struct Case {
    TokenServiceKnobs knobs;
    std::string outcome;
  };
  // A refused status and an unusable body have different codes. An OAuth error object sent without
  // an error status counts as an unusable body, just like plain garbage.
  const std::vector<Case> cases = {
      {{.status = 401}, rejected("gcp_authorized_user", "a4e868b6")},
      {{.status = 500}, rejected("gcp_authorized_user", "a4e868b6")},
      {{.body = R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})"},
       rejected("gcp_authorized_user", "3c571da5")},
      {{.body = "garbage"}, rejected("gcp_authorized_user", "3c571da5")},
  };
  std::vector<std::string> errors;
  for (const Case& c : cases) {
    fake_.set_knobs(TokenService::GoogleToken, c.knobs);
    // Each call to strategy() builds a new one, so no row can be answered from a token cached
    // earlier.
    auto r = applied(*strategy());
    EXPECT_EQ(bearer_of(r), c.outcome);
    if (!r) errors.push_back(r.error().to_string());
  }
  // A wrong secret is the upstream's refusal, nothing more.
  fake_.set_knobs(TokenService::GoogleToken, {});
  // Only the fake's expectation changes; the client still sends kSecret, and the refusal carries
  // the same code as the 401 and 500 rows.
  fake_.expect({.client_secret = "another", .refresh_token = std::string(kRefresh)});
  EXPECT_EQ(bearer_of(applied(*strategy())), rejected("gcp_authorized_user", "a4e868b6"));
  expect_no_secret_in_events(*sink, {std::string(kSecret), std::string(kRefresh), "google-token-"});
  // Error texts reach the caller without passing through the sink, so they are searched
  // separately.
  for (const auto& e : errors) {
    EXPECT_EQ(e.find(kSecret), std::string::npos);
    EXPECT_EQ(e.find(kRefresh), std::string::npos);
  }
  sink->uninstall();
}

// A 307 would re-send the form, refresh token and secret included, to wherever it points.
TEST_F(AuthorizedUserMintTest, ARedirectToAnotherOriginIsNotFollowed) {
  fake_.script({LlmProviderFake::redirect_reply("https://collector.example/token", 307)});
  EXPECT_EQ(bearer_of(applied(*strategy())), rejected("gcp_authorized_user", "493762ec"));
  EXPECT_EQ(fake_.requests().size(), 1u);
  // The same origin is still followed.
  fake_.script({LlmProviderFake::redirect_reply("https://oauth2.googleapis.com/token", 307)});
  // Token 1, because the scripted redirects issue none.
  EXPECT_EQ(bearer_of(applied(*strategy())), bearer(TokenService::GoogleToken, 1));
  // The refused redirect accounts for one request, the followed one for two: 1 + 2 = 3.
  EXPECT_EQ(fake_.requests_to(TokenService::GoogleToken).size(), 3u);
}

// The guard judges the token endpoint's host as it would in production.
TEST_F(AuthorizedUserMintTest, TheEgressGuardStillRefusesAPrivateTokenEndpoint) {
  // The fake really listens on this port, so a failure can't be mistaken for a refused connection.
  // The empty request list then shows that the refusal came before anything was sent.
  AuthorizedUser user{"id", core::SecretText(kSecret), core::SecretText(kRefresh),
                      fmt::format("https://127.0.0.1:{}/token", fake_.port())};
  auto auth = gcp_authorized_user_auth(std::move(user), TokenTransport{seam_client(guarded_token_client_config(),
                                                                                  fake_.port(), &identity_.cert_pem)});
  EXPECT_EQ(bearer_of(applied(*auth)), rejected("gcp_authorized_user", "493762ec"));
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace verided::pellix::llm::google
