// The accounted LLM call: the effect check before any booking, the ledger slot opened with
// the request id the wire call carries, its settlement with the client's receipt, and the
// pricing of the settled slot; against the provider fake on loopback (the OpenAI road, the
// one that returns receipts) and a mock client.
#include "pellix/agents/agent_engine/accounted_call.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine_fixtures.hpp"
#include "netguard/http_guard.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/mock_provider.hpp"
#include "support/llm_client_seam.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/posture_guard.hpp"
#include "support/run_task.hpp"
#include "support/token_client_seam.hpp"

namespace verided::pellix::agents {
namespace {

using testing::FixedInterceptor;
using verided::testing::LlmProviderFake;

constexpr std::string_view kAccountedKey = "sk-accounted";

// Both prices are dollars per token: 0.000005 is 5 micro-USD for a prompt token and 0.000015 is 15
// micro-USD for a completion token. The expected amounts below are worked out from these two
// figures, and "p-std" is the id a booked slot must keep.
llm::PricingProfile standard_profile() { return {"gpt-4o standard", "p-std", 2, 0.000005, 0.000015}; }

// The model name set here comes back in the interceptor's question and in the refusal text, so
// changing it means changing those expected strings too.
llm::LlmRequest ask(std::string text) {
  llm::LlmRequest request;
  request.model = "gpt-4o";
  request.messages.push_back(llm::ConversationTurn{.content = std::move(text)});
  return request;
}

// GoogleTest builds a new fixture for each test, so the fake's request list and the ledger start
// empty and slot 0 is the first booking the test makes.
class AccountedCall : public ::testing::Test {
 protected:
  // Declared first, so it is constructed before the fake and the ledger and destroyed after them.
  verided::testing::PostureGuard not_required_{false};
  LlmProviderFake fake_{std::string(kAccountedKey)};
  LedgerHandle ledger_ = std::make_shared<AccountingLedger>(standard_profile());

  // The OpenAI road to the fake: a public host name the seam's lookup answers, dialled as
  // the fake's loopback port.
  std::shared_ptr<const llm::LlmClient> openai_client() {
    // Retries have to stay enabled, because one case answers 500 first and expects the next
    // scripted reply within the same call. The base delay of 1 ms keeps that wait short.
    llm::LlmClient client = llm::LlmClient()
                                .with_api_key(llm::LlmProvider::OpenAI, kAccountedKey)
                                .with_base_url(llm::LlmProvider::OpenAI, "http://llm.example.com/v1")
                                .with_max_retries(2)
                                .with_retry_base_delay(std::chrono::milliseconds(1));
    return std::make_shared<const llm::LlmClient>(verided::testing::LlmClientSeam::with_http(
        std::move(client), verided::testing::seam_client(netguard::guarded_client_builder(), fake_.port())));
  }

  // Reads ledger_ at the time of the call, so a test that has put a new ledger in the fixture
  // books into that one. The default null interceptor means the call goes ahead without an effect
  // check.
  Result<llm::LlmResponse, llm::AgentError> call(std::shared_ptr<const llm::LlmClient> client,
                                                 executor::InterceptorHandle interceptor = nullptr,
                                                 std::string text = "2+2?") {
    return async::testing::run_task(accounted_chat(ledger_, std::move(interceptor), std::move(client), ask(text)));
  }
};

TEST_F(AccountedCall, AReplyIsSettledWithTheReceiptOfItsOwnBookingAndPriced) {
  fake_.script({LlmProviderFake::status_reply(200, LlmProviderFake::openai_success("four", 1000, 500))});
  const auto reply = call(openai_client());
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->content, "four");
  ASSERT_EQ(fake_.requests().size(), 1u);

  ASSERT_EQ(ledger_->size(), 1u);
  // A copy of the slot, taken after the size check because entry() has to be dereferenced. It
  // stays as it was when the ledger's profile is replaced further down.
  const AccountingEntry entry = *ledger_->entry(0);
  EXPECT_TRUE(entry.settled);
  EXPECT_EQ(entry.profile_id, "p-std");
  // The outcome holds the error text of a failed call, so a reply leaves it empty.
  EXPECT_FALSE(entry.outcome.has_value());
  EXPECT_NE(entry.operation_id, entry.request_id);
  ASSERT_TRUE(entry.usage.has_value());
  const auto& completed = std::get<llm::CompletedCall>(*entry.usage);
  // The receipt has to carry the request id stored when the slot was opened. That is what ties the
  // provider's answer to this booking and to no other.
  EXPECT_EQ(completed.receipt, (llm::CallReceipt{entry.request_id, 1}));
  EXPECT_EQ(completed.usage, (llm::TokenUsage{1000, 500, 1500}));

  const auto priced = ledger_->price(0);
  ASSERT_TRUE(priced) << priced.error().to_string();
  EXPECT_EQ(priced->microdollars, 12'500u);  // 1000 x 5 + 500 x 15 micro-USD
  EXPECT_EQ(priced->request_id, entry.request_id);

  // A profile put in force after the booking does not price it.
  ledger_->replace_profile({"gpt-4o new", "p-new", 3, 0.00001, 0.00003});
  // The slot keeps the id of the profile in force when it was booked. Pricing compares that id
  // with the current profile and refuses on a difference, so a price change cannot alter an old
  // booking's cost.
  EXPECT_EQ(ledger_->price(0).error().to_string(), "pricing profile mismatch: expected 'p-std', got 'p-new'");
}

// Both cases end with a settled slot that has no price: being settled only says the call is over,
// while pricing also needs a clean single-request completion.
TEST_F(AccountedCall, EachSettlementIsPricedOnItsOwnTerms) {
  struct Case {
    const char* name;
    std::vector<verided::testing::ServerReply> script;
    bool replied;
    std::string refusal;
  };
  // In the first case a 500 is followed by a 200, so two requests were made for one reply and one
  // of them is extra. In the second a 400 ends the call with no retry, since a retry would run
  // past the script.
  const Case cases[] = {
      {"retried before the reply",
       {LlmProviderFake::status_reply(500, R"({"error":{"message":"busy"}})"),
        LlmProviderFake::status_reply(200, LlmProviderFake::openai_success("ok", 10, 5))},
       true,
       "accounted call refused: retried (1 extra provider request(s))"},
      {"provider failure", {LlmProviderFake::status_reply(400, R"({"error":{"message":"bad"}})")}, false,
       "accounted call refused: failed"},
  };
  for (const auto& c : cases) {
    // A new ledger for each case, so that slot 0 and the size of 1 belong to this case alone.
    ledger_ = std::make_shared<AccountingLedger>(standard_profile());
    fake_.script(c.script);
    const auto reply = call(openai_client());
    EXPECT_EQ(reply.has_value(), c.replied) << c.name;
    ASSERT_EQ(ledger_->size(), 1u) << c.name;
    const AccountingEntry entry = *ledger_->entry(0);
    EXPECT_TRUE(entry.settled) << c.name;
    if (!c.replied) {
      // The slot stores the same text the caller receives, while price() reports only that the
      // call failed.
      EXPECT_EQ(entry.outcome, reply.error().to_string()) << c.name;
    }
    EXPECT_EQ(ledger_->price(0).error().to_string(), c.refusal) << c.name;
  }
}

// The mock client gives no receipt. The slot is still settled, but with empty usage, and pricing
// refuses it although the caller got a normal reply.
TEST_F(AccountedCall, AMockReplyIsSettledWithoutAPriceableUsage) {
  auto mock = std::make_shared<llm::MockLlmProvider>();
  ASSERT_TRUE(mock->add_response("mocked"));
  const auto reply = call(std::make_shared<const llm::LlmClient>(llm::LlmClient::with_mock(mock)));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->content, "mocked");
  const AccountingEntry entry = *ledger_->entry(0);
  EXPECT_TRUE(entry.settled);
  EXPECT_FALSE(entry.usage.has_value());
  EXPECT_EQ(ledger_->price(0).error().to_string(), "accounted call refused: no usable provider receipt");
}

TEST_F(AccountedCall, AnEffectNotAllowedBooksAndSendsNothing) {
  struct Case {
    const char* name;
    executor::Verdict verdict;
    std::string error;
  };
  // A refusal is wrapped in the "hook blocked" text, which names the effect and its target. A
  // failed verdict passes its own error through unchanged.
  const Case cases[] = {
      {"refused", executor::Verdict::refuse("no model calls"),
       "hook blocked execution: outbound llm_call to 'gpt-4o' blocked by governance: no model calls"},
      {"interceptor failed", executor::Verdict::failed(llm::AgentError::other("engine down")), "engine down"},
  };
  for (const auto& c : cases) {
    auto interceptor = std::make_shared<FixedInterceptor>(c.verdict);
    const auto reply = call(openai_client(), interceptor);
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error().to_string(), c.error) << c.name;
    EXPECT_EQ(interceptor->asked(), std::vector<std::string>{"llm_call:gpt-4o"}) << c.name;
  }
  // Checked after the loop, so the zero covers both cases: they share one ledger and one fake.
  EXPECT_EQ(ledger_->size(), 0u);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(AccountedCall, TheCompletionSendsOnePromptAndBooksInTheProcessLedger) {
  fake_.set_reply_text("done");
  // The process ledger outlives a single test and may already hold bookings, so the test counts
  // from its present size instead of expecting 1.
  const std::size_t before = process_accounting_ledger()->size();
  auto allow = std::make_shared<FixedInterceptor>(executor::Verdict::allow());
  const auto reply = async::testing::run_task(
      run_accounted_completion("gpt-4o", "summarise", std::string("be brief"), openai_client(), allow));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->content, "done");
  EXPECT_EQ(allow->asked(), std::vector<std::string>{"llm_call:gpt-4o"});

  const auto sent = fake_.requests();
  ASSERT_EQ(sent.size(), 1u);
  const core::json::Json body = testing::body_of(sent[0]);
  ASSERT_NE(body.find("messages"), nullptr);
  const auto& messages = body.find("messages")->as_array();
  ASSERT_EQ(messages.size(), 2u);
  // The system prompt travels as the first message of the list, ahead of the user's prompt.
  const std::pair<const char*, const char*> expected[] = {{"system", "be brief"}, {"user", "summarise"}};
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i].find("role")->as_string(), expected[i].first);
    EXPECT_EQ(messages[i].find("content")->as_string(), expected[i].second);
  }
  // Options that were not set must be missing from the JSON body altogether; a null value would
  // make find() return a pointer and fail here.
  for (const char* unset : {"tools", "temperature", "max_tokens"}) EXPECT_EQ(body.find(unset), nullptr) << unset;

  const auto entries = process_accounting_ledger()->entries();
  ASSERT_EQ(entries.size(), before + 1);
  EXPECT_TRUE(entries.back().settled);
  ASSERT_TRUE(entries.back().usage.has_value());
  EXPECT_EQ(std::get<llm::CompletedCall>(*entries.back().usage).receipt.request_id, entries.back().request_id);
}

TEST(AccountingLedger, OnlyASettledSlotItHandedOutIsPriced) {
  AccountingLedger ledger(standard_profile());
  const core::Uuid request = core::Uuid::new_v4();
  // Slots are numbered from 0 in the order they are opened, and the number is the only handle for
  // settling and pricing.
  const std::size_t first = ledger.open(core::Uuid::new_v4(), request);
  const std::size_t second = ledger.open(core::Uuid::new_v4(), core::Uuid::new_v4());
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 1u);
  EXPECT_EQ(ledger.price(first).error().to_string(), "accounted call refused: no usable provider receipt");
  // A slot still open and an index never handed out get the same refusal, so the text does not
  // tell a caller which of the two it met.
  EXPECT_EQ(ledger.price(7).error().to_string(), "accounted call refused: no usable provider receipt");

  // A later settlement replaces the earlier one whole.
  ledger.settle_slot(first, std::string("first try"),
                     llm::CallOutcome{llm::FailedCall{llm::CallDisposition::TimedOut, std::nullopt}});
  // Passing no outcome here must clear "first try" from the slot, or a completed call would still
  // show an old error.
  ledger.settle_slot(first, std::nullopt,
                     llm::CallOutcome{llm::CompletedCall{{100, 0, 100}, llm::CallReceipt{request, 1}}});
  EXPECT_FALSE(ledger.entry(first)->outcome.has_value());
  // 100 prompt tokens at 5 micro-USD and no completion tokens make 500.
  EXPECT_EQ(ledger.price(first)->microdollars, 500u);

  // An index the ledger never handed out changes nothing.
  ledger.settle_slot(9, std::string("stray"), std::nullopt);
  EXPECT_EQ(ledger.size(), 2u);
  EXPECT_FALSE(ledger.entry(second)->settled);
}

}  // namespace
}  // namespace verided::pellix::agents
