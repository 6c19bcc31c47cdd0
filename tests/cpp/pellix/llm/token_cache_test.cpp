// The static credential strategies and the token cache every token strategy shares: reuse
// while more than 60 seconds remain, one mint under concurrent demand, failed mints and
// invalidation. The token strategy here mints from the provider fake's metadata service.
#include "pellix/llm/token_strategy.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "netguard/http_guard.hpp"
#include "pellix/llm/auth_test_support.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/manual_clock.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::llm {
namespace {

using async::Task;
using async::testing::run_task;
using testing::applied;
using testing::bearer_of;
using testing::invalidated;
using testing::probe;
using verided::testing::LlmProviderFake;
using verided::testing::ManualClock;
using verided::testing::TokenService;
using namespace std::chrono_literals;

// Each strategy is applied to a request that already carries both key headers, which shows that it
// appends its fields behind them instead of replacing a field of the same name.
TEST(StaticAuthTest, KeysGoIntoTheirHeaderFormsBesideExistingHeaders) {
  struct Case {
    std::shared_ptr<const AuthStrategy> auth;
    std::string_view kind;
    std::vector<std::pair<std::string, std::string>> added;
  };
  const std::vector<Case> cases = {
      {api_key_auth(ApiKeyKind::Bearer, "k1"), "api_key_bearer", {{"authorization", "Bearer k1"}}},
      {api_key_auth(ApiKeyKind::XApiKey, "k2"), "api_key_x_api_key", {{"x-api-key", "k2"}}},
      {api_key_auth(ApiKeyKind::XGoogApiKey, "k3"), "api_key_x_goog_api_key", {{"x-goog-api-key", "k3"}}},
      {api_key_auth(ApiKeyKind::Anthropic, "k4"), "api_key_anthropic", {{"x-api-key", "k4"}}},
      {anthropic_key_auth("k5", "2023-06-01"), "anthropic_api_key",
       {{"x-api-key", "k5"}, {"anthropic-version", "2023-06-01"}}},
      {aws_bearer_token_auth("t6"), "aws_bearer_token", {{"authorization", "Bearer t6"}}},
      {api_key_auth(ApiKeyKind::Bearer, ""), "api_key_bearer", {{"authorization", "Bearer "}}},
      {static_none_auth(), "static_none", {}},
  };
  for (const Case& c : cases) {
    http::Request r = probe();
    // With these two in place the strategy's own fields start at index 2: for anthropic_key_auth
    // the list has 4 entries, the key at index 2 and the version at index 3. A replacing strategy
    // would give a smaller count.
    r.headers.add("x-api-key", "already-there");
    r.headers.add("authorization", "already-there");
    auto out = applied(*c.auth, std::move(r));
    ASSERT_TRUE(out) << c.kind;
    EXPECT_EQ(c.auth->auth_strategy_kind(), c.kind);
    // Has to be fatal: the loop below indexes up to the expected count and would read past the end
    // of a shorter list.
    ASSERT_EQ(out->headers.fields().size(), 2 + c.added.size()) << c.kind;
    for (std::size_t i = 0; i < c.added.size(); ++i) {
      EXPECT_EQ(out->headers.fields()[2 + i].name, c.added[i].first) << c.kind;
      EXPECT_EQ(out->headers.fields()[2 + i].value, c.added[i].second) << c.kind;
    }
    // Static strategies have nothing to renew.
    EXPECT_TRUE(invalidated(*c.auth)) << c.kind;
  }
}

TEST(StaticAuthTest, KeysWithUnsafeBytesAreRefusedByLengthBeforeAnyTraffic) {
  // A space, a tab, DEL, a two-byte UTF-8 letter, and a CR LF pair that would start a second
  // header line. Building a strategy from such a key still works; the refusal comes when it is
  // applied.
  for (std::string key : {std::string("sk key"), std::string("sk\tkey"), std::string("sk\x7f"),
                          std::string("sk-\xc3\xa9"), std::string("sk\r\nx-evil: 1")}) {
    struct Case {
      std::shared_ptr<const AuthStrategy> auth;
      std::string_view kind;
    };
    for (const Case& c : std::vector<Case>{{api_key_auth(ApiKeyKind::Bearer, key), "api_key_bearer"},
                                           {api_key_auth(ApiKeyKind::XApiKey, key), "api_key_x_api_key"},
                                           {api_key_auth(ApiKeyKind::XGoogApiKey, key), "api_key_x_goog_api_key"},
                                           {api_key_auth(ApiKeyKind::Anthropic, key), "api_key_anthropic"},
                                           {anthropic_key_auth(key, "2023-06-01"), "anthropic_api_key"},
                                           {aws_bearer_token_auth(key), "aws_bearer_token"}}) {
      auto out = applied(*c.auth);
      ASSERT_FALSE(out) << c.kind;
      // The text gives the key's length in bytes and nothing of its content: the key ending in the
      // bytes c3 a9 reports len=5.
      EXPECT_EQ(out.error().to_string(),
                fmt::format("auth strategy '{}' api_key contains a control character or non-ASCII byte (len={})",
                            c.kind, key.size()));
      EXPECT_EQ(c.auth->api_key(), std::nullopt);
    }
  }
  // For the two API key strategies tried here the accessor returns a usable key, while the AWS
  // bearer token is withheld even when it is well formed.
  EXPECT_EQ(api_key_auth(ApiKeyKind::Bearer, "sk-ok")->api_key(), "sk-ok");
  EXPECT_EQ(anthropic_key_auth("sk-ok", "v")->api_key(), "sk-ok");
  EXPECT_EQ(aws_bearer_token_auth("sk-ok")->api_key(), std::nullopt);
}

// A token strategy minting from the fake's metadata service, as small as a mint can be.
class FakeServiceStrategy final : public TokenStrategy {
 public:
  FakeServiceStrategy(const LlmProviderFake& fake, core::WallClock clock)
      : TokenStrategy(TokenTransport{netguard::client_or_default({}), std::move(clock)}),
        url_(fake.url("/computeMetadata/v1/instance/service-accounts/default/token")) {}
  std::string_view auth_strategy_kind() const override { return "test_token"; }

 protected:
  // Runs when the cache holds no token it can use. The expiry is taken from the clock after the
  // reply arrives: a token with expires_in 3600 minted at T runs out at T + 3600 s.
  Task<Result<MintedToken, CredentialError>> mint() const override {
    http::Request r("GET", *url::Url::parse(url_));
    r.headers.add("Metadata-Flavor", "Google");
    http::HttpClient client = transport().client;
    auto reply = co_await client.send(std::move(r));
    // A transport failure and a status other than 200 end in the same error with a fixed
    // fingerprint, which lets the failure test compare the whole text.
    if (!reply || reply->status != 200) co_return unexpected(CredentialError::rejected("test_token", "0000dead"));
    auto doc = core::json::parse(reply->body);
    co_return MintedToken{core::SecretText(doc->find("access_token")->as_string()),
                          now() + std::chrono::seconds(*doc->find("expires_in")->if_int())};
  }

 private:
  std::string url_;
};

std::string bearer(TokenService service, int n) { return "Bearer " + LlmProviderFake::issued_token(service, n); }

// Four requests on a clock moved by hand need three mints: only the second request, with 60 s and
// 1 ns left, is served from the cache. The limit is strict, so exactly 60 s left already mints.
TEST(TokenCacheTest, ATokenIsReusedOnlyWhileMoreThanSixtySecondsRemain) {
  LlmProviderFake fake("unused");
  ManualClock clock;
  FakeServiceStrategy auth(fake, clock.wall());
  constexpr auto kMetadata = TokenService::GoogleMetadata;
  EXPECT_EQ(bearer_of(applied(auth)), bearer(kMetadata, 1));
  clock.advance(3600s - 60s - 1ns);  // 60 s and a nanosecond left
  EXPECT_EQ(bearer_of(applied(auth)), bearer(kMetadata, 1));
  clock.advance(1ns);  // exactly 60 s left
  EXPECT_EQ(bearer_of(applied(auth)), bearer(kMetadata, 2));
  // The second token was minted at 3540 s and runs to 7140 s; this step moves the clock to 10740
  // s.
  clock.advance(2h);  // long expired
  EXPECT_EQ(bearer_of(applied(auth)), bearer(kMetadata, 3));
  EXPECT_EQ(fake.issued(kMetadata), 3);
}

TEST(TokenCacheTest, ConcurrentRequestsOnAnEmptyCacheShareOneMint) {
  LlmProviderFake fake("unused");
  // The slow reply gives the other threads time to arrive while the first mint is in flight, so
  // they meet a pending mint and not a filled cache.
  fake.set_knobs(TokenService::GoogleMetadata, {.latency = 200ms});
  auto auth = std::make_shared<FakeServiceStrategy>(fake, core::system_wall_clock());
  constexpr int kRequests = 16;
  // Sized before the threads start: each thread writes its own element, so nothing reallocates or
  // needs a lock, and the joins come before the first read.
  std::vector<std::string> bearers(kRequests);
  std::vector<std::thread> callers;
  for (int i = 0; i < kRequests; ++i) callers.emplace_back([&, i] { bearers[i] = bearer_of(applied(*auth)); });
  for (auto& t : callers) t.join();
  ASSERT_EQ(bearers.size(), static_cast<std::size_t>(kRequests));
  for (const auto& b : bearers) EXPECT_EQ(b, bearer(TokenService::GoogleMetadata, 1));
  EXPECT_EQ(fake.issued(TokenService::GoogleMetadata), 1);
  EXPECT_EQ(fake.requests_to(TokenService::GoogleMetadata).size(), 1u);
}

TEST(TokenCacheTest, AFailedMintLeavesTheCacheAndTheNextRequestMintsAgain) {
  LlmProviderFake fake("unused");
  ManualClock clock;
  FakeServiceStrategy auth(fake, clock.wall());
  constexpr auto kMetadata = TokenService::GoogleMetadata;
  EXPECT_EQ(bearer_of(applied(auth)), bearer(kMetadata, 1));
  // Leaves 10 s, inside the 60 s margin, so the next request has to mint. When that fails the
  // caller gets the error, although the old token has not yet expired.
  clock.advance(3590s);
  fake.set_knobs(kMetadata, {.status = 503});
  EXPECT_EQ(bearer_of(applied(auth)), "error: auth strategy 'test_token' rejected by upstream (fingerprint: 0000dead)");
  // The failure is not remembered: this request goes to the service again, which is why the total
  // below is 4, made of one mint, two refusals and one more mint.
  EXPECT_EQ(bearer_of(applied(auth)), "error: auth strategy 'test_token' rejected by upstream (fingerprint: 0000dead)");
  fake.set_knobs(kMetadata, {});
  // Numbered 2 and not 4, since the refused requests issued no token.
  EXPECT_EQ(bearer_of(applied(auth)), bearer(kMetadata, 2));
  EXPECT_EQ(fake.requests_to(kMetadata).size(), 4u);
}

TEST(TokenCacheTest, InvalidateMakesTheNextRequestMint) {
  LlmProviderFake fake("unused");
  ManualClock clock;
  FakeServiceStrategy auth(fake, clock.wall());
  auto invalidate = [&] { EXPECT_TRUE(invalidated(auth)); };
  invalidate();  // harmless on an empty cache
  EXPECT_EQ(bearer_of(applied(auth)), bearer(TokenService::GoogleMetadata, 1));
  invalidate();  // an hour left, all the same
  EXPECT_EQ(bearer_of(applied(auth)), bearer(TokenService::GoogleMetadata, 2));
  // The token minted after an invalidation is cached as usual, so asking again gives number 2 once
  // more.
  EXPECT_EQ(bearer_of(applied(auth)), bearer(TokenService::GoogleMetadata, 2));
}

}  // namespace
}  // namespace verided::pellix::llm
