#include "pellix/llm/accounted_pricing.hpp"

#include <gtest/gtest.h>

namespace verided::pellix::llm {
namespace {

const core::Uuid kCall = *core::Uuid::parse("11111111-2222-4333-8444-555555555555");
const core::Uuid kOther = *core::Uuid::parse("99999999-2222-4333-8444-555555555555");

PricingProfile profile() { return PricingProfile{"gpt-4o standard", "p-std", 3, 0.000005, 0.000015}; }

CompletedCall completed(std::uint32_t requests, core::Uuid id = kCall) {
  return CompletedCall{TokenUsage{1000, 500, 1500}, CallReceipt{id, requests}};
}

FailedCall failed(std::optional<CallReceipt> receipt) { return FailedCall{CallDisposition::TimedOut, receipt}; }

TEST(AccountedPricing, OneRequestReceiptOfThisCallIsPriced) {
  auto priced = price_accounted_call(profile(), "p-std", kCall, completed(1));
  ASSERT_TRUE(priced.has_value());
  EXPECT_EQ(priced->microdollars, 12'500u);  // 1000 x 5 + 500 x 15 micro-USD
  EXPECT_EQ(priced->profile.label, "gpt-4o standard");
  EXPECT_EQ(priced->profile.version, 3u);
  EXPECT_EQ(priced->request_id, kCall);
  EXPECT_EQ(priced->usage.total_tokens, 1500u);
}

TEST(AccountedPricing, RefusalsComeInTheirOrder) {
  struct Case {
    const char* name;
    std::string expected_profile;
    CallOutcome outcome;
    const char* text;
  };
  const Case cases[] = {
      // The profile is checked before anything about the call.
      {"profile first", "p-other", failed(std::nullopt), "pricing profile mismatch: expected 'p-other', got 'p-std'"},
      {"failed without receipt", "p-std", failed(std::nullopt), "accounted call refused: timed_out"},
      {"receipt of another call", "p-std", completed(1, kOther),
       "accounted call refused: no usable provider receipt"},
      // Another call's receipt wins over the retry count.
      {"another call retried", "p-std", completed(3, kOther), "accounted call refused: no usable provider receipt"},
      {"retried", "p-std", completed(3), "accounted call refused: retried (2 extra provider request(s))"},
      {"retried failure", "p-std", failed(CallReceipt{kCall, 2}),
       "accounted call refused: retried (1 extra provider request(s))"},
      {"nothing sent", "p-std", completed(0), "accounted call refused: no usable provider receipt"},
      {"failed with sound receipt", "p-std", failed(CallReceipt{kCall, 1}), "accounted call refused: timed_out"},
  };
  for (const auto& c : cases) {
    auto priced = price_accounted_call(profile(), c.expected_profile, kCall, c.outcome);
    ASSERT_FALSE(priced.has_value()) << c.name;
    EXPECT_EQ(priced.error().to_string(), c.text) << c.name;
  }
}

TEST(AccountedPricing, UncountableCostIsRefusedNotWrapped) {
  PricingProfile huge = profile();
  huge.prompt_price_per_token = 1e300;
  auto priced = price_accounted_call(huge, "p-std", kCall, completed(1));
  ASSERT_FALSE(priced.has_value());
  EXPECT_EQ(priced.error().kind, AccountingRefusal::Kind::Cost);
  EXPECT_NE(priced.error().to_string().find("computed request cost"), std::string::npos);
}

}  // namespace
}  // namespace verided::pellix::llm
