// The attempt loop against the provider fake on loopback: which replies are retried, the
// back-off and its events, the time-out over the whole reply, the final error of each kind,
// and that refusals happen before any traffic.
#include "pellix/llm/dispatch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/posture_guard.hpp"
#include "observability/diag.hpp"
#include "pellix/llm/auth_strategy.hpp"
#include "support/build_client.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::llm {
namespace {

using namespace std::chrono_literals;
namespace diag = observability;
using testing::LlmProviderFake;
using testing::ServerReply;

// The fake is built with this key and the requests carry it, so both sides change together when it
// changes here.
constexpr std::string_view kKey = "sk-fake-key";

using verided::testing::PostureGuard;

// Each test gets a fresh client, fake and event sink. The client member is left non-const because
// one test swaps in a client with a smaller body limit before it sends.
class Dispatch : public ::testing::Test {
 protected:
  // The fake is on 127.0.0.1, which the egress guard refuses; the loop takes whatever
  // client it is given, so these tests hand it a plain one.
  GovernedHttpClient http_{std::make_shared<http::HttpClient>(testing::build_client())};
  LlmProviderFake fake_{std::string(kKey)};
  std::shared_ptr<diag::CaptureSink> events_ = diag::CaptureSink::install();

  // Runs before the members are destroyed, so the sink is taken out while the object behind it
  // still exists and the next test can install its own.
  ~Dispatch() override { events_->uninstall(); }

  // The credential is added here because the default road in send() carries no strategy that would
  // add one. No content type is set, yet a later test expects one on the wire, so it must be
  // supplied below this level.
  ComposedRequest chat_request(std::string path = "/v1/chat/completions") const {
    ComposedRequest request{fake_.url(path), R"({"model":"m"})", {}};
    request.headers.add("authorization", "Bearer " + std::string(kKey));
    return request;
  }

  // Drives the coroutine to its end on the calling thread, so the fake's log and the captured
  // events are complete when it returns. The default road names OpenAI, which is why the expected
  // errors and events do.
  Result<DispatchedReply, LlmClientError> send(RetrySettings settings, ComposedRequest request,
                                               DispatchRoad road = ProviderRoad{LlmProvider::OpenAI, {}}) {
    return async::testing::run_task(send_with_retries(http_, settings, std::move(request), std::move(road)));
  }

  // Keeps only warnings logged under the client's target, in the order they were captured, so
  // entry i belongs to the i-th retry.
  std::vector<diag::Event> warnings() const {
    std::vector<diag::Event> out;
    for (auto& e : events_->events_for("verided_pellix::llm::client")) {
      if (e.level == diag::Level::Warn) out.push_back(e);
    }
    return out;
  }
};

TEST_F(Dispatch, ServerErrorsAreRetriedWithDoublingDelaysThenExhausted) {
  fake_.script({LlmProviderFake::status_reply(500, R"({"e":1})"), LlmProviderFake::status_reply(502, "{}"),
                LlmProviderFake::status_reply(503, "{}"), LlmProviderFake::status_reply(500, R"({"e":"last"})")});
  // Three retries on top of the first attempt make four sends, one for each scripted reply.
  const auto result = send({.max_retries = 3, .base_delay = 1ms, .timeout = 10s}, chat_request());
  ASSERT_FALSE(result);
  // The error quotes the last reply, not the first: the body says "last", and the status is the
  // fourth one.
  EXPECT_EQ(result.error().to_string(), R"(retries exhausted after 4 attempts: HTTP 500: {"e":"last"})");
  EXPECT_EQ(fake_.requests().size(), 4u);
  const auto warned = warnings();
  ASSERT_EQ(warned.size(), 3u);
  for (std::size_t i = 0; i < warned.size(); ++i) {
    EXPECT_EQ(warned[i].message, "retrying after server error");
    EXPECT_EQ(*warned[i].field("provider"), "OpenAI");
    // Attempts in events count from 0, while the total in the error counts from 1.
    EXPECT_EQ(*warned[i].field("attempt"), std::to_string(i));
    // The shift gives 1, 2 and 4 ms for attempts 0, 1 and 2, which is the 1 ms base doubled each
    // time.
    EXPECT_EQ(*warned[i].field("delay_ms"), std::to_string(1 << i));
  }
  // An event reports the reply that caused the retry, so the second one shows the second scripted
  // status.
  EXPECT_EQ(*warned[1].field("status"), "502");
}

TEST_F(Dispatch, OneAttemptWhenNoRetriesAndTheFinalBodyIsScrubbed) {
  fake_.script({LlmProviderFake::status_reply(503, R"({"error":"bad key","api_key":"sk-live-secret"})")});
  // With no retries left after the first reply the loop never sleeps, so the one-second base delay
  // costs the test nothing.
  const auto result = send({.max_retries = 0, .base_delay = 1s, .timeout = 10s}, chat_request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), LlmClientError::Kind::RetriesExhausted);
  EXPECT_EQ(result.error().attempts(), 1u);
  // Scrubbing replaces just the value of the key field; the rest of the body stays readable for
  // diagnosis.
  EXPECT_EQ(result.error().to_string(),
            R"(retries exhausted after 1 attempts: HTTP 503: {"error":"bad key","api_key":"***"})");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(Dispatch, OtherStatusesEndAtOnceAsApiErrorWithTheBodyScrubbed) {
  fake_.script({LlmProviderFake::status_reply(404, R"({"msg":"no model for Bearer sk-abcdef"})")});
  // Retries are allowed on purpose, so that a single request proves the status itself ended the
  // loop.
  const auto result = send({.max_retries = 3, .base_delay = 1ms, .timeout = 10s}, chat_request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), LlmClientError::Kind::ApiError);
  EXPECT_EQ(result.error().status(), 404);
  // Here the token sits inside ordinary message text and not under a key name, so scrubbing has to
  // find it by its Bearer prefix.
  EXPECT_EQ(result.error().to_string(), R"(API error from OpenAI: 404 - {"msg":"no model for Bearer ***"})");
  EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(Dispatch, A429ThenSuccessCountsTwoAttempts) {
  // Only the first reply is scripted; the second request falls through to the fake's normal
  // success reply.
  fake_.script({LlmProviderFake::status_reply(429, R"({"error":"slow down"})")});
  const auto result = send({.max_retries = 2, .base_delay = 0ns, .timeout = 10s}, chat_request());
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->attempts, 2u);
  EXPECT_EQ(result->response.status, 200);
  EXPECT_EQ(warnings().size(), 1u);
  const auto sent = fake_.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The retry must carry the full body again, so the loop may not give its only copy away to the
  // first send.
  EXPECT_EQ(sent[1].body, R"({"model":"m"})");
  EXPECT_EQ(sent[1].header("content-type"), "application/json");
}

TEST_F(Dispatch, TheTimeOutCoversTheWholeReplyBody) {
  // Heads arrive at once; the bodies trickle in far slower than the time-out.
  ServerReply slow_body{200, {{"Content-Type", "application/json"}}, {}, {"{\"a\":", "1}"}, 0ms, 800ms};
  // One slow reply for each of the two attempts, so the retry runs into the limit as well.
  fake_.script({slow_body, slow_body});
  const auto result = send({.max_retries = 1, .base_delay = 1ms, .timeout = 100ms}, chat_request());
  ASSERT_FALSE(result);
  // When the last failure is a time-out the kind says so, instead of RetriesExhausted, and the
  // attempt count is still kept.
  EXPECT_EQ(result.error().kind(), LlmClientError::Kind::RequestTimeout);
  EXPECT_EQ(result.error().attempts(), 2u);
  const auto warned = warnings();
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].message, "retrying after transport error");
  EXPECT_EQ(*warned[0].field("timed_out"), "true");
  EXPECT_EQ(*warned[0].field("delay_ms"), "1");
}

TEST_F(Dispatch, DeploymentRoadAppendsExtraHeadersThenAppliesTheCredential) {
  ComposedRequest request = chat_request();
  // Clearing the headers removes the fixture's own credential, so the one that arrives can only
  // have come from the strategy.
  request.headers = {};
  request.headers.add("x-extra", "one");
  request.headers.add("x-extra", "two");
  const auto result = send({.max_retries = 0, .base_delay = 0ns, .timeout = 10s}, request,
                           DeploymentRoad{"openai_compatible", api_key_auth(ApiKeyKind::Bearer, kKey)});
  ASSERT_TRUE(result) << result.error().to_string();
  const auto sent = fake_.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + std::string(kKey));
  std::vector<std::string> extras;
  // A lookup by name yields a single value, so the raw list is walked to see that both duplicates
  // arrive and in which order.
  for (const auto& [name, value] : sent[0].headers) {
    if (name == "x-extra") extras.push_back(value);
  }
  EXPECT_EQ(extras, (std::vector<std::string>{"one", "two"}));
}

TEST_F(Dispatch, RefusalsComeBeforeAnyTraffic) {
  {
    // A key the strategy cannot put in a header.
    const auto result = send({.max_retries = 3, .base_delay = 0ns, .timeout = 10s}, chat_request(),
                             DeploymentRoad{"openai_compatible", api_key_auth(ApiKeyKind::Bearer, "sk\r\nx: y")});
    // The CR LF in the key would end the header line and start another one, so the strategy fails
    // before anything is sent and the three allowed retries are not used.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), LlmClientError::Kind::Auth);
  }
  {
    // With governed egress required, the fixture's plain client is itself the reason for refusal.
    // The block keeps the guard's lifetime to this one case.
    PostureGuard required(true);
    const auto result = send({.max_retries = 3, .base_delay = 0ns, .timeout = 10s}, chat_request());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), LlmClientError::Kind::UngovernedEgress);
  }
  EXPECT_TRUE(fake_.requests().empty());
  // Stricter than an empty request log: not even a connection may be opened for a refused call.
  EXPECT_EQ(http_.client()->connections_opened(), 0u);
}

TEST_F(Dispatch, AnOversizedReplyIsAnHttpErrorAndNotResent) {
  http::HttpClientConfig small;
  small.max_response_body = 1024;
  http_ = GovernedHttpClient(std::make_shared<http::HttpClient>(testing::build_client(small)));
  // The reply is 4096 bytes against a limit of 1024, so reading it must fail although its status
  // is a success.
  fake_.set_reply_text(std::string(4096, 'x'));
  const auto result = send({.max_retries = 3, .base_delay = 0ns, .timeout = 10s}, chat_request());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), LlmClientError::Kind::Http);
  // Sending again would be answered with the same oversized body, so this failure ends the loop
  // despite three allowed retries.
  EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(Dispatch, AUrlThatDoesNotParseFailsEachAttemptLikeATransportFailure) {
  ComposedRequest request = chat_request();
  request.url = "/chat/completions";  // an empty base-URL override
  const auto result = send({.max_retries = 1, .base_delay = 0ns, .timeout = 10s}, request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), LlmClientError::Kind::RetriesExhausted);
  // A parse failure uses up attempts just as a failed connection would: the first try and one
  // retry make two, without the fake seeing either.
  EXPECT_EQ(result.error().attempts(), 2u);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST(RetryDelay, DoublesFromTheBaseAndSaturates) {
  EXPECT_EQ(retry_delay(1s, 0), 1s);
  EXPECT_EQ(retry_delay(1s, 3), 8s);
  // The delay is base times two to the attempt: 1 s times 2^9 is 512 s, so no smaller ceiling
  // applies up to here.
  EXPECT_EQ(retry_delay(1s, 9), 512s);
  EXPECT_EQ(retry_delay(1500ms, 1), 3s);
  EXPECT_EQ(retry_delay(0ns, 5), 0ns);
  // One hour times 2^62 is far beyond what 64-bit nanoseconds hold, so the result is pinned to the
  // maximum instead of wrapping to a short or negative delay.
  EXPECT_EQ(retry_delay(std::chrono::hours(1), 62), std::chrono::nanoseconds::max());
}

}  // namespace
}  // namespace verided::pellix::llm
